// The compiled equation "sqrt(p*p+q*q)*0.5+sin(p)-q/3" evaluated on a part of 10^7 nodes
// (BM_EquationScalar, evaluation only) against the same expression as one plain loop in
// double stored as float (BM_CompiledScalar): goal within 3x. The vector equation
// "velocity*2+Coordinates" is reported (BM_EquationVector).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>

#include "bench/bench_store.h"
#include "server/calculator/equation_interpreter.h"
#include "server/store/part_arrays.h"
#include "server/store/time_sets.h"

namespace {

using namespace varnix;

constexpr int kNodes = 10000000;

struct Case {
  int p = 0, q = 0, velocity = 0, out_s = 0, out_v = 0;
  bool ok = false;
};

int named(int type, const char* name) {
  const int v = bench::variable(type, PER_NODE);
  std::strncpy(Vars[static_cast<size_t>(v)]->name, name, 79);
  Vars[static_cast<size_t>(v)]->origin = ORIGIN_MODEL;
  Vars[static_cast<size_t>(v)]->modl.tset = 1;
  return v;
}

Case& the_case() {
  static Case c = [] {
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
    for (int v : {k.p, k.q, k.velocity, k.out_s, k.out_v})
      if (inpvar_alloc(0, 0, v, PER_NODE, 1) < 0) return k;
    auto& p = part.va[static_cast<size_t>(k.p)]->rn->sca;
    auto& q = part.va[static_cast<size_t>(k.q)]->rn->sca;
    auto& vel = part.va[static_cast<size_t>(k.velocity)]->rn->vec;
    for (int i = 1; i <= kNodes; ++i) {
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
  equation_state_clear();
  equation_state.time_slot_counts.fill(0);
  EquationText t;
  t.assign(user);
  int location = PER_NODE, count = 0, sub = 0, status = 0;
  std::vector<int> list;
  if (change_variable_name_to_number(t, &location, &count, &list) != 0) return false;
  remove_blanks(t);
  lowercase_function_names(t);
  if (check_equation_syntax(t, &sub) < 0 || resolve_time_references(t) != 1) return false;
  std::string s = t.s;
  strip_outer_parens(s);
  collect_operands(s, &status);
  return status == 0 && compile_equation(s, type, reg) == 0 && prepare_operands(0, nullptr) == 0;
}

void run_equation(benchmark::State& state, const char* text, bool vector) {
  Case& k = the_case();
  int type = 0, reg = 0;
  if (!k.ok || !compile(text, &type, &reg)) return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    int status = 0;
    equation_undefined = 0;
    evaluate_equation_on_part(0, type, reg, vector ? k.out_v : k.out_s, PER_NODE, &status);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_EquationScalar(benchmark::State& state) { run_equation(state, "sqrt(p*p+q*q)*0.5+sin(p)-q/3", false); }
void BM_EquationVector(benchmark::State& state) { run_equation(state, "velocity*2+Coordinates", true); }

void BM_CompiledScalar(benchmark::State& state) {
  Case& k = the_case();
  if (!k.ok) return state.SkipWithError("set-up failed");
  PART& part = *Parts[0];
  const float* p = &part.va[static_cast<size_t>(k.p)]->rn->sca[0];
  const float* q = &part.va[static_cast<size_t>(k.q)]->rn->sca[0];
  float* out = &part.va[static_cast<size_t>(k.out_s)]->rn->sca[0];
  for (auto _ : state) {
    for (int i = 1; i <= kNodes; ++i) {
      const double a = p[i], b = q[i];
      out[i] = static_cast<float>(std::sqrt(a * a + b * b) * 0.5 + std::sin(a) - b / 3);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}

BENCHMARK(BM_EquationScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompiledScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EquationVector)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
