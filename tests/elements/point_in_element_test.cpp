#include "server/elements/point_in_element.h"

#include <gtest/gtest.h>

#include <cmath>

#include "server/native/unbuilt.h"
#include "tests/elements/element_fixtures.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::ElementFixture;

class PointInElement : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    model_is_2d = 0;
  }
};

struct Outcome {
  int code;
  double w[MAX_ELEMENT_NODES + 1];
  double xi, eta, zeta;
  int counter;
};

Outcome run(const ElementFixture& e, double x, double y, double z, const float* vectors = nullptr,
            double* vec = nullptr) {
  Outcome o{};
  o.xi = newton_start_coords[0][e.type];
  o.eta = newton_start_coords[1][e.type];
  o.zeta = newton_start_coords[2][e.type];
  o.counter = -7;
  o.code = point_in_element_nodes(e.type, x, y, z, e.nodes.data(), e.rows[0], e.rows[1], e.rows[2], vectors,
                                  nullptr, 0, o.w, &o.xi, &o.eta, &o.zeta, vec, &o.counter);
  return o;
}

// Natural points inside, on faces and at corners of each type.
std::vector<std::array<double, 3>> probe_points(int type) {
  switch (type) {
    case TRIA3: case TRIA6:
      return {{0.2, 0.3, 0}, {1, 0, 0}, {0, 0, 0}, {0.5, 0.5, 0}, {0, 0.4, 0}};
    case QUAD4: case QUAD8:
      return {{0.2, -0.3, 0}, {-1, -1, 0}, {1, 1, 0}, {1, 0.3, 0}, {0.6, -1, 0}};
    case TETRA4: case TETRA10:
      return {{0.2, 0.3, 0.1}, {1, 0, 0}, {0, 0, 0}, {0, 0.3, 0.3}, {0.3, 0.3, 0.4}};
    case PYRAMID5: case PYRAMID13:
      return {{0.2, -0.3, -0.4}, {-1, -1, -1}, {1, 1, -1}, {0.3, 0.2, -1}, {1, 0.2, 0.2}};
    case PENTA6: case PENTA15:
      return {{0.2, 0.3, 0.1}, {1, 0, -1}, {0, 0, 1}, {0.3, 0.3, 1}, {0, 0.5, 0.2}};
    default:
      return {{0.2, -0.3, 0.4}, {-1, -1, 1}, {1, 1, -1}, {1, 0.2, 0.3}, {0.1, 0.2, -1}};
  }
}

TEST_F(PointInElement, InsideFaceAndCornerPointsMapBackWithUnitWeights) {
  for (int type = TRIA3; type <= HEXA20; ++type) {
    for (const auto* a : {&test::kIdentity, type <= QUAD8 ? &test::kTilted : &test::kSheared}) {
      ElementFixture e(type, *a);
      for (auto q : probe_points(type)) {
        SCOPED_TRACE(::testing::Message() << element_type_keyword(type) << " at " << q[0] << "," << q[1] << ","
                                          << q[2] << (a == &test::kIdentity ? " reference" : " distorted"));
        auto p = e.map(q[0], q[1], q[2]);
        Outcome o = run(e, p[0], p[1], p[2]);
        ASSERT_EQ(o.code, POINT_INSIDE);
        double s = 0, m[3] = {0, 0, 0};
        for (int i = 1; i <= e.n; ++i) {
          s += o.w[i];
          m[0] += o.w[i] * e.dx[i];
          m[1] += o.w[i] * e.dy[i];
          m[2] += o.w[i] * e.dz[i];
        }
        EXPECT_NEAR(s, 1.0, 1e-12);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[c], p[c], 1e-4);
        EXPECT_GE(o.counter, 0);
        EXPECT_LE(o.counter, 51);
      }
    }
  }
}

