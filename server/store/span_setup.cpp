/*
 * Sets up how a simulation time is mapped onto the steps of each time set, and builds the sets of
 * composed variables. The setup runs in a fixed order: the geometry sets are made to exist, times
 * are checked and usage bits cleared, geometry change is classified, and then spans are filled in
 * from those results. Composition merges the operands' times, keeps those that check_time_to_step
 * accepts, and reuses an existing set with identical times when there is one. Both halves share
 * the two geometry spans, the usage bits and the current error state.
 */
#include "server/store/span_setup.h"

#include <cstring>

#include "server/core/error.h"
#include "server/store/data_set.h"

namespace varnix {

namespace {

// The array references accept exactly five entries, which keeps the copies in bounds. In each call
// below, mode_ok is 1 at index mode and ext_ok is 1 at indexes before and after; mode 3, for
// instance, comes with {0, 0, 0, 1, 0}.
void set_span(TSPAN* p, int before, int mode, int after, const int (&mode_ok)[5], const int (&ext_ok)[5]) {
  p->before = before;
  p->mode = mode;
  p->after = after;
  std::memcpy(p->mode_ok, mode_ok, sizeof p->mode_ok);
  std::memcpy(p->ext_ok, ext_ok, sizeof p->ext_ok);
}

// Exists, has steps and a time for each of them, and holds data times.
bool data_set_ready(const TSET* s) {
  return s != nullptr && s->nsteps > 0 && static_cast<int>(s->sim_times.size()) >= s->nsteps && s->kind == TSET_DATA;
}

// Whether a side's geometry is the same at every step, as far as the reader told.
bool geometry_unchanging(const TSET* s, int side) { return s->nsteps == 1 || geometry_series.same_file[side] != 0; }

}  // namespace

void init_tspan_defaults(int var_flag, int measured, TSET* s) {
  if (s == nullptr || s->nsteps <= 0) return;
  // Variable spans live in the time set itself, while geometry uses two global spans and takes
  // only the step count from s. The geometry cases read the change flags, so classify_geom_tsets
  // has to run first.
  TSPAN* p = var_flag ? (measured ? &s->meas_span : &s->modl_span) : &geom_tspans[measured ? 1 : 0];
  const bool one = s->nsteps == 1;
  if (!var_flag && !measured) {
    // A single step counts as unchanging whatever the flag says. With more steps, moving
    // coordinates start in mode 1, while any other change allows mode 3 alone.
    if (!one && Geom_change == COORD_CHANGE) set_span(p, 2, 1, 2, {0, 1, 1, 1, 1}, {0, 0, 1, 0, 0});
    else if (one || Geom_change == NO_CHANGE) set_span(p, 2, 2, 2, {0, 0, 1, 0, 0}, {0, 0, 1, 0, 0});
    else set_span(p, 2, 3, 2, {0, 0, 0, 1, 0}, {0, 0, 1, 0, 0});
  } else if (var_flag && !measured) {
    if (one) set_span(p, 2, 2, 2, {0, 0, 1, 0, 0}, {1, 0, 1, 0, 0});
    else set_span(p, 2, 1, 2, {1, 1, 1, 1, 1}, {1, 0, 1, 0, 0});
  } else if (!var_flag) {
    if (one || Meas_change == NO_CHANGE) set_span(p, 2, 2, 2, {0, 0, 1, 0, 0}, {0, 0, 1, 0, 0});
    else set_span(p, 0, 1, 0, {1, 1, 1, 1, 1}, {1, 0, 1, 0, 0});
  } else {
    if (one) set_span(p, 2, 2, 2, {0, 0, 1, 0, 0}, {1, 0, 1, 0, 0});
    else set_span(p, 0, 1, 0, {1, 1, 1, 1, 1}, {1, 0, 1, 0, 0});
  }
}

int verify_geom_tsets() {
  const int id = geom_tset_ids[0];
  TSET* m = tset_of(id);
  if (m == nullptr) {
    if (alloc_init_tsets(id, TSET_DATA) != 0 || tset_of(id) == nullptr) {
      VARNIX_ERROR(error_state ? error_state : ERR_MEMORY, "Allocating model-geometry time set");
      return error_state;
    }
    m = tset_of(id);
  }
  if (m->sim_times.empty()) {
    const int n = m->nsteps > 1 ? m->nsteps : 1;
    if (alloc_sim_times(id, n) != 0 || m->sim_times.empty()) {
      VARNIX_ERROR(error_state ? error_state : ERR_MEMORY, "Allocating model-geometry time values");
      return error_state;
    }
    m->sim_times[0] = 0.0f;
  }
  if (geometry_series.has_measured) {
    TSET* e = tset_of(geom_tset_ids[1]);
    // A measured set that was never filled is replaced by the model's, so from here on both sides
    // may name the same set.
    if (e != nullptr && e->nsteps == 0 && e->sim_times.empty()) geom_tset_ids[1] = geom_tset_ids[0];
  }
  return 0;
}

int verify_increasing_times() {
  for (int id = 0; id <= Tym.max_id && id < MAX_SETS; ++id) {
    TSET* s = tset_of(id);
    if (!tset_usable(s)) continue;
    for (int i = 1; i < s->nsteps; ++i) {
      const float a = s->sim_times[static_cast<size_t>(i - 1)];
      const float b = s->sim_times[static_cast<size_t>(i)];
      // Written as a negation so that a NaN fails too. Times {0, 1, 1} stop at i = 2 with
      // t[2:1]={1,1}.
      if (!(b > a)) {
        VARNIX_ERRORF(ERR_TIME_ORDER, "Descending/duplicate ordered time values: t[%d:%d]={%g,%g}", i, i - 1,
                      static_cast<double>(b), static_cast<double>(a));
        return ERR_TIME_ORDER;
      }
    }
    // Clearing the bits makes init_var_tspans treat the set as new and give it default spans
    // again.
    s->usage = 0;
  }
  return 0;
}

void classify_geom_tsets() {
  TSET* m = tset_of(geom_tset_ids[0]);
  TSET* e = tset_of(geom_tset_ids[1]);
  float mfirst = 0.0f, mlast = 0.0f;
  if (data_set_ready(m)) {
    if (geometry_series.decided) {
      if (geometry_unchanging(m, 0)) set_geometry_change(NO_CHANGE);
      else if (Geom_change != COORD_CHANGE) set_geometry_change(CONN_CHANGE);
    }
    m->usage = TUSE_MODEL | TUSE_GEOMETRY;
    const int ml = m->nsteps - 1;
    mfirst = m->sim_times[0];
    mlast = m->sim_times[static_cast<size_t>(ml)];
    // An unchanging geometry is moved to the start of the variables' time range if it lies
    // outside. The range comes from the highest-numbered defined model variable alone: with
    // geometry at 0 and variable times 5 to 10, 0 < 5 and the geometry time becomes 5. Without a
    // usable set the range stays 0 to 0.
    if (Geom_change == NO_CHANGE) {
      float rs = 0.0f, re = 0.0f;
      for (int v = Vsum.numvars; v >= 1; --v) {
        FVAR* f = var_entry(v);
        if (f == nullptr || !f->defined || !(f->origin & ORIGIN_MODEL)) continue;
        TSET* s = tset_of(static_cast<int>(f->modl.tset));
        if (tset_usable(s)) {
          rs = s->sim_times[0];
          re = s->sim_times[static_cast<size_t>(s->nsteps - 1)];
        }
        break;
      }
      if (mfirst < rs || mlast > re) {
        m->sim_times[0] = rs;
        mfirst = mlast = rs;
      }
    }
  }
  if (data_set_ready(e)) {
    if (geometry_series.decided) {
      if (geometry_unchanging(e, 1)) set_measured_change(NO_CHANGE);
      else if (Meas_change != COORD_CHANGE) set_measured_change(CONN_CHANGE);
    }
    // Bits are added, not assigned, because this may be the model's own set, whose bits were set
    // above.
    e->usage |= TUSE_MEASURED | TUSE_GEOMETRY;
    const float efirst = e->sim_times[0];
    const float elast = e->sim_times[static_cast<size_t>(e->nsteps - 1)];
    // Unchanging measured geometry that does not cover the model's range is reclassified: measured
    // times 2 to 8 against 0 to 10 give CONN_CHANGE.
    if ((efirst > mfirst || elast < mlast) && Meas_change == NO_CHANGE) set_measured_change(CONN_CHANGE);
  }
}

void init_var_tspans(int v, int* first_modl, int* first_meas) {
  FVAR* f = var_entry(v);
  if (f == nullptr || !f->defined) return;
  if (f->origin & (ORIGIN_MODEL | ORIGIN_COMPUTED)) {
    TSET* s = tset_of(static_cast<int>(f->modl.tset));
    const int bits = TUSE_MODEL | TUSE_VARIABLE;
    // Both bits must be present to skip the set. One that serves the geometry already has
    // TUSE_MODEL but still needs its variable span, and a set shared by several variables gets its
    // defaults once.
    if (tset_usable(s) && (s->usage & bits) != bits) {
      s->usage |= bits;
      init_tspan_defaults(1, 0, s);
    }
    if (s != nullptr && s->nsteps > 1 && *first_modl == 0) *first_modl = v;
  }
  if (f->origin & ORIGIN_MEASURED) {
    TSET* s = tset_of(static_cast<int>(f->meas.tset));
    const int bits = TUSE_MEASURED | TUSE_VARIABLE;
    if (tset_usable(s) && (s->usage & bits) != bits) {
      s->usage |= bits;
      init_tspan_defaults(1, 1, s);
    }
    if (s != nullptr && s->nsteps > 1 && *first_meas == 0) *first_meas = v;
  }
}

int init_tset_spans() {
  int rc = verify_geom_tsets();
  if (rc != 0) return rc;
  rc = verify_increasing_times();
  if (rc != 0) return rc;
  classify_geom_tsets();
  int first_modl = 0, first_meas = 0;
  for (int v = 1; v <= Vsum.numvars; ++v) init_var_tspans(v, &first_modl, &first_meas);

  time_const_source = TIME_CONST_SOURCE{};
  // With an unchanging model geometry the time source is the first choice available: a model
  // variable with several steps, then the measured geometry (meas_var 0, as variables count from
  // 1), then a measured variable.
  if (Geom_change == NO_CHANGE) {
    if (first_modl != 0) {
      time_const_source.modl_var = first_modl;
    } else if (Meas_change != NO_CHANGE) {
      time_const_source.measured = 1;
      time_const_source.meas_var = 0;
    } else if (first_meas != 0) {
      time_const_source.measured = 1;
      time_const_source.meas_var = first_meas;
    }
  }
  TSET* m = tset_of(geom_tset_ids[0]);
  if (data_set_ready(m)) init_tspan_defaults(0, 0, m);
  TSET* e = tset_of(geom_tset_ids[1]);
  if (data_set_ready(e)) init_tspan_defaults(0, 1, e);
  tset_label();

  if (Geom_change != NO_CHANGE || first_modl != 0 || Meas_change != NO_CHANGE || first_meas != 0) {
    if (vars_add_time_const() < 0) {
      VARNIX_ERROR(error_state ? error_state : ERR_INVALID_ARGUMENT, "Adding the transient-time constant variable");
      return error_state;
    }
  }
  return 0;
}

// Returns 0 when x resolves to a step for every operand except the one at index skip, and
// undef_step otherwise. The geometry span is overridden for the test and put back on the single
// exit path, which is why the loop breaks instead of returning.
int check_time_to_step(int measured, int n, const int* operands, int skip, float x) {
  const int side = measured ? 1 : 0;
  TSPAN& q = geom_tspans[side];
  const TSPAN saved = q;
  q.before = 2;
  q.after = 2;
  q.mode = q.mode_ok[1] ? TMODE_INTERPOLATE : (q.mode_ok[3] ? TMODE_PREVIOUS : TMODE_NEAREST);
  set_tset_times(tset_of(geom_tset_ids[side]), 0, measured, x);

  int result = 0;
  for (int k = 0; k < n && result == 0; ++k) {
    if (k == skip) continue;
    const int op = operands[k];
    TSET* s = get_var_tset(op, measured);
    if (!tset_usable(s) || x < s->sim_times[0] || x > s->sim_times[static_cast<size_t>(s->nsteps - 1)]) {
      result = undef_step;
      break;
    }
    TSPAN* p = get_tspan(op, measured, s);
    const int b = p->before, md = p->mode, a = p->after;
    // The operand's span belongs to a set that other variables may share, so these three fields
    // are changed for one lookup and restored straight after it, even when the lookup fails.
    p->before = 0;
    p->after = 0;
    p->mode = p->mode_ok[1] ? TMODE_INTERPOLATE : TMODE_NEAREST;
    float step;
    if (time_to_step(x, op, measured, &step) == undef_step) result = undef_step;
    p->before = b;
    p->mode = md;
    p->after = a;
  }
  q = saved;
  return result;
}

// Looks for another set with the same usage and exactly equal times. If one is found, the variable
// is pointed at it and r is marked unused; otherwise r stays and gets default spans.
void verify_var_tset(int measured, TSET* r, FVAR_SIDE* side) {
  const int bits = TUSE_VARIABLE | (measured ? TUSE_MEASURED : TUSE_MODEL);
  for (int id = 0; id <= Tym.max_id && id < MAX_SETS; ++id) {
    TSET* s = tset_of(id);
    if (s == nullptr || s == r || id == last_tset_id || s->kind == TSET_UNUSED) continue;
    if ((s->usage & bits) != bits || s->nsteps != r->nsteps) continue;
    if (static_cast<int>(s->sim_times.size()) < s->nsteps || static_cast<int>(r->sim_times.size()) < r->nsteps)
      continue;
    bool same = true;
    for (int i = 0; i < r->nsteps && same; ++i)
      same = s->sim_times[static_cast<size_t>(i)] == r->sim_times[static_cast<size_t>(i)];
    if (!same) continue;
    r->kind = TSET_UNUSED;
    side->tset = static_cast<uint32_t>(id);
    return;
  }
  init_tspan_defaults(1, measured, r);
}

namespace {

// The side record of a variable given to a composition, or nullptr after the report.
FVAR_SIDE* composed_side(int v, int measured) {
  FVAR* f = v > 0 ? var_entry(v) : nullptr;
  if (f == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid variable index = %d number", v);
    return nullptr;
  }
  return &f->side(measured);
}

}  // namespace

// There are three outcomes: a constant without operands takes the geometry's set, operands that
// share one set pass it on, and differing sets give a new one holding the times all operands can
// resolve.
int compose_var_tset(int measured, int n, const int* operands, int v) {
  const int side_ix = measured ? 1 : 0;
  if (n <= 0) {
    FVAR* f = var_entry(v);
    if (f == nullptr || f->type != CONSTANT) {
      VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid (int) n_list = %d number", n);
      return error_state;
    }
    f->side(measured).tset = static_cast<uint32_t>(geom_tset_ids[side_ix]);
    return 0;
  }
  FVAR_SIDE* side = composed_side(v, measured);
  if (side == nullptr) return error_state;
  // Every operand must name a set before the variable takes any of them.
  long total = 0;
  int len = 0;
  for (int k = 0; k < n; ++k) {
    TSET* s = get_var_tset(operands[k], measured);
    if (s == nullptr) {
      VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid variable index = %d number", operands[k]);
      return error_state;
    }
    if (s->nsteps > len) len = s->nsteps;
    total += s->nsteps > 0 ? s->nsteps : 0;
  }
  const int id0 = get_var_tset_id(operands[0], measured);
  side->tset = static_cast<uint32_t>(id0);
  bool shared = true;
  for (int k = 1; k < n; ++k) shared = shared && get_var_tset_id(operands[k], measured) == id0;
  if (shared || n < 2) return 0;

  if (new_tset_id(TSET_COMPOSED) != 0) return error_state;
  const int rid = last_tset_id;
  side->tset = static_cast<uint32_t>(rid);
  // Interleaved operands can add every one of their times, so room is made for the
  // union, not only for the longest operand.
  if (total < len) total = len;
  if (alloc_sim_times(rid, static_cast<int>(total)) != 0) return error_state;
  TSET* r = tset_of(rid);
  int cnt = 0;
  {
    TSET* s0 = get_var_tset(operands[0], measured);
    for (int i = 0; i < s0->nsteps && i < static_cast<int>(s0->sim_times.size()); ++i) {
      const float x = s0->sim_times[static_cast<size_t>(i)];
      if (check_time_to_step(measured, n, operands, 0, x) == 0) r->sim_times[static_cast<size_t>(cnt++)] = x;
    }
  }
  // Merges by insertion; pos only moves forward because both lists ascend. Take operands {0, 1, 2}
  // and {0.5, 1, 1.5, 3}, with every time in range resolving: the first pass leaves {1, 2}, as 0
  // is before 0.5. Here 0.5 goes in front, 1 is a duplicate, 1.5 goes between, and 3 is past the
  // first operand's end, giving {0.5, 1, 1.5, 2}.
  for (int j = 1; j < n; ++j) {
    TSET* sj = get_var_tset(operands[j], measured);
    int pos = 0;
    for (int i = 0; i < sj->nsteps && i < static_cast<int>(sj->sim_times.size()); ++i) {
      const float x = sj->sim_times[static_cast<size_t>(i)];
      while (pos < cnt && r->sim_times[static_cast<size_t>(pos)] < x) ++pos;
      if (pos < cnt && r->sim_times[static_cast<size_t>(pos)] == x) continue;
      if (check_time_to_step(measured, n, operands, j, x) != 0) continue;
      if (cnt >= static_cast<int>(r->sim_times.size())) break;  // cannot happen: room is the union
      for (int k = cnt; k > pos; --k) r->sim_times[static_cast<size_t>(k)] = r->sim_times[static_cast<size_t>(k - 1)];
      r->sim_times[static_cast<size_t>(pos)] = x;
      ++cnt;
    }
  }
  // Fewer times than allocated may remain, so nsteps, not the array size, bounds the comparison in
  // verify_var_tset and must be set before it.
  r->nsteps = cnt;
  r->usage = TUSE_VARIABLE | (measured ? TUSE_MEASURED : TUSE_MODEL);
  verify_var_tset(measured, r, side);
  set_tset_times(r, 1, measured, active_sim_time);
  return 0;
}

int from_case_compose_var_tset(int measured, int n, const float* times, int v) {
  FVAR_SIDE* side = composed_side(v, measured);
  if (side == nullptr) return error_state;
  if (n <= 0) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid number of time steps = %d number", n);
    return error_state;
  }
  if (new_tset_id(TSET_COMPOSED) != 0) return error_state;
  const int rid = last_tset_id;
  side->tset = static_cast<uint32_t>(rid);
  if (alloc_sim_times(rid, n) != 0) return error_state;
  TSET* r = tset_of(rid);
  int cnt = 0;
  for (int i = 0; i < n; ++i) {
    // With no operands the check returns 0 for any time, so each given time is kept in the order
    // given.
    if (check_time_to_step(measured, 0, nullptr, -1, times[i]) == 0)
      r->sim_times[static_cast<size_t>(cnt++)] = times[i];
  }
  r->nsteps = cnt;
  r->usage = TUSE_VARIABLE | (measured ? TUSE_MEASURED : TUSE_MODEL);
  verify_var_tset(measured, r, side);
  set_tset_times(r, 1, measured, active_sim_time);
  return 0;
}

}  // namespace varnix
