// Clip parts: the "clip" command, which cuts the chosen parts with a tool into one clip
// surface (surface mode) or severs each of them (sever mode) and keeps the recipe, and
// `clip_part`, which builds a clip surface from a recipe's words for the command, the
// recompute, "change clip coords" and "clipfast".
#pragma once

#include <array>

namespace varnix {

struct created_part_recipe;

// Rooms of the "clip" exchange's arrays.
inline constexpr int CLIP_POINT_FLOATS = 3;
inline constexpr int CLIP_QUADRIC_COEFS = 10;
inline constexpr int CLIP_PROFILE_FLOATS = 10;
inline constexpr int CLIP_BOX_FLAGS = 6;
inline constexpr int CLIP_PART_LIST_MAX = 5000;

// The recipe words of a clip's tool, shared by clip surfaces and severed parts: the tool
// (iparam[0], a clip_tool_kind), the profile point count (iparam[5]) and the line part
// (iparam[6]) of a revolution, the points P1-P3, radius and half angle (fparam 0-1), the
// quadric's coefficients and the revolution profile.
struct ClipTool {
  int tool = 0;
  int profile_count = 0;
  int line_part = 0;
  std::array<float, 3 * CLIP_POINT_FLOATS> points{};
  float radius = 0.0f;
  float half_angle = 0.0f;
  std::array<float, CLIP_QUADRIC_COEFS> coefs{};
  std::array<float, CLIP_PROFILE_FLOATS> profile_r{};
  std::array<float, CLIP_PROFILE_FLOATS> profile_z{};
};
// A clip surface (kinds 1-9 and 25): the tool, then the tool's flag and two counts
// (iparam 1-3).
struct ClipSurfaceRecipe {
  ClipTool tool;
  int flag = 0;
  int count_a = 0;
  int count_b = 0;
};
// A severed part (kind SEVERED): the tool, then the cut option, the parent and the part's
// own number (iparam 1-3; the parent and the number are the int list the sever reads).
struct SeveredRecipe {
  ClipTool tool;
  int mode = 0;
  int parent = 0;
  int number = 0;
};
// Write the words of the kind into r; the other words stay as they are.
void pack_clip_surface(const ClipSurfaceRecipe& c, created_part_recipe* r);
ClipSurfaceRecipe unpack_clip_surface(const created_part_recipe& r);
void pack_severed(const SeveredRecipe& s, created_part_recipe* r);
SeveredRecipe unpack_severed(const created_part_recipe& r);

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
