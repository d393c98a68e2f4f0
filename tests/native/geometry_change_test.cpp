#include "server/native/geometry_change.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/native/case_file.h"
#include "server/native/file_patterns.h"
#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "tests/native/geometry_fixture.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// A "*" series of three steps whose connectivity changes: step 2 moves every node by 10
// in x, gives part 10 a fourth triangle and grows the block to 9 nodes; step 3 shrinks
// the block to 4 nodes and is otherwise the first step again.
class ConnectivitySeries : public ::testing::TestWithParam<test::GeomForm> {
 protected:
  void SetUp() override {
    test::reset_all_state();
    test::prepare_case_state(GetParam(), dir.path());
    TSET* ts = tset_of(1);
    ASSERT_EQ(alloc_sim_times(1, 3), 0);
    ts->nsteps = 3;
    for (int s = 0; s < 3; ++s) ts->sim_times[static_cast<size_t>(s)] = static_cast<float>(s);
    set_active_time_backside(0.0f);
    std::snprintf(model_geom_pattern, PATH_CAP, "g*.geo");
    Geom_change = CONN_CHANGE;
    dir.put("g1.geo", test::geometry_bytes(GetParam()));
    test::GeomOptions two;
    two.shift = 10.0f;
    two.extra_tria = true;
    two.block_i = 9;
    dir.put("g2.geo", test::geometry_bytes(GetParam(), two));
    test::GeomOptions three;
    three.block_i = 4;
    dir.put("g3.geo", test::geometry_bytes(GetParam(), three));
    link = std::make_unique<test::LinkPair>();
    ASSERT_EQ(varnix_geometry_summary("g1.geo", 1, 0), 0);
    // Part 20 is built under another number, which the rebuild must keep.
    used_part_numbers[20] = 20;
    ASSERT_EQ(test::create_parts(*link, {10, 20}).numbers, (std::vector<int>{10, 1}));
    // The block twice: once whole, once planes 3..6 with the used nodes only.
    const test::BuildReply b =
        test::create_parts(*link, {30, 30}, true, {{1, 7, 1, 1, 1, 1, 1, 1, 1}, {3, 6, 1, 1, 1, 1, 1, 1, 1}}, {2, 1});
    ASSERT_EQ(b.status, 0);
    ASSERT_EQ(b.numbers.size(), 2u);
    whole = b.numbers[0];
    partial = b.numbers[1];
  }
  // Moves the time to the step and rebuilds from its file (or from the file named).
  int go_to(int step, const char* file = nullptr) {
    set_active_time_backside(static_cast<float>(step));
    char name[PATH_CAP];
    if (file != nullptr) std::snprintf(name, sizeof name, "%s", file);
    else EXPECT_NE(fix_name(model_geom_pattern, step, name, 1, 0), -1);
    return update_varnix_parts_conn(name, step);
  }
  const PART& part(int number) {
    const PART* p = part_at(part_slot(number));
    EXPECT_NE(p, nullptr) << number;
    static const PART none{};
    return p != nullptr ? *p : none;
  }
  // The head of a step in the form, up to a node count the file then does not hold.
  std::string claimed_nodes(int n) const {
    const test::GeomForm& gf = GetParam();
    test::FixtureWriter w(gf.form, gf.foreign, gf.crlf);
    if (gf.form == test::FileForm::CBinary) w.string80("C Binary");
    if (gf.form == test::FileForm::FortranBinary) w.string80("Fortran Binary");
    w.string80("short step").string80("").string80("node id given").string80("element id given");
    w.string80("coordinates").ints({n});
    return w.bytes();
  }
  test::TempDir dir;
  std::unique_ptr<test::LinkPair> link;
  int whole = 0, partial = 0;
};

