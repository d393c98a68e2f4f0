/*
 * Advances a trace by one fourth-order Runge-Kutta step, either at a single time level or with the
 * velocity blended between two. Both step routines work alike: locate the start, form four stage
 * displacements while walking from element to element, then combine them with weights 1, 2, 2, 1
 * over six. A stage that enters another element with a smaller time cap lowers dt and starts the
 * step over from the saved location. A stage that leaves the domain hands over to the boundary
 * step, which moves the point to the exit plane. The location passed in is carried from call to
 * call and is where the next walk begins.
 */
#include "server/traces/trace_steps.h"

#include <cmath>

#include "server/core/utils.h"
#include "server/elements/element_walk.h"
#include "server/elements/point_in_element.h"
#include "server/elements/search_grid.h"
#include "server/elements/trace_interpolation.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/pvar_cells.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

constexpr float kSixth = 0.16666667f;
// Fraction of the previous stage's displacement, and of the step time, at which each stage is
// sampled.
constexpr float kStage[4] = {0.0f, 0.5f, 0.5f, 1.0f};

// Works on level 0 and moves loc's element and weights in place. The vector goes to vec and not to
// loc.q, so the caller decides whether a result replaces the value held there.
int walk(TraceLocation& loc, const float* x, int nparts, const int* slots, int variable, double* vec, int allow,
         int slot) {
  return walk_to_element(x[0], x[1], x[2], nparts, slots, &loc.part, 0, &loc.element, &loc.type, loc.w, variable, vec,
                         allow, slot);
}

// k receives a displacement with dt, sign and the axis factors already in it, not a velocity.
// Stage vectors formed with an older dt are therefore useless once dt changes.
void stage_vector(const TraceLocation& loc, int variable, float* k, float fx, float fy, float fz, float sign,
                  float dt) {
  vector_at_point(loc.part, loc.element, loc.type, variable, k, loc.w, fx, fy, fz, sign, dt);
}

bool same_element(const TraceLocation& a, const TraceLocation& b) {
  return a.part == b.part && a.element == b.element && a.type == b.type;
}

}  // namespace

// Takes the bounding box of the element's nodes and a representative velocity, the nodal mean or
// the element's own value, and divides the box extent along that velocity by speed times steps.
// With box (2, 1, 1), velocity (4, 0, 0) and 5 steps the result is 2 / (4 * 5) = 0.1. When no
// nodes can be gathered the box has no size and the result is 0.
float element_time_step(int part, int type, int element, int steps, int variable, int level) {
  PART* p = part_at(part);
  int nodes[MAX_ELEMENT_NODES] = {};
  const float* rows[3] = {nullptr, nullptr, nullptr};
  const int n = p == nullptr ? -1 : gather_element_nodes(p, level, element, type, nodes, rows);
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  double v[3] = {0, 0, 0};
  if (n > 0 && rows[0] != nullptr) {
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = rows[a][nodes[0]];
    for (int j = 1; j < n; ++j)
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::fmin(lo[a], rows[a][nodes[j]]);
        hi[a] = std::fmax(hi[a], rows[a][nodes[j]]);
      }
    int location = -1;
    var_location(variable, &location);
    // Level 0 reads the part's va values and any other level its vb values, so the level must
    // match the one the element was located at.
    const PVAR* pv = pvar_of(level == 0 ? p->va : p->vb, variable);
    const FVAR* f = var_entry(variable);
    if (pv != nullptr && f != nullptr && f->type == VECTOR) {
      if (location == PER_NODE && pv->rn != nullptr) {
        const auto& vec = pv->rn->vec;
        int used = 0;
        for (int j = 0; j < n; ++j) {
          const auto i = static_cast<size_t>(nodes[j]);
          if (i >= vec.size()) continue;
          for (int a = 0; a < 3; ++a) v[a] += vec[i][static_cast<size_t>(a)];
          ++used;
        }
        if (used > 0)
          for (double& c : v) c /= n;
      } else if (location == PER_ELEM && pv->re != nullptr && type >= 0 && type < NUM_ELEMENT_TYPES) {
        const auto& b = pv->re->type[static_cast<size_t>(type)];
        if (element >= 0 && element < b.vec.rows && b.vec.cols > 0)
          for (int a = 0; a < 3; ++a) v[a] = b.vec[element][0][static_cast<size_t>(a)];
      }
    }
  }
  const double e[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  const double s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  double u[3] = {0, 0, 0};
  if (s > 0)
    for (int a = 0; a < 3; ++a) u[a] = v[a] / s;
  // Each box extent is scaled by the matching component of the unit velocity before the length is
  // taken. For direction (0.6, 0.8, 0) and box (1, 1, 0) this gives sqrt(0.36 + 0.64) = 1.
  double L = std::sqrt((u[0] * e[0]) * (u[0] * e[0]) + (u[1] * e[1]) * (u[1] * e[1]) + (u[2] * e[2]) * (u[2] * e[2]));
  // A zero velocity leaves u at zero and so L at zero; about the mean of the three extents stands
  // in for it.
  if (L < machine_epsilon_double) L = (e[0] + e[1] + e[2]) * 0.3333;
  const int k = steps < 1 ? 1 : steps;
  // At a speed of 1e-5 or less the quotient would blow up or divide by zero, so the cap becomes a
  // large time that still grows with the element, and steps plays no part in it.
  return static_cast<float>(s > 1e-5 ? L / (s * k) : L * 1e5);
}

