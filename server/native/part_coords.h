// Putting re-read coordinates into existing parts: one component from a list of values
// per node, whole nodes from records of x, y, z by file node, or whole nodes from the
// global node list of an edition 5/6 geometry. The coordinate updates of the readers
// share them; each copy makes the part's border and feature lines stale.
#pragma once

#include <span>

#include "server/store/part_table.h"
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

// The first steps of every copy into the part in the slot: its border and feature lines
// become stale and its coordinate rows hold nnode + 1 nodes (a part without rows gets
// them zero-filled). The part, or nullptr when the rows cannot be had.
PART* part_coords_for_update(int slot);
// Nodes 1..n that the part's coordinate rows can take (at most its nnode).
int writable_nodes(const PART& p);

// Widens the extents (six floats, x min .. z max) of one axis by n values.
void widen_extents_axis(float* extents, int axis, const float* v, long n);
// Widens model_extents by n nodes given as three rows (x[i], y[i], z[i], i < n).
void widen_model_extents(const float* x, const float* y, const float* z, long n);
// Widens model_extents by every record.
void widen_model_extents(std::span<const gcoord_rec> records);
// Copies k records into rows x, y, z (entries 0..k-1), with `widen` also widening
// model_extents by them, in one pass.
void records_to_rows(const gcoord_rec* records, long k, float* x, float* y, float* z, bool widen);

}  // namespace varnix
