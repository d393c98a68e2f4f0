// The surface integrator. A trace runs at mid-height of a skin's wedge layer: each step is
// a classical Runge-Kutta step whose stage points must stay in the current wedge. A
// stage that leaves through the bottom or top triangle halves the step; one that leaves
// through a side face is clipped onto that face, and the trace then crosses into the
// wedge behind it (found in the skin's own face-neighbour tables, or, at the edge of a
// skin, by a search among the listed parts' skins), whose work cell is filled afresh.
// The step only ever shrinks within a wedge and starts again at the wedge's cap.
#include "server/traces/surface_traces.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/elements/element_walk.h"
#include "server/elements/point_in_element.h"
#include "server/elements/search_grid.h"
#include "server/elements/trace_interpolation.h"
#include "server/store/data_set.h"
#include "server/store/neighbour_maps.h"
#include "server/store/option_values.h"
#include "server/store/pvar_cells.h"
#include "server/store/skin_words.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "server/traces/skin_cells.h"
#include "server/traces/skin_part.h"
#include "server/traces/trace_hooks.h"
#include "server/traces/trace_slots.h"
#include "server/traces/trace_steps.h"

namespace varnix {

namespace {

// The side faces of a wedge as their two vertical edges (bottom node, top node).
constexpr int wedge_face_table[3][2][2] = {{{0, 3}, {1, 4}}, {{1, 4}, {2, 5}}, {{0, 3}, {2, 5}}};

PART* skin_of(int slot) {
  PART* p = part_at(slot);
  return p ? p->skin.get() : nullptr;
}

const int32_t* wedge_row(const PART& skin, int wedge) { return (*skin.ele_con[SKIN_WEDGE])[wedge]; }

void node_xyz(const PART& skin, int node, double* x) {
  for (int a = 0; a < 3; ++a) x[a] = (*skin.coords)[static_cast<size_t>(a)][static_cast<size_t>(node)];
}

bool valid_wedge(const PART* skin, int wedge) {
  return skin != nullptr && skin->coords && skin->ele_con[SKIN_WEDGE] && wedge >= 0 &&
         wedge < skin->num_elems[SKIN_WEDGE] && wedge < skin->ele_con[SKIN_WEDGE]->rows;
}

int test_point(const SkinCell& c, const float* p, double* w) {
  double n[3], f[3];
  return skin_cell_exit_face(p[0], p[1], p[2], c.part, 0, c.wedge, SKIN_WEDGE, w, -1, n, f);
}

}  // namespace

float skin_element_time_step(int slot, int type, int wedge, int steps, int velocity) {
  const PART* skin = skin_of(slot);
  if (type != SKIN_WEDGE || !valid_wedge(skin, wedge)) return 0.0f;
  const int32_t* row = wedge_row(*skin, wedge);
  double lo[3], hi[3];
  for (int k = 0; k < 6; ++k) {
    double x[3];
    node_xyz(*skin, row[k], x);
    for (int a = 0; a < 3; ++a) {
      lo[a] = k == 0 ? x[a] : std::min(lo[a], x[a]);
      hi[a] = k == 0 ? x[a] : std::max(hi[a], x[a]);
    }
  }
  const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
  double v[3] = {0, 0, 0};
  int location = -1;
  const PVAR* cell = var_on_part(skin, velocity, &location) ? values_of(skin, velocity) : nullptr;
  if (cell != nullptr && location == PER_NODE) {
    for (int k = 0; k < 6; ++k) {
      const float* c = pvar_node_cell(cell->rn.get(), VECTOR, k);
      for (int a = 0; c && a < 3; ++a) v[a] += c[a] / 6.0;
    }
  } else if (cell != nullptr && location == PER_ELEM) {
    const float* c = pvar_elem_cell(cell->re.get(), VECTOR, SKIN_WEDGE, 0);
    for (int a = 0; c && a < 3; ++a) v[a] = c[a];
  }
  const double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  double u[3] = {0, 0, 0};
  if (speed > 0)
    for (int a = 0; a < 3; ++a) u[a] = v[a] / speed;
  double L = std::sqrt(u[0] * dx * u[0] * dx + u[1] * dy * u[1] * dy + u[2] * dz * u[2] * dz);
  if (L < machine_epsilon_double) L = (dx + dy + dz) * 0.3333;
  const int m = steps > 0 ? steps : 1;
  const double h = speed > 1e-05 ? L / (m * speed) : L * 100000.0;
  return static_cast<float>(0.75 * h);
}

int trace_step_skin(const SkinCell& cell, const float* p, int velocity, float* d, double* w, float f1, float f2,
                    float f3, float* h, float sign, int* status, float cap, int* exit) {
  double saved[MAX_ELEMENT_NODES + 1];
  std::copy(w, w + MAX_ELEMENT_NODES + 1, saved);
  static constexpr float kStage[3] = {0.5f, 0.5f, 1.0f};
  *status = 1;
  bool clipped = false;
  // A clip that keeps shortening the step without ever landing on the face gives up.
  for (int restart = 0; restart < 64; ++restart) {
    float k[4][3];
    auto velocity_at = [&](float* out) {
      out[0] = out[1] = out[2] = 0.0f;
      vector_at_point_skin(cell.part, cell.wedge, SKIN_WEDGE, velocity, out, w, f1, f2, f3, sign * *h, 1.0f);
    };
    velocity_at(k[0]);
    bool again = false;
    for (int c = 0; c < 3 && !again; ++c) {
      float P[3], stage[3];
      for (int a = 0; a < 3; ++a) stage[a] = kStage[c] * k[c][a], P[a] = p[a] + stage[a];
      double n[3], f[3];
      const int r = skin_cell_exit_face(P[0], P[1], P[2], cell.part, 0, cell.wedge, SKIN_WEDGE, w, -1, n, f);
      if (r == POINT_DEGENERATE) {
        *status = 0;
        return 0;
      }
      if (r == 3 || r == 4) {
        if (*h < 0.1f * cap) {
          *status = 0;
          return 0;
        }
        *h *= 0.5f;
        std::copy(saved, saved + MAX_ELEMENT_NODES + 1, w);
        again = true;
        break;
      }
      if (r >= 0 && r <= 2) {
        *exit = r;
        const float nf[3] = {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])};
        // The stage displacement carries the component factors already.
        *status = clip_step_at_face(nf, p, f, stage, h, &d[0], &d[1], &d[2], 1.0f, 1.0f, 1.0f);
        // A step already shortened onto this face that still leaves through it (a side
        // face that is not flat bulges past its nodes' plane) ends on the plane.
        if (*status == 1 && !clipped) {
          clipped = true;
          std::copy(saved, saved + MAX_ELEMENT_NODES + 1, w);
          again = true;
          break;
        }
        if (*status == 0) {
          d[0] = d[1] = d[2] = 0.0f;
          *h = 0.0f;
        } else {
          // The increment is this stage's displacement: it takes the stage's share of
          // the step's time, so that the trace's times keep pace with its path.
          *h *= kStage[c];
        }
        return -10;
      }
      velocity_at(k[c + 1]);
    }
    if (again) continue;
    for (int a = 0; a < 3; ++a) d[a] = (k[0][a] + 2 * k[1][a] + 2 * k[2][a] + k[3][a]) * 0.16666667f;
    return *exit >= 0 ? -10 : 1;
  }
  *status = 0;
  return 0;
}

