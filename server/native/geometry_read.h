// The door of a data set's geometry: "read geom", which starts the geometry read of the
// selected reader family and reports the id modes and change mode, the part table of the
// native geometry files ("read geom", "refresh pbuild"), and the periodic match file.
#pragma once

namespace varnix {

// Set once the co-processing "attach_ready" file has been seen.
extern int attach_ready_seen;
// 0 none, 1 translational, 2 rotational.
extern int match_kind;
// The rotation angle in radians in the first, or the translation deltas x, y, z.
extern float match_deltas[3];

// Handlers of "read geom" and "refresh pbuild".
void read_geom();
void refresh_pbuild();
int varnix_geometry_read(const char* name, int first, int step);
// The geometry reads of the reader-family table: a geometry file named as it stands
// (editions 5 and 6, the user-defined reader), and the case format's step file with the
// periodic match reply behind it. 0, or an error number.
int read_geometry_file(const char* name, int step);
int read_case_geometry(const char* name, int step);
void read_match_file();

void geometry_read_reset();

}  // namespace varnix
