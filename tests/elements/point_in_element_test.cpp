/*
 * Tests locating a point in an element: from the nodes and a starting guess, the routine solves
 * for natural coordinates and returns a code along with node weights. The code is POINT_INSIDE,
 * the index of the side the point lies beyond, POINT_OFF_SURFACE for shells, POINT_DEGENERATE for
 * unusable elements, or 1 for types without a test. PointInElement passes raw node arrays through
 * run(), while LocateInPart goes through part records, where level, element index, type code and
 * variable choose what is gathered. Both fixtures reset the global state first.
 */
#include "server/elements/point_in_element.h"

#include <gtest/gtest.h>

#include <cmath>

#include "server/native/geometry_file.h"
#include "server/store/borders.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/pvar.h"
#include "tests/elements/element_fixtures.h"
#include "tests/store/block_fixtures.h"
#include "tests/store/struct_part_fixtures.h"
#include "tests/store/topology_fixtures.h"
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

// The result of one call. Weights are indexed from 1 like the nodes, so w[0] carries nothing.
struct Outcome {
  int code;
  double w[MAX_ELEMENT_NODES + 1];
  double xi, eta, zeta;
  int counter;
};

Outcome run(const ElementFixture& e, double x, double y, double z, const float* vectors = nullptr,
            double* vec = nullptr) {
  Outcome o{};
  // xi, eta and zeta are read as the start of the iteration and overwritten with the solution, so
  // they must be loaded for the type before the call.
  o.xi = newton_start_coords[0][e.type];
  o.eta = newton_start_coords[1][e.type];
  o.zeta = newton_start_coords[2][e.type];
  // An impossible count, so that a check for zero or more shows the routine wrote it.
  o.counter = -7;
  o.code = point_in_element_nodes(e.type, x, y, z, e.nodes.data(), e.rows[0], e.rows[1], e.rows[2], vectors, nullptr, 0,
                                  o.w, &o.xi, &o.eta, &o.zeta, vec, &o.counter);
  return o;
}

// Natural points inside, on faces and at corners of each type.
std::vector<std::array<double, 3>> probe_points(int type) {
  // Triangles and tetrahedra use coordinates from 0 to 1 with a sum of at most 1, quads and
  // hexahedra use -1 to 1, and wedges follow the triangle rule in xi and eta with -1 to 1 in zeta.
  // The first point of each list is strictly inside, and the curl test picks that one.
  switch (type) {
    case TRIA3:
    case TRIA6: return {{0.2, 0.3, 0}, {1, 0, 0}, {0, 0, 0}, {0.5, 0.5, 0}, {0, 0.4, 0}};
    case QUAD4:
    case QUAD8: return {{0.2, -0.3, 0}, {-1, -1, 0}, {1, 1, 0}, {1, 0.3, 0}, {0.6, -1, 0}};
    case TETRA4:
    case TETRA10: return {{0.2, 0.3, 0.1}, {1, 0, 0}, {0, 0, 0}, {0, 0.3, 0.3}, {0.3, 0.3, 0.4}};
    case PYRAMID5:
    case PYRAMID13: return {{0.2, -0.3, -0.4}, {-1, -1, -1}, {1, 1, -1}, {0.3, 0.2, -1}, {1, 0.2, 0.2}};
    case PENTA6:
    case PENTA15: return {{0.2, 0.3, 0.1}, {1, 0, -1}, {0, 0, 1}, {0.3, 0.3, 1}, {0, 0.5, 0.2}};
    default: return {{0.2, -0.3, 0.4}, {-1, -1, 1}, {1, 1, -1}, {1, 0.2, 0.3}, {0.1, 0.2, -1}};
  }
}

