/*
 * Looks a variable up in the recipe table, changing nothing.
 */
#include "server/calculator/unbuilt.h"

#include "server/calculator/recipes.h"
#include "server/core/error.h"

namespace varnix {

bool has_compute_recipe(int kind, int v) {
  if (kind != 0 && kind != 1 && kind != 4) return false;
  // The bounds tests must precede the lookup, which v indexes directly.
  return v >= 0 && v < MAX_RECIPES && How_NCV_var[static_cast<size_t>(v)] != nullptr;
}

}  // namespace varnix
