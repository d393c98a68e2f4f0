// "node query" of one node over 100 step times, answered from the data files: a data type 0
// data set (an edition 5 geometry with a results file and C binary per-node scalar files)
// and a Cobalt case data set (C binary), each of 10^4 and of 10^6 nodes (a quad4 sheet of
// one part). BM_NodeQueryFiles/dtype:D/nodes:N reads one value per step from the step's
// file, so the time per query should not grow with the model: the goal is the 10^6 time
// within 1.5x of the 10^4 time. BM_NodeQueryStepping/nodes:N answers the same query by
// moving the data set to every time (a full update of the variable per time), as a
// variable that may hold undefined values must; its time grows with the model.
//
// The step files are written sparse: the description, the queried node's value and the
// last value, with the holes between them reading as zeros, so that 2 x 101 files of 10^6
// values cost no disk; the reads see the files' full lengths.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/file_bench.h"
#include "bench/loopback.h"
#include "server/core/connections.h"
#include "server/core/wire.h"
#include "server/native/case_file.h"
#include "server/native/cobalt_geometry.h"
#include "server/native/cobalt_parts.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/geometry_file.h"
#include "server/native/part_builder.h"
#include "server/native/results_file.h"
#include "server/native/variable_loading.h"
#include "server/results/time_queries.h"
#include "server/session/core_reset.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/span_setup.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace {

using namespace varnix;

constexpr int kSteps = 101;  // times 0..100; the query asks for 1..100
constexpr int kQueried = 100;

std::vector<std::string> made_files;
std::string folder;

using bench::put80;
using bench::put_int;

std::string file(const std::string& name) {
  const std::string path = folder + "/" + name;
  made_files.push_back(path);
  return path;
}

// An n x n quad4 sheet in C binary, node ids assigned: edition 6 layout (form 0, read as
// the edition 5 geometry of data type 0) or Cobalt (form 1).
void write_sheet(const std::string& path, int n, int form) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  put80(f, "C Binary");
  put80(f, "generated sheet");
  put80(f, "for the query benchmark");
  put80(f, "node id assign");
  put80(f, "element id assign");
  const long nodes = static_cast<long>(n) * n;
  auto coord = [&](long q, int c) {
    return c == 0 ? static_cast<float>(q % n) : c == 1 ? static_cast<float>(q / n) : 0.0f;
  };
  std::vector<float> v;
  if (form == 0) {
    put80(f, "coordinates");
    put_int(f, static_cast<int32_t>(nodes));
    v.resize(static_cast<size_t>(3 * nodes));
    for (long q = 0; q < nodes; ++q)
      for (int c = 0; c < 3; ++c) v[static_cast<size_t>(3 * q + c)] = coord(q, c);
    std::fwrite(v.data(), 4, v.size(), f);
    put80(f, "part 1");
    put80(f, "sheet");
  } else {
    bench::put_cobalt_part_coords(f, "sheet", nodes, coord);
  }
  bench::put_sheet_quads(f, n);
  std::fclose(f);
}

// One step's per-node scalar in C binary, sparse: the queried node holds the step.
void write_values(const std::string& path, long nodes, int form, long queried, int step) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  put80(f, "pressure");
  if (form == 1) {
    put80(f, "part");
    put_int(f, 1);
    put80(f, "coordinates");
  }
  const long start = std::ftell(f);
  const float value = static_cast<float>(step);
  std::fseek(f, start + 4 * (queried - 1), SEEK_SET);
  std::fwrite(&value, 4, 1, f);
  const float last = 0.0f;
  std::fseek(f, start + 4 * (nodes - 1), SEEK_SET);
  std::fwrite(&last, 4, 1, f);
  std::fclose(f);
}

std::string times_text() {
  std::string t;
  for (int s = 0; s < kSteps; ++s) t += std::to_string(s) + (s % 10 == 9 ? "\n" : " ");
  return t + "\n";
}

void put_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// The link a handler answers on, and the far end the benchmark plays the client on.
struct Link {
  int server = -1, client = -1;
  bool open() {
    if (server >= 0) return true;
    int a = -1, b = -1;
    if (!bench::tcp_pair(&a, &b)) return false;
    server = bench::add_link(a, 1, "query bench server");
    client = bench::add_link(b, 1, "query bench client");
    return server >= 0 && client >= 0;
  }
};
Link link;

