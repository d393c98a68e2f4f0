// Transient pathlines in volumes: each emitter advanced frame by frame through the time
// steps of the traced variable, its points sent chunk by chunk as it advances, its state
// kept in a 17-float row from frame to frame.
#pragma once

#include "server/traces/streamlines.h"
#include "server/traces/trace_hooks.h"

namespace varnix {

// The row of one emitter between frames.
enum PathlineRow : int {
  ROW_X = 0,
  ROW_TIME = 3,
  ROW_ROTATION = 4,
  ROW_ORIENT = 5,
  ROW_PREV = 8,
  ROW_LOC0 = 11,  // part slot, element, element type of level 0
  ROW_LOC1 = 14,  // the same at level 1
  PATHLINE_ROW = 17
};

// Advances emitter id (its row in and out) through the frame from t1 (level 1, earlier) to
// t0 (level 0, later). fresh: 1 until the emitter's first chunk has been sent, cleared
// then. last_d: the emitter's last displacement (3 floats, in and out). -2 the point lies
// in no element, 0 the time limit was reached or the trace left the domain, -3 the
// frame's end was reached.
int integrate_trace(int id, float* row, float t0, float t1, int* fresh, const StreamlineSettings& s, int velpos,
                    float* last_d);

// Mode 1 of the volume driver: the n emitters' pathlines through the frames of the traced
// variable's time set, ended by the int -1. The active time, the loaded values and the
// geometry are put back on every way out, and the second time levels emptied.
void do_traces_pathlines(const StreamlineSettings& s, int velpos, int n, const float (*points)[3], const float* times,
                         const TraceDependencies& deps);

}  // namespace varnix
