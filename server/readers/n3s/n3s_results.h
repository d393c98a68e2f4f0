// The N3S results side: "read result" declares the scalars, the vectors (made of their
// component records), the five file constants and the steps; the variable reads load one
// variable for a step (blended with the next one for a fraction), spreading values given on
// the vertex nodes to the mid-side nodes; the constant and node reads answer the constants
// and the queries over time; the coordinate updates follow a moving mesh.
#pragma once

#include <cstdio>

namespace varnix {

// "read result": 0, or -1 when the file cannot be opened or the table refuses a variable.
int readn3s_resu(const char* name);
// One variable (var >= 1) or coordinate record (var -1, -2, -3) for the step into values
// (1-based; three floats a node for a vector). 0; 2 the results file cannot be opened; 3 a
// record cannot be read (or holds values per element, which are not read); 1 no memory.
int readn3s_scal(int var, float* values, int step, float fraction);
int readn3s_vect(int var, float* values, int step, float fraction);
// The constant of variable var for the step (blended by the fraction): 0; 2 the results
// file cannot be opened; 5 the constants record cannot be read (value left as it was).
int readn3s_constant(int var, float* value, int step, float fraction);
// The same from the open results file for one step, no blend: 0, or 5.
int read_n3s_record(int var, int step, float* value);

// Queries over time: the results file kept open between the reads.
std::FILE* open_n3s_results(int* was_open);
void close_n3s_results(int close_it);
// Variable var at model node `node` (1-based) for the step; a vector's magnitude when the
// direction is 0, else its dot product with it. undef_value when it cannot be read.
float n3s_value_at(int node, int var, float dx, float dy, float dz, int step);
// The moving mesh: the coordinate records of the step (blended by the fraction) into every
// model part that follows the time (or the listed part slots) and has not yet taken this
// step, each then stamped with it. error_state: 0; 1 no memory; the read's failure, the
// coordinate it could not read left as it was.
int update_n3s_coords(int step, float fraction);
int update_n3s_coords_by_parts(int count, const int* slots, int step, float fraction);
// The reader-family call: node `node` of the part in `slot`, through its file node map.
int n3s_part_node_value(int slot, int node, int var, int imag, float dx, float dy, float dz, int step, float* value);

}  // namespace varnix
