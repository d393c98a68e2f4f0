// ANSYS results files: "read geom", "read result" and one vector read as the commands make
// them (read_ansys, readansys_varlist, readansys_vect of 3D_Displacement) on a generated
// model of 10^6 nodes (a 100^3 lattice of SOLID45 bricks of one material, one set holding
// UX, UY, UZ), written in the other byte order (swap 1) and in this machine's (swap 0),
// each against a plain read of the same file into memory in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/file_bench.h"
#include "server/native/data_paths.h"
#include "server/native/geometry_file.h"
#include "server/readers/ansys/ansys_geometry.h"
#include "server/readers/ansys/ansys_sets.h"
#include "server/readers/ansys/ansys_values.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "tests/support/ansys_writer.h"

namespace {

using namespace varnix;

constexpr int kSide = 100;
std::vector<std::string> made_files;

using bench::Model;

// This machine is little-endian: swap 1 reads a big-endian file.
const Model& model_file(int swap) {
  static std::vector<std::pair<int, Model>> made;
  made.reserve(2);
  for (auto& m : made)
    if (m.first == swap) return m.second;
  test::AnsysModel a;
  a.types = {{1, 45, 8, 8}};
  const int s = kSide, s2 = s * s, nodes = s * s2;
  a.nodes.reserve(static_cast<size_t>(nodes));
  for (int n = 0; n < nodes; ++n)
    a.nodes.push_back({static_cast<double>(n + 1),
                       static_cast<double>(n % s),
                       static_cast<double>((n / s) % s),
                       static_cast<double>(n / s2),
                       {0, 0, 0}});
  a.elements.reserve(static_cast<size_t>((s - 1) * (s - 1) * (s - 1)));
  int number = 0;
  for (int k = 0; k + 1 < s; ++k)
    for (int j = 0; j + 1 < s; ++j)
      for (int i = 0; i + 1 < s; ++i) {
        const int b = i + j * s + k * s2 + 1;
        a.elements.push_back(
            {1, 1, ++number, {b, b + 1, b + s + 1, b + s, b + s2, b + s2 + 1, b + s2 + s + 1, b + s2 + s}});
      }
  test::AnsysSet set;
  set.dofs = {1, 2, 3};
  set.nodal.reserve(3 * static_cast<size_t>(nodes));
  for (int n = 0; n < nodes; ++n) set.nodal.insert(set.nodal.end(), {1e-3 * n, 0.5, -0.25});
  a.sets.push_back(std::move(set));
  Model m;
  m.dir = bench::temp_folder("varnix_ansysbench");
  m.path = m.dir + "/m.rst";
  {
    const std::string bytes = test::write_ansys(a, swap == 1);
    std::FILE* f = std::fopen(m.path.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    m.bytes = static_cast<long>(bytes.size());
  }
  made_files.push_back(m.path);
  made.push_back({swap, m});
  return made.back().second;
}

// The floor: the same file read in one pass into memory taken for it.
void BM_PlainRead(benchmark::State& state) {
  const Model& m = model_file(static_cast<int>(state.range(0)));
  bench::plain_read(state, m.path, m.bytes);
}

void BM_AnsysGeomAndVar(benchmark::State& state) {
  const int swap = static_cast<int>(state.range(0));
  const Model& m = model_file(swap);
  bench::reader_state(m, DATA_TYPE_ANSYS, swap);
  std::vector<float> values;
  std::fflush(stdout);
  for (auto _ : state) {
    state.PauseTiming();
    for (int& u : used_part_numbers) u = -1;
    state.ResumeTiming();
    if (read_ansys("m.rst", 1) != 0 || readansys_varlist() != 0) {
      state.SkipWithError("the model did not load");
      break;
    }
    values.resize(3 * (static_cast<size_t>(num_global_nodes) + 1));
    // Vector code 0: the displacement.
    char title[82] = {};
    if (readansys_vect(0, values.data(), title, 0, 0.0f) != 0) {
      state.SkipWithError("the displacement did not read");
      break;
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(state.iterations() * m.bytes);
  state.counters["nodes"] = static_cast<double>(num_global_nodes);
}

BENCHMARK(BM_PlainRead)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->ArgName("swap");
BENCHMARK(BM_AnsysGeomAndVar)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->ArgName("swap");

}  // namespace

int main(int argc, char** argv) { return varnix::bench::run_and_remove(argc, argv, made_files); }
