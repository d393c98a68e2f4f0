// Geometry files of edition 6: the index pass and the build of one hexa8 part from a
// generated lattice, in C binary (native and byte-swapped) and ASCII, each against a
// plain read of the same file into memory in the same run; and the build of many small
// parts from one large global node list, whose cost must follow the parts' own sizes.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_size.h"
#include "bench/file_bench.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/geometry_file.h"
#include "server/native/part_builder.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"

namespace {

using namespace varnix;

enum class Form { CBin, CBinSwapped, Ascii };

// Every generated file, removed when the run ends.
std::vector<std::string> made_files;

// Writes an edition 6 file without ids: `nodes` nodes, then one hexa8 part per entry of
// `parts` (each a flat list of 8 node numbers per element).
class GeoWriter {
 public:
  GeoWriter(Form form, const std::string& path) : form_(form), f_(std::fopen(path.c_str(), "wb")) {
    if (form_ != Form::Ascii) str80("C Binary");
    str80("generated geometry");
    str80("lattice of hexa8");
    str80("node id assign");
    str80("element id assign");
    str80("coordinates");
  }
  ~GeoWriter() {
    if (f_ != nullptr) std::fclose(f_);
  }
  void nodes(long n, int side) {
    integer(static_cast<int>(n));
    std::vector<float> xyz(static_cast<size_t>(3 * n));
    for (long i = 0; i < n; ++i) {
      xyz[static_cast<size_t>(3 * i)] = static_cast<float>(i % side);
      xyz[static_cast<size_t>(3 * i + 1)] = static_cast<float>((i / side) % side);
      xyz[static_cast<size_t>(3 * i + 2)] = static_cast<float>(i / (static_cast<long>(side) * side));
    }
    if (form_ == Form::Ascii) {
      std::string text;
      char line[64];
      for (long i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "%12.5e%12.5e%12.5e\n", xyz[static_cast<size_t>(3 * i)],
                      xyz[static_cast<size_t>(3 * i + 1)], xyz[static_cast<size_t>(3 * i + 2)]);
        text += line;
      }
      std::fwrite(text.data(), 1, text.size(), f_);
    } else {
      words(xyz.data(), xyz.size());
    }
  }
  void part(int label, const std::vector<int32_t>& conn) {
    str80("part " + std::to_string(label));
    str80("part of the lattice");
    str80("hexa8");
    const long c = static_cast<long>(conn.size()) / 8;
    integer(static_cast<int>(c));
    if (form_ == Form::Ascii) {
      std::string text;
      char field[16];
      for (long e = 0; e < c; ++e) {
        for (int k = 0; k < 8; ++k) {
          std::snprintf(field, sizeof field, "%8d", conn[static_cast<size_t>(8 * e + k)]);
          text += field;
        }
        text += '\n';
      }
      std::fwrite(text.data(), 1, text.size(), f_);
    } else {
      words(conn.data(), conn.size());
    }
  }

 private:
  void str80(const std::string& s) {
    if (form_ == Form::Ascii) {
      std::fprintf(f_, "%s\n", s.c_str());
      return;
    }
    char rec[80] = {};
    std::memcpy(rec, s.data(), s.size() < 80 ? s.size() : 80);
    std::fwrite(rec, 1, 80, f_);
  }
  void integer(int v) {
    if (form_ == Form::Ascii) std::fprintf(f_, "%10d\n", v);
    else words(&v, 1);
  }
  template <class T>
  void words(const T* p, size_t n) {
    if (form_ != Form::CBinSwapped) {
      std::fwrite(p, 4, n, f_);
      return;
    }
    std::vector<uint32_t> w(n);
    std::memcpy(w.data(), p, 4 * n);
    for (uint32_t& v : w) v = __builtin_bswap32(v);
    std::fwrite(w.data(), 4, n, f_);
  }
  Form form_;
  std::FILE* f_;
};

// The hexa8 cells of a side^3 lattice of nodes.
std::vector<int32_t> lattice_hexas(int side) {
  std::vector<int32_t> conn;
  const long s = side, s2 = s * s;
  conn.reserve(static_cast<size_t>(8 * (s - 1) * (s - 1) * (s - 1)));
  for (long k = 0; k + 1 < s; ++k)
    for (long j = 0; j + 1 < s; ++j)
      for (long i = 0; i + 1 < s; ++i) {
        const long n = i + j * s + k * s2 + 1;
        for (long d : {s2, s2 + 1, s2 + s + 1, s2 + s, 0L, 1L, s + 1, s}) conn.push_back(static_cast<int32_t>(n + d));
      }
  return conn;
}

void prepare_state(const std::string& dir, Form form) {
  std::snprintf(data_dir, PATH_CAP, "%s", dir.c_str());
  alloc_init_tsets(0, TSET_DATA);
  alloc_init_tsets(1, TSET_DATA);
  alloc_sim_times(1, 1);
  tset_of(1)->nsteps = 1;
  tset_of(1)->sim_times[0] = 0.0f;
  set_active_time_backside(0.0f);
  data_type = 10;
  BinC = form == Form::Ascii ? ASCII_FILE : CBIN;
  swap_bytes = form == Form::CBinSwapped ? 1 : 0;
  for (int& u : used_part_numbers) u = -1;
  std::snprintf(model_geom_pattern, PATH_CAP, "g.geo");
}

// Builds the listed unstructured parts from the open file; the status.
int build(const std::string& path, const std::vector<int>& labels) {
  int st = 0;
  std::FILE* f = en_fopen(path.c_str(), 'r', &st);
  if (f == nullptr) return -1;
  const int r =
      create_varnix_parts(static_cast<int>(labels.size()), labels.data(), nullptr, 0, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, f, 0);
  en_fclose(f);
  return r;
}

