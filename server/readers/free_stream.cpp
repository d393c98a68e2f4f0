#include "server/readers/free_stream.h"

namespace varnix {

FreeStreamHeader free_stream_header;
int free_stream_shown = 0;

void reset_free_stream_header() { free_stream_header = FreeStreamHeader{}; }

void free_stream_reset() {
  reset_free_stream_header();
  free_stream_shown = 0;
}

}  // namespace varnix
