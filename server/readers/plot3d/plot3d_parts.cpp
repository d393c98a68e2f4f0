#include "server/readers/plot3d/plot3d_parts.h"

#include <algorithm>
#include <cstdio>

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/readers/plot3d/plot3d_grid.h"
#include "server/store/block_model.h"
#include "server/store/block_parts.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/option_values.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"

namespace varnix {

namespace {

// The zone's cells as the variable readers count them: by the grid's dimension code.
int zone_elem_type() { return plot3d_dim_code == 2 ? HEXA8 : plot3d_dim_code == 1 ? QUAD4 : BAR2; }

// Whether an axis selection takes every plane of the axis in order.
bool whole_axis(int mn, int mx, int st, int dim) { return mn == 0 && mx == dim - 1 && (st == 1 || dim <= 2); }

}  // namespace

void create_plot3d_part() {
  const int link = client_connection;
  int number = 0, zones = 0, select = 0, count = 0;
  int sent[BLOCK_RANGE_VALUES] = {};
  if (ccrint(link, 1, &number) < 0) return;
  // A range array of another length is read to its end and refused.
  const bool ranges_ok = ccriar(link, 1, sent, BLOCK_RANGE_VALUES, &count) >= 0 && count == BLOCK_RANGE_VALUES;
  if (ccrint(link, 1, &zones) < 0) return;
  Array1<int> list;
  const bool list_ok = zones >= 1 && zones <= plot3d_zone_count && D1CALLOC(list, static_cast<size_t>(zones)) >= 0;
  if (ccsint(link, list_ok ? 0 : 1) < 0) return;
  if (!list_ok) {
    // The client sends the list and the selection all the same: they are read and dropped.
    ccriar(link, 1, nullptr, 0, &count);
    ccrint(link, 1, &select);
    ccsint(link, 1);
    return;
  }
  int listed = 0;
  const bool got_list = ccriar(link, 1, list.data(), zones, &listed) >= 0 && listed >= 1;
  if (ccrint(link, 1, &select) < 0) return;
  int r[BLOCK_RANGE_VALUES];
  for (int a = 0; a < 3; ++a) {
    r[3 * a] = block_plane_index(sent[3 * a]);
    r[3 * a + 1] = block_plane_index(sent[3 * a + 1]);
    r[3 * a + 2] = sent[3 * a + 2];
  }
  bool zones_ok = got_list;
  for (int q = 0; zones_ok && q < listed; ++q)
    zones_ok = list[static_cast<size_t>(q)] >= 1 && list[static_cast<size_t>(q)] <= plot3d_zone_count;
  if (!ranges_ok || !zones_ok || number < 1 || number > MAX_PART_NUMBER || select < 0 || select > 2) {
    ccsint(link, 1);
    return;
  }
  plot3d_part_number = number;
  plot3d_imin = r[0], plot3d_imax = r[1], plot3d_istep = r[2];
  plot3d_jmin = r[3], plot3d_jmax = r[4], plot3d_jstep = r[5];
  plot3d_kmin = r[6], plot3d_kmax = r[7], plot3d_kstep = r[8];
  plot3d_zone_list_count = listed;
  plot3d_iblank_select = select;
  for (int q = 0; q < listed; ++q) plot3d_zone_used[static_cast<size_t>(list[static_cast<size_t>(q)] - 1)] = 1;
  plot3d_zones_used = static_cast<int>(std::count(plot3d_zone_used.begin(), plot3d_zone_used.end(), 1));
  int status = 0;
  if (Geom_change == COORD_CHANGE) {
    int step = 0;
    float fraction = 0.0f;
    if (get_current_tstep(0, 0, &step, &fraction) == undef_step) {
      VARNIX_ERROR_NAMED("create_plot3d_part", ERR_INVALID_ARGUMENT, "Time step must be defined for this data format");
      status = ERR_INVALID_ARGUMENT;
    } else if (plot3d_grid_file_for_step(step) != 0) {
      status = 1;
    }
  }
  // The part comes from the first zone of the list; the others are only marked used.
  if (status == 0)
    status = plot3d_part_builder(number, list[0] - 1, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], 1);
  if (status == 0) plot3d_parts_built = 1;
  ccsint(link, status);
}

void stop_plot3d_parts() {
  // The parts are made: a zone the scan kept would only hold memory now.
  drop_scanned_plot3d_zone();
  // A changing grid, or a client that animates, takes its coordinates from them later.
  if (Geom_change != NO_CHANGE || front_animate) return;
  temp_array_free(T_COORD);
  temp_array_free(T_NID);
  plot3d_loaded_zone = -1;
}

