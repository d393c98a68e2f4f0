// The coordinate and connectivity updates of the solver, grid and user-defined readers,
// called by the results update when their data set's geometry changes over time.
#pragma once

namespace varnix {

// UNBUILT: these readers are not built; each reports error 14 naming itself, re-reads
// nothing and returns 14 (their error_state). Arguments as the readers will take them:
// the all-parts flag (1 all parts, 0 the listed part slots), the count and list of slots,
// the integer step and the step fraction.
int update_fastuns_coords(int all, int count, const int* slots, int step, float fraction);

}  // namespace varnix
