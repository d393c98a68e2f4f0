// The measured (particle) part of a case: built from the measured files for the current
// time, and refreshed in its own slot when the measured geometry changes over time.
#pragma once

namespace varnix {

// Mode 1 refreshes the measured part in part slot `target` for the current time; mode 0
// creates it under the part number `target`. 0 or an error code.
// UNBUILT: the measured particle reader is not built, so no measured part exists to be
// refreshed; reports error 14 and returns 14 without building anything.
int create_measured_part(int target, int mode);

}  // namespace varnix
