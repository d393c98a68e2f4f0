#include "server/store/part_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/store/part_arrays.h"
#include "server/store/var_pointers.h"
#include "server/store/variables.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class PartTable : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    saved_maxvars_ = Vsum.maxvars;
    Vsum.maxvars = 0;
  }
  void TearDown() override {
    part_table_reset();
    Vsum.maxvars = saved_maxvars_;
  }
  static void free_all_numbers() {
    for (int& e : used_part_numbers) e = -1;
  }
  int saved_maxvars_ = 0;
};

TEST_F(PartTable, WorkSlotNeedsTheSpecialFlagAndIsNotCounted) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(parts_alloc(MAXPART), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_state, ERR_TABLE_LIMIT);
  EXPECT_NE(err.find("E> parts_alloc()"), std::string::npos);
  EXPECT_NE(err.find("Increase MAXPART dimension"), std::string::npos);
  EXPECT_EQ(Parts[MAXPART], nullptr);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(parts_alloc(-1), -1);
  ::testing::internal::GetCapturedStderr();

  error_reset();
  special_slot_allowed = 1;
  EXPECT_EQ(parts_alloc(MAXPART), 1);
  special_slot_allowed = 0;
  ASSERT_NE(Parts[MAXPART], nullptr);
  EXPECT_NE(Origs[MAXPART], nullptr);
  EXPECT_NE(Palloc[MAXPART], nullptr);
  EXPECT_EQ(part_count, 0);
  EXPECT_EQ(parts_alloc(MAXPART - 1), 1);
}

TEST_F(PartTable, NewPartHeaderStartsEmpty) {
  ASSERT_EQ(parts_alloc(0), 1);
  const PART& p = *Parts[0];
  EXPECT_EQ(p.sweep_source_lab, -1);
  EXPECT_EQ(p.sweep_word_rest, 0u);
  EXPECT_EQ(p.file_lab_num, 0u);
  EXPECT_EQ(p.file_seq_num, 0u);
  EXPECT_EQ(p.from_block, 0u);
  EXPECT_FLOAT_EQ(p.geom_time, -1.0f);
  EXPECT_EQ(p.description[0], '\0');
  EXPECT_EQ(p.skin, nullptr);
}

TEST_F(PartTable, PackedFileWordKeepsItsNeighbours) {
  ASSERT_EQ(parts_alloc(0), 1);
  PART& p = *Parts[0];
  p.file_word_bit31 = 1;
  p.file_lab_num = 32767;
  p.file_seq_num = 12345;
  p.from_block = 1;
  EXPECT_EQ(p.file_word_bit31, 1u);
  EXPECT_EQ(p.file_lab_num, 32767u);
  EXPECT_EQ(p.file_seq_num, 12345u);
  p.sweep_word_rest = 0x1ABCD;
  p.sweep_source_lab = 42;
  EXPECT_EQ(p.sweep_word_rest, 0x1ABCDu);
  EXPECT_EQ(p.sweep_source_lab, 42);
  p.periodic_info.frame = 3;
  p.periodic_info.second = 1023;
  p.periodic_info.instance = 7;
  EXPECT_EQ(p.periodic_info.frame, 3u);
  EXPECT_EQ(p.periodic_info.second, 1023u);
  EXPECT_EQ(p.periodic_info.instance, 7u);
}

TEST_F(PartTable, NumbersBeforeAnyTableAreAllTaken) {
  // Every number counts as taken until the client sends its table, so nothing can be
  // handed out: the build is refused instead of sharing a number or indexing with -1.
  for (int wanted : {-1, 7, 0}) {
    int n = wanted;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(alloc_part_number(&n), -1) << wanted;
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, -1) << wanted;
    EXPECT_EQ(error_state, ERR_TABLE_LIMIT);
    EXPECT_NE(err.find("No free part number"), std::string::npos);
  }
}

TEST_F(PartTable, NumbersFromAFreeTable) {
  free_all_numbers();
  int n = -1;
  EXPECT_EQ(alloc_part_number(&n), 1);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(used_part_numbers[1], 1);
  n = 7;
  EXPECT_EQ(alloc_part_number(&n), 1);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(used_part_numbers[7], 99);
  n = 7;
  EXPECT_EQ(alloc_part_number(&n), 1);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(used_part_numbers[2], 2);
  // 0 and numbers outside the table are never kept; they get the next free number.
  for (int wanted : {0, 5000, -7, 123456}) {
    n = wanted;
    EXPECT_EQ(alloc_part_number(&n), 1) << wanted;
    EXPECT_GE(n, 3) << wanted;
    EXPECT_LE(n, MAX_PART_NUMBER) << wanted;
  }
}

TEST_F(PartTable, FullTableRefusesEveryRequest) {
  free_all_numbers();
  for (int k = 1; k <= MAX_PART_NUMBER; ++k) used_part_numbers[k] = k;
  used_part_numbers[0] = -1;  // entry 0 is never a number to hand out
  for (int wanted : {-1, 12}) {
    int n = wanted;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(alloc_part_number(&n), -1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, -1);
  }
  EXPECT_EQ(used_part_numbers[12], 12);
}

