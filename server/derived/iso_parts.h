// Isosurface and iso-volume parts: the commands "isosurf", "isosolid" and "change iso
// value", the builders that make the parts from their recipes' words, the derived scalar
// fields of vectors and coordinates (`build_scalar_10`), and the time of the fields last
// built (`last_field_time`, archived) with the switch that forces a rebuild.
#pragma once

#include <array>

namespace varnix {

struct created_part_recipe;

// Field sources of a recipe's iparam[0].
inline constexpr int ISO_SOURCE_SCALAR = 0;
inline constexpr int ISO_SOURCE_VECTOR = 1;
inline constexpr int ISO_SOURCE_COORDS = 2;
inline constexpr int ISO_SOURCE_NONE = 4;
// Coordinate systems of iparam[2]; any other value is Cartesian.
inline constexpr int ISO_CSYS_CYLINDRICAL = 1;
inline constexpr int ISO_CSYS_SPHERICAL = 2;
// Rooms of the exchanges' arrays.
inline constexpr int ISO_FRAME_FLOATS = 16;
inline constexpr int ISO_PART_LIST_MAX = 5000;

// The simulation time at which a clip or isosurface field was last built (-99.0 at start;
// archived; each part's field keeps its own time in part_settings, which is what decides
// a rebuild); `force_field_rebuild` makes the next builds rebuild them whatever the time.
extern float last_field_time;
extern int force_field_rebuild;

// The recipe words of an isosurface (kind ISOSURFACE): iparam 0-2, fparam 0-3 and the frame
// in the matrix words. An iso volume (kind ISO_VOLUME) adds its cut option and volume kind
// (iparam 3-4) and its second value (fparam[4]).
struct IsoRecipe {
  int source = 0;                               // iparam[0]
  int variable = 0;                             // iparam[1]
  int csys = 0;                                 // iparam[2]
  int cut_option = 0;                           // iparam[3], iso volume only
  int volume_kind = 0;                          // iparam[4], iso volume only
  std::array<float, 3> w{};                     // fparam 0-2
  std::array<float, 2> values{};                // fparam 3-4; values[1] for an iso volume only
  std::array<float, ISO_FRAME_FLOATS> frame{};  // matrix
};
// Writes the words of the kind into r; the other words stay as they are.
void pack_iso_surface(const IsoRecipe& s, created_part_recipe* r);
IsoRecipe unpack_iso_surface(const created_part_recipe& r);
void pack_iso_volume(const IsoRecipe& s, created_part_recipe* r);
IsoRecipe unpack_iso_volume(const created_part_recipe& r);

// The cached field of every listed part not built at time t is forgotten, so that the
// next builder builds it again; after a build, the listed parts' fields are from time t.
void forget_fields_not_at(int count, const int* parts, float t);
void fields_built_at(int count, const int* parts, float t);

// Handlers of "isosurf", "isosolid" and "change iso value" (no replies).
void iso_surf_comm();
void iso_solid_comm();
void change_iso_value_comm();

// The isosurface part `number` of the listed parts, from the words of its recipe: source,
// variable, weights w0..w2, iso value v, coordinate system and frame F (16 floats, row by
// row). The engine's result, or -1.
int build_iso_surf_part(int realtime, int count, const int* parts, int number, int source, int variable, float w0,
                        float w1, float w2, float v, int csys, const float* frame);
// The iso-volume part `number` between (or beyond) the two values. 1, or -1.
int build_iso_volume_part(int count, const int* parts, int number, int source, int variable, float w0, float w1,
                          float w2, const float values[2], int csys, const float* frame, int cut_option, int kind);
// The derived scalar of mode 1 (the weighted sum or magnitude of vector `variable`) or mode
// 3 (the coordinates in frame F and system csys; v the angle of a plane through the axis)
// into the field variable on the part in the slot. 1, or -1.
int build_scalar_10(int slot, int mode, int variable, int rebuild, float w0, float w1, float w2, int csys,
                    const float* frame, float v);

// Sets the node count and the element counts of the part of that number (and of its Origs
// record) to 0, so that a builder refills it in place.
void empty_part_counts(int number);

// Rebuilds isosurface part `number` from its recipe at iso value v (realtime or not).
// The builder's result; -1 when the part has no isosurface recipe.
int build_iso_surf_from_recipe(int realtime, int number, float v);

// Back to the start state.
void iso_parts_reset();

}  // namespace varnix
