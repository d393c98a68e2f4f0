// Border elements of a part: the sides no two elements share, stored as elements of
// the lower types with their own compact node numbering (`border_map`) and the parent
// each came from; and the border match of periodic copies (`border_match`).
#pragma once

#include "server/store/part_table.h"

namespace varnix {

// Parent type codes of the sides of a partly blanked block cell: 90 + side node count.
inline constexpr int BLANKED_SIDE_CODE = 90;

// Rebuilds the border of the part in the slot from scratch (hash table 0), then, while
// shared_border_removal is set, its border match. 1, or -1 on failure: error 5 for
// connectivity that names a node outside 1..node count, the printed allocation lines for
// the hash table and the feature arrays; every failure leaves zero border counts.
int build_border_hash(int slot);
// The second half of build_border_hash, run on the filled hash table. 1 or -1.
int build_border_elements(int slot);

// Parent of border element `index` (global: all of type 0 first, then type 1, ...).
void set_border_parent(PART* record, int index, int type_code, int elem);
// 1, or -1 (outputs untouched) when the index is outside the part's border elements.
int get_border_parent(const PART* record, int index, int* type_code, int* elem);

// Which border nodes of the part coincide with which others, from the match file data.
// Uses hash table 1 (see hash_tables.h for who owns which table). 1, or -1 on failure.
int build_border_match(int slot);
// border_match[a] = b and, when a differs from b, border_match[b] = -a. Border node
// numbers outside 1..num_border_nodes are refused (-1).
int set_border_match(int slot, int a, int b);

// Drops the border elements whose first entry is -1, moving the rows and their parents
// up together in one pass. 1.
int compact_border_elems(int slot);

}  // namespace varnix
