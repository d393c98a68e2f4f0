// FIDAP neutral files: "read geom" with its results scan and one scalar read, as the
// commands make them (readfidap_geom, readfidap_scal), on a generated 3-D model of 10^6
// nodes (a 100^3 lattice of hexa8 in two groups of one entity, one step holding a PR
// block), with LF and with CR LF line ends, each against a plain read of the same file
// into memory taken the way the server takes its arrays, in the same run. Both run with
// the worker pool at one thread (the goal: the read within 2x of the floor there) and at
// its full size. The reader's progress lines are not shown.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/file_bench.h"
#include "server/core/platform_pool.h"
#include "server/families/reader_registry.h"
#include "server/native/data_paths.h"
#include "server/readers/fidap/fidap_geometry.h"
#include "server/readers/fidap/fidap_state.h"
#include "server/readers/fidap/fidap_values.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/store_reset.h"
#include "server/store/time_sets.h"
#include "tests/support/fidap_writer.h"

namespace {

using namespace varnix;

constexpr long kSide = 100;
bench::GeneratedFiles files{"varnix_fidapbench", {}, {}};

struct Model {
  std::string name, path;
  long bytes = 0;
};

test::FidapModel lattice() {
  test::FidapModel m;
  m.title = "hexa8 lattice";
  const long s = kSide, s2 = s * s;
  m.nodes.reserve(static_cast<size_t>(s * s2));
  for (long n = 0; n < s * s2; ++n)
    m.nodes.push_back(
        {n + 1, static_cast<double>(n % s), static_cast<double>((n / s) % s), static_cast<double>(n / s2)});
  // Two groups of the one entity: the lower and the upper half of the layers.
  m.groups.resize(2);
  for (size_t g = 0; g < 2; ++g) {
    m.groups[g].nodes_per_element = 8;
    m.groups[g].geometry = 3;
    m.groups[g].entity = "lattice";
  }
  for (long k = 0; k + 1 < s; ++k) {
    test::FidapGroup& g = m.groups[k < (s - 1) / 2 ? 0 : 1];
    for (long j = 0; j + 1 < s; ++j)
      for (long i = 0; i + 1 < s; ++i) {
        const long b = i + j * s + k * s2 + 1;
        g.elements.push_back({b, b + 1, b + s, b + s + 1, b + s2, b + s2 + 1, b + s2 + s, b + s2 + s + 1});
      }
  }
  m.groups[1].first_element_id = static_cast<long>(m.groups[0].elements.size()) + 1;
  test::FidapStep step;
  test::FidapBlockText pr;
  pr.header = "PRESSURE";
  pr.values.resize(1);
  for (const test::FidapNode& n : m.nodes) pr.values[0].push_back(n.x + 2 * n.y + 3 * n.z);
  step.blocks.push_back(pr);
  m.steps.push_back(step);
  return m;
}

const Model& model_file(int crlf) {
  static std::vector<std::pair<int, Model>> made;
  made.reserve(2);
  for (auto& m : made)
    if (m.first == crlf) return m.second;
  Model m;
  m.name = crlf ? "crlf.neu" : "lf.neu";
  m.path = files.add(m.name);
  {
    const std::string text = test::fidap_file(lattice(), crlf != 0);
    std::FILE* f = std::fopen(m.path.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    m.bytes = static_cast<long>(text.size());
  }
  made.push_back({crlf, m});
  return made.back().second;
}

// A fresh store before each read, as a new data set finds it.
void prepare_state() {
  store_reset();
  reader_families_reset();
  std::snprintf(data_dir, PATH_CAP, "%s", files.dir().c_str());
  alloc_init_tsets(0, TSET_DATA);
  alloc_init_tsets(1, TSET_DATA);
  data_type = DATA_TYPE_FIDAP;
  for (int& u : used_part_numbers) u = -1;
}

// The floor: the same file read in one pass into memory taken for it as for the server's
// arrays.
void BM_PlainRead(benchmark::State& state) {
  const Model& m = model_file(static_cast<int>(state.range(0)));
  plat_pool_set_size(static_cast<int>(state.range(1)));
  bench::plain_read(state, {m.path});
}

void BM_FidapGeomAndVar(benchmark::State& state) {
  const Model& m = model_file(static_cast<int>(state.range(0)));
  plat_pool_set_size(static_cast<int>(state.range(1)));
  std::vector<float> values;
  for (auto _ : state) {
    state.PauseTiming();
    prepare_state();
    state.ResumeTiming();
    if (readfidap_geom(m.name.c_str(), 1) != 0) {
      state.SkipWithError("the model did not load");
      break;
    }
    // The scan made the pressure record 0, the step's one block.
    values.resize(static_cast<size_t>(fidap_nnodes) + 1);
    if (readfidap_scal(0, values.data(), 0, 0.0f) != 0) {
      state.SkipWithError("the pressure did not read");
      break;
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(state.iterations() * m.bytes);
  state.counters["nodes"] = static_cast<double>(fidap_nnodes);
  state.counters["parts"] = static_cast<double>(part_count);
}

// Arguments: LF or CR LF line ends, the worker pool's size.
void forms(benchmark::internal::Benchmark* b) {
  b->ArgNames({"crlf", "pool"});
  for (int crlf : {0, 1})
    for (int pool : {1, PLAT_POOL_MAX}) b->Args({crlf, pool});
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PlainRead)->Apply(forms);
BENCHMARK(BM_FidapGeomAndVar)->Apply(forms);

}  // namespace

int main(int argc, char** argv) { return varnix::bench::run_quietly_and_remove(argc, argv, files.made); }