void drop_parts(const std::vector<int>& labels) {
  for (int l : labels) {
    int slot = -1;
    delete_part(l, &slot);
    used_part_numbers[l] = -1;
  }
}

struct Lattice {
  std::string dir, path;
  long bytes = 0;
};

const Lattice& lattice_file(Form form, int side) {
  static std::vector<std::pair<std::pair<int, int>, Lattice>> made;
  made.reserve(16);  // the references handed out must stay valid
  for (auto& m : made)
    if (m.first == std::make_pair(static_cast<int>(form), side)) return m.second;
  Lattice l;
  l.dir = bench::temp_folder("varnix_geobench");
  l.path = l.dir + "/g.geo";
  {
    GeoWriter w(form, l.path);
    w.nodes(static_cast<long>(side) * side * side, side);
    w.part(1, lattice_hexas(side));
  }
  l.bytes = bench::file_bytes(l.path);
  made_files.push_back(l.path);
  made.push_back({{static_cast<int>(form), side}, l});
  return made.back().second;
}

// The floor: the same file read in one pass into fresh memory taken as the build takes the
// arrays of the part (bench::plain_read).
void BM_PlainRead(benchmark::State& state) {
  const Lattice& l = lattice_file(static_cast<Form>(state.range(0)), static_cast<int>(state.range(1)));
  bench::plain_read(state, l.path, l.bytes);
}

// "read geom" (index, part table, extents) and "create varnix parts" of the one part.
// The first load of the process is reported apart (first_load_time_per_node, on the run
// that made it): its arrays are the first large blocks the process maps, just after the
// file was written, and while the memory is full of file cache the kernel reclaims and
// compacts for every huge page it grants; later loads are given the pages the last one
// freed. The time per node is wall time, since the pages are taken on helper threads.
void BM_ReadAndBuild(benchmark::State& state) {
  const Form form = static_cast<Form>(state.range(0));
  const Lattice& l = lattice_file(form, static_cast<int>(state.range(1)));
  prepare_state(l.dir, form);
  std::fflush(stdout);
  static bool loaded_before = false;
  double first_seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (varnix_geometry_summary("g.geo", 1, 0) != 0 || build(l.path, {1}) != 0) {
      state.SkipWithError("the geometry did not load");
      break;
    }
    if (!loaded_before) {
      first_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      loaded_before = true;
    }
    state.PauseTiming();
    drop_parts({1});
    stop_varnix_parts();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * l.bytes);
  state.counters["nodes"] = static_cast<double>(num_global_nodes);
  state.counters["time_per_node"] =
      benchmark::Counter(static_cast<double>(num_global_nodes),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_bytes_per_node"] = bench::peak_resident_bytes() / std::max(1, num_global_nodes);
  if (first_seconds > 0.0) state.counters["first_load_time_per_node"] = first_seconds / std::max(1, num_global_nodes);
}

void lattice_args(benchmark::internal::Benchmark* b) {
  // VARNIX_BENCH_CELLS replaces the two sizes by a lattice of about that many nodes.
  const bool sized = bench::bench_cells(0) > 0;
  for (int form : {0, 1}) {
    if (sized) {
      b->Args({form, bench::cube_side(0)});
      continue;
    }
    b->Args({form, 100});  // 10^6 nodes
    b->Args({form, 216});  // about 10^7 nodes
  }
  b->Args({2, sized ? bench::cube_side(0) : 100});
}

BENCHMARK(BM_PlainRead)->Apply(lattice_args)->UseRealTime()->Unit(benchmark::kMillisecond)->ArgNames({"form", "side"});
BENCHMARK(BM_ReadAndBuild)
    ->Apply(lattice_args)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"form", "side"});

// Many small parts over one global list of 5 x 10^6 nodes: each part has 8 hexa8 of
// random nodes. The time per part must not grow with the list.
void BM_BuildSmallParts(benchmark::State& state) {
  const int parts = static_cast<int>(state.range(0));
  const long n = 5000000;
  static std::string dir;
  static int made_parts = 0;
  if (made_parts != parts) {
    dir = bench::temp_folder("varnix_geobench");
    GeoWriter w(Form::CBin, dir + "/g.geo");
    made_files.push_back(dir + "/g.geo");
    w.nodes(n, 171);
    std::mt19937 gen(7);
    std::uniform_int_distribution<int32_t> pick(1, static_cast<int32_t>(n));
    for (int p = 1; p <= parts; ++p) {
      std::vector<int32_t> conn(64);
      for (int32_t& v : conn) v = pick(gen);
      w.part(p, conn);
    }
    made_parts = parts;
  }
  prepare_state(dir, Form::CBin);
  const std::string path = dir + "/g.geo";
  if (varnix_geometry_summary("g.geo", 1, 0) != 0) {
    state.SkipWithError("the geometry did not index");
    return;
  }
  std::vector<int> labels(static_cast<size_t>(parts));
  for (int p = 0; p < parts; ++p) labels[static_cast<size_t>(p)] = p + 1;
  for (auto _ : state) {
    if (build(path, labels) != 0) {
      state.SkipWithError("the parts did not build");
      break;
    }
    state.PauseTiming();
    drop_parts(labels);
    state.ResumeTiming();
  }
  stop_varnix_parts();
  // Seconds per part (shown with its SI prefix).
  state.counters["per_part"] = benchmark::Counter(
      static_cast<double>(parts), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_BuildSmallParts)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->ArgNames({"parts"});

}  // namespace

int main(int argc, char** argv) { return varnix::bench::run_and_remove(argc, argv, made_files); }
