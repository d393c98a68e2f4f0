#include "server/results/point_queries.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "server/core/wire.h"
#include "server/elements/search_grid.h"
#include "server/store/data_set.h"
#include "tests/results/value_report_reader.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/link_pair.h"
#include "tests/support/mesh_parts.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

float linear(float x, float y, float z) { return test::linear_field(x, y, z); }

class PointQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    set_model_is_2d(0);
    set_node_id_mode(IDS_OFF, 0);
    set_element_id_mode(IDS_OFF, 0);
  }
  void TearDown() override { test::reset_all_state(); }

  // Variables: 1 the linear scalar, 2 the vector (x, 2y, 3z), 3 a tensor, 4 a scalar
  // that no part carries.
  void fields(int slot) {
    if (var_entry(3) == nullptr) {
      ASSERT_EQ(test::fill_query_fields(slot), 1);
      ASSERT_EQ(test::define_test_variable(3, TENSOR, PER_NODE, "t"), 1);
      ASSERT_EQ(test::define_test_variable(4, SCALAR, PER_NODE, "absent"), 1);
    }
    ASSERT_EQ(test::fill_query_fields(slot), 1);
    ASSERT_EQ(test::fill_node_values(
                  slot, 3, [](float, float, float) { return std::array<float, 9>{1, 2, 3, 4, 5, 6, 0, 0, 0}; }),
              1);
  }

  // One "point get query": the reply's head (found, part, element id) and its values.
  struct Reply {
    int found = -1, part = 0, element = 0;
    std::vector<float> node_xyz;
    int node_id = 0;
    std::vector<int> ijk;
    std::vector<float> values;
  };
  Reply get_query(test::LinkPair& lp, std::array<float, 3> p, int variable, int search, int nearest) {
    const int c = lp.peer();
    ccsfar(c, p.data(), 3);
    ccsint(c, variable);
    ccsint(c, search);
    ccsint(c, nearest);
    given_xyz_return_value();
    Reply r;
    ccrint(c, 1, &r.found);
    if (r.found != 1) return r;
    ccrint(c, 1, &r.part);
    ccrint(c, 1, &r.element);
    if (nearest && Node_Labels != IDS_OFF) {
      r.node_xyz.resize(3);
      r.ijk.resize(3);
      int n = 0;
      ccrfar(c, 1, r.node_xyz.data(), 3, &n);
      ccrint(c, 1, &r.node_id);
      ccriar(c, 1, r.ijk.data(), 3, &n);
    }
    float v[16];
    int n = 0;
    EXPECT_EQ(ccrfar(c, 1, v, 16, &n), 0);
    r.values.assign(v, v + n);
    EXPECT_EQ(lp.pending_bytes(), 0);
    return r;
  }
};

TEST_F(PointQueries, GetQueryGivesTheLinearFieldInHexaAndTetraMeshes) {
  for (int mesh = 0; mesh < 2; ++mesh) {
    test::reset_all_state();
    set_model_is_2d(0);
    const test::Lattice L{3, 3, 2, 0.5f, 1.0f, -1.0f, 0.0f};
    const int s = mesh == 0 ? test::make_hexa_mesh(9, L) : test::make_tetra_mesh(9, L);
    fields(s);
    test::LinkPair lp;
    for (const auto& p : {std::array<float, 3>{1.2f, -0.7f, 0.3f}, std::array<float, 3>{2.4f, 0.4f, 0.9f},
                          std::array<float, 3>{1.0f, -1.0f, 0.0f}}) {
      const Reply r = get_query(lp, p, 1, 1, 0);
      ASSERT_EQ(r.found, 1);
      EXPECT_EQ(r.part, 9);
      EXPECT_EQ(r.element, -1);  // no element ids
      ASSERT_EQ(r.values.size(), 1u);
      const float want = linear(p[0], p[1], p[2]);
      EXPECT_NEAR(r.values[0], want, 8 * FLT_EPSILON * std::fabs(want)) << mesh;
    }
    EXPECT_EQ(get_query(lp, {9, 9, 9}, 1, 0, 0).found, 0);
  }
}

