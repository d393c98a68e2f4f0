// Point location and interpolation of a node scalar, all points in one run of
// query_values_at_many_points, in a hexa8 mesh of 10^6 cells (a 100^3 lattice) and a
// tetra4 mesh of about 10^6 (55^3 cells cut into six), at 10^6 random points (a fresh
// search for each) and at 10^6 coherent ones (each close to the one before, so the walk
// finds it), every run building the search records afresh:
// BM_LocateInterpolate/mesh:M/order:O/pool:P (M 0 hexa8, 1 tetra4; O 0 random, 1
// coherent; P threads of the worker pool, the records built on one either way). The field
// is f = 1 + 2x + 3y + 4z.
//
// BM_SearchRecordBuild/mesh:M/pool:P: the search record of the same meshes alone, built
// by force in every run on a pool of P threads.
//
// BM_PointGetQuery: one "point get query" through a socket pair in the link table (the
// handler tests' link pair), along a cursor path that moves one element per call (the walk from the last
// element answers).
//
// Built as point_query_vtk_bench when CMake finds VTK, the same program also runs
// BM_VtkProbe/mesh:M/order:O: vtkStaticCellLocator and vtkProbeFilter on the same mesh,
// points and field, the locator built in every run, its values checked against ours.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/loopback.h"
#include "server/core/connections.h"
#include "server/core/platform_pool.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/elements/search_grid.h"
#include "server/results/point_location.h"
#include "server/results/point_queries.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "tests/support/mesh_parts.h"

#ifdef VARNIX_WITH_VTK
#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkDataArray.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProbeFilter.h>
#include <vtkSmartPointer.h>
#include <vtkStaticCellLocator.h>
#include <vtkUnstructuredGrid.h>
#endif

namespace {

using namespace varnix;

constexpr int kPoints = 1000000;
constexpr int kVariable = 1;

float field(float x, float y, float z) { return 1.0f + 2.0f * x + 3.0f * y + 4.0f * z; }

struct Mesh {
  int cells_per_axis;
  int slot = -1;
  test::Lattice lattice;
};

// The two meshes, each in a store of its own: building one resets the store.
int current_mesh = -1;

test::Lattice lattice_of(int mesh) {
  const int n = mesh == 0 ? 100 : 55;
  return test::Lattice{n, n, n, 1.0f / n, 0, 0, 0};
}

void use_mesh(int mesh) {
  if (current_mesh == mesh) return;
  // What start-up sets before any command.
  compute_machine_epsilons();
  set_undef_value(-1.2345e-10f);
  parts_free_all();
  part_count = 0;
  for (int& s : part_slot_map) s = -1;
  variables_reset();
  set_model_is_2d(0);
  set_geometry_change(NO_CHANGE);
  if (vars_alloc_slot(kVariable, 1) < 0 || test::define_test_variable(kVariable, SCALAR, PER_NODE, "f") < 0) {
    std::fprintf(stderr, "point_query_bench: no variable\n");
    std::exit(1);
  }
  const test::Lattice L = lattice_of(mesh);
  const int slot = mesh == 0 ? test::make_hexa_mesh(1, L) : test::make_tetra_mesh(1, L);
  if (slot < 0 || test::fill_node_values(slot, kVariable, [](float x, float y, float z) {
                    return std::array<float, 9>{field(x, y, z)};
                  }) < 0) {
    std::fprintf(stderr, "point_query_bench: no mesh\n");
    std::exit(1);
  }
  current_mesh = mesh;
}

// Random points in the unit cube, or a path of close points: each a third of a cell of
// the hexa mesh from the one before, the heading turning slowly, kept inside the cube.
const std::vector<std::array<float, 3>>& points(int order) {
  static std::vector<std::array<float, 3>> sets[2];
  auto& s = sets[order];
  if (!s.empty()) return s;
  std::mt19937 g(12345);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  s.reserve(kPoints);
  if (order == 0) {
    for (int i = 0; i < kPoints; ++i) s.push_back({u(g), u(g), u(g)});
    return s;
  }
  std::normal_distribution<float> turn(0.0f, 0.2f);
  float p[3] = {0.5f, 0.5f, 0.5f}, d[3] = {1, 0.3f, 0.2f};
  const float step = 0.33f / 100.0f;
  for (int i = 0; i < kPoints; ++i) {
    for (float& c : d) c += turn(g);
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; ++a) {
      d[a] /= len;
      p[a] += step * d[a];
      if (p[a] < 0.001f || p[a] > 0.999f) {
        d[a] = -d[a];
        p[a] = std::fmin(0.999f, std::fmax(0.001f, p[a]));
      }
    }
    s.push_back({p[0], p[1], p[2]});
  }
  return s;
}

