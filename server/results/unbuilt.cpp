#include "server/results/unbuilt.h"
#include "server/core/archive_frame.h"

#include <cstdio>

#include "server/core/error.h"

#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

int compq_buffers_ready = 0;

void compq_alloc_buffers() {
  // UNBUILT: the comparative-query buffers are not allocated; only the flag is set,
  // as the real routine also sets it when an allocation fails.
  compq_buffers_ready = 1;
}

void serve_compq_points(int) {
  // UNBUILT: the comparative query is not built; the request is not read and nothing
  // is answered, so the asking peer gets no values.
  std::fprintf(stderr, "serve_compq_points: the comparative query is not available yet.\n");
}

int get_compq_points(int, int, int, PART*, int) {
  // UNBUILT: the comparative query is not built; no value is fetched.
  VARNIX_ERROR(ERR_INVALID_ARGUMENT, "The comparative query is not available yet");
  return -1;
}

}  // namespace varnix
