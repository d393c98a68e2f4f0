/*
 * Moves arrays and value reports between the query commands and the client link, answering false
 * when an array's length is not the expected one.
 */
#include "server/results/query_wire.h"

#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/results/results_update.h"

namespace varnix {

bool receive_counted_list(int link, int* buffer, int capacity, int* count, bool positive_only) {
  *count = 0;
  int n = 0;
  if (ccrint(link, 1, &n) != 0) return false;
  if (n == 0) return true;
  // A count below 0 where the array follows only a positive one: no array comes.
  if (positive_only && n < 0) return false;
  // *count stays 0 until got equals n, so a refused list reads as empty.
  int got = 0;
  if (ccriar(link, 1, buffer, capacity, &got) != 0 || got != n) return false;
  *count = n;
  return true;
}

bool receive_exact_floats(int link, float* out, int want) {
  int got = 0;
  return ccrfar(link, 1, out, want, &got) == 0 && got == want;
}

bool receive_exact_ints(int link, int* out, int want) {
  int got = 0;
  return ccriar(link, 1, out, want, &got) == 0 && got == want;
}

void update_for_time_flag(const char* name) {
  if (update_results() != 0)
    report_error(name, __FILE__, __LINE__, error_state, "updating results of changed time from client");
}

void send_value_report(int link, const ValueReport& r, int nvars) {
  ccsiar(link, r.counts, nvars);
  // With counts {2, 1} the rows go out as 0, 1 for the first variable and 0 for the second, each
  // row two floats wide.
  for (int u = 0; u < nvars; ++u)
    for (int row = 0; row < r.counts[u]; ++row) ccsfar(link, r.rows[row], nvars);
}

}  // namespace varnix
