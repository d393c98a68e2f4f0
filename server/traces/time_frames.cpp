/*
 * Holds two time steps of the traced parts at once: the step that cur indexes in level 1 (the
 * members ending in 2, and vb) and the one after it in level 0, where loads arrive.
 * init_time_frame fills both levels; each next_time_frame then moves level 0 to level 1 and loads
 * a further step. How much a shift moves depends on Geom_change, since fixed connectivity or
 * geometry can be shared between the levels. load_time_frame_step ends the run by emptying level
 * 1's geometry and going back to the time that init_time_frame saved, so it has to come after that
 * call.
 */
#include "server/traces/time_frames.h"

#include <cstdio>
#include <utility>

#include "server/core/error.h"
#include "server/elements/search_grid.h"
#include "server/store/data_set.h"
#include "server/store/neighbour_maps.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "server/traces/trace_slots.h"

namespace varnix {

namespace {

// The neighbour maps of element types 0..14 (the n-sided type has its own).
constexpr int kMapTypes = NUM_ELEMENT_TYPES - 1;

// The search records of the parts for a step at time t: rebuilt when the geometry
// changes over time and they were built for another time (or, for fixed geometry, never
// yet); otherwise only missing ones are built.
void frame_search_records(int nparts, const int* slots, float t) {
  const bool rebuild =
      (Geom_change == NO_CHANGE && search_time == -1.0f) || (Geom_change != NO_CHANGE && search_time != t);
  int skin = 0;
  if (init_search_parts(nparts, slots, &skin, rebuild ? 1 : 0) == -1)
    std::printf("Error while initializing search global structures...\n");
  if (rebuild) search_time = t;
}

void build_unstructured_maps(int nparts, const int* slots, bool clear) {
  for (int i = 0; i < nparts; ++i) {
    PART* p = part_at(slots[i]);
    // Parts with a structured_kind other than 0 get no neighbour tables here, which is why the
    // sharing in init_time_frame passes over them too.
    if (p == nullptr || p->structured_kind != 0) continue;
    if (clear) build_map_clear(p);
    build_map(p, 0, 0);
  }
}

// Level 1 holds the same arrays as level 0 (fixed connectivity): counts, connectivity,
// coordinates, a block's ranges and iblanking, the neighbour maps when built, the search
// record. A later writer of either level takes its own copy first.
void share_to_second(PART& p, bool clear_built) {
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    p.num_elems2[t] = p.num_elems[t];
    p.ele_con2[t].share_from(p.ele_con[t]);
  }
  // A nonzero nnode2 also marks level 1 as filled: shift_time_level tests it to share only once,
  // and reset_time_levels sets it back to 0.
  p.nnode2 = p.nnode;
  p.coords2.share_from(p.coords);
  if (p.structured_kind != 0) {
    for (int a = 0; a < 3; ++a) p.ijk2[a] = p.ijk[a];
    p.num_cells2 = p.num_cells;
    p.num_cell_elems2 = p.num_cell_elems;
    p.iblank2.share_from(p.iblank);
  }
  if (p.elem_maps_built == 1) {
    for (int t = 0; t < kMapTypes; ++t) {
      p.ele_map_c2[t].share_from(p.ele_map_c[t]);
      p.ele_map_t2[t].share_from(p.ele_map_t[t]);
    }
    p.elem_maps_built2 = p.elem_maps_built;
    // Level 1 has its share of the tables by now. With clear_built, init_time_frame hands them
    // back to level 0 once the next step is loaded.
    if (clear_built) build_map_clear(&p);
  }
  p.srchg2.share_from(p.srchg);
}

// Changing connectivity: the two levels exchange everything; level 0 is left empty for
// the next step's geometry.
void exchange_levels(int slot, PART& p) {
  ORIG* orig = Origs[static_cast<size_t>(slot)].get();
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    // The count is copied, not swapped, because level 0 restarts from zero; the copy has to be
    // taken before the zeroing below.
    p.num_elems2[t] = p.num_elems[t];
    std::swap(p.ele_con[t], p.ele_con2[t]);
    p.num_elems[t] = 0;
    if (orig != nullptr) orig->num_elems[t] = 0;
  }
  p.nnode2 = p.nnode;
  std::swap(p.coords, p.coords2);
  p.nnode = 0;
  part_coords_changed(p);
  if (p.structured_kind != 0) {
    for (int a = 0; a < 3; ++a) p.ijk2[a] = p.ijk[a];
    p.num_cells2 = p.num_cells;
    p.num_cell_elems2 = p.num_cell_elems;
    if (p.iblank) std::swap(p.iblank, p.iblank2);
  }
  // The swap must precede the clear: the tables just built for this step go to level 1, and the
  // clear then meets the older ones that came back in exchange.
  if (p.elem_maps_built == 1) {
    p.elem_maps_built2 = p.elem_maps_built;
    for (int t = 0; t < kMapTypes; ++t) {
      std::swap(p.ele_map_c[t], p.ele_map_c2[t]);
      std::swap(p.ele_map_t[t], p.ele_map_t2[t]);
    }
    build_map_clear(&p);
  }
  std::swap(p.srchg, p.srchg2);
}