namespace {

constexpr int kChunk = TRACE_CHUNK;
constexpr int kFlushAt = TRACE_CHUNK - 2;  // 510: a chunk hands on 511 points

// One trace's state over its passes.
struct SurfaceTrace {
  const SurfaceTraceSettings& s;
  int id;
  TraceCell& hint;
  int velpos = -1;
  TraceValueLists lists;
  float pts[kChunk][3];
  float tim[kChunk];
  float hgt[kChunk];
  int N = 0;
  int K = 0;      // points handed on in earlier chunks
  int first = 0;  // first index of the current chunk to send
  double w[MAX_ELEMENT_NODES + 1] = {};
  SkinCell cur, prev, before;
  int change_at = 0;  // N at the last cell change
  float h = 0, cap = 0, sign = 1;
  int exit = -1;
  double uprev[3] = {0, 0, 0};

  SurfaceTrace(const SurfaceTraceSettings& settings, int trace_id, TraceCell& h_)
      : s(settings), id(trace_id), hint(h_) {
    for (int i = 0; i < s.nvectors; ++i)
      if (s.vectors[i] == s.velocity) velpos = i;
    lists = trace_slot_lists(0, s.nscalars, s.scalars, s.nvectors, s.vectors);
  }

  float height() const {
    const PART* skin = skin_of(cur.part);
    return skin ? wedge_height(*skin) : 0.0f;
  }
  void interpolate(int at) { trace_interp_vars_skin(cur.part, cur.wedge, SKIN_WEDGE, at, w, lists); }
  // The squared speed at point `at`, whose values were just interpolated; a velocity that
  // is not listed is taken from the work cell at the current weights.
  double speed2(int at) const {
    float u[3] = {0, 0, 0};
    if (velpos >= 0) {
      const VEC3& v = trace_slots[0].Vector[static_cast<size_t>(velpos)][static_cast<size_t>(at)];
      u[0] = v[0], u[1] = v[1], u[2] = v[2];
    } else {
      vector_at_point_skin(cur.part, cur.wedge, SKIN_WEDGE, s.velocity, u, w, 1, 1, 1, 1, 1);
    }
    return static_cast<double>(u[0]) * u[0] + static_cast<double>(u[1]) * u[1] + static_cast<double>(u[2]) * u[2];
  }
  void enter(const SkinCell& c) {
    cur = c;
    skin_trace_step(c.part, s.velocity, c.wedge, hint, s.offset);
    h = cap = skin_element_time_step(c.part, SKIN_WEDGE, c.wedge, s.steps, s.velocity);
    exit = -1;
    change_at = N;
  }
  void send(int end) { trace_buffer_send_all(first, end, id, pts, tim, s.nscalars, s.nvectors, hgt, s.full); }
  // Flush: the newest point starts the next chunk, with its values.
  void flush() {
    if (N < kFlushAt) return;
    const int shifted = first;
    send(N + 1);
    TraceSlot& slot = trace_slots[0];
    const size_t from = static_cast<size_t>(N - shifted);
    for (auto& a : slot.Scalar) a[0] = a[from];
    for (auto& a : slot.Vector) a[0] = a[from];
    std::copy(pts[N], pts[N] + 3, pts[0]);
    tim[0] = tim[N];
    hgt[0] = hgt[N];
    K += N;
    change_at -= N;
    N = 0;
    first = 0;
  }
  // The acceptance rule on the candidate at N + 1 with increment d: true when the point
  // is kept (N moves on).
  bool accept(const float* d) {
    double cosv = 1.0;
    const double len = std::sqrt(static_cast<double>(d[0]) * d[0] + static_cast<double>(d[1]) * d[1] +
                                 static_cast<double>(d[2]) * d[2]);
    if (len > 0.0) {
      double u[3];
      for (int a = 0; a < 3; ++a) u[a] = d[a] / len;
      cosv = uprev[0] * u[0] + uprev[1] * u[1] + uprev[2] * u[2];
      std::copy(u, u + 3, uprev);
    }
    if (cosv < s.cos_threshold) {
      h *= 0.5f;
      if (h >= 0.1f * cap) return false;
      h = 0.1f * cap;
    }
    ++N;
    return true;
  }
  void candidate(const float* d, float t) {
    for (int a = 0; a < 3; ++a) pts[N + 1][a] = pts[N][a] + d[a];
    tim[N + 1] = t;
    hgt[N + 1] = height();
  }
  bool segments_full() const { return N + K >= max_skin_segs; }

