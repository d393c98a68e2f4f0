// Abaqus results files: "read geom", "read result" and one vector read as the commands make
// them (read_abaqus, readabaqus_times, readabaqus_vect) on a generated model of 10^6 nodes
// (a 100^3 lattice of hexa8 in one set, one increment of Displacement), in ASCII with
// either line end and in binary of either byte order, each against a plain read of the
// same file into memory in the same run; the ASCII record layer also alone (gather, then
// gather and decode), the split the whole read hides in its noise.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/file_bench.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/geometry_file.h"
#include "server/readers/abaqus/abaqus_geometry.h"
#include "server/readers/abaqus/abaqus_records.h"
#include "server/readers/abaqus/abaqus_steps.h"
#include "server/readers/abaqus/abaqus_values.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "tests/support/abaqus_writer.h"

namespace {

using namespace varnix;
using test::A;
using test::AbaqusEncoder;
using test::AbqForm;
using test::D;
using test::I;

constexpr int kSide = 100;
std::vector<std::string> made_files;

// Form 0 ASCII with LF line ends, form 1 ASCII with CR LF; form 2 binary, written
// big-endian for swap 1 and little-endian for swap 0.
AbqForm form_of(int form, int swap) {
  return form < 2 ? AbqForm::Ascii : (swap ? AbqForm::BinaryBig : AbqForm::BinaryLittle);
}

using bench::Model;

void flush(AbaqusEncoder& e, std::FILE* f) {
  std::string out;
  e.drain(out);
  std::fwrite(out.data(), 1, out.size(), f);
}

const Model& model_file(int form, int swap) {
  static std::vector<std::pair<int, Model>> made;
  made.reserve(8);
  const int id = form * 2 + swap;
  for (auto& m : made)
    if (m.first == id) return m.second;
  Model m;
  m.dir = bench::temp_folder("varnix_abqbench");
  m.path = m.dir + "/m.fil";
  std::FILE* f = std::fopen(m.path.c_str(), "wb");
  AbaqusEncoder e(form_of(form, swap), form == 1);
  const long s = kSide, s2 = s * s, nodes = s * s2;
  const long cells = (s - 1) * (s - 1) * (s - 1);
  e.record(1921, {A("6.1-2"), A("01-Jan-2"), A("024"), A("00:00:00"), I(cells), I(nodes), D(0.0)});
  for (long n = 0; n < nodes; ++n) {
    e.record(1901, {I(n + 1), D(static_cast<double>(n % s)), D(static_cast<double>((n / s) % s)),
                    D(static_cast<double>(n / s2))});
    if ((n & 4095) == 0) flush(e, f);
  }
  long label = 0;
  for (long k = 0; k + 1 < s; ++k)
    for (long j = 0; j + 1 < s; ++j) {
      for (long i = 0; i + 1 < s; ++i) {
        const long b = i + j * s + k * s2 + 1;
        e.record(1900, {I(++label), A("C3D8R"), I(b + s2), I(b + s2 + 1), I(b + s2 + s + 1), I(b + s2 + s), I(b),
                        I(b + 1), I(b + s + 1), I(b + s)});
      }
      flush(e, f);
    }
  std::vector<test::AbqWord> set{A("LATTICE")};
  for (long l = 1; l <= cells; ++l) {
    set.push_back(I(l));
    if (set.size() == 500 || l == cells) {
      e.record(set[0].kind == test::AbqWord::Txt ? 1933 : 1934, set);
      set.clear();
      flush(e, f);
    }
  }
  e.record(2001, {});
  e.record(2000, {D(1.0), D(1.0), D(0), D(0), I(1), I(1)});
  for (long n = 0; n < nodes; ++n) {
    e.record(101, {I(n + 1), D(1e-3 * static_cast<double>(n)), D(0.5), D(-0.25)});
    if ((n & 4095) == 0) flush(e, f);
  }
  e.record(2001, {});
  const std::string tail = e.finish();
  std::fwrite(tail.data(), 1, tail.size(), f);
  m.bytes = std::ftell(f);
  std::fclose(f);
  made_files.push_back(m.path);
  made.push_back({id, m});
  return made.back().second;
}

// The floor: the same file read in one pass into memory taken for it as the server takes
// its large arrays, so that the ratio to it measures the reader's code and not the cost of
// 4 KB page faults.
void BM_PlainRead(benchmark::State& state) {
  const Model& m = model_file(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  bench::plain_read(state, m.path, m.bytes);
}

void BM_AbaqusGeomAndVar(benchmark::State& state) {
  const int swap = static_cast<int>(state.range(1));
  const Model& m = model_file(static_cast<int>(state.range(0)), swap);
  bench::reader_state(m, DATA_TYPE_ABAQUS, swap);
  std::vector<float> values;
  std::fflush(stdout);
  for (auto _ : state) {
    state.PauseTiming();
    for (int& u : used_part_numbers) u = -1;
    state.ResumeTiming();
    if (read_abaqus("m.fil", 1) != 0 || readabaqus_times("") != 0) {
      state.SkipWithError("the model did not load");
      break;
    }
    values.resize(3 * (static_cast<size_t>(num_global_nodes) + 1));
    if (readabaqus_vect("101", values.data(), nullptr, 0, 0.0f) != 0) {
      state.SkipWithError("the displacement did not read");
      break;
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(state.iterations() * m.bytes);
  state.counters["nodes"] = static_cast<double>(num_global_nodes);
}

// The ASCII record layer alone: every record of the model gathered (decode 0) or gathered
// and decoded (1), with no model built, so that a change to the gather or the decode shows
// beyond the noise of the whole read (the decode's share is the difference of the two);
// wide 0 keeps the general gather, for the same-run ratio of the 64-character one.
void BM_AsciiRecords(benchmark::State& state) {
  const Model& m = model_file(static_cast<int>(state.range(0)), 0);
  const bool decode = state.range(1) != 0;
  abaqus_wide_gather_allowed = state.range(2) != 0;
  static AbaqusFields f;
  long records = 0;
  for (auto _ : state) {
    std::FILE* file = std::fopen(m.path.c_str(), "rb");
    if (file == nullptr) {
      state.SkipWithError("the model did not open");
      break;
    }
    abaqus_attach(file, ABQ_ASCII);
    int key = -1;
    long long offset = -1;
    records = 0;
    for (;;) {
      const int r = abaqus_next_record(&key, &offset);
      if (r != ABQ_RECORD && (r != ABQ_END || key < 0)) break;
      if (decode) abaqus_decode_record(f);
      ++records;
      if (r == ABQ_END) break;
    }
    benchmark::DoNotOptimize(f.doubles[0]);
    abaqus_close();
  }
  state.SetBytesProcessed(state.iterations() * m.bytes);
  state.counters["records"] = static_cast<double>(records);
  abaqus_wide_gather_allowed = true;
}

void form_args(benchmark::internal::Benchmark* b) {
  b->Args({0, 0});
  b->Args({1, 0});
  b->Args({2, 1});
  b->Args({2, 0});
}

BENCHMARK(BM_PlainRead)->Apply(form_args)->Unit(benchmark::kMillisecond)->ArgNames({"form", "swap"});
BENCHMARK(BM_AsciiRecords)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"form", "decode", "wide"});
BENCHMARK(BM_AbaqusGeomAndVar)->Apply(form_args)->Unit(benchmark::kMillisecond)->ArgNames({"form", "swap"});

}  // namespace

int main(int argc, char** argv) { return varnix::bench::run_and_remove(argc, argv, made_files); }
