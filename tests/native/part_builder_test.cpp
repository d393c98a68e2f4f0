#include "server/native/part_builder.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/native/case_file.h"
#include "server/native/geometry_file.h"
#include "server/store/element_types.h"
#include "server/store/iblanking.h"
#include "server/store/part_table.h"
#include "tests/native/geometry_fixture.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using Reply = test::BuildReply;
using test::create_parts;

std::vector<int> conn(const PART& p, int type) {
  std::vector<int> v;
  const auto& con = *p.ele_con[type];
  for (int m = 0; m < p.num_elems[type]; ++m)
    for (int k = 0; k < nodes_per_element[type]; ++k) v.push_back(con[m][k]);
  return v;
}

class PartBuilder : public ::testing::TestWithParam<test::GeomForm> {
 protected:
  void SetUp() override { restart(); }
  // A fresh server state for the form, with the geometry pattern "g.geo".
  void restart() {
    test::reset_all_state();
    test::prepare_case_state(GetParam(), dir.path());
    std::snprintf(model_geom_pattern, PATH_CAP, "g.geo");
    link = std::make_unique<test::LinkPair>();
  }
  void index(const test::GeomOptions& o = {}) {
    dir.put("g.geo", test::geometry_bytes(GetParam(), o));
    ASSERT_EQ(varnix_geometry_summary("g.geo", 1, 0), 0);
  }
  test::TempDir dir;
  std::unique_ptr<test::LinkPair> link;  // made after the reset, which empties the link table
};

TEST_P(PartBuilder, BuildsUnstructuredPartsWithCompactNumberingAndIds) {
  index();
  Reply r = create_parts(*link, {10, 20});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.numbers, (std::vector<int>{10, 20}));
  EXPECT_EQ(r.labels, (std::vector<int>{10, 20}));
  const PART& a = *part_at(part_slot(10));
  EXPECT_EQ(a.nnode, 5);
  EXPECT_EQ(a.num_elems[TRIA3], 3);
  EXPECT_EQ(conn(a, TRIA3), (std::vector<int>{1, 2, 3, 2, 4, 3, 2, 5, 4}));
  EXPECT_EQ(std::vector<int>(a.nodeid.begin() + 1, a.nodeid.begin() + 6), (std::vector<int>{101, 102, 103, 104, 105}));
  EXPECT_EQ(std::vector<int>(a.eleid[TRIA3].begin(), a.eleid[TRIA3].begin() + 3), (std::vector<int>{1, 2, 3}));
  EXPECT_FLOAT_EQ((*a.coords)[0][5], 2.0f);
  EXPECT_FLOAT_EQ((*a.coords)[2][5], 0.5f);
  EXPECT_STREQ(a.description, "first part");
  const PART& b = *part_at(part_slot(20));
  EXPECT_EQ(b.nnode, 4);
  EXPECT_EQ(conn(b, QUAD4), (std::vector<int>{2, 3, 4, 1}));
  EXPECT_EQ(std::vector<int>(b.fnode_map.begin() + 1, b.fnode_map.begin() + 5), (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(b.eleid[QUAD4][0], 7);
}

TEST_P(PartBuilder, BuildsSteppedIblankedBlockSubRange) {
  index();
  Reply r = create_parts(*link, {30}, true, {{1, 7, 2, 1, 1, 1, 1, 1, 1}}, {1});
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.numbers, (std::vector<int>{30}));
  const PART& p = *part_at(part_slot(30));
  EXPECT_EQ(p.structured_kind, 2);
  EXPECT_EQ(p.from_block, 1u);
  EXPECT_EQ(p.nnode, 4);
  EXPECT_EQ(p.cell_type, BAR2);
  EXPECT_EQ(p.num_cells, 3);
  const float x[4] = {0, 2, 4, 6};
  for (int t = 1; t <= 4; ++t) EXPECT_FLOAT_EQ((*p.coords)[0][static_cast<size_t>(t)], x[t - 1]);
  // Planes 0, 2, 4, 6 have iblank 1, 0, 1, 1; the blanked node loses its id under choice 1.
  EXPECT_EQ(std::vector<int>(p.nodeid.begin() + 1, p.nodeid.begin() + 5), (std::vector<int>{1, -1, 5, 7}));
  EXPECT_EQ(std::vector<int>(p.fnode_map.begin() + 1, p.fnode_map.begin() + 5), (std::vector<int>{1, 3, 5, 7}));
  const auto& ib = *p.iblank;
  // A bar with one blanked end has no collapsed form: under choice 1 it is dropped.
  EXPECT_EQ(ib[0].cell_code & CELL_STATE_MASK, static_cast<uint32_t>(CELL_ABSENT));
  EXPECT_EQ(ib[1].cell_code & CELL_STATE_MASK, static_cast<uint32_t>(CELL_ABSENT));
  EXPECT_EQ(ib[2].cell_code & CELL_STATE_MASK, static_cast<uint32_t>(CELL_FULL));
}

