/*
 * Runs the resets of six result modules in turn; state that another module keeps between commands
 * stays untouched until its reset is added to this list.
 */
#include "server/results/results_reset.h"

#include "server/results/comparative_query.h"
#include "server/results/part_download.h"
#include "server/results/point_location.h"
#include "server/results/point_queries.h"
#include "server/results/results_update.h"
#include "server/results/values_at_time.h"

namespace varnix {

void results_reset() {
  comparative_query_reset();
  part_download_reset();
  point_location_reset();
  point_queries_reset();
  results_update_reset();
  values_at_time_reset();
}

}  // namespace varnix