  // Point N onto the mid-line of side face q of cell c (the line through the midpoints of
  // its two vertical edges); a face whose edges meet leaves the point where it is.
  void snap_to_face(const SkinCell& c, int q, float* p) const {
    const PART& skin = *skin_of(c.part);
    const int32_t* row = wedge_row(skin, c.wedge);
    double M[2][3];
    for (int e = 0; e < 2; ++e) {
      double b[3], t[3];
      node_xyz(skin, row[wedge_face_table[q][e][0]], b);
      node_xyz(skin, row[wedge_face_table[q][e][1]], t);
      for (int a = 0; a < 3; ++a) M[e][a] = 0.5 * (b[a] + t[a]);
    }
    double D[3], dd = 0, pd = 0;
    for (int a = 0; a < 3; ++a) D[a] = M[1][a] - M[0][a], dd += D[a] * D[a];
    if (dd <= 0.0) return;
    for (int a = 0; a < 3; ++a) pd += (p[a] - M[0][a]) * D[a];
    for (int a = 0; a < 3; ++a) p[a] = static_cast<float>(M[0][a] + pd / dd * D[a]);
  }

  // Crossing exit face q from cur. 1 the trace goes on, else the pass's result.
  int cross(int q, int* crossed) {
    ++*crossed;
    double saved[MAX_ELEMENT_NODES + 1];
    std::copy(w, w + MAX_ELEMENT_NODES + 1, saved);
    snap_to_face(cur, q, pts[N]);
    if (test_point(cur, pts[N], w) != POINT_INSIDE) std::copy(saved, saved + MAX_ELEMENT_NODES + 1, w);
    interpolate(N);
    if (trace_stop_element != 0 && *crossed >= trace_stop_numele) return 0;
    if (speed2(N) <= s.vmin2) return -1;
    PART* skin = skin_of(cur.part);
    SkinCell next{cur.part, -1};
    const FastArray2<int32_t>* mc = skin->ele_map_c[SKIN_WEDGE].get();
    const FastArray2<int16_t>* mt = skin->ele_map_t[SKIN_WEDGE].get();
    if (mc && mt && q < mc->rows && cur.wedge < mc->cols && (*mt)[q][cur.wedge] == SKIN_WEDGE)
      next.wedge = (*mc)[q][cur.wedge];
    const SkinCell from = cur;
    before = prev;
    prev = from;
    if (next.wedge >= 0 && valid_wedge(skin, next.wedge)) {
      if (next == before) return bounce();
      enter(next);
      return 1;
    }
    // The skin's edge: the point on the bottom edge of the face, looked for in the other
    // wedges of the listed skins.
    const int32_t* row = wedge_row(*skin, from.wedge);
    double A[3], B[3];
    node_xyz(*skin, row[wedge_face_table[q][0][0]], A);
    node_xyz(*skin, row[wedge_face_table[q][1][0]], B);
    double D[3], dd = 0, pd = 0;
    for (int a = 0; a < 3; ++a) D[a] = B[a] - A[a], dd += D[a] * D[a];
    for (int a = 0; a < 3; ++a) pd += (pts[N][a] - A[a]) * D[a];
    float e[3];
    for (int a = 0; a < 3; ++a) e[a] = static_cast<float>(dd > 0 ? A[a] + pd / dd * D[a] : A[a]);
    const SkinSearchMode mode{1, from.part, from.wedge, SKIN_WEDGE};
    int part = -1, element = -1, type = -1;
    double wf[MAX_ELEMENT_NODES + 1] = {};
    if (search_global(e[0], e[1], e[2], s.nparts, s.slots, &part, 0, &element, &type, wf, -1, nullptr, &mode, 0) != 1 ||
        type != SKIN_WEDGE)
      return -10;
    const SkinCell found{part, element};
    if (found == before) return bounce();
    cur = found;
    const bool made = test_point(found, pts[N], w) != POINT_INSIDE;
    if (made) {
      std::copy(pts[N], pts[N] + 3, pts[N + 1]);
      tim[N + 1] = tim[N];
      hgt[N + 1] = wedge_height(*skin_of(found.part));
      snap_to_face(found, q, pts[N + 1]);
      ++N;
    }
    enter(found);
    if (made) {
      if (test_point(found, pts[N], w) != POINT_INSIDE) {
        --N;
        return -10;
      }
      interpolate(N);
      if (segments_full()) return 0;
      flush();
    }
    return 1;
  }
  int bounce() {
    if (N > change_at) --N;
    return -10;
  }

