/*
 * Serves the client's time commands over client_connection, where both ends must read and write
 * the same items in the same order. The handlers work on the time-set table, the geometry spans
 * and the variable table. A new active time is placed on the sets by set_active_time_backside, and
 * the resulting span times are then reported from those spans. In attach mode, a script run and a
 * wait for a marker file come before that placement. Policies sent by the client are stored in the
 * spans and take effect at the next step search.
 */
#include "server/store/time_commands.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/platform_process.h"
#include "server/core/wire.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/span_setup.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// Repeating the times may not make a set longer than this.
constexpr long long MAX_CYCLE_STEPS = 1LL << 20;

bool measured_geometry_exists() { return geometry_series.has_measured != 0; }

// This count is announced before the sets are listed, so the loops that list them must use the
// same filter and bounds, or the client would expect a different number of entries.
int usable_set_count() {
  int n = 0;
  for (int id = 0; id <= Tym.max_id && id < MAX_SETS; ++id)
    if (tset_usable(tset_of(id))) ++n;
  return n;
}

bool set_has_model_users(int id) {
  for (int v = 1; v <= Vsum.numvars; ++v) {
    FVAR* f = var_entry(v);
    // Computed variables count as model users, because their set is also read from the model side
    // of the variable.
    if (f != nullptr && f->defined && (f->origin & (ORIGIN_MODEL | ORIGIN_COMPUTED)) &&
        static_cast<int>(f->modl.tset) == id)
      return true;
  }
  return false;
}

bool set_has_measured_users(int id) {
  for (int v = 1; v <= Vsum.numvars; ++v) {
    FVAR* f = var_entry(v);
    if (f != nullptr && f->defined && (f->origin & ORIGIN_MEASURED) && static_cast<int>(f->meas.tset) == id)
      return true;
  }
  return false;
}

// Label, step count, then the times.
void send_tset_def(int id) {
  const int cc = client_connection;
  TSET* s = tset_of(id);
  if (s == nullptr) {
    // An absent set still sends all three items, so the client's reads stay in step.
    ccsstr(cc, "", 0);
    ccsint(cc, 0);
    ccsfar(cc, nullptr, 0);
    return;
  }
  int n = s->nsteps;
  // The times sent are limited to those held, which keeps the send within the vector; the step
  // count goes out as stored.
  if (n > static_cast<int>(s->sim_times.size())) n = static_cast<int>(s->sim_times.size());
  if (n < 0) n = 0;
  // strnlen bounds the length by the array, so a label filling all 80 bytes needs no terminator.
  ccsstr(cc, s->label, static_cast<int>(strnlen(s->label, sizeof s->label)));
  ccsint(cc, s->nsteps);
  ccsfar(cc, s->sim_times.data(), n);
}

// The span's time, or the undefined value when its step is undefined.
float span_time(const TSPAN* p) {
  // The step must be tested rather than the time: when the search finds no step it leaves the
  // requested time in cur_time.
  if (p == nullptr || p->cur_step == undef_value) return undef_value;
  return p->cur_time;
}

// Attach mode: run the script of the step before and wait for the step's data.
void attach_step(float t) {
  bool ok = false;
  const int n = attach_step_number(t, &ok);
  if (!ok) return;
  TSET* s = tset_of(geom_tset_ids[0]);
  const long long start = s ? s->fname_start : 1;
  const long long incr = s ? s->fname_incr : 1;
  // With start 1 and increment 1, n = 3 runs time00003_system and then waits for
  // time00004_available. For n of 1 or less there is no script to run, only the wait.
  if (n > 1) {
    const long long k = (n - 1) * incr + start;
    // The range check comes before the cast, so the long long value fits the int that the format
    // prints.
    if (k < -9999 || k > 99999999) return;
    char script[64];
    std::snprintf(script, sizeof script, "time%.5d_system", static_cast<int>(k));
    char chmod_name[] = "chmod";
    char mode[] = "755";
    char* chmod_argv[] = {chmod_name, mode, script, nullptr};
    platform_run_program("chmod", chmod_argv);
    // A POSIX shell does not search the current folder, so the script goes by path.
    char path[80];
    std::snprintf(path, sizeof path, "./%s", script);
    char* argv[] = {path, nullptr};
    platform_run_program(path, argv);
  }
  const long long k = n * incr + start;
  if (k < -9999 || k > 99999999) return;
  char avail[64];
  std::snprintf(avail, sizeof avail, "time%.5d_available", static_cast<int>(k));
  // Polls once a second until the file can be opened. Its existence is the signal; nothing is read
  // from it.
  for (;;) {
    std::FILE* f = std::fopen(avail, "r");
    if (f != nullptr) {
      std::fclose(f);
      return;
    }
    usleep(1000 * 1000);
  }
}

}  // namespace