TEST_F(PointQueries, GetQuerySendsValuesByKind) {
  const int s = test::make_hexa_mesh(2, test::Lattice{2, 1, 1, 1.0f, 0, 0, 0});
  fields(s);
  test::LinkPair lp;
  // A vector: three values; a tensor: its six components; a variable the part lacks or an
  // index outside the table: an empty array.
  Reply r = get_query(lp, {1.5f, 0.5f, 0.5f}, 2, 1, 0);
  ASSERT_EQ(r.values.size(), 3u);
  EXPECT_NEAR(r.values[1], 1.0f, 1e-6f);
  r = get_query(lp, {1.5f, 0.5f, 0.5f}, 3, 0, 0);
  EXPECT_EQ(r.values, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(get_query(lp, {1.5f, 0.5f, 0.5f}, 4, 0, 0).values.empty());
  EXPECT_TRUE(get_query(lp, {1.5f, 0.5f, 0.5f}, 999, 0, 0).values.empty());
  // A point array of another length is read whole and answered as not found.
  const float four[4] = {1.5f, 0.5f, 0.5f, 0.0f};
  ccsfar(lp.peer(), four, 4);
  ccsint(lp.peer(), 1);
  ccsint(lp.peer(), 1);
  ccsint(lp.peer(), 0);
  given_xyz_return_value();
  int found = -1;
  ccrint(lp.peer(), 1, &found);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(lp.pending_bytes(), 0);
}

TEST_F(PointQueries, TheNearestNodeGivesItsPlaceIdsAndValues) {
  const int s = test::make_block_part(5, 4, 3, 3);
  fields(s);
  PART& p = *Parts[s];
  p.nodeid.assign(static_cast<size_t>(p.nnode) + 1, 0);
  for (int n = 1; n <= p.nnode; ++n) p.nodeid[static_cast<size_t>(n)] = 1000 + n;
  p.eleid[HEXA8].assign(static_cast<size_t>(p.num_cells), 0);
  for (int e = 0; e < p.num_cells; ++e) p.eleid[HEXA8][static_cast<size_t>(e)] = 500 + e;
  set_node_id_mode(IDS_GIVEN, 0);
  set_element_id_mode(IDS_GIVEN, 0);
  test::LinkPair lp;
  const Reply r = get_query(lp, {2.1f, 1.8f, 0.9f}, 1, 1, 1);
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.element, 500 + 2 + 3 * (1 + 2 * 0));
  // The node at (2, 2, 1): block indices 3, 3, 2 (1-based), node 3 + 4 * (2 + 3 * 1).
  EXPECT_EQ(r.node_xyz, (std::vector<float>{2, 2, 1}));
  EXPECT_EQ(r.node_id, 1000 + 3 + 4 * (2 + 3 * 1));
  EXPECT_EQ(r.ijk, (std::vector<int>{3, 3, 2}));
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_FLOAT_EQ(r.values[0], linear(2, 2, 1));
}

TEST_F(PointQueries, ACursorPathWalksAfterOneSearch) {
  const int s = test::make_hexa_mesh(3, test::Lattice{40, 2, 2, 1.0f, 0, 0, 0});
  fields(s);
  test::LinkPair lp;
  ASSERT_EQ(get_query(lp, {0.5f, 0.5f, 0.5f}, 1, 0, 0).found, 1);
  // The search keeps its window in slot 0 of the record; walks never move it.
  const SRCHG& rec = *Parts[s]->srchg;
  const int lo = rec.win_lo[0], hi = rec.win_hi[0], key = rec.win_key[0];
  for (int i = 1; i < 40; ++i) {
    const float x = 0.5f + static_cast<float>(i);
    const Reply r = get_query(lp, {x, 0.5f, 0.5f}, 1, 0, 0);
    ASSERT_EQ(r.found, 1);
    EXPECT_NEAR(r.values[0], linear(x, 0.5f, 0.5f), 1e-4f);
  }
  EXPECT_EQ(rec.win_lo[0], lo);
  EXPECT_EQ(rec.win_hi[0], hi);
  EXPECT_EQ(rec.win_key[0], key);
  // The search flag searches afresh.
  get_query(lp, {20.5f, 0.5f, 0.5f}, 1, 1, 0);
  EXPECT_NE(rec.win_key[0], key);
}

