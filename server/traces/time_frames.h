// Pathline time frames: the interval between two consecutive steps of the traced
// variable's time set, both held at once (the later step as the parts' ordinary data,
// time level 0; the earlier as their second time level, level 1). Sets up the first
// frame, moves to the next, moves a part's data to its second level, and puts the
// server's time back when the pathlines are done.
#pragma once

#include "server/traces/trace_hooks.h"

namespace varnix {

// The first frame of a request whose earliest emitter starts at `start`: cur the index
// of the frame's earlier step, last the index after which no frame starts. 0; 14 when
// start lies outside the time set (cur and last untouched); or the nonzero result of a
// failed results update.
int init_time_frame(float start, float limit, int variable, int nparts, const int* slots, int* cur, int* last,
                    const TraceDependencies& deps);
// Moves to the next frame: *cur += increment, the old later step becomes level 1 and
// step *cur + increment is loaded. 0, -1 when level-0 values could not be allocated, or
// the nonzero result of a failed results update.
int next_time_frame(int nparts, const int* slots, int variable, int* cur, int increment, const TraceDependencies& deps);
// Empties the second levels and brings the time saved by init_time_frame back. The status
// of the results update.
int load_time_frame_step(const TraceDependencies& deps, int nparts, const int* slots);
// Sets the active time and runs the frame's results update on the listed parts.
int load_time_step(float time, int nparts, const int* slots, const TraceDependencies& deps);
// Moves the current data of the listed parts to their second level (exchanged, shared or
// left as the geometry's change mode asks; values always exchanged). 1, or -1 when a
// variable's level-0 values cannot be allocated.
int shift_time_level(int nparts, const int* slots);
// Every part of the table: the second level emptied (counts 0, its arrays let go) and the
// geometry time unknown, so that the next results update reloads the geometry.
void reset_time_levels();

}  // namespace varnix