// Natural points just beyond each side, in face-code order.
std::vector<std::array<double, 3>> beyond_sides(int type) {
  switch (type) {
    case TRIA3: case TRIA6:
      return {{0.6, 0.6, 0}, {-0.2, 0.4, 0}, {0.4, -0.2, 0}};
    case QUAD4: case QUAD8:
      return {{-1.3, 0.2, 0}, {0.2, 1.3, 0}, {1.3, -0.2, 0}, {-0.2, -1.3, 0}};
    case TETRA4: case TETRA10:
      return {{0.4, 0.4, 0.4}, {-0.1, 0.3, 0.3}, {0.3, -0.1, 0.3}, {0.3, 0.3, -0.1}};
    case PYRAMID5: case PYRAMID13:
      return {{-1.2, 0.1, -0.5}, {0.1, -1.2, -0.5}, {1.2, 0.1, -0.5}, {0.1, 1.2, -0.5}, {0.1, 0.1, -1.3}};
    case PENTA6: case PENTA15:
      return {{0.6, 0.6, 0}, {-0.2, 0.4, 0.1}, {0.4, -0.2, 0.1}, {0.3, 0.3, -1.2}, {0.3, 0.3, 1.2}};
    default:
      return {{-1.2, 0.1, 0.2}, {0.1, 1.2, 0.2}, {1.2, 0.1, 0.2}, {0.1, -1.2, 0.2}, {0.1, 0.2, -1.2}, {0.1, 0.2, 1.2}};
  }
}

TEST_F(PointInElement, OutsidePointsNameTheSideTheyLieBeyond) {
  for (int type = TRIA3; type <= HEXA20; ++type) {
    ElementFixture e(type, type <= QUAD8 ? test::kTilted : test::kSheared);
    auto pts = beyond_sides(type);
    ASSERT_EQ(static_cast<int>(pts.size()), sides_per_element[type]);
    for (int side = 0; side < sides_per_element[type]; ++side) {
      SCOPED_TRACE(::testing::Message() << element_type_keyword(type) << " side " << side);
      auto q = pts[side];
      auto p = e.map(q[0], q[1], q[2]);
      Outcome o = run(e, p[0], p[1], p[2]);
      EXPECT_EQ(o.code, side);
      // The named side's corners are the ones nearest the point in natural space.
      const ElementSide& s = element_sides[type][side];
      double centre[3] = {0, 0, 0};
      for (int k = 0; k < s.count; ++k)
        for (int c = 0; c < 3; ++c) centre[c] += test::kernel_node_point(type, s.nodes[k])[c] / s.count;
      for (int other = 0; other < sides_per_element[type]; ++other) {
        if (other == side || type == PYRAMID5 || type == PYRAMID13) continue;
        const ElementSide& t = element_sides[type][other];
        double oc[3] = {0, 0, 0};
        for (int k = 0; k < t.count; ++k)
          for (int c = 0; c < 3; ++c) oc[c] += test::kernel_node_point(type, t.nodes[k])[c] / t.count;
        double d1 = 0, d2 = 0;
        for (int c = 0; c < 3; ++c) {
          d1 += (q[c] - centre[c]) * (q[c] - centre[c]);
          d2 += (q[c] - oc[c]) * (q[c] - oc[c]);
        }
        EXPECT_LT(d1, d2) << "side " << other << " is nearer";
      }
    }
  }
}

TEST_F(PointInElement, SlightlyOutsideInNaturalCoordinatesStillCountsInside) {
  ElementFixture t(TETRA4, test::kIdentity);
  auto p = t.map(-0.005, 0.3, 0.3);
  EXPECT_EQ(run(t, p[0], p[1], p[2]).code, POINT_INSIDE);
  // A point on the side shared by two hexahedra is inside both.
  ElementFixture a(HEXA8, test::kIdentity);
  test::Affine shifted{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {2, 0, 0}};
  ElementFixture b(HEXA8, shifted);
  EXPECT_EQ(run(a, 1.0, 0.1, 0.2).code, POINT_INSIDE);
  EXPECT_EQ(run(b, 1.0, 0.1, 0.2).code, POINT_INSIDE);
}

TEST_F(PointInElement, PointOffAShellSurfaceGives98) {
  for (int type : test::kShellTypes) {
    SCOPED_TRACE(element_type_keyword(type));
    ElementFixture e(type, test::kIdentity);  // in z = 0
    auto p = e.map(0.2, 0.2, 0);
    EXPECT_EQ(run(e, p[0], p[1], 0.02).code, POINT_OFF_SURFACE);
    EXPECT_EQ(run(e, p[0], p[1], 0.005).code, POINT_INSIDE);
  }
}

TEST_F(PointInElement, DegenerateElementsGive99) {
  ElementFixture flat(TETRA4, test::kIdentity);
  flat.z[3] = 0.0f;
  EXPECT_EQ(run(flat, 0.2, 0.2, 0.0).code, POINT_DEGENERATE);
  ElementFixture line(TRIA3, test::kIdentity);
  line.y[2] = 0.0f;
  line.x[2] = 0.5f;  // all three corners on the x axis
  EXPECT_EQ(run(line, 0.3, 0.0, 0.0).code, POINT_DEGENERATE);
  ElementFixture bar(BAR2, test::kIdentity);
  bar.x[2] = bar.x[1];
  EXPECT_EQ(run(bar, 0.3, 0.0, 0.0).code, POINT_DEGENERATE);
}