TEST_P(PartBuilder, WithoutPartialCellsMixedCellsAreDroppedWithTheirIds) {
  index();
  Reply r = create_parts(*link, {30}, true, {{1, 7, 2, 1, 1, 1, 1, 1, 1}}, {1});
  ASSERT_EQ(r.status, 0);
  const PART& p = *part_at(part_slot(30));
  EXPECT_EQ(((*p.iblank)[0].cell_code & CELL_STATE_MASK), static_cast<uint32_t>(CELL_ABSENT));
  EXPECT_EQ(p.eleid[BAR2][0], -1);
  EXPECT_EQ(p.eleid[BAR2][2], 3);
  EXPECT_EQ(p.num_elems[BAR2], 1);
}

// A part on every node of the line, one on its first 60% and one triangle of three
// far-apart nodes: the first two read the coordinates they use straight from the file,
// the triangle needs the held list. A `bad` number other than 0 replaces the last node
// number of the first part.
std::string line_geometry(const test::GeomForm& gf, int n, int bad = 0) {
  test::LineGeometry g(gf, n);
  const int m = n * 6 / 10;
  std::vector<int> all, first;
  for (int i = 1; i < n; ++i) all.insert(all.end(), {i, i + 1});
  for (int i = 1; i < m; ++i) first.insert(first.end(), {i + 1, i});
  if (bad != 0) all.back() = bad;
  g.part(1, {{"bar2", 2, all}});
  g.part(2, {{"bar2", 2, first}});
  g.part(3, {{"tria3", 3, {n - 10, 10, n / 2}}});
  return g.w.bytes();
}

