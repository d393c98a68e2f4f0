// Native-format names that other modules already use while the measured particle reader
// and the case writer that own them are not built yet. Each entry says what it does not do yet.
#pragma once

#include <vector>
#include <string>
#include <cstdint>
#include <cstdio>

#include "server/core/alloc.h"

namespace varnix {

// Sets Max_fsize_mb to the start value of the file-size limit (2^31 bytes in millions).
void set_max_file_size_limit();

// UNBUILT: the measured particle reader is not built; no measured part has particles,
// so these counts stay 0 and the match list empty until a reader or a test fills them.
extern int meas_num_particles;  // particles of the measured geometry at the current step
extern int meas_left_count;     // particles of the step at or below the current time
extern int meas_right_count;    // particles of the step above it
extern int between_count;       // particles present in both
struct BETWEEN_REC {
  int left;   // 1-based index in the lower step's file
  int right;  // 1-based index in the upper step's file
};
extern Array1<BETWEEN_REC> Between_info;
// UNBUILT: the measured record readers are not built; reports error 3 and reads nothing.
int mbin_fltarray(FILE* file, float* values, int n);

// UNBUILT: archive section "measured_data": keeps only its version word (see
// archive_placeholder_section); the module's state is not saved or restored yet.
int measured_data(FILE* file, int mode);
}  // namespace varnix
