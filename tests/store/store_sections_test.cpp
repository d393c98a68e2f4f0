/*
 * Checks that the part store survives a save, a wipe and a restore, and that damaged files are
 * refused. read_data serves both directions, chosen by its second argument, and works on an open
 * file from its current position, so a test must rewind between saving and restoring. A builder
 * fills parts with a distinct value in many fields and arrays, and the round trip is judged by
 * those values. Other tests work with exact byte sizes and offsets, so a change to the file layout
 * has to be carried into them.
 */
#include "server/store/store_sections.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "server/core/archive.h"
#include "server/native/geometry_file.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// Leaves the position at the end of the file, so reading has to be preceded by a rewind.
long file_size(FILE* f) {
  std::fflush(f);
  std::fseek(f, 0, SEEK_END);
  return std::ftell(f);
}

class ReadSection : public ::testing::Test {
 protected:
  FILE* f = nullptr;
  void SetUp() override {
    test::reset_all_state();
    f = std::tmpfile();
  }
  void TearDown() override { std::fclose(f); }
  std::vector<unsigned char> bytes() {
    std::vector<unsigned char> b(static_cast<size_t>(file_size(f)));
    std::rewind(f);
    EXPECT_EQ(std::fread(b.data(), 1, b.size(), f), b.size());
    return b;
  }
  // Closing a tmpfile deletes it. The new one is left at its start, ready to be restored from.
  void replace(const std::vector<unsigned char>& b) {
    std::fclose(f);
    f = std::tmpfile();
    std::fwrite(b.data(), 1, b.size(), f);
    std::rewind(f);
  }
};

TEST_F(ReadSection, FixedSizes) {
  // These sizes are part of the file layout; adding a member to one of the types would shift what
  // follows it in the file.
  EXPECT_EQ(sizeof(ORIG_IMAGE), 144u);
  EXPECT_EQ(AXIS_IMAGE_BYTES, 72u);
  EXPECT_EQ(PART_IMAGE_BYTES, 1288u);
  EXPECT_EQ(sizeof(PBUILD), PBUILD_IMAGE_BYTES);
  // Even an empty store writes its fixed sections. The terms below add up to 65849 bytes, most of
  // them in the 311 * 82 block and two tables of 5000 four-byte entries.
  ASSERT_EQ(read_data(f, BACKUP_SAVE), 1);
  // No parts, no lists, no file-part table.
  EXPECT_EQ(file_size(f), 4 + 311 * 82 + 48 + 5000 * 4 + 255 + 4 + 4 + 5000 * 4 + 4 + 8 + 4 + 4 + 4 + 8);
}

