// "read geom" for FIDAP neutral files (data type 2): the header with the data set's
// description lines and counts, the node records read as one section, then the element
// groups with their parts and the scan of the results section, all in one call. Values
// are read later by seeking into the same file.
#pragma once

#include <cstdio>

namespace varnix {

// Lines of the neutral file are read with this limit (83 characters and a NUL).
inline constexpr int FIDAP_LINE_CAP = 84;

// The geometry entry. 0; 1 memory; 2 the file cannot be opened or is no FIDAP file; 3 a
// malformed file or a failed results scan (the parts then stay); 5 a connectivity node id
// without a node.
int readfidap_geom(const char* name, int first);

// One line of at most 83 characters into line, line end included when it fits; the rest
// of a longer line is passed over, so the next read starts on the next line. 0, or -1 at
// the end of the file.
int fidap_read_line(std::FILE* file, char line[FIDAP_LINE_CAP]);

}  // namespace varnix