TEST_P(ConnectivitySeries, RebuildsEveryModelPartUnderItsOldNumberAndRefitsBlocks) {
  ASSERT_EQ(part_count, 4);
  ASSERT_EQ(go_to(1), 0);
  EXPECT_EQ(part_count, 4);
  const PART& a = part(10);
  EXPECT_EQ(a.num_elems[TRIA3], 4);
  EXPECT_EQ(a.nnode, 6);
  EXPECT_FLOAT_EQ((*a.coords)[0][1], 10.0f);
  EXPECT_EQ(part(1).file_lab_num, 20u);
  EXPECT_EQ(part(1).nnode, 4);
  EXPECT_EQ(part_slot(20), -1);
  // The whole block follows the larger block; the partial range keeps its planes.
  const PART& w = part(whole);
  EXPECT_EQ(w.ijk[0].min, 0);
  EXPECT_EQ(w.ijk[0].max, 8);
  EXPECT_EQ(w.nnode, 9);
  EXPECT_FLOAT_EQ((*w.coords)[0][9], 18.0f);
  const PART& p = part(partial);
  EXPECT_EQ(p.ijk[0].min, 2);
  EXPECT_EQ(p.ijk[0].max, 5);
  EXPECT_EQ(p.iblank_select, 1);
  EXPECT_FLOAT_EQ((*p.coords)[0][1], 12.0f);

  // A smaller block: the whole range follows it down, the partial one is cut to fit.
  ASSERT_EQ(go_to(2), 0);
  EXPECT_EQ(part(whole).ijk[0].max, 3);
  EXPECT_EQ(part(whole).nnode, 4);
  EXPECT_EQ(part(partial).ijk[0].min, 2);
  EXPECT_EQ(part(partial).ijk[0].max, 3);
  EXPECT_EQ(part(partial).nnode, 2);
  EXPECT_EQ(part(10).num_elems[TRIA3], 3);
  EXPECT_EQ(part(10).nnode, 5);
  EXPECT_FLOAT_EQ((*part(10).coords)[0][2], 1.0f);
}

TEST_P(ConnectivitySeries, AStepThatCannotBeReadLeavesThePartsAsTheyWere) {
  const std::string good = test::geometry_bytes(GetParam());
  struct Case {
    const char* what;
    const char* file;
    std::string bytes;  // written as the file when not empty
    int want;
  } cases[] = {
      {"absent file", "absent.geo", "", 2},
      {"truncated in the second part", "g2.geo", good.substr(0, good.find("quad4") + 20), ERR_READ},
      // The part lines still stand where they stood: only the pointer pass sees the fault.
      {"no coordinates line", "g3.geo", std::string(good).replace(good.find("coordinates"), 11, "coordinatez"),
       ERR_READ},
      // A step that claims 1342177280 nodes and holds none of them.
      {"node count beyond the file", "g2.geo", claimed_nodes(1342177280), ERR_READ},
  };
  for (const Case& c : cases) {
    if (!c.bytes.empty()) dir.put(c.file, c.bytes);
    error_state = 0;
    EXPECT_EQ(go_to(1, c.file), c.want) << c.what;
    // The failed pass leaves the counts of the index as they were.
    EXPECT_EQ(num_global_nodes, 6) << c.what;
    EXPECT_EQ(file_part_count, 3) << c.what;
    EXPECT_EQ(Pbuild[1].elem_counts[TRIA3], 3) << c.what;
    EXPECT_EQ(part_count, 4) << c.what;
    EXPECT_EQ(part(10).nnode, 5) << c.what;
    EXPECT_EQ(part(whole).nnode, 7) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ConnectivitySeries,
                         ::testing::Values(test::kGeomForms[1], test::kGeomForms[2], test::kGeomForms[4]),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StructuredRangeChange, RebuildsNamedBlockPartsWithTheNewRanges) {
  test::reset_all_state();
  test::TempDir dir;
  test::prepare_case_state(test::kGeomForms[0], dir.path());
  std::snprintf(model_geom_pattern, PATH_CAP, "g.geo");
  dir.put("g.geo", test::geometry_bytes(test::kGeomForms[0]));
  test::LinkPair lp;
  ASSERT_EQ(varnix_geometry_summary("g.geo", 1, 0), 0);
  ASSERT_EQ(test::create_parts(lp, {30}, true, {{1, 7, 1, 1, 1, 1, 1, 1, 1}}, {2}).status, 0);
  ASSERT_EQ(test::create_parts(lp, {10}).status, 0);
  const int parts[2] = {30, 10};  // the unstructured part is not a block: left alone
  const int imin[2] = {1, 0}, imax[2] = {5, 0}, istep[2] = {2, 1};
  const int zero[2] = {0, 0}, one[2] = {1, 1};
  ASSERT_EQ(update_varnix_structured_conn_by_parts(2, parts, 0, imin, imax, istep, zero, zero, one, zero, zero, one),
            0);
  const PART& b = *part_at(part_slot(30));
  EXPECT_EQ(b.nnode, 3);
  EXPECT_FLOAT_EQ((*b.coords)[0][3], 5.0f);
  EXPECT_EQ(b.iblank_select, 2);
  EXPECT_EQ(part_at(part_slot(10))->nnode, 5);
}

}  // namespace
}  // namespace varnix
