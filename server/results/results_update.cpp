#include "server/results/results_update.h"

#include <algorithm>
#include <cstdio>

#include "server/calculator/recipes.h"
#include "server/calculator/recompute.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/derived/periodic_frames.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/file_patterns.h"
#include "server/native/file_sets.h"
#include "server/native/measured_part.h"
#include "server/native/reader_families.h"
#include "server/native/variable_loading.h"
#include "server/results/constants.h"
#include "server/store/active_parts.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// What the loaded data type re-reads when its geometry changes over time is in its row of
// the reader families.

bool measured(const PART& p) { return p.part_type == part_type_code::MEASURED; }

// The part slots of a caller's list that hold parts.
template <class Fn>
void each_listed_part(int nslots, const int* slots, Fn fn) {
  for (int i = 0; i < nslots && slots != nullptr; ++i)
    if (slots[i] >= 0 && slots[i] < part_count)
      if (PART* p = part_at(slots[i])) fn(*p);
}
template <class Fn>
void each_part(Fn fn) {
  for (int slot = 0; slot < part_count; ++slot)
    if (PART* p = part_at(slot)) fn(*p);
}

void clear_topology_flags(PART& p) {
  if (!part_follows_time(p) || measured(p)) return;
  p.normal_cached = 0;
  p.elem_maps_built = 0;
  p.nsided_maps_built = 0;
}
void clear_normal_flag(PART& p) {
  if (part_follows_time(p) && !measured(p)) p.normal_cached = 0;
}

// The connectivity re-read of a changing geometry at the step. 0 or the reader's code.
int reread_geometry(const ConnectivityUpdate& update, int step) {
  char path[PATH_CAP] = {};
  if (update.step_file && fix_name(model_geom_pattern, step, path, geom_tset_ids[0], geom_fset_ids[0]) == -1)
    return error_state != 0 ? error_state : ERR_INVALID_ARGUMENT;
  return update.reread != nullptr ? update.reread(path, step) : 0;
}

// The measured part is rebuilt for the current time in its own slot. 0 or the failure.
int refresh_measured_parts(const char* who) {
  if (Meas_change == 0) return 0;
  for (int slot = 0; slot < part_count; ++slot) {
    const PART* p = part_at(slot);
    if (p == nullptr || !measured(*p) || p->periodic_info.instance != 0 || !part_follows_time(*p)) continue;
    if (const int r = create_measured_part(slot, 1); r != 0) {
      // The block shows the error number as the builder left it.
      report_error(who, __FILE__, __LINE__, error_state, "updating measured part");
      return r;
    }
  }
  return 0;
}

// Loads every active file variable and file constant for the current time; computed
// variables and constants are left to the recompute engine. Every update that loads the
// variables reloads the file constants too, so that no constant shows an earlier step's
// value as current. A failed load does not stop the others. The status of the first failed
// load, 0 when all loaded.
int load_active_file_variables() {
  int failed = 0;
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = var_entry(v);
    if (f == nullptr || !f->active) continue;
    int r = 0;
    if (f->type == SCALAR || f->type == VECTOR || f->type == TENSOR) {
      if (!has_compute_recipe(f->type, v)) r = act_fvar(v, 0);
    } else if (f->type == CONSTANT) {
      if (f->origin & ORIGIN_MODEL) r = load_constant(v, 0, 0, 1);
      else if (f->origin & ORIGIN_MEASURED) r = load_constant(v, 0, 1, 1);
    }
    if (failed == 0) failed = r;
  }
  return failed;
}

// The recompute engine over a list; an empty list (result 1) is success.
int recompute(int count, const ComputedOrder* list) {
  if (count < 0 || count > COMPUTED_ORDER_MAX || list == nullptr) return -1;
  const int r = execute_recompute_list(count, list, 0);
  return r == 1 ? 0 : r;
}

int geometry_failed(const char* who, const char* message, int r) {
  error_state = r;
  report_error(who, __FILE__, __LINE__, r, message);
  return r;
}

// The periodic memory between the two calls of save_restore_periodic.
struct PeriodicMemory {
  bool any = false;
  int count = 0;
  int frames[MAXPART] = {};
};
PeriodicMemory periodic_memory;

}  // namespace

void save_restore_periodic(int mode) {
  PeriodicMemory& m = periodic_memory;
  if (mode == 0) {
    m.any = false;
    each_part([&](PART& p) { m.any = m.any || p.periodic_info.frame != 0; });
    if (!m.any) return;
    m.count = part_count;
    std::fill(std::begin(m.frames), std::end(m.frames), 0);
    for (int slot = 0; slot < part_count; ++slot) {
      const PART* p = part_at(slot);
      if (p != nullptr && (p->part_type == part_type_code::MODEL || p->part_type == part_type_code::MEASURED) &&
          part_follows_time(*p))
        m.frames[slot] = static_cast<int>(p->periodic_info.frame);
    }
    return;
  }
  if (!m.any) return;
  if (Geom_change == CONN_CHANGE) pframe_update(m.count, m.frames);
  else if (Geom_change == COORD_CHANGE) pframe_refresh_transforms(m.count, m.frames);
}