TEST_F(PointInElement, InsideFaceAndCornerPointsMapBackWithUnitWeights) {
  for (int type = TRIA3; type <= HEXA20; ++type) {
    for (const auto* a : {&test::kIdentity, type <= QUAD8 ? &test::kTilted : &test::kSheared}) {
      ElementFixture e(type, *a);
      for (auto q : probe_points(type)) {
        SCOPED_TRACE(::testing::Message() << element_type_keyword(type) << " at " << q[0] << "," << q[1] << "," << q[2]
                                          << (a == &test::kIdentity ? " reference" : " distorted"));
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
        // Shape functions add to one at any natural point, converged or not, so the sum is held to
        // 1e-12. The position gets 1e-4, since it depends on float nodes and on where the
        // iteration stopped.
        EXPECT_NEAR(s, 1.0, 1e-12);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[c], p[c], 1e-4);
        EXPECT_GE(o.counter, 0);
        // 51 is the count reached when the step cap ends the iteration.
        EXPECT_LE(o.counter, 51);
      }
    }
  }
}

// Natural points just beyond each side, in face-code order.
std::vector<std::array<double, 3>> beyond_sides(int type) {
  // Each point breaks one side's limit: for triangles 0.6 + 0.6 = 1.2 exceeds 1 on side 0, and
  // -0.2 is below 0 on side 1. The order must match element_sides, because the position in the
  // list is compared with the returned code.
  switch (type) {
    case TRIA3:
    case TRIA6: return {{0.6, 0.6, 0}, {-0.2, 0.4, 0}, {0.4, -0.2, 0}};
    case QUAD4:
    case QUAD8: return {{-1.3, 0.2, 0}, {0.2, 1.3, 0}, {1.3, -0.2, 0}, {-0.2, -1.3, 0}};
    case TETRA4:
    case TETRA10: return {{0.4, 0.4, 0.4}, {-0.1, 0.3, 0.3}, {0.3, -0.1, 0.3}, {0.3, 0.3, -0.1}};
    case PYRAMID5:
    case PYRAMID13: return {{-1.2, 0.1, -0.5}, {0.1, -1.2, -0.5}, {1.2, 0.1, -0.5}, {0.1, 1.2, -0.5}, {0.1, 0.1, -1.3}};
    case PENTA6:
    case PENTA15: return {{0.6, 0.6, 0}, {-0.2, 0.4, 0.1}, {0.4, -0.2, 0.1}, {0.3, 0.3, -1.2}, {0.3, 0.3, 1.2}};
    default:
      return {{-1.2, 0.1, 0.2}, {0.1, 1.2, 0.2}, {1.2, 0.1, 0.2}, {0.1, -1.2, 0.2}, {0.1, 0.2, -1.2}, {0.1, 0.2, 1.2}};
  }
}

TEST_F(PointInElement, OutsidePointsNameTheSideTheyLieBeyond) {
  for (int type = TRIA3; type <= HEXA20; ++type) {
    ElementFixture e(type, type <= QUAD8 ? test::kTilted : test::kSheared);
    auto pts = beyond_sides(type);
    // Ends the test if the lengths differ, before pts[side] could read past the end.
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
        // Pyramids skip the distance comparison, so for them the returned code is the whole check.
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
        // Squared distances are enough for ordering. For a hexahedron and side 0, (-1.2, 0.1, 0.2)
        // gives 0.04 + 0.01 + 0.04 = 0.09 to the centre (-1, 0, 0), against 1.44 + 0.81 + 0.04 =
        // 2.29 to (0, 1, 0).
        EXPECT_LT(d1, d2) << "side " << other << " is nearer";
      }
    }
  }
}

TEST_F(PointInElement, SlightlyOutsideInNaturalCoordinatesStillCountsInside) {
  ElementFixture t(TETRA4, test::kIdentity);
  // -0.005 lies just past the side at 0 and is accepted, whereas the -0.1 used among the outside
  // points is not; the tolerance lies between them.
  auto p = t.map(-0.005, 0.3, 0.3);
  EXPECT_EQ(run(t, p[0], p[1], p[2]).code, POINT_INSIDE);
  // A point on the side shared by two hexahedra is inside both.
  ElementFixture a(HEXA8, test::kIdentity);
  // The first hexahedron spans -1 to 1 in x and the second 1 to 3, so x = 1 is xi = 1 in one and
  // xi = -1 in the other. A search over elements can therefore get more than one hit for a point.
  test::Affine shifted{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {2, 0, 0}};
  ElementFixture b(HEXA8, shifted);
  EXPECT_EQ(run(a, 1.0, 0.1, 0.2).code, POINT_INSIDE);
  EXPECT_EQ(run(b, 1.0, 0.1, 0.2).code, POINT_INSIDE);
}

