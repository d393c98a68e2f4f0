/*
 * Computes the gradient of a point scalar on a tetrahedral mesh and measures how far it is from a
 * known constant vector. The mesh keeps its filter, already wired to the grid, so a timed run is
 * only the filter's execution. The error check reads that filter's last output and so needs a
 * gradient run before it.
 */
#include "bench/vtk/vtk_gradient.h"

#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkDataArray.h>
#include <vtkDataObject.h>
#include <vtkFloatArray.h>
#include <vtkGradientFilter.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkSMPTools.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
#include <cmath>

namespace varnix::bench {

struct VtkGradientMesh {
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  vtkSmartPointer<vtkGradientFilter> filter;
};

VtkGradientMesh* vtk_tetra_mesh(int points, const float* xyz, const float* values, int cells, const int* conn) {
  auto pts = vtkSmartPointer<vtkPoints>::New();
  pts->SetDataTypeToFloat();
  pts->SetNumberOfPoints(points);
  auto f = vtkSmartPointer<vtkFloatArray>::New();
  f->SetName("f");
  f->SetNumberOfTuples(points);
  for (int n = 0; n < points; ++n) {
    pts->SetPoint(n, xyz[3 * n], xyz[3 * n + 1], xyz[3 * n + 2]);
    f->SetValue(n, values[n]);
  }
  auto ca = vtkSmartPointer<vtkCellArray>::New();
  ca->AllocateExact(cells, 4 * static_cast<vtkIdType>(cells));
  for (int e = 0; e < cells; ++e) {
    const vtkIdType ids[4] = {conn[4 * e], conn[4 * e + 1], conn[4 * e + 2], conn[4 * e + 3]};
    ca->InsertNextCell(4, ids);
  }
  auto* m = new VtkGradientMesh;
  m->grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  m->grid->SetPoints(pts);
  m->grid->SetCells(VTK_TETRA, ca);
  m->grid->GetPointData()->AddArray(f);
  m->filter = vtkSmartPointer<vtkGradientFilter>::New();
  m->filter->SetInputData(m->grid);
  // The name must match the array added to the grid above, as that is how the filter finds its
  // input.
  m->filter->SetInputScalars(vtkDataObject::FIELD_ASSOCIATION_POINTS, "f");
  m->filter->SetResultArrayName("grad");
  return m;
}

void vtk_gradient(VtkGradientMesh* m, int threads) {
  vtkSMPTools::Initialize(threads);
  // Marks the filter as changed; otherwise a repeated update would find its output current and
  // compute nothing.
  m->filter->Modified();
  m->filter->Update();
}

double vtk_gradient_error(const VtkGradientMesh* m, const double want[3]) {
  vtkDataArray* g = vtkUnstructuredGrid::SafeDownCast(m->filter->GetOutput())->GetPointData()->GetArray("grad");
  // A missing result counts as an infinite error, not as a perfect 0.
  if (g == nullptr) return HUGE_VAL;
  // The largest absolute difference over all points and components: (1, 2.5, 3) against (1, 2, 3)
  // gives 0.5.
  double worst = 0.0;
  for (vtkIdType n = 0; n < g->GetNumberOfTuples(); ++n)
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(g->GetComponent(n, c) - want[c]));
  return worst;
}

}  // namespace varnix::bench
