// The part measure: the total length, area or volume of a part's elements, with the
// length of its feature lines and the area of its border faces beside them.
#pragma once

#include "server/store/part_table.h"

namespace varnix {

inline constexpr int MEASURE_LENGTH = 0;
inline constexpr int MEASURE_AREA = 1;
inline constexpr int MEASURE_VOLUME = 2;

// Sets the five outputs to 0, then by kind adds, element by element in float: 0 the bar
// lengths into *length and the feature lines' into *feature_length; 1 the surface
// elements' areas into *area and the border faces' into *border_area; 2 the volume
// elements' volumes (one-point rule at the type's reference point) into *volume. Any
// other kind leaves them 0. v, the constant receiving the result, is not used.
void pf_measure(PART* part, int v, float* volume, float* area, float* length, float* border_area, float* feature_length,
                int kind);

}  // namespace varnix
