/*
 * Checks how the per-variable storage of a part slot grows and is released: the va and vb pointer
 * arrays in the part, and the capacity records Palloc[slot] and Salloc[slot] with their int
 * arrays. The caller passes the old and new capacity to each growth call, and the old value, not
 * the present array size, decides whether the arrays start afresh or keep their entries. The calls
 * return 1, or -1 on failure. Running out of memory is simulated by making the nth allocation
 * request fail, so those tests also pin the order in which the arrays are requested.
 */
#include "server/store/var_pointers.h"

#include <gtest/gtest.h>

#include <string>

#include "server/core/error.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class VarPointers : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    saved_maxvars_ = Vsum.maxvars;
    // Must precede the allocation of slot 0: a part made while maxvars is 10 comes with ten value
    // pointers, and these tests want to start from zero and pass their own capacities.
    Vsum.maxvars = 0;
    ASSERT_EQ(parts_skin_alloc(0), 1);
    p = Parts[0].get();
  }
  void TearDown() override {
    part_table_reset();
    Vsum.maxvars = saved_maxvars_;
  }
  int saved_maxvars_ = 0;

  // Every per-variable array of a capacity record, in growth order.
  static std::vector<Array1<int>*> arrays_of(VAR_CAPS& c) {
    // The order matters to the failure table further down. Counting from 1 in a growth, request 1
    // is num_nodes_va, 2 is num_nodes_vb, 3 is num_elems_va[0] and 6 is num_enods_vb[0]. When the
    // record itself has to be made first, each number moves up by one, so num_enods_va[1] is
    // request 9.
    std::vector<Array1<int>*> out{&c.num_nodes_va, &c.num_nodes_vb};
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      const size_t i = static_cast<size_t>(t);
      out.insert(out.end(), {&c.num_elems_va[i], &c.num_enods_va[i], &c.num_elems_vb[i], &c.num_enods_vb[i]});
    }
    return out;
  }
  PART* p = nullptr;
};

TEST_F(VarPointers, GrowingTenToTwentyKeepsTheFirstTen) {
  ASSERT_EQ(pvar_alloc_ptrs_per_part(p, 0, 10), 1);
  ASSERT_EQ(pvar_palloc_ptrs_per_part(0, 0, 10), 1);
  ASSERT_EQ(pvar_salloc_ptrs_per_part(0, 0, 10), 1);
  for (int v = 0; v < 10; ++v) {
    p->va[static_cast<size_t>(v)] = std::make_unique<PVAR>();
    p->vb[static_cast<size_t>(v)] = std::make_unique<PVAR>();
  }
  // Both records are handled through their common base VAR_CAPS. The value 3 marks the old
  // entries, so that they can be told from the zeros expected in the new ones.
  for (VAR_CAPS* c : {static_cast<VAR_CAPS*>(Palloc[0].get()), static_cast<VAR_CAPS*>(Salloc[0].get())}) {
    for (auto* a : arrays_of(*c)) std::fill(a->begin(), a->end(), 3);
  }

  ASSERT_EQ(pvar_alloc_ptrs_per_part(p, 10, 20), 1);
  ASSERT_EQ(pvar_palloc_ptrs_per_part(0, 10, 20), 1);
  ASSERT_EQ(pvar_salloc_ptrs_per_part(0, 10, 20), 1);
  ASSERT_EQ(p->va.size(), 20u);
  ASSERT_EQ(p->vb.size(), 20u);
  for (size_t v = 0; v < 20; ++v) {
    // Entries 0 to 9 must still own their PVAR, and entries 10 to 19 must be null.
    EXPECT_EQ(p->va[v] != nullptr, v < 10) << v;
    EXPECT_EQ(p->vb[v] != nullptr, v < 10) << v;
  }
  for (VAR_CAPS* c : {static_cast<VAR_CAPS*>(Palloc[0].get()), static_cast<VAR_CAPS*>(Salloc[0].get())}) {
    for (auto* a : arrays_of(*c)) {
      ASSERT_EQ(a->size(), 20u);
      for (size_t v = 0; v < 20; ++v) EXPECT_EQ((*a)[v], v < 10 ? 3 : 0);
    }
  }
}

