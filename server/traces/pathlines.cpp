#include "server/traces/pathlines.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/elements/trace_interpolation.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/traces/time_frames.h"
#include "server/traces/trace_slots.h"
#include "server/traces/trace_steps.h"

namespace varnix {

namespace {

constexpr int kLast = TRACE_CHUNK - 1;

using Chunk = TraceChunk;

// A location a row kept is used only while it still names an element of that level.
TraceLocation stored_location(const float* f, int level) {
  TraceLocation l;
  const int part = static_cast<int>(f[0]), element = static_cast<int>(f[1]), type = static_cast<int>(f[2]);
  const PART* p = part >= 0 && part < part_count ? part_at(part) : nullptr;
  if (p == nullptr || element < 0 || type < 0 || type >= NUM_ELEMENT_TYPES) return l;
  const int count = p->structured_kind != 0 ? (level == 0 ? p->num_cells : p->num_cells2)
                                            : (level == 0 ? p->num_elems[type] : p->num_elems2[type]);
  if (element >= count) return l;
  l.part = part;
  l.element = element;
  l.type = type;
  return l;
}

void interpolate(const StreamlineSettings& s, const FrameLocation& f, float time, int n) {
  TraceSlot& ts = trace_slots[0];
  if (n >= ts.capacity) return;
  const TraceValueLists L = trace_slot_lists(0, s.nscalars, s.scalars, s.nvectors, s.vectors);
  const TraceLocation& a = f.at[0];
  const TraceLocation& b = f.at[1];
  trace_interp_vars_transient(a.part, a.element, a.type, a.w, f.time[0], b.part, b.element, b.type, f.time[1], b.w,
                              time, n, L, f.located[0], f.located[1]);
}

// Orientation vectors of points 0..n-1; point 0 keeps the row's on the call's first
// chunk. Zero vectors when the traced velocity is not listed.
void orient(const StreamlineSettings& s, Chunk& c, int n, int velpos, int* fresh) {
  if (s.is_2d != 0 || n <= 0) return;
  TraceSlot& ts = trace_slots[0];
  if (velpos < 0 || velpos >= static_cast<int>(ts.vector_rows.size())) {
    for (int i = 0; i < n; ++i) c.Rot[i][0] = c.Rot[i][1] = c.Rot[i][2] = 0.0f;
    return;
  }
  const auto* vel = reinterpret_cast<const float(*)[3]>(ts.vector_rows[static_cast<size_t>(velpos)]);
  trace_orient_vectors(n, c.Rot, c.R, vel, *fresh, 1.0f, 0);
}

void send(const StreamlineSettings& s, Chunk& c, int n, int id, int velpos, int* fresh) {
  if (n < 2) return;
  orient(s, c, n, velpos, fresh);
  trace_buffer_send(0, n, id, c.P, c.Rot, c.T, s.nscalars, s.nvectors, 1);
  *fresh = 0;
}

void put_location(float* f, const TraceLocation& l) {
  f[0] = static_cast<float>(l.part);
  f[1] = static_cast<float>(l.element);
  f[2] = static_cast<float>(l.type);
}

}  // namespace

int integrate_trace(int id, float* row, float t0, float t1, int* fresh, const StreamlineSettings& s, int velpos,
                    float* last_d) {
  FrameLocation f;
  f.time[0] = t0;
  f.time[1] = t1;
  f.at[0] = stored_location(row + ROW_LOC0, 0);
  f.at[1] = stored_location(row + ROW_LOC1, 1);
  const float start[3] = {row[ROW_X], row[ROW_X + 1], row[ROW_X + 2]};
  locate_frame_point(f, s.nparts, s.slots, start, s.variable);
  if (!f.located[0] || !f.located[1]) return -2;

  const int steps = s.steps < 1 ? 1 : s.steps;
  trace_slots[0].count = 0;
  if (flush_buffer(TRACE_CHUNK, 0) < 0) return -2;
  static Chunk c;  // one emitter at a time; kept off the stack for its size
  float dt = max_trace_step(f, steps, s.variable);
  int n = 0;
  for (int a = 0; a < 3; ++a) {
    c.P[0][a] = start[a];
    c.Rot[0][a] = row[ROW_ORIENT + a];
  }
  c.R[0] = row[ROW_ROTATION];
  c.T[0] = row[ROW_TIME];
  float prev[3] = {row[ROW_PREV], row[ROW_PREV + 1], row[ROW_PREV + 2]};
  // The call ends at the frame's end or at the time limit, whichever comes first.
  const bool limit_first = s.time_limit < t0;
  const float end = limit_first ? s.time_limit : t0;
  bool interp = true;
  bool left_domain = false;
  int r = 1;
  for (;;) {
    if (interp) interpolate(s, f, c.T[n], n);
    const float left = end - c.T[n];
    if (!(left > 0.0f) || c.T[n] + left == c.T[n]) {
      r = limit_first ? 0 : -3;
      break;
    }
    // A step that would pass the end is taken with the time that is left, so that the
    // last point lies on the path rather than on the chord of a longer step.
    const bool last_step = dt >= left;
    float step_dt = last_step ? left : dt;
    float d[3] = {0, 0, 0}, dr = 0.0f;
    r = trace_step_volume(f, s.nparts, s.slots, c.P[n], c.T[n], s.variable, d, &dr, s.fx, s.fy, s.fz, &step_dt, 1.0f,
                          steps, last_d);
    const bool at_end = last_step && step_dt == left;
    auto store = [&]() { c.step_to(n, d, dr, at_end && r == 1 ? end : c.T[n] + step_dt); };
    if (r != 1) {
      store();
      ++n;
      left_domain = true;
      break;
    }
    if (at_end) {
      store();
      ++n;
      r = limit_first ? 0 : -3;
      break;
    }
    dt = step_dt;  // a last step that was capped goes on with its cap
    store();
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const float cosine = len > 0.0f ? (prev[0] * d[0] + prev[1] * d[1] + prev[2] * d[2]) / len : 0.0f;
    if (len > 0.0f)
      for (int a = 0; a < 3; ++a) prev[a] = d[a] / len;
    const float cap = max_trace_step(f, steps, s.variable);
    if (cosine > s.cos1) {
      dt = std::fmin(dt * 2.0f, cap);
      ++n;
      interp = true;
    } else if (cosine < s.cos2 || dr > s.cos3) {
      dt *= 0.5f;
      if (dt < 0.1f * cap) {
        dt = 0.1f * cap;
        ++n;
        interp = true;
      } else {
        interp = false;
      }
    } else {
      dt = std::fmin(dt, cap);
      ++n;
      interp = true;
    }
    if (n >= kLast) {
      send(s, c, n, id, velpos, fresh);
      // Point n-1 starts the next chunk; the newest point is not handed on.
      c.restart_from(n - 1);
      n = 0;
      interp = true;
      locate_frame_point(f, s.nparts, s.slots, c.P[0], s.variable);
    }
  }
  if (left_domain) {
    // The step left the domain: its last point is not kept, and the emitter stops.
    if (n > 0) --n;
  } else {
    // The last point's own location, for its values and for the next frame.
    locate_frame_point(f, s.nparts, s.slots, c.P[n], s.variable);
    interpolate(s, f, c.T[n], n);
  }
  send(s, c, n + 1, id, velpos, fresh);
  for (int a = 0; a < 3; ++a) {
    row[ROW_X + a] = c.P[n][a];
    row[ROW_ORIENT + a] = c.Rot[n][a];
    row[ROW_PREV + a] = prev[a];
  }
  row[ROW_TIME] = c.T[n];
  row[ROW_ROTATION] = c.R[n];
  put_location(row + ROW_LOC0, f.at[0]);
  put_location(row + ROW_LOC1, f.at[1]);
  return r;
}

namespace {

// Empties the second levels and puts the time and the loaded results back, on every way
// out of the frame loop.
class FrameRestore {
 public:
  FrameRestore(const StreamlineSettings& s, const TraceDependencies& deps) : s_(s), deps_(deps) {}
  FrameRestore(const FrameRestore&) = delete;
  FrameRestore& operator=(const FrameRestore&) = delete;
  ~FrameRestore() {
    if (load_time_frame_step(deps_, s_.nparts, s_.slots) != 0)
      VARNIX_ERROR_NAMED("do_traces", error_state, "resetting end-time frame for pathlines");
  }

