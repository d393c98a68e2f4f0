#include "bench/vtk/vtk_contour.h"

#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkContourGrid.h>
#include <vtkFlyingEdges3D.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

namespace varnix::bench {

struct VtkMesh {
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  vtkSmartPointer<vtkImageData> image;
};

VtkMesh* vtk_unstructured(int points, const float* xyz, const float* values, int cells, int nodes_per_cell,
                          const int* conn) {
  auto pts = vtkSmartPointer<vtkPoints>::New();
  pts->SetDataTypeToFloat();
  pts->SetNumberOfPoints(points);
  auto sc = vtkSmartPointer<vtkFloatArray>::New();
  sc->SetNumberOfTuples(points);
  for (int n = 0; n < points; ++n) {
    pts->SetPoint(n, xyz[3 * n], xyz[3 * n + 1], xyz[3 * n + 2]);
    sc->SetValue(n, values[n]);
  }
  auto ca = vtkSmartPointer<vtkCellArray>::New();
  for (int e = 0; e < cells; ++e) {
    vtkIdType ids[8];
    for (int c = 0; c < nodes_per_cell; ++c) ids[c] = conn[e * nodes_per_cell + c];
    ca->InsertNextCell(nodes_per_cell, ids);
  }
  auto* m = new VtkMesh;
  m->grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  m->grid->SetPoints(pts);
  m->grid->SetCells(nodes_per_cell == 8 ? VTK_HEXAHEDRON : VTK_TETRA, ca);
  m->grid->GetPointData()->SetScalars(sc);
  return m;
}

VtkMesh* vtk_image(int dim, const float* values) {
  auto* m = new VtkMesh;
  m->image = vtkSmartPointer<vtkImageData>::New();
  m->image->SetDimensions(dim, dim, dim);
  m->image->SetSpacing(1.0 / (dim - 1), 1.0 / (dim - 1), 1.0 / (dim - 1));
  auto sc = vtkSmartPointer<vtkFloatArray>::New();
  const long n = static_cast<long>(dim) * dim * dim;
  sc->SetNumberOfTuples(n);
  for (long i = 0; i < n; ++i) sc->SetValue(i, values[i]);
  m->image->GetPointData()->SetScalars(sc);
  return m;
}

long vtk_contour(VtkMesh* m, float value) {
  vtkSMPTools::Initialize(1);
  if (m->image) {
    auto fe = vtkSmartPointer<vtkFlyingEdges3D>::New();
    fe->SetInputData(m->image);
    fe->SetValue(0, value);
    fe->ComputeNormalsOff();
    fe->ComputeGradientsOff();
    fe->ComputeScalarsOff();
    fe->Update();
    return fe->GetOutput()->GetNumberOfCells();
  }
  auto cg = vtkSmartPointer<vtkContourGrid>::New();
  cg->SetInputData(m->grid);
  cg->SetValue(0, value);
  cg->ComputeNormalsOff();
  cg->ComputeScalarsOff();
  cg->Update();
  return cg->GetOutput()->GetNumberOfCells();
}

}  // namespace varnix::bench
