// VTK's table-based clip of an unstructured hexahedral mesh by a plane or a sphere, for
// the sever benchmark's comparison runs.
// Kept apart in a C++17 unit: VTK 9.1's headers do not build as C++20.
#pragma once

namespace varnix::bench {

struct VtkClipMesh;

// Points and values 0-based (xyz three floats per point), conn 8 0-based point ids per
// hexahedron in VTK's order.
VtkClipMesh* vtk_clip_mesh(int points, const float* xyz, const float* values, int cells, const int* conn);
// vtkTableBasedClipDataSet on one thread keeping x < x0, or the inside of the sphere;
// the cells it made.
long vtk_clip_plane(VtkClipMesh* mesh, double x0);
long vtk_clip_sphere(VtkClipMesh* mesh, double cx, double cy, double cz, double r);

}  // namespace varnix::bench