TEST_F(PointInElement, TypesWithoutATestGiveOne) {
  ElementFixture e(HEXA8, test::kIdentity);
  for (int type : {0, 15, 16, -3}) {
    double w[21], xi = 0, eta = 0, zeta = 0;
    int counter = 0;
    EXPECT_EQ(point_in_element_nodes(type, 0, 0, 0, e.nodes.data(), e.rows[0], e.rows[1], e.rows[2], nullptr,
                                     nullptr, 0, w, &xi, &eta, &zeta, nullptr, &counter),
              1);
  }
}

TEST_F(PointInElement, BarsAlwaysAcceptWithWeightsSummingToOne) {
  ElementFixture bar(BAR2, test::kSheared);
  Outcome o = run(bar, 50.0, -20.0, 7.0);
  EXPECT_EQ(o.code, POINT_INSIDE);
  EXPECT_EQ(o.counter, 0);
  EXPECT_NEAR(o.w[1] + o.w[2], 1.0, 1e-12);
  auto mid = bar.map(0, 0, 0);
  o = run(bar, mid[0], mid[1], mid[2]);
  EXPECT_NEAR(o.w[1], 0.5, 1e-6);
}

TEST_F(PointInElement, AxisAlignedEdgeUsesTinyToleranceButStillAccepts) {
  // Node 1 to node 2 is parallel to the y axis, so the iteration runs to 100 epsilons.
  test::Affine far{{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}, {1000, 1000, 1000}};
  ElementFixture e(HEXA8, far);
  Outcome o = run(e, 1000.3, 1000.7, 999.1);
  EXPECT_EQ(o.code, POINT_INSIDE);
  EXPECT_LE(o.counter, 51);
  EXPECT_NEAR(o.xi, 0.15, 1e-5);
  EXPECT_NEAR(o.eta, 0.35, 1e-5);
  EXPECT_NEAR(o.zeta, -0.45, 1e-5);
}

TEST_F(PointInElement, InsidePointGivesCurlOfNodeVectors) {
  // v = omega x r with omega = (1, 2, 3) has curl 2 omega, on a sheared tetra10 and hexa20.
  for (int type : {TETRA10, HEXA20, PENTA6}) {
    SCOPED_TRACE(element_type_keyword(type));
    ElementFixture e(type, test::kSheared);
    std::vector<float> v(3 * (e.n + 1), 0.f);
    for (int i = 1; i <= e.n; ++i) {
      double r[3] = {e.dx[i], e.dy[i], e.dz[i]};
      v[3 * i + 0] = static_cast<float>(2 * r[2] - 3 * r[1]);
      v[3 * i + 1] = static_cast<float>(3 * r[0] - 1 * r[2]);
      v[3 * i + 2] = static_cast<float>(1 * r[1] - 2 * r[0]);
    }
    auto q = probe_points(type)[0];
    auto p = e.map(q[0], q[1], q[2]);
    double vec[3] = {9, 9, 9};
    ASSERT_EQ(run(e, p[0], p[1], p[2], v.data(), vec).code, POINT_INSIDE);
    EXPECT_NEAR(vec[0], 2.0, 1e-4);
    EXPECT_NEAR(vec[1], 4.0, 1e-4);
    EXPECT_NEAR(vec[2], 6.0, 1e-4);
  }
}

TEST_F(PointInElement, SidesTableMatchesNeighbourMapNumbering) {
  // Quad and tria side k joins local nodes k+1 and k+2 cyclically.
  for (int type : test::kShellTypes) {
    int corners = type <= TRIA6 ? 3 : 4;
    for (int k = 0; k < corners; ++k) {
      EXPECT_EQ(element_sides[type][k].nodes[0], k + 1);
      EXPECT_EQ(element_sides[type][k].nodes[1], (k + 1) % corners + 1);
    }
  }
  EXPECT_EQ(element_sides[HEXA20][5].count, 4);
  EXPECT_EQ(element_sides[PYRAMID13][4].nodes[3], 2);
}

}  // namespace
}  // namespace varnix