TEST_F(PartTable, CheckPartNumberAndSlotLookup) {
  ASSERT_EQ(parts_alloc(0), 1);
  Parts[0]->gui_part_num = 4;
  part_slot_map[4] = 0;
  part_count = 1;
  int n = 4;
  check_part_number(&n);
  EXPECT_EQ(n, 4);
  n = 5;
  check_part_number(&n);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(part_slot(4), 0);
  EXPECT_EQ(part_slot(5), -1);
  for (int bad : {-1, 5000, 1 << 30}) EXPECT_EQ(part_slot(bad), -1);
}

TEST_F(PartTable, ReallocatingAnOccupiedSlotKeepsTheRecordAndDropsTheValues) {
  Vsum.maxvars = 10;
  ASSERT_EQ(parts_alloc(0), 1);
  PART* p = Parts[0].get();
  ASSERT_EQ(p->va.size(), 10u);
  ASSERT_EQ(p->vb.size(), 10u);
  std::strcpy(p->description, "wing");
  p->nnode = 5;
  p->num_elems[QUAD4] = 2;
  p->va[3] = std::make_unique<PVAR>();
  p->vb[4] = std::make_unique<PVAR>();
  Palloc[0]->num_nodes_va[3] = 6;
  Palloc[0]->num_elems_vb[QUAD4][4] = 2;

  ASSERT_EQ(parts_alloc(0), 1);
  EXPECT_EQ(Parts[0].get(), p);
  EXPECT_STREQ(p->description, "wing");
  EXPECT_EQ(p->nnode, 5);
  EXPECT_EQ(p->num_elems[QUAD4], 2);
  ASSERT_EQ(p->va.size(), 10u);
  for (int v = 0; v < 10; ++v) {
    EXPECT_EQ(p->va[v], nullptr) << v;
    EXPECT_EQ(p->vb[v], nullptr) << v;
  }
  EXPECT_EQ(Palloc[0]->num_nodes_va[3], 0);
  EXPECT_EQ(Palloc[0]->num_elems_vb[QUAD4][4], 0);
}

TEST_F(PartTable, SkinRecordIsMadeOnceAndItsValuesDroppedOnReuse) {
  Vsum.maxvars = 4;
  ASSERT_EQ(parts_skin_alloc(2), 1);  // allocates the slot first
  ASSERT_NE(Parts[2], nullptr);
  PART* skin = Parts[2]->skin.get();
  ASSERT_NE(skin, nullptr);
  EXPECT_NE(Salloc[2], nullptr);
  EXPECT_EQ(skin->va.size(), 4u);
  skin->va[1] = std::make_unique<PVAR>();
  Salloc[2]->num_nodes_va[1] = 9;
  ASSERT_EQ(parts_skin_alloc(2), 1);
  EXPECT_EQ(Parts[2]->skin.get(), skin);
  EXPECT_EQ(skin->va[1], nullptr);
  EXPECT_EQ(Salloc[2]->num_nodes_va[1], 0);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(parts_skin_alloc(MAXPART), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("E> p in parts_skin_alloc()"), std::string::npos);
  EXPECT_NE(err.find("Increase MAXPART dimension"), std::string::npos);
  EXPECT_EQ(error_state, ERR_TABLE_LIMIT);
}

struct AllocFailure {
  int nth;
  const char* heading;
  const char* second;
};

