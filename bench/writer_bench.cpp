// "write_geom" of one step of a 10^6-node hexa8 part (100 x 100 x 100 nodes) with one
// per-node scalar, in C binary (form 0) and ASCII (form 1), against a plain write of the
// same number of bytes into a file of the same folder in the same run. The goal: the C
// binary save within 1.5x of the plain write; the ASCII save is reported (it formats
// about 10^7 numbers).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_store.h"
#include "bench/file_bench.h"
#include "server/native/case_writer.h"
#include "server/store/data_set.h"
#include "server/store/time_sets.h"

namespace {

using namespace varnix;

constexpr int kSide = 100;
constexpr int kNodes = kSide * kSide * kSide;

bench::GeneratedFiles files{"varnix_writer_bench", {}, {}};
int scalar = -1;
bool ready = false;

// Fills the global store with one part and one variable, once: after a success later calls return
// at `ready`. Both benchmarks call it before their timed loop, so either can run alone.
bool make_model() {
  if (ready) return true;
  if (alloc_init_tsets(1, TSET_DATA) != 0 || alloc_sim_times(1, 1) != 0) return false;
  TSET* s = tset_of(1);
  s->nsteps = 1;
  s->sim_times[0] = 0.0f;
  geom_tset_ids[0] = 1;
  if (!bench::make_part(0, kNodes)) return false;
  PART& p = *Parts[0];
  Array2<float>& xyz = p.coords.make();
  // Nodes are numbered from 1, so each row has kNodes + 1 entries and entry 0 stays unused.
  xyz.assign(3, Array1<float>(static_cast<size_t>(kNodes) + 1, 0.0f));
  for (int k = 0, n = 1; k < kSide; ++k)
    for (int j = 0; j < kSide; ++j)
      for (int i = 0; i < kSide; ++i, ++n) {
        xyz[0][static_cast<size_t>(n)] = static_cast<float>(i) * 0.01f;
        xyz[1][static_cast<size_t>(n)] = static_cast<float>(j) * 0.01f;
        xyz[2][static_cast<size_t>(n)] = static_cast<float>(k) * 0.01f;
      }
  // 100 nodes along a side have 99 cells between them, which makes 99^3 = 970299 cells.
  const int cells = (kSide - 1) * (kSide - 1) * (kSide - 1);
  FastArray2<int32_t>& con = p.ele_con[HEXA8].make();
  con.block.assign(static_cast<size_t>(cells) * 8, 0);
  con.rows = cells;
  con.cols = 8;
  p.num_elems[HEXA8] = cells;
  // Must number nodes as the coordinate loop does, with i fastest: node(1, 2, 3) = 1 + 1 + 100 *
  // (2 + 300) = 30202.
  auto node = [](int i, int j, int k) { return 1 + i + kSide * (j + kSide * k); };
  for (int k = 0, e = 0; k < kSide - 1; ++k)
    for (int j = 0; j < kSide - 1; ++j)
      for (int i = 0; i < kSide - 1; ++i, ++e) {
        // The four nodes of layer k come first, then the four above them in layer k + 1, both
        // going round in the same sense, as a hexahedron's node order needs.
        const int r[8] = {node(i, j, k),     node(i + 1, j, k),     node(i + 1, j + 1, k),     node(i, j + 1, k),
                          node(i, j, k + 1), node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
        std::copy(r, r + 8, con[e]);
      }
  scalar = bench::variable(SCALAR, PER_NODE);
  if (scalar < 0) return false;
  FVAR& f = *Vars[static_cast<size_t>(scalar)];
  std::snprintf(f.name, sizeof f.name, "pressure");
  f.origin = ORIGIN_MODEL;
  f.modl.has_vin = 1;
  f.modl.tset = 1;
  Vsum.numfilsca += 1;
  Vsum.numactsca += 1;
  // Indexed by variable number, so the list must reach `scalar` itself.
  p.va.resize(static_cast<size_t>(scalar) + 1);
  auto pv = std::make_unique<PVAR>();
  pv->rn = std::make_unique<PVAR_NODES>();
  pv->rn->sca.assign(static_cast<size_t>(kNodes) + 1, 0.0f);
  // The values repeat every 977 nodes: node 978 leaves a remainder of 1 and gets 0.25.
  for (int n = 1; n <= kNodes; ++n) pv->rn->sca[static_cast<size_t>(n)] = static_cast<float>(n % 977) * 0.25f;
  pv->has_defined = 1;
  p.va[static_cast<size_t>(scalar)] = std::move(pv);
  active_sim_time = 0.0f;
  set_active_time_backside(0.0f);
  // Set last, so that a failed step above does not leave the model marked as made.
  ready = true;
  return true;
}

std::string base_of(int form) { return files.dir() + (form == 0 ? "/bin" : "/asc"); }

// Bytes of the save of a form, found by making it once.
long saved_bytes(int form) {
  const int parts[1] = {1};
  savf_times.assign(1, 0.0f);
  save_model_geom = 1;
  case_save(base_of(form).c_str(), 1, parts, form == 0 ? 1 : 0, 1, nullptr);
  return bench::file_bytes(base_of(form) + ".geo") + bench::file_bytes(base_of(form) + ".pressure") +
         bench::file_bytes(base_of(form) + ".case");
}

void BM_WriteGeom(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  if (!make_model()) {
    state.SkipWithError("the model could not be made");
    return;
  }
  const int parts[1] = {1};
  long bytes = 0;
  for (auto _ : state) {
    // The save takes its settings from globals, so they are set anew before every call.
    savf_times.assign(1, 0.0f);
    save_model_geom = 1;
    single_file_save = 0;
    one_file_per_step = 1;
    const int r = case_save(base_of(form).c_str(), 1, parts, form == 0 ? 1 : 0, 1, nullptr);
    if (r != 0) {
      state.SkipWithError("the save failed");
      break;
    }
  }
  // The file names are the same in every iteration, so this is the size of one save; the iteration
  // count multiplies it below.
  bytes = bench::file_bytes(base_of(form) + ".geo") + bench::file_bytes(base_of(form) + ".pressure");
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_PlainWrite(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  if (!make_model()) {
    state.SkipWithError("the model could not be made");
    return;
  }
  // Makes the save once outside the timed loop, to learn how many bytes to write.
  const long bytes = saved_bytes(form);
  const std::string path = files.dir() + "/plain" + std::to_string(form);
  std::vector<char> block(1 << 20, 'x');
  for (auto _ : state) {
    // Mode "wb" empties the file, so every iteration writes the full size again; opening and
    // closing are timed too.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      state.SkipWithError("the plain file could not be opened");
      break;
    }
    // The last block is cut to what is left: 1500000 bytes go out as 1048576 and 451424, after
    // which `left` is negative and the loop ends.
    for (long left = bytes; left > 0; left -= static_cast<long>(block.size()))
      std::fwrite(block.data(), 1, static_cast<size_t>(std::min<long>(left, static_cast<long>(block.size()))), f);
    std::fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

BENCHMARK(BM_WriteGeom)->ArgName("form")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->ArgName("form")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // These names must follow base_of plus the save's extensions, and the plain file's name for each
  // form.
  for (const char* n :
       {"bin.geo", "bin.pressure", "bin.case", "asc.geo", "asc.pressure", "asc.case", "plain0", "plain1"})
    files.add(n);
  return varnix::bench::run_quietly_and_remove(argc, argv, files.made);
}