TEST_F(PointInElement, PointOffAShellSurfaceGives98) {
  for (int type : test::kShellTypes) {
    SCOPED_TRACE(element_type_keyword(type));
    ElementFixture e(type, test::kIdentity);  // in z = 0
    // The natural point (0.2, 0.2) is inside both triangles and quads, so only the height decides.
    // At this element size 0.005 off the plane passes and 0.02 does not.
    auto p = e.map(0.2, 0.2, 0);
    EXPECT_EQ(run(e, p[0], p[1], 0.02).code, POINT_OFF_SURFACE);
    EXPECT_EQ(run(e, p[0], p[1], 0.005).code, POINT_INSIDE);
  }
}

TEST_F(PointInElement, DegenerateElementsGive99) {
  ElementFixture flat(TETRA4, test::kIdentity);
  // With node 3 brought down to z = 0 the four corners share a plane and the volume is zero.
  flat.z[3] = 0.0f;
  EXPECT_EQ(run(flat, 0.2, 0.2, 0.0).code, POINT_DEGENERATE);
  ElementFixture line(TRIA3, test::kIdentity);
  line.y[2] = 0.0f;
  line.x[2] = 0.5f;  // all three corners on the x axis
  EXPECT_EQ(run(line, 0.3, 0.0, 0.0).code, POINT_DEGENERATE);
  ElementFixture bar(BAR2, test::kIdentity);
  // Both ends coincide, so the bar has no length along which to place the point.
  bar.x[2] = bar.x[1];
  EXPECT_EQ(run(bar, 0.3, 0.0, 0.0).code, POINT_DEGENERATE);
}

TEST_F(PointInElement, TypesWithoutATestGiveOne) {
  ElementFixture e(HEXA8, test::kIdentity);
  for (int type : {0, 15, 16, -3}) {
    double w[21], xi = 0, eta = 0, zeta = 0;
    int counter = 0;
    // 1 is also the code for side 1, so a caller has to know from the type which of the two is
    // meant.
    EXPECT_EQ(point_in_element_nodes(type, 0, 0, 0, e.nodes.data(), e.rows[0], e.rows[1], e.rows[2], nullptr, nullptr,
                                     0, w, &xi, &eta, &zeta, nullptr, &counter),
              1);
  }
}

TEST_F(PointInElement, BarsAlwaysAcceptWithWeightsSummingToOne) {
  ElementFixture bar(BAR2, test::kSheared);
  // The point is far from the bar, yet the code is POINT_INSIDE with no iteration counted. For
  // bars, then, the code says nothing about distance.
  Outcome o = run(bar, 50.0, -20.0, 7.0);
  EXPECT_EQ(o.code, POINT_INSIDE);
  EXPECT_EQ(o.counter, 0);
  EXPECT_NEAR(o.w[1] + o.w[2], 1.0, 1e-12);
  auto mid = bar.map(0, 0, 0);
  o = run(bar, mid[0], mid[1], mid[2]);
  EXPECT_NEAR(o.w[1], 0.5, 1e-6);
}

