// VTK's stream tracer with surface streamlines on plain arrays, for the surface-trace
// benchmark's comparison runs. Kept apart in a C++17 unit: VTK 9.1's headers do not build
// as C++20.
#pragma once

namespace varnix::bench {

struct VtkShell;

// A triangle surface with a point vector: xyz and vectors three floats per point, conn
// three 0-based point ids per triangle.
VtkShell* vtk_shell(int points, const float* xyz, const float* vectors, int triangles, const int* conn);
void vtk_shell_free(VtkShell* shell);
// Surface streamlines (RK4, fixed step `step` in length units, forward, at most `length`
// long) from the seeds (three floats each). The points made; *drift the largest
// |sqrt(x^2 + y^2) - 1| over them.
long vtk_surface_streamlines(VtkShell* shell, int seeds, const float* xyz, double step, double length, double* drift);

}  // namespace varnix::bench
