// Span set-up after a data set is read (who uses each time set, default span policies,
// labels, "Analysis_Time") and the composed time sets of computed variables.
#pragma once

#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

int init_tset_spans();
int verify_geom_tsets();
int verify_increasing_times();
void classify_geom_tsets();
void init_var_tspans(int v, int* first_modl, int* first_meas);
void init_tspan_defaults(int var_flag, int measured, TSET* s);
int compose_var_tset(int measured, int n, const int* operands, int v);
int from_case_compose_var_tset(int measured, int n, const float* times, int v);
int check_time_to_step(int measured, int n, const int* operands, int skip, float x);
// Gives `side` (the variable's side record) an existing set identical to r when there is
// one, freeing r for reuse; otherwise gives r's span the variable defaults.
void verify_var_tset(int measured, TSET* r, FVAR_SIDE* side);

}  // namespace varnix
