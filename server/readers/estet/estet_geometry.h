// The geometry side of the ESTET reader: the geometry entry of "read geom" for data type
// 4 (the control record, the model's summary, the block's extents and indicator kind) and
// the two readers of the block, each with a summary mode for the entry and a load mode
// for the part builds.
#pragma once

namespace varnix {

// The geometry entry: sends the status (0, 1 the file cannot be opened, 7 the control
// record is unreadable or describes no block that can be read) and, on 0, ni, nj, nk and
// the indicator kind. 0; 2 when the file cannot be opened; 7 for a bad control record or
// when the coordinates or indicators cannot be read.
int readestet_geom(const char* name);

// mode 0 (summary): the model extents, and for coordinates of every node the arrays
// loaded; mode 1 (load): the node arrays filled when they are not loaded. 0, or -1 when a
// record cannot be read whole or an array cannot be allocated (nothing is left loaded).
int read_coordinates(int mode);
// mode 0 (summary): Pindic loaded, boundary codes registered and indicator_kind set;
// mode 1 (load): Pindic loaded when it is not. 0, or -1 as above or when a boundary code
// cannot be registered.
int read_indicators(int mode);
// Coordinates, then indicators, in load mode: 0, or the first failure.
int estet_load_geometry();
// Frees the block's node arrays (coordinates, or both) and clears their flags.
void estet_release_geometry();
void estet_release_coordinates();

// The name format of an iblank value in the boundary-name list; nullptr when the value
// gets no name.
const char* estet_boundary_name(int value);

}  // namespace varnix
