// The creation order of computed variables and derived parts (`computed_order`) that the
// recompute engine replays, with its registration and removal rules.
#pragma once

#include <memory>

namespace varnix {

inline constexpr int COMPUTED_ORDER_MAX = 5900;

// Kinds of an entry (`computed_kind`): computed scalar, vector, tensor, constant by
// variable index, or a derived part by part number.
inline constexpr int CKIND_SCALAR = 0;
inline constexpr int CKIND_VECTOR = 1;
inline constexpr int CKIND_TENSOR = 4;
inline constexpr int CKIND_CONSTANT = -1;
inline constexpr int CKIND_PART = -3;

// Ids first, then kinds: the kind of entry i stands COMPUTED_ORDER_MAX ints after its id,
// as the archive and the recompute engine see the list.
struct ComputedOrder {
  int ids[COMPUTED_ORDER_MAX];
  int kinds[COMPUTED_ORDER_MAX];
  int count;
};
static_assert(sizeof(ComputedOrder) == (2 * COMPUTED_ORDER_MAX + 1) * sizeof(int));
extern ComputedOrder computed_order;

// Registers (kind, id) at the end, or moves it (with what was made after it, or for a
// derived part with its dependants) to the end. 1, or -1 with error 8 when the list is
// full and the object is new.
int computed_order_add(int kind, int id);
// Drops the first entry (kind, id); nothing when there is none.
void computed_order_remove(int kind, int id);

// A list of the same layout for a recompute run, count 0; null after the memory error.
std::unique_ptr<ComputedOrder> new_computed_order_list();

// Empties the list.
void computed_order_reset();

}  // namespace varnix
