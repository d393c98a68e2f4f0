// Element neighbour maps: for every 2-D and 3-D element of a part, the element across
// each of its sides (`ele_map_c`) and that element's type (`ele_map_t`), built on demand
// by matching the sides' node numbers (side_matching.h).
#pragma once

#include "server/store/part_table.h"

namespace varnix {

// Builds the maps of types 3..14 (nsided 0) or of the n-sided type 15 (nsided 1) once;
// the marks elem_maps_built / nsided_maps_built tell whether they exist afterwards.
// 1 on success (or when already built), -1 on failure (error 1 for the hash table,
// error 5 for connectivity that names a node outside 1..node count).
int build_map(PART* record, int skin, int nsided);
// Marks the maps as not built; the arrays stay for the next build.
void build_map_clear(PART* record);
// Releases the maps of both time levels and clears the marks.
void build_map_free(PART* record);

}  // namespace varnix
