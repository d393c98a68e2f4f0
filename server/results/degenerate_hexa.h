// Hexa8 elements written with repeated nodes, moved to the types they really are
// (tetra4, pyramid5, penta6) with their ids and element values, before a download draws
// them.
#pragma once

namespace varnix {

// Classifies the eight node numbers of a hexa8 row, rewriting the collapsed connectivity
// into the first 4, 5 or 6 entries: returns 7 (tetra4), 9 (pyramid5), 11 (penta6), or 13
// when the element stays a hexa8 (the entries unchanged).
int degenerate_hexa_type(int nodes[8]);

// Moves the degenerate hexa8 elements of the unstructured part in the slot. 0 when done or
// when there is nothing to do, 1 when an allocation failed (the element lists and counts
// are then as they were).
int split_degenerate_hexas(int slot);

}  // namespace varnix
