// The dimension state of a new part (volume, planar, non-planar surface) with the flat axes
// of a block, the plane through three points, and the scans of a variable's values on a
// part for undefined entries (recording them, or dropping the elements that carry them),
// and the size of a part's smallest volume element.
#pragma once

namespace varnix {

inline constexpr float PLANE_TOLERANCE = 0.001f;

void classify_block_dimension(int slot);
void classify_part_dimension(int slot);
// points: x1 y1 z1 x2 y2 z2 x3 y3 z3; plane: nx ny nz w with nx x + ny y + nz z + w = 0.
// 1, or -1 when the points do not span a plane.
int plane_from_three_points(const float points[9], float plane[4]);
void scan_part_var_defined(int slot, int v);
// The size of the smallest volume element of the part: per element the smallest of its
// bounding box's x, y and z extents that exceed eps, the x extent first (a volume element
// flat along x has no volume and is not counted). -1.0 when no element counts.
float part_min_volume_element_size(int slot, float eps);
void remove_undefined_elements(int slot, int v);

}  // namespace varnix
