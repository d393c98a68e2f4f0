/*
 * Checks the nodal gradient routines by giving an element a field whose gradient is known and
 * multiplying their two outputs together. N holds a node's derivatives along the natural axes and
 * G the inverse Jacobian, nine doubles per node, so the sum over k of G[3 * ax + k] * N[3 * k] is
 * the derivative of component 0 along axis ax. check() builds the element, fills the nodes, calls
 * the routine through call_grad and compares node by node; the last three tests read the blocks
 * directly. The return value counts the nodes whose Jacobian cannot be inverted.
 */
#include "server/elements/nodal_gradients.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "server/store/data_set.h"
#include "tests/elements/element_fixtures.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::ElementFixture;
using Field = std::function<std::array<double, 3>(double, double, double)>;  // value, and its gradient below
using Grad = std::function<std::array<double, 3>(double, double, double)>;

class NodalGradients : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    // Set after the reset, so the tests run with 0 whatever the reset leaves here.
    model_is_2d = 0;
  }
};

// N and G must have room for nine doubles per node of the type. Types not listed end in the
// 20-node hexahedron, so a new type needs its own case before check() can take it.
int call_grad(int type, const ElementFixture& e, const double* f, double* N, double* G) {
  const float* const* c = e.rows;
  const int* nd = e.nodes.data();
  switch (type) {
    case BAR2: return elem_grad_bar2(nd, c, f, N, G);
    case TRIA3: return elem_grad_tria3(nd, c, f, N, G, nullptr);
    case TRIA6: return elem_grad_tria6(nd, c, f, N, G, nullptr);
    case QUAD4: return elem_grad_quad4(nd, c, f, N, G, nullptr);
    case QUAD8: return elem_grad_quad8(nd, c, f, N, G, nullptr);
    case TETRA4: return elem_grad_tetra4(nd, c, f, N, G);
    case TETRA10: return elem_grad_tetra10(nd, c, f, N, G);
    case PYRAMID5: return elem_grad_pyramid5(nd, c, f, N, G);
    case PYRAMID13: return elem_grad_pyramid13(nd, c, f, N, G);
    case PENTA6: return elem_grad_penta6(nd, c, f, N, G);
    case PENTA15: return elem_grad_penta15(nd, c, f, N, G);
    case HEXA8: return elem_grad_hexa8(nd, c, f, N, G);
    default: return elem_grad_hexa20(nd, c, f, N, G);
  }
}

// Checks the combined derivative of component 0 at every node against `grad` (for 2-D
// types, against its projection onto the element's plane with unit normal `normal`).
void check(int type, const test::Affine& a, const std::function<double(double, double, double)>& f, const Grad& grad,
           const double* normal, double tol, int expect_singular = 0) {
  SCOPED_TRACE(element_type_keyword(type));
  ElementFixture e(type, a);
  // Node numbers start at 1, so the first triple stays unused. Only component 0 is filled; the
  // other two remain zero.
  double field[3 * (MAX_ELEMENT_NODES + 1)] = {};
  for (int i = 1; i <= e.n; ++i) field[3 * i] = f(e.x[i], e.y[i], e.z[i]);  // float nodes: exact positions
  double N[9 * MAX_ELEMENT_NODES], G[9 * MAX_ELEMENT_NODES];
  for (double& v : G) v = 77.0;  // a previous element's leftovers
  for (double& v : N) v = 0.0;
  EXPECT_EQ(call_grad(type, e, field, N, G), expect_singular);
  // Relies on the type codes being ordered bars, then shells, then solids. For a shell only k = 0
  // and 1 are summed below, so the third column of G, which may still hold 77, does not enter.
  int dims = type >= FIRST_3D_TYPE ? 3 : (type >= FIRST_2D_TYPE ? 2 : 1);
  for (int i = 1; i <= e.n; ++i) {
    const double* n = N + 9 * (i - 1);
    const double* g = G + 9 * (i - 1);
    // At the apex the natural coordinates collapse and the Jacobian is singular, so no derivative
    // is compared there.
    bool apex = (type == PYRAMID5 || type == PYRAMID13) && i == 5;
    auto want = grad(e.x[i], e.y[i], e.z[i]);
    if (normal) {
      // Shell nodes carry no information across their surface, so the normal part is taken out of
      // the expected gradient: with normal (0, 0, 1), (2, -3, 0.5) becomes (2, -3, 0). This holds
      // only for a unit normal.
      double d = want[0] * normal[0] + want[1] * normal[1] + want[2] * normal[2];
      for (int c = 0; c < 3; ++c) want[c] -= d * normal[c];
    }
    for (int ax = 0; ax < 3; ++ax) {
      double s = 0;
      for (int k = 0; k < dims; ++k) s += g[3 * ax + k] * n[3 * k + 0];
      if (apex) {
        EXPECT_EQ(g[3 * ax], 0.0) << "apex G must be zeroed, not left over";
        continue;
      }
      EXPECT_NEAR(s, want[ax], tol) << "node " << i << " axis " << ax;
    }
  }
}

