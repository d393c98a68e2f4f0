#include "server/calculator/unbuilt.h"

#include "server/calculator/recipes.h"
#include "server/core/error.h"

namespace varnix {

bool has_compute_recipe(int kind, int v) {
  if (kind != 0 && kind != 1 && kind != 4) return false;
  return v >= 0 && v < MAX_RECIPES && How_NCV_var[static_cast<size_t>(v)] != nullptr;
}

int find_equation_record(int, int) {
  // UNBUILT: no equation is stored yet.
  return -1;
}

int restore_equation(int) {
  // UNBUILT: the equation language is not built; a stored equation cannot be evaluated.
  VARNIX_ERROR(ERR_INVALID_ARGUMENT, "The equation language is not available yet");
  return -1;
}

void free_equation_record(int) {
  // UNBUILT: no equation is stored yet, so there is nothing to free.
}

}  // namespace varnix