void swap_entry(Array1<int>& a, Array1<int>& b, size_t v) {
  if (v < a.size() && v < b.size()) std::swap(a[v], b[v]);
}

// The values of every variable change level; a variable left with level-1 values only
// gets level-0 values to load into.
int shift_values(int slot, PART& p) {
  PALLOC* caps = Palloc[static_cast<size_t>(slot)].get();
  const size_t top = std::min(p.va.size(), p.vb.size());
  // The bound includes Vsum.numvars itself, and top keeps v inside both lists when their lengths
  // differ.
  for (size_t v = 0; v < top && v <= static_cast<size_t>(Vsum.numvars); ++v) {
    std::swap(p.va[v], p.vb[v]);
    if (caps != nullptr) {
      swap_entry(caps->num_nodes_va, caps->num_nodes_vb, v);
      for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
        swap_entry(caps->num_elems_va[static_cast<size_t>(t)], caps->num_elems_vb[static_cast<size_t>(t)], v);
        swap_entry(caps->num_enods_va[static_cast<size_t>(t)], caps->num_enods_vb[static_cast<size_t>(t)], v);
      }
    }
    // On the first shift va holds the loaded values and vb is empty, so the swap leaves va empty
    // and it is allocated here. Later shifts find both present and reuse the two buffers in turn.
    if (p.vb[v] && !p.va[v]) {
      int location = 0;
      var_location(static_cast<int>(v), &location);
      if (inpvar_alloc(slot, 0, static_cast<int>(v), location, 0) < 0) return -1;
    }
  }
  return 1;
}

int frame_update(const TraceDependencies& deps, int nparts, const int* slots) {
  // The loaders report the error number they leave; one left by an earlier failure of the
  // request must not read as this update's.
  error_state = 0;
  // Without an installed hook nothing is loaded and the result is 0, which callers read as
  // success.
  return trace_hooks.update_results_transient != nullptr ? trace_hooks.update_results_transient(deps, nparts, slots)
                                                         : 0;
}

}  // namespace

// The active time is set first, so the update hook runs with the requested step already current. A
// nonzero result is passed up unchanged by both frame functions.
int load_time_step(float time, int nparts, const int* slots, const TraceDependencies& deps) {
  set_active_time_backside(time);
  return frame_update(deps, nparts, slots);
}

int shift_time_level(int nparts, const int* slots) {
  for (int i = 0; i < nparts; ++i) {
    PART* rec = part_at(slots[i]);
    if (rec == nullptr) continue;
    PART& p = *rec;
    if (Geom_change == CONN_CHANGE) {
      exchange_levels(slots[i], p);
    } else if (Geom_change == COORD_CHANGE) {
      // Once level 1 is filled, moving nodes need only their coordinates exchanged; connectivity
      // stays shared from the first shift.
      if (p.nnode2 != 0) std::swap(p.coords, p.coords2), part_coords_changed(p);
      else share_to_second(p, true);
    } else if (p.nnode2 == 0) {
      // With fixed geometry this runs on the first shift only, and later shifts move nothing but
      // variable values.
      share_to_second(p, false);
    }
    if (shift_values(slots[i], p) < 0) return -1;
  }
  return 1;
}