  // One pass from pts[0] in cell c with direction factor sign.
  int pass(const SkinCell& c, float direction) {
    sign = direction;
    N = 0;
    enter(c);
    change_at = 0;
    test_point(cur, pts[0], w);
    tim[0] = 0.0f;
    hgt[0] = height();
    interpolate(0);
    bool accepted = true;
    int retries = 0, crossed = 0;
    prev = before = SkinCell{};
    // The segment limit counts over both passes.
    if (segments_full()) return finish(0);
    // Every turn either adds a point, shrinks a step, or counts a retry; this bounds a
    // trace that would otherwise circle on a face for ever.
    const long long turns = 64LL * std::max(max_skin_segs, 1) + 4096;
    for (long long turn = 0; turn < turns && std::fabs(tim[N]) < s.time_limit; ++turn) {
      if (!accepted) test_point(cur, pts[N], w);
      float d[3] = {0, 0, 0};
      int status = 0;
      const int W = trace_step_skin(cur, pts[N], s.velocity, d, w, s.f1, s.f2, s.f3, &h, sign, &status, cap, &exit);
      if (W == 1) {
        retries = 0;
        candidate(d, tim[N] + sign * h);
        accepted = accept(d);
        if (accepted) {
          // The point's values before it can be sent.
          test_point(cur, pts[N], w);
          interpolate(N);
          if (segments_full()) return finish(0);
          if (speed2(N) <= s.vmin2) return finish(-1);
        }
        flush();
      } else if (W == -10 && status != 0) {
        retries = 0;
        candidate(d, tim[N] + sign * h);
        if (N >= 10 && std::fabs(tim[N + 1]) - std::fabs(tim[N - 9]) < machine_epsilon) return finish(0);
        accepted = accept(d);
        if (accepted) {
          if (segments_full()) {
            test_point(cur, pts[N], w);
            interpolate(N);
            return finish(0);
          }
          const int r = cross(exit, &crossed);
          if (r != 1) return finish(r);
          accepted = false;
          flush();
        } else {
          exit = -1;
        }
      } else if (W == -10) {
        if (++retries > 10) return finish(0);
        const int r = cross(exit, &crossed);
        if (r != 1) return finish(r);
        accepted = false;
      } else {
        return finish(0);
      }
    }
    return finish(0);
  }
  int finish(int result) {
    send(N + 1);
    K += N;
    // The values at the last point stay for the archive's surface-trace record.
    TraceSlot& slot = trace_slots[0];
    const size_t at = static_cast<size_t>(std::max(N - first, 0));
    for (int k = 0; k < s.nvectors && k < TRACE_POINT_RECORDS && k < static_cast<int>(slot.Vector.size()); ++k) {
      const VEC3& v = slot.Vector[static_cast<size_t>(k)][at];
      trace_point_vectors[static_cast<size_t>(k)] = {v[0], v[1], v[2], 0, 0, 0};
    }
    for (int k = 0; k < s.nscalars && k < TRACE_POINT_RECORDS && k < static_cast<int>(slot.Scalar.size()); ++k)
      trace_point_scalars[static_cast<size_t>(k)] = {slot.Scalar[static_cast<size_t>(k)][at], 0};
    return result;
  }
};

}  // namespace

