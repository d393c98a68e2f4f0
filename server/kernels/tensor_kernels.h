// Tensor kernels: von Mises and Tresca equivalent values, the determinant, a tensor of six
// scalar components, one component, one eigenvalue and one eigenvector. A tensor cell holds
// its symmetric components xx, yy, zz, xy, xz, yz in floats 0 to 5 and, for an asymmetric
// tensor, yx, zx, zy in floats 6 to 8.
#pragma once

#include "server/store/part_table.h"

namespace varnix {

inline constexpr int TENSOR_SYMMETRIC_COMPONENTS = 6;
inline constexpr int TENSOR_FULL_COMPONENTS = 9;

// mode 1: list[0] is one tensor variable; mode 6: list holds six scalar component
// variables, a number below 1 standing for a component that is 0 everywhere.
void pf_von_mises(int mode, const int* list, int v, PART* part);
void pf_tresca(int mode, const int* list, int v, PART* part);
void pf_determinant(int mode, const int* list, int v, PART* part);
// n is the list's length: 6 component variables; 3 (tensor, row, column); 2 (tensor,
// eigen number 1..3, 1 the largest). Each returns 0.
int pf_tensor(int n, const int* list, int v, PART* part);
int pf_tensor_component(int n, const int* list, int v, PART* part);
int pf_eigenvalue(int n, const int* list, int v, PART* part);
int pf_eigenvector(int n, const int* list, int v, PART* part);

// The stored component of the symmetric set for row i and column j (1..3), -1 outside.
int tensor_component_index(int i, int j);

}  // namespace varnix