int init_time_frame(float start, float limit, int variable, int nparts, const int* slots, int* cur, int* last,
                    const TraceDependencies& deps) {
  trace_saved_time = get_tspan_cur_time(variable, 0);
  trace_saved_step = get_tspan_cur_step(variable, 0);
  const TSET* set = get_var_tset(variable, 0);
  const int m = set != nullptr ? std::min(set->nsteps, static_cast<int>(set->sim_times.size())) : 0;
  // A missing time set gives m = 0, so the first test also keeps set from being dereferenced. A
  // start equal to the first or last step time is accepted.
  if (m < 1 || start < set->sim_times[0] || start > set->sim_times[static_cast<size_t>(m - 1)]) {
    VARNIX_ERROR_NAMED("init_time_frame", 14, "time not bounded by the available time steps");
    return 14;
  }
  const auto times = [&](int k) { return set->sim_times[static_cast<size_t>(k)]; };
  int c = 0;
  // Takes the last step not after start, and as the end the step following the last one before
  // limit. With times 0, 1, 2, 3, start 1.5 and limit 2.5, c is 1 and l is 3; with limit 2, l is
  // 2. If no time lies below limit, l stays at the final step.
  for (int k = 0; k < m; ++k)
    if (times(k) <= start) c = k;
  int l = m - 1;
  for (int k = 0; k < m; ++k)
    if (times(k) < limit) l = k + 1;
  if (l > m - 1) l = m - 1;
  *cur = c;
  *last = l;

  if (const int r = load_time_step(times(c), nparts, slots, deps); r != 0) return r;
  // Search records and maps have to exist before the shift, because the shift passes them on to
  // level 1 and takes the maps only when elem_maps_built is 1.
  frame_search_records(nparts, slots, times(c));
  build_unstructured_maps(nparts, slots, false);
  if (shift_time_level(nparts, slots) < 0) return -1;
  // When start falls on the final step there is no later one, so the same step is loaded into both
  // levels.
  const int next = c + 1 < m ? c + 1 : c;
  if (const int r = load_time_step(times(next), nparts, slots, deps); r != 0) return r;
  frame_search_records(nparts, slots, times(next));
  if (Geom_change == CONN_CHANGE) {
    build_unstructured_maps(nparts, slots, false);
  } else {
    // Connectivity has not changed, so the tables in level 1 fit the new step too and are shared
    // back instead of being built again.
    for (int i = 0; i < nparts; ++i) {
      PART* p = part_at(slots[i]);
      if (p == nullptr || p->structured_kind != 0 || p->elem_maps_built2 != 1) continue;
      for (int t = 0; t < kMapTypes; ++t) {
        p->ele_map_c[t].share_from(p->ele_map_c2[t]);
        p->ele_map_t[t].share_from(p->ele_map_t2[t]);
      }
      p->elem_maps_built = 1;
    }
  }
  return 0;
}

int next_time_frame(int nparts, const int* slots, int variable, int* cur, int increment,
                    const TraceDependencies& deps) {
  const TSET* set = get_var_tset(variable, 0);
  const int m = set != nullptr ? std::min(set->nsteps, static_cast<int>(set->sim_times.size())) : 0;
  *cur += increment;
  // With increment 1 and *cur at 3, *cur becomes 4 and step 5 is loaded. If there are only 5 steps
  // the call returns -1 with *cur already at 4 and both levels untouched. A null set gives m = 0
  // and also leaves here, before set is used below.
  const int next = *cur + increment;
  if (next < 0 || next >= m) return -1;
  if (shift_time_level(nparts, slots) < 0) return -1;
  const float t = set->sim_times[static_cast<size_t>(next)];
  if (const int r = load_time_step(t, nparts, slots, deps); r != 0) return r;
  frame_search_records(nparts, slots, t);
  if (Geom_change == CONN_CHANGE) build_unstructured_maps(nparts, slots, true);
  return 0;
}

// Goes through the whole part table, not just the parts of one request. The level 1 variable
// values in vb are not touched.
void reset_time_levels() {
  for (int s = 0; s < part_count; ++s) {
    PART* p = part_at(s);
    if (p == nullptr) continue;
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      p->num_elems2[t] = 0;
      p->ele_con2[t].reset();
      p->ele_map_c2[t].reset();
      p->ele_map_t2[t].reset();
    }
    p->elem_maps_built2 = 0;
    p->nnode2 = 0;
    p->coords2.reset();
    p->num_cells2 = 0;
    p->num_cell_elems2 = 0;
    p->ijk2[0] = p->ijk2[1] = p->ijk2[2] = IJK_AXIS{};
    p->iblank2.reset();
    p->srchg2.reset();
    p->geom_time = -1.0f;
  }
}

// Level 1 is emptied before the saved time is loaded, so the next shift_time_level finds nnode2 at
// 0 and fills it anew.
int load_time_frame_step(const TraceDependencies& deps, int nparts, const int* slots) {
  reset_time_levels();
  set_active_time_backside(trace_saved_time);
  std::printf("\n");
  return frame_update(deps, nparts, slots);
}

}  // namespace varnix
