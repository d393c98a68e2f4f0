/*
 * Turns plain arrays into VTK data sets and runs contour, plane-cut and probe filters on them. A
 * mesh is built once, as an unstructured grid or as an image, and the filter calls then read it.
 * Each of those calls sets VTK's thread count first and makes its own filter, so it does the full
 * work every time. The contour takes either kind of mesh, while the cut and the probe need the
 * unstructured grid.
 */
#include "bench/vtk/vtk_contour.h"

#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkCompositeDataSet.h>
#include <vtkContourGrid.h>
#include <vtkCutter.h>
#include <vtkDataArray.h>
#include <vtkDataObject.h>
#include <vtkFloatArray.h>
#include <vtkFlyingEdges3D.h>
#include <vtkImageData.h>
#include <vtkPlane.h>
#include <vtkPlaneCutter.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProbeFilter.h>
#include <vtkSMPTools.h>
#include <vtkSmartPointer.h>
#include <vtkStaticCellLocator.h>
#include <vtkUnstructuredGrid.h>

namespace varnix::bench {

// A builder sets just one of the two pointers and leaves the other null; the contour tells the
// kinds apart by testing the image.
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
    // Room for the larger cell type, so nodes_per_cell must not exceed 8. The ids are widened here
    // because VTK's id type may be wider than int.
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
  // Makes the image span 0 to 1 on each axis: dim 5 gives a spacing of 0.25, with points at 0,
  // 0.25, 0.5, 0.75 and 1. It needs dim of at least 2, as 1 would divide by zero.
  m->image->SetSpacing(1.0 / (dim - 1), 1.0 / (dim - 1), 1.0 / (dim - 1));
  auto sc = vtkSmartPointer<vtkFloatArray>::New();
  // Widened before multiplying, since dim^3 passes the int range from dim 1291 on.
  const long n = static_cast<long>(dim) * dim * dim;
  sc->SetNumberOfTuples(n);
  for (long i = 0; i < n; ++i) sc->SetValue(i, values[i]);
  m->image->GetPointData()->SetScalars(sc);
  return m;
}

long vtk_contour(VtkMesh* m, float value, int threads) {
  vtkSMPTools::Initialize(threads);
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

long vtk_cut_plane(VtkMesh* m, const double origin[3], const double normal[3], int cutter, int threads) {
  vtkSMPTools::Initialize(threads);
  auto plane = vtkSmartPointer<vtkPlane>::New();
  plane->SetOrigin(origin[0], origin[1], origin[2]);
  plane->SetNormal(normal[0], normal[1], normal[2]);
  if (cutter == 0) {
    auto c = vtkSmartPointer<vtkCutter>::New();
    c->SetInputData(m->grid);
    c->SetCutFunction(plane);
    // With cut scalars off, the output carries the mesh's own point scalars, interpolated, instead
    // of the plane function's values. This matches the attribute interpolation turned on for the
    // other cutter.
    c->GenerateCutScalarsOff();
    c->Update();
    return c->GetOutput()->GetNumberOfCells();
  }
  // A fresh cut: no sphere tree, which only pays across many cuts of one input.
  auto c = vtkSmartPointer<vtkPlaneCutter>::New();
  c->SetInputData(m->grid);
  c->SetPlane(plane);
  c->ComputeNormalsOff();
  c->BuildTreeOff();
  c->InterpolateAttributesOn();
  c->Update();
  // The output is taken as a plain data object because it may be one polydata or a composite of
  // pieces; both can report a total cell count.
  vtkDataObject* out = c->GetOutputDataObject(0);
  if (auto* poly = vtkPolyData::SafeDownCast(out)) return poly->GetNumberOfCells();
  if (auto* parts = vtkCompositeDataSet::SafeDownCast(out)) return parts->GetNumberOfCells();
  return 0;
}

void vtk_probe_points(VtkMesh* m, int n, const float* points, float* values) {
  vtkSMPTools::Initialize(1);
  auto pts = vtkSmartPointer<vtkPoints>::New();
  pts->SetDataTypeToFloat();
  pts->SetNumberOfPoints(n);
  for (int i = 0; i < n; ++i) pts->SetPoint(i, points[3 * i], points[3 * i + 1], points[3 * i + 2]);
  auto probes = vtkSmartPointer<vtkPolyData>::New();
  probes->SetPoints(pts);
  auto locator = vtkSmartPointer<vtkStaticCellLocator>::New();
  auto probe = vtkSmartPointer<vtkProbeFilter>::New();
  probe->SetInputData(probes);
  probe->SetSourceData(m->grid);
  probe->SetCellLocatorPrototype(locator);
  probe->Update();
  vtkDataArray* f = probe->GetOutput()->GetPointData()->GetScalars();
  // The filter still writes a value for a point that lies in no cell, so the value alone can't
  // show a miss. This mask does: 0 marks a miss, which becomes NaN below.
  vtkDataArray* valid = probe->GetOutput()->GetPointData()->GetArray(probe->GetValidPointMaskArrayName());
  for (int i = 0; i < n; ++i) {
    const bool hit = valid == nullptr || valid->GetComponent(i, 0) != 0;
    values[i] = hit && f != nullptr ? static_cast<float>(f->GetComponent(i, 0)) : __builtin_nanf("");
  }
}

}  // namespace varnix::bench
