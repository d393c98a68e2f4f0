// Pathlines through a transient native case: one hexa8 part of 100^3 = 10^6 cells over the
// unit cube with a per-node vector, 10 steps (t = 0 .. 9), C binary in native byte order.
// BM_Pathlines/change:C runs one "traces" request of mode 1 per iteration: 10 pathlines
// through the 9 frames (C = 0 fixed geometry, 1 moving interior nodes, 2 connectivity read
// at every step), the stream drained by a reader thread. BM_PlainReadStep/change:C reads
// into memory the step files that request loads (every step's vectors and the restored
// step's; for 1 and 2 also the geometry files of the same steps). Goal: fixed geometry
// within 3.0x of its plain read (a frame moves values between the levels and reads one
// step; no search record or neighbour map is rebuilt, no geometry copied); the other two
// are reported. One change mode's files exist at a time (a mode of changing geometry
// takes about half a gigabyte); they are removed when the run ends.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/file_bench.h"
#include "bench/loopback.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/geometry_file.h"
#include "server/native/part_builder.h"
#include "server/native/variable_loading.h"
#include "server/session/core_reset.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/span_setup.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "server/traces/trace_driver.h"
#include "tools/trace_stream.h"

namespace {

using namespace varnix;

constexpr int kN = 100;  // cells along each axis
constexpr int kSteps = 10;
constexpr int kEmitters = 10;

std::vector<std::string> made;
std::string folder;
int written = -1;  // the change mode whose files exist

long node(int i, int j, int k) { return 1 + i + (kN + 1L) * (j + (kN + 1L) * k); }

void write_geometry(const std::string& path, int step, bool moved) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  for (const char* t :
       {"C Binary", "pathline bench", "unit cube", "node id assign", "element id assign", "coordinates"})
    bench::put80(f, t);
  const long nodes = (kN + 1L) * (kN + 1L) * (kN + 1L);
  bench::put_int(f, static_cast<int32_t>(nodes));
  std::vector<float> xyz(static_cast<size_t>(3 * nodes));
  const float h = 1.0f / kN;
  for (int k = 0; k <= kN; ++k)
    for (int j = 0; j <= kN; ++j)
      for (int i = 0; i <= kN; ++i) {
        const size_t n = static_cast<size_t>(node(i, j, k) - 1);
        const bool inner = i > 0 && i < kN && j > 0 && j < kN && k > 0 && k < kN;
        xyz[3 * n] = h * i + (moved && inner && step % 2 == 1 ? 0.2f * h : 0.0f);
        xyz[3 * n + 1] = h * j;
        xyz[3 * n + 2] = h * k;
      }
  std::fwrite(xyz.data(), 4, xyz.size(), f);
  bench::put80(f, "part 1");
  bench::put80(f, "cube");
  bench::put80(f, "hexa8");
  bench::put_int(f, kN * kN * kN);
  std::vector<int32_t> con;
  con.reserve(static_cast<size_t>(8) * kN * kN * kN);
  for (int k = 0; k < kN; ++k)
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i)
        for (long n : {node(i, j, k + 1), node(i, j + 1, k + 1), node(i + 1, j + 1, k + 1), node(i + 1, j, k + 1),
                       node(i, j, k), node(i, j + 1, k), node(i + 1, j + 1, k), node(i + 1, j, k)})
          con.push_back(static_cast<int32_t>(n));
  std::fwrite(con.data(), 4, con.size(), f);
  std::fclose(f);
}

void write_vectors(const std::string& path, int step) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bench::put80(f, "velocity");
  const long nodes = (kN + 1L) * (kN + 1L) * (kN + 1L);
  std::vector<float> v(static_cast<size_t>(3 * nodes));
  for (long n = 0; n < nodes; ++n) {
    v[static_cast<size_t>(3 * n)] = 0.05f + 0.005f * static_cast<float>(step);
    v[static_cast<size_t>(3 * n + 1)] = 0.02f;
    v[static_cast<size_t>(3 * n + 2)] = 0.01f;
  }
  std::fwrite(v.data(), 4, v.size(), f);
  std::fclose(f);
}

std::string path_of(const std::string& name) { return folder + "/" + name; }

void remove_files() {
  for (const std::string& f : made) std::remove(f.c_str());
  made.clear();
}

void write_case(int change) {
  if (written == change) return;
  remove_files();
  if (folder.empty()) folder = bench::temp_folder("varnix_pathlines");
  std::string times;
  for (int s = 0; s < kSteps; ++s) times += " " + std::to_string(s);
  const std::string model =
      change == 0 ? "g1.geo" : std::string("1 g*.geo") + (change == 1 ? " change_coords_only" : "");
  const std::string text =
      "FORMAT\ntype: varnix\nGEOMETRY\nmodel: " + model +
      "\nVARIABLE\nvector per node: 1 vel v*.res\nTIME\ntime set: 1\nnumber of steps: " + std::to_string(kSteps) +
      "\nfilename start number: 1\nfilename increment: 1\ntime values:" + times + "\n";
  made.push_back(path_of("p.case"));
  std::FILE* f = std::fopen(made.back().c_str(), "wb");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  for (int s = 0; s < kSteps; ++s) {
    const std::string k = std::to_string(s + 1);
    if (s == 0 || change != 0) {
      made.push_back(path_of("g" + k + ".geo"));
      write_geometry(made.back(), s, change == 1);
    }
    made.push_back(path_of("v" + k + ".res"));
    write_vectors(made.back(), s);
  }
  written = change;
}

