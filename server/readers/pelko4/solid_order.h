// The node order of a Pelko 4 solid given by its faces: the first face is the base, the
// node opposite each base corner is found through the other faces, and the base is
// reversed when the coordinates show the opposite side on its negative side.
#pragma once

#include <cstdint>

namespace varnix {

// Results of the ordering routines.
enum SolidOrderResult : int {
  SOLID_ORDERED = 0,
  SOLID_OPEN = 1,      // the faces do not close into the shape: the solid gives no element
  SOLID_NO_LIST = -1,  // a face or node list is not in the bank buffer
};

// The 0-based nodes of solid s (a valid solid_rec) in the order of its element type:
// tetra4 (4), tetra10 (10), penta6 (6), hexa8 (8), hexa20 (20).
int pelko4_elem_a(int s, int32_t out[4]);
int pelko4_elem_b(int s, int32_t out[10]);
int pelko4_elem_c(int s, int32_t out[6]);
int pelko4_elem_d(int s, int32_t out[8]);
int pelko4_elem_e(int s, int32_t out[20]);

void swap_ints(int32_t* a, int i, int j);

}  // namespace varnix
