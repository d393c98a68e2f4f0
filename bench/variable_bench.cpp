// Loads a per-node scalar of 5 x 10^6 values from one global section, from a C binary
// file and from an ASCII file, against a plain read of the same file's bytes. The goal:
// the C binary load within 1.5x of the plain read of its file.
//
// One part of 5 x 10^6 nodes maps node i to file node i, as the builder records it for a
// part on the whole list; in BM_LoadBinaryShuffledMap the same part takes the file nodes
// in a shuffled order, so every value goes through the map. The binary loads run on a pool
// of 1 or 8 threads (the argument). Every iteration marks the values stale so that the
// load reads the section again (the step index is built once).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_size.h"
#include "bench/file_bench.h"
#include "server/core/platform_pool.h"
#include "server/native/data_files.h"
#include "server/native/geometry_file.h"
#include "server/native/variable_loading.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace {

using namespace varnix;

// 5 x 10^6 values, or about VARNIX_BENCH_CELLS.
const int kValues = static_cast<int>(varnix::bench::bench_cells(5000000));

bench::GeneratedFiles files{"varnix_bench", {}, {}};

struct Case {
  std::string dir;
  std::string binary_file;
  std::string ascii_file;
  int v_bin = 0;
  int v_ascii = 0;
  bool ok = false;
};

std::string write_files(Case* c) {
  c->dir = files.dir();
  c->binary_file = files.add("pbin00");
  c->ascii_file = files.add("pasc00");
  std::vector<float> vals(kValues);
  for (int i = 0; i < kValues; ++i) vals[static_cast<size_t>(i)] = static_cast<float>(i % 1000) * 0.5f;
  std::FILE* f = std::fopen(c->binary_file.c_str(), "wb");
  if (f == nullptr) return "open";
  char desc[80] = "pressure";
  std::fwrite(desc, 1, 80, f);
  std::fwrite(vals.data(), 4, vals.size(), f);
  std::fclose(f);
  f = std::fopen(c->ascii_file.c_str(), "wb");
  if (f == nullptr) return "open";
  std::fputs("pressure\n", f);
  for (int i = 0; i < kValues; ++i) {
    std::fprintf(f, "%12.5e", static_cast<double>(vals[static_cast<size_t>(i)]));
    if (i % 6 == 5 || i == kValues - 1) std::fputc('\n', f);
  }
  std::fclose(f);
  return "";
}

int file_variable(const std::string& pattern) {
  const int v = vars_new_slot(0, 0);
  FVAR& f = *Vars[static_cast<size_t>(v)];
  f.type = SCALAR;
  f.vref = PER_NODE;
  f.defined = 1;
  f.modl.tset = 1;
  f.modl.has_vin = 1;
  std::snprintf(f.modl.r->vf_fname, sizeof f.modl.r->vf_fname, "%s", pattern.c_str());
  set_tspan_cur_step(v, 0, 0.0f);
  return v;
}

Case& the_case() {
  static Case c = [] {
    Case k;
    if (!write_files(&k).empty()) return k;
    swap_bytes = 0;
    data_type = 10;
    if (alloc_init_tsets(1, TSET_DATA) != 0) return k;
    tset_of(1)->nsteps = 1;
    tset_of(1)->fname_start = 0;
    num_global_nodes = kValues;
    Pbuild.assign(2, PBUILD{});
    Pbuild[1].file_lab_num = 1;
    Pbuild[1].nnodes = kValues;
    Extpn_to_filepn.assign(2, 1);
    file_part_count = 1;
    max_file_lab_num = 1;
    if (parts_alloc(0) < 0) return k;
    part_count = 1;
    part_slot_map[1] = 0;
    PART& p = *Parts[0];
    p.gui_part_num = 1;
    p.loaded = 1;
    p.nnode = kValues;
    p.file_lab_num = 1;
    p.file_seq_num = 1;
    p.fnode_map.resize(static_cast<size_t>(kValues) + 1);
    k.v_bin = file_variable(k.dir + "/pbin**");
    k.v_ascii = file_variable(k.dir + "/pasc**");
    k.ok = k.v_bin > 0 && k.v_ascii > 0;
    return k;
  }();
  return c;
}

// The part's node map: the identity (recorded as the builder records it), or a shuffle.
void set_node_map(bool shuffled) {
  PART& p = *Parts[0];
  std::iota(p.fnode_map.begin(), p.fnode_map.end(), 0);
  p.fnode_map_identity = !shuffled;
  if (shuffled) std::shuffle(p.fnode_map.begin() + 1, p.fnode_map.end(), std::mt19937(11));
}

// The floor: the whole file read in one call into memory kept between reads, as the
// values' array is, and taken as the server takes it (bench::plain_read). Its block starts
// on a page, as the load's mapped arrays do: the system's copy from its file cache is up
// to twice as slow into a destination a few bytes off the source's alignment (a heap
// block's start), which would flatter the load.
void plain_read(benchmark::State& state, const std::string& name) {
  bench::plain_read(state, {name}, bench::Floor::kept);
}

void load(benchmark::State& state, int v, int kind, bool shuffled = false, int pool = PLAT_POOL_MAX) {
  BinC = kind;
  plat_pool_set_size(pool);
  set_node_map(shuffled);
  PART& p = *Parts[0];
  for (auto _ : state) {
    if (static_cast<size_t>(v) < p.va.size() && p.va[static_cast<size_t>(v)])
      p.va[static_cast<size_t>(v)]->time = -1.0f;
    if (add_fvar(v, 1, 0, 0) != 0) {
      state.SkipWithError("load failed");
      break;
    }
  }
  state.counters["time_per_value"] =
      benchmark::Counter(kValues, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_bytes_per_value"] = bench::peak_resident_bytes() / kValues;
  plat_pool_set_size(PLAT_POOL_MAX);
}

void BM_PlainReadBinary(benchmark::State& state) {
  Case& c = the_case();
  if (!c.ok) return state.SkipWithError("set-up failed");
  plain_read(state, c.binary_file);
}
void BM_LoadBinary(benchmark::State& state) {
  Case& c = the_case();
  if (!c.ok) return state.SkipWithError("set-up failed");
  load(state, c.v_bin, CBIN, false, static_cast<int>(state.range(0)));
}
void BM_LoadBinaryShuffledMap(benchmark::State& state) {
  Case& c = the_case();
  if (!c.ok) return state.SkipWithError("set-up failed");
  load(state, c.v_bin, CBIN, true, static_cast<int>(state.range(0)));
}
void BM_PlainReadAscii(benchmark::State& state) {
  Case& c = the_case();
  if (!c.ok) return state.SkipWithError("set-up failed");
  plain_read(state, c.ascii_file);
}
void BM_LoadAscii(benchmark::State& state) {
  Case& c = the_case();
  if (!c.ok) return state.SkipWithError("set-up failed");
  load(state, c.v_ascii, ASCII_FILE);
}

BENCHMARK(BM_PlainReadBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBinary)->ArgName("pool")->Arg(1)->Arg(PLAT_POOL_MAX)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBinaryShuffledMap)
    ->ArgName("pool")
    ->Arg(1)
    ->Arg(PLAT_POOL_MAX)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAscii)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return varnix::bench::run_and_remove(argc, argv, files.made); }
