// Tensor glyph data: "tensor glyph" sends, at the nodes or elements of chosen parts, a
// position and the three principal directions of a symmetric tensor variable there, as
// plain float arrays. It makes no part and keeps nothing.
#pragma once

namespace varnix {

// Handler of "tensor glyph": the variable, n, n part numbers and n selections (1 border,
// 2 feature lines, 3 whole part, 5 skip, 0 by the part's kind); replies -1 for a missing
// variable or no room, else 1, m and, for m > 0, the x, y, z arrays of the positions and
// the nine eigenvector component arrays.
void tensor_glyph_comm();

// Fills T_SCAL[k + j * m], j = 0..8, with the components x, y, z of eigenvector 1, 2 and 3
// of the tensor at one item: node `item` (location PER_NODE) or element `item` of `type`
// (PER_ELEM) of the part in the slot, in the part's whole numbering. Each eigenvector is
// turned so that its first non-zero component has the eigenvalue's sign.
void tensor_glyph_eigen(int slot, int v, int location, int item, int type, int k, int m);

// The eigenvectors of the symmetric tensor c11, c22, c33, c12, c13, c23, signed as above:
// out[3 i + c] is component c of eigenvector i + 1 (descending eigenvalues).
void glyph_axes(const float* components, float out[9]);

}  // namespace varnix
