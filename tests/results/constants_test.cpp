/*
 * Checks how load_constant refreshes the stored value of a per-case constant from its per-step
 * list at the current step of its time set. The constants are built directly in the variable
 * table, so no case file is read. A test makes a constant, places a time set at a step, calls
 * load_constant and then looks at the value, the active mark and the count of active constants.
 * These live in global state, which is reset before each test.
 */
#include "server/results/constants.h"

#include <gtest/gtest.h>

#include <cstring>

#include "server/core/error.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class Constants : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    data_type = 10;
    for (int id : {1, 2}) {
      ASSERT_EQ(alloc_init_tsets(id, TSET_DATA), 0);
      tset_of(id)->nsteps = 3;
      ASSERT_EQ(alloc_sim_times(id, 3), 0);
    }
  }

  // A constant on one side with a per-step list (or none), time set 1 model / 2 measured.
  int make_constant(const char* name, int measured, const std::vector<float>& list, bool with_list_flag = true) {
    // A non-fatal check, because gtest's ASSERT macros return without a value and so cannot be
    // used in a function that returns int.
    int v = vars_new_slot(0, measured);
    EXPECT_GT(v, 0);
    FVAR& f = *Vars[static_cast<size_t>(v)];
    std::strcpy(f.name, name);
    f.type = CONSTANT;
    f.defined = 1;
    f.vref = PER_CASE;
    f.origin = measured ? ORIGIN_MEASURED : ORIGIN_MODEL;
    FVAR_SIDE& s = f.side(measured);
    s.tset = measured ? 2 : 1;
    // The time set number must already be stored in the side, since it is passed on to the new
    // record.
    if (!s.r) vinfo_alloc_init(&s.r, static_cast<int>(s.tset));
    if (!list.empty()) {
      s.r->vc_lis = std::make_unique<FLIS>();
      s.r->vc_lis->n = s.r->vc_lis->n_alloc = static_cast<int>(list.size());
      s.r->vc_lis->a.assign(list.begin(), list.end());
    }
    // The flag is set apart from the list itself, so a constant can carry the flag with an empty
    // list.
    if (with_list_flag) s.r->vf_flags |= VF_HAS_LIST;
    return v;
  }

  // Sets the model and measured spans alike, so the result does not depend on which span of the
  // time set is read.
  void at_step(int tset, float step, float time) {
    tset_of(tset)->modl_span.cur_step = step;
    tset_of(tset)->modl_span.cur_time = time;
    tset_of(tset)->meas_span.cur_step = step;
    tset_of(tset)->meas_span.cur_time = time;
  }
};

TEST_F(Constants, CaseFileConstantTakesTheEntryOfTheCurrentStep) {
  int v = make_constant("Pressure_ref", 0, {10.0f, 20.0f, 30.0f});
  for (int step = 0; step < 3; ++step) {
    at_step(1, static_cast<float>(step), 0.5f * step);
    EXPECT_EQ(load_constant(v, 0, 0, 0), 0);
    // Steps count from 0 and index the list directly: step 2 gives the third entry, 30.
    EXPECT_FLOAT_EQ(Vars[v]->modl.r->vc_val, 10.0f * (step + 1));
  }
  EXPECT_EQ(Vars[v]->active, 0u) << "no mark flag, not activated";
  EXPECT_EQ(load_constant(v, 0, 0, 1), 0);
  EXPECT_EQ(load_constant(v, 0, 0, 1), 0);
  EXPECT_EQ(Vars[v]->active, 1u);
  EXPECT_EQ(Vsum.numactcon, 1) << "activating twice counts once";
}

TEST_F(Constants, NameBeginningWithAnalysisTimeFollowsTheCurrentTime) {
  int v = make_constant("Analysis_Time_of_run", 0, {});
  at_step(1, 1.0f, 7.25f);
  Vars[v]->modl.r->vc_val = -1.0f;
  EXPECT_EQ(load_constant(v, 0, 0, 0), 0);
  EXPECT_FLOAT_EQ(Vars[v]->modl.r->vc_val, 7.25f);
  // Other formats: only the time constant changes.
  data_type = 5;
  int w = make_constant("Other", 0, {1.0f, 2.0f, 3.0f});
  Vars[w]->modl.r->vc_val = 42.0f;
  at_step(1, 2.0f, 9.5f);
  EXPECT_EQ(load_constant(w, 0, 0, 0), 0);
  // The entry for step 2 would be 3, so 42 shows that the list was not consulted for this data
  // type.
  EXPECT_FLOAT_EQ(Vars[w]->modl.r->vc_val, 42.0f);
  EXPECT_EQ(load_constant(v, 0, 0, 0), 0);
  EXPECT_FLOAT_EQ(Vars[v]->modl.r->vc_val, 9.5f);
}

TEST_F(Constants, RecordWithoutListOrStepBeyondItKeepsItsValue) {
  int v = make_constant("NoList", 0, {}, false);
  Vars[v]->modl.r->vc_val = 3.5f;
  EXPECT_EQ(load_constant(v, 0, 0, 0), 0);
  EXPECT_FLOAT_EQ(Vars[v]->modl.r->vc_val, 3.5f);
  int w = make_constant("Short", 0, {1.0f});
  Vars[w]->modl.r->vc_val = 8.0f;
  // Step 2 needs a third entry, but the list holds one.
  at_step(1, 2.0f, 1.0f);
  EXPECT_EQ(load_constant(w, 0, 0, 0), 0);
  EXPECT_FLOAT_EQ(Vars[w]->modl.r->vc_val, 8.0f) << "a list shorter than the steps is not read past";
}

TEST_F(Constants, UndefinedTimeIsError14AndKeepsTheValue) {
  int v = make_constant("Level", 0, {1.0f, 2.0f, 3.0f});
  Vars[v]->modl.r->vc_val = 5.0f;
  tset_of(1)->modl_span.cur_step = undef_value;
  EXPECT_EQ(load_constant(v, 0, 0, 1), ERR_INVALID_ARGUMENT);
  EXPECT_FLOAT_EQ(Vars[v]->modl.r->vc_val, 5.0f);
  EXPECT_EQ(Vars[v]->active, 0u) << "a failed read does not activate";
}

TEST_F(Constants, MeasuredSideConstantReadsItsMeasuredRecord) {
  int v = make_constant("Probe", 1, {4.0f, 5.0f, 6.0f});
  at_step(2, 1.0f, 1.0f);
  // The two time sets stand at different steps on purpose: step 1 of set 2 gives 5, while
  // following set 1 would give 6.
  at_step(1, 2.0f, 2.0f);
  EXPECT_EQ(load_constant(v, 0, 1, 0), 0);
  EXPECT_FLOAT_EQ(Vars[v]->meas.r->vc_val, 5.0f);
}

TEST_F(Constants, CalculatorConstantIsOnlyMarkedActive) {
  int v = make_constant("Made", 0, {1.0f, 2.0f, 3.0f});
  Vars[v]->origin = ORIGIN_COMPUTED;
  Vars[v]->modl.r->vc_val = 11.0f;
  at_step(1, 2.0f, 2.0f);
  EXPECT_EQ(load_constant(v, 0, 0, 0), 0);
  EXPECT_EQ(load_constant(v, 0, 0, 0), 0);
  // Active although the mark argument was 0, unlike a case file constant, and the second call does
  // not raise the count.
  EXPECT_EQ(Vars[v]->active, 1u);
  EXPECT_EQ(Vsum.numactcon, 1);
  EXPECT_FLOAT_EQ(Vars[v]->modl.r->vc_val, 11.0f) << "nothing is read for a calculator constant";
}

}  // namespace
}  // namespace varnix
