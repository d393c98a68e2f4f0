// The Pelko 4 geometry entry (data type 5): a file of nodes, polygons that each carry a
// file part number, and solids given as lists of polygons, in ASCII, C binary or Fortran
// binary form. Every part of the file is built at once; when the connectivity changes over
// time each new step's file is read again, its parts rebuilt in place and the parts of
// file parts it no longer lists deleted.
#pragma once

namespace varnix {

// first 1: "read geom", which also receives the results-file name from the client (on
// every path); 0: the re-read of a step's file. 0; 1 memory or a part pass; 2 the file
// cannot be opened; 3 the form is not recognised, or a section is short or does not fit
// the file; 7 the coordinate section is malformed or cannot be found again.
int readpelko4_geom(const char* name, int first);
// The same with the results-file name given (empty for none) instead of received.
int pelko4_read_geometry(const char* name, int first, const char* results_name);
// The form of the file at path (ASCII_FILE, CBIN or FORTRANBIN), -1 when none of the six
// tests recognises it.
int pelko4_file_form(const char* path);

}  // namespace varnix