// Ours over all points, in one run of query_values_at_many_points; the values land in out.
void run_ours(const std::vector<std::array<float, 3>>& pts, int order, std::vector<float>* out) {
  const int number = 1;
  PointQuery q;
  const int var = kVariable;
  q.nscalars = 1;
  q.scalars = &var;
  float unused = 0;
  search_time = -1.0f;  // the records are built afresh in every run
  PointRun run;
  run.count = static_cast<int>(pts.size());
  run.points = pts[0].data();
  run.nparts = 1;
  run.part_numbers = &number;
  run.search_each = order == 0 ? 1 : 0;
  query_values_at_many_points(run, q, out->data(), &unused, &unused, nullptr);
}

void check(const std::vector<std::array<float, 3>>& pts, const std::vector<float>& values, const char* who) {
  for (size_t i = 0; i < pts.size(); ++i) {
    const float want = field(pts[i][0], pts[i][1], pts[i][2]);
    if (std::fabs(values[i] - want) > 1e-4f * 10.0f) {
      std::fprintf(stderr, "%s: point %zu (%g %g %g) gives %g, not %g\n", who, i, pts[i][0], pts[i][1], pts[i][2],
                   values[i], want);
      std::exit(1);
    }
  }
}

void BM_LocateInterpolate(benchmark::State& state) {
  const int mesh = static_cast<int>(state.range(0)), order = static_cast<int>(state.range(1));
  plat_pool_set_size(static_cast<int>(state.range(2)));
  use_mesh(mesh);
  const auto& pts = points(order);
  std::vector<float> values(pts.size());
  for (auto _ : state) {
    run_ours(pts, order, &values);
    benchmark::DoNotOptimize(values.data());
  }
  check(pts, values, "query_values_at_points");
  const PART& p = *Parts[0];
  const SRCHG& r = *p.srchg;
  // The record with its candidate grid; while it is built, one more word per entry (the
  // third-axis ranges the grid is filed by) is held besides.
  const double bytes = static_cast<double>(r.qxyz[0].size() + r.qxyz[1].size()) * sizeof(uint32_t) +
                       static_cast<double>(r.elems.size()) * sizeof(SRCH_ELEM) +
                       static_cast<double>(r.grid_start.size()) * sizeof(int32_t) +
                       static_cast<double>(r.grid_entries.size()) * sizeof(SRCH_REF) + sizeof(SRCHG);
  state.counters["record_bytes_per_cell"] = bytes / r.nentries;
  state.counters["peak_bytes_per_cell"] = (bytes + static_cast<double>(r.nentries) * sizeof(uint32_t)) / r.nentries;
  state.counters["us_per_point"] =
      benchmark::Counter(static_cast<double>(pts.size()) * 1e-6,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LocateInterpolate)
    ->ArgNames({"mesh", "order", "pool"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1, PLAT_POOL_MAX}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The search record of the mesh alone, built afresh in every run (what a forced rebuild
// costs a query or a trace at a new time step).
void BM_SearchRecordBuild(benchmark::State& state) {
  const int mesh = static_cast<int>(state.range(0));
  plat_pool_set_size(static_cast<int>(state.range(1)));
  use_mesh(mesh);
  const int slot = 0;
  int skin = 0;
  for (auto _ : state) {
    if (init_search_parts(1, &slot, &skin, 1) < 0) {
      std::fprintf(stderr, "point_query_bench: no search record\n");
      std::exit(1);
    }
    benchmark::DoNotOptimize(Parts[0]->srchg->grid_entries.data());
  }
  state.counters["ns_per_cell"] =
      benchmark::Counter(static_cast<double>(Parts[0]->srchg->nentries) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SearchRecordBuild)
    ->ArgNames({"mesh", "pool"})
    ->ArgsProduct({{0, 1}, {1, PLAT_POOL_MAX}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ---- "point get query" through the link ----

struct QueryLink {
  int server_link = -1;
  int client_link = -1;
};

QueryLink& query_link() {
  static QueryLink q = [] {
    QueryLink x;
    // A connected socket pair, as the handler tests' link pair is.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      std::fprintf(stderr, "point_query_bench: no socket pair\n");
      std::exit(1);
    }
    x.server_link = bench::add_link(fds[0], 1, "point_query_bench");
    x.client_link = bench::add_link(fds[1], 1, "point_query_bench");
    return x;
  }();
  return q;
}

// One request and its whole reply; the value it gave.
float point_get_query(const QueryLink& q, const float p[3], int search) {
  ccsfar(q.client_link, p, 3);
  ccsint(q.client_link, kVariable);
  ccsint(q.client_link, search);
  ccsint(q.client_link, 0);
  given_xyz_return_value();
  int found = 0, part = 0, element = 0, n = 0;
  float value = 0;
  ccrint(q.client_link, 1, &found);
  if (found != 1) return -1.0f;
  ccrint(q.client_link, 1, &part);
  ccrint(q.client_link, 1, &element);
  ccrfar(q.client_link, 1, &value, 1, &n);
  return value;
}

void BM_PointGetQuery(benchmark::State& state) {
  use_mesh(0);
  const QueryLink& q = query_link();
  client_connection = q.server_link;
  // The cursor crosses one cell per call along x, turning at the ends of the rows.
  const float h = 1.0f / 100.0f;
  float p[3] = {0.5f * h, 0.5f * h + 0.37f, 0.5f * h + 0.61f};
  float dx = h;
  point_get_query(q, p, 1);
  long calls = 0;
  for (auto _ : state) {
    p[0] += dx;
    if (p[0] > 1.0f || p[0] < 0.0f) {
      dx = -dx;
      p[0] += 2 * dx;
      p[1] += h;
      if (p[1] > 1.0f) p[1] -= 0.9f;
    }
    const float v = point_get_query(q, p, 0);
    if (std::fabs(v - field(p[0], p[1], p[2])) > 1e-3f) {
      std::fprintf(stderr, "point get query: %g at (%g %g %g)\n", v, p[0], p[1], p[2]);
      std::exit(1);
    }
    ++calls;
  }
  state.SetItemsProcessed(calls);
}
BENCHMARK(BM_PointGetQuery)->Unit(benchmark::kMicrosecond);

#ifdef VARNIX_WITH_VTK
// ---- VTK: the same mesh, points and field ----

struct VtkCase {
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  vtkSmartPointer<vtkPolyData> probes[2];
};

// The store's mesh as an unstructured grid (VTK's hexahedron numbers its nodes around the
// lower face, then the upper one), with the node field.
vtkSmartPointer<vtkUnstructuredGrid> grid_of_part(const PART& p) {
  auto pts = vtkSmartPointer<vtkPoints>::New();
  pts->SetDataTypeToFloat();
  pts->SetNumberOfPoints(p.nnode);
  auto f = vtkSmartPointer<vtkFloatArray>::New();
  f->SetName("f");
  f->SetNumberOfTuples(p.nnode);
  const auto& c = *p.coords;
  const auto& values = p.va[kVariable]->rn->sca;
  for (int n = 1; n <= p.nnode; ++n) {
    const size_t i = static_cast<size_t>(n);
    pts->SetPoint(n - 1, c[0][i], c[1][i], c[2][i]);
    f->SetValue(n - 1, values[i]);
  }
  auto g = vtkSmartPointer<vtkUnstructuredGrid>::New();
  g->SetPoints(pts);
  g->GetPointData()->AddArray(f);
  if (p.num_elems[HEXA8] > 0) {
    g->Allocate(p.num_elems[HEXA8]);
    // Ours: 1-4 the upper face (x-,y-), (x-,y+), (x+,y+), (x+,y-); 5-8 the lower.
    static const int order[8] = {4, 7, 6, 5, 0, 3, 2, 1};
    for (int e = 0; e < p.num_elems[HEXA8]; ++e) {
      vtkIdType ids[8];
      for (int j = 0; j < 8; ++j) ids[j] = (*p.ele_con[HEXA8])[e][order[j]] - 1;
      g->InsertNextCell(VTK_HEXAHEDRON, 8, ids);
    }
  } else {
    g->Allocate(p.num_elems[TETRA4]);
    for (int e = 0; e < p.num_elems[TETRA4]; ++e) {
      vtkIdType ids[4];
      for (int j = 0; j < 4; ++j) ids[j] = (*p.ele_con[TETRA4])[e][j] - 1;
      g->InsertNextCell(VTK_TETRA, 4, ids);
    }
  }
  return g;
}

VtkCase& vtk_case(int mesh) {
  static VtkCase cases[2];
  VtkCase& k = cases[mesh];
  if (k.grid) return k;
  use_mesh(mesh);
  k.grid = grid_of_part(*Parts[0]);
  for (int order = 0; order < 2; ++order) {
    auto pts = vtkSmartPointer<vtkPoints>::New();
    pts->SetDataTypeToFloat();
    const auto& ps = points(order);
    pts->SetNumberOfPoints(static_cast<vtkIdType>(ps.size()));
    for (size_t i = 0; i < ps.size(); ++i) pts->SetPoint(static_cast<vtkIdType>(i), ps[i][0], ps[i][1], ps[i][2]);
    k.probes[order] = vtkSmartPointer<vtkPolyData>::New();
    k.probes[order]->SetPoints(pts);
  }
  return k;
}

void BM_VtkProbe(benchmark::State& state) {
  const int mesh = static_cast<int>(state.range(0)), order = static_cast<int>(state.range(1));
  VtkCase& k = vtk_case(mesh);
  // VTK's threads as it starts them (its SMP default, every processor): the probe of an
  // unstructured source runs its points on one thread in 9.1, the static locator builds
  // on them all.
  vtkSmartPointer<vtkDataArray> out;
  for (auto _ : state) {
    // A fresh locator in every run, as ours builds its records afresh.
    auto locator = vtkSmartPointer<vtkStaticCellLocator>::New();
    auto probe = vtkSmartPointer<vtkProbeFilter>::New();
    probe->SetInputData(k.probes[order]);
    probe->SetSourceData(k.grid);
    probe->SetCellLocatorPrototype(locator);
    probe->Update();
    out = probe->GetOutput()->GetPointData()->GetArray("f");
    benchmark::DoNotOptimize(out.GetPointer());
  }
  const auto& pts = points(order);
  std::vector<float> values(pts.size());
  for (size_t i = 0; i < pts.size(); ++i)
    values[i] = static_cast<float>(out->GetComponent(static_cast<vtkIdType>(i), 0));
  check(pts, values, "vtkProbeFilter");
}
BENCHMARK(BM_VtkProbe)
    ->ArgNames({"mesh", "order"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
#endif

}  // namespace

BENCHMARK_MAIN();
