// "spatial mean" and the surface, line and volume integrals: one number for a list of
// parts from a variable sampled at each element's centroid and weighted by the element's
// measure, kept as a constant like the other constant-valued commands.
#pragma once

namespace varnix {

void compute_spatial_mean();
void compute_surface_integral();
void compute_line_integral();
void compute_volume_integral();

// Over the listed parts that hold the variable: kind 0 a scalar, kind 1 a vector's
// component 0..2 or magnitude 3 (any other component samples 0). v is the constant
// receiving the result. The mean is undef_value when no element has a measure; any other
// kind gives 0.
double spat_mean(int count, const int* parts, int v, int kind, int variable, int component);
// The sums of measure times sampled value over the surface (tria3..quad8, a block's quad
// cells), line (bar2, bar3, a block's bar cells) or volume (tetra4..hexa20, a block's
// hexa cells) elements.
double surface_integral(int count, const int* parts, int v, int kind, int variable, int component);
double line_integral(int count, const int* parts, int v, int kind, int variable, int component);
double volume_integral(int count, const int* parts, int v, int kind, int variable, int component);

}  // namespace varnix
