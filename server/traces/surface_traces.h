// Surface traces: streamlines held to the skins of parts. One fourth-order Runge-Kutta
// step inside one wedge of a skin, the step cap of a wedge, the integrator that carries a
// trace from wedge to wedge at mid-height of the layer with its stop rules, and the
// driver of the "traces" request with the surface flag.
#pragma once

#include "server/store/trace_state.h"

namespace varnix {

// A wedge of the skin of a part: part slot and wedge index (type penta6).
struct SkinCell {
  int part = -1;
  int wedge = -1;
  bool operator==(const SkinCell&) const = default;
};

// The largest step time in the wedge: its extent along the work cell's mean velocity over
// the speed and the steps per element (values below 1 count as 1), times 0.75.
float skin_element_time_step(int slot, int type, int wedge, int steps, int velocity);

// One step from point p of the current wedge with the work cell's velocity. 1 a full step
// inside; -10 the step ends on the side face *exit (status the clip's: 1 or 2 the
// increment reaches the face, 0 the face lies behind, with a zero increment and h 0); 0
// the step failed (degenerate wedge, or a step below a tenth of the cap that still leaves
// the layer). w holds the weights of p on entry and those of the last stage on return.
int trace_step_skin(const SkinCell& cell, const float* p, int velocity, float* d, double* w, float f1, float f2,
                    float f3, float* h, float sign, int* status, float cap, int* exit);

// What one surface trace integrates with.
struct SurfaceTraceSettings {
  int nparts = 0;
  const int* slots = nullptr;
  int velocity = -1;
  float cos_threshold = 0;
  int steps = 1;
  float time_limit = 0;
  int direction = 0;  // 0 forward, 1 backward, 2 both
  float f1 = 1, f2 = 1, f3 = 1;
  int nscalars = 0;
  const int* scalars = nullptr;
  int nvectors = 0;  // the listed vectors, the node normals last
  const int* vectors = nullptr;
  int full = 1;
  float offset = 0;
  double vmin2 = 0;
};

// One surface trace from (x, y, z), streamed through trace slot 0. -2 the start lies on no
// skin (nothing sent); -1 the last pass stopped at the minimum speed; -10 it stopped at a
// bounce or at the skin's edge; 0 otherwise. start gets the start cell; hint is the
// offset samples' first guess.
int integrate_trace_skin(int id, float x, float y, float z, const SurfaceTraceSettings& s, TraceCell& start,
                         TraceCell& hint);

// "traces" with the surface flag, after the listed variable lists were sent: for each
// emitter in order of start time its records, its index and its result; then int -1.
void do_traces_skin(int nparts, int* slots, int n, const float (*points)[3], const float* times, int mode, int variable,
                    float f1, float f2, float f3, int steps, float angle1, float angle2, float angle3, float time_limit,
                    int direction, int nscalars, const int* scalars, int nvectors, const int* vectors, int full,
                    float offset);

}  // namespace varnix
