// Clip parts: the "clip" command, which cuts the chosen parts with a tool into one clip
// surface (surface mode) or severs each of them (sever mode) and keeps the recipe, and
// `clip_part`, which builds a clip surface from a recipe's words for the command, the
// recompute, "change clip coords" and "clipfast".
#pragma once

namespace varnix {

// Rooms of the "clip" exchange's arrays.
inline constexpr int CLIP_POINT_FLOATS = 3;
inline constexpr int CLIP_QUADRIC_COEFS = 10;
inline constexpr int CLIP_PROFILE_FLOATS = 10;
inline constexpr int CLIP_BOX_FLAGS = 6;
inline constexpr int CLIP_PART_LIST_MAX = 5000;

// Handler of "clip" (no reply).
void clip_part_comm();

// Builds (or rebuilds in place) the clip surface part of that number from the parents and
// the tool's words: the grid, line and box tools through their builders, the field tools
// (plane, cylinder, cone, sphere, revolution by points or by a line part, quadric) as the
// zero of their field. realtime 1 ("clipfast") carries only the variable on show (-1
// none) and trims a finite plane in the isosurface engine. 0 when the part was built,
// non-zero when it was not (a degenerate tool is refused with error 9).
int clip_part(int count, const int* parents, int number, int tool, int tool_flag, int count_a, int count_b,
              const float p1[3], const float p2[3], const float p3[3], float radius, int profile_count,
              const float* profile_r, const float* profile_z, float half_angle, const float* coefs, int line_part,
              int realtime, int variable);

}  // namespace varnix
