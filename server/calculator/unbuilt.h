// Calculator names that other modules already use while the stored equations are not
// built yet (the dependency lists are included for the callers that look for them here).
#pragma once

#include "server/calculator/dependency_lists.h"

namespace varnix {

struct ComputedOrder;

// True when variable v of kind 0, 1 or 4 has a recipe: a computed variable, which is
// recomputed instead of re-read. A constant (kind -1) is never one here.
bool has_compute_recipe(int kind, int v);

// UNBUILT: no equation is stored yet; always -1.
int find_equation_record(int result_kind, int v);
// Compiles stored equation `slot` back into the interpreter's registers for evaluation.
// UNBUILT: the equation language is not built; reports error 14 and returns -1.
int restore_equation(int slot);
// UNBUILT: nothing to free while no equation is stored.
void free_equation_record(int slot);


}  // namespace varnix
