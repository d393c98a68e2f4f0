/*
 * Copies a tetrahedral mesh with node velocities into a VTK grid, traces streamlines through it
 * and reduces them to a point count and a drift from a circle. vtk_trace_grid runs first and
 * returns a shared handle; vtk_streamlines takes the grid from it, and the tracer finds the
 * velocity there as the active point vectors.
 */
#include "bench/vtk/vtk_streamlines.h"

#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkStreamTracer.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
#include <cmath>

namespace varnix::bench {

struct VtkTraceGrid {
  vtkSmartPointer<vtkUnstructuredGrid> grid;
};

std::shared_ptr<VtkTraceGrid> vtk_trace_grid(const std::vector<float>& xyz, const std::vector<int>& tets,
                                             const std::vector<float>& velocity) {
  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  auto pts = vtkSmartPointer<vtkPoints>::New();
  pts->SetDataTypeToFloat();
  // The node count comes from xyz alone, so velocity must hold at least as many floats.
  const vtkIdType nn = static_cast<vtkIdType>(xyz.size() / 3);
  pts->SetNumberOfPoints(nn);
  for (vtkIdType i = 0; i < nn; ++i) pts->SetPoint(i, xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
  grid->SetPoints(pts);
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  const vtkIdType nc = static_cast<vtkIdType>(tets.size() / 4);
  cells->AllocateExact(nc, 4 * nc);
  for (vtkIdType c = 0; c < nc; ++c) {
    const vtkIdType ids[4] = {tets[4 * c], tets[4 * c + 1], tets[4 * c + 2], tets[4 * c + 3]};
    cells->InsertNextCell(4, ids);
  }
  grid->SetCells(VTK_TETRA, cells);
  auto vel = vtkSmartPointer<vtkFloatArray>::New();
  vel->SetName("v");
  vel->SetNumberOfComponents(3);
  vel->SetNumberOfTuples(nn);
  for (vtkIdType i = 0; i < nn; ++i) vel->SetTuple3(i, velocity[3 * i], velocity[3 * i + 1], velocity[3 * i + 2]);
  grid->GetPointData()->SetVectors(vel);

  auto out = std::make_shared<VtkTraceGrid>();
  out->grid = grid;
  return out;
}

VtkStreamlineResult vtk_streamlines(const VtkTraceGrid& grid, const std::vector<float>& seeds, float step,
                                    float length) {
  auto seed = vtkSmartPointer<vtkPolyData>::New();
  auto sp = vtkSmartPointer<vtkPoints>::New();
  // An incomplete triple at the end is dropped: with 7 floats only i = 0 and i = 3 pass.
  for (size_t i = 0; i + 2 < seeds.size(); i += 3) sp->InsertNextPoint(seeds[i], seeds[i + 1], seeds[i + 2]);
  seed->SetPoints(sp);

  auto tracer = vtkSmartPointer<vtkStreamTracer>::New();
  tracer->SetInputData(grid.grid);
  tracer->SetSourceData(seed);
  tracer->SetIntegratorTypeToRungeKutta4();
  tracer->SetInterpolatorTypeToCellLocator();
  tracer->SetIntegrationStepUnit(vtkStreamTracer::LENGTH_UNIT);
  tracer->SetInitialIntegrationStep(step);
  tracer->SetMaximumPropagation(length);
  // At a fixed step a line reaches `length` after about length / step steps, so this cap matters
  // only beyond a million of them.
  tracer->SetMaximumNumberOfSteps(1000000);
  tracer->SetIntegrationDirectionToForward();
  tracer->SetComputeVorticity(false);
  tracer->Update();

  VtkStreamlineResult r;
  vtkPoints* out = tracer->GetOutput()->GetPoints();
  // Without output points the result keeps its zeros.
  if (out == nullptr) return r;
  r.points = out->GetNumberOfPoints();
  for (vtkIdType i = 0; i < r.points; ++i) {
    double p[3];
    out->GetPoint(i, p);
    // Distance from the z axis against radius 0.5: (0.33, 0.44) has r = 0.55 and so a drift of
    // 0.1.
    r.drift = std::max(r.drift, std::fabs(std::hypot(p[0], p[1]) - 0.5) / 0.5);
  }
  return r;
}

}  // namespace varnix::bench
