// The periodic match data of the data set (`Model_match_array`): node pairs that a
// periodic boundary joins, the block match axes, the periodic kind and rotation step.
// The periodic match file's reader fills it; the border matching and the shared-boundary
// removal read it.
#pragma once

#include <cstdint>

#include "server/core/alloc.h"

namespace varnix {

// Block axes are indexed by the file part number directly.
inline constexpr int MATCH_AXIS_COUNT = 5000;  // one entry per file part label number
struct MODEL_MATCH {
  int num_pairs = 0;
  Array1<int32_t> pairs;                        // two node ids per pair
  int block_match_flag = 0;                     // not 0 when the file gave block lines
  int block_match_axis[MATCH_AXIS_COUNT] = {};  // 1 i, 2 j, 3 k, 0 none
  int periodic_kind = 0;                        // 2 rotational, 1 translational
  float rotation_step = 0.0f;                   // radians
};
extern MODEL_MATCH Model_match_array;

// Puts Model_match_array back to "no match data".
void model_match_reset();

}  // namespace varnix