 private:
  const StreamlineSettings& s_;
  const TraceDependencies& deps_;
};

void frame_loop(const StreamlineSettings& s, int velpos, int n, const TraceDependencies& deps) {
  const int* index = trace_scratch_ints(1);
  int* live = trace_scratch_ints(2);
  int cur = 0, last = 0;
  if (init_time_frame(trace_scratch_row(0)[ROW_TIME], s.time_limit, s.variable, s.nparts, s.slots, &cur, &last, deps) !=
      0) {
    // Without a first frame there are no frame indices: no frame is traced.
    VARNIX_ERROR_NAMED("do_traces", error_state, "settng initial-time frame for pathlines");
    return;
  }
  const TSET* set = get_var_tset(s.variable, 0);
  std::vector<std::array<float, 3>> last_d(static_cast<size_t>(n), std::array<float, 3>{0, 0, 0});
  for (int frame = cur; frame < last; ++frame) {
    const float lower = set->sim_times[static_cast<size_t>(cur)];
    const float upper = set->sim_times[static_cast<size_t>(cur + 1)];
    // Two steps at one time make no frame: nothing to blend between, no time to step.
    if (upper > lower) {
      for (int i = 0; i < n; ++i) {
        float* row = trace_scratch_row(i);
        if (row[ROW_TIME] > upper || live[i] == -1) continue;
        const float mid = (row[ROW_TIME] + upper) * 0.5f;
        set_active_time_backside(mid);
        float step = 0.0f;
        if (time_to_step(mid, s.variable, 0, &step) == undef_step) {
          live[i] = -1;
          continue;
        }
        const int r =
            integrate_trace(index[i], row, upper, lower, &live[i], s, velpos, last_d[static_cast<size_t>(i)].data());
        if (r == 0 || r == -2) live[i] = -1;
      }
    }
    if (frame < last - 1 && next_time_frame(s.nparts, s.slots, s.variable, &cur, 1, deps) != 0) {
      VARNIX_ERROR_NAMED("do_traces", error_state, "swapping next-time frame for pathlines");
      return;
    }
  }
}

}  // namespace

void do_traces_pathlines(const StreamlineSettings& s, int velpos, int n, const float (*points)[3], const float* times,
                         const TraceDependencies& deps) {
  const int link = client_connection;
  if (trace_scratch_alloc(1, n, 0) < 0) {
    VARNIX_ERROR_NAMED("do_traces", 1, "allocating sort space");
    ccsint(link, -1);
    return;
  }
  int* index = trace_scratch_ints(1);
  sort_index_by_float(n, times, index);
  if (trace_scratch_alloc(2, n, 0) < 0) {
    std::printf("Warning: unable to allocate New_trace space!\n");
    ccsint(link, -1);
    return;
  }
  int* live = trace_scratch_ints(2);
  if (trace_scratch_alloc(0, n, PATHLINE_ROW) < 0) {
    ccsint(link, -1);
    return;
  }
  for (int i = 0; i < n; ++i) {
    live[i] = 1;
    float* row = trace_scratch_row(i);
    const int e = index[i];
    row[ROW_X] = points[e][0];
    row[ROW_X + 1] = points[e][1];
    row[ROW_X + 2] = s.is_2d != 0 ? s.plane_z : points[e][2];
    row[ROW_TIME] = times[e];
    for (int k = ROW_ROTATION; k < ROW_LOC0; ++k) row[k] = 0.0f;
    for (int k = ROW_LOC0; k < PATHLINE_ROW; ++k) row[k] = -1.0f;
  }
  {
    const FrameRestore restore(s, deps);
    frame_loop(s, velpos, n, deps);
  }
  ccsint(link, -1);
}

}  // namespace varnix
