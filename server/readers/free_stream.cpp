/*
 * Holds one shared set of free-stream values and prints it to standard output at most once between
 * clearings of its flag.
 */
#include "server/readers/free_stream.h"

#include <cstdio>

namespace varnix {

FreeStreamHeader free_stream_header;
int free_stream_shown = 0;

void reset_free_stream_header() { free_stream_header = FreeStreamHeader{}; }

void show_free_stream_header() {
  if (free_stream_shown) return;
  const FreeStreamHeader& h = free_stream_header;
  std::printf("  FSMACH = %f\n", static_cast<double>(h.fsmach));
  std::printf("  ALPHA  = %f\n", static_cast<double>(h.alpha));
  std::printf("  RE     = %f\n", static_cast<double>(h.re));
  std::printf("  TIME   = %f\n\n", static_cast<double>(h.time));
  free_stream_shown = 1;
}

// Clearing the flag too lets the next header print; reset_free_stream_header alone leaves it as it
// was.
void free_stream_reset() {
  reset_free_stream_header();
  free_stream_shown = 0;
}

}  // namespace varnix