TEST_F(PointInElement, AxisAlignedEdgeFarFromTheOriginConvergesLikeAnyOther) {
  // Node 1 to node 2 is parallel to the y axis, far from the origin: the tolerance
  // follows the edge's length, so the iteration stops at once instead of chasing a
  // residual of 100 epsilons to its step cap.
  test::Affine far{{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}, {100000, 100000, 100000}};
  ElementFixture e(HEXA8, far);
  Outcome o = run(e, 100000.3, 100000.7, 99999.1);
  EXPECT_EQ(o.code, POINT_INSIDE);
  EXPECT_LE(o.counter, 1);
  // The map scales by 2 and adds 100000, so xi = 0.3 / 2 = 0.15; likewise 0.7 / 2 = 0.35 and -0.9
  // / 2 = -0.45.
  EXPECT_NEAR(o.xi, 0.15, 1e-5);
  EXPECT_NEAR(o.eta, 0.35, 1e-5);
  EXPECT_NEAR(o.zeta, -0.45, 1e-5);
  // A degenerate first edge (nodes 1 and 2 at one place) keeps the 100 epsilons, which
  // this far from the origin only the step cap ends; the point is still accepted by the
  // inside residual.
  ElementFixture d(HEXA8, far);
  d.y[2] = d.y[1];
  auto p = d.map(0.3, 0.2, -0.4);
  // Near 100000 neighbouring floats are 1/128 apart, so the cast moves an x of 100000.6 to
  // 100000.6015625.
  o = run(d, static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
  EXPECT_EQ(o.code, POINT_INSIDE);
  EXPECT_EQ(o.counter, 51);
}

TEST_F(PointInElement, InsidePointGivesCurlOfNodeVectors) {
  // v = omega x r with omega = (1, 2, 3) has curl 2 omega, on a sheared tetra10 and hexa20.
  for (int type : {TETRA10, HEXA20, PENTA6}) {
    SCOPED_TRACE(element_type_keyword(type));
    ElementFixture e(type, test::kSheared);
    std::vector<float> v(3 * (e.n + 1), 0.f);
    for (int i = 1; i <= e.n; ++i) {
      double r[3] = {e.dx[i], e.dy[i], e.dz[i]};
      // The cross product written out per component. It is linear in the coordinates, so the
      // 6-node wedge can reproduce it as well as the quadratic types.
      v[3 * i + 0] = static_cast<float>(2 * r[2] - 3 * r[1]);
      v[3 * i + 1] = static_cast<float>(3 * r[0] - 1 * r[2]);
      v[3 * i + 2] = static_cast<float>(1 * r[1] - 2 * r[0]);
    }
    auto q = probe_points(type)[0];
    auto p = e.map(q[0], q[1], q[2]);
    // Starts at 9 so that output left unwritten cannot pass for the curl.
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
      // The modulo closes the loop: side 3 of a quad joins nodes 4 and 1.
      EXPECT_EQ(element_sides[type][k].nodes[1], (k + 1) % corners + 1);
    }
  }
  // A side lists its corners, so even the 20-node hexahedron has 4 here, without the mid-side
  // nodes.
  EXPECT_EQ(element_sides[HEXA20][5].count, 4);
  EXPECT_EQ(element_sides[PYRAMID13][4].nodes[3], 2);
}

// Gathering from part records: variable 1 a node vector, 2 a node scalar, 3 an element
// vector, registered before the parts so that their value tables cover them.
class LocateInPart : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    model_is_2d = 0;
    set_undef_value(-999.0f);
    test::make_active_var(1, VECTOR, PER_NODE);
    test::make_active_var(2, SCALAR, PER_NODE);
    test::make_active_var(3, VECTOR, PER_ELEM);
  }
  void TearDown() override { test::reset_all_state(); }

  struct Located {
    int code;
    double w[MAX_ELEMENT_NODES + 1];
    double vec[3];
  };
  static Located locate(PART* p, int level, int element, int type, test::Point at, int variable = -1) {
    Located o{};
    // Reduces the type code to an index into the start table: codes of -101 and below lose the 100
    // as well as the sign (-103 gives 3), other negative codes lose the sign, and positive codes
    // over 14 use entry 0. The tested routine still gets the original code.
    const int t = type < 0 ? (type <= -101 ? -type - 100 : -type) : (type <= 14 ? type : 0);
    double xi = newton_start_coords[0][t], eta = newton_start_coords[1][t], zeta = newton_start_coords[2][t];
    int counter = 0;
    // Set to 7 so that a test expecting 0 proves the output was cleared.
    o.vec[0] = o.vec[1] = o.vec[2] = 7.0;
    o.code = locate_in_element(at[0], at[1], at[2], p, level, element, type, o.w, &xi, &eta, &zeta, variable, o.vec,
                               &counter, 0);
    return o;
  }
  // Node values of the variables from fields of the coordinates.
  static void fill_fields(int slot, const Array2<float>& c, std::vector<std::unique_ptr<PVAR>>& table,
                          VEC3 (*vector_field)(float, float, float)) {
    // The table and the coordinates are passed apart from the part, so the same code fills level 0
    // (va) or level 1 (vb). The size comes from nnode in both cases, so a second level must have
    // as many nodes as the first.
    PART& p = *Parts[static_cast<size_t>(slot)];
    const size_t nodes = static_cast<size_t>(p.nnode) + 1;
    for (int v : {1, 2}) {
      auto& pv = table[static_cast<size_t>(v)];
      // An existing PVAR is kept, with any element values it holds; only its node values are
      // replaced below.
      if (!pv) pv = std::make_unique<PVAR>();
      pv->rn = std::make_unique<PVAR_NODES>();
      if (v == 1) pv->rn->vec.assign(nodes, VEC3{});
      else pv->rn->sca.assign(nodes, 0.0f);
    }
    for (size_t n = 1; n < nodes; ++n) {
      const float x = c[0][n], y = c[1][n], z = c[2][n];
      table[1]->rn->vec[n] = vector_field(x, y, z);
      // expect_interpolates repeats this formula for its expected value, so the two must change
      // together.
      table[2]->rn->sca[n] = 2 * x + 3 * y + z;
    }
  }
};

