// Per-element blocks for nodal derivatives: at each local node of an element, the natural
// derivatives N of up to three field components and the inverse Jacobian G there. The
// calculator combines them: df_k/da = sum_s G[3a + s] * N[3s + k].
#pragma once

namespace varnix {

struct PART;

// nodes: the element's part node numbers (entry 0 = local node 1); coords: the part's three
// float rows x, y, z indexed by node number; field: f0, f1, f2 of local node i at
// field[3i .. 3i + 2] (1-based, entry 0 unread); N and G: nine doubles per local node,
// block 0 = local node 1. Positions of natural coordinates a type lacks are not written.
//
// Result: the number of local nodes at which the Jacobian is singular (a degenerate
// element, or the apex of a pyramid). Their G blocks are set to zero instead of keeping
// whatever the caller's buffer held, so the caller can tell and skip them; 0 when every
// node got its inverse.
#define VARNIX_ELEM_GRAD_3D(name) \
  int name(const int* nodes, const float* const* coords, const double* field, double* N, double* G)
VARNIX_ELEM_GRAD_3D(elem_grad_tetra4);
VARNIX_ELEM_GRAD_3D(elem_grad_tetra10);
VARNIX_ELEM_GRAD_3D(elem_grad_pyramid5);
VARNIX_ELEM_GRAD_3D(elem_grad_pyramid13);
VARNIX_ELEM_GRAD_3D(elem_grad_penta6);
VARNIX_ELEM_GRAD_3D(elem_grad_penta15);
VARNIX_ELEM_GRAD_3D(elem_grad_hexa8);
VARNIX_ELEM_GRAD_3D(elem_grad_hexa20);
VARNIX_ELEM_GRAD_3D(elem_grad_bar2);
#undef VARNIX_ELEM_GRAD_3D
#define VARNIX_ELEM_GRAD_2D(name) \
  int name(const int* nodes, const float* const* coords, const double* field, double* N, double* G, PART* part)
VARNIX_ELEM_GRAD_2D(elem_grad_tria3);
VARNIX_ELEM_GRAD_2D(elem_grad_tria6);
VARNIX_ELEM_GRAD_2D(elem_grad_quad4);
VARNIX_ELEM_GRAD_2D(elem_grad_quad8);
#undef VARNIX_ELEM_GRAD_2D

}  // namespace varnix
