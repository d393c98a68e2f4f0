// Values of a FIDAP data set, read on demand from the neutral file by seeking to where the
// results scan found their block at the wanted step: whole scalar and vector blocks with
// blending between two steps, the moving coordinates of a free surface into the parts, and
// the value at one node through a handle that stays open across a query over time.
#pragma once

#include <cstdio>

namespace varnix {

// Scalar block `record` at step + fraction into values[1..nodes] (by node sequence
// number). 0; 1 memory; 2 the file cannot be opened; 3 a read error.
int readfidap_scal(int record, float* values, int step, float fraction);
// Vector (or coordinates) block `record` into records of three floats, node k at 3k .. 3k+2.
// 0; -1 the file cannot be opened; 1 memory; 3 a read error.
int readfidap_vect(int record, float* values, int step, float fraction);

// The value of variable v at node n (sequence number) at step s, from the cached handle: a
// scalar, or for a vector its dot product with the direction (its magnitude when the
// direction is 0, 0, 0). undef_value when it cannot be read.
float get_fidap_node_value(int n, int v, float dx, float dy, float dz, int step);
// The cached handle, opened when none is kept; *was_open says whether one was. nullptr when
// the file cannot be opened.
std::FILE* fidap_open_cached(int* was_open);
// Forgets the cached handle, closing it first when close_it is set.
void fidap_close_cached(int close_it);
// The query over time's call by part: node `node` of the part in `slot` is the model node
// its file node map names, read through the cached handle (opened and closed here when the
// query keeps none). 0; ERR_BAD_PART for a node outside the part; ERR_READ when the file
// cannot be opened.
int fidap_part_node_value(int slot, int node, int v, int imag, float dx, float dy, float dz, int step, float* value);

// The coordinates of the step into every active model part that is no periodic copy and
// whose coordinates are not of the current step already, or only into the listed part
// slots. The error number (0 when all went well); a failed read changes no part.
int update_fidap_coords(int step, float fraction);
int update_fidap_coords_by_parts(int count, const int* slots, int step, float fraction);

}  // namespace varnix