// Loads the data set of (dtype, side): the sheet part, the variable and the spans at time
// 0. The queried node id.
long load(int dtype, int n, int* variable) {
  const long nodes = static_cast<long>(n) * n;
  const long queried = nodes / 2 + n / 2;  // a node in the middle of the sheet
  const int form = dtype == 0 ? 0 : 1;
  const std::string tag = std::to_string(dtype) + "_" + std::to_string(n);
  static std::vector<std::string> written;
  const bool fresh = std::find(written.begin(), written.end(), tag) == written.end();
  if (folder.empty()) folder = bench::temp_folder("varnix_qtime");
  const std::string geo = "g" + tag + ".geo";
  const std::string pattern = "p" + tag + "_***.var";
  if (fresh) {
    write_sheet(file(geo), n, form);
    for (int s = 0; s < kSteps; ++s) {
      char name[64];
      std::snprintf(name, sizeof name, "p%s_%03d.var", tag.c_str(), s + 1);
      write_values(file(name), nodes, form, queried, s);
    }
    if (dtype == 0) {
      put_text(file("r" + tag + ".res"),
               "1 0 0\n" + std::to_string(kSteps) + "\n" + times_text() + "1 1\n" + pattern + " pressure\n");
    } else {
      put_text(file("c" + tag + ".case"),
               "FORMAT\ntype: varnix cobalt\nGEOMETRY\nmodel: " + geo + "\nVARIABLE\nscalar per node: 1 pressure " +
                   pattern + "\nTIME\ntime set: 1\nnumber of steps: " + std::to_string(kSteps) +
                   "\nfilename start number: 1\nfilename increment: 1\ntime values: " + times_text());
    }
    written.push_back(tag);
  }
  folders_reset();
  bench::native_case_state(folder, CBIN);
  cobalt_format_flag = form;
  if (dtype == 10 && readvarnix_casefile(("c" + tag + ".case").c_str()) != 1) return -1;
  const std::string full = folder + "/" + geo;
  const int indexed =
      form ? al_varnix_geometry_summary(full.c_str(), 1, 0) : varnix_geometry_summary(full.c_str(), 1, 0);
  if (indexed != 0) return -1;
  std::FILE* f = std::fopen(full.c_str(), "rb");
  const int label = 1;
  const int st = form ? al_create_varnix_parts(1, &label, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, f, 0)
                      : create_varnix_parts(1, &label, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, f, 0);
  std::fclose(f);
  if (st != 0 || part_count != 1 || part_at(0)->nnode != nodes) return -1;
  if (dtype == 0) {
    data_type = 0;
    if (readpelko_resu(("r" + tag + ".res").c_str()) != 0) return -1;
  }
  if (init_tset_spans() != 0) return -1;
  active_sim_time = 0.0f;
  set_active_time_backside(0.0f);
  *variable = -1;
  for (int v = 1; v <= Vsum.numvars; ++v)
    if (var_entry(v) != nullptr && std::strcmp(var_entry(v)->name, "pressure") == 0) *variable = v;
  // Loaded at time 0, as the client has it before it asks for a history.
  if (*variable < 0 || act_fvar(*variable, 0) != 0) return -1;
  return queried;
}

// One "node query" of the node id over the times 1..100; the values' sum, or NaN when the
// reply was not a series.
float ask(long id, int v) {
  static std::vector<float> times;
  if (times.empty())
    for (int s = 1; s <= kQueried; ++s) times.push_back(static_cast<float>(s));
  const int c = link.client;
  ccsint(c, static_cast<int>(id));
  for (int k = 0; k < 3; ++k) ccsint(c, 0);
  ccsint(c, 1);  // by id
  ccsint(c, 0);  // the series
  ccsint(c, 1);
  const int parts[1] = {1};
  ccsiar(c, parts, 1);
  ccsint(c, v);
  ccsint(c, kQueried);
  ccsfar(c, times.data(), kQueried);
  for (int k = 0; k < 3; ++k) ccsflt(c, 0.0f);
  client_connection = link.server;
  query_node();
  int status = 0, count = 0, number = 0, n = 0;
  ccrint(c, 1, &status);
  if (status != 1) return NAN;
  ccrint(c, 1, &count);
  ccrint(c, 1, &number);
  static std::vector<float> row(kQueried);
  ccrfar(c, 1, row.data(), kQueried, &n);
  ccrfar(c, 1, row.data(), kQueried, &n);
  float sum = 0;
  for (int i = 0; i < n; ++i) sum += row[static_cast<size_t>(i)];
  return sum;
}

void run(benchmark::State& state, int dtype, int n, bool stepping) {
  if (!link.open()) {
    state.SkipWithError("no loopback link");
    return;
  }
  int v = -1;
  const long id = load(dtype, n, &v);
  if (id < 0) {
    state.SkipWithError("the data set did not load");
    return;
  }
  if (stepping) Vars[static_cast<size_t>(v)]->any_undef = 1;
  // The time lines of the stepping go nowhere while the benchmark runs.
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  // Steps 1..100 hold their step number at the queried node.
  const float expect = 100.0f * 101.0f / 2.0f;
  for (auto _ : state) {
    const float sum = ask(id, v);
    if (sum != expect) {
      state.SkipWithError("the series is not the files' values");
      break;
    }
    benchmark::DoNotOptimize(sum);
  }
  std::fflush(stdout);
  if (saved >= 0) dup2(saved, 1);
  if (saved >= 0) close(saved);
  if (null >= 0) close(null);
  state.SetItemsProcessed(state.iterations() * kQueried);  // steps read
}

void BM_NodeQueryFiles(benchmark::State& state) {
  const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(state.range(1)))));
  run(state, static_cast<int>(state.range(0)), n, false);
}
void BM_NodeQueryStepping(benchmark::State& state) {
  const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(state.range(0)))));
  run(state, 0, n, true);
}

}  // namespace

BENCHMARK(BM_NodeQueryFiles)
    ->ArgNames({"dtype", "nodes"})
    ->Args({0, 10000})
    ->Args({0, 1000000})
    ->Args({10, 10000})
    ->Args({10, 1000000})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NodeQueryStepping)->ArgNames({"nodes"})->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::run_and_remove(argc, argv, made_files); }