TEST_P(PartBuilder, PartsTakeTheirCoordinatesWhateverTheirShareOfTheList) {
  // Each order builds the far-apart triangle once before and once after the large parts;
  // the longer lists are read in several pieces, and the sections of the longest by the
  // helper threads, which also write the node maps and ids of the longest parts (whose
  // coordinates need more digits than the text form gives).
  for (const int n : {100, 70000, 300000, 450000}) {
    if (n > 300000 && GetParam().form == test::FileForm::Ascii) continue;
    for (const std::vector<int>& order : {std::vector<int>{1, 2, 3}, std::vector<int>{3, 2, 1}}) {
      SCOPED_TRACE(testing::Message() << n << " nodes, first part " << order[0]);
      const int m = n * 6 / 10;
      restart();
      dir.put("g.geo", line_geometry(GetParam(), n));
      ASSERT_EQ(varnix_geometry_summary("g.geo", 1, 0), 0);
      EXPECT_FLOAT_EQ(model_extents[5], float(3 * n));
      ASSERT_EQ(create_parts(*link, order).status, 0);
      const struct {
        int part, nnode;
        std::vector<int> globals;  // the part's nodes in local order
      } expect[] = {{1, n, {1, 2, n - 1, n}}, {2, m, {1, 2, m - 1, m}}, {3, 3, {10, n / 2, n - 10}}};
      for (const auto& e : expect) {
        SCOPED_TRACE(e.part);
        const PART& p = *part_at(part_slot(e.part));
        ASSERT_EQ(p.nnode, e.nnode);
        // Only the part on every node has the identity map, and says so.
        EXPECT_EQ(p.fnode_map_identity, e.part == 1);
        const std::vector<int> locals =
            e.nnode == 3 ? std::vector<int>{1, 2, 3} : std::vector<int>{1, 2, e.nnode - 1, e.nnode};
        for (size_t k = 0; k < locals.size(); ++k) {
          const int l = locals[k], g = e.globals[k];
          EXPECT_EQ(p.fnode_map[static_cast<size_t>(l)], g);
          EXPECT_EQ(p.nodeid[static_cast<size_t>(l)], g);
          EXPECT_FLOAT_EQ((*p.coords)[0][static_cast<size_t>(l)], float(g));
          EXPECT_FLOAT_EQ((*p.coords)[2][static_cast<size_t>(l)], float(3 * g));
        }
      }
      EXPECT_EQ(conn(*part_at(part_slot(3)), TRIA3), (std::vector<int>{3, 1, 2}));
      // The line parts' nodes are the first of the list in order, every one of them.
      for (const int number : {1, 2}) {
        const PART& p = *part_at(part_slot(number));
        for (int l = 1; l <= p.nnode; ++l) {
          ASSERT_EQ(p.fnode_map[static_cast<size_t>(l)], l) << number;
          ASSERT_EQ(p.nodeid[static_cast<size_t>(l)], l) << number;
        }
      }
      // The two line parts use every node from 1 on, so they keep the file's numbers.
      const std::vector<int> bars1 = conn(*part_at(part_slot(1)), BAR2), bars2 = conn(*part_at(part_slot(2)), BAR2);
      ASSERT_EQ(bars1.size(), 2u * static_cast<size_t>(n - 1));
      ASSERT_EQ(bars2.size(), 2u * static_cast<size_t>(m - 1));
      for (int i = 1; i < n; ++i) {
        ASSERT_EQ(bars1[2 * static_cast<size_t>(i - 1)], i);
        ASSERT_EQ(bars1[2 * static_cast<size_t>(i - 1) + 1], i + 1);
      }
      for (int i = 1; i < m; ++i) {
        ASSERT_EQ(bars2[2 * static_cast<size_t>(i - 1)], i + 1);
        ASSERT_EQ(bars2[2 * static_cast<size_t>(i - 1) + 1], i);
      }
    }
  }
}

TEST_P(PartBuilder, NodeNumberBeyondTheListFailsThatPartAndLeavesNoMarks) {
  // In the longest list the bad number is in the section's last piece, read by a helper
  // while the others mark theirs.
  for (const int n : {100, 70000, 300000}) {
    SCOPED_TRACE(n);
    restart();
    dir.put("g.geo", line_geometry(GetParam(), n, n + 50));
    ASSERT_EQ(varnix_geometry_summary("g.geo", 1, 0), 0);
    testing::internal::CaptureStdout();
    Reply r = create_parts(*link, {1, 2});
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, ERR_BAD_PART);
    EXPECT_EQ(r.numbers, (std::vector<int>{2}));
    const std::string head = "*** node number: " + std::to_string(n + 50) + " is not one of the " + std::to_string(n) +
                             " nodes ****\n Occurred in part: 1\n";
    EXPECT_NE(said.find(head), std::string::npos);
    EXPECT_NE(said.find("in location 2 of internal element number: " + std::to_string(n - 1) + "\n"),
              std::string::npos);
    // The marks of the failed part are gone: the next one numbers only its own nodes.
    EXPECT_EQ(part_at(part_slot(2))->nnode, n * 6 / 10);
  }
}