int integrate_trace_skin(int id, float x, float y, float z, const SurfaceTraceSettings& s, TraceCell& start,
                         TraceCell& hint) {
  const SkinSearchMode mode{1, -1, -1, -1};
  int part = -1, element = -1, type = -1;
  double w[MAX_ELEMENT_NODES + 1] = {};
  if (search_global(x, y, z, s.nparts, s.slots, &part, 0, &element, &type, w, -1, nullptr, &mode, 0) != 1 ||
      type != SKIN_WEDGE)
    return -2;
  const PART* skin = skin_of(part);
  if (!valid_wedge(skin, element)) return -2;
  // Lift the start to mid-height along the interpolated node normal.
  const PVAR* normals = values_of(skin, FIELD_VAR);
  const int32_t* row = wedge_row(*skin, element);
  double n[3] = {0, 0, 0};
  for (int k = 0; k < 6; ++k) {
    const float* v = normals ? pvar_node_cell(normals->rn.get(), VECTOR, row[k]) : nullptr;
    for (int a = 0; v && a < 3; ++a) n[a] += w[k + 1] * v[a];
  }
  const float lift = 0.5f * wedge_height(*skin);
  const float P0[3] = {static_cast<float>(x + lift * n[0]), static_cast<float>(y + lift * n[1]),
                       static_cast<float>(z + lift * n[2])};
  start = TraceCell{part, element, type};
  SurfaceTrace trace(s, id, hint);
  const SkinCell c{part, element};
  int result = 0;
  const bool forward = s.direction != 1, backward = s.direction != 0;
  if (forward) {
    std::copy(P0, P0 + 3, trace.pts[0]);
    result = trace.pass(c, 1.0f);
  }
  if (backward) {
    std::copy(P0, P0 + 3, trace.pts[0]);
    trace.first = s.direction == 2 ? 1 : 0;
    trace.uprev[0] = trace.uprev[1] = trace.uprev[2] = 0.0;
    result = trace.pass(c, -1.0f);
  }
  return result;
}

