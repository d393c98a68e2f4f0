// Coordinates of a native geometry (editions 5, 6 and Cobalt) whose nodes move over time:
// re-reading the model parts' coordinates for the current geometry step from that step's
// file, blended with the next step's file when the time lies between them.
#pragma once

namespace varnix {

// Brings the model parts (all part slots when `all` is 1, else the `count` listed slots)
// to the current geometry step: unstructured parts from the global node list (editions
// 5 and 6) or their own sections (Cobalt), block parts per axis. Only parts that are
// active, not periodic copies, and whose geom_time differs from the current step are
// read; a part's geom_time becomes that step once its coordinates are in. With a
// fraction above TSTEP_LOW_TOL the files of `step` and `step` + 1 are blended as
// (1 - f) left + f right. 0, or the failure code (also left in error_state).
int update_varnix_coords(int all, int count, const int* slots, int step, float fraction);

}  // namespace varnix
