// The trace commands: "traces" (`particle_trace`), the three fast commands of interactive
// emitter dragging (`fast_particle_trace` with its mode, through one adapter a row), and
// the settings the fast commands keep between them.
#pragma once

#include "server/core/alloc.h"

namespace varnix {

inline constexpr int TRACE_LIST_MAX = 300;    // listed scalars, listed vectors
inline constexpr int TRACE_PARTS_MAX = 5000;  // part numbers a request may name

// What "fast_trace_start" keeps for the "ftrace" that follow, until "fast_trace_end".
struct FastTraceSettings {
  int stored = 0;   // 1 between a "fast_trace_start" that kept its request and "fast_trace_end"
  int n = 0;        // emitters
  float start = 0;  // their start time, placed on the velocity's time set
  FastArray2<float> rows;
  Array1<float> times;
  int mode = 0;
  int variable = -1;
  float fx = 1, fy = 1, fz = 1;
  int steps = 1;
  float angle1 = 0, angle2 = 0, angle3 = 0;
  float time_limit = 0;
  int direction = 0;
  int nparts = 0;
  Array1<int> slots;
  int nscalars = 0;
  int scalars[TRACE_LIST_MAX] = {};
  int nvectors = 0;
  int vectors[TRACE_LIST_MAX] = {};
};
extern FastTraceSettings fast_trace_settings;

// "traces": the emitters, settings and parts; the listed variable lists, then the trace
// stream ended by -1 (0, 0, -1 when nothing can be traced).
void particle_trace();
// Mode 0 "fast_trace_start" (no reply), 1 "ftrace" (the stream, reduced), 2
// "fast_trace_end" (no reply).
void fast_particle_trace(int mode);
inline void fast_trace_start_command() { fast_particle_trace(0); }
inline void ftrace_command() { fast_particle_trace(1); }
inline void fast_trace_end_command() { fast_particle_trace(2); }

// Part numbers to the slots of known parts, in place, in order; the count kept.
int trace_part_slots(int* list, int count);
// A whole part list from the client (an int count, then the counted int array), with room
// for the count and at most TRACE_PARTS_MAX: into *list (resized), *count its length. A
// count out of range, or an array that does not fit, is read and dropped: false.
bool receive_trace_parts(int link, Array1<int>* list, int* count, const char* name);

void fast_trace_reset();

}  // namespace varnix
