// A FAST unstructured grid of 100^3 nodes (each cell of the lattice cut into six
// tetrahedra, about 5.8 x 10^6 of them, the boundary faces as triangles tagged 1 to 6 by
// side) with a solution file per step, as the client's commands read it:
//   BM_FastGeomAndScalar: "read geom" with the part builder ("Tet Domain" and six tag
//     parts), "read result" of the results description and the load of one scalar block
//     into every part; its floor BM_PlainRead reads the grid file and that block's bytes
//     into memory taken for them. C binary and Fortran (form 1, 2), in this host's byte
//     order and the other one (swap 0, 1); ASCII (form 0) on a 40^3 grid is reported.
//   BM_FastQueryAllNodes: the value at every node at a time other than the current one,
//     the nodes asked at once through the batch read (grab_node_values; no command asks
//     a run of nodes yet, "node query" follows one node); each pass asks the next of three step times (0, 1, 2 in
//     turn), so that every pass reads a step anew. Its floor BM_PlainReadBlock reads the same step's block into an
//     array of the server's allocator. BM_FastQueryNodeByNode asks the same one node at a time, as a single "node
//     query" does.
// The goal: each within 1.5x of its floor. The files of one form are removed before the
// next form's are written.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/file_bench.h"
#include "bench/loopback.h"
#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/native/data_paths.h"
#include "server/native/geometry_read.h"
#include "server/native/variable_loading.h"
#include "server/readers/fast/fast_grid.h"
#include "server/readers/fast/fast_values.h"
#include "server/results/results_commands.h"
#include "server/results/values_at_time.h"
#include "server/session/startup.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace {

using namespace varnix;

bench::GeneratedFiles files{"varnix_fastbench", {}, {}};

int side_of(int form) { return form == 0 ? 40 : 100; }

// Words of a file of the form, byte-reversed when `swap`.
class Writer {
 public:
  Writer(const std::string& path, int form, bool swap) : f_(std::fopen(path.c_str(), "wb")), form_(form), swap_(swap) {}
  ~Writer() {
    if (f_ != nullptr) std::fclose(f_);
  }
  void length(long long n) {
    if (form_ != 2) return;
    word(static_cast<uint32_t>(n));
  }
  void ints(const std::vector<int32_t>& v, int per_line = 10) {
    if (form_ == 0) {
      for (size_t n = 0; n < v.size(); ++n) std::fprintf(f_, (n + 1) % per_line == 0 ? " %d\n" : " %d", v[n]);
      std::fputc('\n', f_);
      return;
    }
    for (int32_t x : v) word(static_cast<uint32_t>(x));
  }
  void floats(const std::vector<float>& v) {
    if (form_ == 0) {
      for (size_t n = 0; n < v.size(); ++n)
        std::fprintf(f_, n % 6 == 5 ? "%12.5e\n" : "%12.5e", static_cast<double>(v[n]));
      std::fputc('\n', f_);
      return;
    }
    for (float x : v) {
      uint32_t w;
      std::memcpy(&w, &x, 4);
      word(w);
    }
  }

 private:
  void word(uint32_t w) {
    if (swap_) w = __builtin_bswap32(w);
    std::fwrite(&w, 4, 1, f_);
  }
  std::FILE* f_;
  int form_;
  bool swap_;
};

// The lattice: node (i, j, k) is 1 + i + s (j + s k), at 0.01 (i, j, k).
struct Lattice {
  int s;
  int32_t node(int i, int j, int k) const { return 1 + i + s * (j + s * k); }
};

