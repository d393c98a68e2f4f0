// VTK's gradient filter on plain arrays, for the gradient benchmark's comparison runs.
// Kept apart in a C++17 unit: VTK 9.1's headers do not build as C++20.
#pragma once

namespace varnix::bench {

struct VtkGradientMesh;

// An unstructured grid of tetrahedra with a point scalar: xyz three floats per point,
// conn four 0-based point ids per cell.
VtkGradientMesh* vtk_tetra_mesh(int points, const float* xyz, const float* values, int cells, const int* conn);
// The point gradient of the scalar by vtkGradientFilter, on one thread.
// threads: VTK's own thread count for the run (1: one thread).
void vtk_gradient(VtkGradientMesh* mesh, int threads = 1);
// The largest deviation of the last run's gradients from `want`.
double vtk_gradient_error(const VtkGradientMesh* mesh, const double want[3]);

}  // namespace varnix::bench
