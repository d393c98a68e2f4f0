// The equation text rewritten, checked and compiled: a table of equations with what they
// compile to, and a table of malformed texts with the step and code that refuse them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/calculator/equation_interpreter.h"
#include "server/store/time_sets.h"
#include "tests/kernels/kernel_fixture.h"

namespace varnix::test {
namespace {

// Where a text stopped: the step (11 rewriting, 12 syntax, 13 time references, 16
// operands, 18 compiler, 0 compiled) and its code.
struct Outcome {
  int step = 0;
  int code = 0;
  // Stays at -9, which is none of the result types, when a text is refused before compile_equation
  // runs.
  int result_type = -9;
  int instructions = 0;
  int operands = 0;
  // What collect_operands returns: 1 in the tables below for equations built from numbers or from
  // variables at a fixed time step, 0 as soon as a plain variable takes part.
  int invariant = 0;
  int subscript = 0;
};

// Gives every test the same small set of variables and one time set, and a compile() that takes a
// text through all steps. The operands, instructions and registers live in the global
// equation_state, so a test evaluates what its latest compile() left there.
class EquationCompilerTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_EQ(alloc_init_tsets(1, TSET_DATA), 0);
    // Three steps make 0 to 2 the valid time references: p{2} compiles and p{3} is refused with
    // 26.
    tset_of(1)->nsteps = 3;
    geom_tset_ids[0] = 1;
    time_set = 1;
    // The name p is also the first letter of pressure, so a rewrite that replaced the shorter name
    // first would spoil the longer one.
    p = named(SCALAR, PER_NODE, "p", ORIGIN_MODEL);
    pressure = named(SCALAR, PER_NODE, "pressure", ORIGIN_MODEL);
    q = named(SCALAR, PER_ELEM, "q", ORIGIN_MODEL);
    velocity = named(VECTOR, PER_NODE, "velocity", ORIGIN_MODEL);
    c = named(CONSTANT, PER_CASE, "c", ORIGIN_MODEL);
    // Differs from p only in its origin, which is what gets computed{1} refused with 27.
    computed = named(SCALAR, PER_NODE, "computed", ORIGIN_COMPUTED);
  }
  void TearDown() override { equation_state_clear(); }

  int named(int type, int location, const char* name, int origin) {
    const int v = var(type, location);
    std::strncpy(Vars[static_cast<size_t>(v)]->name, name, 79);
    Vars[static_cast<size_t>(v)]->origin = static_cast<uint32_t>(origin);
    return v;
  }

  // Runs the steps in their fixed order and stops at the first refusal, since each one works on
  // the text the previous one rewrote. The early returns fill in only step and code, leaving the
  // other fields at their defaults. After a success equation_state holds the compiled equation,
  // ready for prepare_operands and an evaluation.
  Outcome compile(const std::string& user) {
    equation_state_clear();
    // Slots are counted per equation, so counts left from an earlier text would falsify the next
    // one when a test compiles several in a loop.
    equation_state.time_slot_counts.fill(0);
    Outcome o;
    EquationText t;
    t.assign(user);
    int location = PER_NODE, count = 0;
    std::vector<int> list;
    const int rc = change_variable_name_to_number(t, &location, &count, &list);
    if (rc != 0) return {11, rc};
    remove_blanks(t);
    lowercase_function_names(t);
    if (check_equation_syntax(t, &o.subscript) < 0) return {12, -1};
    if (const int tr = resolve_time_references(t); tr != 1) return {13, tr};
    std::string s = t.s;
    remove_blanks(t);
    strip_outer_parens(s);
    int status = 0;
    // The return value is the invariant flag, not an error; a refusal comes back through status.
    o.invariant = collect_operands(s, &status);
    if (status != 0) return {16, status};
    int reg = 0;
    o.code = compile_equation(s, &o.result_type, &reg);
    o.step = o.code == 0 ? 0 : 18;
    o.instructions = equation_state.instruction_count;
    o.operands = equation_state.operand_count;
    return o;
  }

  int p = 0, pressure = 0, q = 0, velocity = 0, c = 0, computed = 0, one = 0;
};