// A part with node and element arrays, border and feature data, ids and a skin.
void build_rich_part(int slot, int number) {
  ASSERT_EQ(parts_alloc(slot), 1);
  PART& p = *Parts[static_cast<size_t>(slot)];
  p.gui_part_num = number;
  part_slot_map[number] = slot;
  // Counts slots from 0, so parts have to be built in rising slot order.
  part_count = slot + 1;
  std::strcpy(p.description, "rich");
  p.file_lab_num = 12;
  p.file_seq_num = 3;
  p.from_block = 1;
  p.sweep_source_lab = -1;
  p.n3s_derived = 2;
  // The counts must agree with the arrays allocated below, since the save goes by the counts.
  p.nnode = 4;
  p.num_elems[3] = 2;
  p.elem_maps_built = 1;
  p.geom_time = 1.5f;
  p.plane_normal[2] = 1.0;
  p.periodic_transform[3][3] = 2.0;
  p.periodic_info.instance = 5;
  p.feature_params[0] = 11;
  p.feature_params[1] = 22;
  p.feature_params[2] = 33;
  p.loaded = 1;
  p.ijk[1].count = 7;
  // Coordinates are stored by axis, then node: three rows of five, with entry 0 unused for four
  // nodes.
  ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, 5, 1), 1);
  for (int n = 1; n <= 4; ++n) (*p.coords)[0][static_cast<size_t>(n)] = static_cast<float>(n) * 0.5f;
  ASSERT_EQ(inpart_alloc(slot, ELECON, 3, 2, 3, 1), 1);
  (*p.ele_con[3])[1][2] = 4;
  // The neighbour maps are laid out the other way round from the connectivity: three sides by two
  // elements, against two elements by three nodes.
  ASSERT_EQ(inpart_alloc(slot, ELEMAPC, 3, 3, 2, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, ELEMAPT, 3, 3, 2, 1), 1);
  (*p.ele_map_c[3])[2][1] = 1;
  (*p.ele_map_t[3])[2][1] = 3;
  ASSERT_EQ(inpart_alloc(slot, FNODE_MAP, 0, 5, 1, 1), 1);
  p.fnode_map[4] = 40;
  ASSERT_EQ(inpart_alloc(slot, NODEID, 0, 5, 1, 1), 1);
  p.nodeid[3] = 300;
  ASSERT_EQ(inpart_alloc(slot, ELEID, 3, 2, 1, 1), 1);
  p.eleid[3][1] = 77;
  p.num_border_nodes = 2;
  p.border_match_built = 1;
  // Two border nodes and the unused entry 0 make three.
  ASSERT_EQ(inpart_alloc(slot, BORDMAP, 0, 3, 1, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, BORDMATCH, 0, 3, 1, 1), 1);
  p.border_map[2] = 4;
  p.border_match[1] = 2;
  p.num_border_elems[1] = 1;
  ASSERT_EQ(inpart_alloc(slot, BORDMAP_ELEM, 0, 1, 1, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, ELEBORD, 1, 1, 2, 1), 1);
  p.ele_con_border[1][0][1] = 3;
  p.elem_border_parent_type[0] = 3;
  p.elem_border_parent_el[0] = 1;
  p.num_feature_nodes = 1;
  p.num_feature_elems[2] = 1;
  ASSERT_EQ(inpart_alloc(slot, FEATMAP, 0, 2, 1, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, FEATMAP_ELEM, 0, 1, 1, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, ELEFEAT, 2, 1, 3, 1), 1);
  p.feature_map[1] = 2;
  p.ele_con_feature[2][0][2] = 4;
  // The skin is a PART of its own, with its own counts and arrays, so it is filled through a call
  // that takes the part itself.
  ASSERT_EQ(parts_skin_alloc(slot), 1);
  PART& s = *p.skin;
  // The skin carries the slot number here, not the part number that its parent has.
  s.gui_part_num = slot;
  std::strcpy(s.description, "Skin of internal 0");
  s.nnode = 2;
  s.num_elems[11] = 1;
  ASSERT_EQ(alloc_part_table(&s, slot, PCOORD, 0, 3, 3, 1), 1);
  (*s.coords)[2][2] = 9.0f;
  // Only the six-node rows are filled. The round trip expects the type 1 rows to come from their
  // first two nodes.
  ASSERT_EQ(alloc_part_table(&s, slot, ELECON, 11, 1, 6, 1), 1);
  (*s.ele_con[11])[0][1] = 2;
  (*s.ele_con[11])[0][5] = 6;
}

TEST_F(ReadSection, SaveResetRestoreGivesTheSameParts) {
  Node_Labels = 1;
  Element_Labels = 1;
  build_rich_part(0, 3);
  build_rich_part(1, 8);
  // The arrays still hold two rows, so the single row found after the restore shows that the save
  // follows the count.
  Parts[1]->num_elems[3] = 1;  // the second part keeps only one element
  ASSERT_EQ(read_data(f, BACKUP_SAVE), 1);
  // Empties the store by hand, so that what is checked below can only have come from the file.
  parts_free_all();
  part_count = 0;
  std::fill(std::begin(part_slot_map), std::end(part_slot_map), -1);
  std::rewind(f);
  ASSERT_EQ(read_data(f, BACKUP_RESTORE), 1);
  ASSERT_EQ(part_count, 2);
  EXPECT_EQ(part_slot_map[8], 1);
  const PART& p = *Parts[0];
  EXPECT_EQ(p.gui_part_num, 3);
  EXPECT_STREQ(p.description, "rich");
  EXPECT_EQ(p.file_lab_num, 12u);
  EXPECT_EQ(p.file_seq_num, 3u);
  EXPECT_EQ(p.from_block, 1u);
  EXPECT_EQ(p.sweep_source_lab, -1);
  EXPECT_EQ(p.n3s_derived, 1);  // a stored 2 reads back as 1
  EXPECT_EQ(p.geom_time, 1.5f);
  EXPECT_EQ(p.plane_normal[2], 1.0);
  EXPECT_EQ(p.periodic_transform[3][3], 2.0);
  EXPECT_EQ(p.periodic_info.instance, 5u);
  EXPECT_EQ(p.feature_params[0], 11);
  EXPECT_EQ(p.feature_params[1], 22);
  EXPECT_EQ(p.feature_params[2], 33);
  EXPECT_EQ(p.ijk[1].count, 7);
  EXPECT_EQ(p.loaded, 1);
  EXPECT_EQ((*p.coords)[0][4], 2.0f);
  EXPECT_EQ((*p.ele_con[3])[1][2], 4);
  EXPECT_EQ((*p.ele_map_c[3])[2][1], 1);
  EXPECT_EQ((*p.ele_map_t[3])[2][1], 3);
  EXPECT_EQ(p.fnode_map[4], 40);
  EXPECT_EQ(p.nodeid[3], 300);
  EXPECT_EQ(p.eleid[3][1], 77);
  EXPECT_EQ(p.border_map[2], 4);
  EXPECT_EQ(p.border_match[1], 2);
  EXPECT_EQ(p.ele_con_border[1][0][1], 3);
  EXPECT_EQ(p.elem_border_parent_type[0], 3);
  EXPECT_EQ(p.elem_border_parent_el[0], 1);
  EXPECT_EQ(p.feature_map[1], 2);
  EXPECT_EQ(p.ele_con_feature[2][0][2], 4);
  ASSERT_TRUE(p.skin);
  EXPECT_STREQ(p.skin->description, "Skin of internal 0");
  // The builder never sets this for the skin, and the parent has 22 there, so the 1 is not copied
  // from the parent.
  EXPECT_EQ(p.skin->feature_params[1], 1);
  EXPECT_EQ((*p.skin->coords)[2][2], 9.0f);
  EXPECT_EQ((*p.skin->ele_con[11])[0][5], 6);
  EXPECT_EQ((*p.skin->ele_con[1])[0][1], 2);  // the bar rows keep the first two nodes
  EXPECT_EQ(Parts[1]->num_elems[3], 1);
  EXPECT_EQ(Parts[1]->ele_con[3]->rows, 1);
}

