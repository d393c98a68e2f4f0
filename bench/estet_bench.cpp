// An ESTET data set of a 100^3 block with the coordinates of every node and one step of
// one node scalar, read as the client's commands read it: "read geom", "read result", the
// scalar list ("orig avail scalars", "finish vector combine"), "create estet part" of the
// whole block with every node kept (selection 2) and "add scalar", which reads the scalar
// onto the part. The floor in the same run is a plain read of the same file into memory
// taken for it (BM_PlainRead). Both in this host's byte order (swap 0) and in the other
// under the default flag (swap 1). The goal: BM_EstetGeomAndVar within 2x of the floor.
// BM_EstetCellScalar reads a cell scalar of its own file onto the part (no goal).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/file_bench.h"
#include "bench/loopback.h"
#include "server/core/connections.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/native/data_paths.h"
#include "server/native/geometry_read.h"
#include "server/readers/estet/estet_file.h"
#include "server/readers/estet/estet_parts.h"
#include "server/readers/estet/estet_results.h"
#include "server/results/results_commands.h"
#include "server/results/variable_commands.h"
#include "server/session/startup.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace {

using namespace varnix;

constexpr int kSide = 100;
constexpr long kNodes = static_cast<long>(kSide) * kSide * kSide;
constexpr long kCells = static_cast<long>(kSide + 1) * (kSide + 1) * (kSide + 1);

std::vector<std::string> made_files;
std::string folder;

std::string temp_folder() {
  if (folder.empty()) folder = bench::temp_folder("varnix_estetbench");
  return folder;
}

// Fortran records in this host's byte order, or reversed.
class Writer {
 public:
  Writer(const std::string& path, bool swap) : f_(std::fopen(path.c_str(), "wb")), swap_(swap) {}
  ~Writer() {
    if (f_ != nullptr) std::fclose(f_);
  }
  void words(const void* data, size_t n) {
    length(static_cast<uint32_t>(4 * n));
    std::vector<uint32_t> w(n);
    std::memcpy(w.data(), data, 4 * n);
    if (swap_)
      for (uint32_t& x : w) x = __builtin_bswap32(x);
    std::fwrite(w.data(), 4, n, f_);
    length(static_cast<uint32_t>(4 * n));
  }
  void bytes(const std::string& b) {
    length(static_cast<uint32_t>(b.size()));
    std::fwrite(b.data(), 1, b.size(), f_);
    length(static_cast<uint32_t>(b.size()));
  }

 private:
  void length(uint32_t n) {
    if (swap_) n = __builtin_bswap32(n);
    std::fwrite(&n, 4, 1, f_);
  }
  std::FILE* f_;
  bool swap_;
};

// The data set: cell 1 gives one cell scalar instead of the node scalar.
std::string data_file(bool swap, bool cell) {
  const std::string path = temp_folder() + (cell ? "/cell" : "/node") + (swap ? "_swapped.estet" : ".estet");
  for (const std::string& m : made_files)
    if (m == path) return path;
  {
    Writer w(path, swap);
    std::vector<int32_t> control(100, 0);
    control[0] = control[1] = control[2] = kSide;
    control[cell ? 8 : 7] = 1;
    control[15] = 1;
    w.words(control.data(), control.size());
    w.words(std::vector<int32_t>(100, 0).data(), 100);
    std::string names(800, ' ');
    names.replace(0, 15, "ESTET benchmark");
    names.replace(400, 8, "Pressure");
    w.bytes(names);
    std::vector<float> c(static_cast<size_t>(kNodes));
    for (int axis = 0; axis < 3; ++axis) {
      for (long n = 0; n < kNodes; ++n) {
        const long i = n % kSide, j = (n / kSide) % kSide, k = n / (static_cast<long>(kSide) * kSide);
        c[static_cast<size_t>(n)] = 0.01f * static_cast<float>(axis == 0 ? i : axis == 1 ? j : k);
      }
      w.words(c.data(), c.size());
    }
    w.words(std::vector<int32_t>(static_cast<size_t>(kNodes), -1).data(), static_cast<size_t>(kNodes));
    const float header[3] = {0.0f, 0.0f, 0.0f};
    w.words(header, 3);
    std::vector<float> v(static_cast<size_t>(cell ? kCells : kNodes));
    for (size_t n = 0; n < v.size(); ++n) v[n] = static_cast<float>(n % 977) * 0.25f;
    w.words(v.data(), v.size());
  }
  made_files.push_back(path);
  return path;
}

bench::CommandLink& client() {
  static bench::CommandLink c("estet_bench");
  return c;
}

void prepare(bool swap) {
  install_store_hooks();
  compute_machine_epsilons();
  select_data_type(DATA_TYPE_ESTET);
  alloc_init_tsets(geom_tset_ids[0], TSET_DATA);
  alloc_init_tsets(geom_tset_ids[1], TSET_DATA);
  swap_bytes = swap ? 1 : 0;
  std::snprintf(data_dir, sizeof data_dir, "%s", temp_folder().c_str());
}

// The commands from "read geom" to "add scalar"; false when one fails.
bool read_set(const std::string& name) {
  bench::CommandLink& c = client();
  const int p = c.peer;
  ccsstr(p, name.c_str(), static_cast<int>(name.size()));
  ccsint(p, 0);
  read_geom();
  ccsint(p, 0);
  read_result();
  orig_avail_scalars();
  if (finish_vector_combine() != 0) return false;
  const int ranges[9] = {1, kSide, 1, 1, kSide, 1, 1, kSide, 1};
  ccsint(p, 1);
  ccsiar(p, ranges, 9);
  ccsint(p, 2);
  create_estet_part();
  // The scalar is the variable after "Analysis_Time".
  int v = -1;
  for (int k = 1; k <= Vsum.numvars; ++k)
    if (const FVAR* f = var_entry(k); f != nullptr && f->defined && f->type == SCALAR) v = k;
  ccsint(p, v);
  add_scalar_ui();
  const PART* part = part_at(part_slot(1));
  return v > 0 && part != nullptr && part->nnode == kNodes && values_of(part, v) != nullptr;
}

// What the next iteration must not find: the part and the declared scalar.
void forget_set() {
  int slot = -1;
  delete_part(1, &slot);
  for (int k = 1; k <= Vsum.numvars; ++k)
    if (const FVAR* f = var_entry(k); f != nullptr && f->defined && f->type == SCALAR) vars_free_var(k);
  client().drain();
}

void BM_PlainRead(benchmark::State& state) {
  const std::string path = data_file(state.range(0) != 0, false);
  bench::plain_read(state, path, bench::file_bytes(path));
}

void read_and_load(benchmark::State& state, bool cell) {
  const bool swap = state.range(0) != 0;
  const std::string path = data_file(swap, cell);
  if (!client().ok) {
    state.SkipWithError("no link");
    return;
  }
  prepare(swap);
  const std::string name = path.substr(path.rfind('/') + 1);
  std::fflush(stdout);
  for (auto _ : state) {
    if (!read_set(name)) {
      state.SkipWithError("the data set did not load");
      break;
    }
    state.PauseTiming();
    forget_set();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bench::file_bytes(path));
}

void BM_EstetGeomAndVar(benchmark::State& state) { read_and_load(state, false); }
void BM_EstetCellScalar(benchmark::State& state) { read_and_load(state, true); }

BENCHMARK(BM_PlainRead)->Arg(0)->Arg(1)->ArgName("swap")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstetGeomAndVar)->Arg(0)->Arg(1)->ArgName("swap")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstetCellScalar)->Arg(0)->Arg(1)->ArgName("swap")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return varnix::bench::run_and_remove(argc, argv, made_files); }
