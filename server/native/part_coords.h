// Putting re-read coordinates into existing parts: one component from a list of values
// per node, whole nodes from records of x, y, z by file node, or whole nodes from the
// global node list of an edition 5/6 geometry. The coordinate updates of the readers
// share them; each copy makes the part's border and feature lines stale.
#pragma once

#include <span>

#include "server/store/scratch_pool.h"

namespace varnix {

// Component `component` (0 x, 1 y, 2 z) of the part in the slot from `values`: node i
// takes values[fnode_map[i]] when the part is read through its file node map
// (block_part_state 1), values[i] when it is read without one (0); a part whose geometry
// is not ready (-1) is left untouched. Every value copied widens model_extents. An index
// outside the list leaves that node as it was. 0, or -1 when the coordinate rows cannot
// be had.
int update_part_coords_from_list(int slot, std::span<const float> values, int component);
// Node i takes records[fnode_map[i]] (records indexed by file node number); each value
// copied widens model_extents. 0 or -1.
int update_part_coords_from_records(int slot, std::span<const gcoord_rec> records);
// Node i takes the global node list's record of file node fnode_map[i] (record n - 1 of
// scratch kind T_GCOORD for file node n, num_global_nodes of them); model_extents are left
// alone. 0 or -1.
int update_part_coords_from_map(int slot);

// Widens model_extents by n nodes given as three rows (x[i], y[i], z[i], i < n).
void widen_model_extents(const float* x, const float* y, const float* z, long n);
// Widens model_extents by every record.
void widen_model_extents(std::span<const gcoord_rec> records);

}  // namespace varnix
