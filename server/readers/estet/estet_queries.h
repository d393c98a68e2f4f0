// ESTET values for queries over time: the value of a variable at one node of the block for
// any step, read straight from the file (a node scalar's value, a cell scalar as the mean
// of the node's eight cells, a vector from its component scalars), and the file handle
// the queries open and close around it, which stays open for the whole data set.
#pragma once

#include <cstdio>

namespace varnix {

// Scalar s (a file scalar number) at block node `node` (1-based) for step `step` into
// *value: 0; -1 when it cannot be read (*value as it was). A scalar number past the
// file's scalars reads nothing and gives 0.
int estet_scalar_at_node(int step, int s, int node, float* value);
// Variable v at block node `node` for step `step`: a scalar's value; a vector's magnitude
// for the direction 0, 0, 0, else its dot product with the direction. undef_value when
// the variable is not one of the reader's or a value cannot be read.
float estet_node_value(int node, int v, float dx, float dy, float dz, int step);
// The data set's file; *was_open is 1, so the callers never close it.
std::FILE* get_estet_results_file(int* was_open);
// Closes the data set's file when close_it is non-zero.
void close_estet_results_file(int close_it);
// The value at node `node` of the part in `slot` (through its file node map), for the
// reader-family table. 0, or ERR_BAD_PART for a slot or node the part does not have.
int estet_part_node_value(int slot, int node, int v, int imag, float dx, float dy, float dz, int step, float* value);

}  // namespace varnix
