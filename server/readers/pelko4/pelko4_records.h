// The Pelko 4 polygons and solids turned into their compact records: each polygon's node
// list and each solid's face list moved into the bank buffer, every list checked, each
// solid typed by the node counts of its faces and given the part of its faces.
#pragma once

namespace varnix {

// The polygons of poly_part_ids and poly_conn (cache kinds 1 and 2) into the poly_rec
// array. 0, or 1 when memory fails.
int pelko4_polygons();
// The solids of solid_faces (kind 2) into the solid_rec array; their faces are marked.
// 0, or 1 when memory fails.
int pelko4_solids();

}  // namespace varnix