TEST_P(PartBuilder, BadNodesAreReportedForTheFirstElementTypeWhateverTheSectionOrder) {
  // Node numbers are checked as each section is read; the report still names the first
  // bad node of the lowest element type, as a check after the whole part would, also when
  // the helper threads read the section (the longest list), each bad node in a piece of
  // its own.
  for (const int n : {100, 70000, 300000}) {
    SCOPED_TRACE(n);
    restart();
    test::LineGeometry g(GetParam(), n);
    std::vector<int> bars;
    for (int i = 1; i < n; ++i) bars.insert(bars.end(), {i, i + 1});
    bars[7] = -3;         // element 4, place 2
    bars[2 * n - 3] = 0;  // a later one of the same type
    g.part(1, {{"tria3", 3, {1, 2, n + 1}}, {"bar2", 2, bars}});
    dir.put("g.geo", g.w.bytes());
    ASSERT_EQ(varnix_geometry_summary("g.geo", 1, 0), 0);
    testing::internal::CaptureStdout();
    Reply r = create_parts(*link, {1});
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, ERR_BAD_PART);
    EXPECT_EQ(part_slot(1), -1);
    EXPECT_NE(said.find("*** node number: -3 is not one of the " + std::to_string(n) +
                        " nodes ****\n Occurred in part: 1\n          in element type: bar2\n"
                        "          in location 2 of internal element number: 4\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("is not one of", said.find("is not one of") + 1), std::string::npos) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, PartBuilder, ::testing::ValuesIn(test::kGeomForms),
                         [](const auto& info) { return std::string(info.param.name); });

class PartBuilderText : public PartBuilder {};

// Lines without words between parts and between sections are skipped by the index and
// by the builder alike.
TEST_P(PartBuilderText, LinesWithoutWordsBetweenPartsAndSectionsAreSkipped) {
  const std::string eol = GetParam().crlf ? "\r\n" : "\n";
  std::string bytes = test::geometry_bytes(GetParam());
  bytes.insert(bytes.find("part 20"), eol + "  " + eol);
  bytes.insert(bytes.find("tria3", bytes.find("tria3") + 1), eol);
  dir.put("g.geo", bytes);
  ASSERT_EQ(varnix_geometry_summary("g.geo", 1, 0), 0);
  EXPECT_EQ(file_part_count, 3);
  EXPECT_EQ(Pbuild[1].elem_counts[TRIA3], 3);
  Reply r = create_parts(*link, {10, 20});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.numbers, (std::vector<int>{10, 20}));
  EXPECT_EQ(conn(*part_at(part_slot(10)), TRIA3), (std::vector<int>{1, 2, 3, 2, 4, 3, 2, 5, 4}));
}

INSTANTIATE_TEST_SUITE_P(Forms, PartBuilderText, ::testing::Values(test::kGeomForms[0], test::kGeomForms[1]),
                         [](const auto& info) { return std::string(info.param.name); });

class PartBuilderFaults : public PartBuilder {};

TEST_P(PartBuilderFaults, MissingNodeIdFailsThatPartOnly) {
  test::GeomOptions o;
  o.missing_id = 999;
  index(o);
  testing::internal::CaptureStdout();
  Reply r = create_parts(*link, {20, 10});
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.status, ERR_BAD_PART);
  EXPECT_EQ(r.numbers, (std::vector<int>{10}));
  EXPECT_NE(said.find("*** node id: 999 has no corresponding node ****\n Occurred in part: 20\n"), std::string::npos);
  EXPECT_NE(said.find("in location 4 of internal element number: 1\n          which is element id: 7\n"),
            std::string::npos);
  EXPECT_EQ(part_slot(20), -1);
  EXPECT_EQ(part_count, 1);
}

TEST_P(PartBuilderFaults, TruncatedStepKeepsEarlierParts) {
  index();
  ASSERT_EQ(create_parts(*link, {10}).status, 0);
  const std::string bytes = test::geometry_bytes(GetParam());
  dir.put("g.geo", bytes.substr(0, bytes.find("quad4") + 20));
  stop_varnix_parts();
  Reply r = create_parts(*link, {20, 30}, false);
  EXPECT_EQ(r.status, ERR_BAD_PART);
  EXPECT_TRUE(r.numbers.empty());
  ASSERT_NE(part_at(part_slot(10)), nullptr);
  EXPECT_EQ(part_at(part_slot(10))->nnode, 5);
  EXPECT_EQ(part_count, 1);
}