TEST_F(ReadSection, ElementIdsAreLeftOutWithoutElementLabels) {
  Node_Labels = 0;
  Element_Labels = 0;
  build_rich_part(0, 3);
  ASSERT_EQ(read_data(f, BACKUP_SAVE), 1);
  const long without = file_size(f);
  // The same store is saved into a new file, so the difference in size comes from the two label
  // switches alone.
  std::fclose(f);
  f = std::tmpfile();
  Element_Labels = 1;
  Node_Labels = 1;
  ASSERT_EQ(read_data(f, BACKUP_SAVE), 1);
  // The flag and the two ids of type 3, and the five node ids.
  EXPECT_EQ(file_size(f) - without, 4 + 8 + 20);
}

TEST_F(ReadSection, HostileCountsAndTruncationAreRefusedWithoutLosingTheStore) {
  build_rich_part(0, 3);
  ASSERT_EQ(read_data(f, BACKUP_SAVE), 1);
  const std::vector<unsigned char> good = bytes();
  // Offsets follow the order in which the sections are written: head is 4 + 25502 = 25506.
  const size_t head = 4 + 311 * 82;
  // The 144 bytes equal one ORIG_IMAGE and do not occur in the sum for an empty store. The result
  // is 65977, where the summary's own count stands.
  const size_t summary0 = head + 48 + 20000 + 255 + 4 + 4 + 20000 + 144 + 4 + 8 + 4;
  struct Case {
    // Each case overwrites one integer in a good file. 5001 is one more than the slot map has
    // entries, 4000 points far past the single part, and 1 << 30 four-byte values would need 2^32
    // bytes, which wraps to 0 in 32 bits. keeps_store marks damage that is found before the
    // present parts are dropped; for the others only the refusal is checked.
    const char* what;
    size_t offset;
    int32_t value;
    bool keeps_store;
  } cases[] = {
      {"part count", head + 3 * 4, 5001, true},
      {"negative part count", head + 3 * 4, -1, true},
      {"slot map entry", head + 48 + 4 * 3, 4000, true},
      {"match pairs", head + 48 + 20000 + 255, 1 << 29, false},
      {"summary count", summary0, 56, false},
      {"node count", summary0 + 4 + 11 * 4, 1 << 30, false},
      {"element count", summary0 + 4 + 32 * 4, -7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> b = good;
    // Copied bytewise because the offsets are not aligned: 25506 is not a multiple of 4.
    std::memcpy(&b[c.offset], &c.value, 4);
    replace(b);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_data(f, BACKUP_RESTORE), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("read_bkup:"), std::string::npos);
    if (c.keeps_store) {
      EXPECT_EQ(part_count, 1);
    }
    SetUp();
    build_rich_part(0, 3);
  }
  // The cuts fall inside the first integer, inside the slot map, which spans bytes 25554 to 45554,
  // and just before the end, where nearly everything has been read already.
  for (size_t cut : {size_t{2}, size_t{30000}, good.size() - 5}) {
    std::vector<unsigned char> b(good.begin(), good.begin() + static_cast<long>(cut));
    replace(b);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_data(f, BACKUP_RESTORE), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("read_bkup:"), std::string::npos);
  }
}

}  // namespace
}  // namespace varnix
