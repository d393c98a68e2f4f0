// The content of one step of one saved file: the model geometry in the Cobalt edition,
// the measured geometry, and the values of one variable on the saved parts, in ASCII or C
// binary, as the readers of those files read them.
#pragma once

#include "server/native/save_state.h"

namespace varnix {

// A 12-character ASCII field of a coordinate or extent: sign or blank, one digit, the
// point, five decimals, "e", the exponent's sign and two digits (99 at most). out holds
// 13 bytes.
void format_coord12(float value, char* out);

int write_geom_time_step(SaveOut* out, int binary, int nparts, const int* parts);
int write_mgeo_time_step(SaveOut* out, int binary, int nparts, const int* parts);
int write_var_time_step(SaveOut* out, int v, int side, int binary, int imag, int nparts, const int* parts);
int get_var_max_sect_vals(int v, int side, int nparts, const int* parts);
int write_var_vals(int slot, int v, int binary, int imag, int m, float* buffer, SaveOut* out);
int write_mvar_vals(int slot, int v, int binary, float* buffer, SaveOut* out);
void write_float_values(SaveOut* out, int binary, int six_per_line, int count, const float* values);

int max_saved_part_nodes(int nparts, const int* parts);
int max_saved_conn_or_iblank(int nparts, const int* parts);
int max_saved_meas_nodes(int nparts, const int* parts);

// Components a saved value of the variable carries: 1, 3, or 6 for every tensor.
int saved_components(int v);
// Whether the writer can save the variable on this side at all (a tensor of three
// components and values at element nodes have no form the readers take).
int variable_saveable(int v, int side);

}  // namespace varnix
