/*
 * Checks the kernels that integrate a vector or scalar over a part's surfaces or bars (flow, flow
 * rate, mass-flux average, force, moment, coefficient) against answers worked out by hand. The
 * tests build a small part, give it mostly uniform input through the fixture's helpers, run the
 * kernel and compare the returned number or the stored result. Element numbering sets the sign of
 * a surface's normal, so several tests repeat with it reversed. State lives in the global part and
 * variable tables, so a test that builds part 1 again resets everything in between. Allocation
 * failures are switched on just before one call and off right after it.
 */
#include "server/kernels/flows.h"

#include <cstring>

#include "server/core/alloc.h"
#include "server/store/option_values.h"
#include "server/store/scratch_pool.h"
#include "tests/kernels/kernel_fixture.h"

namespace varnix {
namespace {

using test::KernelTest;

// Input and result variables both get their storage on the part here, before a kernel runs.
// Elements have to be on the part before a per-element variable is filled, since the fill loops
// stop at the element counts of that moment.
class Flows : public KernelTest {
 protected:
  // The unit square in z = 0: one quad4 (counter-clockwise seen from +z unless clockwise),
  // or two tria3.
  int square(bool clockwise = false, bool triangles = false, int number = 1) {
    // The triangles share the diagonal 1-3 and keep the counter-clockwise order, so their normals
    // are +z like the quad's. The clockwise flag has no effect when triangles are asked for.
    const int s = test::make_test_part(number, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    if (triangles) test::add_test_elems(s, TRIA3, {{1, 2, 3}, {1, 3, 4}});
    else if (clockwise) test::add_test_elems(s, QUAD4, {{1, 4, 3, 2}});
    else test::add_test_elems(s, QUAD4, {{1, 2, 3, 4}});
    return s;
  }
  int uniform_vector(int s, VEC3 u, int location = PER_NODE) {
    const int v = var(VECTOR, location);
    PVAR& p = values(s, v);
    if (location == PER_NODE) {
      // Node values are 1-based: entry 0 is not written, and the last one is nnode itself.
      for (int n = 1; n <= part(s)->nnode; ++n) p.rn->vec[static_cast<size_t>(n)] = u;
    } else {
      // Element values are 0-based and kept per element type; a type with no elements on the part
      // runs zero times.
      for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
        for (int j = 0; j < part(s)->num_elems[t]; ++j) p.re->type[static_cast<size_t>(t)].vec[j][0] = u;
    }
    return v;
  }
  int uniform_scalar(int s, float x, int location = PER_NODE) {
    const int v = var(SCALAR, location);
    PVAR& p = values(s, v);
    if (location == PER_NODE) {
      for (int n = 1; n <= part(s)->nnode; ++n) p.rn->sca[static_cast<size_t>(n)] = x;
    } else {
      for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
        for (int j = 0; j < part(s)->num_elems[t]; ++j) p.re->type[static_cast<size_t>(t)].sca[j][0] = x;
    }
    return v;
  }
  int result(int s, int type, int location) {
    const int v = var(type, location);
    values(s, v);
    return v;
  }
  // The plane normal handed to the kernels. The bar tests get their in-plane normal from it, while
  // on the square the sign follows the element numbering even though this stays +z.
  const float up[3] = {0, 0, 1};
};

TEST_F(Flows, UniformFlowThroughTheUnitSquareIsItsNormalSpeedSignedByTheNumbering) {
  struct Case {
    bool clockwise, triangles;
    VEC3 u;
    float flow;
  };
  // Velocity 2 along +z through area 1 gives 2; listing the corners the other way turns the normal
  // to -z and gives -2. Velocity along x lies in the square and gives 0.
  for (const Case c : {Case{false, false, {0, 0, 2}, 2}, Case{true, false, {0, 0, 2}, -2},
                       Case{false, true, {0, 0, 2}, 2}, Case{false, false, {1, 0, 0}, 0}}) {
    SCOPED_TRACE(testing::Message() << c.clockwise << c.triangles << c.u[0]);
    test::reset_all_state();
    const int s = square(c.clockwise, c.triangles);
    for (int location : {PER_NODE, PER_ELEM}) {
      const int u = uniform_vector(s, c.u, location);
      // The flow comes back as the return value; this variable only fills the result argument, and
      // no value is read from it here.
      const int cst = var(CONSTANT, PER_CASE);
      EXPECT_NEAR(pf_flow(u, part(s), cst, up), c.flow, 1e-6);
      const int r = result(s, SCALAR, location);
      // The rate is flux per unit area, not a share of the total: each of the two triangles has
      // area 0.5 and carries a flow of 1, yet its rate is still 2, as is the rate at all four
      // corners.
      EXPECT_EQ(pf_flow_rate(u, part(s), up, r), 1);
      if (location == PER_NODE) {
        for (int n = 1; n <= 4; ++n) EXPECT_NEAR(node(s, r, n), c.flow, 1e-6) << n;
      } else {
        const int t = c.triangles ? TRIA3 : QUAD4;
        for (int j = 0; j < part(s)->num_elems[t]; ++j) EXPECT_NEAR(elem(s, r, t, j), c.flow, 1e-6);
      }
      EXPECT_EQ(pv(s, r).has_defined, 1);
    }
  }
}

TEST_F(Flows, BarsFlowInTheModelPlaneAndAStraightBar3IsItsChord) {
  // A bar2 (0,0,0)-(2,0,0), a bar3 with its middle node, V = (0, 3, 0), N = +z.
  for (bool quadratic : {false, true}) {
    test::reset_all_state();
    const int s = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    // The middle node comes second in the bar3 list. The bar2 joins nodes 1 and 3 directly, so
    // node 2 belongs to no element and its rate is expected to be undefined below.
    if (quadratic) test::add_test_elems(s, BAR3, {{1, 2, 3}});
    else test::add_test_elems(s, BAR2, {{1, 3}});
    const int u = uniform_vector(s, {0, 3, 0});
    // The bar runs along +x, so its normal is N x t = z x x = +y. The flow is the normal speed 3
    // times the length 2, which is 6.
    EXPECT_NEAR(pf_flow(u, part(s), var(CONSTANT, PER_CASE), up), 6.0, 1e-6) << quadratic;
    const int r = result(s, SCALAR, PER_NODE);
    pf_flow_rate(u, part(s), up, r);
    EXPECT_NEAR(node(s, r, 1), 3.0f, 1e-6);
    EXPECT_NEAR(node(s, r, 3), 3.0f, 1e-6);
    EXPECT_EQ(node(s, r, 2), quadratic ? 3.0f : undef_value);
    // A plane normal of no length gives the bars no normal.
    const float none[3] = {0, 0, 0};
    EXPECT_EQ(pf_flow(u, part(s), var(CONSTANT, PER_CASE), none), 0.0);
  }
}

TEST_F(Flows, CoincidentBar3HasAnUndefinedRateAndTheBarsOfASurfaceAreIgnored) {
  // Nodes 1 to 3 lie on one point, so the bar has no length and no direction to take a normal
  // from. Nodes 4 to 6 are kept for the triangle added later.
  const int s = test::make_test_part(1, {{1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  test::add_test_elems(s, BAR3, {{1, 2, 3}});
  const int u = uniform_vector(s, {0, 3, 0}, PER_ELEM);
  const int r = result(s, SCALAR, PER_ELEM);
  pf_flow_rate(u, part(s), up, r);
  EXPECT_EQ(elem(s, r, BAR3, 0), undef_value);
  EXPECT_EQ(pv(s, r).has_undefined, 1);
  // With a triangle beside it the part is a surface: only the triangle's flux counts.
  test::add_test_elems(s, TRIA3, {{4, 5, 6}});
  // A new variable is needed because the first one was filled before the triangle existed. The
  // triangle has area 0.5 and normal +z, so the flow is 0.5 * 4 = 2.
  const int w = uniform_vector(s, {0, 3, 4});
  EXPECT_NEAR(pf_flow(w, part(s), var(CONSTANT, PER_CASE), up), 2.0, 1e-6);
}

TEST_F(Flows, UndefinedNodeLeavesItsElementOutAndANodeWithoutElementsUndefined) {
  // Two quads side by side; node 5 belongs only to the right one, whose node 6 is undefined.
  const int s = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}});
  test::add_test_elems(s, QUAD4, {{1, 2, 3, 4}, {2, 5, 6, 3}});
  const int u = uniform_vector(s, {0, 0, 2});
  pv(s, u).rn->vec[6] = {undef_value, 0, 0};
  const int r = result(s, SCALAR, PER_NODE);
  // The flag that makes the kernels look for undefined input is the one on the result variable,
  // not the one on the velocity. That is why the flow below is also given r.
  Vars[static_cast<size_t>(r)]->any_undef = 1;
  EXPECT_NEAR(pf_flow(u, part(s), r, up), 2.0, 1e-6);
  pf_flow_rate(u, part(s), up, r);
  // Node 2 is shared by both quads; with the right one left out, its value comes from the left one
  // alone.
  EXPECT_NEAR(node(s, r, 2), 2.0f, 1e-6);
  EXPECT_EQ(node(s, r, 5), undef_value);
  EXPECT_EQ(node(s, r, 6), undef_value);
  EXPECT_EQ(pv(s, r).has_undefined, 1);
  // With the flag clear the undefined value is a number like any other.
  Vars[static_cast<size_t>(r)]->any_undef = 0;
  // Node 6 holds z = 0 beside its undefined x, so the right quad's mean normal speed is (2 + 2 + 2
  // + 0) / 4 = 1.5. Together with the left quad's 2 that makes 3.5.
  EXPECT_NEAR(pf_flow(u, part(s), r, up), 3.5, 1e-4);
}

TEST_F(Flows, FailedCountArrayLeavesEveryNodeUndefined) {
  const int s = square();
  const int u = uniform_vector(s, {0, 0, 2});
  const int r = result(s, SCALAR, PER_NODE);
  // Releasing the scratch array makes the kernel allocate it again, so the failure set on the next
  // line has something to hit. The result's own storage is already in place by then.
  temp_array_free(T_SCAL);
  alloc_fail_after(1);
  pf_flow_rate(u, part(s), up, r);
  alloc_fail_after(0);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(node(s, r, n), undef_value);
  EXPECT_EQ(pv(s, r).has_undefined, 1);
  EXPECT_EQ(pv(s, r).has_defined, 0);
}

TEST_F(Flows, QuadraticSurfacesCarryTheUniformFlux) {
  // The unit square as a quad8 and as two tria6, mid nodes on the edges.
  const int s = test::make_test_part(1, {{0, 0, 0},
                                         {1, 0, 0},
                                         {1, 1, 0},
                                         {0, 1, 0},
                                         {0.5f, 0, 0},
                                         {1, 0.5f, 0},
                                         {0.5f, 1, 0},
                                         {0, 0.5f, 0},
                                         {0.5f, 0.5f, 0}});
  // Corners come first, then the mid nodes of edges 1-2, 2-3, 3-4 and 4-1. Node 9, the centre, is
  // used by no element.
  test::add_test_elems(s, QUAD8, {{1, 2, 3, 4, 5, 6, 7, 8}});
  const int u = uniform_vector(s, {0, 0, 2});
  EXPECT_NEAR(pf_flow(u, part(s), var(CONSTANT, PER_CASE), up), 2.0, 1e-6);
  test::reset_all_state();
  const int t = test::make_test_part(1, {{0, 0, 0},
                                         {1, 0, 0},
                                         {1, 1, 0},
                                         {0, 1, 0},
                                         {0.5f, 0, 0},
                                         {1, 0.5f, 0},
                                         {0.5f, 0.5f, 0},
                                         {0.5f, 1, 0},
                                         {0, 0.5f, 0}});
  // The numbering differs from the quad8 part: node 7 is now the middle of the diagonal 1-3 and is
  // shared by both triangles.
  test::add_test_elems(t, TRIA6, {{1, 2, 3, 5, 6, 7}, {1, 3, 4, 7, 8, 9}});
  const int w = uniform_vector(t, {0, 0, 2});
  EXPECT_NEAR(pf_flow(w, part(t), var(CONSTANT, PER_CASE), up), 2.0, 1e-6);
  float c[3];
  // The integral of 2 over area 1 along +z gives 2 in the third component.
  pf_coef(uniform_scalar(t, 2.0f), part(t), var(CONSTANT, PER_CASE), &c[0], &c[1], &c[2], up);
  EXPECT_NEAR(c[2], 2.0f, 1e-6);
}

// ---- mass-flux average ----

TEST_F(Flows, MassFluxAverageOfAUniformScalarIsItAndTheVelocityComesBackBitForBit) {
  const int s = square();
  const int u = uniform_vector(s, {0.3f, -0.2f, 2});
  // One corner differs from the others, so the element mean is not equal to any node's value. If
  // the means were left behind in place of the node values, the comparison would show it.
  pv(s, u).rn->vec[2] = {0.1f, 0.7f, 1.9f};
  const int phi = uniform_scalar(s, 5.0f, PER_ELEM);
  const int rho = uniform_scalar(s, 1.25f);
  const int cst = var(CONSTANT, PER_CASE);
  // Set by hand to a value the data does not call for, so that a call that recomputes the flags
  // instead of restoring them is noticed.
  pv(s, u).has_undefined = 1;
  // Takes in entry 0 as well as the four nodes, both flags and the variable's location, since the
  // work on element means could disturb any of them.
  auto snapshot = [&] {
    std::vector<float> all;
    for (int n = 0; n <= 4; ++n)
      for (float x : pv(s, u).rn->vec[static_cast<size_t>(n)]) all.push_back(x);
    all.push_back(static_cast<float>(pv(s, u).has_defined));
    all.push_back(static_cast<float>(pv(s, u).has_undefined));
    all.push_back(static_cast<float>(Vars[static_cast<size_t>(u)]->vref));
    return all;
  };
  const std::vector<float> before = snapshot();
  float avg = 0.0f;
  // The per-element scalar makes the work run on the velocity's element means.
  EXPECT_EQ(pf_mass_flux_avg(s, u, phi, rho, 0.0f, cst, &avg, up), 0);
  // With a uniform scalar the flux weights cancel: 5 * (mass flux) / (mass flux) = 5, whatever the
  // velocity and density are.
  EXPECT_NEAR(avg, 5.0f, 1e-5);
  EXPECT_EQ(std::memcmp(snapshot().data(), before.data(), before.size() * sizeof(float)), 0);
  // A density constant not above 0: error 11, nothing touched, the output kept.
  avg = 42.0f;
  // A density variable of -1 selects the constant that follows it, here 0. The output is preset to
  // 42 so that any write to it would show.
  std::string log = log_of([&] { EXPECT_EQ(pf_mass_flux_avg(s, u, phi, -1, 0.0f, cst, &avg, up), 11); });
  EXPECT_NE(log.find("Unphysical data, Density value = 0."), std::string::npos);
  EXPECT_EQ(avg, 42.0f);
  // A velocity tangent to the square has no mass flux: 0, not undefined.
  const int t = uniform_vector(s, {1, 0, 0});
  EXPECT_EQ(pf_mass_flux_avg(s, t, phi, -1, 1.0f, cst, &avg, up), 0);
  EXPECT_EQ(avg, 0.0f);
  // A failed scratch array gives the allocator's number and the velocity back.
  temp_array_free(T_VCTR);
  alloc_fail_after(1);
  log = log_of([&] { EXPECT_EQ(pf_mass_flux_avg(s, u, phi, rho, 0.0f, cst, &avg, up), 1); });
  alloc_fail_after(0);
  EXPECT_NE(log.find("Allocating T_VCTR"), std::string::npos);
  EXPECT_EQ(std::memcmp(snapshot().data(), before.data(), before.size() * sizeof(float)), 0);
}

// ---- force, moment, coefficient ----

TEST_F(Flows, PressureOnTheSquarePushesAlongItsNormal) {
  for (int location : {PER_ELEM, PER_NODE}) {
    test::reset_all_state();
    const int s = square();
    const int p = uniform_scalar(s, 3.0f, location);
    const int f = result(s, VECTOR, location);
    // Pressure 3 on area 1 gives the force (0, 0, 3) on the element. At the nodes it is shared out
    // equally, 3 / 4 = 0.75 for each corner.
    EXPECT_EQ(pf_force(p, part(s), f), 1);
    if (location == PER_ELEM) {
      const VEC3 F = pv(s, f).re->type[QUAD4].vec[0][0];
      EXPECT_NEAR(F[0], 0.0f, 1e-6);
      EXPECT_NEAR(F[2], 3.0f, 1e-6);
    } else {
      for (int n = 1; n <= 4; ++n) EXPECT_NEAR(node_vec(s, f, n)[2], 0.75f, 1e-6) << n;
    }
    EXPECT_EQ(pv(s, f).has_defined, 1);
  }
}

TEST_F(Flows, ConstantPressureOnAClosedSurfaceGivesNoForce) {
  // The unit cube's six faces, numbered outward, as quads and as triangles.
  for (bool triangles : {false, true}) {
    test::reset_all_state();
    std::vector<std::array<float, 3>> xyz;
    // x runs fastest, so the corner (i, j, k) is node 1 + i + 2j + 4k; the face lists below rely
    // on this order.
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) xyz.push_back({float(i), float(j), float(k)});
    const int s = test::make_test_part(1, xyz, 2);
    const std::vector<std::vector<int>> faces = {{1, 3, 4, 2}, {5, 6, 8, 7}, {1, 2, 6, 5},
                                                 {3, 7, 8, 4}, {1, 5, 7, 3}, {2, 4, 8, 6}};
    if (triangles) {
      std::vector<std::vector<int>> tris;
      for (const auto& q : faces) {
        // Both triangles start at the quad's first corner and keep its direction round the face,
        // so their normals stay outward.
        tris.push_back({q[0], q[1], q[2]});
        tris.push_back({q[0], q[2], q[3]});
      }
      test::add_test_elems(s, TRIA3, tris);
    } else {
      test::add_test_elems(s, QUAD4, faces);
    }
    const int p = uniform_scalar(s, 2.0f, PER_ELEM);
    const int f = result(s, VECTOR, PER_ELEM);
    pf_force(p, part(s), f);
    // Opposite faces have equal areas and opposite normals, so their forces cancel in the sum. A
    // quad has a force of size 2 * 1 = 2, and a triangle, with half the area, 1.
    double sum[3] = {0, 0, 0};
    const int t = triangles ? TRIA3 : QUAD4;
    for (int j = 0; j < part(s)->num_elems[t]; ++j)
      for (int a = 0; a < 3; ++a) sum[a] += pv(s, f).re->type[static_cast<size_t>(t)].vec[j][0][static_cast<size_t>(a)];
    for (double x : sum) EXPECT_NEAR(x, 0.0, 1e-6);
    // The first face (z = 0, numbered seen from below) pushes down.
    EXPECT_NEAR(pv(s, f).re->type[static_cast<size_t>(t)].vec[0][0][2], triangles ? -1.0f : -2.0f, 1e-6);
  }
}

TEST_F(Flows, UndefinedPressureIntegralGivesAnUndefinedForce) {
  // A pressure that has no values on the part integrates to the undefined value.
  const int s = square();
  // Only the variable is created; without a call to values() the part holds no pressure array for
  // it.
  const int p = var(SCALAR, PER_ELEM);
  const int f = result(s, VECTOR, PER_ELEM);
  Vars[static_cast<size_t>(f)]->any_undef = 1;
  pf_force(p, part(s), f);
  EXPECT_EQ(pv(s, f).re->type[QUAD4].vec[0][0][0], undef_value);
  EXPECT_EQ(pv(s, f).has_undefined, 1);
  EXPECT_EQ(pv(s, f).has_defined, 0);
}

TEST_F(Flows, MomentOfAUnitForceAboutTheOrigin) {
  const int s = test::make_test_part(1, {{1, 0, 0}});
  const int f = uniform_vector(s, {0, 0, 1});
  const float origin[3] = {0, 0, 0};
  float m[3];
  // The part is a single node without elements, so the moment comes from the nodal force alone: r
  // x F = (1, 0, 0) x (0, 0, 1) = (0, -1, 0).
  pf_moment(f, part(s), var(CONSTANT, PER_CASE), &m[0], &m[1], &m[2], origin);
  EXPECT_EQ(m[0], 0.0f);
  EXPECT_EQ(m[1], -1.0f);
  EXPECT_EQ(m[2], 0.0f);
  // At element centres: the square's centre (0.5, 0.5, 0) under (0, 0, 1).
  test::reset_all_state();
  const int q = square();
  const int g = uniform_vector(q, {0, 0, 1}, PER_ELEM);
  // With r = (0.5, 0.5, 0) the cross product is (0.5 * 1, -0.5 * 1, 0).
  pf_moment(g, part(q), var(CONSTANT, PER_CASE), &m[0], &m[1], &m[2], origin);
  EXPECT_NEAR(m[0], 0.5f, 1e-6);
  EXPECT_NEAR(m[1], -0.5f, 1e-6);
}

TEST_F(Flows, CoefficientIntegratesTheScalarAlongTheNormal) {
  struct Case {
    bool clockwise, triangles;
    float z;
  };
  for (const Case c : {Case{false, false, 2}, Case{true, false, -2}, Case{false, true, 2}}) {
    test::reset_all_state();
    const int s = square(c.clockwise, c.triangles);
    float out[3];
    pf_coef(uniform_scalar(s, 2.0f), part(s), var(CONSTANT, PER_CASE), &out[0], &out[1], &out[2], up);
    EXPECT_NEAR(out[2], c.z, 1e-6) << c.clockwise << c.triangles;
    EXPECT_NEAR(out[0], 0.0f, 1e-6);
  }
  // Bars add their in-plane normal; a volume part adds nothing.
  test::reset_all_state();
  const int b = test::make_test_part(1, {{0, 0, 0}, {2, 0, 0}});
  test::add_test_elems(b, BAR2, {{1, 2}});
  float out[3];
  // The bar along +x has the in-plane normal +y, so the scalar 1.5 over the length 2 gives 3 in
  // the second component.
  pf_coef(uniform_scalar(b, 1.5f), part(b), var(CONSTANT, PER_CASE), &out[0], &out[1], &out[2], up);
  EXPECT_NEAR(out[1], 3.0f, 1e-6);
}

}  // namespace
}  // namespace varnix
