// The movie geometry reader (data type 6): one text file per geometry state, node
// coordinates and elements in fixed columns, parts as ranges of elements. Every part of
// the file is built at once; when the connectivity changes over time each new step's file
// is read again into the same parts.
#pragma once

namespace varnix {

// first 1: "read geom"; 0: the re-read of a step's file. 0; 1 memory; 2 the file cannot
// be opened; 3 a section cannot be read, or the header or part limits do not fit the file.
int readmovie_geom(const char* name, int first);
// Builds the parts from the file's part limits and connectivity (cache kinds 4 and 5).
// 0, or 1 when memory or the node-list pass fails.
int movie_to_parts(int nparts, int nelems, int conn_length, int first);

}  // namespace varnix
