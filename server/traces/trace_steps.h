// One integration step of a trace in a volume at one time level: the fourth-order
// Runge-Kutta step of steady streamlines, the finishing step at the domain boundary, the
// step-time cap of an element, and the shortening of a step at a face plane.
#pragma once

#include "server/elements/element_kernels.h"

namespace varnix {

// A location with the point test's shape weights (from entry 1) and raw vector value.
struct TraceLocation {
  int part = -1;
  int element = -1;
  int type = -1;
  double w[MAX_ELEMENT_NODES + 1] = {};
  double q[3] = {};
};

// What one pass keeps from step to step so that it asks nothing twice: the point the
// location was last found for (its weights and value are that point's), and the step-time
// caps of the last two elements asked for (a trace stays in an element for several steps
// and its stage points go back and forth over a face; nothing a cap reads changes while
// the pass runs).
struct TraceStepCache {
  bool at_valid = false;
  float at[3] = {0, 0, 0};
  struct Cap {
    int part = -1, type = -1, element = -1;
    float cap = 0;
  };
  Cap caps[2];
  int newest = 0;
  float element_cap(int part, int type, int element, int steps, int variable);
};

// The largest step time in the element: its extent along the mean velocity over the speed
// and the steps per element (values below 1 count as 1).
float element_time_step(int part, int type, int element, int steps, int variable, int level);

// Shortens the step d = f (fx sx, fy sy, fz sz) at the face plane through F with normal n.
// 1 shortened, 2 the whole step stays before the plane, 0 the plane lies behind the start.
int clip_step_at_face(const float* n, const float* p, const double* f, const float* s, float* dt, float* dx, float* dy,
                      float* dz, float fx, float fy, float fz);

// The finishing step from p along stage direction s to the exit face (normal n, a point
// of it in w[1..3]); the location follows the end point. 1 when the end point was
// located, 0 when not.
int trace_boundary_step(TraceLocation& loc, int nparts, const int* slots, int variable, int level, const double* n,
                        const float* p, const float* s, float* dt, float* dr, float* dx, float* dy, float* dz, float fx,
                        float fy, float fz, int slot);

// One step from point p. 1 full step, 0 the step ended at the domain boundary (located
// tells whether its end point lies in an element), -1 the displacement vanished.
// With a cache, a start point the location already stands on is not located again.
int trace_step_serial(TraceLocation& loc, int nparts, const int* slots, const float* p, int variable, float* d,
                      float* dr, float fx, float fy, float fz, float* dt, float sign, int steps, int* located,
                      int search, int slot, TraceStepCache* cache = nullptr);

// The two time levels of a pathline step: their locations, whether each is located, and
// their times (t0 the frame's later step, level 0; t1 its earlier step, level 1).
struct FrameLocation {
  TraceLocation at[2];
  int located[2] = {0, 0};
  float time[2] = {0, 0};
};

// Locates p at both levels from the locations held (the global search where a location
// is unknown, else the walk); for fixed geometry level 1 copies level 0. Trace slot 0.
void locate_frame_point(FrameLocation& f, int nparts, const int* slots, const float* p, int variable);

// The largest step time of a pathline step: the smaller element cap of the located levels
// (the located one alone when only one is), at most a fifth of the frame.
float max_trace_step(const FrameLocation& f, int steps, int variable);

// One pathline step from point p at time T, the velocity blended in time between the two
// levels. 1 full step, 0 the step ended at the domain boundary. last_d is the traced
// emitter's last displacement: kept for a boundary step whose start no level holds.
int trace_step_volume(FrameLocation& f, int nparts, const int* slots, const float* p, float T, int variable, float* d,
                      float* dr, float fx, float fy, float fz, float* dt, float sign, int steps, float* last_d);

}  // namespace varnix
