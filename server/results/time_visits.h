// How the commands that look at other times step the time model: the update list that
// brings what a query depends on up to each visited time, the visit of one time and the
// return to the time of the last "active time", the spectrum check of the queries over
// time, and the stepping of the variable ranges over time steps.
#pragma once

#include <cstdio>
#include <vector>

#include "server/calculator/computed_order.h"
#include "server/store/time_sets.h"

namespace varnix {

// What a query must bring up to date at each visited time: the dependency list of its
// objects (variables of kinds -1, 0, 1, 4 and created parts of kind -3), and the file
// variables to read (those the list names, and each file variable among the objects).
struct QueryUpdates {
  ComputedOrder list{};
  int count = 0;
  std::vector<int> read_ids, read_kinds;
  QueryUpdates(int nobjects, const int* ids, const int* kinds);
  // The variable v of its own kind alone.
  QueryUpdates(int v, int kind) : QueryUpdates(1, &v, &kind) {}
  // 0, or update_some_results' failure.
  int update();
};

// The visits of one query over time for variable v on one side: each visit applies the
// time when it differs from the variable's current time and brings the update list up to
// it; come_back applies the time of the last "active time" again after any visit changed
// the time. Failures of the update are reported under `who` and do not end the query.
struct TimeVisits {
  QueryUpdates& updates;
  int v;
  int side;
  const char* who;
  bool changed = false;
  // false when the variable's step is undefined at t (nothing is updated then).
  bool visit(float t, const char* message);
  void come_back(const char* message);
};

// The spectrum option's check: true when every time has a defined step of variable v on
// the side; the time spans are back at the last "active time" either way.
bool spectrum_times_defined(int v, int side, const float* times, int count);

// The steps first..last held to the time set's steps; false when none is left.
bool clamp_steps(const TSET* set, int* first, int* last);

// Steps the time model over first..last of the variable's model time set (held to its
// steps) and calls fold(step) at each, after bringing what the variable depends on up to
// that step; puts the time back afterwards.
template <class Fold>
void variable_range_over_steps(int v, int kind, int first, int last, const char* who, const char* step_message,
                               const char* back_message, Fold fold);

// ---- Template bodies ----------------------------------------------------------------------

void report_update_failure(const char* who, const char* message);
// The variable exists.
bool variable_known(int v);

template <class Fold>
void variable_range_over_steps(int v, int kind, int first, int last, const char* who, const char* step_message,
                               const char* back_message, Fold fold) {
  QueryUpdates deps(v, kind);
  // The model time set: the store keeps no measured-times-only state yet.
  const TSET* set = get_var_tset(v, 0);
  bool changed = false;
  if (variable_known(v) && clamp_steps(set, &first, &last)) {
    for (int step = first; step <= last; ++step) {
      const float t = set->sim_times[static_cast<size_t>(step)];
      if (t != get_tspan_cur_time(v, 0)) {
        set_active_time_backside(t);
        changed = true;
        if (deps.update() != 0) report_update_failure(who, step_message);
      }
      fold(step);
    }
  }
  if (!changed) return;
  set_active_time_backside(active_sim_time);
  std::printf("\n");
  if (deps.update() != 0) report_update_failure(who, back_message);
}

}  // namespace varnix
