// PLOT3D results on the one 100^3 zone of the grid benchmark (10^6 nodes, three indices),
// single reals written big-endian and read under the default "swapbytes" 1, for C binary
// and Fortran (form 1, 2); ASCII (form 0) is reported.
//   BM_Plot3dRoad: "read geom", "create plot3d part" of the whole zone, "read result" of
//   the Q file and "add scalar" of Density, as the handlers run them. Its floor,
//   BM_PlainRead: the grid file and the Q file's Density block read into fresh memory taken
//   as the server takes its arrays (bench::plain_read_pieces).
//   BM_Plot3dUpdateCoords: "update result" to another step of a five-step moving grid (a
//   results meta file with a grid pattern), on a step (interp 0) or half way between two
//   (interp 1). Its floor, BM_PlainReadCoords: the coordinate bytes of one step file, or
//   of both.
// The goal: each within 1.5x of its floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/file_bench.h"
#include "bench/loopback.h"
#include "bench/plot3d_files.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/readers/plot3d/plot3d_grid.h"
#include "server/results/results_commands.h"
#include "server/results/results_update.h"
#include "server/results/variable_commands.h"
#include "server/session/startup.h"
#include "server/store/active_parts.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/span_setup.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace {

using namespace varnix;

constexpr int kSide = 100;
constexpr long kNodes = static_cast<long>(kSide) * kSide * kSide;
constexpr int kSteps = 5;

bench::GeneratedFiles files{"varnix_plot3dresbench", {}, {}};
std::vector<std::string> made;

std::string noted(const std::string& name) {
  const std::string path = files.dir() + "/" + name;
  for (const std::string& m : made)
    if (m == path) return "";
  made.push_back(path);
  return path;
}

// The grid of step s (0-based): the cube moved 0.5 s along x.
std::string grid_name(int form, int s) {
  return "cube_f" + std::to_string(form) + "_s" + std::to_string(s + 1) + ".xyz";
}
std::string grid_file(int form, int s) {
  const std::string name = grid_name(form, s);
  if (const std::string path = noted(name); !path.empty())
    bench::write_plot3d_cube(path, form, kSide, false, false, 0.5f * static_cast<float>(s));
  return name;
}

// The Q file: sizes, the header, and density, the three momentum components and energy,
// variable h at node n holding h + n / 10^6.
std::string q_file(int form) {
  const std::string name = "cube_f" + std::to_string(form) + ".q";
  if (const std::string path = noted(name); !path.empty()) {
    bench::Plot3dWriter w(path, form);
    w.length(12);
    w.ints({kSide, kSide, kSide});
    w.length(12);
    w.length(16);
    w.reals({0.8f, 1.0f, 1.0e6f, 0.0f}, false);
    w.length(16);
    const uint32_t record = static_cast<uint32_t>(5 * kNodes * 4);
    w.length(record);
    std::vector<float> v(static_cast<size_t>(kNodes));
    for (int h = 1; h <= 5; ++h) {
      for (long n = 0; n < kNodes; ++n)
        v[static_cast<size_t>(n)] = static_cast<float>(h) + 1.0e-6f * static_cast<float>(n);
      w.reals(v, false);
    }
    w.length(record);
  }
  return name;
}

// The meta file of the moving grid: no variables, five steps, the grid pattern.
std::string meta_file(int form) {
  for (int s = 0; s < kSteps; ++s) grid_file(form, s);
  const std::string name = "cube_f" + std::to_string(form) + ".meta";
  if (const std::string path = noted(name); !path.empty()) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f != nullptr) {
      std::fprintf(f, "0 0 1\n%d\n0 1 2 3 4\n1 1\ncube_f%d_s*.xyz\n", kSteps, form);
      std::fclose(f);
    }
  }
  return name;
}

bench::CommandLink& client() {
  static bench::CommandLink c("plot3d_results_bench");
  return c;
}

void start_state() {
  install_store_hooks();
  compute_machine_epsilons();
  select_data_type(DATA_TYPE_PLOT3D);
  alloc_init_tsets(geom_tset_ids[0], TSET_DATA);
  alloc_init_tsets(geom_tset_ids[1], TSET_DATA);
  set_all_parts_active();
  swap_bytes = 1;
  plot3d_grid_precision = plot3d_qr_precision = 0;
  std::snprintf(data_dir, sizeof data_dir, "%s", files.dir().c_str());
}

// "read result" of the file; true when it replies success.
bool read_result_of(const std::string& name) {
  const int p = client().peer;
  ccsint(p, 1);
  ccsstr(p, name.c_str(), static_cast<int>(name.size()));
  read_result();
  int change = 0, status = 0;
  ccrint(p, 1, &change);
  ccrint(p, 1, &status);
  return status == 1;
}

