#include "server/readers/plot3d/plot3d_coords.h"

#include <algorithm>
#include <cstdio>

#include "server/core/error.h"
#include "server/native/part_coords.h"
#include "server/readers/plot3d/plot3d_grid.h"
#include "server/store/active_parts.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"

namespace varnix {

namespace {

// The fractional step whose coordinates T_COORD holds for plot3d_loaded_zone: a new
// fraction in the same step interval blends again.
float loaded_time = 0.0f;

// The zone's coordinates at step s + 1 blended into T_COORD (holding step s) by f; the
// grid file of step s is open again afterwards. 0, 1 or 2 (T_COORD may then hold either
// step, and the caller does not keep it).
int blend_next_step(int zone, int n, int s, float f) {
  if (temp_array_alloc(T_SCAL2, 3 * (n + 1), 0, 0) < 0) {
    std::printf("E> Error allocating T_SCAL2 for transient coordinates\n");
    return 1;
  }
  FastArray2<float>& tc = temp_arrays.coord;
  float* lower = temp_arrays.scal2.data();
  for (int k = 0; k < n; ++k)
    for (int c = 0; c < 3; ++c) lower[3 * k + c] = tc[c][k];
  int r = open_plot3d_grid_file(s + 1);
  if (r == 0) r = load_plot3d_zone_coords(zone);
  // The open file stays that of step s, whatever step s + 1 gave.
  const int back = open_plot3d_grid_file(s);
  if (r != 0) return r;
  const float g = 1.0f - f;
  for (int c = 0; c < 3; ++c) {
    float* row = tc[c];
    for (int k = 0; k < n; ++k) row[k] = f * row[k] + g * lower[3 * k + c];
  }
  return back;
}

// The part's nodes from T_COORD, which holds its zone: node i (1-based) from zone node
// i - 1, or through the file node map for a sub-range; the model extents widen by them.
int copy_zone_into_part(int slot, int state) {
  PART* p = part_coords_for_update(slot);
  if (p == nullptr) return 1;
  const int n = writable_nodes(*p);
  const int zone_nodes = plot3d_zone_nodes_of(static_cast<int>(p->file_lab_num) - 1);
  const bool mapped = state == 1;
  if (mapped && p->fnode_map.size() < static_cast<size_t>(n) + 1) return 1;
  Array2<float>& xyz = p->coords.writable();
  FastArray2<float>& tc = temp_arrays.coord;
  for (int c = 0; c < 3; ++c) {
    float* row = xyz[static_cast<size_t>(c)].data();
    const float* zone = tc[c];
    for (int i = 1; i <= n; ++i) {
      const int z = mapped ? p->fnode_map[static_cast<size_t>(i)] - 1 : i - 1;
      if (z >= 0 && z < zone_nodes) row[i] = zone[z];
    }
  }
  widen_model_extents(xyz[0].data() + 1, xyz[1].data() + 1, xyz[2].data() + 1, n);
  return 0;
}

int update_plot3d_part_coords(int slot) {
  const PART* p = part_at(slot);
  if (p == nullptr) return 0;
  const int state = block_part_state(slot);
  if (state < 0) return 0;
  if (const int r = check_zone_loaded(static_cast<int>(p->file_lab_num) - 1); r != 0) return r;
  return copy_zone_into_part(slot, state);
}

}  // namespace

int check_zone_loaded(int zone) {
  const bool moving = Geom_change == COORD_CHANGE;
  const float t = get_tspan_cur_step(0, 0);
  if (zone == plot3d_loaded_zone && (!moving || t == loaded_time)) return 0;
  plot3d_loaded_zone = -1;
  const int n = plot3d_zone_nodes_of(zone);
  if (n <= 0) return 3;
  if (const int r = load_plot3d_zone_coords(zone); r != 0) return r;
  if (moving) {
    int s = 0;
    float f = 0.0f;
    if (get_current_tstep(0, 0, &s, &f) == undef_step) {
      // The open step's coordinates are kept.
      VARNIX_ERROR_NAMED("check_zone_loaded", ERR_INVALID_ARGUMENT, "Time step must be defined for this data format");
    } else if (f > 0.01f) {
      if (const int r = blend_next_step(zone, n, s, f); r != 0) return r;
    }
  }
  plot3d_loaded_zone = zone;
  loaded_time = t;
  return 0;
}

int update_plot3d_coords(int all, int count, const int* slots, int step, float) {
  const float t = get_tspan_cur_step(0, 0);
  if (plot3d_grid_file_for_step(step) != 0) {
    VARNIX_ERRORF(ERR_READ, "The grid file of step %d cannot be opened", step + 1);
    return ERR_READ;
  }
  int result = 0;
  auto take = [&](int slot) {
    PART* p = part_at(slot);
    if (p == nullptr || !part_follows_time(*p) || p->geom_time == t || p->periodic_info.instance != 0 ||
        p->part_type != part_type_code::MODEL)
      return;
    // A part whose zone could not be had keeps its coordinates and its time.
    if (const int r = update_plot3d_part_coords(slot); r != 0) result = r;
    else p->geom_time = t;
  };
  if (all != 0) {
    for (int s = 0; s < part_count; ++s) take(s);
  } else {
    for (int i = 0; i < count && slots != nullptr; ++i)
      if (slots[i] >= 0 && slots[i] < part_count) take(slots[i]);
  }
  if (result != 0) VARNIX_ERRORF(result, "The coordinates of the grid at step %d could not all be read", step + 1);
  return result;
}

}  // namespace varnix
