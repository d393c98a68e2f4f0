// Calculator names that other modules already use while the stored equations are not
// built yet (the dependency lists are included for the callers that look for them here).
#pragma once

#include "server/calculator/dependency_lists.h"

#include "server/calculator/equations.h"

namespace varnix {

struct ComputedOrder;

// True when variable v of kind 0, 1 or 4 has a recipe: a computed variable, which is
// recomputed instead of re-read. A constant (kind -1) is never one here.
bool has_compute_recipe(int kind, int v);



}  // namespace varnix
