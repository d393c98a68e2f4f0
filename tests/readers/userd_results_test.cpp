// The user-defined reader's values through the mock plug-in: "read result", constants,
// node, element and block values with their blend between steps, geometry that changes
// over time (coordinates, connectivity), the single values of the queries over time, and
// the archive section with the library's own bytes.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "server/core/archive_frame.h"
#include "server/native/data_paths.h"
#include "server/native/variable_loading.h"
#include "server/readers/userd/userd_archive.h"
#include "server/readers/userd/userd_values.h"
#include "server/results/results_commands.h"
#include "server/store/active_parts.h"
#include "server/store/element_types.h"
#include "server/store/option_values.h"
#include "server/store/variables.h"
#include "tests/readers/userd_fixture.h"
#include "tests/support/client_process.h"

namespace varnix {
namespace {

// A triangle on three nodes and a 2 x 2 x 1 block, two steps; every value at step 1 is
// its value at step 0 plus the variable's slope.
const char* kValuesModel =
    "steps 0 1\n"
    "node 0 0 0\nnode 1 0 0\nnode 0 1 0\n"
    "move 2 0 4\n"
    "part 1 0 Triangle\nelem 3 1 2 3\n"
    "part 2 1 Block\nblock 2 2 1\n"
    "var 0 4 10 Const\nvals 10\n"
    "var 1 4 1 Temp\nvals 1 2 3\npvals 2 0 5 6 7 8\n"
    "var 2 1 0 Vel\npvals 1 3 3 4 0\npvals 2 0 1 0 0\n"
    "var 2 4 0 BVel\nvals 1 0 0 2 0 0 3 0 0\npvals 2 0 1 1 1 2 2 2 3 3 3 4 4 4\n"
    "var 3 4 0 Other\n";

class UserdResults : public test::UserdCase {
 protected:
  // The model read and its parts made: the triangle as part 1, the block (when there is
  // one) whole as part 2.
  void open(const std::string& text = kValuesModel, bool block = true) {
    ASSERT_EQ(load(text), 0) << out_;
    ASSERT_EQ(create({1}).status, 0) << out_;
    if (block) {
      ASSERT_EQ(create({2}, {{1, 2, 1, 1, 2, 1, 1, 1, 1}}, {2}).status, 0) << out_;
    }
  }
  // "read result": Geom_change and the status.
  std::array<int, 2> read_results() {
    test::LinkPair lp;
    ccsint(lp.peer(), 1);
    ccsstr(lp.peer(), "results", 7);
    capture();
    read_result();
    release();
    std::array<int, 2> reply{-99, -99};
    EXPECT_EQ(ccrint(lp.peer(), 1, &reply[0]), 0);
    EXPECT_EQ(ccrint(lp.peer(), 1, &reply[1]), 0);
    EXPECT_EQ(lp.pending_bytes(), 0);
    return reply;
  }
  int activate(int v) {
    capture();
    const int st = act_fvar(v, 1);
    release();
    return st;
  }
  static float scalar(int number, int v, int n) {
    return part(number).va[static_cast<size_t>(v)]->rn->sca[static_cast<size_t>(n)];
  }
  static const VEC3& vec(int number, int v, int n) {
    return part(number).va[static_cast<size_t>(v)]->rn->vec[static_cast<size_t>(n)];
  }
};

TEST_F(UserdResults, VariablesRegisterAndLoadAtStepsAndBetween) {
  open();
  EXPECT_EQ(read_results(), (std::array<int, 2>{NO_CHANGE, 1}));
  EXPECT_EQ(num_userd_vars, 5);
  ASSERT_EQ(Vsum.numvars, 4);  // the type 3 variable is skipped
  EXPECT_EQ(var_entry(1)->type, CONSTANT);
  EXPECT_EQ(var_entry(2)->vref, static_cast<uint32_t>(PER_NODE));
  EXPECT_EQ(var_entry(3)->vref, static_cast<uint32_t>(PER_ELEM));
  EXPECT_STREQ(var_entry(4)->name, "BVel");
  // A per-node scalar: one global array for the unstructured part, the block's own.
  calls();
  ASSERT_EQ(activate(2), 0) << err_;
  EXPECT_EQ(scalar(1, 2, 3), 3.0f);
  EXPECT_EQ(scalar(2, 2, 4), 8.0f);
  const auto log = calls();
  EXPECT_TRUE(has(log, "USERD_get_scalar_values 2 0 0")) << log.size();
  EXPECT_TRUE(has(log, "USERD_get_block_scalar_values 2 2"));
  EXPECT_STREQ(description_strings[12], "Temp at step 0");
  // A block vector component by component, and a per-element vector.
  ASSERT_EQ(activate(4), 0) << err_;
  EXPECT_EQ(vec(2, 4, 3)[1], 3.0f);
  EXPECT_EQ(vec(1, 4, 2)[0], 2.0f);  // the triangle's from the global array, whole entries
  ASSERT_EQ(activate(3), 0) << err_;
  EXPECT_EQ(part(1).va[3]->re->type[TRIA3].vec[0][0][1], 4.0f);
  // A quarter of the way to step 1, and a hundredth, which reads one step only.
  set_tspan_cur_step(0, 0, 0.25f);
  set_tspan_cur_step(2, 0, 0.25f);
  ASSERT_EQ(activate(2), 0) << err_;
  EXPECT_FLOAT_EQ(scalar(1, 2, 1), 1.25f);
  EXPECT_FLOAT_EQ(scalar(2, 2, 1), 5.25f);
  calls();
  set_tspan_cur_step(0, 0, 0.01f);
  set_tspan_cur_step(2, 0, 0.01f);
  ASSERT_EQ(activate(2), 0) << err_;
  EXPECT_FALSE(has(calls(), "USERD_set_time_step 1"));
  EXPECT_EQ(scalar(1, 2, 1), 1.0f);
  // Constants: 10 and 20 blend to 12.5; past the library's variables is the time.
  float c = 0.0f;
  capture();
  EXPECT_EQ(readuserd_constant(1, &c, 0, 0.25), 0);
  EXPECT_FLOAT_EQ(c, 12.5f);
  EXPECT_EQ(readuserd_constant(6, &c, 0, 0.5), 0);
  release();
  EXPECT_FLOAT_EQ(c, 0.5f);
}

TEST_F(UserdResults, LibraryWithoutVariablesOrFailing) {
  open("node 0 0 0\npart 1 0 p\nelem 0 1\n", false);
  EXPECT_EQ(read_results()[1], 1);
  EXPECT_EQ(Vsum.numvars, 0);
  start("complete");
  open(std::string(kValuesModel) + "fail USERD_get_variable_info\n");
  EXPECT_EQ(read_results()[1], -1);
  EXPECT_NE(out_.find("PROBLEM: Trouble getting variable info\n"), std::string::npos);
  // A failed section read: error 3, and the other parts keep what they had.
  start("complete");
  open(std::string(kValuesModel) + "fail USERD_get_block_scalar_values\n");
  ASSERT_EQ(read_results()[1], 1);
  EXPECT_NE(activate(2), 0);
  EXPECT_NE(out_.find("PROBLEM: Trouble reading structured block scalar values\n"
                      "         For variable 2, block number 2\n"),
            std::string::npos)
      << out_;
}

TEST_F(UserdResults, MovingCoordinatesBlendAndSkipInactiveParts) {
  open("change 1\n" + std::string(kValuesModel));
  EXPECT_EQ(Geom_change, COORD_CHANGE);
  set_tspan_cur_step(0, 0, 0.5f);
  capture();
  EXPECT_EQ(update_userd_coords(1, 0, nullptr, 0, 0.5), 0);
  release();
  // Midpoints of steps 0 and 1 for the nodes and the block.
  EXPECT_FLOAT_EQ((*part(1).coords)[0][2], 2.0f);
  EXPECT_FLOAT_EQ((*part(1).coords)[2][1], 2.0f);
  EXPECT_FLOAT_EQ((*part(2).coords)[0][2], 2.0f);
  EXPECT_FLOAT_EQ((*part(2).coords)[2][1], 2.0f);
  EXPECT_EQ(part(1).geom_time, 0.5f);
  // Again at the same time: nothing is read. A part turned off keeps its coordinates.
  calls();
  capture();
  EXPECT_EQ(update_userd_coords(1, 0, nullptr, 0, 0.5), 0);
  release();
  EXPECT_FALSE(has(calls(), "USERD_get_block_coords_by_component 2 0"));
  active_parts[2] = 0;
  set_tspan_cur_step(0, 0, 1.0f);
  capture();
  EXPECT_EQ(update_userd_coords(1, 0, nullptr, 1, 0.0), 0);
  release();
  EXPECT_FLOAT_EQ((*part(1).coords)[0][2], 3.0f);
  EXPECT_FLOAT_EQ((*part(2).coords)[0][2], 2.0f);
}

TEST_F(UserdResults, NewPartListRebuildsEveryPartUnderItsNumber) {
  const std::string text =
      std::string("change 2\n") + kValuesModel +
      "parts_from 1\npart 1 0 Triangle\nelem 3 1 2 3\nelem 3 3 2 1\npart 2 1 Block\nblock 3 2 1 5 0 0\n";
  open(text);
  EXPECT_EQ(part(1).num_elems[TRIA3], 1);
  capture();
  EXPECT_EQ(update_userd_parts_conn("", 1), 0);
  release();
  EXPECT_EQ(part(1).num_elems[TRIA3], 2);
  // The block keeps its ranges over the new block.
  EXPECT_EQ(part(2).nnode, 4);
  EXPECT_FLOAT_EQ((*part(2).coords)[0][1], 5.0f + 2.0f);  // and moved by the step
  EXPECT_EQ(part_count, 2);
}

TEST_F(UserdResults, QueriesGiveMagnitudeProjectionOrTheUndefinedValue) {
  open();
  ASSERT_EQ(read_results()[1], 1);
  float v = 0.0f;
  const float x_axis[3] = {1, 0, 0}, none[3] = {0, 0, 0};
  const int tri = part_slot(1);
  capture();
  EXPECT_EQ(userd_elem_value_at_step(tri, TRIA3, 1, 3, 0, none, 0, &v), 0);
  EXPECT_FLOAT_EQ(v, 5.0f);
  EXPECT_EQ(userd_elem_value_at_step(tri, TRIA3, 1, 3, 0, x_axis, 0, &v), 0);
  EXPECT_FLOAT_EQ(v, 3.0f);
  // A scalar ignores the direction; step 1 adds the slope.
  EXPECT_EQ(userd_node_value_at_step(tri, 3, 2, 0, 1, 0, 0, 1, &v), 0);
  EXPECT_FLOAT_EQ(v, 4.0f);
  release();
  EXPECT_NE(out_.find("---> USERD_get_variable_value_at_specific (for elems)\n"), std::string::npos);
  EXPECT_NE(out_.find("---> USERD_get_variable_value_at_specific (for nodes)\n"), std::string::npos);
  // A node the library cannot give.
  capture();
  EXPECT_EQ(userd_node_value_at_step(tri, 7, 2, 0, 0, 0, 0, 0, &v), 0);
  release();
  EXPECT_EQ(v, undef_value);
  EXPECT_NE(out_.find("PROBLEM: Trouble getting variable value at node\n"
                      "         variable 2, node 7, file part 1, time step 0\n"),
            std::string::npos);
}

class UserdArchive : public UserdResults {
 protected:
  std::string save(const std::string& name) {
    const std::string path = dir_.file(name);
    std::FILE* f = std::fopen(path.c_str(), "w+b");
    capture();
    EXPECT_EQ(userd_data(f, 0), 1);
    release();
    std::fclose(f);
    return path;
  }
  int restore(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    capture();
    const int r = userd_data(f, 2);
    release();
    std::fclose(f);
    return r;
  }
};

TEST_F(UserdArchive, SectionRoundTripWithTheLibrarysBytes) {
  open();
  calls();
  const std::string path = save("a.bkp");
  const std::string b = test::slurp(path);
  // Version, five counts, two lists of two, 5000 cell types, then "MOCK" and its path.
  ASSERT_GE(b.size(), 4u + 20 + 16 + 20000 + 8);
  float version = 0;
  std::memcpy(&version, b.data(), 4);
  EXPECT_EQ(version, 8.0f);
  int32_t head[5];
  std::memcpy(head, b.data() + 4, 20);
  EXPECT_EQ(head[0], 1);
  EXPECT_EQ(head[2], 2);
  EXPECT_EQ(head[3], 0);  // the coordinates are read again after a restore
  EXPECT_EQ(b.compare(4 + 20 + 16 + 20000, 4, "MOCK"), 0);
  const auto log = calls();
  EXPECT_EQ(log.front(), "USERD_stop_part_building");
  EXPECT_EQ(log.back(), "USERD_bkup 0 " + std::to_string(4 + 20 + 16 + 20000));
  // A fresh server: the part list and the library's model come back.
  start("complete");
  EXPECT_EQ(restore(path), 1) << err_;
  EXPECT_EQ(Part_list, (std::vector<int>{1, 2}));
  EXPECT_EQ(block_cell_type[1], QUAD4);
  EXPECT_TRUE(has(calls(), "USERD_bkup restored " + dir_.file("model.txt")));
}

TEST_F(UserdArchive, RestoreRefusesWhatCannotBe) {
  open();
  const std::string path = save("a.bkp");
  std::string b = test::slurp(path);
  // A part count past 5000, and one past the bytes left: the list in use stays.
  for (int32_t n : {5001, 3000}) {
    std::string bad = b;
    std::memcpy(bad.data() + 12, &n, 4);
    const std::string p = dir_.put("bad.bkp", bad);
    EXPECT_EQ(restore(p), -1) << n;
    EXPECT_EQ(Part_list, (std::vector<int>{1, 2}));
  }
  // A library that leaves arch_fileptr where the server put it fails the section.
  start("complete");
  open(std::string(kValuesModel) + "bkup keep_ptr\n");
  const std::string kept = save("k.bkp");
  EXPECT_EQ(restore(kept), -1);
  EXPECT_NE(err_.find("ERROR: user data reader did not set a valid file pointer"), std::string::npos);
  EXPECT_EQ(Part_list, (std::vector<int>{1, 2}));
  // Another data type keeps nothing here.
  select_data_type(DATA_TYPE_CASE);
  EXPECT_EQ(test::slurp(save("e.bkp")), "");
}

}  // namespace
}  // namespace varnix
