// Part-store names that the server core already calls while the part table, blocks,
// boundary parts and shared-boundary removal that own them are not built yet.
#pragma once

#include <cstdio>

#include "server/store/part_table.h"

namespace varnix {

// 1-based file-block indices of a node of a block part; 1, or -1 with all three -1.
int block_node_to_ijk(int slot, int node, int* i, int* j, int* k);
// Size of the smallest volume element of the part (per the velocity-offset rule),
// or -1.0 when it has none larger than eps.
float part_min_volume_element_size(int slot, float eps);
// Removes the shared boundaries of a group of parts; 0, or 1 on failure.
int remove_group_boundaries(int count, int* part_numbers, int mode);
// mode 0 writes the digit count into *value; mode 1 sets it from *value, clamped 2..14.
void float_hash_digits(int* value, int mode);
// Empties the boundary-name list.
void reset_bnd_list();

// UNBUILT: archive section "block_data": keeps only its version word (see
// archive_placeholder_section); the module's state is not saved or restored yet.
int block_bkup(FILE* file, int mode);
// UNBUILT: archive section "read_data": keeps only its version word (see
// archive_placeholder_section); the module's state is not saved or restored yet.
int read_data(FILE* file, int mode);

}  // namespace varnix
