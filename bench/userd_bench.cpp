// The user-defined reader on data sets of 10^6 nodes, served by the test plug-in from one
// C binary file (the hexa models' rows included) that it reads once per array: "send userd files", "read geom"'s
// summary, "create userd parts" and the load of the per-node scalar, as the handlers run them.
//   model 0  one hexa8 part over a 100^3 node grid, ids assigned;
//   model 1  the same with given node ids (the id map);
//   model 2  one 100^3 block.
// BM_PlainRead reads the same file into fresh memory in the same run: the floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/file_bench.h"
#include "server/core/platform_process.h"
#include "server/core/utils.h"
#include "server/families/reader_registry.h"
#include "server/native/native_reset.h"
#include "server/native/variable_loading.h"
#include "server/readers/userd/userd_calls.h"
#include "server/readers/userd/userd_files.h"
#include "server/readers/userd/userd_geometry.h"
#include "server/readers/userd/userd_parts.h"
#include "server/readers/userd/userd_values.h"
#include "server/readers/userd_binding.h"
#include "server/store/part_table.h"
#include "server/store/store_reset.h"
#include "server/store/variables.h"

namespace {

using namespace varnix;

constexpr int kSide = 100;
constexpr long kNodes = static_cast<long>(kSide) * kSide * kSide;

bench::GeneratedFiles files{"varnix_userdbench", {}, {}};

// The binary file and the model file naming it, for model m; made once.
std::string model_file(int m) {
  static std::string made[3];
  if (!made[m].empty()) return made[m];
  const std::string bin = files.add("model" + std::to_string(m) + ".bin");
  std::FILE* f = std::fopen(bin.c_str(), "wb");
  const int32_t head[3] = {m == 2 ? 2 : 0, kSide, m == 1 ? 1 : 0};
  std::fwrite(head, 4, 3, f);
  std::vector<float> a(static_cast<size_t>(kNodes));
  for (int c = 0; c < 4; ++c) {
    for (long n = 0; n < kNodes; ++n) {
      const long g[3] = {n % kSide, n / kSide % kSide, n / (1L * kSide * kSide)};
      a[static_cast<size_t>(n)] = c < 3 ? 0.01f * static_cast<float>(g[c]) : static_cast<float>(n % 977);
    }
    std::fwrite(a.data(), 4, a.size(), f);
  }
  // A hexa model's rows follow, as the library keeps them on disk: hexa e at cell (i, j,
  // k), the face at k + 1 first, as the server's hexa8 lists it.
  if (m != 2) {
    const int base = m == 1 ? 1001 : 1;
    auto at = [&](int i, int j, int k) { return base + i + kSide * (j + kSide * k); };
    std::vector<int32_t> rows;
    rows.reserve(8L * (kSide - 1) * (kSide - 1));
    for (int k = 0; k + 1 < kSide; ++k) {
      rows.clear();
      for (int j = 0; j + 1 < kSide; ++j)
        for (int i = 0; i + 1 < kSide; ++i)
          rows.insert(rows.end(), {at(i, j, k + 1), at(i + 1, j, k + 1), at(i + 1, j + 1, k + 1), at(i, j + 1, k + 1),
                                   at(i, j, k), at(i + 1, j, k), at(i + 1, j + 1, k), at(i, j + 1, k)});
      std::fwrite(rows.data(), 4, rows.size(), f);
    }
  }
  std::fclose(f);
  made[m] = files.add("model" + std::to_string(m) + ".txt");
  std::FILE* t = std::fopen(made[m].c_str(), "w");
  std::fprintf(t, "steps 0\nbinary %s\n", bin.c_str());
  std::fclose(t);
  return made[m];
}

bool bind_mock() {
  static void* lib = plat_dl_open(VARNIX_USERD_HOME "/server/user_defined/complete/libuserd.so");
  if (lib == nullptr) return false;
  bind_userd_library(lib);
  return userd_reader_available() != 0;
}

void forget() {
  store_reset();
  native_reset();
  reader_families_reset();
}

// One round as the handlers make it; false when a step fails.
bool load_model(const std::string& path) {
  if (!bind_mock()) return false;
  compute_machine_epsilons();
  alloc_init_tsets(0, TSET_DATA);
  alloc_init_tsets(1, TSET_DATA);
  select_data_type(DATA_TYPE_USERD);
  for (int& u : used_part_numbers) u = -1;
  char p1[256], p2[256] = "", dir[256] = ".";
  std::snprintf(p1, sizeof p1, "%s", path.c_str());
  if (ud_set_filenames(p1, p2, dir, 0) == -1 || userd_load_time_steps() != 1) return false;
  if (userd_geometry_summary("", 1) != 0) return false;
  const int id = 1, select = 2;
  const int zero = 0, top = kSide - 1, one = 1;
  UserdRequest req;
  req.count = 1;
  req.ids = &id;
  req.select = &select;
  const int* r9[9] = {&zero, &top, &one, &zero, &top, &one, &zero, &top, &one};
  for (int v = 0; v < 9; ++v) req.ranges[v] = r9[v];
  const bool block = Part_types.size() == 1 && Part_types[0] != 0;
  if (create_userd_parts(block ? UserdRequest{} : req, block ? req : UserdRequest{}, 1) != 0) return false;
  stop_userd_parts();
  if (readuserd_resu() != 1) return false;
  return act_fvar(1, 1) == 0 && part_count == 1 && part_at(0)->nnode == kNodes;
}

void BM_UserdGeomAndScalar(benchmark::State& state) {
  const std::string path = model_file(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!load_model(path)) {
      state.SkipWithError("the model did not load");
      break;
    }
    state.PauseTiming();
    forget();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bench::file_bytes(path.substr(0, path.size() - 3) + "bin"));
}

void BM_PlainRead(benchmark::State& state) {
  const std::string path = model_file(static_cast<int>(state.range(0)));
  const std::string bin = path.substr(0, path.size() - 3) + "bin";
  bench::plain_read(state, bin, bench::file_bytes(bin));
}

BENCHMARK(BM_PlainRead)->Arg(0)->Arg(1)->Arg(2)->ArgName("model")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UserdGeomAndScalar)->Arg(0)->Arg(1)->Arg(2)->ArgName("model")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return varnix::bench::run_quietly_and_remove(argc, argv, files.made); }