void write_grid(const std::string& path, int form, bool swap) {
  const Lattice g{side_of(form)};
  const int s = g.s, c = s - 1;
  const long long nodes = static_cast<long long>(s) * s * s;
  std::vector<int32_t> tri, tags, tet;
  // The six sides, two triangles per face.
  for (int side = 0; side < 6; ++side) {
    for (int a = 0; a < c; ++a)
      for (int b = 0; b < c; ++b) {
        int32_t q[4];
        const int fixed = side % 2 == 0 ? 0 : c;
        for (int v = 0; v < 4; ++v) {
          const int u = a + (v == 1 || v == 2), w = b + (v >= 2);
          q[v] = side < 2 ? g.node(fixed, u, w) : side < 4 ? g.node(u, fixed, w) : g.node(u, w, fixed);
        }
        tri.insert(tri.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
        tags.insert(tags.end(), {side + 1, side + 1});
      }
  }
  // Six tetrahedra around each cell's main diagonal.
  static const int kPaths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  tet.reserve(static_cast<size_t>(c) * c * c * 24);
  for (int k = 0; k < c; ++k)
    for (int j = 0; j < c; ++j)
      for (int i = 0; i < c; ++i)
        for (const auto& p : kPaths) {
          int x[3] = {i, j, k};
          tet.push_back(g.node(x[0], x[1], x[2]));
          for (int step : p) {
            ++x[step];
            tet.push_back(g.node(x[0], x[1], x[2]));
          }
        }
  Writer w(path, form, swap);
  w.length(12);
  w.ints({static_cast<int32_t>(nodes), static_cast<int32_t>(tags.size()), static_cast<int32_t>(tet.size() / 4)});
  w.length(12);
  w.length(12 * nodes + 4 * static_cast<long long>(tri.size() + tags.size() + tet.size()));
  std::vector<float> v(static_cast<size_t>(nodes));
  for (int axis = 0; axis < 3; ++axis) {
    for (long long n = 0; n < nodes; ++n) {
      const long long i = n % s, j = (n / s) % s, k = n / (static_cast<long long>(s) * s);
      v[static_cast<size_t>(n)] = 0.01f * static_cast<float>(axis == 0 ? i : axis == 1 ? j : k);
    }
    w.floats(v);
  }
  w.ints(tri, 3);
  w.ints(tags);
  w.ints(tet, 4);
}

// The solution file of a step: block b holds b + step + node / 10^6 at each node.
void write_solution(const std::string& path, int form, bool swap, int step) {
  const long long nodes = static_cast<long long>(side_of(form)) * side_of(form) * side_of(form);
  Writer w(path, form, swap);
  w.length(12);
  w.ints({static_cast<int32_t>(nodes), 0, 0});
  w.length(12);
  w.length(16);
  w.floats({0.8f, 2.5f, 1.0e6f, static_cast<float>(step)});
  w.length(16);
  w.length(20 * nodes);
  std::vector<float> v(static_cast<size_t>(nodes));
  for (int b = 1; b <= 5; ++b) {
    for (long long n = 0; n < nodes; ++n)
      v[static_cast<size_t>(n)] = static_cast<float>(b + step) + 1e-6f * static_cast<float>(n);
    w.floats(v);
  }
  w.length(20 * nodes);
}

// The data set of one form and byte order, written when another form's stands.
struct DataSet {
  int form = -1;
  bool swap = false;
  std::string grid, description;
  std::vector<std::string> sols;  // the solution file of each step
  long long block_at = 0, block_bytes = 0;
} current;

void remove_data_set() {
  for (const std::string& f : {current.grid, current.description})
    if (!f.empty()) std::remove(f.c_str());
  for (const std::string& f : current.sols) std::remove(f.c_str());
}

const DataSet& data_set(int form, bool swap) {
  if (current.form == form && current.swap == swap) return current;
  remove_data_set();
  const std::string d = files.dir() + "/";
  current = DataSet{form, swap, d + "cube.fgrid", d + "cube.res", {d + "sol.000", d + "sol.001", d + "sol.002"}};
  write_grid(current.grid, form, swap);
  for (int step = 0; step < 3; ++step) write_solution(current.sols[static_cast<size_t>(step)], form, swap, step);
  std::FILE* f = std::fopen(current.description.c_str(), "w");
  if (f != nullptr) {
    std::fputs("free\n1 0 0\n3\n0.0 1.0 2.0\n0 1\nsol.*** S 2 p\n", f);
    std::fclose(f);
  }
  const long long nodes = static_cast<long long>(side_of(form)) * side_of(form) * side_of(form);
  current.block_at = (form == 2 ? 48 : 28) + 4 * nodes;
  current.block_bytes = 4 * nodes;
  return current;
}

// The scalar's block in the solution file of a step.
bench::FilePiece block_of(const DataSet& d, size_t step) {
  return bench::FilePiece{d.sols[step], d.block_at, static_cast<size_t>(d.block_bytes)};
}

bench::CommandLink& client() {
  static bench::CommandLink c("fast_bench");
  return c;
}

void server_state(bool swap) {
  install_store_hooks();
  compute_machine_epsilons();
  select_data_type(DATA_TYPE_FASTUNS);
  alloc_init_tsets(geom_tset_ids[0], TSET_DATA);
  alloc_init_tsets(geom_tset_ids[1], TSET_DATA);
  swap_bytes = swap ? 1 : 0;
  std::snprintf(data_dir, sizeof data_dir, "%s", files.dir().c_str());
  for (int& u : used_part_numbers) u = -1;
  std::fflush(stdout);
}

int variable_p() {
  for (int v = 1; v <= Vsum.numvars; ++v)
    if (const FVAR* f = var_entry(v); f != nullptr && f->defined && std::strcmp(f->name, "p") == 0) return v;
  return -1;
}

// "read geom" with the description, "read result"; the variable, or -1 on a failure.
int read_geom_and_result() {
  const int p = client().peer;
  ccsstr(p, "cube.fgrid", 10);
  ccsint(p, 0);
  ccsint(p, 1);
  ccsstr(p, "cube.res", 8);
  read_geom();
  client().drain();
  ccsint(p, 1);
  ccsstr(p, "cube.res", 8);
  read_result();
  client().drain();
  return part_count == 7 ? variable_p() : -1;
}

void BM_FastGeomAndScalar(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const DataSet& d = data_set(form, state.range(1) != 0);
  if (!client().ok) {
    state.SkipWithError("no link");
    return;
  }
  server_state(d.swap);
  for (auto _ : state) {
    const int v = read_geom_and_result();
    if (v < 0 || act_fvar(v, 1) != 0) {
      state.SkipWithError("the data set did not load");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * (bench::file_bytes(d.grid) + d.block_bytes));
}

// The floor: the grid file and the block's bytes read into memory taken for them.
void BM_PlainRead(benchmark::State& state) {
  const DataSet& d = data_set(static_cast<int>(state.range(0)), state.range(1) != 0);
  bench::plain_read_pieces(state, {bench::whole_file(d.grid), block_of(d, 0)});
}

// The query over every node of the tetrahedra part, all at once (batch) or node by node.
void query_all_nodes(benchmark::State& state, bool batch) {
  const DataSet& d = data_set(static_cast<int>(state.range(0)), false);
  if (!client().ok) {
    state.SkipWithError("no link");
    return;
  }
  server_state(false);
  const int v = read_geom_and_result();
  const int slot = part_slot(1);
  const PART* tets = part_at(slot);
  if (v < 0 || tets == nullptr) {
    state.SkipWithError("the data set did not load");
    return;
  }
  const int n = tets->nnode;
  int step = 0;
  // Each answer goes to its own cell, as the calculator stores them: a running sum would
  // time the chain of additions rather than the reader.
  Array1<float> answers(static_cast<size_t>(n) + 1);
  for (auto _ : state) {
    if (batch) {
      grab_node_values(slot, 1, n, v, 0, 0.0f, 0.0f, 0.0f, static_cast<float>(step), &answers[1]);
    } else {
      for (int i = 1; i <= n; ++i)
        fastuns_query_value(slot, i, v, 0, 0.0f, 0.0f, 0.0f, step, &answers[static_cast<size_t>(i)]);
    }
    step = (step + 1) % 3;
    benchmark::DoNotOptimize(answers.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * d.block_bytes);
}

void BM_FastQueryAllNodes(benchmark::State& state) { query_all_nodes(state, true); }
void BM_FastQueryNodeByNode(benchmark::State& state) { query_all_nodes(state, false); }

void BM_PlainReadBlock(benchmark::State& state) {
  const DataSet& d = data_set(static_cast<int>(state.range(0)), false);
  // The server's allocator, as the reader's kept values use: a block of this size is
  // mapped on huge pages where the system grants them, not on the heap's 4 KB pages.
  Array1<float> block(static_cast<size_t>(d.block_bytes / 4));
  size_t step = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::read_pieces(reinterpret_cast<char*>(block.data()), {block_of(d, step)}));
    step = (step + 1) % d.sols.size();
  }
  state.SetBytesProcessed(state.iterations() * d.block_bytes);
}

// Each form's pair runs together, so that its files are written once.
void register_all() {
  using Fn = void (*)(benchmark::State&);
  struct Named {
    const char* name;
    Fn fn;
  };
  for (int form : {1, 2, 0})
    for (int swap : {0, 1}) {
      if (form == 0 && swap == 1) continue;
      for (const Named& b : {Named{"BM_FastGeomAndScalar", BM_FastGeomAndScalar}, Named{"BM_PlainRead", BM_PlainRead}})
        benchmark::RegisterBenchmark(b.name, b.fn)
            ->Args({form, swap})
            ->ArgNames({"form", "swap"})
            ->Unit(benchmark::kMillisecond);
      if (form == 1 && swap == 0)
        for (const Named& b :
             {Named{"BM_FastQueryAllNodes", BM_FastQueryAllNodes},
              Named{"BM_FastQueryNodeByNode", BM_FastQueryNodeByNode}, Named{"BM_PlainReadBlock", BM_PlainReadBlock}})
          benchmark::RegisterBenchmark(b.name, b.fn)->Args({form})->ArgNames({"form"})->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  const int status = varnix::bench::run_quietly_and_remove(argc, argv, {});
  remove_data_set();
  if (!files.folder.empty()) rmdir(files.folder.c_str());
  return status;
}