TEST_F(EquationCompilerTest, EquationsCompileToTheirTypesAndInstructions) {
  struct Case {
    const char* text;
    int result_type, instructions, operands, invariant;
  };
  // Result types are -1 for a single number, 0 for a scalar and 1 for a vector. Operands count
  // occurrences, not distinct variables: dot(velocity,velocity)*velocity has 3. Instructions count
  // operators and functions, the unary minus included: SQRT(p)+abs(-p) takes sqrt, minus, abs and
  // plus, which makes 4. A text that is just one operand needs none.
  const Case cases[] = {
      {"pressure/(density*287)", -9, 0, 0, 0},  // density is no variable: refused below
      {"pressure/(p*287)", 0, 2, 3, 0},
      {"velocity*2", 1, 1, 2, 0},
      {"sqrt(p{0}*p{2})", 0, 2, 2, 1},
      {"2*PI", -1, 1, 2, 1},
      {"pressure", 0, 0, 1, 0},
      {"pressure+p", 0, 1, 2, 0},  // pressure is replaced whole before p
      {"cross(velocity,Coordinates)", 1, 1, 2, 0},
      {"dot(velocity,velocity)*velocity", 1, 2, 3, 0},
      {"p+velocity[y]", 0, 1, 2, 0},
      {"p[7]+2", -1, 1, 2, 0},
      {"velocity[x][7]", -1, 0, 1, 0},
      {"a - b", -9, 0, 0, 0},
      {"SQRT(p)+abs(-p)", 0, 4, 2, 0},
      {"p-(-p*q)", 0, 3, 3, 0},
      {"p^2^3", 0, 2, 3, 0},
      {"1e-3*p+.5", 0, 2, 3, 0},
      {"rms(velocity)", 0, 1, 1, 0},
      {"c*2", -1, 1, 2, 0},
  };
  for (const Case& k : cases) {
    const Outcome o = compile(k.text);
    SCOPED_TRACE(k.text);
    // A row with -9 expects the syntax check to refuse the text, so its other columns are not
    // compared.
    if (k.result_type == -9) {
      EXPECT_EQ(o.step, 12);
      continue;
    }
    EXPECT_EQ(o.step, 0) << o.code;
    EXPECT_EQ(o.result_type, k.result_type);
    EXPECT_EQ(o.instructions, k.instructions);
    EXPECT_EQ(o.operands, k.operands);
    EXPECT_EQ(o.invariant, k.invariant);
  }
}

TEST_F(EquationCompilerTest, MalformedTextsAreRefusedWithTheirCodes) {
  // The two sums meet different limits. 101 operands already fail in collect_operands with 16,
  // while exactly 100 pass it. The second text therefore adds a unary minus and abs, which cost
  // instructions but no operands, to reach the compiler's own limit and code 17.
  std::string ones = "1";
  for (int k = 0; k < 100; ++k) ones += "+1";  // 101 operands
  std::string sum = "abs(-1";
  for (int k = 0; k < 99; ++k) sum += "+1";  // 100 operands, 101 instructions: the minus, 99 sums, abs
  sum += ")";
  const std::string too_long(252, '1');
  // The length is checked on the rewritten text too: each PI+ grows from 3 to 9 characters as
  // 3.141593+, so 40 of them and the final 1 make 361.
  std::string grows;
  for (int k = 0; k < 40; ++k) grows += "PI+";  // 120 typed, more than 251 rewritten
  grows += "1";
  struct Case {
    std::string text;
    int step, code;
  };
  // Step and code are both needed to tell refusals apart: 9 comes from the operand step for p[x]
  // and from the compiler for unbalanced parentheses. The syntax rows carry -1 because compile()
  // reports that for any syntax failure. cross(velocity*2,velocity) fails although both arguments
  // are vectors, because the first is a computed result and not an operand.
  const Case cases[] = {
      {"Sqrt(p)", 12, -1},
      {"p q", 12, -1},
      {"+", 12, -1},
      {"#999+p", 12, -1},  // token characters the user typed are no variables
      {"$000*2", 12, -1},
      {"@123", 12, -1},
      {"!abc", 12, -1},
      {"p[", 12, -1},
      {"p[7", 12, -1},
      {"p{0", 13, -1},
      {"2{0}", 13, -1},
      {"Coordinates{1}", 13, 25},
      {"computed{1}", 13, 27},
      {"p{3}", 13, 26},
      {"p{}", 13, 26},
      {"p{0}{2}", 13, -1},
      {"p[x]", 16, 9},
      {"velocity[w]", 12, -1},
      {"velocity[7]", 16, 15},
      {ones, 16, 16},
      {sum, 18, 17},
      {"(p+1", 18, 9},
      {"p+1)", 18, 9},
      {"p-p*-p", 18, 18},
      {"p*p 2", 18, EQUATION_IRREDUCIBLE},  // two registers side by side: no hang
      {"c[3]", 18, EQUATION_IRREDUCIBLE},
      {"cross(p,velocity)", 18, 21},
      {"cross(velocity*2,velocity)", 18, 21},
      {"rms(p)", 18, 23},
      {too_long, 11, EQUATION_TEXT_TOO_LONG},
      {grows, 11, EQUATION_TEXT_TOO_LONG},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    const Outcome o = compile(k.text);
    EXPECT_EQ(o.step, k.step);
    EXPECT_EQ(o.code, k.code);
  }
}