TEST_F(PointQueries, GetNodeFindsANodeOnlyOnItAndSearchesAnotherPartAfresh) {
  const int a = test::make_hexa_mesh(1, test::Lattice{2, 1, 1, 1.0f, 0, 0, 0});
  const int b = test::make_hexa_mesh(2, test::Lattice{2, 1, 1, 1.0f, 5, 0, 0});
  Parts[a]->nodeid.assign(static_cast<size_t>(Parts[a]->nnode) + 1, 0);
  for (int n = 1; n <= Parts[a]->nnode; ++n) Parts[a]->nodeid[static_cast<size_t>(n)] = 70 + n;
  Parts[b]->eleid[HEXA8] = {31, 32};
  test::LinkPair lp;
  const int c = lp.peer();
  auto ask = [&](std::array<float, 3> p, int node, int element, int part, int ijk) {
    ccsflt(c, p[0]);
    ccsflt(c, p[1]);
    ccsflt(c, p[2]);
    ccsint(c, node);
    ccsint(c, element);
    ccsint(c, part);
    ccsint(c, ijk);
    point_get_node();
    std::vector<int> r;
    int v = 0, found = 0;
    ccrint(c, 1, &found);
    r.push_back(found);
    const int more = found != 1 ? 0 : node ? 4 : 1;
    for (int k = 0; k < more; ++k) ccrint(c, 1, &v), r.push_back(v);
    EXPECT_EQ(lp.pending_bytes(), 0);
    return r;
  };
  // On node 8 (1, 0, 1) of part 1: its id; the ijk of an unstructured part is -1.
  EXPECT_EQ(ask({1, 0, 1}, 1, 0, 1, 1), (std::vector<int>{1, 78, -1, -1, -1}));
  EXPECT_EQ(ask({1.001f, 0, 1}, 1, 0, 1, 1), std::vector<int>{0});
  EXPECT_EQ(ask({1, 0, 1}, 1, 0, 44, 1), std::vector<int>{0});
  // Without node ids the id sent is 0.
  EXPECT_EQ(ask({5, 0, 0}, 1, 0, 2, 0), (std::vector<int>{1, 0, -1, -1, -1}));
  // The element form: part 1 (no element ids: -1), then part 2 is searched afresh.
  EXPECT_EQ(ask({0.5f, 0.5f, 0.5f}, 0, 1, 1, 0), (std::vector<int>{1, -1}));
  EXPECT_EQ(ask({6.5f, 0.5f, 0.5f}, 0, 1, 2, 0), (std::vector<int>{1, 32}));
  EXPECT_EQ(ask({0.5f, 0.5f, 0.5f}, 0, 1, 2, 0), std::vector<int>{0});
  EXPECT_EQ(ask({0.5f, 0.5f, 0.5f}, 0, 0, 1, 0), std::vector<int>{0});
}

// "point info" at a point: the reply's ints up to the value report, then the report.
struct InfoReply {
  std::vector<int> head;
  std::vector<int> counts;
  std::vector<std::vector<float>> rows;
};

InfoReply point_info_at(test::LinkPair& lp, std::array<float, 3> p, std::vector<int> parts, int time_flag, int search,
                        std::vector<int> vars) {
  const int c = lp.peer();
  for (float x : p) ccsflt(c, x);
  ccsint(c, static_cast<int>(parts.size()));
  if (!parts.empty()) ccsiar(c, parts.data(), static_cast<int>(parts.size()));
  ccsint(c, time_flag);
  ccsint(c, search);
  ccsint(c, static_cast<int>(vars.size()));
  if (!vars.empty()) ccsiar(c, vars.data(), static_cast<int>(vars.size()));
  point_info();
  InfoReply r;
  int v = 0;
  ccrint(c, 1, &v);
  r.head.push_back(v);
  if (v == 1) {
    const int more = 3 + (Element_Labels != IDS_OFF) + (Node_Labels != IDS_OFF);
    for (int k = 0; k < more; ++k) ccrint(c, 1, &v), r.head.push_back(v);
    test::ValueRows rows = test::read_value_report(c, static_cast<int>(vars.size()));
    r.counts = rows.counts;
    r.rows = rows.rows;
  }
  EXPECT_EQ(lp.pending_bytes(), 0);
  return r;
}

