// The rebuild of a measured part whose particles change from step to step (CONN_CHANGE):
// two C binary measured files of this host's byte order, the right file's ids a shuffled
// permutation of the left file's with 1 % of them missing. Each iteration moves the time
// to another fraction between the two steps, so the part is matched by id and
// interpolated afresh: both files' headers and ids are read, the ids matched, both files'
// coordinates read and blended. Run for 10^4 and 10^6 particles: the matching is linear,
// so the time per particle (the inverse of items_per_second) should hardly grow. The
// floor in the same run is a plain read of the same ids and coordinates records of the
// two files into memory kept from one iteration to the next, taken as the server takes its
// arrays.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/file_bench.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/measured_part.h"
#include "server/native/native_reset.h"
#include "server/store/active_parts.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/span_setup.h"
#include "server/store/store_reset.h"
#include "server/store/time_sets.h"

namespace {

using namespace varnix;

bench::GeneratedFiles generated{"varnix_measbench", {}, {}};

using bench::put80;

constexpr long kHeaderBytes = 3 * 80 + 4;  // kind, description, label records and the count

// One measured geometry file in C binary.
std::string write_file(long n, int step, const std::vector<int32_t>& ids) {
  const std::string name = "n" + std::to_string(n) + "_m" + std::to_string(step) + ".mgeo";
  const std::string path = generated.add(name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  put80(f, "C Binary");
  put80(f, "generated particles");
  put80(f, "particle coordinates");
  const int32_t count = static_cast<int32_t>(ids.size());
  std::fwrite(&count, 4, 1, f);
  std::fwrite(ids.data(), 4, ids.size(), f);
  std::vector<float> xyz(3 * ids.size());
  for (size_t k = 0; k < ids.size(); ++k) {
    xyz[3 * k] = static_cast<float>(ids[k]) + static_cast<float>(step);
    xyz[3 * k + 1] = static_cast<float>(k);
    xyz[3 * k + 2] = static_cast<float>(step);
  }
  std::fwrite(xyz.data(), 4, xyz.size(), f);
  std::fclose(f);
  return path;
}

struct Pair {
  std::string files[2];
  long counts[2] = {};
};

const Pair& files_of(long n) {
  static std::map<long, Pair> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  Pair& p = made[n];
  std::vector<int32_t> left(static_cast<size_t>(n));
  std::iota(left.begin(), left.end(), 1);
  std::vector<int32_t> right = left;
  std::mt19937 rng(static_cast<unsigned>(n));
  std::shuffle(right.begin(), right.end(), rng);
  right.resize(static_cast<size_t>(n - n / 100));
  p.files[0] = write_file(n, 0, left);
  p.files[1] = write_file(n, 1, right);
  p.counts[0] = static_cast<long>(left.size());
  p.counts[1] = static_cast<long>(right.size());
  return p;
}

// A data set whose measured geometry has the two steps at times 0 and 1, and the measured
// part built half way. The part's slot, or -1.
int load(long n) {
  files_of(n);
  store_reset();
  native_reset();
  swap_bytes = 0;
  std::snprintf(data_dir, PATH_CAP, "%s", generated.dir().c_str());
  alloc_init_tsets(geom_tset_ids[0], TSET_DATA);
  alloc_init_tsets(geom_tset_ids[1], TSET_DATA);
  TSET* e = tset_of(geom_tset_ids[1]);
  alloc_sim_times(geom_tset_ids[1], 2);
  e->nsteps = 2;
  e->sim_times[0] = 0.0f;
  e->sim_times[1] = 1.0f;
  e->fname_start = 0;
  e->fname_incr = 1;
  set_measured_change(CONN_CHANGE);
  set_node_id_mode(IDS_GIVEN, 0);
  init_tspan_defaults(0, 1, e);
  set_all_parts_active();
  std::snprintf(meas_geom_pattern, PATH_CAP, "n%ld_m*.mgeo", n);
  set_active_time_backside(0.5f);
  if (create_measured_part(7, 0) != 0) return -1;
  return measured_part_slot_now();
}

// Another fraction between the steps in each iteration, away from the steps themselves.
float time_of(long iteration) {
  const double golden = 0.6180339887498949;
  const double f = static_cast<double>(iteration) * golden;
  return static_cast<float>(0.02 + 0.96 * (f - static_cast<double>(static_cast<long>(f))));
}

void BM_MeasuredRebuild(benchmark::State& state) {
  const long n = state.range(0);
  const int slot = load(n);
  if (slot < 0) {
    state.SkipWithError("the measured part was not built");
    return;
  }
  long it = 1;
  for (auto _ : state) {
    set_active_time_backside(time_of(it++));
    if (create_measured_part(slot, 1) != 0) {
      state.SkipWithError("the rebuild failed");
      break;
    }
    benchmark::DoNotOptimize(part_at(slot)->coords.get());
  }
  if (part_at(slot) == nullptr || part_at(slot)->nnode != files_of(n).counts[1])
    state.SkipWithError("the part does not hold the matched particles");
  state.SetItemsProcessed(state.iterations() * n);
}

// Each file's ids and coordinates, which follow one another after its header.
void BM_MeasuredPlainRead(benchmark::State& state) {
  const long n = state.range(0);
  const Pair& p = files_of(n);
  std::vector<bench::FilePiece> pieces;
  for (int file = 0; file < 2; ++file)
    pieces.push_back({p.files[file], kHeaderBytes, static_cast<size_t>(16 * p.counts[file])});
  bench::plain_read_pieces(state, pieces, bench::Floor::kept);
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_MeasuredPlainRead)
    ->Arg(10000)
    ->Arg(1000000)
    ->ArgName("particles")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeasuredRebuild)
    ->Arg(10000)
    ->Arg(1000000)
    ->ArgName("particles")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return varnix::bench::run_quietly_and_remove(argc, argv, generated.made); }
