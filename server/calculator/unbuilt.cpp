#include "server/calculator/unbuilt.h"

#include <algorithm>

#include "server/calculator/computed_order.h"
#include "server/calculator/recipes.h"

namespace varnix {

bool has_compute_recipe(int kind, int v) {
  if (kind != 0 && kind != 1 && kind != 4) return false;
  return v >= 0 && v < MAX_RECIPES && How_NCV_var[static_cast<size_t>(v)] != nullptr;
}

int build_dependency_list(int mode, int count, const int* ids, const int* kinds, ComputedOrder* out,
                          int* out_count, std::vector<int>* read_vars) {
  // UNBUILT: dependants are found only through the part lists of the recipes.
  (void)read_vars;
  int n = 0;
  auto put = [&](int id, int kind) {
    for (int j = 0; j < n; ++j)
      if (out->ids[j] == id && out->kinds[j] == kind) return true;
    if (n >= COMPUTED_ORDER_MAX) return false;
    out->ids[n] = id;
    out->kinds[n] = kind;
    ++n;
    return true;
  };
  for (int e = 0; e < computed_order.count; ++e) {
    const int id = computed_order.ids[e];
    const int kind = computed_order.kinds[e];
    bool take = false;
    for (int o = 0; o < count && !take; ++o) {
      if (ids[o] == id && kinds[o] == kind) take = true;
      if (mode == 1 && kinds[o] == CKIND_PART && kind != CKIND_PART && id >= 0 && id < MAX_RECIPES &&
          How_NCV_var[static_cast<size_t>(id)]) {
        const auto& r = *How_NCV_var[static_cast<size_t>(id)];
        const int np = std::min<int>(r.part_count, static_cast<int>(r.part_list.size()));
        take = std::find(r.part_list.begin(), r.part_list.begin() + std::max(np, 0), ids[o]) !=
               r.part_list.begin() + std::max(np, 0);
      }
    }
    if (take && !put(id, kind)) {
      *out_count = n;
      return -1;
    }
  }
  out->count = n;
  *out_count = n;
  return 0;
}

int execute_recompute_list(int count, const ComputedOrder*, int) {
  // UNBUILT: the recompute engine is not built; no entry is run.
  return count == 0 ? 1 : -1;
}

}  // namespace varnix
