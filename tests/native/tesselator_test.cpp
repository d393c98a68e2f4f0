/*
 * Feeds polygons to the tesselator and checks the triangles it writes into the TRIA3 connectivity
 * of a part. A polygon goes through tess_begin_polygon, one tess_add_vertex for each corner and
 * tess_end_polygon, which takes the part and the first row to fill. The tesselator keeps its state
 * between these calls, and the count, code, axis and orientation read afterwards belong to the
 * last polygon. A ring of n distinct corners is expected to give n - 2 triangles, even where it is
 * degenerate.
 */
#include "server/native/tesselator.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "server/core/alloc.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/part_table.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using Tri = std::array<int, 3>;
struct V {
  double x, y, z;
};

class Tesselator : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    auto& con = part.ele_con[TRIA3].make();
    // The rows are reserved before any polygon is ended. A full polygon of 1000 corners needs 998
    // of them, and row 1099 is the last.
    ASSERT_GE(D2FASTCALLOC(con, 1100, 3), 0);
  }

  // Feeds the polygon (node numbers 1..n) and returns the triangles made.
  std::vector<Tri> run(const std::vector<V>& poly, int row = 0) {
    tess_begin_polygon();
    // The number passed with a corner is what the triangles hold, so the expected lists below name
    // nodes from 1, not positions in poly.
    for (size_t i = 0; i < poly.size(); ++i) tess_add_vertex(poly[i].x, poly[i].y, poly[i].z, static_cast<int>(i) + 1);
    tess_end_polygon(&part, row);
    std::vector<Tri> out;
    for (int k = 0; k < tess_triangle_count; ++k) {
      const int32_t* r = (*part.ele_con[TRIA3])[row + k];
      out.push_back({r[0], r[1], r[2]});
    }
    return out;
  }

  PART part;
};

TEST_F(Tesselator, CounterClockwiseSquareGivesTwoEarsFromTheFirstVertex) {
  auto t = run({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  EXPECT_EQ(tess_polygon_axis(), 0);
  EXPECT_EQ(tess_polygon_orientation(), TESS_COUNTER_CLOCKWISE);
  // Cutting off corner 2 gives (1, 2, 3) and leaves the ring 1, 3, 4, which is the second
  // triangle.
  EXPECT_EQ(t, (std::vector<Tri>{{1, 2, 3}, {1, 3, 4}}));
}

TEST_F(Tesselator, ClockwiseSquareGivesTwoTrianglesInRingOrder) {
  auto t = run({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}});
  EXPECT_EQ(tess_polygon_orientation(), TESS_CLOCKWISE);
  ASSERT_EQ(t.size(), 2u);
  // The triangles keep the order of the ring, so they wind clockwise like the polygon; they are
  // not turned round.
  EXPECT_EQ(t, (std::vector<Tri>{{1, 2, 3}, {1, 3, 4}}));
}

TEST_F(Tesselator, SquareInPlaneXEqualsFiveProjectsOntoYZ) {
  // With x the same everywhere, the projection onto XY would be a line without area, so another
  // axis has to be chosen.
  auto t = run({{5, 0, 0}, {5, 1, 0}, {5, 1, 1}, {5, 0, 1}});
  EXPECT_EQ(tess_polygon_axis(), 1);
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(tess_polygon_code(), 0);
}

TEST_F(Tesselator, LShapedHexagonLeavesTheNotchUncovered) {
  auto t = run({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}});
  EXPECT_EQ(tess_polygon_orientation(), TESS_COUNTER_CLOCKWISE);
  // The areas are 1, 0.5, 0.5 and 1. Their sum is 3, the area of the L, so nothing covers the
  // notch and nothing overlaps.
  EXPECT_EQ(t, (std::vector<Tri>{{1, 2, 3}, {1, 3, 4}, {1, 4, 5}, {1, 5, 6}}));
}

TEST_F(Tesselator, LShapedHexagonStartingInTheNotchSkipsTheReflexCorner) {
  // Start at the reflex vertex (1,1): the first corner is no ear and the search moves on.
  auto t = run({{1, 1, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 0}, {2, 0, 0}, {2, 1, 0}});
  ASSERT_EQ(t.size(), 4u);
  // No triangle may hold both (1,2) [node 2] and (2,1) [node 6]: that one would span the notch.
  for (const Tri& tri : t) {
    bool has2 = false, has6 = false;
    for (int n : tri) has2 |= n == 2, has6 |= n == 6;
    EXPECT_FALSE(has2 && has6);
  }
}