// Looks at the entry filled last, then the other, and on a miss overwrites the older one; a hit
// does not change which is older. The key holds neither steps nor variable, so one cache must
// serve only one combination of them, and the caps are those of level 0.
float TraceStepCache::element_cap(int p, int t, int e, int steps, int variable) {
  for (int k : {newest, 1 - newest}) {
    const Cap& c = caps[k];
    if (c.part == p && c.type == t && c.element == e) return c.cap;
  }
  newest = 1 - newest;
  caps[newest] = Cap{p, t, e, element_time_step(p, t, e, steps, variable, 0)};
  return caps[newest].cap;
}

// Solves for the fraction t of the stage vector s at which the plane is met. With n = (1, 0, 0), p
// at x = 0, the plane at x = 0.25 and s = (1, 0, 0), t is 0.25, so a dt of 0.4 becomes 0.1. When
// the plane lies behind, both displacement and dt become 0.
int clip_step_at_face(const float* n, const float* p, const double* f, const float* s, float* dt, float* dx, float* dy,
                      float* dz, float fx, float fy, float fz) {
  const double g =
      static_cast<double>(n[0]) * s[0] + static_cast<double>(n[1]) * s[1] + static_cast<double>(n[2]) * s[2];
  // Any value of 1 or more means the plane is not reached. A step parallel to the plane keeps this
  // one and avoids the division by a vanishing g.
  double t = 2.0;
  if (std::fabs(g) >= machine_epsilon_double)
    t = (n[0] * (f[0] - p[0]) + n[1] * (f[1] - p[1]) + n[2] * (f[2] - p[2])) / g;
  int r;
  if (t < 0) {
    r = 0;
    t = 0;
  } else {
    // A plane within rounding of the step's end counts as not reached, which leaves dt exactly as
    // it was.
    r = t < 1.0 - machine_epsilon ? 1 : 2;
  }
  if (r == 2) {
    *dx = fx * s[0];
    *dy = fy * s[1];
    *dz = fz * s[2];
    return 2;
  }
  const float ff = static_cast<float>(t);
  *dx = fx * ff * s[0];
  *dy = fy * ff * s[1];
  *dz = fz * ff * s[2];
  *dt = ff * *dt;
  return r;
}

// Scales s by h, the fraction at which it meets the plane, then walks to the end point to renew
// the location. h is held at 0 from below but has no upper limit here, and a direction parallel to
// the plane gives a step of length 0.
int trace_boundary_step(TraceLocation& loc, int nparts, const int* slots, int variable, int level, const double* n,
                        const float* p, const float* s, float* dt, float* dr, float* dx, float* dy, float* dz, float fx,
                        float fy, float fz, int slot) {
  const double g = n[0] * s[0] + n[1] * s[1] + n[2] * s[2];
  double h = 0.0;
  // The plane point must be read from loc.w before the walk below, which uses the same array for
  // its own result.
  if (g != 0.0) h = (n[0] * (loc.w[1] - p[0]) + n[1] * (loc.w[2] - p[1]) + n[2] * (loc.w[3] - p[2])) / g;
  if (h < 0) h = 0;
  const float hf = static_cast<float>(h);
  *dx = hf * fx * s[0];
  *dy = hf * fy * s[1];
  *dz = hf * fz * s[2];
  *dt = hf * *dt;
  const float len = std::sqrt(*dx * *dx + *dy * *dy + *dz * *dz);
  // A step too short to give a direction gets factor 0, so its rotation is 0 and nothing is
  // divided by a tiny length.
  const float inv = len >= 1e-5f ? 1.0f / len : 0.0f;
  const float end[3] = {p[0] + *dx, p[1] + *dy, p[2] + *dz};
  double q[3] = {0, 0, 0};
  const int found = walk_to_element(end[0], end[1], end[2], nparts, slots, &loc.part, level, &loc.element, &loc.type,
                                    loc.w, variable, q, 1, slot);
  if (found == 1)
    for (int a = 0; a < 3; ++a) loc.q[a] = q[a];
  *dr = found == 1 ? static_cast<float>(0.5 * (*dx * q[0] + *dy * q[1] + *dz * q[2]) * *dt * inv) : 0.0f;
  return found == 1 ? 1 : 0;
}

