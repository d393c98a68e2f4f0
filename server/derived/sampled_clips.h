// The grid and line clips: a finite plane sampled on a lattice of u x v points ("Clip_grid",
// quad4 cells), or a segment at n evenly spaced points ("Clip_line", bar2 segments). Every
// sample is located in the source parts; the samples found become the nodes, the cells
// whose corners were all found the elements, and the variables are interpolated there
// (node values at the samples, element values at the cell centres).
#pragma once

namespace varnix {

// The most samples one clip takes; a lattice or a line of more is refused (error 14).
inline constexpr long long CLIP_SAMPLES_MAX = 1LL << 24;

// The grid clip of the listed parts into the part of that number: u points from p1 to p2,
// v from p2 to p3 (each raised to 2), the fourth corner p1 + p3 - p2. Realtime mode carries
// the one variable (-1: none) and leaves the part unclassified; the variable also names
// the time span whose time decides a forced rebuild of the search records. A flat model
// moves the plane to its z. 0 when built, non-zero when the build stopped early.
int build_plane_part(int count, const int* parents, int number, int u, int v, const float p1[3], const float p2[3],
                     const float p3[3], int realtime, int variable);
// The line clip of n samples (raised to 2) from p1 to p2; as the grid clip otherwise.
int build_line_clip_part(int count, const int* parents, int number, int samples, const float p1[3], const float p2[3],
                         int realtime, int variable);

}  // namespace varnix
