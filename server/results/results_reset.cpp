#include "server/results/results_reset.h"

#include "server/results/computed_order.h"
#include "server/results/dataset_info.h"

namespace varnix {

void results_reset() {
  dataset_info_reset();
  computed_order_reset();
}

}  // namespace varnix
