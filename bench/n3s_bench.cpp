// N3S data sets: "read geom" (the results header and the mesh), "read result", "create n3s
// part" of the whole mesh (colour -1) and one node scalar read, as the commands make them,
// on generated data sets of about 10^6 nodes in block mode: the older edition as a
// lattice of hexa8 (edition:0, 100 x 100 x 99 nodes, as many as its six-character node
// numbers allow) and version 3 as a 1000 x 1000 sheet of tria3 (edition:3),
// each with one step holding one node scalar. Against them, a plain read of both files
// into memory taken the way the server takes its arrays, in the same run. Both run with
// the worker pool at one thread (the goal: the read within 2x of the floor there) and at
// its full size. The reader's progress lines are not shown.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/file_bench.h"
#include "bench/loopback.h"
#include "server/core/platform_pool.h"
#include "server/core/wire.h"
#include "server/families/reader_registry.h"
#include "server/native/data_paths.h"
#include "server/readers/n3s/n3s_geometry.h"
#include "server/readers/n3s/n3s_parts.h"
#include "server/readers/n3s/n3s_results.h"
#include "server/readers/n3s/n3s_state.h"
#include "server/store/active_parts.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/store_reset.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/n3s_writer.h"

namespace {

using namespace varnix;

bench::GeneratedFiles files{"varnix_n3sbench", {}, {}};

struct DataSet {
  std::string mesh, results;
  long bytes = 0;  // both files
};

double f_of(const test::N3sNode& n) { return n.x + 2 * n.y + 3 * n.z; }

// The older edition: a lattice of 100 x 100 x 99 nodes in hexa8 (the file's node order is
// the store's with nodes 3 and 4, 7 and 8 swapped). Its node fields are six characters
// wide, so node numbers stop at 999999: 99 layers in place of 100 keep every number.
test::N3sModel lattice() {
  constexpr long s = 100, s2 = s * s, layers = 99;
  test::N3sModel m;
  m.ntyp = 11;
  m.ndim = 3;
  m.steps = 1;
  m.nodes.resize(static_cast<size_t>(layers * s2));
  for (long n = 0; n < layers * s2; ++n) {
    test::N3sNode& p = m.nodes[static_cast<size_t>(n)];
    p.x = static_cast<double>(n % s);
    p.y = static_cast<double>((n / s) % s);
    p.z = static_cast<double>(n / s2);
  }
  m.elements.reserve(static_cast<size_t>((s - 1) * (s - 1) * (layers - 1)));
  for (long k = 0; k + 1 < layers; ++k)
    for (long j = 0; j + 1 < s; ++j)
      for (long i = 0; i + 1 < s; ++i) {
        const int b = static_cast<int>(i + j * s + k * s2 + 1);
        const int t = b + static_cast<int>(s2);
        const int q = static_cast<int>(s);
        m.elements.push_back({1, {b, b + 1, b + q, b + q + 1, t, t + 1, t + q, t + q + 1}});
      }
  return m;
}

// Version 3: a 1000 x 1000 sheet of nodes in two tria3 a square.
test::N3sModel sheet() {
  constexpr long s = 1000;
  test::N3sModel m;
  m.version3 = true;
  m.ntyp = 13;
  m.ndim = 2;
  m.steps = 1;
  m.nodes.resize(static_cast<size_t>(s * s));
  for (long n = 0; n < s * s; ++n) {
    m.nodes[static_cast<size_t>(n)].x = static_cast<double>(n % s);
    m.nodes[static_cast<size_t>(n)].y = static_cast<double>(n / s);
  }
  m.elements.reserve(static_cast<size_t>(2 * (s - 1) * (s - 1)));
  for (long j = 0; j + 1 < s; ++j)
    for (long i = 0; i + 1 < s; ++i) {
      const int a = static_cast<int>(i + j * s + 1), q = static_cast<int>(s);
      m.elements.push_back({1, {a, a + 1, a + q + 1}});
      m.elements.push_back({1, {a, a + q + 1, a + q}});
    }
  return m;
}

void write_file(const std::string& path, const std::string& text) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

const DataSet& data_set(int edition) {
  static DataSet made[2];
  DataSet& d = made[edition == 3 ? 1 : 0];
  if (!d.mesh.empty()) return d;
  test::N3sModel m = edition == 3 ? sheet() : lattice();
  const std::vector<test::N3sNode>& nodes = m.nodes;
  m.slots.push_back(
      {1, "PRESSION", 'S', 0, 2, [&nodes](int i, int) { return f_of(nodes[static_cast<size_t>(i - 1)]); }});
  d.mesh = edition == 3 ? "v3.geo" : "old.geo";
  d.results = edition == 3 ? "v3.res" : "old.res";
  const std::string mesh = test::n3s_mesh_file(m, false);
  write_file(files.add(d.mesh), mesh);
  const std::string results = test::n3s_results_file(m, false);
  write_file(files.add(d.results), results);
  d.bytes = static_cast<long>(mesh.size() + results.size());
  return d;
}

// A fresh store before each read, as a new data set finds it.
void prepare_state() {
  store_reset();
  reader_families_reset();
  std::snprintf(data_dir, PATH_CAP, "%s", files.dir().c_str());
  alloc_init_tsets(0, TSET_DATA);
  alloc_init_tsets(1, TSET_DATA);
  data_type = DATA_TYPE_N3S;
  painfull_n3s = 0;
  for (int& u : used_part_numbers) u = -1;
  set_all_parts_active();
}

// The floor: both files read in one pass each into memory taken for them as for the
// server's arrays.
void BM_PlainRead(benchmark::State& state) {
  const DataSet& d = data_set(static_cast<int>(state.range(0)));
  plat_pool_set_size(static_cast<int>(state.range(1)));
  bench::plain_read(state, {files.dir() + "/" + d.mesh, files.dir() + "/" + d.results});
}

// The index "read result" gave the scalar.
int pressure_variable() {
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = var_entry(v);
    if (f != nullptr && f->defined && std::strcmp(f->name, "PRESSION") == 0) return v;
  }
  return -1;
}