TEST_F(EquationCompilerTest, NamesAreMatchedOnlyInTheUsersText) {
  // The variable named "1" is not read out of 3.141593 nor out of a token.
  one = named(SCALAR, PER_NODE, "1", ORIGIN_MODEL);
  EquationText t;
  t.assign("PI*p+1");
  int location = PER_NODE, count = 0;
  std::vector<int> list;
  ASSERT_EQ(change_variable_name_to_number(t, &location, &count, &list), 0);
  char want[64];
  // A variable becomes # and its number padded to at least three digits. The 1 inside 3.141593
  // must survive, and only the 1 the user typed turns into a token.
  std::snprintf(want, sizeof want, "3.141593*#%.3d+#%.3d", p, one);
  EXPECT_EQ(t.s, want);
  EXPECT_EQ(list, (std::vector<int>{p, one}));
}

TEST_F(EquationCompilerTest, RewritingReportsLocationAndRefusesKinds) {
  EquationText t;
  t.assign("q+p+Coordinates[x]");
  int location = PER_NODE, count = 0;
  std::vector<int> list;
  ASSERT_EQ(change_variable_name_to_number(t, &location, &count, &list), 0);
  // One element variable is enough to make the whole equation per element, although p is per node.
  EXPECT_EQ(location, PER_ELEM);
  // Coordinates is listed as -1, and at the front even though it comes last in the text.
  EXPECT_EQ(list.front(), -1);
  const int ten = named(TENSOR, PER_NODE, "tens", ORIGIN_MODEL);
  const int pending = named(SCALAR, PER_NODE, "pend", ORIGIN_PENDING);
  (void)ten;
  (void)pending;
  t.assign("tens+p");
  EXPECT_EQ(change_variable_name_to_number(t, &location, &count, &list), 28);
  t.assign("pend+p");
  EXPECT_EQ(change_variable_name_to_number(t, &location, &count, &list), 29);
}

TEST_F(EquationCompilerTest, RepeatedTimeReferenceSharesOneSlot) {
  // Three references but two distinct steps, 2 and 1, so two scalar slots. All of them are at
  // fixed steps, hence the invariant flag.
  const Outcome o = compile("p{2}+p{2}*p{1}");
  EXPECT_EQ(o.step, 0);
  EXPECT_EQ(equation_state.time_slot_counts[TIME_SLOTS_SCALAR], 2);
  EXPECT_EQ(o.invariant, 1);
}

}  // namespace
}  // namespace varnix::test

