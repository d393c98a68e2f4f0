/*
 * Checks that main_data saves the server's global state to an archive section, restores it
 * unchanged, and refuses damaged sections. A test fills the globals, saves them to a temporary
 * file, resets them and restores from that file, so a restored value has to come from the bytes.
 * Other tests overwrite a single int at a computed offset, or cut the file short, before
 * restoring. Those offsets repeat the archive layout by hand, so a change to a saved record or to
 * the order of items must be matched here.
 */
#include "server/session/main_section.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/calculator/computed_order.h"
#include "server/calculator/equations.h"
#include "server/calculator/recipes.h"
#include "server/core/archive_frame.h"
#include "server/derived/created_parts.h"
#include "server/native/data_files.h"
#include "server/native/dataset_files.h"
#include "server/native/geometry_file.h"
#include "server/results/dataset_info.h"
#include "server/session/options.h"
#include "server/store/data_set.h"
#include "tests/support/reset.h"
#include "tests/support/section_file.h"

namespace varnix {
namespace {

// An archive section in a temporary file: written by save, then read back from the start.
using test::SectionFile;

class MainSection : public ::testing::Test {
 protected:
  // Also called in the middle of tests, as the reset between a save and a restore. The created
  // parts, the equations and the recipe table are cleared here on top of the general reset.
  void SetUp() override {
    test::reset_all_state();
    created_parts_reset();
    equations_reset();
    for (auto& r : How_NCV_var) r.reset();
  }
};

TEST_F(MainSection, EmptyStateIsTheFixedItemsOnly) {
  SectionFile s;
  ASSERT_EQ(main_data(s.f, BACKUP_SAVE), 1);
  // An empty table entry still costs one 4-byte presence int. The three copies of 300 recipe
  // entries take 3 * 300 * 4 = 3600 bytes, and the 5000 derived part entries take 20000.
  EXPECT_EQ(s.size(), 458936);
  EXPECT_EQ(main_data(s.f, 1), 1);  // another mode does nothing
}

// These sizes are the record lengths inside the archive. The size totals and byte offsets in the
// other tests build on them, so a field added to an image would change the file format and not
// just this test.
TEST_F(MainSection, RecordImagesHaveTheirArchiveSizes) {
  EXPECT_EQ(sizeof(compute_recipe_image), 368u);
  EXPECT_EQ(sizeof(created_part_recipe_image), 308u);
  EXPECT_EQ(sizeof(equation_record_image), 15324u);
  EXPECT_EQ(sizeof(equation_instruction), 20u);
  EXPECT_EQ(sizeof(equation_operand), 28u);
}

// Sets scalars, fixed arrays, variable-length lists and sparse tables, so that a restore has
// something to rebuild for each kind of item. The lengths chosen here feed the expected file size
// and the offsets of the tests that call this.
void fill_rich_main_state() {
  Element_Labels = 2;
  Node_Labels = 1;
  Geom_change = 3;
  no_io_flag = 1;
  max_skin_segs = 77;
  swap_bytes = 1;
  shared_border_removal = 1;
  velocity_min = 0.25f;
  model_extents[3] = 9.5f;
  part_settings.iso_field_var[12] = 4;
  part_settings.iso_field_param[12][2] = 1.5f;
  // Row 4999 is the last part row, so this value shows that the table is saved to its end.
  part_settings.iso_field_tool_param[4999][12] = -3.0f;
  element_count_summary.used = 2;
  element_count_summary.total = 30;
  std::strcpy(element_count_summary.name[0], "hexa8");
  element_count_summary.count[0] = 10;
  element_count_summary.count[1] = 20;
  Gen_desc.assign(2, Array1<char>(GEN_DESC_CAP, 0));
  std::strcpy(Gen_desc[1].data(), "second line");
  auto r = std::make_unique<compute_recipe>();
  r->compute_type = 13;
  r->inputs[3] = 5;
  r->part_count = 2;
  r->part_list = {1, 3};
  r->stored_value = 2.5f;
  r->reserved[63] = 9;
  How_NCV_var[5] = std::move(r);
  auto c = std::make_unique<created_part_recipe>();
  c->kind = 24;
  c->parent_count = 1;
  c->parents = {2};
  c->iparam[0] = 7;
  c->matrix[15] = 1.0f;
  // Three characters, which the archive stores without a terminator: they add 4 + 3 bytes, the
  // length int and the text.
  c->subset_text = "1-5";
  created_part_store[7] = std::move(c);
  created_part_store[8] = std::make_unique<created_part_recipe>();  // no text
  created_part_count = 2;
  auto e = std::make_unique<equation_record>();
  std::strcpy(e->text, "003");
  e->result_variable = 6;
  e->instruction_count = 1;
  e->operand_count = 2;
  e->instructions[0] = std::make_unique<equation_instruction>(equation_instruction{2, 0, 1, 11, 2});
  e->operands[0] = std::make_unique<equation_operand>(equation_operand{0, 0, 4, 0, 0, 0.0f, 0});
  e->operands[1] = std::make_unique<equation_operand>(equation_operand{-1, -2, 0, 0, 0, 3.5f, 1});
  e->time_slots[2][1][299] = 8;
  e->time_slot_counts[3] = 1;
  equation_table[4] = std::move(e);
  equation_table[9] = std::make_unique<equation_record>();  // 0 instructions, 0 operands
  computed_order.count = 2;
  computed_order.ids[1] = 7;
  computed_order.kinds[1] = CKIND_PART;
  Q_files.entries.resize(2);
  Q_files.count = 2;
  std::strcpy(Q_files.entries[0].name, "a.geo");
  Q_files.entries[0].size = 123;
  Q_files.entries[0].line_count = 2;
  Q_files.entries[0].f_desc.assign(2, Array1<char>(QF_LINE_CAP, 0));
  std::strcpy(Q_files.entries[0].f_desc[1].data(), "desc");
  std::strcpy(Q_files.entries[1].name, "b.res");
}

// The expected size is checked before the restore, so a record written with the wrong length shows
// up as a size difference and not only as a wrong value further on.
TEST_F(MainSection, SaveResetRestoreBringsEveryItemBack) {
  fill_rich_main_state();
  SectionFile s;
  ASSERT_EQ(main_data(s.f, BACKUP_SAVE), 1);
  // Rich items on top of the empty size: 2 lines; recipe 368 + 8 three times; derived
  // parts (4 + 308 + 4 + 3) and (4 + 308); equations 15324 + 20 + 56 and 15324; Q_files
  // 616 bytes of records and 510 of lines.
  EXPECT_EQ(s.size(), 458936 + 160 + 3 * 376 + 319 + 312 + 15400 + 15324 + 616 + 510);
  SetUp();
  // Emptied explicitly, so the two lines checked below must come from the file and not from the
  // fill.
  Gen_desc.clear();
  std::rewind(s.f);
  ASSERT_EQ(main_data(s.f, BACKUP_RESTORE), 1);
  EXPECT_EQ(Element_Labels, 2);
  EXPECT_EQ(Node_Labels, 1);
  EXPECT_EQ(Geom_change, 3);
  EXPECT_EQ(no_io_flag, 1);
  EXPECT_EQ(max_skin_segs, 77);
  EXPECT_EQ(swap_bytes, 1);
  EXPECT_EQ(shared_border_removal, 1);
  EXPECT_EQ(velocity_min, 0.25f);
  EXPECT_EQ(model_extents[3], 9.5f);
  EXPECT_EQ(part_settings.iso_field_var[12], 4);
  EXPECT_EQ(part_settings.iso_field_param[12][2], 1.5f);
  EXPECT_EQ(part_settings.iso_field_tool_param[4999][12], -3.0f);
  EXPECT_EQ(element_count_summary.used, 2);
  EXPECT_EQ(element_count_summary.count[1], 20);
  EXPECT_STREQ(element_count_summary.name[0], "hexa8");
  ASSERT_EQ(Gen_desc.size(), 2u);
  EXPECT_STREQ(Gen_desc[1].data(), "second line");
  ASSERT_TRUE(How_NCV_var[5]);
  EXPECT_EQ(How_NCV_var[5]->compute_type, 13);
  EXPECT_EQ(How_NCV_var[5]->inputs[3], 5);
  // The fill leaves this input alone, so -1 is the recipe's initial value carried through the
  // file.
  EXPECT_EQ(How_NCV_var[5]->inputs[0], -1);
  EXPECT_EQ(How_NCV_var[5]->part_list, (std::vector<int>{1, 3}));
  EXPECT_EQ(How_NCV_var[5]->stored_value, 2.5f);
  EXPECT_EQ(How_NCV_var[5]->reserved[63], 9);
  ASSERT_TRUE(created_part_store[7]);
  EXPECT_EQ(created_part_store[7]->subset_text, "1-5");
  EXPECT_EQ(created_part_store[7]->parents, (std::vector<int>{2}));
  EXPECT_EQ(created_part_store[7]->matrix[15], 1.0f);
  ASSERT_TRUE(created_part_store[8]);
  EXPECT_TRUE(created_part_store[8]->subset_text.empty());
  EXPECT_EQ(created_part_count, 2);
  ASSERT_TRUE(equation_table[4]);
  const equation_record& e = *equation_table[4];
  EXPECT_STREQ(e.text, "003");
  EXPECT_EQ(e.result_variable, 6);
  ASSERT_TRUE(e.instructions[0]);
  EXPECT_EQ(e.instructions[0]->opcode, 11);
  ASSERT_TRUE(e.operands[1]);
  EXPECT_EQ(e.operands[1]->literal, 3.5f);
  // The record was saved with operand_count 2, so slots 0 and 1 are rebuilt and slot 2 stays null.
  EXPECT_FALSE(e.operands[2]);
  EXPECT_EQ(e.time_slots[2][1][299], 8);
  EXPECT_EQ(e.time_slot_counts[3], 1);
  ASSERT_TRUE(equation_table[9]);
  EXPECT_EQ(computed_order.count, 2);
  EXPECT_EQ(computed_order.kinds[1], CKIND_PART);
  ASSERT_EQ(Q_files.count, 2);
  EXPECT_STREQ(Q_files.entries[0].name, "a.geo");
  EXPECT_EQ(Q_files.entries[0].size, 123);
  ASSERT_EQ(Q_files.entries[0].f_desc.size(), 2u);
  EXPECT_STREQ(Q_files.entries[0].f_desc[1].data(), "desc");
  EXPECT_EQ(Q_files.entries[1].line_count, 0);
}

// The recipe table is written three times in a row. Only the third copy is altered here, from 1 to
// 42, and the restore must yield 42, so a later copy replaces what an earlier one gave.
TEST_F(MainSection, ThirdRecipeCopyIsTheOneInForce) {
  auto r = std::make_unique<compute_recipe>();
  r->compute_type = 1;
  How_NCV_var[2] = std::move(r);
  SectionFile s;
  ASSERT_EQ(main_data(s.f, BACKUP_SAVE), 1);
  std::vector<unsigned char> b = s.bytes();
  // The copies start after the fixed items; entry 2 of each copy is its third presence int.
  const size_t copy0 = 4 + 864 + 380000 + 36 + 6000;
  // One copy is 300 presence ints plus the single 368-byte recipe, which has an empty part list
  // and so nothing after its image.
  const size_t copy_bytes = 300 * 4 + 368;
  // The type is the first word of the image, so it directly follows the third presence int.
  const size_t type_at = copy0 + 2 * copy_bytes + 3 * 4;  // entries 0, 1 absent, then presence
  int32_t t;
  std::memcpy(&t, &b[type_at], 4);
  ASSERT_EQ(t, 1);
  t = 42;
  std::memcpy(&b[type_at], &t, 4);
  s.replace(b);
  SetUp();
  ASSERT_EQ(main_data(s.f, BACKUP_RESTORE), 1);
  EXPECT_EQ(How_NCV_var[2]->compute_type, 42);
}

// Each case damages one count in an otherwise good section. The restore must return -1 and name
// the count and its value on standard error. Both directions are covered: values that are too
// large, such as 201 element summary rows, and negative ones.
TEST_F(MainSection, HostileCountsAndTruncationAreRefused) {
  fill_rich_main_state();
  SectionFile s;
  ASSERT_EQ(main_data(s.f, BACKUP_SAVE), 1);
  const std::vector<unsigned char> good = s.bytes();
  const size_t head = 4;
  // The extra 160 bytes are the two description lines, which lie before the recipe copies. The
  // test with no description lines has no such term.
  const size_t copy0 = head + 864 + 380000 + 36 + 6000 + 160;
  // Each copy holds 300 presence ints and one recipe of 376 bytes, its 368-byte image and two part
  // numbers. After this come 5000 presence ints with the two derived parts of 319 and 312 bytes
  // among them.
  const size_t created0 = copy0 + 3 * (300 * 4 + 376);
  const size_t eq0 = created0 + 5000 * 4 + 319 + 312;
  // The tail: creation order count, data set files presence, 2 records, 2 lines, 6 words.
  const size_t qrec0 = good.size() - 24 - 510 - 616;
  // The label is also the expected wording of the message. Offsets walk over the entries in front:
  // for the recipe part count, 5 * 4 skips absent entries 0 to 4, 4 skips the presence int of
  // entry 5, and 76 is the place of the count in the image.
  struct Case {
    const char* what;
    size_t offset;
    int32_t value;
  } cases[] = {
      {"element summary row", head + 5 * 4, 201},  {"description line", head + 4 * 4, 1 << 28},
      {"data set file", head + 6 * 4, 1 << 20},    {"file part", head + 13 * 4, 32768},
      {"derived part", head + 14 * 4, 5001},       {"recipe part", copy0 + 5 * 4 + 4 + 76, 5001},
      {"recipe part", copy0 + 5 * 4 + 4 + 76, -1}, {"subset text", created0 + 8 * 4, 1 << 30},  // beyond the file
      {"subset text", created0 + 8 * 4, -2},       {"parent", created0 + 8 * 4 + 4 + 4, 1 << 20},
      {"instruction", eq0 + 4 * 4 + 4 + 96, 101},  {"operand", eq0 + 4 * 4 + 4 + 100, -1},
      {"creation order", qrec0 - 8, 5901},         {"description line", qrec0 + 300, 1 << 24},  // of a data set file
      {"description line", qrec0 + 300, -1},
  };
  // Each round starts from the undamaged bytes and from reset globals, so neither the damage nor a
  // half-done restore carries over to the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> b = good;
    // Copied as bytes because the 3-character subset text leaves the equation offsets off a 4-byte
    // boundary.
    std::memcpy(&b[c.offset], &c.value, 4);
    s.replace(b);
    SetUp();
    testing::internal::CaptureStderr();
    EXPECT_EQ(main_data(s.f, BACKUP_RESTORE), -1);
    // For the first case this is "main_bkup: element summary row count 201". It is searched for,
    // so other text around it is allowed.
    const std::string want = std::string("main_bkup: ") + c.what + " count " + std::to_string(c.value);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(want), std::string::npos);
  }
  // The cuts fall inside the first int, inside the 864-byte block after it, inside the 380000-byte
  // block (half of 492705 is 246352), and one byte before the end, where only the last word is
  // incomplete.
  for (size_t cut : {size_t{3}, size_t{500}, good.size() / 2, good.size() - 1}) {
    std::vector<unsigned char> b(good.begin(), good.begin() + static_cast<long>(cut));
    s.replace(b);
    testing::internal::CaptureStderr();
    EXPECT_EQ(main_data(s.f, BACKUP_RESTORE), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("main_bkup:"), std::string::npos);
  }
}

}  // namespace
}  // namespace varnix
