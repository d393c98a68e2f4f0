// The unit normal of one surface element of a part, from the first corner of the element
// whose two edges are not parallel; shared by the derived-part builders and the
// calculator's normal function.
#pragma once

namespace varnix {

// Part slot, element type, element index (0-based within its type); border 1 takes the
// element from the part's border elements, nsided 1 an n-sided element as the polygon of
// its row. 0 when a normal was found, 1 when the element has none (points, bars, a
// degenerate or absent element); the normal is right-handed to the node order.
int elem_normal(int slot, int type, int element, int border, float normal[3], int nsided);

}  // namespace varnix
