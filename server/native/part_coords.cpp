/*
 * Copies re-read node coordinates into parts that already exist. Each update first calls
 * part_coords_for_update for rows it may write, then bounds its loop with writable_nodes, because
 * a part's rows can be shorter than its node count. Nodes count from 1, so the updates never fill
 * entry 0 of a row. The list and records updates widen the shared model_extents as they copy,
 * while the map update does not touch them.
 */
#include "server/native/part_coords.h"

#include <algorithm>

#include "server/native/coordinate_scans.h"
#include "server/native/data_files.h"
#include "server/native/geometry_file.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"

namespace varnix {

// The border and feature lines were built from the old coordinates, so the next download
// in those representations builds them again; a part whose geometry changes has its rows
// grown as they are.
PART* part_coords_for_update(int slot) {
  PART* p = part_at(slot);
  if (p == nullptr) return nullptr;
  p->num_border_nodes = 0;
  p->num_feature_nodes = 0;
  if (!p->coords || p->coords->size() < 3) {
    // Rows are indexed by node number from 1, so a part of 8 nodes needs 9 entries.
    if (inpart_alloc(slot, PCOORD, 0, 3, p->nnode + 1, 1) < 0) return nullptr;
  } else {
    // A model part is regrown only under a changing geometry and a measured part only under a
    // changing measured set; other part types keep the rows they have.
    const bool changes = (p->part_type == part_type_code::MODEL && Geom_change != NO_CHANGE) ||
                         (p->part_type == part_type_code::MEASURED && Meas_change != 0);
    if (changes && inpart_alloc(slot, PCOORD, 0, 3, p->nnode + 1, 0) < 0) return nullptr;
  }
  // Rows shorter than the nodes (a part whose geometry is fixed) are filled as far as
  // they go. What was gathered from the old coordinates is not theirs any more.
  part_coords_changed(*p);
  return p;
}

namespace {

// Extents are stored as min, max pairs, so axis 1 uses entries 2 and 3. A NaN fails both
// comparisons and changes nothing.
void widen(int axis, float v) {
  float& lo = model_extents[2 * axis];
  float& hi = model_extents[2 * axis + 1];
  if (v < lo) lo = v;
  if (v > hi) hi = v;
}

}  // namespace

// The shortest row decides, less its entry 0: rows of 9, 9 and 7 entries with nnode 8 give 6.
// Missing or empty rows and a negative nnode give 0, so the copy loops do not run.
int writable_nodes(const PART& p) {
  if (!p.coords || p.coords->size() < 3) return 0;
  const Array2<float>& xyz = *p.coords;
  size_t rows = std::min({xyz[0].size(), xyz[1].size(), xyz[2].size()});
  return rows == 0 ? 0 : static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(p.nnode, 0)), rows - 1));
}

void widen_extents_axis(float* extents, int axis, const float* v, long n) {
  row_min_max(v, n, &extents[2 * axis], &extents[2 * axis + 1]);
}

void widen_model_extents(const float* x, const float* y, const float* z, long n) {
  const float* rows[3] = {x, y, z};
  for (int a = 0; a < 3; ++a) widen_extents_axis(model_extents, a, rows[a], n);
}

void widen_model_extents(std::span<const gcoord_rec> records) {
  records_min_max(records.data(), static_cast<long>(records.size()), nullptr, nullptr, nullptr, false, model_extents);
}

void records_to_rows(const gcoord_rec* records, long k, float* x, float* y, float* z, bool widen) {
  records_min_max(records, k, x, y, z, true, widen ? model_extents : nullptr);
}

int update_part_coords_from_list(int slot, std::span<const float> values, int component) {
  if (component < 0 || component > 2) return -1;
  // A part that is not ready returns success here, before part_coords_for_update could mark its
  // lines stale.
  const int state = block_part_state(slot);
  if (state < 0) return 0;
  PART* p = part_coords_for_update(slot);
  if (p == nullptr) return -1;
  const int n = writable_nodes(*p);
  float* row = p->coords.writable()[static_cast<size_t>(component)].data();
  const bool mapped = state == 1;
  // The loop reads map entries 1 to n, so the map must hold n + 1 of them.
  if (mapped && p->fnode_map.size() < static_cast<size_t>(n) + 1) return -1;
  float lo = model_extents[2 * component], hi = model_extents[2 * component + 1];
  for (int i = 1; i <= n; ++i) {
    const long at = mapped ? p->fnode_map[static_cast<size_t>(i)] : i;
    // The file node number indexes the list directly: 11 values serve numbers 0 to 10, and 11 is
    // skipped.
    if (at < 0 || static_cast<size_t>(at) >= values.size()) continue;
    const float v = values[static_cast<size_t>(at)];
    row[i] = v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  model_extents[2 * component] = lo;
  model_extents[2 * component + 1] = hi;
  return 0;
}

int update_part_coords_from_records(int slot, std::span<const gcoord_rec> records) {
  PART* p = part_coords_for_update(slot);
  if (p == nullptr) return -1;
  const int n = writable_nodes(*p);
  // There is no unmapped case here, so a part without a full map is refused.
  if (p->fnode_map.size() < static_cast<size_t>(n) + 1) return -1;
  Array2<float>& xyz = p->coords.writable();
  for (int i = 1; i <= n; ++i) {
    const long at = p->fnode_map[static_cast<size_t>(i)];
    if (at < 0 || static_cast<size_t>(at) >= records.size()) continue;
    const gcoord_rec& r = records[static_cast<size_t>(at)];
    xyz[0][static_cast<size_t>(i)] = r.x;
    xyz[1][static_cast<size_t>(i)] = r.y;
    xyz[2][static_cast<size_t>(i)] = r.z;
    widen(0, r.x);
    widen(1, r.y);
    widen(2, r.z);
  }
  return 0;
}

int update_part_coords_from_map(int slot) {
  PART* p = part_coords_for_update(slot);
  if (p == nullptr) return -1;
  const int n = writable_nodes(*p);
  if (p->fnode_map.size() < static_cast<size_t>(n) + 1) return -1;
  const long total = std::min<long>(num_global_nodes, static_cast<long>(temp_arrays.gcoord.size()));
  const gcoord_rec* g = temp_arrays.gcoord.data();
  const int32_t* map = p->fnode_map.data();
  Array2<float>& xyz = p->coords.writable();
  float* x = xyz[0].data();
  float* y = xyz[1].data();
  float* z = xyz[2].data();
  for (int i = 1; i <= n; ++i) {
    const long f = map[i];
    // File nodes count from 1 but the list from 0: with total 500, node 500 reads g[499], while 0
    // and 501 are skipped.
    if (f < 1 || f > total) continue;
    const gcoord_rec& r = g[f - 1];
    x[i] = r.x;
    y[i] = r.y;
    z[i] = r.z;
  }
  return 0;
}

}  // namespace varnix
