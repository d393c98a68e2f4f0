#include "server/calculator/computed_order.h"

#include <memory>
#include <new>

#include "server/calculator/dependency_lists.h"
#include "server/core/error.h"

namespace varnix {

ComputedOrder computed_order = {};

namespace {

int find_entry(int kind, int id) {
  for (int i = 0; i < computed_order.count; ++i)
    if (computed_order.ids[i] == id && computed_order.kinds[i] == kind) return i;
  return -1;
}

void append_entry(int kind, int id) {
  computed_order.ids[computed_order.count] = id;
  computed_order.kinds[computed_order.count] = kind;
  ++computed_order.count;
}

}  // namespace

std::unique_ptr<ComputedOrder> new_computed_order_list() {
  std::unique_ptr<ComputedOrder> l(new (std::nothrow) ComputedOrder);
  if (!l) VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
  else l->count = 0;
  return l;
}

int computed_order_add(int kind, int id) {
  const int at = find_entry(kind, id);
  if (at < 0) {
    // The list has a fixed room; a new object past it is refused instead of written
    // beyond the two rows.
    if (computed_order.count >= COMPUTED_ORDER_MAX) {
      VARNIX_ERRORF(ERR_TABLE_LIMIT, "Computed order list is full (%d entries)", COMPUTED_ORDER_MAX);
      return -1;
    }
    append_entry(kind, id);
    return 1;
  }
  // Take the object with what must follow it, then put them back at the end in the same
  // order, so a changed object is recomputed after everything it now depends on.
  auto taken = new_computed_order_list();
  if (!taken) return -1;
  int n = 0;
  if (kind == CKIND_PART) {
    if (build_dependency_list(1, 1, &id, &kind, taken.get(), &n, static_cast<NeededList*>(nullptr)) < 0) return -1;
  } else {
    for (int i = at; i < computed_order.count; ++i) {
      taken->ids[n] = computed_order.ids[i];
      taken->kinds[n] = computed_order.kinds[i];
      ++n;
    }
  }
  for (int i = 0; i < n; ++i) computed_order_remove(taken->kinds[i], taken->ids[i]);
  for (int i = 0; i < n && computed_order.count < COMPUTED_ORDER_MAX; ++i) append_entry(taken->kinds[i], taken->ids[i]);
  return 1;
}

void computed_order_remove(int kind, int id) {
  const int at = find_entry(kind, id);
  if (at < 0) return;
  for (int i = at + 1; i < computed_order.count; ++i) {
    computed_order.ids[i - 1] = computed_order.ids[i];
    computed_order.kinds[i - 1] = computed_order.kinds[i];
  }
  --computed_order.count;
  computed_order.ids[computed_order.count] = -1;
  computed_order.kinds[computed_order.count] = 0;
}

void computed_order_reset() {
  for (int& id : computed_order.ids) id = -1;
  for (int& k : computed_order.kinds) k = 0;
  computed_order.count = 0;
}

}  // namespace varnix