TEST_F(Tesselator, CollinearVerticesGiveAFanWithWarning) {
  testing::internal::CaptureStdout();
  auto t = run({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Tesselation Warning: Polygon vertices all co-linear\n"), std::string::npos);
  EXPECT_EQ(tess_polygon_code(), TESS_ALL_COLLINEAR);
  // The triangles have no area, but there are still 5 - 2 = 3 of them, so the number of elements
  // does not depend on the shape.
  EXPECT_EQ(t, (std::vector<Tri>{{1, 2, 3}, {1, 3, 4}, {1, 4, 5}}));
}

TEST_F(Tesselator, TooManyVerticesAreRefusedWithNoTriangles) {
  std::vector<V> poly;
  // The zigzag in y keeps the corners off one line and x keeps them distinct, so only their
  // number, one above the limit, can be the reason for the refusal.
  for (int i = 0; i < 1001; ++i) poly.push_back({static_cast<double>(i), static_cast<double>(i % 2), 0});
  testing::internal::CaptureStdout();
  auto t = run(poly);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Tesselation ERROR: # of Polygon vertices exceeds MAX_TESS_VERT of: 1000\n"), std::string::npos);
  EXPECT_NE(out.find("Tesselation ERROR: No vertices loaded for Polygon\n"), std::string::npos);
  // Ending the refused polygon also reports that no vertices are loaded, yet the code still names
  // the first cause.
  EXPECT_EQ(tess_polygon_code(), TESS_TOO_MANY_VERTICES);
  EXPECT_TRUE(t.empty());
  // The table is free again for the next polygon.
  EXPECT_EQ(run({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).size(), 1u);
}

TEST_F(Tesselator, SmallCasesTable) {
  struct Case {
    std::vector<V> poly;
    size_t triangles;
    int code;
  };
  // Two corners still give one triangle, flagged by the code, while a single corner gives none. In
  // the last case five corners are given and four kept, hence 4 - 2 = 2.
  const std::vector<Case> cases = {
      {{{0, 0, 0}}, 0, TESS_NO_VERTICES},
      {{{0, 0, 0}, {1, 0, 0}}, 1, TESS_TWO_NODED},
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1, 0},
      // A repeated vertex is dropped and does not count.
      {{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 2, 0},
  };
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    auto t = run(c.poly);
    EXPECT_EQ(t.size(), c.triangles);
    EXPECT_EQ(tess_polygon_code(), c.code);
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Coincident vertex removed"), std::string::npos);
  auto tri = run({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  EXPECT_EQ(tri, (std::vector<Tri>{{1, 2, 3}}));
}

TEST_F(Tesselator, PinchedRingEndsWithNMinusTwoTriangles) {
  // A bow-tie and a ring that touches itself at one point: no corner passes the ear test
  // at some stage, the search must still end.
  auto bow = run({{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}});
  EXPECT_EQ(bow.size(), 2u);
  // The point (1, 1) comes as node 3 and as node 6. The two are not neighbours in the ring, so
  // neither is dropped as coincident and six corners give four triangles.
  auto touch = run({{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 0}});
  EXPECT_EQ(touch.size(), 4u);
}

TEST_F(Tesselator, TrianglesGoFromTheGivenRowAndMarkIdsWhenKept) {
  Element_Labels = IDS_GIVEN;
  Ignore_element = 0;
  part.eleid[TRIA3].assign(10, 7);
  // This total runs on from polygon to polygon, unlike tess_triangle_count, so it is set to 0
  // first.
  tess_total_triangles = 0;
  run({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 4);
  // Two triangles from row 4 on fill rows 4 and 5; the ids on either side must keep their 7.
  EXPECT_EQ(part.eleid[TRIA3][3], 7);
  EXPECT_EQ(part.eleid[TRIA3][4], -1);
  EXPECT_EQ(part.eleid[TRIA3][5], -1);
  EXPECT_EQ(part.eleid[TRIA3][6], 7);
  EXPECT_EQ(tess_total_triangles, 2);
}

TEST_F(Tesselator, NoRowsReservedWritesNothing) {
  testing::internal::CaptureStdout();
  // The square needs rows 1099 and 1100, and the second lies past the table.
  auto t = run({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1099);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(t.size(), 1u);  // only the row that exists
}

}  // namespace
}  // namespace varnix
