// The arguments and replies the query commands share on the client link: counted lists
// received against the table they fill, fixed-length points, and the value report.
#pragma once

#include "server/results/point_location.h"

namespace varnix {

// Reads the int n and, when n is not 0 (when positive_only: when n is above 0), the array
// of n values into buffer. true when the array held exactly n values and they fit in
// capacity (n 0 gives an empty list); false otherwise, with everything the client sent
// read, so the link stays in step. *count is the list's length (0 when false).
bool receive_counted_list(int link, int* buffer, int capacity, int* count, bool positive_only = false);
// A float or int array that must hold exactly `want` values; false otherwise (all read).
bool receive_exact_floats(int link, float* out, int want);
bool receive_exact_ints(int link, int* out, int want);

// The time flag of the information commands: the results are brought to the current time
// first; a failure is reported under the command's function name and the command answers
// with the data as they are.
void update_for_time_flag(const char* name);

// The value report of nvars variables: the row counts, then for each variable in turn each
// of its rows (a row carries one value per variable).
void send_value_report(int link, const ValueReport& r, int nvars);

}  // namespace varnix
