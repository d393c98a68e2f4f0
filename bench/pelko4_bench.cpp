// Movie and Pelko 4 files: "read geom" as the command makes it (readpelko4_geom's read,
// readmovie_geom) on generated models, against a plain read in the same run. The surface
// is 1000 x 1000 nodes of quad4 polygons in four parts (10^6 nodes) in each form (F 0
// ASCII, 1 C binary, 2 Fortran binary, both binary forms big-endian under the default
// "swapbytes" 1); the solid model is a 100^3 lattice of hexa8 given by their faces
// (solids:1), every solid ordered from its faces.
//
// BM_Pelko4GeomAndScalar goes on as the client does: "read result" of a results file of
// one step whose per-node scalar is written in the geometry's form, and the load of that
// scalar (the solid model's 10^6 nodes take the same one). BM_PlainRead, the floor, reads
// the geometry file and the scalar file into memory taken the way the server takes its
// large arrays (a read into fresh 4 KB pages would measure the page faults, not the
// reader); BM_Pelko4Geom is the geometry alone. The reader's progress lines are not shown.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/file_bench.h"
#include "server/families/reader_registry.h"
#include "server/native/data_paths.h"
#include "server/native/results_file.h"
#include "server/native/variable_loading.h"
#include "server/readers/pelko4/movie_geometry.h"
#include "server/readers/pelko4/pelko4_geometry.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/span_setup.h"
#include "server/store/store_reset.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/pelko4_writer.h"

