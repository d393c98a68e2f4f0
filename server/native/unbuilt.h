// Native-format names that other modules already use while the geometry readers that
// own them are not built yet. Each entry says what it does not do yet.
#pragma once

#include <vector>
#include <string>
#include <cstdint>
#include <cstdio>

#include "server/core/alloc.h"

#include "server/native/case_file.h"
#include "server/native/cobalt_geometry.h"
#include "server/native/data_files.h"
#include "server/native/file_sets.h"
#include "server/native/geometry_change.h"
#include "server/native/geometry_file.h"
#include "server/native/variable_loading.h"  // act_fvar

namespace varnix {

// model_is_2d, file_part_count, the element summary, the extents and the node totals
// live with the geometry index (geometry_file.h); the case reader's and file sets' names
// with their owners (case_file.h, data_files.h, file_sets.h).

// Sets Max_fsize_mb to the start value of the file-size limit (2^31 bytes in millions).
void set_max_file_size_limit();

// file_block_ijk lives with the geometry index (geometry_file.h).

// cobalt_part_node_count lives with the Cobalt index (cobalt_geometry.h).

// The periodic match data; read_match_file (geometry_read.h) fills it. Block axes are
// indexed by the file part number directly.
inline constexpr int MATCH_AXIS_COUNT = 5000;  // one entry per file part label number
struct MODEL_MATCH {
  int num_pairs = 0;
  Array1<int32_t> pairs;          // two node ids per pair
  int block_match_flag = 0;       // not 0 when the file gave block lines
  int block_match_axis[MATCH_AXIS_COUNT] = {};  // 1 i, 2 j, 3 k, 0 none
  int periodic_kind = 0;          // 2 rotational, 1 translational
  float rotation_step = 0.0f;     // radians
};
extern MODEL_MATCH Model_match_array;
// Puts Model_match_array back to "no match data".
void model_match_reset();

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
// The archive section "geom_data" lives with the geometry change code (geometry_change.h).


// update_varnix_structured_conn_by_parts and al_update_varnix_structured_conn_by_parts live
// with the geometry change code (geometry_change.h, cobalt_change.h).
// act_fvar lives with the variable loader (variable_loading.h).

}  // namespace varnix
