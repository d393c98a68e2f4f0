// The words of a skin part's record that surface traces keep their per-skin state in.
// The archive carries the record's image as it is, so each of these names one fixed field
// of `PART`: the part type holds the skin kind, the feature words the wedge height, the
// offset-changed flag and the offset, the geometry time the skin time, the first border
// and feature counts the offset side and whether it is known.
#pragma once

#include <bit>
#include <cstdint>

#include "server/store/part_table.h"

namespace varnix {

// 0 surface part without offset, 1 volume part without offset, 5 surface part with
// offset, 9 volume part with offset.
inline int skin_kind(const PART& s) { return s.part_type; }
inline void set_skin_kind(PART& s, int kind) { s.part_type = kind; }
inline float wedge_height(const PART& s) { return std::bit_cast<float>(s.feature_params[0]); }
inline void set_wedge_height(PART& s, float h) { s.feature_params[0] = std::bit_cast<int32_t>(h); }
inline int offset_changed(const PART& s) { return s.feature_params[1]; }
inline void set_offset_changed(PART& s, int changed) { s.feature_params[1] = changed; }
inline float skin_offset(const PART& s) { return std::bit_cast<float>(s.feature_params[2]); }
inline void set_skin_offset(PART& s, float offset) { s.feature_params[2] = std::bit_cast<int32_t>(offset); }
inline float skin_time(const PART& s) { return s.geom_time; }
inline void set_skin_time(PART& s, float t) { s.geom_time = t; }
inline int offset_side(const PART& s) { return s.num_border_elems[0]; }
inline void set_offset_side(PART& s, int side) { s.num_border_elems[0] = side; }
inline int side_known(const PART& s) { return s.num_feature_elems[0]; }
inline void set_side_known(PART& s, int known) { s.num_feature_elems[0] = known; }

}  // namespace varnix
