#include "server/results/derived_parts.h"

#include <algorithm>
#include <memory>
#include <new>

#include "server/calculator/computed_order.h"
#include "server/calculator/recipes.h"
#include "server/calculator/recompute.h"
#include "server/core/error.h"
#include "server/derived/created_parts.h"
#include "server/store/active_parts.h"
#include "server/store/part_table.h"

namespace varnix {

bool recomputable_part_type(int t) { return (t >= 1 && t <= 10) || t == 14 || (t >= 18 && t <= 25); }

int recompute_created_parts() {
  auto list = new_computed_order_list();
  if (!list) return 1;
  // Slot order is creation order: the part table stays compact.
  for (int s = 0; s < part_count && list->count < COMPUTED_ORDER_MAX; ++s) {
    const PART* p = part_at(s);
    if (p == nullptr || !recomputable_part_type(p->part_type) || !part_is_active(p->gui_part_num)) continue;
    list->ids[list->count] = p->gui_part_num;
    list->kinds[list->count] = CKIND_PART;
    ++list->count;
  }
  if (list->count > 0) execute_recompute_list(list->count, list.get(), 1);
  return 1;
}

int record_created_part(int number, int built, int kind, const int* parents, int parent_count, const int* iparam,
                        int iparam_count) {
  if (number < 0 || number >= CREATED_PART_SLOTS) return -1;
  // The record and its parent list first: a part whose recipe cannot be had is not
  // registered at all (no count, no place in the order).
  auto& recipe = created_part_store[static_cast<size_t>(number)];
  const bool fresh = !recipe;
  if (fresh) alloc_compute_recipe(number, CKIND_PART);
  if (!recipe) return -1;
  try {
    recipe->parents.assign(parents, parents + std::max(parent_count, 0));
  } catch (const std::bad_alloc&) {
    if (fresh) recipe.reset();
    VARNIX_ERROR(ERR_MEMORY, "Created part store array");
    return -1;
  }
  recipe->parent_count = static_cast<int32_t>(std::max(parent_count, 0));
  if (built) ++created_part_count;
  // A full order refuses the part's entry (and says so); the part keeps its recipe.
  computed_order_add(CKIND_PART, number);
  recipe->kind = kind;
  for (int i = 0; i < iparam_count && i < static_cast<int>(recipe->iparam.size()); ++i)
    recipe->iparam[static_cast<size_t>(i)] = iparam[i];
  return 1;
}

void forget_part(int number, int slot) {
  drop_part_from_recipes(slot);
  if (number < 0 || number >= CREATED_PART_SLOTS) return;
  auto& recipe = created_part_store[static_cast<size_t>(number)];
  if (recipe) {
    recipe.reset();
    --created_part_count;
    computed_order_remove(CKIND_PART, number);
  }
}

}  // namespace varnix
