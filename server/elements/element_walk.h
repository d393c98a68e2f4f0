// The element walk of point location: from the element that held the previous point,
// across the side the point test names, to the element that holds the next one, on a
// part or on the skin part of a part, falling back to the global search. Stateless: the
// caller's location (part slot, element, type) is the only memory between calls.
#pragma once

#include "server/store/part_table.h"

namespace varnix {

// Moves a walk may make before it gives up.
inline constexpr int WALK_MOVE_LIMIT = 100;

// Per type and side (face code), three 1-based local nodes of the side's plane; 2-D types
// use the first two (the edge).
extern const int exit_face_nodes[15][6][3];

// 1 when found (by the walk or the fall-back search) with the location naming the element
// and the weights (and vector) of its point test. 0 when not: after a walk that stopped at
// a side with no usable neighbour, with a variable given, the location is the walk's last
// element, vec the normal of its exit side's plane and w[1..3] a point of it; otherwise
// the location is -1, -1, -1. allow_global 0 forbids the fall-back search.
int walk_to_element(float x, float y, float z, int nparts, const int* slots, int* part_slot, int level, int* element,
                    int* type, double* w, int variable, double* vec, int allow_global, int slot);
// The same over the wedge work cells of the skin part of the location's part.
int walk_to_element_skin(float x, float y, float z, int nparts, const int* slots, int* part_slot, int level,
                         int* element, int* type, double* w, int variable, double* vec, int allow_global);
// The point test of one skin cell: -1, 3, 4, 98, 99 as the test gives them; for a side
// face 0..2 also its plane (normal into vec, a point of it into point_out).
int skin_cell_exit_face(float x, float y, float z, int part_slot, int level, int element, int type, double* w,
                        int variable, double* vec, double* point_out);

}  // namespace varnix