TEST_F(PointQueries, PointInfoGivesPartElementIdsAndTheValueReport) {
  const int cube = test::make_hexa_mesh(4, test::Lattice{2, 2, 2, 1.0f, 0, 0, 0});
  const int sheet = test::make_quad_sheet(3, test::Lattice{2, 2, 0, 1.0f, 0, 0, 2.0f});
  fields(cube);
  fields(sheet);
  Parts[cube]->eleid[HEXA8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Parts[cube]->nodeid.assign(static_cast<size_t>(Parts[cube]->nnode) + 1, 0);
  for (int n = 1; n <= Parts[cube]->nnode; ++n) Parts[cube]->nodeid[static_cast<size_t>(n)] = 40 + n;
  set_node_id_mode(IDS_GIVEN, 0);
  set_element_id_mode(IDS_GIVEN, 0);
  test::LinkPair lp;
  // On the top face of the cube, where the sheet lies too: the volume part answers, with
  // the id of the node nearest to the point, (1, 1, 2) = node 23.
  InfoReply r = point_info_at(lp, {0.9f, 0.8f, 2.0f}, {}, 0, 1, {1, 2, 4});
  EXPECT_EQ(r.head, (std::vector<int>{1, 4, 0, 1 + 2 * 2, HEXA8, 40 + 23}));
  // The variable no part carries has no rows.
  EXPECT_EQ(r.counts, (std::vector<int>{1, 4, 0}));
  ASSERT_EQ(r.rows.size(), 5u);
  EXPECT_NEAR(r.rows[0][0], linear(0.9f, 0.8f, 2.0f), 1e-5f);
  EXPECT_NEAR(r.rows[1][1], 0.9f, 1e-5f);
  // The sheet alone, and a derived part never.
  r = point_info_at(lp, {0.9f, 0.8f, 2.0f}, {3}, 0, 1, {});
  EXPECT_EQ(r.head[1], 3);
  Parts[sheet]->part_type = 21;
  EXPECT_EQ(point_info_at(lp, {0.9f, 0.8f, 2.0f}, {3}, 0, 1, {}).head, std::vector<int>{0});
  // Over 300 variables: everything is read and the point is not found.
  EXPECT_EQ(point_info_at(lp, {0.5f, 0.5f, 0.5f}, {}, 0, 1, std::vector<int>(301, 1)).head, std::vector<int>{0});
}

TEST_F(PointQueries, PointInfoGivesTheLinearFieldInHexaAndTetraMeshes) {
  for (int mesh = 0; mesh < 2; ++mesh) {
    test::reset_all_state();
    set_model_is_2d(0);
    const test::Lattice L{3, 2, 2, 0.5f, 1.0f, -1.0f, 0.0f};
    fields(mesh == 0 ? test::make_hexa_mesh(9, L) : test::make_tetra_mesh(9, L));
    test::LinkPair lp;
    for (const auto& p : {std::array<float, 3>{1.2f, -0.7f, 0.3f}, std::array<float, 3>{2.4f, -0.1f, 0.9f}}) {
      const InfoReply r = point_info_at(lp, p, {9}, 0, 0, {1});
      ASSERT_EQ(r.head[0], 1);
      EXPECT_EQ(r.head[3], mesh == 0 ? HEXA8 : TETRA4);
      const float want = linear(p[0], p[1], p[2]);
      EXPECT_NEAR(r.rows[0][0], want, 8 * FLT_EPSILON * std::fabs(want)) << mesh;
    }
  }
}

TEST_F(PointQueries, ATimeFlagMakesTheNextPointASearchOfItsOwn) {
  const int s = test::make_hexa_mesh(1, test::Lattice{6, 1, 1, 1.0f, 0, 0, 0});
  fields(s);
  Parts[s]->eleid[HEXA8] = {10, 11, 12, 13, 14, 15};
  set_element_id_mode(IDS_GIVEN, 0);
  test::LinkPair lp;
  // From element 5 the walk to the face x = 3 stops in element 3; a fresh search takes
  // element 2, the first of the two in the record.
  point_info_at(lp, {5.5f, 0.5f, 0.5f}, {}, 0, 1, {});
  EXPECT_EQ(point_info_at(lp, {3.0f, 0.5f, 0.5f}, {}, 0, 0, {}).head[3], 13);
  point_info_at(lp, {5.5f, 0.5f, 0.5f}, {}, 0, 0, {});
  EXPECT_EQ(point_info_at(lp, {3.0f, 0.5f, 0.5f}, {}, 1, 0, {}).head[3], 12);
}

}  // namespace
}  // namespace varnix
