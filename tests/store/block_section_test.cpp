/*
 * Exercises block_bkup in both directions on a temporary file: state is saved, wiped and restored,
 * or an archive is written by hand and then read back. The block dimensions and the boundary name
 * list are globals, so what a test checks after a restore is whatever block_bkup left in them.
 * Refused archives must return -1, print a message and leave the name list as it was.
 */
#include "server/store/block_section.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "server/core/archive_frame.h"
#include "server/store/block_model.h"
#include "server/store/boundary_parts.h"
#include "server/store/option_values.h"
#include "tests/support/reset.h"
#include "tests/support/section_file.h"

namespace varnix {
namespace {

using test::file_size;

class BlockSection : public ::testing::Test, protected test::SectionFile {
 protected:
  void SetUp() override {
    test::reset_all_state();
    reset_bnd_list();
    block_count = 0;
    Idim.clear();
  }
};

TEST_F(BlockSection, NoBlocksAndNoNamesIsTwentyBytes) {
  partial_elements = 1;
  // A capacity without names adds no payload: the 20 bytes are five 4-byte values, whatever the
  // capacity is.
  bnd_capacity = 7;
  ASSERT_EQ(block_bkup(f, BACKUP_SAVE), 1);
  EXPECT_EQ(file_size(f), 20);
  partial_elements = 0;
  std::rewind(f);
  ASSERT_EQ(block_bkup(f, BACKUP_RESTORE), 1);
  EXPECT_EQ(partial_elements, 1);
  EXPECT_EQ(bnd_count, 0);
}

TEST_F(BlockSection, BlocksAndThreeNamesComeBackWithTheArchivedCapacity) {
  block_count = 2;
  Idim = {3, 4};
  Jdim = {5, 6};
  Kdim = {7, 8};
  bnd_count = 3;
  bnd_capacity = 100;
  Bnd_list.assign(100, bnd_name{});
  Bnd_map.assign(100, 0);
  const char* names[3] = {"wall", "inlet", "exactly15chars_"};
  for (int i = 0; i < 3; ++i) {
    // strncpy writes no terminator when the source fills all 15 bytes, as the third name does; the
    // zeroed 16th byte from assign ends it.
    std::strncpy(Bnd_list[static_cast<size_t>(i)].data(), names[i], BND_NAME_BYTES - 1);
    Bnd_map[static_cast<size_t>(i)] = -2 - i;
  }
  ASSERT_EQ(block_bkup(f, BACKUP_SAVE), 1);
  // Two blocks take 2 * 3 * 4 = 24 bytes of dimensions; three names take 12 bytes of map values
  // and 48 of text. The 97 spare slots are not written.
  EXPECT_EQ(file_size(f), 4 + 4 + 24 + 4 + 4 + 4 + 12 + 48);
  reset_bnd_list();
  block_count = 0;
  Idim.clear();
  Jdim.clear();
  Kdim.clear();
  std::rewind(f);
  ASSERT_EQ(block_bkup(f, BACKUP_RESTORE), 1);
  EXPECT_EQ(block_count, 2);
  EXPECT_EQ(Idim, (Array1<int>{3, 4}));
  EXPECT_EQ(Kdim, (Array1<int>{7, 8}));
  EXPECT_EQ(bnd_count, 3);
  EXPECT_EQ(bnd_capacity, 100);
  EXPECT_EQ(Bnd_list.size(), 100u);
  EXPECT_EQ(Bnd_map.size(), 100u);
  EXPECT_STREQ(Bnd_list[2].data(), "exactly15chars_");
  EXPECT_EQ(Bnd_map[1], -3);
  EXPECT_EQ(Bnd_list[3][0], '\0');
}

TEST_F(BlockSection, ZeroNamesInTheArchiveKeepTheListsArrays) {
  Bnd_list.assign(5, bnd_name{});
  Bnd_map.assign(5, 9);
  bnd_capacity = 5;
  bnd_count = 2;
  // In order: block count, partial_elements, name count, capacity. With zero names the archived
  // 100 is ignored and the current capacity of 5 stays.
  const int32_t words[] = {0, 0, 0, 100};
  float v = 8.0f;
  std::fwrite(&v, 4, 1, f);
  std::fwrite(words, 4, 4, f);
  std::rewind(f);
  ASSERT_EQ(block_bkup(f, BACKUP_RESTORE), 1);
  EXPECT_EQ(bnd_count, 0);
  EXPECT_EQ(bnd_capacity, 5);
  EXPECT_EQ(Bnd_list.size(), 5u);
  EXPECT_EQ(Bnd_map[4], 9);
}

TEST_F(BlockSection, CapacityBelowTheCountStillGivesRoomForEveryName) {
  // Count 2 exceeds capacity 1, so the restore raises the capacity to 2; 10 and 11 are the map
  // values.
  const int32_t words[] = {0, 0, 2, 1, 10, 11};
  float v = 8.0f;
  std::fwrite(&v, 4, 1, f);
  std::fwrite(words, 4, 6, f);
  char names[32] = "a";
  std::fwrite(names, 1, 32, f);
  std::rewind(f);
  ASSERT_EQ(block_bkup(f, BACKUP_RESTORE), 1);
  EXPECT_EQ(bnd_capacity, 2);
  EXPECT_EQ(Bnd_list.size(), 2u);
  EXPECT_EQ(Bnd_map[1], 11);
}

TEST_F(BlockSection, HostileCountsAndTruncationAreRefusedAndKeepTheList) {
  Bnd_list.assign(5, bnd_name{});
  Bnd_map.assign(5, 9);
  bnd_count = 1;
  bnd_capacity = 5;
  struct Case {
    const char* what;
    std::vector<int32_t> words;
  } cases[] = {
      {"negative blocks", {-1}},
      {"blocks beyond the file", {1 << 29}},
      {"names beyond the file", {0, 0, 1 << 27, 1 << 27}},
      {"negative capacity", {0, 0, 1, -5, 0}},
      // The list grows one step at a time, so its spare room is never above a step.
      {"capacity far above the count", {0, 0, 1, 1 << 26, 0, 0, 0, 0, 0}},
      {"truncated", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new file per case keeps bytes of a longer earlier case from following a shorter one.
    std::fclose(f);
    f = std::tmpfile();
    float v = 8.0f;
    std::fwrite(&v, 4, 1, f);
    std::fwrite(c.words.data(), 4, c.words.size(), f);
    std::rewind(f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(block_bkup(f, BACKUP_RESTORE), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("block_bkup:"), std::string::npos);
    EXPECT_EQ(Bnd_list.size(), 5u);
    EXPECT_EQ(Bnd_map[0], 9);
  }
}

}  // namespace
}  // namespace varnix