int plot3d_part_builder(int part, int zone, int imin, int imax, int istep, int jmin, int jmax, int jstep, int kmin,
                        int kmax, int kstep, int create) {
  const int n = plot3d_zone_nodes_of(zone);
  if (n <= 0 || static_cast<size_t>(zone) >= Idim.size() || static_cast<size_t>(zone) >= Jdim.size() ||
      static_cast<size_t>(zone) >= Kdim.size())
    return 1;
  BlockPartShape shape;
  shape.dims[0] = Idim[static_cast<size_t>(zone)];
  shape.dims[1] = Jdim[static_cast<size_t>(zone)];
  shape.dims[2] = Kdim[static_cast<size_t>(zone)];
  const int r9[BLOCK_RANGE_VALUES] = {imin, imax, istep, jmin, jmax, jstep, kmin, kmax, kstep};
  std::copy(r9, r9 + BLOCK_RANGE_VALUES, shape.ranges);
  // Nothing is touched for a request the zone cannot give.
  if (part < 1 || part > MAX_PART_NUMBER || plot3d_iblank_select < 0 || plot3d_iblank_select > 2 ||
      !block_ranges_fit(shape.dims, shape.ranges))
    return 1;
  shape.iblanked = plot3d_iblanked != 0;
  shape.track_z = true;
  // The zone is read before the part is touched, so a file that cannot give it leaves a
  // rebuilt part as it was. A part of the whole zone takes rows of its own, which it keeps;
  // any other reads the zone into T_COORD and copies what it selects.
  bool whole = true;
  for (int a = 0; a < 3; ++a) whole = whole && whole_axis(r9[3 * a], r9[3 * a + 1], r9[3 * a + 2], shape.dims[a]);
  Array1<float> own[3];
  float* rows[3];
  // A whole part of the zone the scan kept needs no read: it adopts the kept rows, and the
  // records that hold the zone's iblank values.
  Plot3dKeptRecords records;
  const bool kept = take_scanned_plot3d_zone(whole ? zone : -1, own, &records);
  if (kept && shape.iblanked) {
    shape.adopt_records = &records.records;
    shape.records_rule = records.rule;
    shape.records_existing = records.existing;
  }
  if (kept) {
    for (int c = 0; c < 3; ++c) {
      rows[c] = own[c].data() + 1;
      shape.adopt_rows[c] = &own[c];
    }
  } else if (whole) {
    for (int c = 0; c < 3; ++c) {
      if (D1CALLOC(own[c], static_cast<size_t>(n) + 1, "plot3d_part_builder - coords") < 0) return 1;
      rows[c] = own[c].data() + 1;
      shape.adopt_rows[c] = &own[c];
    }
  } else {
    if (temp_array_alloc(T_COORD, 3, n + 1, 0) < 0) {
      std::printf("E> Error allocating T_COORD\n");
      return 1;
    }
    for (int c = 0; c < 3; ++c) rows[c] = temp_arrays.coord[c];
  }
  if (!kept && shape.iblanked && temp_array_alloc(T_NID, n + 1, 0, 0) < 0) return 1;
  const int32_t* iblank = !shape.iblanked || kept ? nullptr : temp_arrays.nid.data();
  // T_COORD no longer holds the zone the coordinate updates may think it holds.
  plot3d_loaded_zone = -1;
  if (!kept && read_plot3d_zone_into(zone, rows, shape.iblanked ? temp_arrays.nid.data() : nullptr) != 0) {
    std::printf("PROBLEM: zone %d cannot be read from the grid file\n", zone + 1);
    return 1;
  }
  int number = -1;
  const int slot = take_part_slot(create ? part : -1, part, create, &number);
  if (slot < 0) return 1;
  set_block_part_identity(slot, number, zone + 1, shape.iblanked ? 2 : 1, plot3d_iblank_select);
  std::snprintf(part_at(slot)->description, sizeof part_at(slot)->description, "block %d", zone + 1);
  // A rebuilt part's nodes are compared with a common z taken afresh.
  if (!create) first_z = FIRST_Z_UNSET;
  const float* xyz[3] = {rows[0], rows[1], rows[2]};
  if (build_block_part(slot, shape, xyz, iblank) != 0) {
    int gone = -1;
    delete_part(number, &gone);
    return 1;
  }
  part_at(slot)->geom_time = get_tspan_cur_step(0, 0);
  plot3d_zone_elem_type[zone] = zone_elem_type();
  return 0;
}

int update_plot3d_structured_conn_by_parts(int n, const int* parts, const int* imin, const int* imax, const int* istep,
                                           const int* jmin, const int* jmax, const int* jstep, const int* kmin,
                                           const int* kmax, const int* kstep) {
  if (n <= 0 || parts == nullptr) return 0;
  // The zones come from the grid file of the current step, whatever the change mode.
  if (plot3d_grid_file_for_step(static_cast<int>(get_tspan_cur_step(0, 0))) != 0) return 1;
  const int keep = plot3d_iblank_select;
  int result = 0;
  for (int q = 0; q < n; ++q) {
    const PART* p = part_at(part_slot(parts[q]));
    // Only the zones' block parts are rebuilt from the grid.
    if (p == nullptr || p->structured_kind == 0 || !p->from_block || p->part_type != part_type_code::MODEL) continue;
    plot3d_iblank_select = p->iblank_select;
    result = plot3d_part_builder(parts[q], static_cast<int>(p->file_lab_num) - 1, imin[q], imax[q], istep[q], jmin[q],
                                 jmax[q], jstep[q], kmin[q], kmax[q], kstep[q], 0);
  }
  plot3d_iblank_select = keep;
  return result;
}

}  // namespace varnix