VEC3 swirl(float x, float y, float) { return {-y, x, 0.0f}; }  // curl (0, 0, 2)
VEC3 shear(float x, float, float) { return {0.0f, 0.0f, x}; }  // curl (0, -1, 0)

// Weights map back to the point and interpolate a linear field exactly.
void expect_interpolates(const PART* p, const Array2<float>& c, const std::vector<int>& nodes, const double* w,
                         test::Point at, const Array1<float>& field) {
  double sum = 0, q[3] = {0, 0, 0}, f = 0;
  for (size_t k = 0; k < nodes.size(); ++k) {
    const size_t n = static_cast<size_t>(nodes[k]);
    // Weights start at index 1, the node list at 0.
    sum += w[k + 1];
    for (int a = 0; a < 3; ++a) q[a] += w[k + 1] * c[static_cast<size_t>(a)][n];
    f += w[k + 1] * field[n];
  }
  (void)p;
  EXPECT_NEAR(sum, 1.0, 1e-9);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(q[a], at[static_cast<size_t>(a)], 1e-4);
  EXPECT_NEAR(f, 2 * at[0] + 3 * at[1] + at[2], 1e-4);
}

const std::vector<test::Point> kTwoHexaNodes{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1},
                                             {1, 1, 1}, {0, 1, 1}, {2, 0, 0}, {2, 1, 0}, {2, 0, 1}, {2, 1, 1}};
// Two unit cubes, x from 0 to 1 and from 1 to 2. They share nodes 2, 3, 6 and 7, while nodes 9 to
// 12 belong to the second alone.
const std::vector<std::vector<int>> kTwoHexaRows{{1, 2, 3, 4, 5, 6, 7, 8}, {2, 9, 10, 3, 6, 11, 12, 7}};

TEST_F(LocateInPart, UnstructuredRowsGiveWeightsAndTheCurlOfNodeVectors) {
  PART* p = test::make_part(0, 1, kTwoHexaNodes);
  test::set_elems(0, HEXA8, kTwoHexaRows);
  fill_fields(0, *p->coords, p->va, swirl);
  const test::Point at{1.5f, 0.25f, 0.75f};
  // x = 1.5 puts the point in the second cube, which is element 1: element indices start at 0
  // although node numbers start at 1.
  Located in = locate(p, 0, 1, HEXA8, at, 1);
  ASSERT_EQ(in.code, POINT_INSIDE);
  expect_interpolates(p, *p->coords, kTwoHexaRows[1], in.w, at, p->va[2]->rn->sca);
  EXPECT_NEAR(in.vec[0], 0.0, 1e-4);
  EXPECT_NEAR(in.vec[1], 0.0, 1e-4);
  EXPECT_NEAR(in.vec[2], 2.0, 1e-4);
  // The first element does not hold it; the side it names is the one towards x = 2.
  Located out = locate(p, 0, 0, HEXA8, at);
  EXPECT_GE(out.code, 0);
  EXPECT_LE(out.code, 5);
  // An element-located vector gives the element's stored value.
  ASSERT_EQ(inpvar_alloc(0, 0, 3, PER_ELEM, 1), 1);
  p->va[3]->re->type[HEXA8].vec[1][0] = {4.0f, 5.0f, 6.0f};
  Located ev = locate(p, 0, 1, HEXA8, at, 3);
  EXPECT_EQ(ev.code, POINT_INSIDE);
  EXPECT_EQ(ev.vec[0], 4.0);
  EXPECT_EQ(ev.vec[2], 6.0);
  // A scalar variable leaves the vector output cleared.
  EXPECT_EQ(locate(p, 0, 1, HEXA8, at, 2).vec[2], 0.0);
}

