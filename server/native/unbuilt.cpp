#include "server/native/unbuilt.h"
#include "server/core/archive_frame.h"
#include "server/core/error.h"
#include "server/store/option_values.h"

#include <cstring>

namespace varnix {

void set_max_file_size_limit() {
  // UNBUILT: the output-set sizing of the case writer is not built; only the start value
  // of the limit (2^31 bytes in millions) is set.
  Max_fsize_mb = 2147.483648f;
}

int meas_num_particles = 0;
int meas_left_count = 0;
int meas_right_count = 0;
int between_count = 0;
Array1<BETWEEN_REC> Between_info;

int mbin_fltarray(FILE*, float*, int) {
  // UNBUILT: measured files are not read yet.
  report_error("mbin_fltarray", __FILE__, __LINE__, ERR_READ, "the measured file reader is not available yet");
  return 3;
}

int measured_data(FILE* file, int mode) {
  // UNBUILT: writes and reads back only the version word of "measured_data".
  return archive_placeholder_section(file, mode, "measured_data");
}

}  // namespace varnix
