// Adding a family: the tests' tiny reader, registered by its row and its data type, serves
// "read geom", "read result", "add scalar" and "load scalar parts" through
// the command table, as the built families do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/core/wire.h"
#include "server/families/reader_registry.h"
#include "server/native/reader_families.h"
#include "server/session/command_table.h"
#include "server/store/iblanking.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"
#include "tests/families/tiny_reader.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::DATA_TYPE_TINY;

class TinyFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    ASSERT_EQ(register_reader_family(DATA_TYPE_TINY, &test::tiny_family), 0);
    pair = std::make_unique<test::LinkPair>();
    geometry = dir.put("model.tiny", "4\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n2\n1 2 3\n1 3 4\n");
    dir.put("model.tiny.pres", "10 20 30 40\n");
  }
  void TearDown() override {
    pair.reset();
    register_reader_family(DATA_TYPE_TINY, nullptr);
    test::reset_all_state();
  }
  // The command by its literal, as the dispatcher finds it.
  void run(const char* command) {
    const int row = find_command_row(command);
    ASSERT_GE(row, 0) << command;
    command_table[row].handler();
  }
  int peer() const { return pair->peer(); }
  std::vector<int> ints(int n) {
    std::vector<int> v(static_cast<size_t>(n), -99);
    for (int& x : v) EXPECT_EQ(ccrint(peer(), 1, &x), 0);
    return v;
  }
  std::vector<int> int_array() {
    std::vector<int> v(MAXPART);
    int n = 0;
    EXPECT_EQ(ccriar(peer(), 1, v.data(), MAXPART, &n), 0);
    v.resize(static_cast<size_t>(std::max(n, 0)));
    return v;
  }
  // "set data type", the folder and free part numbers, "read geom" and "read result" of
  // the tiny data set.
  void open_data_set() {
    ccsint(peer(), DATA_TYPE_TINY);
    run("set data type");
    ccsstr(peer(), dir.path().c_str(), static_cast<int>(dir.path().size()));
    run("set file path");
    // Every part number free for the reader to take.
    ccsint(peer(), 100);
    for (int k = 0; k < 100; ++k) ccsint(peer(), -1);
    run("use part numbers");
    ccsstr(peer(), geometry.c_str(), static_cast<int>(geometry.size()));
    ccsint(peer(), 0);
    run("read geom");
    // Accepted, no change over time, no node or element ids, then the reader's status.
    EXPECT_EQ(ints(5), (std::vector<int>{0, NO_CHANGE, IDS_OFF, IDS_OFF, 0}));
    ccsint(peer(), 0);
    run("read result");
    EXPECT_EQ(ints(2), (std::vector<int>{NO_CHANGE, 1}));
  }

  test::TempDir dir;
  std::string geometry;
  std::unique_ptr<test::LinkPair> pair;
};

TEST_F(TinyFamily, ReadGeomAndAVariableLoadGoThroughTheSameCommandsAsTheBuiltFamilies) {
  open_data_set();
  ASSERT_EQ(part_count, 1);
  const PART& p = *Parts[0];
  EXPECT_EQ(p.gui_part_num, 1);
  EXPECT_EQ(p.nnode, 4);
  EXPECT_EQ(p.num_elems[TRIA3], 2);

  const int v = 1;
  ccsint(peer(), v);
  run("add scalar");
  EXPECT_EQ(ints(1), (std::vector<int>{0}));
  ASSERT_NE(var_entry(v), nullptr);
  EXPECT_EQ(var_entry(v)->active, 1u);

  const std::vector<int> parts = {1}, reps = {3};
  ccsint(peer(), 1);
  ccsiar(peer(), parts.data(), 1);
  ccsiar(peer(), reps.data(), 1);
  ccsint(peer(), v);
  run("load scalar parts");
  EXPECT_EQ(int_array(), (std::vector<int>{v}));  // the variable of each part
  int_array();                                    // the representations
  EXPECT_EQ(int_array(), (std::vector<int>{5}));  // values of the part, entry 0 included
  EXPECT_EQ(int_array(), (std::vector<int>{0}));  // undefined values
  EXPECT_EQ(int_array(), (std::vector<int>{1}));  // defined values
  int total = 0;
  ASSERT_EQ(ccrint(peer(), 1, &total), 0);
  ASSERT_EQ(total, 5);
  std::vector<float> values(5);
  int got = 0;
  ASSERT_EQ(ccrscal(peer(), 1, values.data(), total, &got), 0);
  EXPECT_EQ((std::vector<float>(values.begin() + 1, values.end())), (std::vector<float>{10, 20, 30, 40}));
  EXPECT_EQ(pair->pending_bytes(), 0);
}

TEST_F(TinyFamily, ItsResetRunsWithTheBuiltFamiliesAndItsTypeFallsBackOnceTakenOut) {
  open_data_set();
  EXPECT_EQ(test::tiny_node_count, 4);
  reader_families_reset();
  EXPECT_EQ(test::tiny_node_count, 0);
  EXPECT_STREQ(reader_family(DATA_TYPE_TINY).name, "tiny");

  register_reader_family(DATA_TYPE_TINY, nullptr);
  EXPECT_STREQ(reader_family(DATA_TYPE_TINY).name, "none");
  // A data type beyond the registered range cannot be taken.
  EXPECT_EQ(register_reader_family(DATA_TYPE_COUNT + EXTRA_FAMILY_SLOTS, &test::tiny_family), -1);
  EXPECT_EQ(register_reader_family(DATA_TYPE_CASE, &test::tiny_family), -1);
  EXPECT_STREQ(reader_family(DATA_TYPE_CASE).name, "case");
}

// The store asks the loaded row for its traits, never the data type by name: the tiny row
// with "whole cells only" drops a block cell with one blanked corner, as the PLOT3D, case
// and user-defined rows do, and keeps it without.
TEST_F(TinyFamily, TheStoreTakesItsTraitsFromTheLoadedRow) {
  const int one_blanked[8] = {0, 1, 1, 1, 1, 1, 1, 1};
  partial_elements = 0;
  select_data_type(DATA_TYPE_TINY);
  const int kept = block_hexa_cell_code(one_blanked);
  EXPECT_NE(kept, 0);
  ReaderFamily whole = test::tiny_family;
  whole.traits.whole_cells_only = 1;
  ASSERT_EQ(register_reader_family(DATA_TYPE_TINY, &whole), 0);
  EXPECT_EQ(block_hexa_cell_code(one_blanked), 0);
  // "partial elements" keeps it again.
  partial_elements = 1;
  EXPECT_EQ(block_hexa_cell_code(one_blanked), kept);
  register_reader_family(DATA_TYPE_TINY, &test::tiny_family);
}

}  // namespace
}  // namespace varnix