TEST_F(LocateInPart, UndefinedValueAtOneNodeGives99OnlyWithTheFlag) {
  PART* p = test::make_part(0, 1, kTwoHexaNodes);
  test::set_elems(0, HEXA8, kTwoHexaRows);
  fill_fields(0, *p->coords, p->va, swirl);
  ASSERT_EQ(inpvar_alloc(0, 0, 3, PER_ELEM, 1), 1);
  // Node 10 belongs to the second cube only, and one undefined component out of three is enough.
  // The element value is spoiled the same way for variable 3.
  p->va[1]->rn->vec[10][0] = undef_value;
  p->va[3]->re->type[HEXA8].vec[1][0][0] = undef_value;
  const test::Point at{1.5f, 0.5f, 0.5f};
  for (int v : {1, 3}) {
    SCOPED_TRACE(v);
    // With the flag at 0 the undefined value does not affect the code. With it at 1 the element
    // becomes unusable and its eight weights are set to undef_value, so they cannot be mistaken
    // for a result.
    Vars[static_cast<size_t>(v)]->any_undef = 0;
    EXPECT_EQ(locate(p, 0, 1, HEXA8, at, v).code, POINT_INSIDE);
    Vars[static_cast<size_t>(v)]->any_undef = 1;
    Located o = locate(p, 0, 1, HEXA8, at, v);
    EXPECT_EQ(o.code, POINT_DEGENERATE);
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(o.w[k], undef_value) << k;
    // The other element has no undefined node or value.
    EXPECT_NE(locate(p, 0, 0, HEXA8, {0.5f, 0.5f, 0.5f}, v).code, POINT_DEGENERATE);
  }
}

TEST_F(LocateInPart, LevelOneUsesTheSecondGeometryAndValues) {
  PART* p = test::make_part(0, 1, kTwoHexaNodes);
  test::set_elems(0, HEXA8, kTwoHexaRows);
  fill_fields(0, *p->coords, p->va, swirl);
  // The second level: the same cells moved by 10 in x, with values of another field.
  p->nnode2 = p->nnode;
  p->coords2.make() = *p->coords;
  for (int n = 1; n <= p->nnode; ++n) (*p->coords2)[0][static_cast<size_t>(n)] += 10.0f;
  p->ele_con2[HEXA8].share_from(p->ele_con[HEXA8]);
  p->num_elems2[HEXA8] = 2;
  // fill_fields indexes this table directly, so it must have its size before the call.
  p->vb.resize(p->va.size());
  // shear has curl (0, -1, 0) and swirl (0, 0, 2), so the vector checked below shows which level's
  // values were read.
  fill_fields(0, *p->coords2, p->vb, shear);
  const test::Point at{11.5f, 0.5f, 0.25f};
  Located o = locate(p, 1, 1, HEXA8, at, 1);
  ASSERT_EQ(o.code, POINT_INSIDE);
  expect_interpolates(p, *p->coords2, kTwoHexaRows[1], o.w, at, p->vb[2]->rn->sca);
  EXPECT_NEAR(o.vec[1], -1.0, 1e-4);
  EXPECT_NEAR(o.vec[2], 0.0, 1e-4);
  // At level 0 the second cube ends at x = 2, far from 11.5.
  EXPECT_NE(locate(p, 0, 1, HEXA8, at).code, POINT_INSIDE);
  // Without values at level 1 the variable is simply absent there.
  p->vb[1].reset();
  // The point is still located from the geometry; the vector comes back as zeros and the lack of
  // values does not count as a failure.
  Located none = locate(p, 1, 1, HEXA8, at, 1);
  EXPECT_EQ(none.code, POINT_INSIDE);
  EXPECT_EQ(none.vec[2], 0.0);
}

