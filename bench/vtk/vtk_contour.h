// VTK's contour filters on plain arrays, for the isosurface benchmark's comparison runs.
// Kept apart in a C++17 unit: VTK 9.1's headers do not build as C++20.
#pragma once

namespace varnix::bench {

struct VtkMesh;

// An unstructured grid of one cell type (8 nodes: hexahedra, 4: tetrahedra); points and
// values 0-based, xyz three floats per point, conn 0-based point ids.
VtkMesh* vtk_unstructured(int points, const float* xyz, const float* values, int cells, int nodes_per_cell,
                          const int* conn);
// An image of dim^3 points spaced 1 / (dim - 1), values i fastest.
VtkMesh* vtk_image(int dim, const float* values);
// Contours at the value on one thread (vtkContourGrid, or vtkFlyingEdges3D for an
// image); the triangles made.
long vtk_contour(VtkMesh* mesh, float value);

}  // namespace varnix::bench