int update_coords_dispatch(int step, float fraction) {
  const ReaderFamily& family = loaded_family();
  if (Geom_change != COORD_CHANGE || family.update_coordinates == nullptr) return 0;
  return family.update_coordinates(1, 0, nullptr, step, fraction);
}

int update_coords_by_parts_dispatch(int nslots, const int* slots, int step, float fraction) {
  const ReaderFamily& family = loaded_family();
  if (Geom_change != COORD_CHANGE || family.update_coordinates == nullptr) return 0;
  return family.update_coordinates(0, nslots, slots, step, fraction);
}

namespace {

// The geometry step of every update: for all parts, or (listed) for the part slots of a
// pathline's time frame, which re-reads moving coordinates only when they move.
int geometry_step(bool listed, int nslots, const int* slots) {
  const char* who = listed ? "changing_geometry_transient" : "changing_geometry";
  auto each_chosen = [&](auto fn) {
    if (listed) each_listed_part(nslots, slots, fn);
    else each_part(fn);
  };
  int step = 0;
  float fraction = 0.0f;
  if (get_current_tstep(0, 0, &step, &fraction) == undef_step) {
    each_part([](PART& p) {
      if (!measured(p)) p.geom_changed = 1;
    });
    return refresh_measured_parts(who);
  }
  const ReaderFamily& family = loaded_family();
  if (family.update_connectivity.whole_reread && Geom_change == CONN_CHANGE) {
    if (const int r = reread_geometry(family.update_connectivity, step); r != 0)
      return listed && error_state != 0 ? error_state : r;
    each_chosen(clear_topology_flags);
  } else if (!listed || Geom_change == COORD_CHANGE) {
    const int r = listed ? update_coords_by_parts_dispatch(nslots, slots, step, fraction)
                         : update_coords_dispatch(step, fraction);
    if (r != 0)
      return geometry_failed(who,
                             listed ? "changing transient model and/or measured geometry for pathlines"
                                    : "changing transient model and/or measured geometry",
                             r);
    // A type that re-reads no coordinates leaves the cached normals valid.
    if (Geom_change == COORD_CHANGE && family.update_coordinates != nullptr) each_chosen(clear_normal_flag);
  }
  return refresh_measured_parts(who);
}

}  // namespace

int changing_geometry() { return geometry_step(false, 0, nullptr); }

int changing_geometry_transient(int nslots, const int* slots) { return geometry_step(true, nslots, slots); }

int update_results() {
  save_restore_periodic(0);
  if (const int r = changing_geometry(); r != 0)
    return geometry_failed("update_results", "changing model and/or measured geometry", r);
  load_active_file_variables();
  save_restore_periodic(1);
  return recompute(computed_order.count, &computed_order);
}

void update_result_no_recompute() { load_active_file_variables(); }

int update_some_results(int nread, const int* read_ids, const int* read_kinds, int ncomputed,
                        const ComputedOrder* list) {
  save_restore_periodic(0);
  if (const int r = changing_geometry(); r != 0)
    return geometry_failed("update_some_results", "changing model and/or measured geometry", r);
  int last = 0;
  for (int i = 0; i < nread && read_ids != nullptr && read_kinds != nullptr; ++i) {
    const int id = read_ids[i];
    const FVAR* f = id == -1 ? nullptr : var_entry(id);
    if (f == nullptr || !f->active) continue;
    const int kind = read_kinds[i];
    if (kind == CKIND_SCALAR || kind == CKIND_VECTOR || kind == CKIND_TENSOR)
      last = act_fvar(id, Geom_change == NO_CHANGE ? 1 : 0);
    else if (kind == CKIND_CONSTANT) last = load_constant(id, 0, 0, 1);
  }
  save_restore_periodic(1);
  return ncomputed != 0 ? recompute(ncomputed, list) : last;
}

int update_results_transient(int ncomputed, const ComputedOrder* list, int nslots, const int* slots) {
  save_restore_periodic(0);
  if (Geom_change != NO_CHANGE || Meas_change != 0) {
    if (const int r = changing_geometry_transient(nslots, slots); r != 0)
      return geometry_failed("update_results_transient",
                             "changing transient model and/or measured geometry for pathline", r);
  }
  // A frame traced on values that could not be read would be a made-up path: the first
  // failed load ends the frame.
  const int loaded = load_active_file_variables();
  save_restore_periodic(1);
  const int r = recompute(ncomputed, list);
  return loaded != 0 ? loaded : r;
}

int update_results_select_computed(int ncomputed, const ComputedOrder* list) {
  save_restore_periodic(0);
  if (const int r = changing_geometry(); r != 0)
    return geometry_failed("update_results_select_computed", "changing transient model and/or measured geometry", r);
  load_active_file_variables();
  save_restore_periodic(1);
  return recompute(ncomputed, list);
}

void set_part_active() {
  int number = 0, flag = 0;
  // Both values are read before either is judged, so the link stays in step.
  const bool got = ccrint(client_connection, 1, &number) >= 0;
  if (ccrint(client_connection, 1, &flag) < 0 || !got) return;
  if (number < 0 || number >= MAXPART || part_slot(number) < 0) return;
  active_parts[number] = flag;
}

void results_update_reset() { periodic_memory = PeriodicMemory{}; }

}  // namespace varnix
