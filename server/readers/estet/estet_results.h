// The results side of the ESTET reader: the step times of "read result", the scalar list
// the client chooses vectors from ("orig avail scalars", "combine to vector", "finish
// vector combine", which declares the variables), and the reads of one scalar or vector
// at a step, blended towards the next step, with cell scalars turned into node values.
#pragma once

namespace varnix {

// "read result" for data type 4: every step indexed, the geometry's time set given the
// step times. 0, or -1 when the first step cannot be read or memory fails.
int readestet_resu();

// Values of file scalar s at step t into b[1 .. N] (node n = 1 + i + ni (j + nj k)); a
// cell scalar becomes node values. *time gets the step's time. 0; -1 for a bad index, a
// short read or no memory; 3 when the step cannot be positioned. A scalar number past the
// file's scalars reads nothing and gives 0.
int estet_read_scalar_values(int t, int s, float* b, float* time);

// Offered scalar r (vector r) at step t blended by the fraction into b (vectors: three
// floats per node, node n at 3n). 0, or 3 when a value cannot be read.
int readestet_scal(int r, float* b, int t, float fraction);
int readestet_vect(int r, float* b, int t, float fraction);

// Handlers of "orig avail scalars", "combine to vector" and "finish vector combine".
void orig_avail_scalars();
void combine_to_vector();
// 0, or -1 when a variable slot cannot be had (those declared before stay) or no scalar
// list was sent to choose from.
int finish_vector_combine();

}  // namespace varnix
