// The PLOT3D standard functions as variables: whether a data set has their inputs, the
// placeholders that offer the 28 functions to the client before any is computed, their
// release, and "compute plot3d scalar", which computes one of the 23 scalar functions.
#pragma once

namespace varnix {

inline constexpr int PLOT3D_FUNCTION_NAMES = 28;
// The names in the order they are registered.
extern const char* const plot3d_function_names[PLOT3D_FUNCTION_NAMES];

// 1 when more than two defined variables match: a scalar named name1 (every scalar when
// name1 is "constant_value"), a scalar named name2, a vector named name3 or name4.
int count_plot3d_inputs(const char* name1, const char* name2, const char* name3, const char* name4);

// Handlers of "check_plot3d_standard_functions", "extend_plot3d_standard_functions",
// "contract_plot3d_standard_functions" and "compute plot3d scalar".
void check_plot3d_standard_functions();
void extend_variable_list_plot3d_funcs();
void contract_plot3d_standard_functions();
void compute_plot3d_scalar_function();

}  // namespace varnix
