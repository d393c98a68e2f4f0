// Ordering of 2D parts: "order 2d part" turns the shell elements (tria3, tria6, quad4,
// quad8) of each listed part so that their normals agree, walking the side neighbour maps
// from a seed element and flipping every neighbour that runs a shared side the same way.
// Quadratic elements are walked by their corners: side j runs from corner j to corner
// j + 1, as the neighbour maps are built.
#pragma once

namespace varnix {

// Handler of "order 2d part": the count and the part numbers; no reply.
void order_2d_part_comm();

// Orders the part in the slot. 0 when done (a structured part is left alone); 5 for no
// part, no 2D element, or a failed allocation or stack push.
int order_2d_part(int slot);

// 1 when the element has the directed side a to b (corner positions, cyclic); 0
// otherwise and for types outside tria3..quad8.
int element_has_edge(int a, int b, int element, int type, int slot);

// Reverses the element's orientation in place, its side neighbour maps with it.
void flip_2d_element(int element, int type, int slot);

}  // namespace varnix
