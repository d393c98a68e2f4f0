#include "server/traces/streamlines.h"

#include <cmath>
#include <cstdio>

#include "server/core/connections.h"
#include "server/core/wire.h"
#include "server/elements/element_walk.h"
#include "server/elements/search_grid.h"
#include "server/elements/trace_interpolation.h"
#include "server/traces/trace_slots.h"
#include "server/traces/trace_steps.h"

namespace varnix {

namespace {

constexpr int kLast = TRACE_CHUNK - 1;

using Chunk = TraceChunk;

void interpolate(const StreamlineSettings& s, const TraceLocation& loc, int slot, int n) {
  TraceSlot& ts = trace_slots[slot];
  if (ts.capacity == 0 || ts.count + n + 1 > ts.capacity) flush_buffer(n, slot);
  if (ts.count + n >= ts.capacity) return;
  const TraceValueLists L = trace_slot_lists(slot, s.nscalars, s.scalars, s.nvectors, s.vectors);
  trace_interp_vars(loc.part, loc.element, loc.type, ts.count + n, loc.w, L);
}

// Orientation vectors of points 0..n-1 from the traced velocity the interpolation wrote;
// zero vectors when the velocity is not among the listed vectors.
void orient(const StreamlineSettings& s, Chunk& c, int n, int velpos, int slot, int& fresh, float sign) {
  if (s.full == 0 || s.is_2d != 0 || n <= 0) return;
  TraceSlot& ts = trace_slots[slot];
  if (velpos < 0 || velpos >= static_cast<int>(ts.vector_rows.size())) {
    for (int i = 0; i < n; ++i) c.Rot[i][0] = c.Rot[i][1] = c.Rot[i][2] = 0.0f;
    return;
  }
  const auto* vel = reinterpret_cast<const float(*)[3]>(ts.vector_rows[static_cast<size_t>(velpos)]);
  trace_orient_vectors(n, c.Rot, c.R, vel, fresh, sign, ts.count);
  fresh = 0;
}

}  // namespace

int integrate_trace_serial(int, float x, float y, float z, const StreamlineSettings& s, int backward, TraceHint& hint,
                           int slot) {
  TraceLocation loc;
  double vec[3] = {0, 0, 0};
  int found = 0;
  if (hint.element >= 0 && hint.type >= 0 && hint.part >= 0) {
    loc.part = hint.part;
    loc.element = hint.element;
    loc.type = hint.type;
    found = walk_to_element(x, y, z, s.nparts, s.slots, &loc.part, 0, &loc.element, &loc.type, loc.w, s.variable, vec,
                            1, slot);
  } else {
    found = search_global(x, y, z, s.nparts, s.slots, &loc.part, 0, &loc.element, &loc.type, loc.w, s.variable, vec,
                          nullptr, slot);
  }
  if (found != 1) return -2;
  for (int a = 0; a < 3; ++a) loc.q[a] = vec[a];
  hint = {loc.element, loc.type, loc.part};

  const float sign = backward != 0 ? -1.0f : 1.0f;
  int velpos = -1;
  for (int i = 0; i < s.nvectors; ++i)
    if (s.vectors[i] == s.variable) velpos = i;
  const int steps = s.steps < 1 ? 1 : s.steps;

  static Chunk c;  // one pass at a time; kept off the stack for its size
  int n = 0;
  float dt = element_time_step(loc.part, loc.type, loc.element, steps, s.variable, 0);
  c.P[0][0] = x;
  c.P[0][1] = y;
  c.P[0][2] = z;
  c.R[0] = 0.0f;
  c.T[0] = 0.0f;
  c.Rot[0][0] = c.Rot[0][1] = c.Rot[0][2] = 0.0f;
  bool interp = true;
  bool first_step = true;
  int fresh = 1;
  float prev[3] = {0, 0, 0};
  int counter = 0;
  TraceLocation last;
  int located = 1;
  int r = 0;
  bool clipped = false;
  TraceStepCache cache;
  for (;;) {
    if (interp) interpolate(s, loc, slot, n);
    float d[3] = {0, 0, 0}, dr = 0.0f;
    // A step that would pass the time limit is taken with the time that is left, so that
    // the last point lies on the path (cut along its chord, a step of angle a on a circle
    // of radius r would leave it up to r a^2 / 8 off).
    const float left = s.time_limit - std::fabs(c.T[n]);
    const bool last_step = dt > left;
    float step_dt = last_step ? left : dt;
    r = trace_step_serial(loc, s.nparts, s.slots, c.P[n], s.variable, d, &dr, s.fx, s.fy, s.fz, &step_dt, sign, steps,
                          &located, s.full, slot, &cache);
    const bool at_limit = last_step && step_dt == left;
    if (!last_step || !at_limit) dt = step_dt;
    auto store = [&]() {
      for (int a = 0; a < 3; ++a) c.P[n + 1][a] = c.P[n][a] + d[a];
      c.R[n + 1] = c.R[n] + dr;
      c.T[n + 1] = c.T[n] + sign * step_dt;
      c.Rot[n + 1][0] = c.Rot[n + 1][1] = c.Rot[n + 1][2] = 0.0f;
    };
    if (r != 1) {
      store();
      ++n;
      break;
    }
    if (at_limit) {
      store();
      c.T[n + 1] = sign * s.time_limit;
      ++n;
      r = 0;
      clipped = true;
      break;
    }
    // A step too small to move the float time any more would never reach the limit.
    if (c.T[n] + sign * dt == c.T[n]) {
      r = 0;
      break;
    }
    store();
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    float cosine = first_step ? (s.cos1 + s.cos2) * 0.5f : (prev[0] * d[0] + prev[1] * d[1] + prev[2] * d[2]) / len;
    for (int a = 0; a < 3; ++a) prev[a] = d[a] / len;
    first_step = false;
    if (loc.element == last.element && loc.type == last.type && loc.part == last.part) {
      ++counter;
    } else {
      last.element = loc.element;
      last.type = loc.type;
      last.part = loc.part;
      counter = 0;
    }
    const float cap = cache.element_cap(loc.part, loc.type, loc.element, steps, s.variable);
    if (cosine < s.cos2 || dr > s.cos3) {
      dt *= 0.5f;
      const float floor = 0.1f * cap;
      if (dt < floor) {
        dt = floor;
        ++n;
        interp = true;
      } else {
        interp = false;
      }
    } else if (counter > 50 * steps) {
      dt *= 2.0f;
      ++n;
      interp = true;
      counter = 0;
    } else if (cosine > s.cos1) {
      dt = std::fmin(dt * 2.0f, cap);
      ++n;
      interp = true;
    } else {
      dt = std::fmin(dt, cap);
      ++n;
      interp = true;
    }
    if (n >= kLast) {
      orient(s, c, n, velpos, slot, fresh, sign);
      trace_buffer_append(0, n, c.P, c.Rot, c.T, s.nscalars, s.nvectors, slot);
      // Point n-1 starts the next chunk (the slot holds it twice, as the client expects);
      // the newest point is not handed on: the next step starts again from point 0.
      for (int a = 0; a < 3; ++a) {
        c.P[0][a] = c.P[n - 1][a];
        c.Rot[0][a] = c.Rot[n - 1][a];
      }
      c.R[0] = c.R[n - 1];
      c.T[0] = c.T[n - 1];
      n = 0;
      interp = true;
      double v[3];
      walk_to_element(c.P[0][0], c.P[0][1], c.P[0][2], s.nparts, s.slots, &loc.part, 0, &loc.element, &loc.type, loc.w,
                      s.variable, v, s.full, slot);
      cache.at_valid = false;
    }
    if (!(std::fabs(c.T[n]) < s.time_limit)) break;
  }
  if (std::fabs(c.T[n]) >= s.time_limit) r = 0;
  if (located != 0) {
    // The location follows the last full step; a clipped point is located again so that
    // its values are its own.
    if (clipped) {
      double v[3];
      walk_to_element(c.P[n][0], c.P[n][1], c.P[n][2], s.nparts, s.slots, &loc.part, 0, &loc.element, &loc.type, loc.w,
                      s.variable, v, s.full, slot);
    }
    interpolate(s, loc, slot, n);
  } else if (n > 0) {
    --n;
  }
  orient(s, c, n + 1, velpos, slot, fresh, sign);
  trace_buffer_append(0, n + 1, c.P, c.Rot, c.T, s.nscalars, s.nvectors, slot);
  return r;
}

void streamline_serial(const StreamlineSettings& s, const float (*points)[3], const int* index, int first, int last) {
  TraceHint hint;
  const int link = client_connection;
  for (int k = first; k <= last; ++k) {
    const int slot = 0;
    if (trace_slot_in_use[slot] != 0)
      std::printf("streamline_serial, error, did not find an available memory slot...\n");
    trace_slot_in_use[slot] = 1;
    trace_slots[slot].count = 0;
    const int e = index[k];
    const float x = points[e][0], y = points[e][1];
    const float z = s.is_2d != 0 ? s.plane_z : points[e][2];
    if (s.full != 0) std::printf("   Starting trace #%d ...\n", e);
    int r = 0;
    for (int pass = 0; pass < 2; ++pass) {
      const bool run = pass == 0 ? (s.direction == 0 || s.direction == 2) : (s.direction == 1 || s.direction == 2);
      if (!run) continue;
      r = integrate_trace_serial(e, x, y, z, s, pass, hint, slot);
      trace_slot_send(slot, e, s.nscalars, s.nvectors, s.full);
    }
    ccsint(link, e);
    ccsint(link, r);
    trace_slot_in_use[slot] = 0;
  }
}

int streamline_function(const StreamlineSettings& s, const float (*points)[3], const int* index, int first, int last) {
  streamline_serial(s, points, index, first, last);
  return 1;
}

}  // namespace varnix
