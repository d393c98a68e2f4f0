#include "server/results/results_reset.h"

#include "server/results/computed_order.h"
#include "server/results/part_download.h"

namespace varnix {

void results_reset() {
  computed_order_reset();
  part_download_reset();
}

}  // namespace varnix
