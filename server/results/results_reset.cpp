#include "server/results/results_reset.h"

#include "server/results/computed_order.h"

namespace varnix {

void results_reset() {
  computed_order_reset();
}

}  // namespace varnix
