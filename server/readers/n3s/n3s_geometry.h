// The N3S geometry entry of "read geom" (data type 3): the results file's header, the mesh
// into the model arrays, the periodic pairs, the colours and boundary-code tables, the P1
// map's temporary file, and the exchange that tells the client what parts it can ask for.
#pragma once

#include "server/core/alloc.h"

namespace varnix {

// 0 success; 1 no memory for the periodic pairs; 2 a file is missing or wrong (the two
// flags sent say which), or the P1 temporary file cannot be made; 4 it was written short.
int readn3s_geom(const char* name);

// For "dataset info": the model's node count and vertex node count, and the description
// lines of the results file (lines 1 to 4) with their count.
void n3s_node_counts(int* nodes, int* vertices);
const Array2<char>& n3s_file_desc(int* count);

// The N3S records of the data set files table: the mesh file's comment lines and the
// results file's first four lines ("dataset info").
void refresh_n3s_records();

}  // namespace varnix
