// A PLOT3D grid of one 100^3 zone (10^6 nodes, three indices), written big-endian and read
// under the default "swapbytes" 1, as the client's commands read it: "read geom" (first
// record, header, the scan of every node, the zone replies) and "create plot3d part" of
// the whole zone (selection 1 on an iblanked grid, so that every cell is coded; 2
// otherwise). The floor in the same run is a plain read of the same file into memory
// taken the way the server takes its large arrays (BM_PlainRead: the server's allocator, so
// mapped, huge pages where granted, pages taken at once; a read into fresh 4 KB pages would
// measure the page faults, not the reader). Both for C binary and Fortran (form 1, 2), single and
// double reals (prec 0, 1), without and with iblank values (iblank 0, 1); ASCII (form 0)
// is reported. BM_Plot3dRebuild rebuilds the part of the whole zone in place. The goal:
// BM_Plot3dGeom within 1.5x of the floor without iblank values, 2x with them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/file_bench.h"
#include "bench/loopback.h"
#include "bench/plot3d_files.h"
#include "server/core/connections.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/native/data_paths.h"
#include "server/native/geometry_read.h"
#include "server/readers/plot3d/plot3d_grid.h"
#include "server/readers/plot3d/plot3d_parts.h"
#include "server/session/startup.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"

namespace {

using namespace varnix;

constexpr int kSide = 100;

bench::GeneratedFiles files{"varnix_plot3dbench", {}, {}};
std::vector<std::string> made;

std::string grid_name(int form, bool dbl, bool iblank) {
  return "grid_f" + std::to_string(form) + (dbl ? "_r8" : "_r4") + (iblank ? "_ib" : "") + ".xyz";
}

// The single-zone grid: node (i, j, k) at 0.01 (i, j, k); every 97th node blanked.
std::string grid_file(int form, bool dbl, bool iblank) {
  const std::string path = files.dir() + "/" + grid_name(form, dbl, iblank);
  for (const std::string& m : made)
    if (m == path) return path;
  bench::write_plot3d_cube(path, form, kSide, dbl, iblank);
  made.push_back(path);
  return path;
}

bench::CommandLink& client() {
  static bench::CommandLink c("plot3d_bench");
  return c;
}

// The reader set up as the server starts it, for the grid at path; its name in data_dir.
std::string start_reader(const std::string& path, bool dbl) {
  install_store_hooks();
  compute_machine_epsilons();
  select_data_type(DATA_TYPE_PLOT3D);
  alloc_init_tsets(geom_tset_ids[0], TSET_DATA);
  alloc_init_tsets(geom_tset_ids[1], TSET_DATA);
  swap_bytes = 1;
  plot3d_grid_precision = dbl ? 1 : 0;
  std::snprintf(data_dir, sizeof data_dir, "%s", files.dir().c_str());
  return path.substr(path.rfind('/') + 1);
}

void BM_PlainRead(benchmark::State& state) {
  bench::plain_read(state, {grid_file(static_cast<int>(state.range(0)), state.range(1) != 0, state.range(2) != 0)});
}

void BM_Plot3dGeom(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const bool dbl = state.range(1) != 0, iblank = state.range(2) != 0;
  const std::string path = grid_file(form, dbl, iblank);
  if (!client().ok) {
    state.SkipWithError("no link");
    return;
  }
  const std::string name = start_reader(path, dbl);
  std::fflush(stdout);
  for (auto _ : state) {
    if (!bench::plot3d_read_and_build(client(), name, form, kSide, iblank, iblank ? 1 : 2)) {
      state.SkipWithError("the grid did not load");
      break;
    }
    state.PauseTiming();
    int slot = -1;
    delete_part(1, &slot);
    client().drain();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bench::file_bytes(path));
}

void forms(benchmark::internal::Benchmark* b) {
  b->ArgNames({"form", "prec", "iblank"});
  for (int f : {1, 2, 0})
    for (int p : {0, 1})
      for (int ib : {0, 1}) b->Args({f, p, ib});
}

BENCHMARK(BM_PlainRead)->Apply(forms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plot3dGeom)->Apply(forms)->Unit(benchmark::kMillisecond);

// A part of the whole zone rebuilt in place (as a change of grid over the steps rebuilds
// it): the zone read again from the file, its records and ids written over the part's own.
void BM_Plot3dRebuild(benchmark::State& state) {
  const bool iblank = state.range(2) != 0;
  const int form = static_cast<int>(state.range(0));
  const std::string path = grid_file(form, false, iblank);
  const std::string name = start_reader(path, false);
  if (!client().ok || !bench::plot3d_read_and_build(client(), name, form, kSide, iblank, 1))
    return state.SkipWithError("the grid did not load");
  plot3d_iblank_select = 1;
  for (auto _ : state) {
    if (plot3d_part_builder(1, 0, 0, kSide - 1, 1, 0, kSide - 1, 1, 0, kSide - 1, 1, 0) != 0) {
      state.SkipWithError("the part was not rebuilt");
      break;
    }
  }
  int slot = -1;
  delete_part(1, &slot);
  client().drain();
}
BENCHMARK(BM_Plot3dRebuild)
    ->ArgNames({"form", "prec", "iblank"})
    ->Args({1, 0, 1})
    ->Args({2, 0, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return varnix::bench::run_quietly_and_remove(argc, argv, made); }
