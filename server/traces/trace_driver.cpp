/*
 * Turns one trace request into a stream on the client link. do_traces readies the point slots,
 * narrows the part list to those carrying the variable, packs the request into a
 * StreamlineSettings and picks the tracer by mode. Steady streamlines are sorted by start time and
 * traced in groups, with the active time, search records and neighbour maps brought up to date
 * before a group runs. The saved step, saved time and search_time are globals that carry state
 * between these steps.
 */
#include "server/traces/trace_driver.h"

#include <cmath>
#include <cstdio>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/elements/search_grid.h"
#include "server/store/data_set.h"
#include "server/store/neighbour_maps.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/time_sets.h"
#include "server/traces/pathlines.h"
#include "server/traces/streamlines.h"
#include "server/traces/trace_slots.h"

namespace varnix {

namespace {

// Puts the active time back where a full-output request found it, on every way out: a
// request that moved the time to its emitters' start times must not leave it there.
class SavedTimeGuard {
 public:
  SavedTimeGuard(int variable, int full, const TraceDependencies& deps)
      : variable_(variable), full_(full), deps_(deps) {}
  SavedTimeGuard(const SavedTimeGuard&) = delete;
  SavedTimeGuard& operator=(const SavedTimeGuard&) = delete;
  // Does nothing when full is 0, since the time is then never moved, or when the variable is still
  // at its saved step. Otherwise the time goes back first, because the update works at the active
  // time. deps is held by reference and must outlive the guard.
  ~SavedTimeGuard() {
    if (full_ == 0 || get_tspan_cur_step(variable_, 0) == trace_saved_step) return;
    set_active_time_backside(trace_saved_time);
    if (update_listed(deps_) != 0)
      VARNIX_ERROR_NAMED("do_traces", error_state, "updating select-computed results for restored time");
  }

 private:
  int variable_;
  int full_;
  const TraceDependencies& deps_;
};

void build_maps(int nparts, const int* slots) {
  for (int i = 0; i < nparts; ++i) {
    PART* p = part_at(slots[i]);
    if (p != nullptr && p->structured_kind == 0) build_map(p, 0, 0);
  }
}

float to_cosine(float degrees) { return static_cast<float>(std::cos(degrees * 3.141592653589793 / 180.0)); }

// Mode 0: the emitters sorted by start time, traced group by group of equal start time.
void steady_streamlines(const StreamlineSettings& s, int n, const float (*points)[3], const float* times,
                        const TraceDependencies& deps) {
  const int link = client_connection;
  if (trace_scratch_alloc(1, n, 0) < 0) {
    std::printf("Warning:  Unable to allocate sort space!\n");
    ccsint(link, -1);
    return;
  }
  int* index = trace_scratch_ints(1);
  sort_index_by_float(n, times, index);
  // With fixed connectivity one build serves the whole request; when it changes over time, the
  // loop below builds the maps for each group instead.
  if (Geom_change != CONN_CHANGE) build_maps(s.nparts, s.slots);

  float t = get_tspan_cur_time(s.variable, 0);
  trace_saved_step = get_tspan_cur_step(s.variable, 0);
  trace_saved_time = active_sim_time;
  // Must come after the step and time are saved and before the first time change. Its destructor
  // runs once the closing -1 has been sent.
  SavedTimeGuard restore(s.variable, s.full, deps);
  trace_search_records(s.nparts, s.slots, t, 0, "Initializing the search global structures...");

  for (int k = 0; k < n;) {
    const float start = times[index[k]];
    if (s.full != 0 && start != t) {
      set_active_time_backside(start);
      if (update_listed(deps) != 0)
        VARNIX_ERROR_NAMED("do_traces", error_state, "updating select-computed results for interval time");
      t = start;
      if (Geom_change != NO_CHANGE)
        trace_search_records(s.nparts, s.slots, t, 1, "Initializing the search global structures...");
      search_time = t;
    }
    if (Geom_change == CONN_CHANGE) build_maps(s.nparts, s.slots);
    // The group is k to j inclusive. With full set, times {2, 1, 1} sort to index {1, 2, 0}: first
    // k = 0, j = 1 at time 1, then k = j = 2 at time 2.
    int j = k;
    while (j + 1 < n && times[index[j + 1]] == t) ++j;
    streamline_function(s, points, index, k, j);
    k = j + 1;
  }
  ccsint(link, -1);
  if (s.full != 0) std::printf("\n");
}

}  // namespace

void trace_search_records(int nparts, const int* slots, float t, int force, const char* message) {
  const bool rebuild = force != 0 || (Geom_change == NO_CHANGE && search_time == -1.0f) ||
                       (Geom_change != NO_CHANGE && search_time != t);
  int skin = 0;
  if (init_search_parts(nparts, slots, &skin, rebuild ? 1 : 0) < 0)
    VARNIX_ERROR_NAMED("do_traces", error_state, message);
  // Set even after a failed build, so a later unforced call for the same t does not ask for a
  // rebuild.
  search_time = t;
}

void do_traces(int nparts, int* slots, int n, const float (*points)[3], const float* times, int mode, int variable,
               float fx, float fy, float fz, int steps, float angle1, float angle2, float angle3, float time_limit,
               int direction, int nscalars, const int* scalars, int nvectors, const int* vectors, int full) {
  const int link = client_connection;
  if (prepare_trace_slots(nscalars, nvectors, 1) < 0) {
    ccsint(link, -1);
    return;
  }
  const TraceDependencies deps =
      full != 0 ? listed_dependencies(nscalars, scalars, nvectors, vectors) : TraceDependencies{};
  // Position of the traced vector among the listed ones: the last if listed twice, -1 if absent.
  int velpos = -1;
  for (int i = 0; i < nvectors; ++i)
    if (vectors[i] == variable) velpos = i;

  // Compacts in place: slots {4, 7, 9} with 7 lacking the variable become {4, 9, 9} with kept 2.
  // kept never passes i, so no unread entry is overwritten.
  int kept = 0;
  for (int i = 0; i < nparts; ++i) {
    int location = 0;
    const PART* p = part_at(slots[i]);
    if (p != nullptr && var_on_part(p, variable, &location) != 0) slots[kept++] = slots[i];
  }

  StreamlineSettings s;
  s.nparts = kept;
  s.slots = slots;
  s.variable = variable;
  s.cos1 = to_cosine(angle1);
  s.cos2 = to_cosine(angle2);
  s.cos3 = to_cosine(angle3);
  s.steps = steps;
  s.time_limit = time_limit;
  s.direction = direction;
  s.fx = fx;
  s.fy = fy;
  s.fz = fz;
  s.nscalars = nscalars;
  s.scalars = scalars;
  s.nvectors = nvectors;
  s.vectors = vectors;
  s.full = full;
  s.is_2d = model_is_2d;
  s.plane_z = model_plane_z();

  if (mode == 0 && n > 0) {
    steady_streamlines(s, n, points, times, deps);
  } else if (mode == 1 && n > 0) {
    do_traces_pathlines(s, velpos, n, points, times, deps);
  } else {
    // Nothing to trace, or a mode the driver does not know: the client still waits for the
    // end of the stream.
    ccsint(link, -1);
  }
}

}  // namespace varnix
