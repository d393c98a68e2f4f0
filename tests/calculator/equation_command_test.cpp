// "compute_math" over the link pair: every reply in its order, the values made, the
// record kept for a named equation, and the refusals with their codes at their steps.
#include <gtest/gtest.h>

#include <cstring>

#include "server/calculator/equation_command.h"
#include "server/calculator/equation_interpreter.h"
#include "tests/calculator/calc_fixture.h"

namespace varnix::test {
namespace {

class EquationCommandTest : public CalcTest {
 protected:
  void SetUp() override {
    CalcTest::SetUp();
    slot = patch();
    p = named(SCALAR, PER_NODE, "p");
    velocity = named(VECTOR, PER_NODE, "velocity");
    node_scalars(slot, p, {1, 2, 3, 4, 5, -6});
    node_vectors(slot, velocity, {{1, 2, 3}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {2, 0, 0}, {1, 1, 1}});
  }
  void TearDown() override { equation_state_clear(); }
  int named(int type, int location, const char* name) {
    const int v = var(type, location);
    std::strncpy(Vars[static_cast<size_t>(v)]->name, name, 79);
    Vars[static_cast<size_t>(v)]->origin = ORIGIN_MODEL;
    return v;
  }
  // The exchange up to the target: parts, text, name, target and its type.
  std::vector<int> math(const std::vector<int>& part_numbers, const std::string& text, const std::string& nm,
                        int target = -1, int type = 0) {
    if (part_numbers.empty()) i(0);
    else parts(part_numbers);
    ccsstr(c(), text.c_str(), static_cast<int>(text.size()) + 1);
    name(nm).i(target).i(type);
    return run(&compute_equation);
  }
  static float as_float(int x) {
    float f;
    std::memcpy(&f, &x, 4);
    return f;
  }
  int slot = 0, p = 0, velocity = 0;
};

TEST_F(EquationCommandTest, UnnamedConstantAnswersANumberAndKeepsNothing) {
  const int vars_before = Vsum.numvars;
  const std::vector<int> got = math({}, "2*PI", "", -1, -1);
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(std::vector<int>(got.begin(), got.end() - 1), (std::vector<int>{1, 0, 0, 1, -1, 0, 0, 0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(as_float(got.back()), 6.283186f);
  EXPECT_EQ(Vsum.numvars, vars_before);
  EXPECT_EQ(find_equation_record(-1, -1), 0);  // slot 0 still empty
}

TEST_F(EquationCommandTest, NamedVectorIsMadeAndKept) {
  const std::vector<int> got = math({1}, "velocity*2", "v2", -1, 1);
  EXPECT_EQ(got, (std::vector<int>{1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0}));
  const int v = newest();
  EXPECT_STREQ(Vars[static_cast<size_t>(v)]->name, "v2");
  const PVAR& pv = *Parts[static_cast<size_t>(slot)]->va[static_cast<size_t>(v)];
  EXPECT_FLOAT_EQ(pv.rn->vec[1][2], 6.0f);
  const int rec = find_equation_record(VECTOR, v);
  ASSERT_GE(rec, 0);
  EXPECT_STREQ(equation_table[static_cast<size_t>(rec)]->text, "002");
  EXPECT_TRUE(last_in_order(VECTOR, v));
  // The stored record runs again with the same values.
  Parts[static_cast<size_t>(slot)]->va[static_cast<size_t>(v)]->rn->vec[1][2] = 0.0f;
  int reg = 0, type = 0;
  equation_undefined = 0;
  ASSERT_EQ(restore_equation(rec, &reg, &type), 0);
  int status = 0;
  evaluate_equation_on_part(slot, type, reg, v, PER_NODE, &status);
  EXPECT_FLOAT_EQ(Parts[static_cast<size_t>(slot)]->va[static_cast<size_t>(v)]->rn->vec[1][2], 6.0f);
  // A refused re-definition leaves the record whole.
  const std::vector<int> refused = math({1}, "velocity*2 velocity", "v2", v, 1);
  EXPECT_EQ(refused.back(), 18);
  ASSERT_EQ(restore_equation(rec, &reg, &type), 0);
  EXPECT_EQ(equation_state.instruction_count, 1);
}

TEST_F(EquationCommandTest, RefusalsAnswerTheirCodeAtTheirStep) {
  struct Case {
    const char* text;
    std::vector<int> replies;
  };
  const Case cases[] = {
      {"p q", {1, 0, 0, 1}},                              // syntax
      {"p+", {1, 0, 0, 0, 1, -1, 1, 0, 0, 18}},           // an operator without its register
      {"p{9}", {1, 0, 0, 0, 26}},                         // a step past the set
      {"p*p 2", {1, 0, 0, 0, 1, 0, 1, 0, 0, 18}},         // irreducible: no hang
      {"p[x]", {1, 0, 0, 0, 1, -1, 1, 0, 9}},             // a component on a scalar
      {"p[99]", {1, 0, 0, 0, 1, -1, 1, 1, 0, 0, 0, 10}},  // id not on the parts
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(math({1}, k.text, "x", -1, 0), k.replies);
  }
}

}  // namespace
}  // namespace varnix::test
