// The case file of a save: header, FORMAT, the GEOMETRY lines, one VARIABLE line per saved
// variable and location, and the TIME and FILE sections made from the output sets.
#pragma once

#include "server/native/save_state.h"

namespace varnix {

int write_casefile(SaveOut* out, const char* base, int n);
void write_case_variables(SaveOut* out, int v, int location, int side, const char* base, int n);
void write_case_tsets(SaveOut* out);
int write_case_fsets(SaveOut* out);
void write_value_list(SaveOut* out, const char* label, int count, const float* values);

// Whether the model (side 0) or measured (side 1) variable v goes into the save.
int model_var_saved(int v);
int meas_var_saved(int v);

}  // namespace varnix