namespace {

// Brings the model and the objects the listed variables depend on to time t.
void move_to_time(float t, const TraceDependencies& deps, const char* message) {
  set_active_time_backside(t);
  if (update_listed(deps) != 0) VARNIX_ERROR_NAMED("do_traces_skin", error_state, message);
}

bool listed(int slot, int count, const int* slots) {
  for (int i = 0; i < count; ++i)
    if (slots[i] == slot) return true;
  return false;
}

// The skin of the part in the slot and its face-neighbour tables. false when it could not
// be built: the part is then left out of the request.
bool make_skin(int slot, int rebuild) {
  if (build_part_skin(slot, rebuild) != 0) {
    PART* p = part_at(slot);
    VARNIX_ERRORF(ERR_MEMORY, "The skin of part %d could not be built; its surface is left out of the traces",
                  p ? p->gui_part_num : -1);
    return false;
  }
  build_map(part_at(slot)->skin.get(), 1, 0);
  return true;
}

}  // namespace

void do_traces_skin(int nparts, int* slots, int n, const float (*points)[3], const float* times, int mode, int variable,
                    float f1, float f2, float f3, int steps, float angle1, float angle2, float angle3, float time_limit,
                    int direction, int nscalars, const int* scalars, int nvectors, const int* vectors, int full,
                    float offset) {
  (void)angle1;
  (void)angle3;  // the surface integrator has one angle test
  if (full == 0) return;
  const int link = client_connection;
  const TraceDependencies deps = listed_dependencies(nscalars, scalars, nvectors, vectors);
  SurfaceTraceSettings s;
  s.vmin2 = static_cast<double>(velocity_min) * velocity_min;
  s.cos_threshold = static_cast<float>(std::cos(angle2 * 3.141592653589793 / 180.0));
  int kept = 0;
  for (int i = 0; i < nparts; ++i) {
    int location = -1;
    if (var_on_part(part_at(slots[i]), variable, &location)) slots[kept++] = slots[i];
  }
  // The listed vectors with the skins' node normals after them.
  std::vector<int> vlist(vectors, vectors + std::max(nvectors, 0));
  vlist.push_back(FIELD_VAR);
  for (TraceCell* c : {&start_cell_cache, &sample_hint})
    if (!listed(c->part, kept, slots)) *c = TraceCell{};
  if (prepare_trace_slots(nscalars, static_cast<int>(vlist.size()), 0) < 0 || mode != 0 || n <= 0) {
    // Pathlines are not traced on surfaces; the stream still ends.
    ccsint(link, -1);
    return;
  }
  if (trace_scratch_alloc(1, n, 0) < 0) {
    std::printf("Warning: unable to allocate sort space!");
    ccsint(link, -1);
    return;
  }
  int* index = trace_scratch_ints(1);
  sort_index_by_float(n, times, index);
  skin_trace_vars();
  // A part whose skin cannot be built leaves the request.
  auto keep_built = [&](int rebuild_changed, float when) {
    int m = 0;
    for (int i = 0; i < kept; ++i) {
      const int slot = slots[i];
      PART* p = part_at(slot);
      bool ok = true;
      if (rebuild_changed < 0) {
        ok = make_skin(slot, 0);
      } else if (!p->skin || skin_time(*p->skin) != when) {
        if (Geom_change != NO_CHANGE) ok = make_skin(slot, 1);
      }
      if (ok) slots[m++] = slot;
    }
    kept = m;
  };
  if (Geom_change == NO_CHANGE) keep_built(-1, 0.0f);
  float t = get_tspan_cur_time(variable, 0);
  trace_saved_step = get_tspan_cur_step(variable, 0);
  trace_saved_time = active_sim_time;
  s.slots = slots;
  s.velocity = variable;
  s.steps = steps;
  s.time_limit = time_limit;
  s.direction = direction;
  s.f1 = f1, s.f2 = f2, s.f3 = f3;
  s.nscalars = nscalars;
  s.scalars = scalars;
  s.nvectors = static_cast<int>(vlist.size());
  s.vectors = vlist.data();
  s.full = full;
  s.offset = offset;
  for (int k = 0; k < n; ++k) {
    const int e = index[k];
    const float start = times[e];
    if (start != t) {
      move_to_time(start, deps, "updating select-computed results for interval time");
      t = start;
    }
    bool renew = false;
    for (int i = 0; i < kept; ++i) {
      PART* p = part_at(slots[i]);
      const float when = p->skin ? skin_time(*p->skin) : -1.0f;
      if (p->skin && offset_changed(*p->skin) == 1) {
        renew = true;
        set_offset_changed(*p->skin, 0);
      }
      if (when != start) renew = true;
    }
    if (Geom_change != NO_CHANGE) keep_built(1, start);
    for (int i = 0; i < kept; ++i) {
      PART& skin = *part_at(slots[i])->skin;
      const float was = skin_offset(skin);
      set_offset_changed(skin, was != offset ? 1 : 0);
      if ((was == 0.0f) != (offset == 0.0f)) renew = true;
      set_skin_offset(skin, offset);
    }
    if (renew) init_skin_search(kept, slots, offset, t);
    const bool force =
        (Geom_change == NO_CHANGE && search_time == -1.0f) || (Geom_change != NO_CHANGE && search_time != t);
    int skin_mode = 1;
    if (init_search_parts(kept, slots, &skin_mode, force ? 1 : 0) < 0)
      std::printf("Error initializing the search global structures...\n");
    if (force) search_time = t;
    std::printf("   Starting trace #%d ...\n", e);
    s.nparts = kept;
    int r = integrate_trace_skin(e, points[e][0], points[e][1], points[e][2], s, start_cell_cache, sample_hint);
    if (r == -10) r = 0;
    ccsint(link, e);
    ccsint(link, r);
  }
  ccsint(link, -1);
  std::printf("Trace(s) Done\n");
  if (get_tspan_cur_step(variable, 0) != trace_saved_step)
    move_to_time(trace_saved_time, deps, "updating select-computed results for restored time");
}

}  // namespace varnix