TEST_F(LocateInPart, BlockCellsGatherTheirNodesFromTheLattice) {
  // 3 x 2 x 2 lattice nodes make 2 cells in a row, indices 0 and 1, which is why index 2 is
  // refused at the end.
  const int slot = test::make_block_part(1, 3, 2, 2);
  ASSERT_GE(slot, 0);
  PART* p = Parts[static_cast<size_t>(slot)].get();
  fill_fields(slot, *p->coords, p->va, swirl);
  const test::Point at{1.75f, 0.5f, 0.25f};
  Located o = locate(p, 0, 1, HEXA8, at, 1);
  ASSERT_EQ(o.code, POINT_INSIDE);
  int nodes[8];
  // Takes the cell's nodes from the block code itself, so the weights are checked against the
  // corner order that locating has to use.
  ASSERT_EQ(block_elem_nodes(slot, HEXA8, 1, nodes, 0), 1);
  expect_interpolates(p, *p->coords, std::vector<int>(nodes, nodes + 8), o.w, at, p->va[2]->rn->sca);
  EXPECT_NEAR(o.vec[2], 2.0, 1e-4);
  EXPECT_NE(locate(p, 0, 0, HEXA8, at).code, POINT_INSIDE);
  // Only the block's cell type, and only its cells.
  EXPECT_EQ(locate(p, 0, 0, QUAD4, at).code, POINT_DEGENERATE);
  EXPECT_EQ(locate(p, 0, 2, HEXA8, at).code, POINT_DEGENERATE);
}

TEST_F(LocateInPart, BadIndicesAndNodesAreUnusableAndOtherCodesHaveNoTest) {
  PART* p = test::make_part(0, 1, kTwoHexaNodes);
  test::set_elems(0, HEXA8, kTwoHexaRows);
  const test::Point at{0.5f, 0.5f, 0.5f};
  // Two elements exist, so 2 is the first index past the end.
  for (int e : {-1, 2, 1000}) EXPECT_EQ(locate(p, 0, e, HEXA8, at).code, POINT_DEGENERATE) << e;
  EXPECT_EQ(locate(p, 0, 0, TETRA4, at).code, POINT_DEGENERATE);  // no tetras
  EXPECT_EQ(locate(p, 1, 0, HEXA8, at).code, POINT_DEGENERATE);   // no second level
  // These codes give 1 rather than POINT_DEGENERATE: there is no test for the code, as opposed to
  // an element that cannot be used.
  for (int t : {0, 15, 16, -7, -103}) EXPECT_EQ(locate(p, 0, 0, t, at).code, 1) << t;
  (*p->ele_con[HEXA8])[0][3] = 13;  // beyond the 12 nodes
  EXPECT_EQ(locate(p, 0, 0, HEXA8, at).code, POINT_DEGENERATE);
  EXPECT_EQ(locate(nullptr, 0, 0, HEXA8, at).code, POINT_DEGENERATE);
}