TEST_F(NodalGradients, LinearFieldsAreExactAtEveryNodeOfEveryType) {
  auto f = [](double x, double y, double z) { return 2.0 * x - 3.0 * y + 0.5 * z + 7.0; };
  auto g = [](double, double, double) { return std::array<double, 3>{2.0, -3.0, 0.5}; };
  for (int type : test::kSolidTypes)
    check(type, test::kSheared, f, g, nullptr, 1e-4, (type == PYRAMID5 || type == PYRAMID13) ? 1 : 0);
  // The tilted plane of the 2-D fixtures: normal of (1.2, 0.2, 0.5) x (0.3, 0.8, -0.4).
  double a[3] = {1.2, 0.2, 0.5}, b[3] = {0.3, 0.8, -0.4};
  // Gives (-0.48, 0.63, 0.90), of length about 1.199, which is divided out because check() needs a
  // unit normal. The two vectors must stay in step with test::kTilted.
  double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (double& c : n) c /= len;
  for (int type : test::kShellTypes) check(type, test::kTilted, f, g, n, 1e-4);
}

TEST_F(NodalGradients, QuadraticFieldsAreExactOnQuadraticTypes) {
  auto f = [](double x, double y, double z) { return x * x + 0.5 * x * y - y * z + 0.3 * z * z + x; };
  auto g = [](double x, double y, double z) {
    return std::array<double, 3>{2 * x + 0.5 * y + 1, 0.5 * x - z, -y + 0.6 * z};
  };
  // An affine map keeps a quadratic field quadratic in natural coordinates, so quadratic shape
  // functions reproduce it up to rounding.
  for (int type : {TETRA10, PENTA15, HEXA20}) check(type, test::kSheared, f, g, nullptr, 1e-4);
  double zn[3] = {0, 0, 1};
  // The zero third row and column put the nodes at z = 3, so zn is the plane's normal and the -y +
  // 0.6 * z component drops out of the expectation.
  test::Affine flat{{{1.2, 0.3, 0}, {0.2, 0.8, 0}, {0, 0, 0}}, {1.0, 2.0, 3.0}};
  for (int type : {TRIA6, QUAD8}) check(type, flat, f, g, zn, 1e-4);
}

TEST_F(NodalGradients, TetraBlocksAreEqualAndUnitTetraGivesUnitXDerivative) {
  ElementFixture t(TETRA4, test::kIdentity);
  double field[3 * 21] = {};
  // The field is x itself, so its x derivative is 1 throughout.
  for (int i = 1; i <= 4; ++i) field[3 * i] = t.x[i];
  double N[9 * 20] = {}, G[9 * 20] = {};
  EXPECT_EQ(elem_grad_tetra4(t.nodes.data(), t.rows, field, N, G), 0);
  // A linear tetrahedron has one constant Jacobian, so nodes 2 to 4 must repeat the blocks of node
  // 1.
  for (int i = 1; i < 4; ++i)
    for (int k = 0; k < 9; ++k) {
      EXPECT_DOUBLE_EQ(G[9 * i + k], G[k]);
      EXPECT_DOUBLE_EQ(N[9 * i + k], N[k]);
    }
  EXPECT_DOUBLE_EQ(G[0] * N[0] + G[1] * N[3] + G[2] * N[6], 1.0);
}

TEST_F(NodalGradients, BarAlongZGivesSlopeOverLength) {
  ElementFixture bar(BAR2, test::kIdentity);
  bar.x[1] = bar.x[2] = 0.f;
  bar.z[1] = 1.f;
  bar.z[2] = 5.f;
  double field[9] = {0, 0, 0, 2.0, 0, 0, 10.0, 0, 0};
  double N[18] = {}, G[18] = {};
  EXPECT_EQ(elem_grad_bar2(bar.nodes.data(), bar.rows, field, N, G), 0);
  for (int b = 0; b < 2; ++b) {
    // The value rises from 2 to 10 over a length of 5 - 1 = 4, a slope of 2. Offset 6 is the z row
    // of G, offset 0 its x row.
    EXPECT_NEAR(G[9 * b + 6] * N[9 * b], 8.0 / 4.0, 1e-12);
    EXPECT_NEAR(G[9 * b + 0] * N[9 * b], 0.0, 1e-12);
  }
}

TEST_F(NodalGradients, DegenerateElementZeroesItsInverseBlocks) {
  ElementFixture flat(HEXA8, test::kIdentity);
  for (int i = 1; i <= 8; ++i) flat.z[i] = 0.f;
  double field[3 * 21] = {};
  double N[9 * 20] = {}, G[9 * 20];
  for (double& v : G) v = 5.0;
  // With z = 0 at all nodes the Jacobian is singular at each of the 8, and 8 * 9 = 72 entries must
  // be overwritten. The 5.0 put in beforehand shows that zeros are really written.
  EXPECT_EQ(elem_grad_hexa8(flat.nodes.data(), flat.rows, field, N, G), 8);
  for (int k = 0; k < 72; ++k) EXPECT_EQ(G[k], 0.0);
}

}  // namespace
}  // namespace varnix