int trace_step_serial(TraceLocation& loc, int nparts, const int* slots, const float* p, int variable, float* d,
                      float* dr, float fx, float fy, float fz, float* dt, float sign, int steps, int* located,
                      int search, int slot, TraceStepCache* cache) {
  double vec[3] = {0, 0, 0};
  // The exact float comparison holds only if the caller forms the next point by the same sums p +
  // d; otherwise the point is just walked to again. A match skips the walk and relies on loc's
  // weights and q, so loc must not be altered between calls.
  const bool placed =
      cache != nullptr && cache->at_valid && cache->at[0] == p[0] && cache->at[1] == p[1] && cache->at[2] == p[2];
  // Cleared first so that every early return leaves the cache without a placed point; only a
  // located end point sets it again.
  if (cache != nullptr) cache->at_valid = false;
  if (!placed && walk(loc, p, nparts, slots, variable, vec, search, slot) == 1)
    for (int a = 0; a < 3; ++a) loc.q[a] = vec[a];
  // Saved after the start has been located, so a restart with a smaller dt returns here without
  // another search.
  const TraceLocation start = loc;
  float k[4][3];
  double q[4][3];
  // Each restart needs a cap strictly below dt, so dt only falls from pass to pass.
  for (;;) {
    loc = start;
    for (int a = 0; a < 3; ++a) q[0][a] = start.q[a];
    stage_vector(loc, variable, k[0], fx, fy, fz, sign, *dt);
    bool restart = false;
    for (int i = 1; i < 4 && !restart; ++i) {
      const float s[3] = {kStage[i] * k[i - 1][0], kStage[i] * k[i - 1][1], kStage[i] * k[i - 1][2]};
      const float pi[3] = {p[0] + s[0], p[1] + s[1], p[2] + s[2]};
      double v[3] = {0, 0, 0};
      // The walk begins in the element of the previous stage, not of the start, so it normally has
      // little distance to cover.
      if (walk(loc, pi, nparts, slots, variable, v, search, slot) != 1) {
        if (loc.part < 0) {
          // No exit face to finish at: the step ends where it stands.
          d[0] = d[1] = d[2] = 0.0f;
          *dr = 0.0f;
          loc = start;
          *located = 1;
          return 0;
        }
        // The walk left its last element and the exit plane in v and w[1..3]. The stage
        // direction already carries the factors and covers c[i] of the step time, so the
        // finishing step scales neither again.
        TraceLocation b = loc;
        const float dir[3] = {s[0], s[1], s[2]};
        // The boundary step multiplies this by its own fraction. With dt = 0.4 at stage 1 it is
        // 0.2, and a plane halfway along s makes the time actually used 0.1.
        float stage_dt = kStage[i] * *dt;
        *located = trace_boundary_step(b, nparts, slots, variable, 0, v, p, dir, &stage_dt, dr, &d[0], &d[1], &d[2],
                                       1.0f, 1.0f, 1.0f, slot);
        *dt = stage_dt;
        loc = b.part >= 0 ? b : start;
        return 0;
      }
      for (int a = 0; a < 3; ++a) q[i][a] = v[a];
      // Only elements other than the start's are checked. The cap of the start element is not
      // applied here, so dt should already respect it on entry.
      if (!same_element(loc, start)) {
        const float cap = cache != nullptr ? cache->element_cap(loc.part, loc.type, loc.element, steps, variable)
                                           : element_time_step(loc.part, loc.type, loc.element, steps, variable, 0);
        if (cap < *dt) {
          *dt = cap;
          restart = true;
          break;
        }
      }
      stage_vector(loc, variable, k[i], fx, fy, fz, sign, *dt);
    }
    if (restart) continue;
    break;
  }
  // The weights add up to six, so four equal stage displacements give that same displacement back.
  for (int a = 0; a < 3; ++a) d[a] = (k[0][a] + 2 * k[1][a] + 2 * k[2][a] + k[3][a]) * kSixth;
  const float end[3] = {p[0] + d[0], p[1] + d[1], p[2] + d[2]};
  double v[3] = {0, 0, 0};
  if (walk(loc, end, nparts, slots, variable, v, search, slot) == 1) {
    for (int a = 0; a < 3; ++a) loc.q[a] = v[a];
    // The next step starts where this one ends (the same float sums): it is placed.
    if (cache != nullptr) {
      cache->at_valid = true;
      for (int a = 0; a < 3; ++a) cache->at[a] = end[a];
    }
  }
  *located = 1;
  const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // Without a usable length the division below has no meaning, so the rotation is 0 and the caller
  // is told that the point stands still.
  if (len < machine_epsilon) {
    *dr = 0.0f;
    return -1;
  }
  float r[4];
  // Half the component of each stage's raw vector along the whole step, times the step time; d
  // must therefore be complete first. With d = (0, 0, 2), q = (0, 0, 3), dt = 0.1 and sign 1 the
  // value is 0.5 * 6 * 0.1 / 2 = 0.15.
  for (int j = 0; j < 4; ++j)
    r[j] = static_cast<float>(0.5 * (d[0] * q[j][0] + d[1] * q[j][1] + d[2] * q[j][2]) * sign * *dt / len);
  *dr = (r[0] + 2 * r[1] + 2 * r[2] + r[3]) * kSixth;
  return 1;
}

}  // namespace varnix