TEST_P(PartBuilderFaults, RequestsBeyondTheTableOrOfTheOtherKindBuildNothing) {
  index();
  Reply r = create_parts(*link, {30, 6000, -1, 15});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.numbers.empty());
  // Ranges beyond the block, or below its first plane (as low as INT_MIN), build nothing;
  // the stream stays in step for the next request.
  const std::vector<std::vector<int>> bad = {{1, 8, 1, 1, 1, 1, 1, 1, 1},
                                             {INT_MIN, 7, 1, 1, 1, 1, 1, 1, 1},
                                             {1, INT_MIN, 1, 1, 1, 1, 1, 1, 1},
                                             {1, 7, 1, 1, 1, 1, INT_MIN, INT_MIN, INT_MIN},
                                             {0, 7, 1, 1, 1, 1, 1, 1, 1}};
  for (const auto& range : bad) {
    r = create_parts(*link, {30}, true, {range}, {1});
    EXPECT_EQ(r.status, ERR_BAD_PART) << range[0] << " " << range[1];
    EXPECT_EQ(part_count, 0);
  }
  r = create_parts(*link, {30}, true, {{1, 7, 1, 1, 1, 1, 1, 1, 1}}, {1});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(part_count, 1);
}

TEST_P(PartBuilderFaults, TakenNumberGetsTheFirstFreeOne) {
  index();
  used_part_numbers[10] = 10;
  Reply r = create_parts(*link, {10});
  EXPECT_EQ(r.numbers, (std::vector<int>{1}));
  EXPECT_EQ(r.labels, (std::vector<int>{10}));
}

// Before the client's table every number counts as taken; a file part keeps its label,
// and building it again replaces the part of that number instead of adding a second.
TEST_P(PartBuilderFaults, BeforeAnyTableAFilePartKeepsItsLabel) {
  index();
  for (int& u : used_part_numbers) u = 0;
  for (int round = 0; round < 2; ++round) {
    Reply r = create_parts(*link, {20, 10});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.numbers, (std::vector<int>{20, 10}));
    EXPECT_EQ(part_count, 2);
  }
  ASSERT_GE(part_slot(10), 0);
  ASSERT_GE(part_slot(20), 0);
  EXPECT_EQ(part_at(part_slot(10))->file_lab_num, 10u);
  EXPECT_EQ(part_at(part_slot(20))->file_lab_num, 20u);
  EXPECT_EQ(used_part_numbers[7], 0) << "no number the table holds is handed out or freed";
}

INSTANTIATE_TEST_SUITE_P(Forms, PartBuilderFaults, ::testing::Values(test::kGeomForms[1], test::kGeomForms[2]),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PartNumbering, ConvertsBetweenSchemesAndSortsFaceKeys) {
  test::reset_all_state();
  test::TempDir dir;
  test::prepare_case_state(test::kGeomForms[0], dir.path());
  dir.put("g.geo", test::geometry_bytes(test::kGeomForms[0]));
  ASSERT_EQ(varnix_geometry_summary("g.geo", 1, 0), 0);
  EXPECT_EQ(convert_part_num("file_lab_num", 20, "file_seq_num"), 2);
  EXPECT_EQ(convert_part_num("file_seq_num", 3, "file_lab_num"), 30);
  EXPECT_EQ(convert_part_num("gui_part_num", 0, "internal_num"), -1);
  EXPECT_EQ(convert_part_num("file_lab_num", 31, "file_seq_num"), -1);
  EXPECT_EQ(block_node_count(3, 0), 7);
  EXPECT_EQ(block_node_count(3, 1), 6);
}

}  // namespace
}  // namespace varnix
