#include "server/store/borders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <map>
#include <set>
#include <string>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/store/data_set.h"
#include "server/store/hash_tables.h"
#include "server/store/iblanking.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/periodic_match.h"
#include "tests/store/block_fixtures.h"
#include "tests/store/topology_fixtures.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::make_part;
using test::Point;
using test::set_elems;

class Borders : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    shared_border_removal = 0;
  }
  void TearDown() override {
    part_table_reset();
    shared_border_removal = 1;
  }
};

int total_border(const PART* p) {
  int n = 0;
  for (int t = 0; t < NUM_BORDER_TYPES; ++t) n += p->num_border_elems[t];
  return n;
}

Point node_xyz(const PART* p, int border_node) {
  const int n = p->border_map[static_cast<size_t>(border_node)];
  const auto& c = *p->coords;
  return {c[0][static_cast<size_t>(n)], c[1][static_cast<size_t>(n)], c[2][static_cast<size_t>(n)]};
}

const std::vector<Point> kTwoHexas{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1},
                                   {1, 1, 1}, {0, 1, 1}, {2, 0, 0}, {2, 1, 0}, {2, 0, 1}, {2, 1, 1}};
const std::vector<std::vector<int>> kTwoHexaRows{{1, 2, 3, 4, 5, 6, 7, 8}, {2, 9, 10, 3, 6, 11, 12, 7}};

TEST_F(Borders, SingleHexaHasSixFacesEightNodesAndItselfAsParent) {
  PART* p = make_part(0, 1, test::unit_element(HEXA8));
  set_elems(0, HEXA8, {test::identity_row(HEXA8)});
  ASSERT_EQ(build_border_hash(0), 1);
  EXPECT_EQ(p->num_border_elems[QUAD4], 6);
  EXPECT_EQ(total_border(p), 6);
  EXPECT_EQ(p->num_border_nodes, 8);
  for (int i = 0; i < 6; ++i) {
    int type = -1, elem = -1;
    ASSERT_EQ(get_border_parent(p, i, &type, &elem), 1);
    EXPECT_EQ(type, HEXA8);
    EXPECT_EQ(elem, 0);
  }
  int type = 0, elem = 0;
  EXPECT_EQ(get_border_parent(p, 6, &type, &elem), -1);
}

TEST_F(Borders, TwoHexasSharingAFaceLoseThatFace) {
  PART* p = make_part(0, 1, kTwoHexas);
  set_elems(0, HEXA8, kTwoHexaRows);
  ASSERT_EQ(build_border_hash(0), 1);
  EXPECT_EQ(p->num_border_elems[QUAD4], 10);
  EXPECT_EQ(p->num_border_nodes, 12);
  for (int r = 0; r < 10; ++r) {
    bool all_on_shared = true;
    for (int j = 0; j < 4; ++j) all_on_shared &= node_xyz(p, p->ele_con_border[QUAD4][r][j])[0] == 1.0f;
    EXPECT_FALSE(all_on_shared) << r;
  }
}