namespace varnix {

namespace {

// A location with any of these unset cannot seed a walk and has to go through the global search.
bool known(const TraceLocation& l) { return l.part >= 0 && l.element >= 0 && l.type >= 0; }

int locate_level(TraceLocation& l, int nparts, const int* slots, const float* p, int level, int variable) {
  double vec[3] = {0, 0, 0};
  const int found = known(l) ? walk_to_element(p[0], p[1], p[2], nparts, slots, &l.part, level, &l.element, &l.type,
                                               l.w, variable, vec, 1, 0)
                             : search_global(p[0], p[1], p[2], nparts, slots, &l.part, level, &l.element, &l.type, l.w,
                                             variable, vec, nullptr, 0);
  // Copied even when the point was not found, because after a failed walk this holds the exit
  // side's normal, which trace_step_volume reads from q.
  for (int a = 0; a < 3; ++a) l.q[a] = vec[a];
  return found == 1 ? 1 : 0;
}

// Linear weights that add up to 1. With level times 2 and 1, a time of 1.25 gives 0.25 for level 0
// and 0.75 for level 1. Equal times would divide by zero, so level 0 then takes all. Times outside
// the interval are not clamped.
void level_weights(const FrameLocation& f, float time, float* a0, float* a1) {
  const float t0 = f.time[0], t1 = f.time[1];
  if (t0 == t1) {
    *a0 = 1.0f;
    *a1 = 0.0f;
    return;
  }
  *a0 = (time - t1) / (t0 - t1);
  *a1 = (t0 - time) / (t0 - t1);
}

// sign dt (fx, fy, fz) v at the time, v blended between the located levels (one level's
// value alone when only it is located).
void frame_vector(const FrameLocation& f, int variable, float time, float* k, float fx, float fy, float fz, float sign,
                  float dt) {
  const TraceLocation& a = f.at[0];
  const TraceLocation& b = f.at[1];
  k[0] = k[1] = k[2] = 0.0f;
  if (f.located[0] && f.located[1]) {
    vector_at_point_time(a.part, a.element, a.type, a.w, f.time[0], b.part, b.element, b.type, b.w, f.time[1], variable,
                         k, time, fx, fy, fz, sign, dt);
  } else if (f.located[0]) {
    vector_at_point(a.part, a.element, a.type, variable, k, a.w, fx, fy, fz, sign, dt);
  } else if (f.located[1]) {
    // The level-1 value alone: no level-0 element, and the blend taken at level 1's time.
    vector_at_point_time(b.part, -1, -1, b.w, f.time[0], b.part, b.element, b.type, b.w, f.time[1], variable, k,
                         f.time[1], fx, fy, fz, sign, dt);
  }
}

// The raw value at the time: the blend of the levels' raw values, or the located one's.
void frame_raw(const FrameLocation& f, float time, double* q) {
  float a0 = 1.0f, a1 = 0.0f;
  if (f.located[0] && f.located[1]) level_weights(f, time, &a0, &a1);
  else if (f.located[1]) a0 = 0.0f, a1 = 1.0f;
  for (int c = 0; c < 3; ++c) q[c] = a0 * f.at[0].q[c] + a1 * f.at[1].q[c];
}

// A level that gained or lost its element counts as a change too, while the stale element of a
// level unlocated in both is ignored.
bool same_locations(const FrameLocation& a, const FrameLocation& b) {
  for (int l = 0; l < 2; ++l)
    if (a.located[l] != b.located[l] || (a.located[l] && !same_element(a.at[l], b.at[l]))) return false;
  return true;
}

// The finishing steps at the boundary of the levels in `which` (walk ends and exit faces
// in `ends`), along direction s from p over the step time stage_dt; d, dr and dt the
// time-weighted blend of the levels' results. 1 when an end point was located.
int frame_boundary(FrameLocation& f, const FrameLocation& ends, const int* which, const double (*normals)[3],
                   int nparts, const int* slots, const float* p, const float* s, float T, float stage_dt, int variable,
                   float* d, float* dr, float* dt) {
  float ld[2][3] = {}, ldr[2] = {}, ldt[2] = {};
  int found[2] = {0, 0};
  int used = 0;
  for (int l = 0; l < 2; ++l) {
    // A level that is not asked for keeps its location and flag in f and adds nothing to the
    // blend.
    if (!which[l]) continue;
    ldt[l] = stage_dt;
    TraceLocation b = ends.at[l];
    if (b.part < 0) {
      // No exit face to finish at: this level's step ends where it stands.
      ldt[l] = 0.0f;
      found[l] = 1;
    } else {
      found[l] = trace_boundary_step(b, nparts, slots, variable, l, normals[l], p, s, &ldt[l], &ldr[l], &ld[l][0],
                                     &ld[l][1], &ld[l][2], 1.0f, 1.0f, 1.0f, 0);
      // The caller's location is replaced only by one that names a part; otherwise the earlier one
      // stays as the seed for the next search.
      if (b.part >= 0) f.at[l] = b;
    }
    f.located[l] = found[l];
    used |= 1 << l;
  }
  // used has bit 0 for level 0 and bit 1 for level 1. A single level's result is taken whole; with
  // none, both weights stay 0 and so do the displacement and the time.
  float a0 = used == 1 ? 1.0f : 0.0f, a1 = used == 2 ? 1.0f : 0.0f;
  if (used == 3) {
    // The levels' step times differ; the blend is taken at the time the mean reaches.
    level_weights(f, T + 0.5f * (ldt[0] + ldt[1]), &a0, &a1);
  }
  *dt = a0 * ldt[0] + a1 * ldt[1];
  *dr = a0 * ldr[0] + a1 * ldr[1];
  for (int c = 0; c < 3; ++c) d[c] = a0 * ld[0][c] + a1 * ld[1][c];
  return (found[0] || found[1]) ? 1 : 0;
}

}  // namespace

void locate_frame_point(FrameLocation& f, int nparts, const int* slots, const float* p, int variable) {
  f.located[0] = locate_level(f.at[0], nparts, slots, p, 0, variable);
  // With fixed geometry the same element serves both levels, which saves a second search. The
  // flags are then always equal, and the blend differs only through the two levels' values.
  if (Geom_change == NO_CHANGE) {
    f.at[1] = f.at[0];
    f.located[1] = f.located[0];
  } else {
    f.located[1] = locate_level(f.at[1], nparts, slots, p, 1, variable);
  }
}

float max_trace_step(const FrameLocation& f, int steps, int variable) {
  const TraceLocation& a = f.at[0];
  const TraceLocation& b = f.at[1];
  // With level times 2 and 1 the limit is 0.2, so element caps of 0.5 and 0.3 give 0.2, while 0.5
  // and 0.15 give 0.15. Equal level times give 0.
  const float frame = 0.2f * std::fabs(f.time[1] - f.time[0]);
  float cap = frame;
  if (f.located[0] && f.located[1])
    cap = std::fmin(element_time_step(a.part, a.type, a.element, steps, variable, 0),
                    element_time_step(b.part, b.type, b.element, steps, variable, 1));
  else if (f.located[0]) cap = element_time_step(a.part, a.type, a.element, steps, variable, 0);
  else if (f.located[1]) cap = element_time_step(b.part, b.type, b.element, steps, variable, 1);
  return std::fmin(cap, frame);
}

// Returns 0 with d, dr and dt already cut back to the boundary, and f holding the locations to go
// on from. dt is lowered in place when a stage meets a smaller cap, so the caller must advance
// time by the value it gets back.
int trace_step_volume(FrameLocation& f, int nparts, const int* slots, const float* p, float T, int variable, float* d,
                      float* dr, float fx, float fy, float fz, float* dt, float sign, int steps, float* last_d) {
  locate_frame_point(f, nparts, slots, p, variable);
  if (!f.located[0] && !f.located[1]) {
    // No level holds the start: finish along the emitter's last displacement.
    const int which[2] = {f.at[0].part >= 0, Geom_change != NO_CHANGE && f.at[1].part >= 0};
    const double normals[2][3] = {{f.at[0].q[0], f.at[0].q[1], f.at[0].q[2]},
                                  {f.at[1].q[0], f.at[1].q[1], f.at[1].q[2]}};
    FrameLocation ends = f;
    *dr = 0.0f;
    // d is cleared before last_d is used as the direction, so the two must be separate arrays.
    d[0] = d[1] = d[2] = 0.0f;
    // With no exit side at either level there is nothing to finish at: the displacement is zero
    // and dt keeps its value.
    if (!which[0] && !which[1]) return 0;
    frame_boundary(f, ends, which, normals, nparts, slots, p, last_d, T, *dt, variable, d, dr, dt);
    return 0;
  }
  const FrameLocation start = f;
  float k[4][3];
  double q[4][3];
  for (;;) {
    f = start;
    frame_vector(f, variable, T, k[0], fx, fy, fz, sign, *dt);
    frame_raw(f, T, q[0]);
    bool restart = false;
    for (int i = 1; i < 4; ++i) {
      const float s[3] = {kStage[i] * k[i - 1][0], kStage[i] * k[i - 1][1], kStage[i] * k[i - 1][2]};
      const float pi[3] = {p[0] + s[0], p[1] + s[1], p[2] + s[2]};
      const float ti = T + kStage[i] * *dt;
      // Taken before the locate overwrites the flags: only levels that still held the previous
      // stage point are finished at the boundary.
      const int before[2] = {f.located[0], f.located[1]};
      locate_frame_point(f, nparts, slots, pi, variable);
      if (!f.located[0] && !f.located[1]) {
        // The walks stopped at their exit sides: the normal in q, a point of it in w[1..3].
        const double normals[2][3] = {{f.at[0].q[0], f.at[0].q[1], f.at[0].q[2]},
                                      {f.at[1].q[0], f.at[1].q[1], f.at[1].q[2]}};
        // The walk results, with their plane points, move to ends, while f goes back to the start
        // so that a level without a new location keeps a usable one.
        const FrameLocation ends = f;
        f = start;
        const int which[2] = {before[0], Geom_change == NO_CHANGE ? 0 : before[1]};
        frame_boundary(f, ends, which, normals, nparts, slots, p, s, T, kStage[i] * *dt, variable, d, dr, dt);
        // Only level 0 was finished for fixed geometry, so its location is copied to keep both
        // levels identical.
        if (Geom_change == NO_CHANGE) {
          f.at[1] = f.at[0];
          f.located[1] = f.located[0];
        }
        return 0;
      }
      // When just one level loses the point the step goes on with the other alone, but the change
      // still brings the cap check, now based on the remaining level.
      if (!same_locations(f, start)) {
        const float cap = max_trace_step(f, steps, variable);
        if (cap < *dt) {
          *dt = cap;
          restart = true;
          break;
        }
      }
      frame_vector(f, variable, ti, k[i], fx, fy, fz, sign, *dt);
      frame_raw(f, ti, q[i]);
    }
    if (!restart) break;
  }
  for (int a = 0; a < 3; ++a) d[a] = (k[0][a] + 2 * k[1][a] + 2 * k[2][a] + k[3][a]) * kSixth;
  // Stored only by a step that runs through all its stages; the boundary returns leave the
  // previous direction in place.
  for (int a = 0; a < 3; ++a) last_d[a] = d[a];
  const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // Unlike trace_step_serial, a vanished displacement still returns 1 here, with dt intact, so
  // time can move on while the point rests.
  if (len < 1e-5f) {
    *dr = 0.0f;
    return 1;
  }
  float r[4];
  for (int j = 0; j < 4; ++j)
    r[j] = static_cast<float>(0.5 * (d[0] * q[j][0] + d[1] * q[j][1] + d[2] * q[j][2]) * sign * *dt / len);
  *dr = (r[0] + 2 * r[1] + 2 * r[2] + r[3]) * kSixth;
  return 1;
}

}  // namespace varnix
