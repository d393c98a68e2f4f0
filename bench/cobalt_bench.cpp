// Cobalt geometry: indexing and building a generated C binary file (one quad4 sheet
// part) against a plain read of the same file in the same run - the build should stay
// within 1.5x of the read. And the polygon tesselator on convex and star-shaped polygons
// of 5, 8, 50 and 1000 vertices, reported as time per vertex.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/file_bench.h"
#include "server/core/platform_pool.h"
#include "server/native/cobalt_geometry.h"
#include "server/native/cobalt_parts.h"
#include "server/native/data_files.h"
#include "server/native/geometry_file.h"
#include "server/native/tesselator.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"

namespace {

using namespace varnix;

using bench::put80;
using bench::put_int;

bench::GeneratedFiles files{"cobalt_bench", {}, {}};

// A C binary Cobalt file of one part: an n x n sheet of nodes in z = 0 and its quads.
// Written once per size into the benchmark's folder; the path is returned.
const std::string& sheet_file(int target_nodes) {
  static std::map<int, std::string> made;
  auto it = made.find(target_nodes);
  if (it != made.end()) return it->second;
  const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(target_nodes))));
  const std::string path = files.add("sheet" + std::to_string(target_nodes) + ".geo");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  put80(f, "C Binary");
  put80(f, "generated sheet");
  put80(f, "for the Cobalt benchmark");
  put80(f, "node id off");
  put80(f, "element id off");
  put80(f, "extents");
  const float ext[6] = {0, static_cast<float>(n - 1), 0, static_cast<float>(n - 1), 0, 0};
  std::fwrite(ext, 4, 6, f);
  bench::put_cobalt_part_coords(f, "sheet", static_cast<long>(n) * n, [n](long q, int c) {
    return c == 0 ? static_cast<float>(q % n) : c == 1 ? static_cast<float>(q / n) : 0.0f;
  });
  bench::put_sheet_quads(f, n);
  std::fclose(f);
  return made[target_nodes] = path;
}

// Arguments: the nodes asked for, and the threads of the pool.
void BM_CobaltIndexAndBuild(benchmark::State& state) {
  const std::string& path = sheet_file(static_cast<int>(state.range(0)));
  plat_pool_set_size(static_cast<int>(state.range(1)));
  long nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    part_table_reset();
    geometry_file_reset();
    data_set_reset();
    cobalt_geometry_reset();
    data_type = 10;
    cobalt_format_flag = 1;
    BinC = CBIN;
    swap_bytes = 0;
    for (int& u : used_part_numbers) u = -1;
    state.ResumeTiming();
    if (al_varnix_geometry_summary(path.c_str(), 1, 0) != 0) {
      state.SkipWithError("index failed");
      break;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    const int label = 1;
    const int st = al_create_varnix_parts(1, &label, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, f, 0);
    std::fclose(f);
    if (st != 0 || part_count != 1) {
      state.SkipWithError("build failed");
      break;
    }
    nodes = part_at(0)->nnode;
    benchmark::DoNotOptimize(part_at(0)->coords.get());
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["pool"] = plat_pool_size();
  state.SetItemsProcessed(state.iterations() * nodes);
}

// The floor: the same file read in one pass into fresh memory taken as the build takes
// the new arrays of a part (bench::plain_read).
void BM_PlainFileRead(benchmark::State& state) {
  const std::string& path = sheet_file(static_cast<int>(state.range(0)));
  bench::plain_read(state, path, 0);
}

BENCHMARK(BM_CobaltIndexAndBuild)
    ->ArgsProduct({{1000000, 10000000}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_PlainFileRead)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One polygon of n vertices cut into n - 2 triangles: convex (regular n-gon) or a star
// whose inner vertices make every other corner reflex.
void BM_Tesselate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool star = state.range(1) != 0;
  part_table_reset();
  parts_alloc(0);
  part_count = 1;
  PART* p = part_at(0);
  inpart_alloc(0, ELECON, TRIA3, MAX_TESS_VERT, 3, 0);
  std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * M_PI * i / n;
    const double r = star && (i % 2) ? 0.5 : 1.0;
    x[static_cast<size_t>(i)] = r * std::cos(a);
    y[static_cast<size_t>(i)] = r * std::sin(a);
  }
  for (auto _ : state) {
    tess_begin_polygon();
    for (int i = 0; i < n; ++i) tess_add_vertex(x[static_cast<size_t>(i)], y[static_cast<size_t>(i)], 0.0, i + 1);
    tess_end_polygon(p, 0);
    if (tess_triangle_count != n - 2) {
      state.SkipWithError("wrong triangle count");
      break;
    }
  }
  state.counters["per_vertex"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Tesselate)->ArgsProduct({{5, 8, 50, 1000}, {0, 1}});

}  // namespace

int main(int argc, char** argv) { return varnix::bench::run_and_remove(argc, argv, files.made); }
