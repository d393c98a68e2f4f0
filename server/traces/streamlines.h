// Steady streamlines in volumes: one pass of the adaptive Runge-Kutta integrator from an
// emitter, collected in a trace slot, and the run over a group of sorted emitters that
// sends each emitter's records and trailer.
#pragma once

namespace varnix {

// What one streamline request traces with.
struct StreamlineSettings {
  int nparts = 0;
  const int* slots = nullptr;
  int variable = -1;
  float cos1 = 0, cos2 = 0, cos3 = 0;  // cosines of the three angles
  int steps = 1;                       // steps per element
  float time_limit = 0;
  int direction = 0;  // 0 forward, 1 backward, 2 both
  float fx = 1, fy = 1, fz = 1;
  int nscalars = 0;
  const int* scalars = nullptr;
  int nvectors = 0;
  const int* vectors = nullptr;
  int full = 1;  // 1 "traces", 0 "ftrace"
  int is_2d = 0;
  float plane_z = 0;
};

// The last hint of a run: the start location of the previous emitter, -1 when none.
struct TraceHint {
  int element = -1;
  int type = -1;
  int part = -1;
};

// One pass from (x, y, z) into the slot. 0 the time limit was reached or the trace left
// the domain, -1 the velocity vanished, -2 the start lies in no element.
int integrate_trace_serial(int id, float x, float y, float z, const StreamlineSettings& s, int backward,
                           TraceHint& hint, int slot);
// Traces and sends the emitters at sorted positions first..last (index from the sort of
// start times; points of the emitters in rows of three floats).
void streamline_serial(const StreamlineSettings& s, const float (*points)[3], const int* index, int first, int last);
// The same, the passes spread over the worker pool (trace slots 1.. for a wave of them)
// when it has more than one thread; the stream is the serial one byte for byte. 1.
int streamline_function(const StreamlineSettings& s, const float (*points)[3], const int* index, int first, int last);

}  // namespace varnix
