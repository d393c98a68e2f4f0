#include "server/native/unbuilt.h"
#include "server/core/error.h"
#include "server/store/option_values.h"

#include <cstring>

namespace varnix {

void set_max_file_size_limit() {
  // UNBUILT: the output-set sizing of the case writer is not built; only the start value
  // of the limit (2^31 bytes in millions) is set.
  Max_fsize_mb = 2147.483648f;
}

}  // namespace varnix