int attach_step_number(float t, bool* ok) {
  *ok = false;
  // The limit is tested before the cast, since converting a float that is not finite or does not
  // fit an int is undefined.
  if (!std::isfinite(t) || std::fabs(t) > 1.0e7f) return 0;
  int n = static_cast<int>(t);
  // Exactly one half stays down: 2.5 gives 2 and 2.6 gives 3. A negative time is cut towards zero,
  // so -1.7 gives -1.
  if (t - static_cast<float>(n) > 0.5f) ++n;
  *ok = true;
  return n;
}

void send_client_tspan_step_defs(int var_flag, int measured, int id) {
  const int cc = client_connection;
  TSPAN* p = get_tspan(var_flag ? 1 : 0, measured, tset_of(id));
  TSPAN zero{};
  // A variable span of an absent set is sent as zeros, so the message is 13 integers and a float
  // either way.
  if (p == nullptr) p = &zero;
  int a[13];
  a[0] = p->before;
  a[1] = p->mode;
  a[2] = p->after;
  // ext_ok goes before mode_ok on the wire, the reverse of their order in TSPAN, so the struct
  // cannot be sent as it lies.
  for (int k = 0; k < 5; ++k) a[3 + k] = p->ext_ok[k];
  for (int k = 0; k < 5; ++k) a[8 + k] = p->mode_ok[k];
  ccsiar(cc, a, 13);
  ccsflt(cc, p->cur_time);
}

int get_time_steps() {
  const int cc = client_connection;
  // The spans are set up before anything is sent, so a failure can be answered with a single -1 in
  // place of the leading 1.
  if (init_tset_spans() != 0) {
    VARNIX_ERROR(error_state ? error_state : ERR_INVALID_ARGUMENT, "initializing time set spans");
    ccsint(cc, -1);
    return -1;
  }
  ccsint(cc, 1);
  ccsint(cc, usable_set_count());

  int answer = 0;
  const int mid = geom_tset_ids[0];
  ccsint(cc, mid);
  // For each set the client answers whether it wants the definition; a failed read counts as no.
  // The span follows regardless of the answer.
  if (ccrint(cc, 1, &answer) < 0) answer = 0;
  if (answer != 0) send_tset_def(mid);
  send_client_tspan_step_defs(0, 0, mid);

  const bool meas = measured_geometry_exists();
  if (meas) {
    const int eid = geom_tset_ids[1];
    ccsint(cc, eid);
    if (ccrint(cc, 1, &answer) < 0) answer = 0;
    if (answer != 0) {
      send_tset_def(eid);
      send_client_tspan_step_defs(0, 1, eid);
    }
  } else {
    // Stands in for the measured set id, and no answer is read after it.
    ccsint(cc, -1);
  }

  for (int id = 0; id <= Tym.max_id && id < MAX_SETS; ++id) {
    if (!tset_usable(tset_of(id))) continue;
    ccsint(cc, id);
    if (ccrint(cc, 1, &answer) < 0) answer = 0;
    if (answer != 0) send_tset_def(id);
    const bool mu = set_has_model_users(id);
    ccsint(cc, mu ? 1 : 0);
    if (mu) send_client_tspan_step_defs(1, 0, id);
    // Measured users are reported only when measured geometry exists, whatever the variables say.
    const bool eu = meas && set_has_measured_users(id);
    ccsint(cc, eu ? 1 : 0);
    if (eu) send_client_tspan_step_defs(1, 1, id);
  }
  return 1;
}

int set_active_time() {
  const int cc = client_connection;
  float t = undef_value;
  if (ccrflt(cc, 1, &t) < 0) t = undef_value;
  active_sim_time = t;
  // Comes before the placement, so the step's data has been announced when the spans move.
  if (attach_mode) attach_step(t);
  const int rc = set_active_time_backside(t);
  // A failed placement is reported as zero sets, and the client then reads nothing more.
  const int count = rc == 0 ? usable_set_count() : 0;
  ccsint(cc, count);
  if (count > 0) {
    ccsint(cc, geom_tset_ids[0]);
    ccsflt(cc, span_time(&geom_tspans[0]));
    const bool meas = measured_geometry_exists();
    if (meas) {
      ccsint(cc, geom_tset_ids[1]);
      ccsflt(cc, span_time(&geom_tspans[1]));
    } else {
      ccsint(cc, -1);
    }
    for (int id = 0; id <= Tym.max_id && id < MAX_SETS; ++id) {
      TSET* s = tset_of(id);
      if (!tset_usable(s)) continue;
      ccsint(cc, id);
      const bool mu = set_has_model_users(id);
      ccsint(cc, mu ? 1 : 0);
      if (mu) ccsflt(cc, span_time(&s->modl_span));
      const bool eu = meas && set_has_measured_users(id);
      ccsint(cc, eu ? 1 : 0);
      if (eu) ccsflt(cc, span_time(&s->meas_span));
    }
  }
  // Ends the console line that set_active_time_backside leaves open with a carriage return.
  std::printf("\n");
  std::fflush(stdout);
  return rc == 0 ? 1 : -1;
}

