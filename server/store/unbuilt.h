// Part-store names that the server core already calls while the part table, blocks,
// boundary parts and shared-boundary removal that own them are not built yet.
#pragma once

#include <array>
#include <cstdio>

#include "server/store/boundary_parts.h"
#include "server/store/part_table.h"
#include "server/store/part_delete.h"

namespace varnix {

// block_node_to_ijk is built in the block model.
int block_node_to_ijk(int slot, int node, int* i, int* j, int* k);
// Size of the smallest volume element of the part (by the velocity-offset rule),
// or -1.0 when it has none larger than eps.
float part_min_volume_element_size(int slot, float eps);

// UNBUILT: no PLOT3D or ESTET reader fills them yet: the block dimension tables (one int
// per file block, 1-based by file_seq_num) stay empty and block_count 0.
extern int block_count;
extern Array1<int> Idim;
extern Array1<int> Jdim;
extern Array1<int> Kdim;

// The boundary-name list (bnd_count, Bnd_list, Bnd_map, reset_bnd_list) lives with the
// boundary parts.


// delete_part and reset_part are built in the part deletion module (part_delete.h).

}  // namespace varnix
