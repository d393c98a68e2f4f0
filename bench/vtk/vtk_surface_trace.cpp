/*
 * Wraps a triangle surface with point vectors in a VTK object and traces lines that stay on that
 * surface. vtk_shell copies the plain arrays into VTK, vtk_surface_streamlines may then run on the
 * shell repeatedly with a new tracer each time, and vtk_shell_free ends its life.
 */
#include "bench/vtk/vtk_surface_trace.h"

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkStreamTracer.h>

#include <algorithm>
#include <cmath>

namespace varnix::bench {

struct VtkShell {
  vtkSmartPointer<vtkPolyData> surface;
};

// The caller owns the returned shell and must pass it to vtk_shell_free once.
VtkShell* vtk_shell(int points, const float* xyz, const float* vectors, int triangles, const int* conn) {
  auto pts = vtkSmartPointer<vtkPoints>::New();
  pts->SetDataTypeToFloat();
  pts->SetNumberOfPoints(points);
  for (int i = 0; i < points; ++i) pts->SetPoint(i, xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  cells->AllocateExact(triangles, 3 * static_cast<vtkIdType>(triangles));
  for (int t = 0; t < triangles; ++t) {
    const vtkIdType ids[3] = {conn[3 * t], conn[3 * t + 1], conn[3 * t + 2]};
    cells->InsertNextCell(3, ids);
  }
  auto v = vtkSmartPointer<vtkFloatArray>::New();
  v->SetName("velocity");
  v->SetNumberOfComponents(3);
  v->SetNumberOfTuples(points);
  for (int i = 0; i < points; ++i) v->SetTuple3(i, vectors[3 * i], vectors[3 * i + 1], vectors[3 * i + 2]);
  auto* shell = new VtkShell;
  shell->surface = vtkSmartPointer<vtkPolyData>::New();
  shell->surface->SetPoints(pts);
  shell->surface->SetPolys(cells);
  shell->surface->GetPointData()->SetVectors(v);
  return shell;
}

void vtk_shell_free(VtkShell* shell) { delete shell; }

long vtk_surface_streamlines(VtkShell* shell, int seeds, const float* xyz, double step, double length, double* drift) {
  auto sp = vtkSmartPointer<vtkPoints>::New();
  for (int i = 0; i < seeds; ++i) sp->InsertNextPoint(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
  auto source = vtkSmartPointer<vtkPolyData>::New();
  source->SetPoints(sp);
  auto tracer = vtkSmartPointer<vtkStreamTracer>::New();
  tracer->SetInputData(shell->surface);
  tracer->SetSourceData(source);
  tracer->SetIntegratorTypeToRungeKutta4();
  tracer->SetSurfaceStreamlines(true);
  tracer->SetIntegrationDirectionToForward();
  tracer->SetIntegrationStepUnit(vtkStreamTracer::LENGTH_UNIT);
  tracer->SetInitialIntegrationStep(step);
  tracer->SetMaximumPropagation(length);
  // Four times the steps a line of `length` needs, plus 10, so the length ends it first: length 2
  // and step 0.5 give 26. The step must not be 0.
  tracer->SetMaximumNumberOfSteps(static_cast<vtkIdType>(4 * length / step) + 10);
  tracer->SetComputeVorticity(false);
  tracer->Update();
  vtkPolyData* out = tracer->GetOutput();
  double d = 0;
  const vtkIdType n = out->GetNumberOfPoints();
  // With no output points the loop is skipped, so the drift and the count are both 0.
  for (vtkIdType i = 0; i < n; ++i) {
    double p[3];
    out->GetPoint(i, p);
    // z plays no part: (0.9, 1.2) lies 1.5 from the axis and so deviates by 0.5.
    d = std::max(d, std::fabs(std::sqrt(p[0] * p[0] + p[1] * p[1]) - 1.0));
  }
  *drift = d;
  return static_cast<long>(n);
}

}  // namespace varnix::bench
