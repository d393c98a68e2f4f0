/*
 * Checks how a simulation time becomes a step of a time set, and how the table of sets hands out,
 * labels and frees its entries. A span holds the policies for times before, between and after the
 * steps, and get_tspan_step_and_time applies them to give a step that may be fractional. Variable
 * 0 stands for the geometry, whose spans live in geom_tspans, while a variable's span lives in its
 * set. Setting the active time moves the geometry first and then the variables. All of this is
 * global state, so the fixture resets it around each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "server/core/error.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/store/time_fixtures.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class TimeSets : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    alloc_init_tsets(0, TSET_DATA);
    alloc_init_tsets(1, TSET_DATA);
  }
  void TearDown() override { test::reset_all_state(); }

  // It may be called for a set that SetUp has already allocated, such as set 1, and still expects
  // 0.
  static TSET* make_set(int id, std::initializer_list<float> times) {
    EXPECT_EQ(alloc_init_tsets(id, TSET_DATA), 0);
    return test::fill_sim_times(id, times);
  }
  static void policies(TSPAN* p, int before, int mode, int after) {
    p->before = before;
    p->mode = mode;
    p->after = after;
  }
};

struct SearchCase {
  int before, mode, after;
  float t;
  float step;  // -1: undefined
  float time;
};

TEST_F(TimeSets, StepSearchSnapsAndFollowsPolicies) {
  TSET* s = make_set(1, {0.0f, 1.0f, 2.0f});
  // Times very near a step snap to it, even in mode 0. Between steps, mode 1 keeps the fraction, 2
  // takes the nearest step with a half going up, 3 the step below and 4 the step above; 0 and 7
  // give undefined. Outside the range, policy 2 holds the end step and 0 gives undefined. An
  // undefined step returns the requested time unchanged.
  const SearchCase cases[] = {
      {2, 1, 2, 0.5f, 0.5f, 0.5f},   {2, 1, 2, 0.995f, 1.0f, 1.0f}, {2, 1, 2, 1.005f, 1.0f, 1.0f},
      {2, 1, 2, -1.0f, 0.0f, 0.0f},  {2, 1, 2, 5.0f, 2.0f, 2.0f},   {0, 1, 0, -1.0f, -1, -1.0f},
      {0, 1, 0, 5.0f, -1, 5.0f},     {2, 2, 2, 0.4f, 0.0f, 0.0f},   {2, 2, 2, 0.5f, 1.0f, 1.0f},
      {2, 3, 2, 0.7f, 0.0f, 0.0f},   {2, 4, 2, 0.3f, 1.0f, 1.0f},   {2, 0, 2, 0.5f, -1, 0.5f},
      {2, 0, 2, 0.001f, 0.0f, 0.0f}, {2, 7, 2, 0.5f, -1, 0.5f},
  };
  for (const SearchCase& c : cases) {
    policies(&geom_tspans[0], c.before, c.mode, c.after);
    float step, time;
    get_tspan_step_and_time(c.t, 0, 0, s, &step, &time);
    SCOPED_TRACE(::testing::Message() << "t=" << c.t << " mode=" << c.mode << " before=" << c.before);
    if (c.step < 0) {
      EXPECT_EQ(step, undef_value);
    } else {
      EXPECT_FLOAT_EQ(step, c.step);
    }
    EXPECT_FLOAT_EQ(time, c.time);
  }
}

TEST_F(TimeSets, OneStepSetHoldsItsTimeAndEmptySetIsUndefined) {
  TSET* s = make_set(1, {3.0f});
  policies(&geom_tspans[0], 2, 2, 2);
  float step, time;
  // With a single step the requested 7.0 makes no difference: the answer is step 0 at that step's
  // own time, 3.0.
  get_tspan_step_and_time(7.0f, 0, 0, s, &step, &time);
  EXPECT_FLOAT_EQ(step, 0.0f);
  EXPECT_FLOAT_EQ(time, 3.0f);

  get_tspan_step_and_time(1.0f, 0, 0, tset_of(0), &step, &time);  // set 0 has no steps
  EXPECT_EQ(step, undef_value);
  get_tspan_step_and_time(1.0f, 0, 0, nullptr, &step, &time);
  EXPECT_EQ(step, undef_value);
}

TEST_F(TimeSets, ConnectivityGuardKeepsVariableOnLoadedGeometry) {
  // With changing connectivity, a variable may only use steps that belong to the geometry step now
  // loaded.
  Geom_change = CONN_CHANGE;
  make_set(1, {0.0f, 1.0f, 2.0f});
  TSET* vs = make_set(2, {0.0f, 0.5f, 1.0f, 1.5f, 2.0f});
  policies(&geom_tspans[0], 2, 3, 2);
  policies(&vs->modl_span, 2, 1, 2);
  geom_tspans[0].cur_step = 0.0f;  // geometry step 0 is loaded: times 0 .. 1
  float step, time;
  // Time 0.25 lies halfway between the variable's steps at 0.0 and 0.5. Both fall before the
  // geometry's next step at 1.0, so interpolation is allowed.
  get_tspan_step_and_time(0.25f, 1, 0, vs, &step, &time);
  EXPECT_FLOAT_EQ(step, 0.5f);
  // Interpolating across the geometry's next step is refused.
  get_tspan_step_and_time(0.75f, 1, 0, vs, &step, &time);
  EXPECT_EQ(step, undef_value);
  geom_tspans[0].cur_step = 1.0f;
  // Time 5.0 would be held at the variable's last step, at 2.0, but the loaded geometry step 1
  // covers the times from 1.0 up to 2.0.
  get_tspan_step_and_time(5.0f, 1, 0, vs, &step, &time);  // T[L] lies past the loaded step
  EXPECT_EQ(step, undef_value);
  Geom_change = NO_CHANGE;
}

TEST_F(TimeSets, CurrentStepRoundsUpAndWrapsCycles) {
  make_set(1, {0.0f, 1.0f, 2.0f});
  int step;
  float frac;
  // A step this close to the next whole one counts as reached, giving step 2 with no fraction,
  // while 1.5 is split into step 1 and 0.5.
  geom_tspans[0].cur_step = 1.995f;
  EXPECT_EQ(get_current_tstep(0, 0, &step, &frac), 0);
  EXPECT_EQ(step, 2);
  EXPECT_FLOAT_EQ(frac, 0.0f);
  geom_tspans[0].cur_step = 1.5f;
  get_current_tstep(0, 0, &step, &frac);
  EXPECT_EQ(step, 1);
  EXPECT_FLOAT_EQ(frac, 0.5f);
  geom_tspans[0].cur_step = undef_value;
  EXPECT_EQ(get_current_tstep(0, 0, &step, &frac), undef_step);

  TSET* c = make_set(1, {0.0f});
  // The cycle length is (28 - 1) / 3 = 9, because neighbouring cycles share a step. Steps 9 and 27
  // therefore map to 0, and step 10 maps to 1.
  c->nsteps = 28;
  c->cycles = 3;
  EXPECT_EQ(tstep_in_cycle(0, 0, 9), 0);
  EXPECT_EQ(tstep_in_cycle(0, 0, 10), 1);
  EXPECT_EQ(tstep_in_cycle(0, 0, 27), 0);
  c->nsteps = 1;
  c->cycles = 2;  // per - 1 is 0: no division by zero
  EXPECT_EQ(tstep_in_cycle(0, 0, 5), 5);
}

TEST_F(TimeSets, IdsLimitsReuseAndLabels) {
  // 301 is the highest id the table takes. The next one is refused and also sets error_state,
  // which is cleared before the checks go on.
  EXPECT_EQ(alloc_init_tsets(301, TSET_DATA), 0);
  EXPECT_EQ(Tym.max_id, 301);
  EXPECT_EQ(alloc_init_tsets(302, TSET_DATA), ERR_TABLE_LIMIT);
  EXPECT_EQ(error_state, ERR_TABLE_LIMIT);
  error_reset();

  make_set(2, {0.0f});
  make_set(4, {0.0f});
  // The return value is a status, and the new id is left in last_tset_id. With 1, 2 and 4 in use,
  // the lowest free id is 3.
  EXPECT_EQ(new_tset_id(TSET_COMPOSED), 0);
  EXPECT_EQ(last_tset_id, 3);
  // Marking a set unused is enough to free its id, so the next request gets 2 and not a higher
  // number.
  tset_of(2)->kind = TSET_UNUSED;
  new_tset_id(TSET_COMPOSED);
  EXPECT_EQ(last_tset_id, 2);

  TSET* one = tset_of(1);
  one->usage = TUSE_MODEL | TUSE_GEOMETRY;
  TSET* three = make_set(3, {0.0f});
  three->usage = TUSE_MEASURED | TUSE_VARIABLE;
  TSET* four = tset_of(4);
  four->usage = 0;
  TSET* five = make_set(5, {1.0f});
  five->usage = 15;
  TSET* six = make_set(6, {1.0f});
  // A set with its own label keeps it, while tset_label builds the others from the id and the
  // usage bits.
  six->own_label = 1;
  std::strcpy(six->label, "given");
  tset_label();
  EXPECT_STREQ(one->label, "T1: Mod-Geo");
  EXPECT_STREQ(three->label, "T3: Mea-Var");
  EXPECT_STREQ(four->label, "T4: ");
  EXPECT_STREQ(five->label, "T5: Mod-Mea-Geo-Var");
  EXPECT_STREQ(six->label, "given");
}

TEST_F(TimeSets, MissingSetAnswersUndefined) {
  EXPECT_EQ(get_tspan_cur_step(7, 0), undef_value);  // no such variable
  set_tspan_cur_step(7, 0, 2.0f);                    // ignored, no crash
  EXPECT_EQ(get_var_tset_nsteps(7, 0), 0);
  float step = 0.0f;
  EXPECT_EQ(time_to_step(1.0f, 7, 0, &step), undef_step);
  EXPECT_EQ(time_to_step(undef_value, 0, 0, &step), undef_step);
  EXPECT_EQ(error_state, ERR_INVALID_ARGUMENT);
}

TEST_F(TimeSets, ActiveTimeMovesGeometryThenVariables) {
  make_set(1, {0.0f, 1.0f, 2.0f});
  policies(&geom_tspans[0], 2, 1, 2);
  TSET* v = make_set(2, {0.0f, 2.0f});
  v->usage = TUSE_MODEL | TUSE_VARIABLE;
  // The variable's steps lie at 0.0 and 2.0, so time 0.5 is step 0.25 for it but step 0.5 for the
  // geometry.
  policies(&v->modl_span, 2, 1, 2);
  EXPECT_EQ(set_active_time_backside(0.5f), 0);
  EXPECT_FLOAT_EQ(geom_tspans[0].cur_step, 0.5f);
  EXPECT_FLOAT_EQ(v->modl_span.cur_step, 0.25f);
  // An undefined time is turned down before any span is touched, so the geometry keeps its step.
  EXPECT_EQ(set_active_time_backside(undef_value), undef_step);
  EXPECT_FLOAT_EQ(geom_tspans[0].cur_step, 0.5f);

  tset_of(1)->nsteps = 0;
  EXPECT_EQ(set_active_time_backside(1.0f), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(error_state, ERR_INVALID_ARGUMENT);
}

TEST_F(TimeSets, FreeAllKeepsSetZeroUnlessAll) {
  make_set(2, {0.0f});
  // The geometry points at a set that is about to be freed, and its id must fall back to 1 so that
  // it does not name the freed set.
  geom_tset_ids[0] = 2;
  free_all_tsets(0);
  EXPECT_NE(tset_of(0), nullptr);
  EXPECT_EQ(tset_of(1), nullptr);
  EXPECT_EQ(tset_of(2), nullptr);
  EXPECT_EQ(geom_tset_ids[0], 1);
  free_all_tsets(1);
  EXPECT_EQ(tset_of(0), nullptr);
}

TEST_F(TimeSets, AdjustBegtimeSnapsToSteps) {
  TSET* s = make_set(1, {0.0f, 1.0f});
  (void)s;
  // The times are rewritten in place. Mode 3 takes 0.5 down to the step at 0.0, 1.0 is already a
  // step, and 4.0 lies past the end, where policy 0 makes it undefined.
  policies(&geom_tspans[0], 0, 3, 0);
  float t[3] = {0.5f, 1.0f, 4.0f};
  adjust_begtime(t, 0, 3);
  EXPECT_FLOAT_EQ(t[0], 0.0f);
  EXPECT_FLOAT_EQ(t[1], 1.0f);
  EXPECT_EQ(t[2], undef_value);
}

}  // namespace
}  // namespace varnix
