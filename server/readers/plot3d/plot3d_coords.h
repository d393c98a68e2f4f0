// The coordinates of a PLOT3D grid that moves with the time steps (a grid file per step):
// every affected part takes its zone's coordinates at the current time, blended between
// the grid files of two steps when the time lies between them.
#pragma once

namespace varnix {

// New coordinates for the parts (all of them with all set, else the count slots listed)
// at the geometry's current time; step is its integer step. Active model parts that are
// not periodic copies and whose coordinates belong to another time are updated. 0, or
// the error number of a grid file or scratch array that could not be had: the parts it
// left keep their coordinates and their time, so the next update tries again.
int update_plot3d_coords(int all, int count, const int* slots, int step, float fraction);

// Makes T_COORD hold the zone's coordinates (0-based zone, zone node n 0-based at n) at
// the geometry's current time. A zone already held for that time is not read again. 0;
// 1 a scratch array cannot be grown; 2 a step's grid file cannot be opened; 3 the file
// does not hold the zone.
int check_zone_loaded(int zone);

}  // namespace varnix
