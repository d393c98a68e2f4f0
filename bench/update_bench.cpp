// "update result" on a model whose coordinates change over time: one hexa8 part of 10^6
// nodes (a 100^3 lattice), three step files in C binary of this host's byte order, the
// edition 6 form (form 0) and the Cobalt form (form 1). Each iteration moves the time to
// another step (interp 0: one file is read) or half way between two steps (interp 1: two
// files are read and blended). The floor in the same run is a plain read of the same
// coordinate bytes (those of one file, or of both files for interp 1) into memory that is
// kept from one iteration to the next, as the part's coordinate rows are, and taken as the
// server takes them.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/file_bench.h"
#include "server/native/case_file.h"
#include "server/native/cobalt_geometry.h"
#include "server/native/cobalt_parts.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/geometry_file.h"
#include "server/native/part_builder.h"
#include "server/results/results_update.h"
#include "server/session/options.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/span_setup.h"
#include "server/store/time_sets.h"

namespace {

using namespace varnix;

constexpr int kSide = 100;
constexpr long kNodes = static_cast<long>(kSide) * kSide * kSide;
constexpr int kSteps = 3;

bench::GeneratedFiles generated{"varnix_updbench", {}, {}};

using bench::put80;
using bench::put_int;

// The lattice's coordinates at a step: every x moves by the step.
float coord(long i, int c, int step) {
  const long v = c == 0 ? i % kSide : c == 1 ? (i / kSide) % kSide : i / (static_cast<long>(kSide) * kSide);
  return static_cast<float>(v) + (c == 0 ? 0.5f * static_cast<float>(step) : 0.0f);
}

void put_hexas(std::FILE* f) {
  const long s = kSide, s2 = s * s;
  put_int(f, static_cast<int32_t>((s - 1) * (s - 1) * (s - 1)));
  std::vector<int32_t> row;
  for (long k = 0; k + 1 < s; ++k)
    for (long j = 0; j + 1 < s; ++j) {
      row.clear();
      for (long i = 0; i + 1 < s; ++i) {
        const long n = i + j * s + k * s2 + 1;
        for (long d : {s2, s2 + 1, s2 + s + 1, s2 + s, 0L, 1L, s + 1, s}) row.push_back(static_cast<int32_t>(n + d));
      }
      std::fwrite(row.data(), 4, row.size(), f);
    }
}

// Writes the step's file of the form; the byte offset of its coordinates into *at.
std::string write_step(int form, int step, long* at) {
  const std::string path = generated.add("f" + std::to_string(form) + "_g" + std::to_string(step + 1) + ".geo");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  put80(f, "C Binary");
  put80(f, "generated lattice");
  put80(f, "moving in x");
  put80(f, "node id off");
  put80(f, "element id off");
  std::vector<float> v;
  if (form == 0) {
    put80(f, "coordinates");
    put_int(f, static_cast<int32_t>(kNodes));
    *at = std::ftell(f);
    v.resize(static_cast<size_t>(3 * kNodes));
    for (long i = 0; i < kNodes; ++i)
      for (int c = 0; c < 3; ++c) v[static_cast<size_t>(3 * i + c)] = coord(i, c, step);
    std::fwrite(v.data(), 4, v.size(), f);
    put80(f, "part 1");
    put80(f, "lattice");
    put80(f, "hexa8");
    put_hexas(f);
  } else {
    put80(f, "part");
    put_int(f, 1);
    put80(f, "lattice");
    put80(f, "coordinates");
    put_int(f, static_cast<int32_t>(kNodes));
    *at = std::ftell(f);
    v.resize(static_cast<size_t>(kNodes));
    for (int c = 0; c < 3; ++c) {
      for (long i = 0; i < kNodes; ++i) v[static_cast<size_t>(i)] = coord(i, c, step);
      std::fwrite(v.data(), 4, v.size(), f);
    }
    put80(f, "hexa8");
    put_hexas(f);
  }
  std::fclose(f);
  return path;
}

struct Series {
  std::string files[kSteps];
  long coord_at[kSteps] = {};
};

const Series& series(int form) {
  static Series made[2];
  static bool done[2] = {false, false};
  if (!done[form]) {
    for (int s = 0; s < kSteps; ++s) made[form].files[s] = write_step(form, s, &made[form].coord_at[s]);
    done[form] = true;
  }
  return made[form];
}

// The case state of a COORD_CHANGE series of three steps at times 0, 1, 2, and the part
// built from the first step.
bool load(int form) {
  const Series& s = series(form);
  part_table_reset();
  geometry_file_reset();
  cobalt_geometry_reset();
  data_set_reset();
  time_sets_reset();
  std::snprintf(data_dir, PATH_CAP, "%s", generated.dir().c_str());
  alloc_init_tsets(0, TSET_DATA);
  alloc_init_tsets(1, TSET_DATA);
  TSET* ts = tset_of(1);
  alloc_sim_times(1, kSteps);
  ts->nsteps = kSteps;
  for (int k = 0; k < kSteps; ++k) ts->sim_times[static_cast<size_t>(k)] = static_cast<float>(k);
  ts->usage = TUSE_MODEL | TUSE_GEOMETRY;
  data_type = 10;
  cobalt_format_flag = form;
  Geom_change = COORD_CHANGE;
  init_tspan_defaults(0, 0, ts);
  set_active_time_backside(0.0f);
  BinC = CBIN;
  swap_bytes = 0;
  for (int& u : used_part_numbers) u = -1;
  std::snprintf(model_geom_pattern, PATH_CAP, "f%d_g*.geo", form);
  const int indexed =
      form ? al_varnix_geometry_summary(s.files[0].c_str(), 1, 0) : varnix_geometry_summary(s.files[0].c_str(), 1, 0);
  if (indexed != 0) return false;
  std::FILE* f = std::fopen(s.files[0].c_str(), "rb");
  const int label = 1;
  const int st = form ? al_create_varnix_parts(1, &label, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, f, 0)
                      : create_varnix_parts(1, &label, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, f, 0);
  std::fclose(f);
  return st == 0 && part_count == 1 && part_at(0)->nnode == kNodes;
}

// The times an iteration moves to: each step in turn, or half way between two steps.
float time_of(long iteration, bool interp) {
  return interp ? 0.5f + static_cast<float>(iteration % (kSteps - 1)) : static_cast<float>(iteration % kSteps);
}

void BM_UpdateResult(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const bool interp = state.range(1) != 0;
  if (!load(form)) {
    state.SkipWithError("the moving model did not load");
    return;
  }
  std::fflush(stdout);
  long it = 1;  // the model stands at time 0
  for (auto _ : state) {
    set_active_time_backside(time_of(it++, interp));
    if (update_results() != 0) {
      state.SkipWithError("the update failed");
      break;
    }
    benchmark::DoNotOptimize(part_at(0)->coords.get());
  }
  state.SetBytesProcessed(state.iterations() * 12 * kNodes * (interp ? 2 : 1));
}

void BM_PlainReadCoords(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const bool interp = state.range(1) != 0;
  const Series& s = series(form);
  const int files = interp ? 2 : 1;
  const bench::FloorMemory memory(static_cast<size_t>(12 * kNodes * files));
  if (memory.data() == nullptr) return state.SkipWithError("no memory for the plain read");
  long it = 1;
  for (auto _ : state) {
    const int step = static_cast<int>(interp ? (it % (kSteps - 1)) : (it % kSteps));
    ++it;
    std::vector<bench::FilePiece> pieces;
    for (int file = 0; file < files; ++file)
      pieces.push_back({s.files[step + file], s.coord_at[step + file], static_cast<size_t>(12 * kNodes)});
    benchmark::DoNotOptimize(bench::read_pieces(memory.data(), pieces));
  }
  state.SetBytesProcessed(state.iterations() * 12 * kNodes * (interp ? 2 : 1));
}

void update_args(benchmark::internal::Benchmark* b) {
  for (int form : {0, 1})
    for (int interp : {0, 1}) b->Args({form, interp});
}

BENCHMARK(BM_PlainReadCoords)->Apply(update_args)->Unit(benchmark::kMillisecond)->ArgNames({"form", "interp"});
BENCHMARK(BM_UpdateResult)->Apply(update_args)->Unit(benchmark::kMillisecond)->ArgNames({"form", "interp"});

}  // namespace

int main(int argc, char** argv) { return varnix::bench::run_quietly_and_remove(argc, argv, generated.made); }
