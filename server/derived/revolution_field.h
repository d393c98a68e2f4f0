// The field of the surface-of-revolution clip tool: a profile curve in the half-plane
// (r, z) of an axis frame, swept about the axis, given as up to ten points or by a line
// part of the data. Near the profile a node's value is its signed distance to it in
// (r, z); away from it only the side counts (+1 inside, -1 outside).
#pragma once

namespace varnix {

inline constexpr int REVOLUTION_PROFILE_MAX = 10;

// Writes the field into the field variable of every listed part that exists: axis and a
// point of it, the profile by points (count 2..10, radial and axial lists, from_line_part
// 0) or the line part of that number (from_line_part 1, its bars ordered into a chain).
// Unless from_sever, each part's field kind becomes 8 (points) or 9 (line part); nothing
// is cached. 1, or -1 (the part's coordinates are never touched).
int revolution_clip_field(int count, const int* parts, const float axis[3], const float point[3], int profile_count,
                          const float* profile_r, const float* profile_z, int line_part, int from_line_part,
                          int from_sever);

}  // namespace varnix