namespace {

using namespace varnix;

bench::GeneratedFiles files{"varnix_pelko4bench", {}, {}};

struct Model {
  std::string name, path;
  long bytes = 0;
};

// Side x side nodes; (side - 1)^2 quads, a quarter of the rows to each of four parts.
test::Pelko4Model surface(long side) {
  test::Pelko4Model m;
  m.nodes.reserve(static_cast<size_t>(side * side));
  for (long n = 0; n < side * side; ++n)
    m.nodes.push_back({static_cast<double>(n % side), static_cast<double>(n / side), 0.0});
  for (long j = 0; j + 1 < side; ++j)
    for (long i = 0; i + 1 < side; ++i) {
      const long b = i + j * side + 1;
      m.part_ids.push_back(static_cast<int>(1 + 4 * j / (side - 1)));
      for (long v : {b, b + 1, b + side + 1, -(b + side)}) m.poly_list.push_back(v);
    }
  return m;
}

// A side^3 lattice of hexa8, each given by its six faces; faces between two cells are one
// polygon that both name.
test::Pelko4Model lattice(long s) {
  test::Pelko4Model m;
  const long s2 = s * s, c = s - 1;
  m.nodes.reserve(static_cast<size_t>(s * s2));
  for (long n = 0; n < s * s2; ++n)
    m.nodes.push_back({static_cast<double>(n % s), static_cast<double>((n / s) % s), static_cast<double>(n / s2)});
  auto node = [&](long i, long j, long k) { return 1 + i + j * s + k * s2; };
  auto quad = [&](long a, long b, long cc, long d) {
    m.part_ids.push_back(1);
    for (long v : {a, b, cc, -d}) m.poly_list.push_back(v);
    return static_cast<long>(m.part_ids.size());
  };
  // Faces normal to z at every layer, to y and to x, numbered as they are made.
  std::vector<long> fz(static_cast<size_t>(c * c * s)), fy(static_cast<size_t>(c * s * c)),
      fx(static_cast<size_t>(s * c * c));
  for (long k = 0; k < s; ++k)
    for (long j = 0; j < c; ++j)
      for (long i = 0; i < c; ++i)
        fz[static_cast<size_t>(i + c * (j + c * k))] =
            quad(node(i, j, k), node(i, j + 1, k), node(i + 1, j + 1, k), node(i + 1, j, k));
  for (long k = 0; k < c; ++k)
    for (long j = 0; j < s; ++j)
      for (long i = 0; i < c; ++i)
        fy[static_cast<size_t>(i + c * (j + s * k))] =
            quad(node(i, j, k), node(i + 1, j, k), node(i + 1, j, k + 1), node(i, j, k + 1));
  for (long k = 0; k < c; ++k)
    for (long j = 0; j < c; ++j)
      for (long i = 0; i < s; ++i)
        fx[static_cast<size_t>(i + s * (j + c * k))] =
            quad(node(i, j, k), node(i, j, k + 1), node(i, j + 1, k + 1), node(i, j + 1, k));
  for (long k = 0; k < c; ++k)
    for (long j = 0; j < c; ++j)
      for (long i = 0; i < c; ++i) {
        const long f[6] = {
            fz[static_cast<size_t>(i + c * (j + c * k))], fz[static_cast<size_t>(i + c * (j + c * (k + 1)))],
            fy[static_cast<size_t>(i + c * (j + s * k))], fy[static_cast<size_t>(i + c * (j + 1 + s * k))],
            fx[static_cast<size_t>(i + s * (j + c * k))], fx[static_cast<size_t>(i + 1 + s * (j + c * k))]};
        for (int q = 0; q < 6; ++q) m.solid_list.push_back(q == 5 ? -f[q] : f[q]);
      }
  m.counts = {static_cast<long>(m.part_ids.size()), c * c * c, static_cast<long>(m.nodes.size()),
              static_cast<long>(m.poly_list.size()), static_cast<long>(m.solid_list.size())};
  return m;
}

Model write_file(const std::string& name, const std::string& bytes) {
  Model m;
  m.name = name;
  m.path = files.add(name);
  std::FILE* f = std::fopen(m.path.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  m.bytes = static_cast<long>(bytes.size());
  return m;
}

const Model& pelko4_file(int form, int solids) {
  static std::vector<std::pair<int, Model>> made;
  made.reserve(8);
  const int key = form + 3 * solids;
  for (auto& m : made)
    if (m.first == key) return m.second;
  const test::Pelko4Model model = solids ? lattice(100) : surface(1000);
  const std::string bytes = form == 0 ? test::pelko4_ascii(model) : test::pelko4_binary(model, form == 2, true);
  made.push_back({key, write_file("m" + std::to_string(key) + ".p4", bytes)});
  return made.back().second;
}

const Model& movie_file() {
  static Model m;
  if (!m.name.empty()) return m;
  test::MovieModel movie;
  const long side = 1000;
  for (long n = 0; n < side * side; ++n)
    movie.nodes.push_back({static_cast<double>(n % side), static_cast<double>(n / side), 0.0});
  for (long j = 0; j + 1 < side; ++j)
    for (long i = 0; i + 1 < side; ++i) {
      const int b = static_cast<int>(i + j * side + 1);
      movie.elements.push_back({b, b + 1, b + static_cast<int>(side) + 1, b + static_cast<int>(side)});
    }
  const int e = static_cast<int>(movie.elements.size()), q = e / 4;
  movie.parts = {{1, q}, {q + 1, 2 * q}, {2 * q + 1, 3 * q}, {3 * q + 1, e}};
  m = write_file("m.geo", test::movie_file(movie));
  return m;
}

// A fresh store before each read, as a new data set finds it.
void prepare_state(int type) {
  store_reset();
  reader_families_reset();
  std::snprintf(data_dir, PATH_CAP, "%s", files.dir().c_str());
  alloc_init_tsets(0, TSET_DATA);
  alloc_init_tsets(1, TSET_DATA);
  data_type = type;
  swap_bytes = 1;
  for (int& u : used_part_numbers) u = -1;
}

// The results file of the surface's scalar ("r<key>.res", one step, fixed connectivity)
// and the scalar of every node in the form of the geometry file: temp = x + 2 y.
const Model& scalar_file(int form) {
  static std::vector<std::pair<int, Model>> made;
  made.reserve(4);
  for (auto& m : made)
    if (m.first == form) return m.second;
  const std::string tag = std::to_string(form);
  // One step: no file numbering line, the scalar's file named as it stands.
  write_file("r" + tag + ".res", "1 0 0\n1\n0.0\ns" + tag + "_000.s temp\n");
  const long side = 1000, n = side * side;
  std::string bytes;
  auto word = [&](uint32_t w) {
    w = __builtin_bswap32(w);
    bytes.append(reinterpret_cast<const char*>(&w), 4);
  };
  auto value = [&](long i) { return static_cast<float>(i % side) + 2.0f * static_cast<float>(i / side); };
  if (form == 0) {
    bytes = "temperature\n";
    char field[16];
    for (long i = 0; i < n; ++i) {
      std::snprintf(field, sizeof field, "%12.5e", static_cast<double>(value(i)));
      bytes += field;
      if (i % 6 == 5 || i + 1 == n) bytes += "\n";
    }
  } else {
    const bool fortran = form == 2;
    std::string head(80, '\0');
    std::memcpy(head.data(), "temperature", 11);
    if (fortran) word(80);
    bytes += head;
    if (fortran) {
      word(80);
      word(static_cast<uint32_t>(4 * n));
    }
    for (long i = 0; i < n; ++i) {
      const float f = value(i);
      uint32_t w;
      std::memcpy(&w, &f, 4);
      word(w);
    }
    if (fortran) word(static_cast<uint32_t>(4 * n));
  }
  made.push_back({form, write_file("s" + tag + "_000.s", bytes)});
  return made.back().second;
}

// The geometry file and the scalar file, one plain read each.
void BM_PlainRead(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  bench::plain_read(state, {pelko4_file(form, static_cast<int>(state.range(1))).path, scalar_file(form).path});
}

void BM_Pelko4Geom(benchmark::State& state) {
  const Model& m = pelko4_file(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    state.PauseTiming();
    prepare_state(DATA_TYPE_PELKO4);
    state.ResumeTiming();
    if (pelko4_read_geometry(m.name.c_str(), 1, "") != 0) {
      state.SkipWithError("the model did not load");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * m.bytes);
  state.counters["parts"] = static_cast<double>(part_count);
}

// "read geom" with the results name, "read result", then the scalar loaded onto the four
// parts at time 0.
void BM_Pelko4GeomAndScalar(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const Model& m = pelko4_file(form, static_cast<int>(state.range(1)));
  const Model& v = scalar_file(form);
  const std::string results = "r" + std::to_string(form) + ".res";
  for (auto _ : state) {
    state.PauseTiming();
    prepare_state(DATA_TYPE_PELKO4);
    state.ResumeTiming();
    if (pelko4_read_geometry(m.name.c_str(), 1, results.c_str()) != 0 || readpelko_resu(results.c_str()) != 0 ||
        init_tset_spans() != 0) {
      state.SkipWithError("the model did not load");
      break;
    }
    set_active_time_backside(0.0f);
    int temp = -1;
    for (int k = 1; k <= Vsum.numvars; ++k)
      if (var_entry(k) != nullptr && std::strcmp(var_entry(k)->name, "temp") == 0) temp = k;
    if (temp < 0 || act_fvar(temp, 0) != 0) {
      state.SkipWithError("the scalar did not load");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * (m.bytes + v.bytes));
  state.counters["parts"] = static_cast<double>(part_count);
}

void BM_PlainReadMovie(benchmark::State& state) {
  const Model& m = movie_file();
  bench::plain_read(state, m.path, m.bytes);
}

void BM_MovieGeom(benchmark::State& state) {
  const Model& m = movie_file();
  for (auto _ : state) {
    state.PauseTiming();
    prepare_state(DATA_TYPE_MOVIE);
    state.ResumeTiming();
    if (readmovie_geom(m.name.c_str(), 1) != 0) {
      state.SkipWithError("the model did not load");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * m.bytes);
  state.counters["parts"] = static_cast<double>(part_count);
}

void forms(benchmark::internal::Benchmark* b) {
  b->ArgNames({"form", "solids"});
  for (int f : {0, 1, 2}) b->Args({f, 0});
  b->Args({1, 1});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PlainRead)->Apply(forms);
BENCHMARK(BM_Pelko4Geom)->Apply(forms);
BENCHMARK(BM_Pelko4GeomAndScalar)->Apply(forms);
BENCHMARK(BM_PlainReadMovie)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovieGeom)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return varnix::bench::run_quietly_and_remove(argc, argv, files.made); }
