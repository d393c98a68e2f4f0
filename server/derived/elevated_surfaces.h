// Elevated surfaces: surface parts lifted along their node normals by a height from a
// scalar, a vector or the coordinates, as relief with optional side walls (part type 18);
// the command "elevsurf", its wrapper elev_surf that the recompute engine replays from the
// recipe, the generator and its two value copiers.
#pragma once

#include <array>

namespace varnix {

struct created_part_recipe;

// `elevation_kind`: where the height comes from.
inline constexpr int ELEVATE_SCALAR = 0;
inline constexpr int ELEVATE_VECTOR = 1;
inline constexpr int ELEVATE_COORDS = 2;

// Handler of "elevsurf": source, variable, side-wall flag, wall option, w0, w1, w2, scale,
// offset, the part list and the part number; replies 1, or -1 for a refused request (a list
// count outside 0..5000 or a longer list, a source other than 0, 1 or 2, a number outside
// 1..4999 or carrying a part that is not an elevated surface) or a refused build.
void elev_surf_comm();

// The recipe words of an elevated surface: iparam 0-3 and fparam 0-4.
struct ElevatedRecipe {
  int source = 0;            // iparam[0]
  int variable = 0;          // iparam[1]
  int sidewalls = 0;         // iparam[2]
  int wall_option = 0;       // iparam[3]
  std::array<float, 3> w{};  // fparam 0-2
  float scale = 0.0f;        // fparam[3]
  float offset = 0.0f;       // fparam[4]
};
// Writes the words into r; the other words stay as they are.
void pack_elevated_surface(const ElevatedRecipe& e, created_part_recipe* r);
ElevatedRecipe unpack_elevated_surface(const created_part_recipe& r);

// Builds the elevated surface `number` from the listed parts (those without a part are
// passed over) and names it "elevated_surface". -1 without a listed part, with a volume
// part listed, a source other than 0, 1 or 2, a variable that is not a scalar (source 0)
// or a vector (source 1), no free number for the generator's scratch part, or when the
// variable lists cannot be rebuilt; else 1, also when no part was made.
int elev_surf(int count, const int* parts, int number, int source, int variable, int sidewalls, int wall_option,
              float w0, float w1, float w2, float scale, float offset);

// The generator: the surface of the listed parts that hold the variable, each node moved
// by scale x (height + offset) along its node normal, with side walls (one quad per border
// edge, two per quadratic edge) when asked, alone in the part when walls_with_surface is
// 0 (the surface is then built in the part `spare`, a number without a part, and freed).
// 0 after a build, -1 when it stopped at a failed step (reported).
int elev_surf_generate(int count, const int* parts, int number, int spare, int elevation_kind, int variable,
                       int sidewalls, int walls_with_surface, float offset, float dx, float dy, float dz, float scale);

// The values of node (or element) of every active variable held there by the source part,
// into the target node (element) whose value blocks exist. 0, or -1 when the target has no
// room for one of them.
int elsurf_node_pvars(int source_slot, int source_node, int target_slot, int target_node);
int elsurf_elem_pvars(int source_slot, int source_type, int source_element, int target_slot, int target_type,
                      int target_element);

}  // namespace varnix