TEST_F(PartTable, FailedAllocationsLeaveTheSlotEmpty) {
  // With capacity 0 parts_alloc makes three allocations: Origs, the capacity record, PART.
  const AllocFailure cases[] = {
      {1, "E> parts_alloc()", "Allocating Origs[0]"},
      {2, "E> pvar_palloc_ptrs_per_part()", "Allocating (PALLOC*) Palloc"},
      {3, "E> parts_alloc()", "Allocating (PART*) Parts[0]"},
  };
  for (const auto& c : cases) {
    part_table_reset();
    error_reset();
    alloc_fail_after(c.nth);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(parts_alloc(0), -1) << c.nth;
    std::string err = ::testing::internal::GetCapturedStderr();
    alloc_fail_after(0);
    EXPECT_EQ(error_state, ERR_MEMORY);
    EXPECT_NE(err.find("D1CALLOC memory allocation failed."), std::string::npos) << c.nth;
    EXPECT_NE(err.find(c.heading), std::string::npos) << err;
    EXPECT_NE(err.find(c.second), std::string::npos) << err;
    EXPECT_EQ(Parts[0], nullptr);
    EXPECT_EQ(Origs[0], nullptr);
    EXPECT_EQ(Palloc[0], nullptr);
  }
  // The skin record: the slot exists, so the Salloc record comes first, then the skin.
  part_table_reset();
  ASSERT_EQ(parts_alloc(0), 1);
  alloc_fail_after(2);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(parts_skin_alloc(0), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  alloc_fail_after(0);
  EXPECT_NE(err.find("E> Parts[]:parts_skin_alloc()"), std::string::npos) << err;
  EXPECT_NE(err.find("D1CALLOC memory allocation failed."), std::string::npos);
  EXPECT_EQ(Parts[0]->skin, nullptr);
}

TEST_F(PartTable, PartFreeEmptiesEveryEntryOfTheSlot) {
  Vsum.maxvars = 3;
  ASSERT_EQ(parts_skin_alloc(1), 1);
  Parts[1]->va[2] = std::make_unique<PVAR>();
  Parts[1]->skin->vb[0] = std::make_unique<PVAR>();
  part_free(1);
  EXPECT_EQ(Parts[1], nullptr);
  EXPECT_EQ(Origs[1], nullptr);
  EXPECT_EQ(Palloc[1], nullptr);
  EXPECT_EQ(Salloc[1], nullptr);
}

TEST_F(PartTable, ResetClearsTablesAndTheFirstCallFlag) {
  ASSERT_EQ(parts_alloc(3), 1);
  part_slot_map[9] = 3;
  used_part_numbers[9] = 99;
  part_count = 4;
  special_slot_allowed = 1;
  part_table_reset();
  EXPECT_EQ(Parts[3], nullptr);
  EXPECT_EQ(part_slot_map[9], -1);
  EXPECT_EQ(used_part_numbers[9], 0);
  EXPECT_EQ(part_count, 0);
  EXPECT_EQ(special_slot_allowed, 0);
}

TEST_F(PartTable, OrigImageIsTheFixedRecord) {
  ORIG o;
  o.nnode = 8;
  o.num_elems[HEXA8] = 1;
  o.structured_kind = 1;
  o.ijk[2] = IJK_AXIS{0, 1, 1, 2, {}, {}};
  ORIG_IMAGE img = orig_image_of(o);
  int32_t words[36];
  static_assert(sizeof words == sizeof img);
  std::memcpy(words, &img, sizeof img);
  EXPECT_EQ(words[0], 8);
  EXPECT_EQ(words[1 + HEXA8], 1);
  EXPECT_EQ(words[17], 1);
  EXPECT_EQ(words[18 + 12 + 3], 2);  // count of axis k
  EXPECT_EQ(words[18 + 12 + 4], 0);  // pointer words carry nothing
  ORIG back;
  orig_from_image(back, img);
  EXPECT_EQ(back.ijk[2].count, 2);
  EXPECT_EQ(back.num_elems[HEXA8], 1);
}

class UsePartNumbers : public PartTable, public ::testing::WithParamInterface<bool> {};

TEST_P(UsePartNumbers, TableArrivesAndNumbersFollowIt) {
  test::LinkPair link(GetParam());
  std::vector<int> table(MAXPART, 1);
  table[3] = -1;
  table[8] = -1;
  ASSERT_EQ(ccsiar(link.peer(), table.data(), MAXPART), 0);
  use_part_numbers();
  EXPECT_EQ(link.pending_bytes(), 0);
  EXPECT_EQ(used_part_numbers[3], -1);
  EXPECT_EQ(used_part_numbers[4], 1);
  int n = -1;
  EXPECT_EQ(alloc_part_number(&n), 1);
  EXPECT_EQ(n, 3);
  n = -1;
  EXPECT_EQ(alloc_part_number(&n), 1);
  EXPECT_EQ(n, 8);
}

TEST_P(UsePartNumbers, SurplusValuesAreDroppedAndTheStreamStaysInStep) {
  test::LinkPair link(GetParam());
  std::vector<int> table(MAXPART + 3, -1);
  table[MAXPART - 1] = 77;
  ASSERT_EQ(ccsiar(link.peer(), table.data(), static_cast<int>(table.size())), 0);
  ASSERT_EQ(ccsint(link.peer(), 4242), 0);
  use_part_numbers();
  EXPECT_EQ(used_part_numbers[MAXPART - 1], 77);
  EXPECT_EQ(used_part_numbers[0], -1);
  int next = 0;
  ASSERT_EQ(ccrint(link.server(), 1, &next), 0);
  EXPECT_EQ(next, 4242);
}

TEST_P(UsePartNumbers, ShortTableReplacesOnlyItsEntries) {
  test::LinkPair link(GetParam());
  const int table[3] = {-1, -1, -1};
  ASSERT_EQ(ccsiar(link.peer(), table, 3), 0);
  use_part_numbers();
  EXPECT_EQ(used_part_numbers[2], -1);
  EXPECT_EQ(used_part_numbers[3], 0);
  int n = -1;
  EXPECT_EQ(alloc_part_number(&n), 1);
  EXPECT_EQ(n, 1);  // 0 is never handed out, though its entry is free
}

INSTANTIATE_TEST_SUITE_P(NativeAndConverting, UsePartNumbers, ::testing::Bool());

}  // namespace
}  // namespace varnix