int set_timespan_info() {
  const int cc = client_connection;
  int n = 0;
  if (ccrint(cc, 1, &n) < 0) return -1;
  for (int e = 0; e < n; ++e) {
    int id = 0, flags = 0, count = 0;
    int vals[3] = {0, 0, 0};
    // A broken link ends the list rather than spinning through a count it announced.
    if (ccrint(cc, 1, &id) < 0 || ccrint(cc, 1, &flags) < 0) return -1;
    // The values are read before the flags are judged, so a rejected entry leaves the stream at
    // the start of the next one.
    if (ccriar(cc, 1, vals, 3, &count) < 0 || count != 3) continue;
    TSPAN* p = nullptr;
    // Geometry entries ignore the id. Flags 5 select the model geometry, 6 the measured geometry
    // and 9 the model span of set id; when both side bits are set, the model side wins.
    if ((flags & TUSE_MODEL) && (flags & TUSE_GEOMETRY)) {
      p = &geom_tspans[0];
    } else if ((flags & TUSE_MEASURED) && (flags & TUSE_GEOMETRY)) {
      p = &geom_tspans[1];
    } else if ((flags & (TUSE_MODEL | TUSE_MEASURED)) && (flags & TUSE_VARIABLE)) {
      TSET* s = tset_of(id);
      if (s == nullptr || s->kind == TSET_UNUSED) {
        VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid time set id = %d number", id);
        continue;
      }
      p = (flags & TUSE_MODEL) ? &s->modl_span : &s->meas_span;
    } else {
      VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid time span flags = %d number", flags);
      continue;
    }
    // Only the policy changes here; cur_step and cur_time keep their values until a time is placed
    // again.
    p->before = vals[0];
    p->mode = vals[1];
    p->after = vals[2];
  }
  return 1;
}

int set_num_time_cycles() {
  int n = 0;
  if (ccrint(client_connection, 1, &n) < 0 || n <= 0) return 1;
  for (int id = 0; id <= Tym.max_id && id < MAX_SETS; ++id) {
    TSET* s = tset_of(id);
    // A set needs an interval to repeat.
    if (s == nullptr || s->kind != TSET_DATA || s->cycles == n || s->cycles < 1 || s->nsteps < 2 ||
        static_cast<int>(s->sim_times.size()) < s->nsteps)
      continue;
    // Neighbouring cycles share their end step, so c cycles of per steps hold (per - 1) * c + 1
    // steps. A set of 5 steps going from 1 cycle to 3 gets 4 * 3 + 1 = 13, and from those 13 the
    // rounding up gives per = 5 again.
    const int per = (s->nsteps + s->cycles - 1) / s->cycles;
    const int q = per - 1;
    const long long total = static_cast<long long>(q) * n + 1;
    if (q < 1 || total > MAX_CYCLE_STEPS) {
      VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Setting sim-time array to %d cycles", n);
      return -1;
    }
    // The repeated times are built aside, so a failed allocation leaves the set as it was.
    Array1<float> times;
    // The array never shrinks, so going back to fewer cycles lowers nsteps but keeps the storage.
    const size_t cap =
        static_cast<size_t>(total) > s->sim_times.size() ? static_cast<size_t>(total) : s->sim_times.size();
    if (D1CALLOC(times, cap) < 0) {
      VARNIX_ERRORF(ERR_MEMORY, "Setting sim-time array to %d cycles", n);
      return -1;
    }
    for (int k = 0; k < per; ++k) times[static_cast<size_t>(k)] = s->sim_times[static_cast<size_t>(k)];
    // Each later cycle adds the first cycle's intervals to the last time written: 0, 1, 3 repeated
    // twice becomes 0, 1, 3, 4, 6.
    for (int j = 1; j < n; ++j)
      for (int k = 1; k <= per - 1; ++k) {
        const size_t at = static_cast<size_t>(q) * static_cast<size_t>(j) + static_cast<size_t>(k);
        times[at] = times[at - 1] + (s->sim_times[static_cast<size_t>(k)] - s->sim_times[static_cast<size_t>(k - 1)]);
      }
    s->sim_times.swap(times);
    s->max_times = static_cast<int>(s->sim_times.size());
    s->cycles = n;
    s->nsteps = static_cast<int>(total);
  }
  return 1;
}

int send_var_tset_id() {
  int v = 0;
  const int cc = client_connection;
  // A failed read becomes -1, which takes the invalid index path and still sends one reply.
  if (ccrint(cc, 1, &v) < 0) v = -1;
  FVAR* f = v >= 1 ? var_entry(v) : nullptr;
  if (f == nullptr || !f->defined) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid variable index = %d number", v);
    ccsint(cc, -1);
    return -1;
  }
  ccsint(cc, static_cast<int>(f->modl.tset));
  return 1;
}

}  // namespace varnix
