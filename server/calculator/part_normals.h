// The element normals of one part as the values of a per-element vector ("compute
// normal"): unit normals of the surface elements, undefined where an element has none.
#pragma once

#include "server/store/part_table.h"

namespace varnix {

// Fills v's per-element values on the part in `slot`: tria3 to quad8 elements of an
// unstructured part, the quad4 cells of a block. Other elements are not touched.
void part_elem_normals(int v, PART* part, int slot);

}  // namespace varnix