void BM_N3sGeomAndVar(benchmark::State& state) {
  const DataSet& d = data_set(static_cast<int>(state.range(0)));
  plat_pool_set_size(static_cast<int>(state.range(1)));
  bench::CommandLink link("n3s bench");
  if (!link.ok) {
    state.SkipWithError("no command link");
    return;
  }
  std::vector<float> values;
  for (auto _ : state) {
    state.PauseTiming();
    prepare_state();
    state.ResumeTiming();
    ccsstr(link.peer, d.results.c_str(), static_cast<int>(d.results.size()));
    if (readn3s_geom(d.mesh.c_str()) != 0) {
      state.SkipWithError("the mesh did not load");
      break;
    }
    link.drain();
    if (readn3s_resu(d.results.c_str()) != 0) {
      state.SkipWithError("the results did not declare");
      break;
    }
    // The whole mesh, as the client asks for it.
    ccsint(link.peer, 1);
    ccsint(link.peer, -1);
    ccsint(link.peer, 0);
    create_n3s_part();
    link.drain();
    if (part_slot(1) < 0) {
      state.SkipWithError("the part was not built");
      break;
    }
    values.resize(static_cast<size_t>(n3s_nnode) + 1);
    if (readn3s_scal(pressure_variable(), values.data(), 0, 0.0f) != 0) {
      state.SkipWithError("the scalar did not read");
      break;
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(state.iterations() * d.bytes);
  state.counters["nodes"] = static_cast<double>(n3s_nnode);
  state.counters["elements"] = static_cast<double>(n3s_nelem);
}

// Arguments: the edition, the worker pool's size.
void forms(benchmark::internal::Benchmark* b) {
  b->ArgNames({"edition", "pool"});
  for (int edition : {0, 3})
    for (int pool : {1, PLAT_POOL_MAX}) b->Args({edition, pool});
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PlainRead)->Apply(forms);
BENCHMARK(BM_N3sGeomAndVar)->Apply(forms);

}  // namespace

int main(int argc, char** argv) { return varnix::bench::run_quietly_and_remove(argc, argv, files.made); }
