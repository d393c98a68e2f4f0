/*
 * Copies a hexahedral mesh into a VTK grid once, then clips it by a plane or a sphere. Both clip
 * entries only build the implicit function and pass it to one shared helper, which runs the filter
 * and returns the output's cell count.
 */
#include "bench/vtk/vtk_clip.h"

#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkFloatArray.h>
#include <vtkImplicitFunction.h>
#include <vtkPlane.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkSMPTools.h>
#include <vtkSmartPointer.h>
#include <vtkSphere.h>
#include <vtkTableBasedClipDataSet.h>
#include <vtkUnstructuredGrid.h>

namespace varnix::bench {

struct VtkClipMesh {
  vtkSmartPointer<vtkUnstructuredGrid> grid;
};

VtkClipMesh* vtk_clip_mesh(int points, const float* xyz, const float* values, int cells, const int* conn) {
  auto pts = vtkSmartPointer<vtkPoints>::New();
  pts->SetDataTypeToFloat();
  pts->SetNumberOfPoints(points);
  auto sc = vtkSmartPointer<vtkFloatArray>::New();
  sc->SetName("f");
  sc->SetNumberOfTuples(points);
  for (int n = 0; n < points; ++n) {
    pts->SetPoint(n, xyz[3 * n], xyz[3 * n + 1], xyz[3 * n + 2]);
    sc->SetValue(n, values[n]);
  }
  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  grid->SetPoints(pts);
  grid->GetPointData()->SetScalars(sc);
  grid->Allocate(cells);
  for (int c = 0; c < cells; ++c) {
    vtkIdType ids[8];
    for (int j = 0; j < 8; ++j) ids[j] = conn[8 * c + j];
    grid->InsertNextCell(VTK_HEXAHEDRON, 8, ids);
  }
  return new VtkClipMesh{grid};
}

namespace {

long clip(VtkClipMesh* mesh, vtkImplicitFunction* f) {
  vtkSMPTools::Initialize(1);
  // A new filter per call makes each call do the whole clip; a kept one would skip it while
  // nothing had changed.
  auto c = vtkSmartPointer<vtkTableBasedClipDataSet>::New();
  c->SetInputData(mesh->grid);
  c->SetClipFunction(f);
  // Keeps the side where the function is negative. The plane's is x - x0: with x0 = 0.5, a point
  // at x = 0.2 gives -0.3 and stays. The sphere's is negative inside.
  c->InsideOutOn();
  c->Update();
  return static_cast<long>(c->GetOutput()->GetNumberOfCells());
}

}  // namespace

long vtk_clip_plane(VtkClipMesh* mesh, double x0) {
  auto p = vtkSmartPointer<vtkPlane>::New();
  p->SetOrigin(x0, 0, 0);
  p->SetNormal(1, 0, 0);
  return clip(mesh, p);
}

long vtk_clip_sphere(VtkClipMesh* mesh, double cx, double cy, double cz, double r) {
  auto s = vtkSmartPointer<vtkSphere>::New();
  s->SetCenter(cx, cy, cz);
  s->SetRadius(r);
  return clip(mesh, s);
}

}  // namespace varnix::bench
