// The results file of the data types 0 (edition 5 geometry), 5 (Pelko 4) and 6 (movie):
// the small text file that gives such a data set its time steps, its geometry change and
// the file-name pattern and description of each node variable. Read only.
#pragma once

namespace varnix {

// Lines of the results file are read 79 characters at a time; names are at most 255.
inline constexpr int RESU_LINE_CHARS = 79;
inline constexpr int RESU_DESC_LINES = 50;

// Reads the results file `name` (as "read result" received it; relative names are taken
// from the data directory): fills the model geometry's time set and span, Geom_change and
// the geometry pattern, registers the variables and appends the files to Q_files.
// 0 when a data file was opened, 1 when none is named, -10 when the times do not
// increase, -1 on any other failure.
int readpelko_resu(const char* name);

}  // namespace varnix
