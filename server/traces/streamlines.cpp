#include "server/traces/streamlines.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "server/core/connections.h"
#include "server/core/platform_pool.h"
#include "server/core/wire.h"
#include "server/elements/element_kernels.h"
#include "server/elements/element_walk.h"
#include "server/elements/search_grid.h"
#include "server/elements/trace_interpolation.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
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

// The start of a pass: walked to from the hint (the start of the pass before), else
// searched. false when no element holds it; else the hint names its element.
bool locate_trace_start(float x, float y, float z, const StreamlineSettings& s, TraceHint& hint, int slot,
                        TraceLocation& loc) {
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
  if (found != 1) return false;
  for (int a = 0; a < 3; ++a) loc.q[a] = vec[a];
  hint = {loc.element, loc.type, loc.part};
  return true;
}

// One pass from the located start (x, y, z) into trace slot `slot`, which is also the
// window and work row of its point location; c holds the points between hand-overs.
// Touches nothing shared but the slot, so passes in distinct slots may run at once.
int integrate_from(TraceLocation loc, float x, float y, float z, const StreamlineSettings& s, int backward, int slot,
                   Chunk& c) {
  const float sign = backward != 0 ? -1.0f : 1.0f;
  int velpos = -1;
  for (int i = 0; i < s.nvectors; ++i)
    if (s.vectors[i] == s.variable) velpos = i;
  const int steps = s.steps < 1 ? 1 : s.steps;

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
    auto store = [&]() { c.step_to(n, d, dr, c.T[n] + sign * step_dt); };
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
      c.restart_from(n - 1);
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

}  // namespace

int integrate_trace_serial(int, float x, float y, float z, const StreamlineSettings& s, int backward, TraceHint& hint,
                           int slot) {
  TraceLocation loc;
  if (!locate_trace_start(x, y, z, s, hint, slot, loc)) return -2;
  static Chunk c;  // one pass at a time; kept off the stack for its size
  return integrate_from(loc, x, y, z, s, backward, slot, c);
}

namespace {

bool pass_runs(int direction, int pass) {
  return pass == 0 ? (direction == 0 || direction == 2) : (direction == 1 || direction == 2);
}

// The start of emitter e, on the plane of a flat model.
void emitter_start(const StreamlineSettings& s, const float (*points)[3], int e, float* at) {
  at[0] = points[e][0];
  at[1] = points[e][1];
  at[2] = s.is_2d != 0 ? s.plane_z : points[e][2];
}

// Whether passes may run side by side: a planar part whose normal is not yet cached would
// keep the normal of whichever element a pass tested first.
bool passes_independent(const StreamlineSettings& s) {
  if (s.is_2d != 0) return true;
  for (int i = 0; i < s.nparts; ++i)
    if (part_normal_pending(part_at(s.slots[i]))) return false;
  return true;
}

// The emitters on the worker pool, a wave at a time. The start of each pass is walked to
// from the start of the pass before, so the starts are located first, in order, on the
// caller; then the passes run at once, each in a trace slot of its own (slots 1.. of the
// wave), and the records go out in emitter order as the serial run sends them. false
// (nothing sent) when the work arrays cannot be had.
bool streamline_pool(const StreamlineSettings& s, const float (*points)[3], const int* index, int first, int last) {
  struct Pass {
    int position = 0;  // in the sorted emitters
    int backward = 0;
    int slot = 0;
    bool started = false;
    TraceLocation start;
    int r = -2;
  };
  const int tasks_max = plat_pool_size();
  const int wave = std::min(TRACE_SLOT_COUNT - 1, 8 * tasks_max);
  std::vector<Pass> passes;
  std::vector<Chunk> chunks;
  try {
    passes.reserve(static_cast<size_t>(wave));
    chunks.resize(static_cast<size_t>(tasks_max));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const int link = client_connection;
  TraceHint hint;
  const int runs = (pass_runs(s.direction, 0) ? 1 : 0) + (pass_runs(s.direction, 1) ? 1 : 0);
  for (int k = first; k <= last;) {
    passes.clear();
    int end = k;
    for (; end <= last; ++end) {
      if (static_cast<int>(passes.size()) + runs > wave) break;
      float at[3];
      emitter_start(s, points, index[end], at);
      for (int pass = 0; pass < 2; ++pass) {
        if (!pass_runs(s.direction, pass)) continue;
        Pass p;
        p.position = end;
        p.backward = pass;
        p.slot = 1 + static_cast<int>(passes.size());
        p.started = locate_trace_start(at[0], at[1], at[2], s, hint, p.slot, p.start);
        trace_slot_in_use[p.slot] = 1;
        trace_slots[p.slot].count = 0;
        passes.push_back(p);
      }
    }
    std::atomic<int> next{0};
    const int count = static_cast<int>(passes.size());
    plat_parallel_for(std::min(tasks_max, count), [&](int t) {
      for (int j = next.fetch_add(1); j < count; j = next.fetch_add(1)) {
        Pass& p = passes[static_cast<size_t>(j)];
        float at[3];
        emitter_start(s, points, index[p.position], at);
        if (p.started)
          p.r = integrate_from(p.start, at[0], at[1], at[2], s, p.backward, p.slot, chunks[static_cast<size_t>(t)]);
      }
    });
    size_t j = 0;
    for (; k < end; ++k) {
      const int e = index[k];
      if (s.full != 0) std::printf("   Starting trace #%d ...\n", e);
      int r = 0;
      for (; j < passes.size() && passes[j].position == k; ++j) {
        r = passes[j].r;
        trace_slot_send(passes[j].slot, e, s.nscalars, s.nvectors, s.full);
        trace_slot_in_use[passes[j].slot] = 0;
      }
      ccsint(link, e);
      ccsint(link, r);
    }
  }
  return true;
}

}  // namespace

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
    float at[3];
    emitter_start(s, points, e, at);
    if (s.full != 0) std::printf("   Starting trace #%d ...\n", e);
    int r = 0;
    for (int pass = 0; pass < 2; ++pass) {
      if (!pass_runs(s.direction, pass)) continue;
      r = integrate_trace_serial(e, at[0], at[1], at[2], s, pass, hint, slot);
      trace_slot_send(slot, e, s.nscalars, s.nvectors, s.full);
    }
    ccsint(link, e);
    ccsint(link, r);
    trace_slot_in_use[slot] = 0;
  }
}

int streamline_function(const StreamlineSettings& s, const float (*points)[3], const int* index, int first, int last) {
  if (last > first && plat_pool_size() > 1 && passes_independent(s) && streamline_pool(s, points, index, first, last))
    return 1;
  streamline_serial(s, points, index, first, last);
  return 1;
}

}  // namespace varnix