// Newell normal of a polygon.
std::array<double, 3> normal_of(const std::vector<Point>& v) {
  std::array<double, 3> n{0, 0, 0};
  for (size_t i = 0; i < v.size(); ++i) {
    const Point& a = v[i];
    const Point& b = v[(i + 1) % v.size()];
    n[0] += (a[1] - b[1]) * (a[2] + b[2]);
    n[1] += (a[2] - b[2]) * (a[0] + b[0]);
    n[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  return n;
}

// Every face of every 3-D type points away from its element, and every quadratic border
// element carries the middle of each of its edges in edge order.
TEST_F(Borders, FacesOfEveryTypePointOutwardAndCarryTheirMidNodes) {
  for (int t = TRIA3; t <= HEXA20; ++t) {
    SCOPED_TRACE(element_type_table[t].keyword);
    part_table_reset();
    const std::vector<Point> pts = test::unit_element(t);
    PART* p = make_part(0, 1, pts, t <= QUAD8 ? 1 : 0);
    set_elems(0, t, {test::identity_row(t)});
    ASSERT_EQ(build_border_hash(0), 1);
    EXPECT_EQ(total_border(p), sides_per_element[t]);
    Point centre{0, 0, 0};
    for (const Point& q : pts)
      for (int a = 0; a < 3; ++a) centre[a] += q[a] / static_cast<float>(pts.size());
    for (int bt = BAR2; bt < NUM_BORDER_TYPES; ++bt) {
      const int corners = bt == BAR2 || bt == BAR3 ? 2 : bt <= TRIA6 ? 3 : 4;
      const bool quadratic = bt == BAR3 || bt == TRIA6 || bt == QUAD8;
      for (int r = 0; r < p->num_border_elems[bt]; ++r) {
        const int32_t* row = p->ele_con_border[bt][r];
        std::vector<Point> c;
        for (int j = 0; j < corners; ++j) c.push_back(node_xyz(p, row[bt == BAR3 && j == 1 ? 2 : j]));
        if (quadratic) {
          for (int j = 0; j < corners && corners > 2; ++j) {
            const Point m = node_xyz(p, row[corners + j]);
            for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(m[a], (c[j][a] + c[(j + 1) % corners][a]) / 2) << r << " " << j;
          }
          if (bt == BAR3) {
            const Point m = node_xyz(p, row[1]);
            for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(m[a], (c[0][a] + c[1][a]) / 2);
          }
        }
        if (corners < 3) continue;
        const auto n = normal_of(c);
        double out = 0;
        for (int a = 0; a < 3; ++a) {
          double fc = 0;
          for (const Point& q : c) fc += q[a] / corners;
          out += n[a] * (fc - centre[a]);
        }
        EXPECT_GT(out, 0.0) << "border row " << r << " of type " << bt;
      }
    }
  }
}

TEST_F(Borders, VolumePartKeepsItsTrianglesWholeAndDoesNotHashThem) {
  PART* p = make_part(0, 1, test::unit_element(TETRA4));
  set_elems(0, TETRA4, {{1, 2, 3, 4}});
  set_elems(0, TRIA3, {{1, 2, 4}});  // lies on a tetra face; not hashed, so that face stays
  ASSERT_EQ(build_border_hash(0), 1);
  EXPECT_EQ(p->num_border_elems[TRIA3], 5);
  EXPECT_EQ(p->num_border_elems[BAR2], 0);
  int type = 0, elem = 0;
  ASSERT_EQ(get_border_parent(p, 4, &type, &elem), 1);  // the own triangle comes last
  EXPECT_EQ(type, TRIA3);
  EXPECT_EQ(elem, 0);
}

TEST_F(Borders, SurfaceOfTwoTrianglesHasFourBars) {
  PART* p = make_part(0, 1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, 1);
  set_elems(0, TRIA3, {{1, 2, 3}, {2, 4, 3}});
  ASSERT_EQ(build_border_hash(0), 1);
  EXPECT_EQ(p->num_border_elems[BAR2], 4);
  EXPECT_EQ(total_border(p), 4);
  EXPECT_EQ(p->num_border_nodes, 4);
}

TEST_F(Borders, TriangleAndQuadFacesWithTheSameThreeSmallestNodesStay) {
  // Tetra face 1 2 3 and the pyramid base 1 2 3 6 share their three smallest nodes.
  PART* p = make_part(0, 1, std::vector<Point>(6, Point{0, 0, 0}));
  set_elems(0, TETRA4, {{1, 2, 3, 4}});
  set_elems(0, PYRAMID5, {{1, 2, 3, 6, 5}});
  ASSERT_EQ(build_border_hash(0), 1);
  EXPECT_EQ(p->num_border_elems[TRIA3], 8);
  EXPECT_EQ(p->num_border_elems[QUAD4], 1);
}

TEST_F(Borders, CorruptConnectivityFailsWithErrorFiveAndAnEmptyBorder) {
  PART* p = make_part(0, 1, kTwoHexas);
  set_elems(0, HEXA8, kTwoHexaRows);
  ASSERT_EQ(build_border_hash(0), 1);
  for (int bad : {0, 13, -7}) {
    (*p->ele_con[HEXA8])[1][5] = bad;
    error_state = 0;
    EXPECT_EQ(build_border_hash(0), -1);
    EXPECT_EQ(error_state, ERR_BAD_PART);
    EXPECT_EQ(total_border(p), 0);
    EXPECT_EQ(p->num_border_nodes, 0);
  }
  // A corrupt lower-type element copied whole is caught as well.
  (*p->ele_con[HEXA8])[1][5] = 11;
  set_elems(0, BAR2, {{1, 40}});
  EXPECT_EQ(build_border_hash(0), -1);
}

// Whatever allocation fails, the border either is complete or has zero counts; it never
// keeps part node numbers in its rows.
TEST_F(Borders, FailedAllocationsEndWithZeroCounts) {
  bool saw_tran = false;
  bool saw_flag = false;
  for (long n = 1; n < 60; ++n) {
    // Every pass starts from nothing, scratch and hash storage included, so that the n-th
    // request is the same allocation in every pass.
    test::reset_all_state();
    PART* p = make_part(0, 1, kTwoHexas);
    set_elems(0, HEXA8, kTwoHexaRows);
    testing::internal::CaptureStdout();
    alloc_fail_after(n);
    const int rc = build_border_hash(0);
    alloc_fail_after(0);
    const std::string out = testing::internal::GetCapturedStdout();
    saw_flag |= out.find("E> Error allocating for F_flag array\n") != std::string::npos;
    saw_tran |= out.find("E> Error allocating for F_tran array\n") != std::string::npos;
    if (rc == 1) {
      EXPECT_EQ(p->num_border_elems[QUAD4], 10);
      EXPECT_EQ(p->num_border_nodes, 12);
      break;
    }
    EXPECT_EQ(total_border(p), 0) << n;
    EXPECT_EQ(p->num_border_nodes, 0) << n;
  }
  EXPECT_TRUE(saw_flag);
  (void)saw_tran;  // F_tran is reached only when it must grow, which this loop may skip
}

TEST_F(Borders, CompactionMovesParentsWithTheirRows) {
  PART* p = make_part(0, 1, test::unit_element(PENTA6));
  set_elems(0, PENTA6, {test::identity_row(PENTA6)});
  ASSERT_EQ(build_border_hash(0), 1);
  ASSERT_EQ(p->num_border_elems[TRIA3], 2);
  ASSERT_EQ(p->num_border_elems[QUAD4], 3);
  // Give each border element a parent that names it, then drop tria row 0 and quad row 1.
  for (int i = 0; i < 5; ++i) set_border_parent(p, i, 90 + i, 100 + i);
  const int keep_quad0 = p->ele_con_border[QUAD4][0][1];
  const int keep_quad2 = p->ele_con_border[QUAD4][2][1];
  p->ele_con_border[TRIA3][0][0] = -1;
  p->ele_con_border[QUAD4][1][0] = -1;
  ASSERT_EQ(compact_border_elems(0), 1);
  EXPECT_EQ(p->num_border_elems[TRIA3], 1);
  EXPECT_EQ(p->num_border_elems[QUAD4], 2);
  const int want[3] = {101, 102, 104};
  for (int i = 0; i < 3; ++i) {
    int type = 0, elem = 0;
    ASSERT_EQ(get_border_parent(p, i, &type, &elem), 1);
    EXPECT_EQ(elem, want[i]);
    EXPECT_EQ(type, want[i] - 10);
  }
  EXPECT_EQ(p->ele_con_border[QUAD4][0][1], keep_quad0);
  EXPECT_EQ(p->ele_con_border[QUAD4][1][1], keep_quad2);
}

TEST_F(Borders, ParentTypeReadsBackUnsigned) {
  PART* p = make_part(0, 1, test::unit_element(HEXA8));
  set_elems(0, HEXA8, {test::identity_row(HEXA8)});
  ASSERT_EQ(build_border_hash(0), 1);
  set_border_parent(p, 2, 40000, 7);
  int type = 0, elem = 0;
  ASSERT_EQ(get_border_parent(p, 2, &type, &elem), 1);
  EXPECT_EQ(type, 40000);
  EXPECT_EQ(elem, 7);
}

// A single hexa whose nodes carry ids; node ids 5 and 9 sit on border nodes 2 and 7.
PART* hexa_with_ids(int slot, int number) {
  PART* p = make_part(slot, number, test::unit_element(HEXA8));
  set_elems(slot, HEXA8, {test::identity_row(HEXA8)});
  EXPECT_EQ(inpart_alloc(slot, NODEID, 0, 9, 1, 1), 1);
  for (int n = 1; n <= 8; ++n) p->nodeid[static_cast<size_t>(n)] = 100 + n;
  p->nodeid[2] = 5;
  p->nodeid[7] = 9;
  return p;
}

TEST_F(Borders, MatchByNodeIdsPairsBorderNodes) {
  shared_border_removal = 1;
  Model_match_array.num_pairs = 2;
  Model_match_array.pairs = {5, 9, 5, 4242};  // the second names an id the part lacks
  PART* p = hexa_with_ids(0, 1);
  ASSERT_EQ(build_border_hash(0), 1);
  EXPECT_EQ(p->border_match_built, 1);
  EXPECT_EQ(p->border_match[2], 7);
  EXPECT_EQ(p->border_match[7], -2);
  for (int k : {1, 3, 4, 5, 6, 8}) EXPECT_EQ(p->border_match[static_cast<size_t>(k)], 0);
}

TEST_F(Borders, MatchIsKeptUnlessConnectivityChanges) {
  shared_border_removal = 1;
  Model_match_array.num_pairs = 1;
  Model_match_array.pairs = {5, 9};
  PART* p = hexa_with_ids(0, 1);
  ASSERT_EQ(build_border_hash(0), 1);
  Model_match_array.pairs = {9, 5};
  ASSERT_EQ(build_border_hash(0), 1);
  EXPECT_EQ(p->border_match[2], 7);
  Geom_change = CONN_CHANGE;
  ASSERT_EQ(build_border_hash(0), 1);
  Geom_change = NO_CHANGE;
  EXPECT_EQ(p->border_match[7], 2);
  EXPECT_EQ(p->border_match[2], -7);
}

// The readers' node-id map lives in table 2 between part builds; building a border with
// its match in between must leave it readable.
TEST_F(Borders, BorderBuildsBetweenPartBuildsKeepTheReadersNodeMap) {
  ASSERT_NE(init_hash_table(2, 11, 3), nullptr);
  for (int id = 1; id <= 30; ++id) {
    int v = id * 7;
    ASSERT_EQ(hash_lookup_int_t2(id, 1, &v), 0);
  }
  shared_border_removal = 1;
  Model_match_array.num_pairs = 1;
  Model_match_array.pairs = {5, 9};
  PART* p = hexa_with_ids(0, 1);
  ASSERT_EQ(build_border_hash(0), 1);
  ASSERT_EQ(p->border_match_built, 1);
  PART* q = hexa_with_ids(1, 2);
  ASSERT_EQ(build_border_hash(1), 1);
  EXPECT_EQ(q->border_match[2], 7);
  for (int id = 1; id <= 30; ++id) {
    int v = -1;
    ASSERT_EQ(hash_lookup_int_t2(id, 0, &v), 1) << id;
    EXPECT_EQ(v, id * 7);
  }
}

// Block matching pairs the first and the last plane along the part's direction.
TEST_F(Borders, BlockMatchPairsFirstAndLastPlanes) {
  struct Case {
    int axis;
    int dims[3];
    std::vector<std::array<int, 2>> pairs;  // part node pairs
  };
  const Case cases[] = {
      {1, {3, 2, 1}, {{1, 3}, {4, 6}}},
      {2, {2, 3, 1}, {{1, 5}, {2, 6}}},
      {3, {2, 1, 3}, {{1, 5}, {2, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.axis);
    part_table_reset();
    Model_match_array = MODEL_MATCH{};
    Model_match_array.block_match_flag = 1;
    Model_match_array.block_match_axis[3] = c.axis;
    PART* p = make_part(0, 1, std::vector<Point>(6, Point{0, 0, 0}));
    p->structured_kind = 1;
    p->file_lab_num = 3;
    for (int a = 0; a < 3; ++a) p->ijk[a].count = c.dims[a];
    // Border node k is part node 7 - k (so the numbering is not the identity).
    p->num_border_nodes = 6;
    ASSERT_EQ(inpart_alloc(0, BORDMAP, 0, 7, 1, 1), 1);
    for (int k = 1; k <= 6; ++k) p->border_map[static_cast<size_t>(k)] = 7 - k;
    ASSERT_EQ(build_border_match(0), 1);
    EXPECT_EQ(p->border_match_built, 1);
    for (auto [h, g] : c.pairs) {
      EXPECT_EQ(p->border_match[static_cast<size_t>(7 - h)], 7 - g);
      EXPECT_EQ(p->border_match[static_cast<size_t>(7 - g)], -(7 - h));
    }
  }
}

TEST_F(Borders, BlockMatchSkipsNodesOffTheBorderAndBeyondTheNodeCount) {
  Model_match_array.block_match_flag = 1;
  Model_match_array.block_match_axis[3] = 1;
  PART* p = make_part(0, 1, std::vector<Point>(6, Point{0, 0, 0}));
  p->structured_kind = 1;
  p->file_lab_num = 3;
  p->ijk[0].count = 3;
  p->ijk[1].count = 2;
  p->ijk[2].count = 4;  // planes beyond the part's nodes
  p->num_border_nodes = 4;
  ASSERT_EQ(inpart_alloc(0, BORDMAP, 0, 5, 1, 1), 1);
  const int map[5] = {0, 1, 3, 4, 5};  // node 6 is not a border node
  for (int k = 1; k <= 4; ++k) p->border_map[static_cast<size_t>(k)] = map[k];
  ASSERT_EQ(build_border_match(0), 1);
  EXPECT_EQ(p->border_match[1], 2);  // nodes 1 and 3
  EXPECT_EQ(p->border_match[2], -1);
  EXPECT_EQ(p->border_match[3], 0);  // node 4's partner 6 is off the border
  EXPECT_EQ(p->border_match[4], 0);
}

// The border of a part as lists of part nodes, one per border element of the types given.
std::vector<std::vector<int>> border_faces(const PART* p, std::initializer_list<int> types) {
  std::vector<std::vector<int>> faces;
  for (int t : types)
    for (int r = 0; r < p->num_border_elems[t]; ++r) {
      std::vector<int> f;
      for (int j = 0; j < nodes_per_element[t]; ++j)
        f.push_back(p->border_map[static_cast<size_t>(p->ele_con_border[t][r][j])]);
      faces.push_back(f);
    }
  return faces;
}

Point part_xyz(const PART* p, int n) {
  const auto& c = *p->coords;
  return {c[0][static_cast<size_t>(n)], c[1][static_cast<size_t>(n)], c[2][static_cast<size_t>(n)]};
}

// Every directed edge of a closed, consistently wound surface is met once in each direction.
void expect_closed(const std::vector<std::vector<int>>& faces) {
  std::map<std::pair<int, int>, int> directed;
  for (const auto& f : faces)
    for (size_t i = 0; i < f.size(); ++i) ++directed[{f[i], f[(i + 1) % f.size()]}];
  for (const auto& [e, n] : directed) {
    EXPECT_EQ(n, 1) << e.first << "-" << e.second;
    EXPECT_EQ(directed.count({e.second, e.first}), 1u) << "edge " << e.first << "-" << e.second << " is open";
  }
}

// The volume a closed surface encloses, positive when its faces wind outward.
double enclosed_volume(const PART* p, const std::vector<std::vector<int>>& faces) {
  double v = 0;
  for (const auto& f : faces)
    for (size_t i = 1; i + 1 < f.size(); ++i) {
      const Point a = part_xyz(p, f[0]), b = part_xyz(p, f[i]), c = part_xyz(p, f[i + 1]);
      v += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
            a[2] * (b[0] * c[1] - b[1] * c[0])) /
           6.0;
    }
  return v;
}

TEST_F(Borders, PartlyBlankedHexaCellsGiveTheFacesOfTheirShape) {
  // Two hexa cells along i; node 3 (i 2, j 0, k 0), a corner of the second cell only, is
  // blanked. In view the second cell loses that corner; the complement shows only the
  // corner itself, and the unblanked first cell is absent from it.
  struct Case {
    int select;
    double volume;
    int tria3, quad4;
  };
  for (Case c : {Case{1, 2.0 - 1.0 / 6.0, -1, -1}, Case{0, 1.0 / 6.0, 4, 0}}) {
    SCOPED_TRACE(c.select);
    test::reset_all_state();
    shared_border_removal = 0;
    data_type = 0;
    const int slot = test::make_block_part(1, 3, 2, 2, true);
    ASSERT_GE(slot, 0);
    PART* p = Parts[static_cast<size_t>(slot)].get();
    p->iblank_select = c.select;
    (*p->iblank)[3].value = 0;
    ASSERT_EQ(block_assign_cell_codes(slot), 1);
    ASSERT_EQ((*p->iblank)[1].cell_code & CELL_STATE_MASK, static_cast<uint32_t>(CELL_PARTIAL));
    ASSERT_EQ(build_border_hash(slot), 1);
    const auto faces = border_faces(p, {TRIA3, QUAD4});
    EXPECT_EQ(static_cast<int>(faces.size()), total_border(p));
    if (c.tria3 >= 0) {
      EXPECT_EQ(p->num_border_elems[TRIA3], c.tria3);
      EXPECT_EQ(p->num_border_elems[QUAD4], c.quad4);
    }
    expect_closed(faces);
    EXPECT_NEAR(enclosed_volume(p, faces), c.volume, 1e-6);
    // Parents: the whole first cell as a hexa, the second cell's faces as blanked-side codes
    // by their node count.
    int plain[8], blanked_faces = 0;
    for (int index = 0; index < total_border(p); ++index) {
      int type = 0, elem = 0;
      ASSERT_EQ(get_border_parent(p, index, &type, &elem), 1);
      const int t = index < p->num_border_elems[TRIA3] ? TRIA3 : QUAD4;
      const int row = t == TRIA3 ? index : index - p->num_border_elems[TRIA3];
      if (type == HEXA8) {
        EXPECT_EQ(elem, 0);
        continue;
      }
      ++blanked_faces;
      EXPECT_EQ(elem, 1);
      EXPECT_EQ(type, BLANKED_SIDE_CODE + nodes_per_element[t]);
      ASSERT_EQ(block_plain_cell_nodes(slot, HEXA8, 1, plain, 0), 1);
      for (int j = 0; j < nodes_per_element[t]; ++j) {
        const int node = p->border_map[static_cast<size_t>(p->ele_con_border[t][row][j])];
        EXPECT_NE(std::find(plain, plain + 8, node), plain + 8) << "a node of the parent cell";
        if (c.select == 1) {
          EXPECT_NE(node, 3) << "the blanked corner is not in view";
        }
      }
    }
    EXPECT_GT(blanked_faces, 0);
  }
}

TEST_F(Borders, PartlyBlankedQuadCellGivesTheEdgesOfItsTriangle) {
  // Two quad cells along i; the corner (2, 0) of the second is blanked, leaving a triangle
  // that shares the edge x = 1 with the first cell: five bars around both.
  data_type = 0;
  const int slot = test::make_block_part(1, 3, 2, 1, true);
  ASSERT_GE(slot, 0);
  PART* p = Parts[static_cast<size_t>(slot)].get();
  ASSERT_EQ(p->cell_type, QUAD4);
  ASSERT_EQ(block_assign_cell_codes(slot), 1);
  ASSERT_EQ(build_border_hash(slot), 1);
  ASSERT_EQ(p->num_border_elems[BAR2], 6);
  const auto full = border_faces(p, {BAR2});
  double full_area = 0;
  for (const auto& e : full) {
    const Point a = part_xyz(p, e[0]), b = part_xyz(p, e[1]);
    full_area += (a[0] * b[1] - b[0] * a[1]) / 2;
  }
  EXPECT_NEAR(std::abs(full_area), 2.0, 1e-6);

  (*p->iblank)[3].value = 0;
  ASSERT_EQ(block_assign_cell_codes(slot), 1);
  ASSERT_EQ(build_border_hash(slot), 1);
  ASSERT_EQ(p->num_border_elems[BAR2], 5);
  const auto bars = border_faces(p, {BAR2});
  // One loop, all bars running the same way: each node starts one bar and ends one.
  std::map<int, int> starts, ends;
  for (const auto& b : bars) {
    ++starts[b[0]];
    ++ends[b[1]];
  }
  EXPECT_EQ(starts.size(), 5u);
  for (const auto& [n, k] : starts) {
    EXPECT_EQ(k, 1) << n;
    EXPECT_EQ(ends[n], 1) << n;
  }
  double area = 0;
  int from_triangle = 0;
  for (int index = 0; index < 5; ++index) {
    const Point a = part_xyz(p, bars[static_cast<size_t>(index)][0]),
                b = part_xyz(p, bars[static_cast<size_t>(index)][1]);
    area += (a[0] * b[1] - b[0] * a[1]) / 2;
    int type = 0, elem = 0;
    ASSERT_EQ(get_border_parent(p, index, &type, &elem), 1);
    if (type == BLANKED_SIDE_CODE + 2) {
      ++from_triangle;
      EXPECT_EQ(elem, 1);
    } else {
      EXPECT_EQ(type, QUAD4);
      EXPECT_EQ(elem, 0);
    }
    EXPECT_NE(bars[static_cast<size_t>(index)][0], 3);
    EXPECT_NE(bars[static_cast<size_t>(index)][1], 3);
  }
  EXPECT_EQ(from_triangle, 2);
  // The triangle's edges wind the same way as the quad cells' edges.
  EXPECT_NEAR(area, full_area * 1.5 / 2.0, 1e-6);
}

}  // namespace
}  // namespace varnix
