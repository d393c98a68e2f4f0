/*
 * Checks the global variable table, Vars with its counters and lists in Vsum: registering file
 * variables, handing out slots, growing, rebuilding the lists of active variables and emptying the
 * table. Registration returns the variable's index, which starts at 1, so Vars[Vsum.numvars] is
 * the last entry. Most of this state is global, so the fixture resets it before and after each
 * test and sets up time sets 0 and 1 first. Helpers that size per-step and per-part tables are
 * tested here too; some of them return 0 on success where the table functions return 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "server/core/error.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class VariableTable : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    alloc_init_tsets(0, TSET_DATA);
    alloc_init_tsets(1, TSET_DATA);
  }
  void TearDown() override { test::reset_all_state(); }

  // Registers a per-node scalar read from a file and returns its index. Repeating a name yields
  // the index it already has.
  static int scalar(const char* name, int origin = ORIGIN_MODEL) {
    return vars_merge_file(SCALAR, name, origin, PER_NODE, 1, 0, "file.scl", 1, 0, nullptr, nullptr, 0, 0, 0);
  }
};

// The size becomes the next multiple of ten above the index, since a table of 10 ends at index 9.
// Index 1 gives 10, index 10 gives 20 and index 25 gives 30. Index 300 is the last one accepted.
TEST_F(VariableTable, GrowsByTenAndRefusesIndexPastTheLimit) {
  EXPECT_EQ(alloc_vars_related_ptrs(1), 1);
  EXPECT_EQ(Vsum.maxvars, 10);
  EXPECT_EQ(alloc_vars_related_ptrs(10), 1);
  EXPECT_EQ(Vsum.maxvars, 20);
  EXPECT_EQ(alloc_vars_related_ptrs(25), 1);
  EXPECT_EQ(Vsum.maxvars, 30);
  EXPECT_EQ(Vars.size(), 30u);
  EXPECT_EQ(Vsum.tenlis.size(), 30u);

  // Starting from an empty table, index 10 leads straight to 20, and index 30 then skips a step
  // and leads to 40.
  test::reset_all_state();
  ASSERT_EQ(alloc_vars_related_ptrs(10), 1);
  EXPECT_EQ(Vsum.maxvars, 20);
  EXPECT_EQ(alloc_vars_related_ptrs(30), 1);
  EXPECT_EQ(Vsum.maxvars, 40);

  EXPECT_EQ(alloc_vars_related_ptrs(300), 1);
  EXPECT_EQ(alloc_vars_related_ptrs(301), -1);
  EXPECT_EQ(error_state, ERR_TABLE_LIMIT);
}

TEST_F(VariableTable, GrowthGrowsEveryPartsValuePointers) {
  ASSERT_EQ(alloc_vars_related_ptrs(1), 1);
  ASSERT_EQ(parts_alloc(0), 1);
  // Set by hand so that slot 0 counts as a part in use when the variable table grows.
  part_count = 1;
  ASSERT_EQ(Parts[0]->va.size(), 10u);
  ASSERT_EQ(alloc_vars_related_ptrs(12), 1);
  EXPECT_EQ(Parts[0]->va.size(), 20u);
  EXPECT_EQ(Parts[0]->vb.size(), 20u);
}

// Outer blanks go, and the inner blank and both parentheses each become an underscore. The cleaned
// name then finds the same entry, so the count of file scalars stays at 1.
TEST_F(VariableTable, NamesAreTrimmedSanitizedAndMatched) {
  int v = scalar("  my var(1)  ");
  ASSERT_GT(v, 0);
  EXPECT_STREQ(Vars[static_cast<size_t>(v)]->name, "my_var_1_");
  EXPECT_EQ(scalar("my_var_1_"), v);
  EXPECT_EQ(Vsum.numfilsca, 1);
}

// A single value is kept in vc_val with the list flag clear. Five values go into vc_lis with the
// flag set.
TEST_F(VariableTable, ConstantsKeepOneValueOrAList) {
  float one = 2.5f;
  int a = vars_merge_file(CONSTANT, "c1", ORIGIN_MODEL, PER_CASE, 1, 0, nullptr, 1, 1, &one, nullptr, 0, 0, 0);
  ASSERT_GT(a, 0);
  FVIN& ra = *Vars[static_cast<size_t>(a)]->modl.r;
  EXPECT_FLOAT_EQ(ra.vc_val, 2.5f);
  EXPECT_EQ(ra.vf_flags & VF_HAS_LIST, 0u);

  float five[5] = {1, 2, 3, 4, 5};
  int b = vars_merge_file(CONSTANT, "c5", ORIGIN_MODEL, PER_CASE, 1, 0, nullptr, 5, 5, five, nullptr, 0, 0, 0);
  ASSERT_GT(b, 0);
  FVIN& rb = *Vars[static_cast<size_t>(b)]->modl.r;
  ASSERT_TRUE(rb.vc_lis);
  EXPECT_EQ(rb.vc_lis->n, 5);
  EXPECT_EQ(rb.vf_flags & VF_HAS_LIST, VF_HAS_LIST);
  EXPECT_EQ(Vsum.numfilcon, 2);
}

TEST_F(VariableTable, RefusesBadRegistrations) {
  float one = 1.0f;
  int before = Vsum.numvars;
  // A constant must be per case, so per node is refused, and no entry is used up by the attempt.
  EXPECT_EQ(vars_merge_file(CONSTANT, "c", ORIGIN_MODEL, PER_NODE, 1, 0, nullptr, 1, 1, &one, nullptr, 0, 0, 0), -1);
  EXPECT_EQ(error_state, ERR_INVALID_OPTION);
  EXPECT_EQ(Vsum.numvars, before);

  ASSERT_GT(scalar("p"), 0);
  error_reset();
  // The name p already belongs to a scalar, so it cannot be registered again as a vector. The
  // error was reset first, so the code checked next comes from this call.
  EXPECT_EQ(vars_merge_file(VECTOR, "p", ORIGIN_MODEL, PER_NODE, 1, 0, "f", 1, 0, nullptr, nullptr, 0, 0, 0), -1);
  EXPECT_EQ(error_state, ERR_INVALID_OPTION);

  // Only the return value is checked, as error_state still holds the code from the refusal before.
  EXPECT_EQ(vars_merge_file(SCALAR, "q", ORIGIN_MODEL, PER_NODE, 302, 0, "f", 1, 0, nullptr, nullptr, 0, 0, 0), -1);
}

// The origin bits are combined in one entry, while each origin keeps its own file name, under modl
// or meas. The second registration is not counted as another file scalar.
TEST_F(VariableTable, ModelAndMeasuredRegistrationsShareOneEntry) {
  int v = scalar("temp", ORIGIN_MODEL);
  int w = vars_merge_file(SCALAR, "temp", ORIGIN_MEASURED, PER_NODE, 0, 0, "meas.scl", 1, 0, nullptr, nullptr, 0, 0, 0);
  EXPECT_EQ(v, w);
  FVAR& f = *Vars[static_cast<size_t>(v)];
  EXPECT_EQ(f.origin, static_cast<uint32_t>(ORIGIN_MODEL | ORIGIN_MEASURED));
  EXPECT_STREQ(f.modl.r->vf_fname, "file.scl");
  EXPECT_STREQ(f.meas.r->vf_fname, "meas.scl");
  EXPECT_EQ(Vsum.numfilsca, 1);
}

TEST_F(VariableTable, TimeConstantIsAddedOnce) {
  ASSERT_EQ(vars_add_time_const(), 1);
  int n = Vsum.numvars;
  EXPECT_EQ(vars_add_time_const(), 1);
  EXPECT_EQ(Vsum.numvars, n);
  // The constant was the last entry added, so the count is also its index.
  FVAR& f = *Vars[static_cast<size_t>(n)];
  EXPECT_STREQ(f.name, "Analysis_Time");
  EXPECT_EQ(f.type, CONSTANT);
  EXPECT_EQ(f.modl.tset, 1u);
  EXPECT_EQ(Vsum.numfilcon, 1);
}

TEST_F(VariableTable, ListsAreRebuiltAndCheckedAgainstActiveCounts) {
  EXPECT_EQ(vars_cinch_into_lists(0), 1);
  EXPECT_EQ(Vsum.numlissca, 0);
  EXPECT_EQ(vars_cinch_into_lists(1), -1);
  EXPECT_EQ(error_state, ERR_INVALID_TYPE);

  int a = scalar("a");
  int b = scalar("b");
  Vars[static_cast<size_t>(a)]->active = 1;
  Vars[static_cast<size_t>(b)]->active = 1;
  error_reset();
  // Two variables are active but the count of active scalars is still 0, and the rebuild reports
  // the disagreement instead of correcting the count.
  EXPECT_EQ(vars_cinch_into_lists(0), -1);
  EXPECT_EQ(error_state, ERR_COUNT_MISMATCH);
  Vsum.numactsca = 2;
  EXPECT_EQ(vars_cinch_into_lists(0), 1);
  // The list holds variable indices in table order.
  EXPECT_EQ(Vsum.scalis[0], a);
  EXPECT_EQ(Vsum.scalis[1], b);

  // Freeing an active variable takes it out of the list and the count.
  vars_free_var(a);
  EXPECT_EQ(Vsum.numactsca, 1);
  EXPECT_EQ(Vsum.numlissca, 1);
  EXPECT_EQ(Vsum.scalis[0], b);
  // Rebuilding succeeds without touching the count by hand, so freeing the variable kept list and
  // count in step.
  EXPECT_EQ(vars_cinch_into_lists(0), 1);
}

// The defined bit, not the active one, decides whether a slot can be handed out again. In the last
// step both existing slots are defined, so the next index is new.
TEST_F(VariableTable, FreedComputedSlotIsReusedAndFileVariableIsNot) {
  int file = scalar("fromfile");
  int comp = vars_new_slot(0, 0);
  ASSERT_GT(comp, file);
  Vars[static_cast<size_t>(comp)]->defined = 1;
  // Deleting the computed variable clears its defined bit; its index is handed out again.
  Vars[static_cast<size_t>(comp)]->defined = 0;
  EXPECT_EQ(vars_new_slot(0, 0), comp);
  Vars[static_cast<size_t>(comp)]->defined = 1;
  Vars[static_cast<size_t>(file)]->active = 0;  // a deleted file variable stays defined
  EXPECT_EQ(vars_new_slot(0, 0), comp + 1);
}

TEST_F(VariableTable, FailedNewSlotDoesNotRaiseTheCount) {
  ASSERT_GT(scalar("a"), 0);
  int n = Vsum.numvars;
  // Makes the very next allocation request fail. The count must stay at n, so that the retry gets
  // index n + 1 and leaves no gap.
  alloc_fail_after(1);
  EXPECT_EQ(vars_new_slot(0, 0), -1);
  alloc_fail_after(0);
  EXPECT_EQ(Vsum.numvars, n);
  EXPECT_EQ(vars_new_slot(0, 0), n + 1);
}

TEST_F(VariableTable, PerStepTablesGrowWithMoreSteps) {
  std::vector<Array1<int>> t;
  // The outer table gets a row for each defined type, but only the row asked for, 3, is given its
  // four steps.
  EXPECT_EQ(calloc_int_etyp_by_nsteps(&t, 3, 4), 0);
  ASSERT_EQ(t.size(), static_cast<size_t>(DEFINED_TYPES1));
  EXPECT_EQ(t[3].size(), 4u);
  t[3][1] = 7;
  // Growing the row from 4 to 9 steps keeps the 7 stored at step 1.
  EXPECT_EQ(calloc_int_etyp_by_nsteps(&t, 3, 9), 0);
  EXPECT_EQ(t[3].size(), 9u);
  EXPECT_EQ(t[3][1], 7);
  EXPECT_NE(calloc_int_etyp_by_nsteps(&t, 17, 9), 0);
  error_reset();

  int v = scalar("s");
  // The variable's file belongs to time set 1, so the length of its offset array follows that
  // set's nsteps.
  TSET* s = tset_of(1);
  s->nsteps = 1;
  Array1<int32_t>& b = Vars[static_cast<size_t>(v)]->modl.r->vf_begoff;
  EXPECT_EQ(calloc_vf_begoff(v, 0, &b), 0);
  EXPECT_EQ(b.size(), 1u);
  // The time set gets room for six steps before nsteps is raised to 6. Only then does the offset
  // array grow from 1 to 6.
  ASSERT_EQ(alloc_sim_times(1, 6), 0);
  s->nsteps = 6;
  EXPECT_EQ(calloc_vf_begoff(v, 0, &b), 0);
  EXPECT_EQ(b.size(), 6u);
}

// The part-section table follows a part count that changes over time: it grows to
// the larger count keeping the records it holds, and a smaller count takes nothing away.
TEST_F(VariableTable, PartSectionTableGrowsWithThePartCount) {
  Array1<VF_LPART> t;
  EXPECT_TRUE(vf_lparts_hold(&t, 0));
  EXPECT_TRUE(t.empty());
  ASSERT_TRUE(vf_lparts_hold(&t, 1));
  ASSERT_EQ(t.size(), 1u);
  t[0].lpart = 7;
  // Gives record 0 a nested table, so that the loop can show it survives when the outer array
  // grows.
  ASSERT_EQ(calloc_long_etyp_by_nsteps(&t[0].deloff, 3, 2), 0);
  t[0].deloff[3][1] = 99;
  // From one record the sizes run 3, 3, 3, 5: a count of 2 after 3 does not shrink the table. The
  // last record is one added by growth, so it must be blank.
  for (int parts : {3, 2, 3, 5}) {
    ASSERT_TRUE(vf_lparts_hold(&t, parts)) << parts;
    EXPECT_EQ(t.size(), static_cast<size_t>(std::max(parts, 3))) << parts;
    EXPECT_EQ(t[0].lpart, 7);
    EXPECT_EQ(t[0].deloff[3][1], 99);
    EXPECT_EQ(t.back().lpart, 0);
    EXPECT_TRUE(t.back().deloff.empty());
  }
}

// The capacity and the count must return to 0 together with the array, since later growth starts
// from them.
TEST_F(VariableTable, DestroyEmptiesTheTable) {
  ASSERT_GT(scalar("a"), 0);
  vars_destroy_table();
  EXPECT_TRUE(Vars.empty());
  EXPECT_EQ(Vsum.maxvars, 0);
  EXPECT_EQ(Vsum.numvars, 0);
}

}  // namespace
}  // namespace varnix
