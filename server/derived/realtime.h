// The realtime commands a client sends many times a second while it drags a clip tool, an
// ijk plane or an iso value: they rebuild an existing derived part from its recipe with new
// values, leaving the recipe as it is, and stream the part back compactly ("clipfast",
// "sweepfast", "isofast_c", "isofast_l"); and the commands that change a recipe's words in
// place or make the ijk sweep part ("change clip coords", "change ijk coord",
// "ijk_sweep_make", "sort iso list").
#pragma once

#include <array>

namespace varnix {

struct created_part_recipe;

// Rooms of the exchanges' arrays.
inline constexpr int CLIPFAST_FLOATS = 10;
inline constexpr int SWEEPFAST_INTS = 11;

// The recipe words of an ijk sweep part (kind IJK_SWEEP): the source block (iparam[0]) and
// the nine range words (iparam 1-9: i, j, k minimum and maximum, then the three steps).
struct SweepRecipe {
  int block = 0;
  std::array<int, 9> range{};
};
void pack_ijk_sweep(const SweepRecipe& s, created_part_recipe* r);
SweepRecipe unpack_ijk_sweep(const created_part_recipe& r);
// Rebuilds the sweep part `number` in place from those words: the sweep's result.
int rebuild_ijk_sweep(int number, const SweepRecipe& s);

void clip_comm_realtime();       // "clipfast"
void sweep_fast_comm();          // "sweepfast"
void ijk_sweep_make_comm();      // "ijk_sweep_make"
void change_ijk_coord_comm();    // "change ijk coord"
void change_clip_coords_comm();  // "change clip coords"
void iso_fast_c_comm();          // "isofast_c"
void iso_surf_realtime_load();   // "isofast_l"
void sort_iso_list_comm();       // "sort iso list"

// Sends the part's coordinates (3 rows of node count + 1), its connectivity of the element
// type as one block, then the variable's values: int 1 for none (-1, not on the part, or a
// type that cannot be sent), else int 0 and its node values or one value per element. The
// error number (0).
int download_realtime_part(int slot, int variable, int element_type, int nodes1, int elements, int references);

// The realtime sweep of a sweep part: elements and connectivity entries of its cells (a
// full hexa cell its six faces, a partly blanked one its sub-faces), the connectivity in
// T_NID and, for an element variable, each element's cell value in T_SCLR or T_VCTR.
// Counts are 0 when the scratch arrays cannot be had.
void sweep_realtime_elements(int slot, int variable, int* elements, int* references);

}  // namespace varnix
