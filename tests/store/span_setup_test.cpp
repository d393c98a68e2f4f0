/*
 * Checks how time sets are tied to geometry and variables: which mode a span gets by default,
 * where a static geometry's single time is placed, and which time set a computed variable receives
 * from its operands. The tests fill sets with times, add variables that point at them, run
 * init_tset_spans, and then read spans and sets or go on to compose_var_tset. Everything works on
 * global state that the fixture resets.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "server/core/error.h"
#include "server/store/data_set.h"
#include "server/store/span_setup.h"
#include "tests/store/time_fixtures.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class SpanSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    // Sets 0 and 1 exist before each test starts; other ids are created by make_set.
    alloc_init_tsets(0, TSET_DATA);
    alloc_init_tsets(1, TSET_DATA);
    data_type = 10;  // case data
  }
  void TearDown() override { test::reset_all_state(); }

  // What the case reader hands the set-up: a model geometry file fixed or changing.
  static void case_geometry(bool same_file) {
    GeometrySeries g;
    g.decided = 1;
    g.same_file[0] = same_file ? 1 : 0;
    set_geometry_series(g);
  }
  // May be called with an id that exists already, as the tests do with set 1 to give it their own
  // times.
  static TSET* make_set(int id, std::initializer_list<float> times) {
    alloc_init_tsets(id, TSET_DATA);
    return test::fill_sim_times(id, times);
  }
  // Returns the variable's index, which tests later pass as an operand or compare with a source.
  static int model_scalar(const char* name, int tset) {
    return vars_merge_file(SCALAR, name, ORIGIN_MODEL, PER_NODE, tset, 0, "x.scl", 1, 0, nullptr, nullptr, 0, 0, 0);
  }
  static int analysis_time_index() {
    // The search starts at 1, which leaves 0 free to mean not found.
    for (int v = 1; v <= Vsum.numvars; ++v)
      if (Vars[static_cast<size_t>(v)] && std::strcmp(Vars[static_cast<size_t>(v)]->name, "Analysis_Time") == 0)
        return v;
    return 0;
  }
  // Writes the five permission flags as digits, with flag 0 first; "00100" means that only the
  // mode at index 2 is allowed.
  static std::string span_mode_ok(const TSPAN& p) {
    std::string s;
    for (int k = 0; k < 5; ++k) s += static_cast<char>('0' + p.mode_ok[k]);
    return s;
  }
};

TEST_F(SpanSetup, StaticCaseGeometryGetsNearestStepDefaults) {
  case_geometry(true);
  ASSERT_EQ(init_tset_spans(), 0);
  EXPECT_EQ(Geom_change, NO_CHANGE);
  EXPECT_EQ(geom_tspans[0].mode, TMODE_NEAREST);
  EXPECT_EQ(span_mode_ok(geom_tspans[0]), "00100");
  EXPECT_EQ(tset_of(1)->usage, TUSE_MODEL | TUSE_GEOMETRY);
  EXPECT_STREQ(tset_of(1)->label, "T1: Mod-Geo");
  EXPECT_EQ(analysis_time_index(), 0);  // nothing is transient
}

TEST_F(SpanSetup, ChangingCaseGeometryUsesPreviousStepAndGetsAnalysisTime) {
  case_geometry(false);
  make_set(1, {0.0f, 1.0f, 2.0f});
  ASSERT_EQ(init_tset_spans(), 0);
  EXPECT_EQ(Geom_change, CONN_CHANGE);
  EXPECT_EQ(geom_tspans[0].mode, TMODE_PREVIOUS);
  // Exactly one mode is allowed here, and it is not the one a static geometry gets.
  EXPECT_EQ(span_mode_ok(geom_tspans[0]), "00010");
  int at = analysis_time_index();
  ASSERT_GT(at, 0);
  EXPECT_EQ(Vars[static_cast<size_t>(at)]->modl.tset, 1u);

  // change_coords_only keeps COORD_CHANGE and interpolates; a second run adds nothing.
  Geom_change = COORD_CHANGE;
  // The count is kept to show that a second run does not add Analysis_Time again.
  int n = Vsum.numvars;
  ASSERT_EQ(init_tset_spans(), 0);
  EXPECT_EQ(Geom_change, COORD_CHANGE);
  EXPECT_EQ(geom_tspans[0].mode, TMODE_INTERPOLATE);
  EXPECT_EQ(Vsum.numvars, n);
}

TEST_F(SpanSetup, StaticGeometryMovesIntoTheModelDataRange) {
  case_geometry(true);
  // The time 12 lies outside the model data's range of 0 to 10. It moves to the start, 0, and not
  // to the nearer end.
  make_set(1, {12.0f});
  make_set(2, {0.0f, 5.0f, 10.0f});
  int v = model_scalar("p", 2);
  ASSERT_EQ(init_tset_spans(), 0);
  EXPECT_FLOAT_EQ(tset_of(1)->sim_times[0], 0.0f);
  EXPECT_EQ(tset_of(2)->usage, TUSE_MODEL | TUSE_VARIABLE);
  EXPECT_EQ(tset_of(2)->modl_span.mode, TMODE_INTERPOLATE);
  int at = analysis_time_index();
  ASSERT_GT(at, 0);
  EXPECT_EQ(Vars[static_cast<size_t>(at)]->modl.tset, 2u);  // follows the transient variable
  EXPECT_EQ(time_const_source.modl_var, v);

  // Inside the range the time is left alone, so running the set-up again does not move it.
  tset_of(1)->sim_times[0] = 5.0f;
  ASSERT_EQ(init_tset_spans(), 0);
  EXPECT_FLOAT_EQ(tset_of(1)->sim_times[0], 5.0f);
}

TEST_F(SpanSetup, StaticGeometryWithoutModelDataMovesToZero) {
  case_geometry(true);
  make_set(1, {3.0f});
  ASSERT_EQ(init_tset_spans(), 0);
  EXPECT_FLOAT_EQ(tset_of(1)->sim_times[0], 0.0f);
}

TEST_F(SpanSetup, DuplicateTimesAreRefusedBeforeAnySpanMoves) {
  make_set(2, {0.0f, 1.0f, 1.0f});
  // A marker value: if it is still there after the error, the times were checked before any span
  // was set.
  geom_tspans[0].mode = 4;
  testing::internal::CaptureStderr();
  EXPECT_EQ(init_tset_spans(), ERR_TIME_ORDER);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Descending/duplicate ordered time values: t[2:1]={1,1}"), std::string::npos);
  EXPECT_EQ(geom_tspans[0].mode, 4);
}

// The operands overlap from 0 to 3, and their steps in that range are 0, 1, 2, 3, which is just
// what set 2 holds. The result therefore points at set 2, and the set made for the composition is
// given back as unused.
TEST_F(SpanSetup, ComposedSetMatchingAnOperandIsDropped) {
  case_geometry(true);
  make_set(2, {0.0f, 1.0f, 2.0f, 3.0f});
  make_set(3, {0.0f, 2.0f, 4.0f});
  int a = model_scalar("a", 2);
  int b = model_scalar("b", 3);
  ASSERT_EQ(init_tset_spans(), 0);
  int r = vars_new_slot(0, 0);
  Vars[static_cast<size_t>(r)]->defined = 1;
  int ops[2] = {a, b};
  ASSERT_EQ(compose_var_tset(0, 2, ops, r), 0);
  EXPECT_EQ(Vars[static_cast<size_t>(r)]->modl.tset, 2u);
  EXPECT_EQ(tset_of(last_tset_id)->kind, TSET_UNUSED);

  // Operands sharing a set make no new set.
  int c = model_scalar("c", 2);
  int before = Tym.max_id;
  int same[2] = {a, c};
  ASSERT_EQ(compose_var_tset(0, 2, same, r), 0);
  EXPECT_EQ(Vars[static_cast<size_t>(r)]->modl.tset, 2u);
  // An unchanged max_id shows that no set was made, not even for a moment under a new id.
  EXPECT_EQ(Tym.max_id, before);
}

// The composed range runs from the later start, 1, to the earlier end, 6, and takes the steps of
// both operands. That makes 6 steps, more than the 4 of either operand, so room for one operand's
// steps would not be enough.
TEST_F(SpanSetup, InterleavedOperandsFitTheComposedSet) {
  case_geometry(true);
  make_set(2, {0.0f, 2.0f, 4.0f, 6.0f});
  make_set(3, {1.0f, 3.0f, 5.0f, 7.0f});
  int a = model_scalar("a", 2);
  int b = model_scalar("b", 3);
  ASSERT_EQ(init_tset_spans(), 0);
  int r = vars_new_slot(0, 0);
  Vars[static_cast<size_t>(r)]->defined = 1;
  int ops[2] = {a, b};
  ASSERT_EQ(compose_var_tset(0, 2, ops, r), 0);
  TSET* s = tset_of(static_cast<int>(Vars[static_cast<size_t>(r)]->modl.tset));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->kind, TSET_COMPOSED);
  ASSERT_EQ(s->nsteps, 6);  // 1 .. 6, where both are defined
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(s->sim_times[static_cast<size_t>(k)], static_cast<float>(k + 1));
  EXPECT_EQ(s->usage, TUSE_MODEL | TUSE_VARIABLE);
}

TEST_F(SpanSetup, CompositionRefusesBadArguments) {
  int ops[1] = {1};
  // Slot 0 is refused as the place for the result, although the count and operands look usual.
  EXPECT_NE(compose_var_tset(0, 2, ops, 0), 0);
  EXPECT_EQ(error_state, ERR_INVALID_ARGUMENT);
  float times[2] = {0.0f, 1.0f};
  // Clears the recorded error so that one refusal does not carry over into the next call.
  error_reset();
  // An empty list of times is refused; the same call with two times further down gives a set of
  // two steps.
  EXPECT_NE(from_case_compose_var_tset(0, 0, times, 1), 0);
  int r = vars_new_slot(0, 0);
  Vars[static_cast<size_t>(r)]->defined = 1;
  error_reset();
  ASSERT_EQ(from_case_compose_var_tset(0, 2, times, r), 0);
  EXPECT_EQ(tset_of(static_cast<int>(Vars[static_cast<size_t>(r)]->modl.tset))->nsteps, 2);
}

}  // namespace
}  // namespace varnix
