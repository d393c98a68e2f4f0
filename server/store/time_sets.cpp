/*
 * Keeps the table of time sets and places a requested time on each set's steps.
 * set_active_time_backside drives the placement: it handles the geometry sets first, then the
 * variable sets, and stores each result in a span through set_tset_times. The search for a
 * variable reads the geometry span of its side, so that order must hold. The accessors find a span
 * from a variable number and a side, where a number below 1 means the geometry. Sets are created
 * through alloc_init_tsets, and the ids in geom_tset_ids are treated specially there.
 */
#include "server/store/time_sets.h"

#include <cstdio>
#include <cstring>

#include "server/core/error.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/variables.h"

namespace varnix {

TYM_TABLE Tym;
int geom_tset_ids[2] = {1, 0};
TSPAN geom_tspans[2] = {};
float active_sim_time = 0.0f;
int last_tset_id = 0;
TIME_CONST_SOURCE time_const_source;

namespace {
// Makes the first allocation start from an empty table; time_sets_reset arms it again.
bool tsets_first_call = true;
}

TSET* tset_of(int id) {
  if (id < 0 || id >= MAX_SETS) return nullptr;
  return Tym.set[static_cast<size_t>(id)].get();
}

// A set that passes can be indexed from sim_times[0] to sim_times[nsteps - 1] without further
// checks.
bool tset_usable(const TSET* s) {
  return s != nullptr && s->nsteps > 0 && !s->sim_times.empty() && static_cast<int>(s->sim_times.size()) >= s->nsteps &&
         (s->kind == TSET_DATA || s->kind == TSET_COMPOSED);
}

// The times and max_times are left alone, so a reused set keeps its storage. With nsteps at 0 it
// is not usable until steps are given.
void init_tset(int id, int kind) {
  TSET* s = tset_of(id);
  if (s == nullptr) return;
  s->kind = kind;
  s->usage = 0;
  s->cycles = 1;
  s->nsteps = 0;
  s->fname_start = 1;
  s->fname_incr = 1;
  s->own_label = 0;
  std::memset(s->label, 0, sizeof s->label);
  s->modl_span = TSPAN{};
  s->meas_span = TSPAN{};
}

int alloc_init_tsets(int id, int kind) {
  if (id < 0 || id >= MAX_SETS) {
    VARNIX_ERRORF(ERR_TABLE_LIMIT, "Time set id(%d) must be < MAX_SETS(%d)", id, MAX_SETS);
    return ERR_TABLE_LIMIT;
  }
  if (tsets_first_call) {
    for (auto& p : Tym.set) p.reset();
    tsets_first_call = false;
  }
  auto& slot = Tym.set[static_cast<size_t>(id)];
  if (!slot) {
    if (!new_record(slot)) {
      VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
      VARNIX_ERRORF(ERR_MEMORY, "Allocing (TSET*) Tym.set[%d]", id);
      return error_state;
    }
    init_tset(id, kind);
    // A new model geometry set starts with one step at time 0, so it is usable at once if its kind
    // is data or composed.
    if (id == geom_tset_ids[0]) {
      slot->nsteps = 1;
      if (alloc_sim_times(id, 1) != 0) return error_state;
      slot->sim_times[0] = 0.0f;
    }
  } else if (id != geom_tset_ids[0] && id != geom_tset_ids[1]) {
    init_tset(id, kind);
  }
  if (id > Tym.max_id) Tym.max_id = id;
  return error_state;
}

void free_all_tsets(int all) {
  // With all at zero, slot 0 survives, which is the measured geometry's set under the ids restored
  // below.
  for (int id = all ? 0 : 1; id <= Tym.max_id && id < MAX_SETS; ++id) Tym.set[static_cast<size_t>(id)].reset();
  geom_tset_ids[0] = 1;
  geom_tset_ids[1] = 0;
  time_const_source = TIME_CONST_SOURCE{};
  geom_tspans[0] = TSPAN{};
  geom_tspans[1] = TSPAN{};
  Tym.max_id = 0;
}

int alloc_sim_times(int id, int n) {
  TSET* s = tset_of(id);
  if (s == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid time set id = %d number", id);
    return error_state;
  }
  // Storage only grows, and nsteps is the caller's to set.
  if (s->max_times >= n) return error_state;
  if (D1REALLOC(s->sim_times, static_cast<size_t>(n)) < 0) {
    s->max_times = 0;
    VARNIX_ERRORF(ERR_MEMORY, "Allocating (float*) Tym.set[%d]->sim_times", id);
    return error_state;
  }
  s->max_times = n;
  return error_state;
}

int new_tset_id(int kind) {
  int id = Tym.max_id + 1;
  for (int k = 0; k <= Tym.max_id && k < MAX_SETS; ++k) {
    // The geometry ids are never handed out: an empty geometry slot is remade as the
    // geometry's own set, not as somebody else's.
    if (k == geom_tset_ids[0] || k == geom_tset_ids[1]) continue;
    TSET* s = tset_of(k);
    // A gap or an unused set below max_id is taken before the table is extended. An id past the
    // end of the table is refused by alloc_init_tsets.
    if (s == nullptr || s->kind == TSET_UNUSED) {
      id = k;
      break;
    }
  }
  last_tset_id = id;
  return alloc_init_tsets(id, kind);
}

void tset_label() {
  for (int id = 0; id <= Tym.max_id && id < MAX_SETS; ++id) {
    TSET* s = tset_of(id);
    // Labels marked as the set's own are kept.
    if (!tset_usable(s) || s->own_label != 0) continue;
    const int u = s->usage;
    const char* mod = (u & TUSE_MODEL) ? "Mod" : "";
    const char* mea = (u & TUSE_MEASURED) ? ((u & TUSE_MODEL) ? "-Mea" : "Mea") : "";
    const char* geo = (u & TUSE_GEOMETRY) ? "-Geo" : "";
    const char* var = (u & TUSE_VARIABLE) ? "-Var" : "";
    // Set 3 with usage 11 (model, measured, variable) becomes "T3: Mod-Mea-Var".
    std::snprintf(s->label, sizeof s->label, "T%d: %s%s%s%s", id, mod, mea, geo, var);
  }
}

int get_var_tset_id(int v, int measured) {
  if (v < 1) return geom_tset_ids[measured ? 1 : 0];
  FVAR* f = var_entry(v);
  // The -1 makes tset_of return null, so the accessors built on this report no set, zero steps or
  // undefined values.
  if (f == nullptr) return -1;
  return static_cast<int>(f->side(measured).tset);
}

TSET* get_var_tset(int v, int measured) { return tset_of(get_var_tset_id(v, measured)); }

int get_var_tset_nsteps(int v, int measured) {
  TSET* s = get_var_tset(v, measured);
  return s ? s->nsteps : 0;
}

TSPAN* get_tspan(int v, int measured, TSET* s) {
  // Geometry spans live outside the sets, so s is not looked at here and may be null.
  if (v <= 0) return &geom_tspans[measured ? 1 : 0];
  if (s == nullptr) return nullptr;
  return measured ? &s->meas_span : &s->modl_span;
}

float get_tspan_cur_step(int v, int measured) {
  TSET* s = get_var_tset(v, measured);
  TSPAN* p = get_tspan(v, measured, s);
  return p ? p->cur_step : undef_value;
}

float get_tspan_cur_time(int v, int measured) {
  TSET* s = get_var_tset(v, measured);
  TSPAN* p = get_tspan(v, measured, s);
  return p ? p->cur_time : undef_value;
}

void set_tspan_cur_step(int v, int measured, float step) {
  TSPAN* p = get_tspan(v, measured, get_var_tset(v, measured));
  if (p) p->cur_step = step;
}

void set_tspan_cur_time(int v, int measured, float time) {
  TSPAN* p = get_tspan(v, measured, get_var_tset(v, measured));
  if (p) p->cur_time = time;
}

/*
 * The step search. A time t is placed on the set's times T[0..L]:
 *  - outside [T[0], T[L]] the span's `before` / `after` policy either holds the end
 *    step or leaves the time undefined;
 *  - between two times the fraction f decides: within 0.01 of a step snaps down to it,
 *    above 0.99 snaps up to the next, otherwise the span's `mode` picks interpolation,
 *    the nearest, previous or next step, or undefined.
 * A variable first looks at its side's geometry: outside the geometry's range with an
 * undefined policy there is no step, and while the geometry changes connectivity a
 * variable may not reach a time whose geometry is not the one loaded (the guard).
 * Everything is compared in single precision, as the times are stored.
 */
void get_tspan_step_and_time(float t, int var_flag, int measured, TSET* s, float* step, float* time) {
  *step = undef_value;
  *time = t;
  // The outputs already hold an undefined step and the requested time, so each plain return below
  // means that no step was found.
  if (!tset_usable(s)) return;
  TSPAN* p = get_tspan(var_flag ? 1 : 0, measured, s);
  const float* T = s->sim_times.data();
  const int L = s->nsteps - 1;
  const int side = measured ? 1 : 0;

  bool have_geom = false;
  bool conn_guard = false;
  int g = 0, gL = 0;
  float gt0 = 0.0f, gt1 = 0.0f;
  const TSPAN& Q = geom_tspans[side];
  const int change = measured ? Meas_change : Geom_change;
  if (var_flag) {
    TSET* G = tset_of(geom_tset_ids[side]);
    if (tset_usable(G)) {
      have_geom = true;
      gL = G->nsteps - 1;
      // The geometry's current step, cut to a whole number and clamped so that g and g1 are valid
      // indices. At the last step g1 equals g.
      g = static_cast<int>(Q.cur_step);
      if (g < 0) g = 0;
      if (g > gL) g = gL;
      const int g1 = (g == gL) ? g : g + 1;
      gt0 = G->sim_times[static_cast<size_t>(g)];
      gt1 = G->sim_times[static_cast<size_t>(g1)];
      if ((t < G->sim_times[0] && Q.before == 0) || (t > G->sim_times[static_cast<size_t>(gL)] && Q.after == 0)) return;
      conn_guard = (change == CONN_CHANGE);
    }
  }
  // With geometry times 0, 10, 20 and g = 1, times from 10 up to but not including 20 are allowed.
  // The first geometry step has no lower limit and the last has no upper one.
  auto refused = [&](float x) { return conn_guard && ((x < gt0 && g != 0) || (x >= gt1 && g != gL)); };
  auto take = [&](int i) {
    *step = static_cast<float>(i);
    *time = T[i];
  };

  // A single step has no interval to divide by, so it is handled before the fraction is formed.
  if (L == 0) {
    if ((t < T[0] && p->before == 0) || (t > T[0] && p->after == 0) || refused(T[0])) return;
    take(0);
    return;
  }
  if (t <= T[0]) {
    if (t < T[0] && p->before == 0) return;
    // An exact hit on the end time skips the guard; only a time held from outside the range is
    // tested.
    if (t != T[0] && refused(T[0])) return;
    take(0);
    return;
  }
  if (t >= T[L]) {
    if (t > T[L] && p->after == 0) return;
    if (t != T[L] && refused(T[L])) return;
    take(L);
    return;
  }
  // The scan stops at L - 1, so i1 is at most L, and strictly increasing times keep the divisor
  // below above zero.
  int i0 = 0;
  while (i0 + 1 < L && T[i0 + 1] <= t) ++i0;
  const int i1 = i0 + 1;
  const float f = (t - T[i0]) / (T[i1] - T[i0]);
  // Snapping comes before the mode, so a time on or near a step is found even when the mode is
  // undefined. With times 0, 10, 20, t = 19.95 gives f = 0.995 and step 2 at time 20.
  if (f > TSTEP_HIGH_TOL) {
    take(i1);
    return;
  }
  if (f >= 0.0f && f <= TSTEP_LOW_TOL) {
    take(i0);
    return;
  }
  switch (p->mode) {
    // Halfway goes to the later step.
    case TMODE_NEAREST: take(f >= TSTEP_NEAREST ? i1 : i0); return;
    case TMODE_PREVIOUS: take(i0); return;
    case TMODE_NEXT: take(i1); return;
    case TMODE_INTERPOLATE: break;
    default: return;
  }
  // A variable is not interpolated between steps where its geometry has no defined mode.
  if (var_flag && have_geom && Q.mode == TMODE_UNDEFINED) return;
  if (var_flag && !measured && have_geom && Geom_change == CONN_CHANGE) {
    // Both intervals match exactly, so the variable holds its lower step instead of being
    // interpolated across a change of connectivity.
    if (T[i0] == gt0 && T[i1] == gt1) {
      take(i0);
      return;
    }
    // No step when the variable's interval reaches a geometry time. With geometry at 10 and 20 and
    // g = 1, variable steps at 8 and 14 are refused, while 12 and 18 lie inside and t = 15 gives a
    // fraction of 0.5.
    if ((g != 0 && T[i0] < gt0 && gt0 <= T[i1]) || (T[i0] < gt1 && gt1 <= T[i1])) return;
  }
  *step = static_cast<float>(i0) + f;
  *time = t;
}

void set_tset_times(TSET* s, int var_flag, int measured, float t) {
  TSPAN* p = get_tspan(var_flag ? 1 : 0, measured, s);
  if (p == nullptr) return;
  float step, time;
  get_tspan_step_and_time(t, var_flag, measured, s, &step, &time);
  p->cur_step = step;
  p->cur_time = time;
}

int set_active_time_backside(float t) {
  // An undefined time leaves the spans as they were.
  if (t == undef_value) {
    std::printf("                    ==>Time: %s\r", "Undefined");
    std::fflush(stdout);
    return undef_step;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", static_cast<double>(t));
  std::printf("                    ==>Time: %s\r", buf);
  std::fflush(stdout);
  TSET* M = tset_of(geom_tset_ids[0]);
  if (!tset_usable(M)) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Undefined model-geometry time set");
    return ERR_INVALID_ARGUMENT;
  }
  // The geometry spans must be placed before the loop below, because the search for a variable
  // reads their cur_step.
  set_tset_times(M, 0, 0, t);
  // Measured geometry is optional, unlike the model geometry above.
  TSET* E = tset_of(geom_tset_ids[1]);
  if (tset_usable(E)) set_tset_times(E, 0, 1, t);
  for (int id = 0; id <= Tym.max_id && id < MAX_SETS; ++id) {
    TSET* s = tset_of(id);
    if (!tset_usable(s) || !(s->usage & TUSE_VARIABLE)) continue;
    // A set used by both sides is placed twice, once in each span, since the two sides can have
    // different policies and geometry.
    if (s->usage & TUSE_MODEL) set_tset_times(s, 1, 0, t);
    if (s->usage & TUSE_MEASURED) set_tset_times(s, 1, 1, t);
  }
  return 0;
}

int get_current_tstep(int v, int measured, int* step, float* fraction) {
  const float s = get_tspan_cur_step(v, measured);
  if (s == undef_value) {
    *step = 0;
    *fraction = 0.0f;
    return undef_step;
  }
  int i = static_cast<int>(s);
  float f = s - static_cast<float>(i);
  // A step of 2.995 is returned as step 3 with fraction 0. The wrap into the cycle comes after
  // this rounding, so a step rounded up to the cycle's end also wraps.
  if (f > TSTEP_HIGH_TOL) {
    ++i;
    f = 0.0f;
  }
  *step = tstep_in_cycle(v, measured, i);
  *fraction = f;
  return error_state;
}

int tstep_in_cycle(int v, int measured, int step) {
  TSET* s = get_var_tset(v, measured);
  if (s == nullptr || s->cycles < 1) return step;
  const int per = (s->nsteps + s->cycles - 1) / s->cycles;
  // A cycle of one step (or a set without steps) has nothing to wrap.
  const int len = s->cycles == 1 ? per : per - 1;
  if (len <= 0) return step;
  return step % len;
}

int time_to_step(float t, int v, int measured, float* step) {
  if (t == undef_value) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Simulation time should NEVER be undefined here");
    *step = undef_value;
    return undef_step;
  }
  float time;
  // A pure query: the result goes to the caller and the set's own span is not moved.
  get_tspan_step_and_time(t, v > 0 ? 1 : 0, measured, get_var_tset(v, measured), step, &time);
  return *step == undef_value ? undef_step : 0;
}

void adjust_begtime(float* times, int v, int n) {
  TSET* s = get_var_tset(v, 0);
  for (int k = 0; k < n; ++k) {
    float step, time;
    get_tspan_step_and_time(times[k], v > 0 ? 1 : 0, 0, s, &step, &time);
    // Times are replaced in place by the ones the model side would show. With steps at 0, 10, 20,
    // 10.05 becomes 10, and a time without a step becomes undefined.
    times[k] = (step == undef_value) ? undef_value : time;
  }
}

void time_sets_reset() {
  // Clears all slots, not just those up to max_id, and unlike free_all_tsets also resets the
  // active time and the last id.
  for (auto& p : Tym.set) p.reset();
  Tym.max_id = 0;
  tsets_first_call = true;
  geom_tset_ids[0] = 1;
  geom_tset_ids[1] = 0;
  geom_tspans[0] = TSPAN{};
  geom_tspans[1] = TSPAN{};
  active_sim_time = 0.0f;
  last_tset_id = 0;
  time_const_source = TIME_CONST_SOURCE{};
}

}  // namespace varnix
