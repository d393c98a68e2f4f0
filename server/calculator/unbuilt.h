// Calculator names that other modules already use while the calculator's recipes,
// dependency lists, recompute engine and stored equations are not built yet.
#pragma once

#include <vector>

#include "server/calculator/equations.h"

namespace varnix {

struct ComputedOrder;

// True when variable v of kind 0, 1 or 4 has a recipe: a computed variable, which is
// recomputed instead of re-read. A constant (kind -1) is never one here.
bool has_compute_recipe(int kind, int v);

// UNBUILT: mode 1 (dependants) gives each object and the computed_order entries whose
// recipe lists a given derived part's number, in computed_order order; mode 0 gives the
// objects' entries only. No variable inputs or chains are followed, and nothing is added
// to read_vars. Returns 0, or -1 when out is full.
int build_dependency_list(int mode, int count, const int* ids, const int* kinds, ComputedOrder* out,
                          int* out_count, std::vector<int>* read_vars);

// UNBUILT: recomputes nothing; 1 for an empty list, else -1 (no entry ran).
int execute_recompute_list(int count, const ComputedOrder* list, int mode);



}  // namespace varnix
