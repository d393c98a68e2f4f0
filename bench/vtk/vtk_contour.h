// VTK's contour, cut and probe filters on plain arrays, for the isosurface and clip
// benchmarks' comparison runs.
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
// Contours at the value on that many threads (vtkContourGrid, or vtkFlyingEdges3D for an
// image); the triangles made.
long vtk_contour(VtkMesh* mesh, float value, int threads);

}  // namespace varnix::bench

namespace varnix::bench {

// The plane cut of an unstructured mesh with its point scalars interpolated, on that many
// of VTK's threads: vtkCutter with a vtkPlane (cutter 0) or vtkPlaneCutter (cutter 1). The
// cells made.
long vtk_cut_plane(VtkMesh* mesh, const double origin[3], const double normal[3], int cutter, int threads = 1);
// vtkProbeFilter of the mesh's point scalars at n points (three floats each), with a
// vtkStaticCellLocator built for the run; values out, NaN where no cell holds a point.
void vtk_probe_points(VtkMesh* mesh, int n, const float* points, float* values);

}  // namespace varnix::bench