TEST_F(VarPointers, GrowFromZeroClearsEveryEntry) {
  ASSERT_EQ(pvar_alloc_ptrs_per_part(p, 0, 5), 1);
  ASSERT_EQ(pvar_palloc_ptrs_per_part(0, 0, 5), 1);
  p->va[2] = std::make_unique<PVAR>();
  Palloc[0]->num_enods_vb[TETRA10][4] = 11;
  // An old capacity of 0 means nothing is worth keeping, even though five entries exist: the same
  // size is asked for again and the PVAR and the 11 stored above must be gone.
  ASSERT_EQ(pvar_alloc_ptrs_per_part(p, 0, 5), 1);
  ASSERT_EQ(pvar_palloc_ptrs_per_part(0, 0, 5), 1);
  EXPECT_EQ(p->va[2], nullptr);
  EXPECT_EQ(Palloc[0]->num_enods_vb[TETRA10][4], 0);
}

TEST_F(VarPointers, EqualCapacitiesChangeNothingButMakeMissingRecords) {
  ASSERT_EQ(pvar_alloc_ptrs_per_part(p, 0, 4), 1);
  p->va[1] = std::make_unique<PVAR>();
  // The request counter shows that neither an equal nor a smaller new capacity touches the
  // allocator, so the PVAR at index 1 survives both calls.
  const long before = alloc_request_count();
  EXPECT_EQ(pvar_alloc_ptrs_per_part(p, 4, 4), 1);
  EXPECT_EQ(pvar_alloc_ptrs_per_part(p, 4, 0), 1);
  EXPECT_EQ(alloc_request_count(), before);
  EXPECT_NE(p->va[1], nullptr);

  // With its records removed, slot 7 gets new ones even when the two capacities are equal.
  Palloc[7].reset();
  Salloc[7].reset();
  EXPECT_EQ(pvar_palloc_ptrs_per_part(7, 6, 6), 1);
  EXPECT_EQ(pvar_salloc_ptrs_per_part(7, 0, 0), 1);
  ASSERT_NE(Palloc[7], nullptr);
  ASSERT_NE(Salloc[7], nullptr);
  EXPECT_TRUE(Palloc[7]->num_nodes_va.empty());  // its arrays come with the next growth
  // The old capacity is 0 here although 6 was passed before, because the record made above holds
  // no arrays yet and there is nothing to carry over.
  ASSERT_EQ(pvar_palloc_ptrs_per_part(7, 0, 6), 1);
  EXPECT_EQ(Palloc[7]->num_nodes_va.size(), 6u);
}

TEST_F(VarPointers, SlotOutsideTheTableIsRefused) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(pvar_palloc_ptrs_per_part(MAXPART + 1, 0, 3), -1);
  EXPECT_EQ(pvar_salloc_ptrs_per_part(-1, 0, 3), -1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(pvar_alloc_ptrs_per_part(nullptr, 0, 3), -1);
}

// One simulated allocation failure and the texts it must print.
struct Failure {
  int which;  // 0 va/vb, 1 PALLOC, 2 Salloc
  bool grow;
  // Which allocation request fails, counted from 1 once the failure is armed.
  int nth;
  // Must be printed, and ahead of second where there is one.
  const char* first;
  const char* second;  // nullptr: one block only
};