int var_named(const char* name) {
  for (int v = 1; v <= Vsum.numvars; ++v)
    if (const FVAR* f = var_entry(v); f != nullptr && f->defined && std::strcmp(f->name, name) == 0) return v;
  return -1;
}

// "add scalar" of the variable; true when it loads.
bool add_scalar(int v) {
  const int p = client().peer;
  ccsint(p, v);
  add_scalar_ui();
  int status = -1;
  ccrint(p, 1, &status);
  return status == 0;
}

void forget_data_set() {
  int slot = -1;
  delete_part(1, &slot);
  variables_reset();
  free_q_files();
  client().drain();
}

void BM_Plot3dRoad(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const std::string grid = grid_file(form, 0), q = q_file(form);
  if (!client().ok) {
    state.SkipWithError("no link");
    return;
  }
  start_state();
  std::fflush(stdout);
  for (auto _ : state) {
    if (!bench::plot3d_read_and_build(client(), grid, form, kSide, false, 2) || !read_result_of(q)) {
      state.SkipWithError("the data set did not load");
      break;
    }
    const int density = var_named("Density");
    if (density < 0 || !add_scalar(density)) {
      state.SkipWithError("Density did not load");
      break;
    }
    state.PauseTiming();
    forget_data_set();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() *
                          (bench::file_bytes(files.dir() + "/" + grid) + bench::file_bytes(files.dir() + "/" + q) / 5));
}

// Where the first value of a binary file's data begins: after the sizes (and the header
// records of a Q file), inside the data record.
long data_offset(int form, bool q) {
  const long framing = form == 2 ? 8 : 0;
  return 12 + framing + (q ? 16 + framing : 0) + (form == 2 ? 4 : 0);
}

void BM_PlainRead(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const std::string grid = files.dir() + "/" + grid_file(form, 0), q = files.dir() + "/" + q_file(form);
  if (form == 0) {
    // ASCII: the whole grid and the Q file up to the end of its Density block.
    bench::plain_read_pieces(state, {bench::whole_file(grid), {q, 0, static_cast<size_t>(bench::file_bytes(q) / 5)}});
    return;
  }
  bench::plain_read_pieces(state,
                           {bench::whole_file(grid), {q, data_offset(form, true), static_cast<size_t>(4 * kNodes)}});
}

// Loads the moving grid: the first step's grid, the part of the whole zone, the meta file.
bool load_moving(int form) {
  start_state();
  const std::string meta = meta_file(form);
  if (!bench::plot3d_read_and_build(client(), grid_file(form, 0), form, kSide, false, 2) || !read_result_of(meta))
    return false;
  // The spans the client's "get time steps" sets up: the geometry blends between steps.
  init_tspan_defaults(0, 0, tset_of(geom_tset_ids[0]));
  set_active_time_backside(0.0f);
  return update_results() == 0;
}

// The times an iteration moves to: each step in turn, or half way between two steps.
float time_of(long iteration, bool interp) {
  return interp ? 0.5f + static_cast<float>(iteration % (kSteps - 1)) : static_cast<float>(iteration % kSteps);
}

void BM_Plot3dUpdateCoords(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const bool interp = state.range(1) != 0;
  if (!client().ok || !load_moving(form)) {
    state.SkipWithError("the moving grid did not load");
    return;
  }
  std::fflush(stdout);
  long it = 1;
  for (auto _ : state) {
    set_active_time_backside(time_of(it++, interp));
    if (update_results() != 0) {
      state.SkipWithError("the update failed");
      break;
    }
    benchmark::DoNotOptimize(part_at(part_slot(1))->coords.get());
  }
  state.SetBytesProcessed(state.iterations() * 12 * kNodes * (interp ? 2 : 1));
  forget_data_set();
}

void BM_PlainReadCoords(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const bool interp = state.range(1) != 0;
  std::vector<bench::FilePiece> pieces;
  for (int s = 0; s < (interp ? 2 : 1); ++s) {
    const std::string path = files.dir() + "/" + grid_file(form, s + 1);
    pieces.push_back(form == 0 ? bench::whole_file(path)
                               : bench::FilePiece{path, data_offset(form, false), static_cast<size_t>(12 * kNodes)});
  }
  bench::plain_read_pieces(state, pieces);
}

void forms(benchmark::internal::Benchmark* b) {
  b->ArgNames({"form"});
  for (int f : {1, 2, 0}) b->Args({f});
}

void forms_interp(benchmark::internal::Benchmark* b) {
  b->ArgNames({"form", "interp"});
  for (int f : {1, 2, 0})
    for (int i : {0, 1}) b->Args({f, i});
}

BENCHMARK(BM_PlainRead)->Apply(forms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plot3dRoad)->Apply(forms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadCoords)->Apply(forms_interp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plot3dUpdateCoords)->Apply(forms_interp)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return varnix::bench::run_quietly_and_remove(argc, argv, made); }
