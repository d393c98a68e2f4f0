// "send userd files": the data set's file names handed to the user-defined reader, and
// its time steps and times loaded into the model geometry's time set.
#pragma once

namespace varnix {

// Handler of "send userd files"; replies 1 or -1.
void userd_send_files();
// The library's steps and times into the time set, step 0 made current: 1 or -1. The
// time set is replaced only once the times have been checked.
int userd_load_time_steps();

}  // namespace varnix
