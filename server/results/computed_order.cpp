/*
 * Keeps one global list of computed objects, each a kind and an id at the same index of two
 * parallel rows, in recompute order. Adding an unknown object appends it; adding a known one lifts
 * it out together with others and puts them back at the end. A separate path scans the part table
 * and hands the active recomputable parts to the recompute code in a temporary list of the same
 * shape. A part's number can also be struck from the variables' recipes.
 */
#include "server/results/computed_order.h"

#include <algorithm>
#include <memory>
#include <new>

#include "server/calculator/recipes.h"
#include "server/calculator/unbuilt.h"
#include "server/core/error.h"
#include "server/results/unbuilt.h"
#include "server/store/part_table.h"

namespace varnix {

ComputedOrder computed_order = {};

namespace {

// Both halves of the key must match: id 5 under two kinds is two entries.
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

std::unique_ptr<ComputedOrder> new_list() {
  std::unique_ptr<ComputedOrder> l(new (std::nothrow) ComputedOrder);
  if (!l) VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
  else l->count = 0;
  return l;
}

}  // namespace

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
  auto taken = new_list();
  if (!taken) return -1;
  int n = 0;
  if (kind == CKIND_PART) {
    // Nothing has been removed yet, so a failure here leaves the global list as it was.
    if (build_dependency_list(1, 1, &id, &kind, taken.get(), &n, nullptr) < 0) return -1;
  } else {
    for (int i = at; i < computed_order.count; ++i) {
      taken->ids[n] = computed_order.ids[i];
      taken->kinds[n] = computed_order.kinds[i];
      ++n;
    }
  }
  // Removal goes by kind and id because each one shifts the entries behind it, which would spoil
  // saved indices. A taken object that was not in the list is passed over here but still appended
  // below, so the append loop has to check the room again.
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
  // The freed last place gets the same blank values that a reset writes.
  computed_order.ids[computed_order.count] = -1;
  computed_order.kinds[computed_order.count] = 0;
}

bool recomputable_part_type(int t) { return (t >= 1 && t <= 10) || t == 14 || (t >= 18 && t <= 25); }

int recompute_created_parts() {
  auto list = new_list();
  if (!list) return 1;
  // Slot order is creation order: the part table stays compact.
  for (int s = 0; s < part_count && list->count < COMPUTED_ORDER_MAX; ++s) {
    const PART* p = part_at(s);
    if (p == nullptr || !recomputable_part_type(p->part_type) || !part_is_active(p->gui_part_num)) continue;
    list->ids[list->count] = p->gui_part_num;
    list->kinds[list->count] = CKIND_PART;
    ++list->count;
  }
  if (list->count > 0) execute_recompute_list(list->count, list.get(), 0);
  return 1;
}

// The number is read through the slot, so the slot must still hold the part when this runs.
void drop_part_from_recipes(int slot) {
  const PART* p = part_at(slot);
  if (p == nullptr) return;
  const int number = p->gui_part_num;
  for (auto& r : How_NCV_var) {
    if (!r) continue;
    // Each pass strikes one mention, three at most. The vector keeps its size and only part_count
    // falls: dropping 7 from {4, 7, 9} leaves {4, 9, 9} with count 2, so readers must stop at
    // part_count.
    for (int pass = 0; pass < 3; ++pass) {
      const int np = std::min<int>(r->part_count, static_cast<int>(r->part_list.size()));
      if (np <= 0) break;
      auto end = r->part_list.begin() + np;
      auto it = std::find(r->part_list.begin(), end, number);
      if (it == end) break;
      std::copy(it + 1, end, it);
      --r->part_count;
    }
  }
}

void computed_order_reset() {
  for (int& id : computed_order.ids) id = -1;
  for (int& k : computed_order.kinds) k = 0;
  computed_order.count = 0;
}

}  // namespace varnix
