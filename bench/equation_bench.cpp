// The compiled equation "sqrt(p*p+q*q)*0.5+sin(p)-q/3" evaluated on a part of 10^7 nodes
// (BM_EquationScalar, evaluation only) against the same expression as one plain loop in
// double stored as float (BM_CompiledScalar): goal within 3x. The vector equation
// "velocity*2+Coordinates" is reported (BM_EquationVector). "p{1}+p" over an edition 6
// case of ASCII files, a chain of bars of 10^4 and 10^5 nodes (BM_EquationOtherStep/N):
// each evaluation sets up its time slot, reads step 1 from its file and closes it again;
// the goal is the cost per value at 10^5 within 2x of that at 10^4.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_store.h"
#include "bench/file_bench.h"
#include "server/calculator/calculator_reset.h"
#include "server/calculator/equation_interpreter.h"
#include "server/calculator/values_at_steps.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/geometry_file.h"
#include "server/native/native_reset.h"
#include "server/native/part_builder.h"
#include "server/native/variable_loading.h"
#include "server/results/results_reset.h"
#include "server/session/startup.h"
#include "server/store/part_arrays.h"
#include "server/store/span_setup.h"
#include "server/store/store_reset.h"
#include "server/store/time_sets.h"

namespace {

using namespace varnix;

// Nodes are numbered from 1, so the loops run from 1 to kNodes and the coordinates are allocated
// with kNodes + 1 entries.
constexpr int kNodes = 10000000;

// Variable numbers in the store: p, q and velocity are the operands, out_s and out_v take the
// results. ok turns true only after the whole set-up has succeeded, so the numbers are used only
// after testing it.
struct Case {
  int p = 0, q = 0, velocity = 0, out_s = 0, out_v = 0;
  bool ok = false;
};

// Declares a per-node variable under the name by which compile() finds it in an equation text. It
// belongs to time set 1, which the_case() sets to a single step.
int named(int type, const char* name) {
  const int v = bench::variable(type, PER_NODE);
  std::strncpy(Vars[static_cast<size_t>(v)]->name, name, 79);
  Vars[static_cast<size_t>(v)]->origin = ORIGIN_MODEL;
  Vars[static_cast<size_t>(v)]->modl.tset = 1;
  return v;
}

// The store holds the 10^7-node part, or another benchmark's data set.
bool store_holds_case = false;

// Builds the data set on the first call and returns the kept one afterwards. The flag is raised
// before building, so a failed build is not retried and its callers see ok == false. load_chain()
// lowers the flag when it replaces the store, which makes the next call build again.
Case& the_case() {
  static Case c;
  if (store_holds_case) return c;
  store_holds_case = true;
  c = [] {
    Case k;
    bench::start_state();
    if (!bench::make_part(0, kNodes) || alloc_init_tsets(1, TSET_DATA) != 0) return k;
    tset_of(1)->nsteps = 1;
    k.p = named(SCALAR, "p");
    k.q = named(SCALAR, "q");
    k.velocity = named(VECTOR, "velocity");
    k.out_s = named(SCALAR, "out_s");
    k.out_v = named(VECTOR, "out_v");
    PART& part = *Parts[0];
    if (inpart_alloc(0, PCOORD, 0, 3, kNodes + 1, 1) < 0) return k;
    // Operands and results all get their value arrays here, before the loop below takes references
    // into them.
    for (int v : {k.p, k.q, k.velocity, k.out_s, k.out_v})
      if (inpvar_alloc(0, 0, v, PER_NODE, 1) < 0) return k;
    auto& p = part.va[static_cast<size_t>(k.p)]->rn->sca;
    auto& q = part.va[static_cast<size_t>(k.q)]->rn->sca;
    auto& vel = part.va[static_cast<size_t>(k.velocity)]->rn->vec;
    for (int i = 1; i <= kNodes; ++i) {
      // The values repeat with different periods, 1000 and 777, so p and q do not move in step:
      // node 1000 has p = 0 and q = 0.002 * 223 = 0.446.
      p[static_cast<size_t>(i)] = 0.001f * static_cast<float>(i % 1000);
      q[static_cast<size_t>(i)] = 0.002f * static_cast<float>(i % 777);
      vel[static_cast<size_t>(i)] = {1.0f, 2.0f, 3.0f};
      for (int c2 = 0; c2 < 3; ++c2) (*part.coords)[static_cast<size_t>(c2)][static_cast<size_t>(i)] = 0.5f;
    }
    k.ok = true;
    return k;
  }();
  return c;
}

// Compiles the text into the parser state; the result type and register.
bool compile(const char* user, int* type, int* reg) {
  // Clears what an earlier equation left in the shared parser state, since several benchmarks
  // compile in one process.
  equation_state_clear();
  equation_state.time_slot_counts.fill(0);
  EquationText t;
  t.assign(user);
  int location = PER_NODE, count = 0, sub = 0, status = 0;
  std::vector<int> list;
  if (change_variable_name_to_number(t, &location, &count, &list) != 0) return false;
  remove_blanks(t);
  lowercase_function_names(t);
  // The two calls report differently: a negative result is the failure of the syntax check, while
  // the time references are good only with exactly 1.
  if (check_equation_syntax(t, &sub) < 0 || resolve_time_references(t) != 1) return false;
  std::string s = t.s;
  strip_outer_parens(s);
  collect_operands(s, &status);
  // Operand collection reports through status, which is tested first, so an equation with bad
  // operands is never compiled.
  return status == 0 && compile_equation(s, type, reg) == 0;
}

// Compiles once and times only the evaluation. the_case() has to come before compile(), because
// the names in the text are looked up among the variables it declares.
void run_equation(benchmark::State& state, const char* text, bool vector) {
  Case& k = the_case();
  int type = 0, reg = 0;
  if (!k.ok || !compile(text, &type, &reg) || prepare_operands(0, nullptr) != 0)
    return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    int status = 0;
    equation_undefined = 0;
    evaluate_equation_on_part(0, type, reg, vector ? k.out_v : k.out_s, PER_NODE, &status);
    benchmark::ClobberMemory();
  }
  // Items are nodes, also for the vector equation, where one item stands for three components.
  state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_EquationScalar(benchmark::State& state) { run_equation(state, "sqrt(p*p+q*q)*0.5+sin(p)-q/3", false); }
void BM_EquationVector(benchmark::State& state) { run_equation(state, "velocity*2+Coordinates", true); }

// Reads the same p and q and writes the same out_s as BM_EquationScalar, so both work on the same
// memory. The pointers address entry 0, which keeps the node number usable as the index.
void BM_CompiledScalar(benchmark::State& state) {
  Case& k = the_case();
  if (!k.ok) return state.SkipWithError("set-up failed");
  PART& part = *Parts[0];
  const float* p = &part.va[static_cast<size_t>(k.p)]->rn->sca[0];
  const float* q = &part.va[static_cast<size_t>(k.q)]->rn->sca[0];
  float* out = &part.va[static_cast<size_t>(k.out_s)]->rn->sca[0];
  for (auto _ : state) {
    for (int i = 1; i <= kNodes; ++i) {
      // Widening to double here makes the square root, the sine and the division run in double;
      // only the stored result is rounded to float.
      const double a = p[i], b = q[i];
      out[i] = static_cast<float>(std::sqrt(a * a + b * b) * 0.5 + std::sin(a) - b / 3);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}

// ---- values at another step --------------------------------------------------------------

bench::GeneratedFiles steps_files{"varnix_eqsteps", {}, {}};

void put_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// ASCII files of a chain of n nodes and n - 1 bar2, with p = step + node / n at two steps.
void write_chain(int n) {
  const std::string tag = std::to_string(n);
  std::string geo = "chain\nedition 6\nnode id given\nelement id given\ncoordinates\n";
  char line[96];
  std::snprintf(line, sizeof line, "%8d\n", n);
  geo += line;
  for (int i = 1; i <= n; ++i) {
    // Fixed columns: 8 characters for the id and 12 per coordinate. The largest id, 100000, needs
    // 6 digits, and 1.00000e+05 takes 11 characters, so a blank still separates the numbers.
    std::snprintf(line, sizeof line, "%8d%12.5e%12.5e%12.5e\n", i, static_cast<double>(i), 0.0, 0.0);
    geo += line;
  }
  std::snprintf(line, sizeof line, "part 1\nchain\nbar2\n%8d\n", n - 1);
  geo += line;
  for (int e = 1; e < n; ++e) {
    std::snprintf(line, sizeof line, "%8d%8d%8d\n", e, e, e + 1);
    geo += line;
  }
  put_text(steps_files.add("chain" + tag + ".geo"), geo);
  for (int step = 0; step < 2; ++step) {
    std::string values = "p\n";
    for (int i = 1; i <= n; ++i) {
      // The cast avoids an integer division: with n = 10000, node 5000 gets 1.5 at step 1. Node n
      // gets exactly step + 1, which the benchmark's check relies on.
      std::snprintf(line, sizeof line, "%12.5e", step + static_cast<double>(i) / n);
      values += line;
      // Six values to a line, and the last line is ended even when short: 10000 nodes leave 4
      // values on it.
      if (i % 6 == 0 || i == n) values += "\n";
    }
    put_text(steps_files.add("p" + tag + "_" + std::to_string(step) + ".res"), values);
  }
  // The case refers to its files by bare name. Start number 0 and increment 1 over two steps match
  // the _0 and _1 written above, at times 0 and 1.
  put_text(steps_files.add("chain" + tag + ".case"),
           "FORMAT\ntype: varnix\nGEOMETRY\nmodel: 1 chain" + tag + ".geo\nVARIABLE\nscalar per node: 1 p p" + tag +
               "_*.res\nTIME\ntime set: 1\nnumber of steps: 2\nfilename start number: 0\n"
               "filename increment: 1\ntime values: 0 1\n");
}

// The case read and its part built at time 0 with p loaded; the result variable, or -1.
int load_chain(int n) {
  store_holds_case = false;
  const std::string tag = std::to_string(n);
  static std::vector<int> written;
  // The library may call a benchmark function several times for one size while it settles the
  // iteration count; the files are written on the first call only.
  if (std::find(written.begin(), written.end(), n) == written.end()) {
    write_chain(n);
    written.push_back(n);
  }
  // The previous data set has to be cleared from all four modules before the start state and the
  // new case are put in place.
  store_reset();
  native_reset();
  calculator_reset();
  results_reset();
  install_store_hooks();
  bench::start_state();
  bench::native_case_state(steps_files.dir(), ASCII_FILE);
  // Success is 1 for this call but 0 for the geometry summary and the part creation below.
  if (readvarnix_casefile(("chain" + tag + ".case").c_str()) != 1) return -1;
  const std::string geo = steps_files.dir() + "/chain" + tag + ".geo";
  if (varnix_geometry_summary(geo.c_str(), 1, 0) != 0) return -1;
  std::FILE* f = std::fopen(geo.c_str(), "rb");
  const int label = 1;
  const int st = create_varnix_parts(1, &label, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, f, 0);
  // Closed before the result is tested, so the early return below does not leave the file open.
  if (f != nullptr) std::fclose(f);
  if (st != 0 || part_count != 1 || part_at(0)->nnode != n || init_tset_spans() != 0) return -1;
  // Time 0 is step 0, so in "p{1}+p" the plain p is the loaded step and p{1} has to come from the
  // other file.
  active_sim_time = 0.0f;
  set_active_time_backside(0.0f);
  if (act_fvar(1, 0) != 0) return -1;
  const int out = bench::variable(SCALAR, PER_NODE);
  if (out < 0) return -1;
  Vars[static_cast<size_t>(out)]->modl.tset = 1;
  return out;
}

void BM_EquationOtherStep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int out = load_chain(n);
  int type = 0, reg = 0;
  const int parts[1] = {1};
  if (out < 0 || !compile("p{1}+p", &type, &reg)) return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    setup_time_operands();
    equation_undefined = 0;
    int status = prepare_operands(1, parts);
    if (status == 0) evaluate_equation_on_part(0, type, reg, out, PER_NODE, &status);
    // Inside the timed loop on purpose: with the files closed, the next pass pays again for
    // opening and reading step 1.
    nvc_close_files();
    // Node n holds 1 + 2 * n / n at step 1 plus step 0.
    const float last = Parts[0]->va[static_cast<size_t>(out)]->rn->sca[static_cast<size_t>(n)];
    // Checking the last node catches a read that stopped early. SkipWithError does not leave the
    // loop by itself, hence the break.
    if (status != 0 || equation_undefined || std::fabs(last - 3.0f) > 1e-4f) {
      state.SkipWithError("the values are not the files' values");
      break;
    }
    benchmark::ClobberMemory();
  }
  // Counting n values per pass makes the item rates of the two sizes directly comparable.
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_EquationScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompiledScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EquationVector)->Unit(benchmark::kMillisecond);
// After the others: it replaces the store's data set.
BENCHMARK(BM_EquationOtherStep)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return varnix::bench::run_quietly_and_remove(argc, argv, steps_files.made); }