TEST_F(LocateInPart, BorderElementsMapBackToPartNodes) {
  PART* p = test::make_part(0, 1, kTwoHexaNodes);
  test::set_elems(0, HEXA8, kTwoHexaRows);
  ASSERT_EQ(build_border_hash(0), 1);
  // Find the border face on x = 2 and locate a point on it.
  int face = -1;
  // The search avoids assuming an order of the border faces. Border rows hold border node numbers,
  // which border_map turns into the part node numbers that index the coordinates. The exact
  // comparison works because 2 is stored without rounding.
  for (int r = 0; r < p->num_border_elems[QUAD4] && face < 0; ++r) {
    bool all = true;
    for (int j = 0; j < 4; ++j)
      all &= (*p->coords)[0][static_cast<size_t>(p->border_map[static_cast<size_t>(p->ele_con_border[QUAD4][r][j])])] ==
             2.0f;
    if (all) face = r;
  }
  ASSERT_GE(face, 0);
  EXPECT_EQ(locate(p, 1, face, -QUAD4, {2.0f, 0.5f, 0.5f}).code, POINT_INSIDE) << "border codes use level 0";
  EXPECT_EQ(locate(p, 0, face, -QUAD4, {2.0f, 0.5f, 0.6f}).code, POINT_INSIDE);
  // The point is half a unit off the plane of the face, and a border face is judged like a shell.
  EXPECT_EQ(locate(p, 0, face, -QUAD4, {2.5f, 0.5f, 0.5f}).code, POINT_OFF_SURFACE);
  // One past the last border node, so the row no longer leads to a part node and the element
  // counts as unusable.
  p->ele_con_border[QUAD4][face][0] = p->num_border_nodes + 1;
  EXPECT_EQ(locate(p, 0, face, -QUAD4, {2.0f, 0.5f, 0.5f}).code, POINT_DEGENERATE);
}

TEST_F(LocateInPart, SkinWedgeCellsComeFromTheSkinRecord) {
  ASSERT_EQ(parts_alloc(0), 1);
  ASSERT_EQ(parts_skin_alloc(0), 1);
  PART* skin = Parts[0]->skin.get();
  ASSERT_NE(skin, nullptr);
  skin->gui_part_num = 0;
  skin->nnode = 6;
  // The skin record is filled by hand with one wedge on nodes 1 to 6, so its node arrays need 7
  // entries with index 0 unused.
  ASSERT_EQ(skinpart_alloc(skin, 0, ELECON, PENTA6, 1, 6, 1), 1);
  for (int j = 0; j < 6; ++j) (*skin->ele_con[PENTA6])[0][j] = j + 1;
  skin->num_elems[PENTA6] = 1;
  const std::vector<test::Point> wedge{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  Array2<float>& c = skin->coords.make();
  c.assign(3, Array1<float>(7, 0.0f));
  for (size_t n = 1; n <= 6; ++n)
    for (size_t a = 0; a < 3; ++a) c[a][n] = wedge[n - 1][a];
  // Index 0 plus variables 1 to 3, as registered in SetUp; only variable 1 gets values here.
  skin->va.resize(4);
  skin->va[1] = std::make_unique<PVAR>();
  skin->va[1]->rn = std::make_unique<PVAR_NODES>();
  skin->va[1]->rn->vec.assign(7, VEC3{});
  for (size_t n = 1; n <= 6; ++n) skin->va[1]->rn->vec[n] = swirl(c[0][n], c[1][n], c[2][n]);
  Vars[1]->any_undef = 1;
  skin->va[1]->rn->vec[6][0] = undef_value;  // the skin takes no undefined-value test
  double w[MAX_ELEMENT_NODES + 1], xi = newton_start_coords[0][PENTA6], eta = newton_start_coords[1][PENTA6], zeta = 0,
                                   vec[3];
  int counter = 0;
  // 0.2 + 0.2 is below 1 and z = 0.5 is halfway up, so the point is well inside the wedge.
  EXPECT_EQ(locate_in_skin_cell(0.2f, 0.2f, 0.5f, skin, 1, 0, PENTA6, w, &xi, &eta, &zeta, 1, vec, &counter),
            POINT_INSIDE);
  double sum = 0;
  for (int k = 1; k <= 6; ++k) sum += w[k];
  EXPECT_NEAR(sum, 1.0, 1e-9);
  // The record holds one wedge, so cell index 1 is past its end. The HEXA8 request that follows
  // gives 1, the code for a type without a test.
  EXPECT_EQ(locate_in_skin_cell(0.2f, 0.2f, 0.5f, skin, 0, 1, PENTA6, w, &xi, &eta, &zeta, -1, vec, &counter),
            POINT_DEGENERATE);
  EXPECT_EQ(locate_in_skin_cell(0.2f, 0.2f, 0.5f, skin, 0, 0, HEXA8, w, &xi, &eta, &zeta, -1, vec, &counter), 1);
}

}  // namespace
}  // namespace varnix