// The case read as the client has it: the part built, the vector loaded at time 0.
int load(int change) {
  write_case(change);
  folders_reset();
  compute_machine_epsilons();
  bench::native_case_state(folder, CBIN);
  if (readvarnix_casefile("p.case") != 1) return -1;
  // The first step's file, as "read geom" names it.
  if (varnix_geometry_summary("g1.geo", 1, 0) != 0) return -1;
  std::FILE* f = std::fopen(path_of("g1.geo").c_str(), "rb");
  const int label = 1;
  const int st = create_varnix_parts(1, &label, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, f, 0);
  std::fclose(f);
  if (st != 0 || part_count != 1) return -1;
  if (init_tset_spans() != 0) return -1;
  active_sim_time = 0.0f;
  set_active_time_backside(0.0f);
  for (int v = 1; v <= Vsum.numvars; ++v)
    if (var_entry(v) != nullptr && std::strcmp(var_entry(v)->name, "vel") == 0) return act_fvar(v, 0) == 0 ? v : -1;
  return -1;
}

void BM_Pathlines(benchmark::State& state, int change) {
  const int v = load(change);
  if (v < 0) return state.SkipWithError("the case did not load");
  bench::CommandLink link("pathline_bench");
  if (!link.ok) return state.SkipWithError("no link");
  bench::Reader reader;
  std::vector<float> points, times(kEmitters, 0.0f);
  for (int e = 0; e < kEmitters; ++e) points.insert(points.end(), {0.05f, 0.1f + 0.08f * e, 0.5f});
  size_t sent = 0;
  float reached = 0.0f;
  auto request = [&]() {
    sent = 0;
    client::TraceReply none;
    reader.start([&] {
      return client::read_trace_records(link.peer, {0, true}, 0, 1, &none, [&](const client::TraceRecord& r) {
               sent += r.points.size();
               if (!r.times.empty()) reached = std::fmax(reached, r.times.back());
             }) == 0;
    });
    int slot = 0;
    const int vectors[1] = {v};
    do_traces(1, &slot, kEmitters, reinterpret_cast<const float(*)[3]>(points.data()), times.data(), 1, v, 1, 1, 1, 2,
              0, 90, 0, 100.0f, 0, 0, nullptr, 1, vectors, 1);
    return reader.wait();
  };
  // The first request builds the part's neighbour maps and search record, which the
  // later ones keep (for fixed geometry); it is not timed.
  if (!request()) return state.SkipWithError("the stream did not read");
  for (auto _ : state) {
    if (!request()) return state.SkipWithError("the stream did not read");
  }
  if (reached != static_cast<float>(kSteps - 1)) state.SkipWithError("the pathlines did not reach the last step");
  state.counters["points"] = static_cast<double>(sent);
}

void BM_PlainReadStep(benchmark::State& state, int change) {
  write_case(change);
  std::vector<std::string> files;
  // Every step once, then the step the request puts back.
  for (int s = 0; s <= kSteps; ++s) {
    const std::string k = std::to_string(s < kSteps ? s + 1 : 1);
    files.push_back(path_of("v" + k + ".res"));
    if (change != 0) files.push_back(path_of("g" + k + ".geo"));
  }
  // Each file in turn into the same memory, kept as the levels' arrays are.
  size_t largest = 0;
  for (const std::string& p : files) largest = std::max(largest, static_cast<size_t>(bench::file_bytes(p)));
  const bench::FloorMemory memory(largest);
  if (memory.data() == nullptr) return state.SkipWithError("no memory for the plain read");
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& p : files) {
      const bench::FilePiece whole = bench::whole_file(p);
      if (whole.bytes == 0) return state.SkipWithError("a step file is missing");
      total += bench::read_pieces(memory.data(), {whole});
    }
    benchmark::DoNotOptimize(total);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Each change mode's files are written once, read by its pair of benchmarks, and
  // replaced by the next mode's.
  for (int c = 0; c < 3; ++c) {
    const std::string arg = "/change:" + std::to_string(c);
    benchmark::RegisterBenchmark(("BM_PlainReadStep" + arg).c_str(), BM_PlainReadStep, c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Pathlines" + arg).c_str(), BM_Pathlines, c)->Unit(benchmark::kMillisecond);
  }
  // The server's progress lines go nowhere; the report to the original output.
  const int r = bench::run_quietly_and_remove(argc, argv, {});
  remove_files();
  if (!folder.empty()) rmdir(folder.c_str());
  return r;
}
