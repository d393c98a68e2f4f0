/*
 * Moves a loaded grid to another time. update_fastuns_coords turns the request into a walk over
 * part slots and hands it to update, which fetches one or two steps through read_step, replaces
 * Xcoord, Ycoord and Zcoord, and then refreshes the chosen parts from them. Files pass through the
 * shared fastuns_grid_file, which fastuns_open_geom_step leaves open and read_step closes. The
 * form, node count and coordinate offset must already be set, since a step's file is checked
 * against them.
 */
#include "server/readers/fast/fast_coords.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>

#include "server/core/error.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/part_coords.h"
#include "server/readers/fast/fast_grid.h"
#include "server/readers/fast/fast_results.h"
#include "server/readers/framed_records.h"
#include "server/readers/reader_parts.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"

/*
 * Every step's grid file has the first grid's node count and its coordinates at the same
 * byte offset; only they are read. A step is read into rows of its own, blended toward the
 * next step there, and takes over the module's coordinates only when everything read: a
 * step that cannot be had leaves the module, the extents and the parts as they were.
 */

namespace varnix {

namespace {

struct StepCoords {
  Array1<float> x, y, z;
};

// The coordinates of step into c. 0, 7 (open, node count, bytes), 1 or 3.
int read_step(int step, StepCoords* c) {
  if (int r = fastuns_open_geom_step(step); r != 0) return r;
  // With no_io_flag set no file was opened, so the module's own coordinates stand for the step.
  // The test is greater-than because entry 0 is unused: 10 nodes need 11 entries.
  if (no_io_flag) {
    c->x = Xcoord;
    c->y = Ycoord;
    c->z = Zcoord;
    return c->x.size() > static_cast<size_t>(fastuns_nnodes) ? 0 : 3;
  }
  const int r = read_fastuns_coordinates_into(fastuns_grid_file, &c->x, &c->y, &c->z, "update_fastuns_coords");
  std::fclose(fastuns_grid_file);
  fastuns_grid_file = nullptr;
  return r;
}

// each_slot takes a callable and runs it on the chosen slots, so the all-parts and listed-parts
// requests share one body. A failed read is both returned and left in error_state.
template <class EachSlot>
int update(int step, float fraction, EachSlot each_slot) {
  const float stamp = get_tspan_cur_step(0, 0);
  StepCoords now;
  if (int r = read_step(step, &now); r != 0) {
    error_state = r;
    return r;
  }
  // At 0.01 or less the step is used as it stands and the next file is not opened, so the last
  // step needs no successor. With fraction 0.25, a value of 2.0 now and 4.0 next becomes 0.75 *
  // 2.0 + 0.25 * 4.0 = 2.5.
  if (fraction > 0.01f) {
    StepCoords next;
    if (int r = read_step(step + 1, &next); r != 0) {
      error_state = r;
      return r;
    }
    const float a = 1.0f - fraction;
    for (auto [p, q] : {std::pair{&now.x, &next.x}, std::pair{&now.y, &next.y}, std::pair{&now.z, &next.z}})
      for (int i = 1; i <= fastuns_nnodes; ++i)
        (*p)[static_cast<size_t>(i)] = a * (*p)[static_cast<size_t>(i)] + fraction * (*q)[static_cast<size_t>(i)];
  }
  Xcoord = std::move(now.x);
  Ycoord = std::move(now.y);
  Zcoord = std::move(now.z);
  fastuns_coords_alloc = 1;
  widen_model_extents(Xcoord.data() + 1, Ycoord.data() + 1, Zcoord.data() + 1, fastuns_nnodes);
  int status = 0;
  each_slot([&](int slot) {
    PART* p = part_at(slot);
    if (p == nullptr || !part_takes_step_coordinates(*p, stamp)) return;
    // A part whose copy fails keeps its old geom_time. The return leaves only the lambda, so the
    // walk goes on to the remaining slots.
    if (fastuns_update_part_coords(slot) != 0) {
      status = ERR_MEMORY;
      return;
    }
    p->geom_time = stamp;
  });
  return status;
}

}  // namespace

int fastuns_open_geom_step(int step) {
  char path[PATH_CAP];
  if (!fastuns_step_path(model_geom_pattern, step, path)) return 7;
  if (no_io_flag) return 0;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 7;
  int nodes = 0, tris = 0, tets = 0;
  bool fits = read_fastuns_counts(f, &nodes, &tris, &tets) == 0 && nodes == fastuns_nnodes;
  if (!fits) {
    std::printf("PROBLEM: the grid file %s of step %d gives %d nodes; the grid has %d\n", path, step, nodes,
                fastuns_nnodes);
  } else {
    // The count read stops right after the counts; in the Fortran form the saved offset also lies
    // past the second record's length.
    fits = fseeko(f, static_cast<off_t>(fastuns_coord_pos), SEEK_SET) == 0;
    // X, Y and Z take 12 bytes a node, so 10 nodes need 120. ASCII values have no fixed width and
    // are exempt.
    if (fits && fastuns_form != FAST_ASCII && file_bytes_left(f) < 12LL * fastuns_nnodes) {
      std::printf("PROBLEM: the grid file %s of step %d ends before its coordinates\n", path, step);
      fits = false;
    } else if (fits && !fastuns_data_fits(f, fastuns_form, nodes, tris, tets)) {
      std::printf("PROBLEM: the grid file %s of step %d does not hold what its counts give\n", path, step);
      fits = false;
    }
  }
  if (!fits) {
    std::fclose(f);
    return 7;
  }
  // The handle is replaced only after the checks pass, so a rejected file leaves an earlier one in
  // place.
  if (fastuns_grid_file != nullptr) std::fclose(fastuns_grid_file);
  fastuns_grid_file = f;
  return 0;
}

int fastuns_update_part_coords(int slot) {
  for (int axis = 0; axis < 3; ++axis) {
    const Array1<float>& row = axis == 0 ? Xcoord : axis == 1 ? Ycoord : Zcoord;
    if (update_part_coords_from_list(slot, std::span<const float>(row.data(), row.size()), axis) != 0) return -1;
  }
  return 0;
}

// Listed slots outside the part table are skipped. A null list refreshes no part, yet the module
// coordinates and extents still move.
int update_fastuns_coords(int all, int count, const int* slots, int step, float fraction) {
  if (all) {
    return update(step, fraction, [](auto take) {
      for (int s = 0; s < part_count; ++s) take(s);
    });
  }
  return update(step, fraction, [&](auto take) {
    for (int i = 0; i < count && slots != nullptr; ++i)
      if (slots[i] >= 0 && slots[i] < part_count) take(slots[i]);
  });
}

}  // namespace varnix
