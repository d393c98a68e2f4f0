// The archive section "results_data": the time model (time sets, their spans, the
// geometry spans, the active time), the periodic-frame table, the variable table with
// every variable's file information, and the file sets of case data.
#pragma once

#include <cstdio>

namespace varnix {

// Section routine of "results_data": mode 0 writes the section at the file's position,
// mode 2 reads it back (all of it or nothing: a restore that fails leaves the tables as
// they were); any other mode does nothing. 1 on success and on an unknown mode, -1 after
// reporting the failure with the tag "results_bkup:".
int results_data(FILE* file, int mode);

}  // namespace varnix
