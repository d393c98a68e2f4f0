// The values of FAST variables (data type 9): a scalar's block or function, or a vector's
// three, read from the variable's solution or function file of one step (in the grid's
// file form) and blended toward the next step; the value at one node for another step,
// for the queries over time and the calculator's time operands.
#pragma once

#include <cstdio>

#include "server/readers/free_stream.h"

namespace varnix {

// The header of the solution file at path into *header. 1; 2 when the file cannot be
// opened; 3 when it ends before its header (the fields not reached stay).
int read_fastuns_header_of(const char* path, FreeStreamHeader* header);

// Variable `text` (its index as decimal text) at step + fraction into values: a scalar's
// node i at values[i], a vector's component c at values[3 i + c], nodes 1 .. the grid's
// node count (values must hold that many, plus entry 0). description is set empty.
// 0; 1 memory (scalar); 2 a file that cannot be opened; 3 a file that does not fit the
// grid or ends early, or an index outside its file; error_state for a vector's memory.
int readfastuns_scal(const char* text, float* values, char* description, int step, float fraction);
int readfastuns_vect(const char* text, float* values, char* description, int step, float fraction);

// Variable v's file of step, opened for reading (its existence proven); null when it does
// not open or in a replay.
std::FILE* fastuns_open_var_file(int v, int step);

// The value of variable v at node `node` of the part in `slot` (the grid node its file
// node map names) at a whole step: a scalar, or a vector's magnitude for the direction
// (0, 0, 0) and its projection on the direction otherwise. The values of the two steps
// asked last stay kept for the next nodes. 0 (undef_value when the step cannot be read); ERR_BAD_PART for a
// node outside the part or the grid.
int fastuns_query_value(int slot, int node, int v, int imag, float dx, float dy, float dz, int step, float* value);

// The same for the part nodes first .. first + count - 1 into values[0 .. count - 1], from
// one read of the step: nodes that stand in the grid's order are read as one run of a
// scalar's block straight into values, others are taken from the step's values, kept as
// above. A node outside the part or the grid is reported as the single read reports it
// (ERR_BAD_PART, its value undefined); 0 otherwise.
int fastuns_query_values(int slot, int first, int count, int v, int imag, float dx, float dy, float dz, int step,
                         float* values);

// Forgets the kept values of the steps last asked ("read geom" and "read result" do).
void fastuns_query_reset();

}  // namespace varnix