namespace varnix::test {
namespace {

TEST_F(EquationCompilerTest, ConstantEquationsAndTheUndefinedRules) {
  const float U = undef_value;
  struct Case {
    const char* text;
    float value;
  };
  // Some rows pin down the operator rules: 2-3-4 is (2-3)-4 = -5 and 8/2*4 is (8/2)*4 = 16, both
  // left to right, while the unary minus binds tighter than the power, so -2^2 is (-2)^2 = 4.
  const Case cases[] = {
      {"2*PI", 6.283186f}, {"sqrt(-1)", U},  {"asin(1.0001)", U}, {"asin(1)", 1.5707964f},
      {"log(0)", U},       {"(-8)^0.5", U},  {"(-8)^2", 64.0f},   {"1/0", U},
      {"2-3-4", -5.0f},    {"8/2*4", 16.0f}, {"-2^2", 4.0f},      {"log10(1000)", 3.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    const Outcome o = compile(k.text);
    ASSERT_EQ(o.step, 0);
    ASSERT_EQ(o.result_type, -1);
    // The flag is global and evaluation raises it, so it is cleared for each row; otherwise one
    // undefined result would fail the defined rows after it.
    equation_undefined = 0;
    ASSERT_EQ(prepare_operands(0, nullptr), 0);
    int status = 0;
    // compile() does not hand out the result register; it is the last one allocated, hence
    // next_register - 1. The part is -1 because a constant equation belongs to none.
    const float got = evaluate_constant_equation(-1, equation_state.next_register - 1, &status);
    EXPECT_EQ(status, 0);
    if (k.value == U) {
      EXPECT_EQ(got, U);
      EXPECT_EQ(equation_undefined, 1);
    } else {
      EXPECT_FLOAT_EQ(got, k.value);
      EXPECT_EQ(equation_undefined, 0);
    }
  }
}

TEST_F(EquationCompilerTest, NodeEquationsPerComponent) {
  const int slot = patch();
  node_scalars(slot, p, {1, 2, 3, 4, 5, -6});
  node_scalars(slot, pressure, {10, 20, 30, 40, 50, 60});
  node_vectors(slot, velocity, {{1, 2, 3}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {2, 0, 0}, {1, 1, 1}});
  const int result_s = var(SCALAR, PER_NODE);
  const int result_v = var(VECTOR, PER_NODE);
  // Compiles, prepares and evaluates a text on the part, then returns a non-owning pointer to the
  // result's values. Calls with the same result variable overwrite those values, so they must be
  // checked before the next call.
  auto run = [&](const char* text, int result) {
    const Outcome o = compile(text);
    EXPECT_EQ(o.step, 0) << text;
    equation_undefined = 0;
    EXPECT_EQ(prepare_operands(1, std::vector<int>{1}.data()), 0);
    int status = 0;
    const int reg = o.instructions == 0 ? 0 : equation_state.next_register - 1;
    evaluate_equation_on_part(slot, o.result_type, reg, result, PER_NODE, &status);
    EXPECT_EQ(status, 0);
    return Parts[static_cast<size_t>(slot)]->va[static_cast<size_t>(result)].get();
  };
  PVAR* s = run("pressure+p", result_s);
  // Node arrays are indexed from 1, so [6] is the sixth node: 60 + -6 = 54.
  EXPECT_FLOAT_EQ(s->rn->sca[6], 54.0f);
  EXPECT_EQ(equation_undefined, 0);
  PVAR* v = run("velocity*2", result_v);
  EXPECT_FLOAT_EQ(v->rn->vec[1][2], 6.0f);
  v = run("velocity*velocity", result_v);
  // A product of two vectors works component by component: y of node 1 is 2 * 2 = 4.
  EXPECT_FLOAT_EQ(v->rn->vec[1][1], 4.0f);
  v = run("dot(velocity,velocity)*velocity", result_v);
  EXPECT_FLOAT_EQ(v->rn->vec[1][0], 14.0f);
  EXPECT_FLOAT_EQ(v->rn->vec[1][1], 0.0f);
  v = run("cross(velocity,Coordinates)", result_v);  // node 2 at (1,0,0), v = (0,1,0)
  EXPECT_FLOAT_EQ(v->rn->vec[2][2], -1.0f);
  s = run("sqrt(p)", result_s);
  // Node 6 holds -6, so its root is undefined, while node 4 still gets 2. One such node raises
  // both the flag on the values and the global one.
  EXPECT_EQ(s->rn->sca[6], undef_value);
  EXPECT_FLOAT_EQ(s->rn->sca[4], 2.0f);
  EXPECT_EQ(s->has_undefined, 1);
  EXPECT_EQ(equation_undefined, 1);
}

// The part's values are evaluated a block of nodes at a time: over a part that spans
// several blocks (the last one partial) every node is what the value-by-value run of the
// same instructions gives, undefined values included.
TEST_F(EquationCompilerTest, BlocksOfNodesGiveWhatEachNodeAloneGives) {
  constexpr int kNodes = 1300;
  std::vector<VEC3> xyz;
  std::vector<float> ps, pressures;
  std::vector<VEC3> vs;
  for (int i = 1; i <= kNodes; ++i) {
    const float x = static_cast<float>(i);
    xyz.push_back({x, 0.5f * x, 1.0f});
    ps.push_back(i % 7 == 0 ? -x : 0.01f * x);    // sqrt of the negatives is undefined
    pressures.push_back(i % 11 == 0 ? 0.0f : x);  // so is a division by 0
    vs.push_back({x, 2.0f, -x});
  }
  const int slot = make_test_part(1, xyz);
  node_scalars(slot, p, ps);
  node_scalars(slot, pressure, pressures);
  node_vectors(slot, velocity, vs);
  const int result_s = var(SCALAR, PER_NODE);
  const int result_v = var(VECTOR, PER_NODE);
  for (const char* text :
       {"sqrt(p)*2+p/pressure-sin(p)", "cross(velocity,Coordinates)+velocity/3", "rms(velocity)*velocity"}) {
    SCOPED_TRACE(text);
    const Outcome o = compile(text);
    ASSERT_EQ(o.step, 0);
    const int reg = equation_state.next_register - 1;
    const bool vector = o.result_type == VECTOR;
    const int result = vector ? result_v : result_s;
    equation_undefined = 0;
    ASSERT_EQ(prepare_operands(1, std::vector<int>{1}.data()), 0);
    int status = 0;
    evaluate_equation_on_part(slot, o.result_type, reg, result, PER_NODE, &status);
    EXPECT_EQ(status, 0);
    const int raised = equation_undefined;
    // Only the first text, the scalar one, meets negative roots and zero divisors; the two vector
    // texts divide by nothing but 3 and stay defined.
    EXPECT_EQ(raised, vector ? 0 : 1);
    for (int i = 1; i <= kNodes; ++i)
      for (int j = 0; j < (vector ? 3 : 1); ++j) {
        // Operands are loaded for one node and component before the instructions run, and the
        // result is read from the same register the block run used.
        load_operand_values(slot, i, j, 0, PER_NODE);
        ASSERT_EQ(execute_instructs(slot, i, j, 0, PER_NODE), 0);
        const float alone = equation_state.registers[static_cast<size_t>(reg)];
        const float got = vector ? node_vec(slot, result, i)[static_cast<size_t>(j)] : node(slot, result, i);
        // The comparison is exact, with no float tolerance: working in blocks must not change a
        // value at all.
        ASSERT_EQ(got, alone) << i << " " << j;
      }
    EXPECT_EQ(pv(slot, result).has_undefined, raised);
  }
}

// An equation per element from an element variable and a node variable (the mean of its
// nodes), and one of a node variable alone on an element result.
TEST_F(EquationCompilerTest, ElementEquationsTakeElementValuesAndNodeMeans) {
  const int slot = patch();
  node_scalars(slot, p, {1, 2, 3, 4, 5, -6});
  values(slot, q);
  elem_scalars(slot, q, TRIA3, {10, 20});
  elem_scalars(slot, q, QUAD4, {30});
  const int result = var(SCALAR, PER_ELEM);
  const Outcome o = compile("q*2+p");
  ASSERT_EQ(o.step, 0);
  equation_undefined = 0;
  ASSERT_EQ(prepare_operands(1, std::vector<int>{1}.data()), 0);
  int status = 0;
  // The location argument asks for one value per element, so the operands are taken at elements
  // and p is averaged over each element's nodes.
  evaluate_equation_on_part(slot, o.result_type, equation_state.next_register - 1, result, PER_ELEM, &status);
  EXPECT_EQ(status, 0);
  // Elements are counted from 0 within their type, unlike nodes, so the two triangles have q = 10
  // and 20, doubled to 20 and 40.
  EXPECT_FLOAT_EQ(elem(slot, result, TRIA3, 0), 22.0f);   // 20 + (1 + 2 + 3) / 3
  EXPECT_FLOAT_EQ(elem(slot, result, TRIA3, 1), 43.0f);   // 40 + (2 + 4 + 3) / 3
  EXPECT_FLOAT_EQ(elem(slot, result, QUAD4, 0), 61.25f);  // 60 + (2 + 5 - 6 + 4) / 4
  EXPECT_EQ(equation_undefined, 0);
}

}  // namespace
}  // namespace varnix::test
