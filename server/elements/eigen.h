// Eigenvalues of a real symmetric 3x3 matrix by cyclic Jacobi rotations, in float:
// `pstress` gives the principal values of a symmetric tensor from its six components,
// `eigen` the eigenvalues and unit eigenvectors (as columns) of a full matrix. Arrays are
// used from index 1 to 3, as the callers lay them out. Element math, since the tensor kernels
// and the ANSYS reader's principal stresses both stand on it.
#pragma once

namespace varnix {

// The matrix [[s11, s12, s13], [s12, s22, s23], [s13, s23, s33]]; d[1..3] the eigenvalues
// in descending order, nrot the rotations made.
void pstress(float s11, float s22, float s33, float s12, float s13, float s23, float d[4], int* nrot);
// a[1..3][1..3]: its diagonal and upper triangle are read and the upper triangle is
// destroyed; v[1..3][k] is the eigenvector of d[k].
void eigen(float a[4][4], float d[4], float v[4][4], int* nrot);

}  // namespace varnix