TEST_F(VarPointers, FailedGrowthsPrintTheirMessages) {
  const Failure cases[] = {
      {0, false, 1, "E> pvar_alloc_ptrs_per_part()", "Allocating (PVAR**) part->va"},
      {0, false, 2, "E> pvar_alloc_ptrs_per_part()", "Allocating (PVAR**) part->vb"},
      {0, true, 1, "D1REALLOC memory reallocation failed.", "ReAllocating (PVAR**) part->va"},
      {0, true, 2, "D1REALLOC memory reallocation failed.", "ReAllocating (PVAR**) part->vb"},
      {1, false, 1, "E> pvar_palloc_ptrs_per_part()", "Allocating (PALLOC*) Palloc"},
      {1, false, 2, "D1CALLOC memory allocation failed.", "Allocating (int*) palloc->->num_nodes_va"},
      {1, false, 3, "D1CALLOC memory allocation failed.", "Allocating (int*) palloc->->num_nodes_vb"},
      {1, false, 4, "D1CALLOC memory allocation failed.", "Allocating (int*) palloc->num_elems_va[0]"},
      {1, false, 9, "D1CALLOC memory allocation failed.", "Allocating (int*) palloc->num_enods_va[1]"},
      {1, true, 1, "D1REALLOC memory reallocation failed.", "ReAllocating (int*) palloc->->num_nodes_va"},
      {1, true, 6, "D1REALLOC memory reallocation failed.", "ReAllocating (int*) palloc->num_enods_vb[0]"},
      {2, false, 1, "E> Salloc[]:pvar_salloc_ptrs_per_part()", nullptr},
      {2, false, 3, "E> ->num_nodes_vb:pvar_salloc_ptrs_per_part()", nullptr},
      {2, true, 3, "E> ->num_elems_va[0]:pvar_salloc_ptrs_per_part()", nullptr},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.second ? c.second : c.first);
    // Each case starts from a new part table, so a growth that stopped halfway cannot affect the
    // next case. p is read again below because the old pointer belongs to the part from before the
    // reset.
    part_table_reset();
    ASSERT_EQ(parts_alloc(0), 1);
    p = Parts[0].get();
    // Request 1 has to be for the Palloc record itself, so a record already in the slot is dropped
    // first.
    if (c.which == 1 && !c.grow) Palloc[0].reset();
    if (c.grow) {
      // These growths run before the failure is armed, so their requests are not counted in nth.
      ASSERT_EQ(pvar_alloc_ptrs_per_part(p, 0, 3), 1);
      ASSERT_EQ(pvar_palloc_ptrs_per_part(0, 0, 3), 1);
      ASSERT_EQ(pvar_salloc_ptrs_per_part(0, 0, 3), 1);
    }
    // Selects the path under test: from 0 the arrays are allocated, from 3 they are reallocated,
    // and the expected messages differ accordingly.
    const int old_cap = c.grow ? 3 : 0;
    error_reset();
    alloc_fail_after(c.nth);
    ::testing::internal::CaptureStderr();
    int r = c.which == 0   ? pvar_alloc_ptrs_per_part(p, old_cap, 8)
            : c.which == 1 ? pvar_palloc_ptrs_per_part(0, old_cap, 8)
                           : pvar_salloc_ptrs_per_part(0, old_cap, 8);
    std::string err = ::testing::internal::GetCapturedStderr();
    // Switches the simulated failure off before the checks and the setup of the next case.
    alloc_fail_after(0);
    EXPECT_EQ(r, -1) << what;
    EXPECT_EQ(error_state, ERR_MEMORY) << what;
    const size_t f = err.find(c.first);
    EXPECT_NE(f, std::string::npos) << what << "\n" << err;
    if (c.second) {
      const size_t s = err.find(c.second);
      EXPECT_NE(s, std::string::npos) << what << "\n" << err;
      EXPECT_LT(f, s) << what;
    } else {
      // The first text itself begins with E>, so the search starts two characters later. Another
      // match would mean a second message block.
      EXPECT_EQ(err.find("E>", f + 2), std::string::npos) << what << "\n" << err;
    }
  }
}

// Freeing the value pointers empties va and vb but leaves the part in place, whereas palloc_free
// and salloc_free remove the whole record from the slot.
TEST_F(VarPointers, FreeingReleasesArraysAndRecords) {
  ASSERT_EQ(pvar_alloc_ptrs_per_part(p, 0, 6), 1);
  pvar_free_ptrs_per_part(p);
  EXPECT_TRUE(p->va.empty());
  EXPECT_TRUE(p->vb.empty());
  palloc_free(0);
  salloc_free(0);
  EXPECT_EQ(Palloc[0], nullptr);
  EXPECT_EQ(Salloc[0], nullptr);
  palloc_free(-3);  // outside the table: nothing happens
}

}  // namespace
}  // namespace varnix
