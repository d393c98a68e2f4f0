// Reader names that the server core already uses while the solver and grid readers that
// own them are not built yet.
#pragma once

namespace varnix {

// UNBUILT: the results readers of "read result" are not built; each reports error 14
// with a message naming itself and returns -1, reading nothing.
int readplot3d_resu(const char* name);

}  // namespace varnix
