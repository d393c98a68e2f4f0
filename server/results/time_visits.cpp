/*
 * Moves the time model to other times for a query and puts it back. The QueryUpdates constructor
 * works out once what must be brought up to date, and TimeVisits reruns that list after each
 * change of time. A caller must end its visits with come_back, or the model stays at the last
 * visited time.
 */
#include "server/results/time_visits.h"

#include <algorithm>
#include <cstdio>

#include "server/calculator/dependency_lists.h"
#include "server/calculator/recipes.h"
#include "server/core/error.h"
#include "server/results/results_update.h"
#include "server/store/option_values.h"
#include "server/store/variables.h"

namespace varnix {

QueryUpdates::QueryUpdates(int nobjects, const int* ids, const int* kinds) {
  std::vector<int> reads;
  // After a failure, update() still handles the file variables gathered below.
  if (build_dependency_list(0, nobjects, ids, kinds, &list, &count, &reads) < 0) count = 0;
  for (int i = 0; i < nobjects; ++i) {
    const int v = ids[i], kind = kinds[i];
    // Kind -3 is tested first because its id names a part, not a variable.
    if (kind == -3 || var_entry(v) == nullptr || has_compute_recipe(kind, v)) continue;
    if (std::find(reads.begin(), reads.end(), v) == reads.end()) reads.push_back(v);
  }
  for (int r : reads) {
    const FVAR* f = var_entry(r);
    read_ids.push_back(r);
    read_kinds.push_back(f != nullptr ? f->type : SCALAR);
  }
}

int QueryUpdates::update() {
  return update_some_results(static_cast<int>(read_ids.size()), read_ids.data(), read_kinds.data(), count, &list);
}

void report_update_failure(const char* who, const char* message) {
  report_error(who, __FILE__, __LINE__, error_state, message);
}

bool variable_known(int v) { return var_entry(v) != nullptr; }

bool TimeVisits::visit(float t, const char* message) {
  if (t == get_tspan_cur_time(v, side)) return true;
  // Set before the step check, so come_back also undoes a move to a time without a defined step.
  changed = true;
  set_active_time_backside(t);
  if (get_tspan_cur_step(v, side) == undef_value) return false;
  if (updates.update() != 0) report_update_failure(who, message);
  return true;
}

void TimeVisits::come_back(const char* message) {
  if (!changed) return;
  set_active_time_backside(active_sim_time);
  std::printf("\n");
  if (updates.update() != 0) report_update_failure(who, message);
}

bool spectrum_times_defined(int v, int side, const float* times, int count) {
  bool defined = true;
  // Stops at the first undefined time; an empty list gives true.
  for (int i = 0; i < count && defined; ++i) {
    set_active_time_backside(times[i]);
    defined = get_tspan_cur_step(v, side) != undef_value;
  }
  set_active_time_backside(active_sim_time);
  return defined;
}

bool clamp_steps(const TSET* set, int* first, int* last) {
  if (set == nullptr || set->nsteps <= 0 || set->sim_times.empty()) return false;
  const int top = std::min(set->nsteps, static_cast<int>(set->sim_times.size())) - 1;
  *first = std::max(*first, 0);
  *last = std::min(*last, top);
  // With 10 steps, -2..50 becomes 0..9, while 12..50 becomes 12..9 and gives false.
  return *first <= *last;
}

}  // namespace varnix
