// The PLOT3D commands around the geometry entry: "plot3d_test", which divines a grid
// file's form, dimension, zone layout, iblanking and precision from its first records;
// the two precision settings; and "get free mach number".
#pragma once

namespace varnix {

// What one test settled (-1: undetermined).
struct Plot3dDivined {
  int form = -1;      // 0 ASCII, 1 C binary, 2 Fortran binary
  int dims = -1;      // 2 or 3 indices
  int multi = -1;     // 0 single zone, 1 multi-zone
  int iblanked = -1;  // 0 no, 1 yes
  int precision = 0;  // 0 single, 1 double
  int zones = 0;
};

// The test of the file at path (nothing settled when it cannot be opened).
Plot3dDivined divine_plot3d_grid(const char* path);
// The reply of the test: iblank, multi-zone flag, form, dimension code.
void plot3d_test_reply(const Plot3dDivined& d, int reply[4]);

// Handlers.
void plot3d_test();
void set_plot3d_grid_precision();
void set_plot3d_qr_precision();
void send_free_mach_number();

}  // namespace varnix
