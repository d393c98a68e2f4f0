// Line parts as chains: `order_bar2s` rewrites the bar2 rows of a part made only of line
// elements so that each row's second node is the next row's first, after `split_bar3s` has
// turned its bar3 elements into bar2 pairs. The solver readers order their edge parts with
// it, the developed surfaces and the surface-of-revolution clip their profile line parts.
#pragma once

namespace varnix {

// Results of order_bar2s.
inline constexpr int BAR_CHAIN_ORDERED = 0;
inline constexpr int BAR_CHAIN_NO_MEMORY = 1;
inline constexpr int BAR_CHAIN_UNORDERABLE = 5;

// 0 ordered; 1 when a work array cannot be had; 5 when the part cannot be one chain (slot
// -1, no bar, an element of another type, a node on more than two bars, neither 0 nor 2
// chain ends, or a walk that does not reach every bar), its rows then left as they were.
// An open chain starts at node 1 when node 1 ends it, else at the first end node (by
// node number), so the chain always runs from one of its ends to the other.
int order_bar2s(int slot);
// Each bar3 (a, m, c) appended as the bar2 rows (a, m), (m, c); bar3 count then 0. 0, or
// 1 when the bar2 rows cannot be grown.
int split_bar3s(int slot);

}  // namespace varnix
