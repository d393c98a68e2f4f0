/*
 * Clears the calculator's state by calling the resets of its recipes, computed order and
 * equations, then nvc_close_files.
 */
#include "server/calculator/calculator_reset.h"

#include "server/calculator/computed_order.h"
#include "server/calculator/equations.h"
#include "server/calculator/recipes.h"
#include "server/calculator/values_at_steps.h"

namespace varnix {

void calculator_reset() {
  recipes_reset();
  computed_order_reset();
  equations_reset();
  nvc_close_files();
}

}  // namespace varnix
