// The FAST reader's moving coordinates (data type 9, the coordinates changing over time):
// every step has a grid file of its own, named by the changing-geometry pattern, whose
// coordinates are read, blended toward the next step's for a fractional time, widen the
// model extents and go into the active model parts.
#pragma once

namespace varnix {

// The coordinates of step + fraction into every part slot (all 1) or the `count` slots
// listed. 0; 7 a step's grid file that cannot be opened or does not fit the grid (its
// node count, its bytes), 1 memory, 3 a short read: the parts, their step stamps and the
// module's coordinates are then as they were.
int update_fastuns_coords(int all, int count, const int* slots, int step, float fraction);

// Opens the grid file of step into fastuns_grid_file, positioned at its coordinates. 0, or
// 7 when it cannot be opened, holds another node count or ends before its coordinates.
int fastuns_open_geom_step(int step);

// Copies the module's coordinates into the part in the slot through its file node map.
// 0, or -1 when its coordinate rows cannot be had.
int fastuns_update_part_coords(int slot);

}  // namespace varnix
