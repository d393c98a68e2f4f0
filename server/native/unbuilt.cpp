#include "server/native/unbuilt.h"
#include "server/core/archive.h"
#include "server/core/options.h"

#include <cstring>

namespace varnix {

// UNBUILT: start value only; the geometry readers do not set or clear it yet.
int model_is_2d = 1;

int file_part_count = 0;

void set_max_file_size_limit() {
  // UNBUILT: the output-set sizing of the case writer is not built; only the start value
  // of the limit (2^31 bytes in millions) is set.
  Max_fsize_mb = 2147.483648f;
}

// UNBUILT: start values only; no geometry index pass fills the summary yet.
ElementCountSummary element_count_summary = {};
float model_extents[6] = {};
int num_global_nodes = 0;
int block_node_total = 0;
int cobalt_part_node_count = 0;

int measured_data(FILE* file, int mode) {
  // UNBUILT: writes and reads back only the version word of "measured_data".
  return archive_placeholder_section(file, mode, "measured_data");
}

int geom_data(FILE* file, int mode) {
  // UNBUILT: writes and reads back only the version word of "geom_data".
  return archive_placeholder_section(file, mode, "geom_data");
}

}  // namespace varnix
