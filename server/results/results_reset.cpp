#include "server/results/results_reset.h"

#include "server/results/part_download.h"

namespace varnix {

void results_reset() {
  part_download_reset();
}

}  // namespace varnix
