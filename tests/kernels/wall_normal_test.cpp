/*
 * Checks pf_normc, which integrates the normal stress of a flow over the border of a part and
 * returns a status beside the value. The fixture builds a one-hexahedron cube with a pressure and
 * a velocity, and normc() passes these on, so cube() has to run first. The tests cover the
 * integral itself, the restoring of the input values, the refusal of inputs that do not fit
 * together, and a surface part whose border is made of edges.
 */
#include "server/kernels/wall_normal.h"

#include <cstring>

#include "server/core/error.h"
#include "server/store/borders.h"
#include "tests/kernels/kernel_fixture.h"
#include "tests/kernels/mesh_fixtures.h"

namespace varnix {
namespace {

using test::KernelTest;

class WallNormal : public KernelTest {
 protected:
  // The unit cube with a pressure and a velocity at the location, and the constant.
  void cube(bool mirrored, int location, float p0, const std::function<VEC3(float, float, float)>& u) {
    // The indices are kept in the fixture members for normc() and the checks. At nodes the
    // velocity is sampled from u at each node's coordinates; per element there is a single value,
    // taken at the cube's centre.
    s = test::hexa_cube_part(1, mirrored);
    pressure = var(SCALAR, location);
    velocity = var(VECTOR, location);
    values(s, pressure);
    values(s, velocity);
    if (location == PER_NODE) {
      // Nodes are numbered from 1, in the value arrays and the coordinate arrays alike.
      for (int n = 1; n <= 8; ++n) {
        pv(s, pressure).rn->sca[static_cast<size_t>(n)] = p0;
        const auto& c = *part(s)->coords;
        pv(s, velocity).rn->vec[static_cast<size_t>(n)] =
            u(c[0][static_cast<size_t>(n)], c[1][static_cast<size_t>(n)], c[2][static_cast<size_t>(n)]);
      }
    } else {
      pv(s, pressure).re->type[HEXA8].sca[0][0] = p0;
      pv(s, velocity).re->type[HEXA8].vec[0][0] = u(0.5f, 0.5f, 0.5f);
    }
    constant = var(CONSTANT, PER_CASE);
  }
  // A viscosity of -1 means no viscosity variable, so viscosity_constant is used instead.
  int normc(float viscosity_constant, float* out, int viscosity = -1) {
    return pf_normc(part(s), constant, pressure, viscosity, velocity, viscosity_constant, out);
  }
  int s = -1, pressure = -1, velocity = -1, constant = -1;
};

TEST_F(WallNormal, CubeUnderPressureGivesMinusSixPressureWhicheverWayItIsNumbered) {
  // Zero velocity, or the shear u = y whose n.G.n vanishes on faces normal to the axes.
  auto still = [](float, float, float) { return VEC3{0, 0, 0}; };
  auto shear = [](float, float y, float) { return VEC3{y, 0, 0}; };
  for (int location : {PER_NODE, PER_ELEM})
    for (bool mirrored : {false, true})
      for (bool sheared : {false, true}) {
        SCOPED_TRACE(testing::Message() << location << mirrored << sheared);
        // Each pass builds part 1 and its variables again, so the state of the pass before has to
        // go first.
        test::reset_all_state();
        cube(mirrored, location, 2.5f, sheared ? std::function<VEC3(float, float, float)>(shear) : still);
        // The starting value differs from the expected one, so a call that wrote nothing would
        // fail the check.
        float out = 99.0f;
        EXPECT_EQ(normc(1.0f, &out), 0);
        // Six unit faces each give -p0, so 2.5 leads to -15. The shear adds nothing to this,
        // because its gradient has only an xy term.
        EXPECT_NEAR(out, -6.0f * 2.5f, 1e-5f);
      }
}

TEST_F(WallNormal, BorrowedValuesComeBackBitForBitOnEveryReturn) {
  cube(false, PER_NODE, 1.5f, [](float x, float y, float z) { return VEC3{x * y, -z, 0.25f}; });
  // An undefined component at node 3 and raised flags give the snapshot something to lose. The
  // pressure is flagged as having undefined values although all eight nodes hold 1.5, so flags
  // recomputed from the values would not match.
  Vars[static_cast<size_t>(velocity)]->any_undef = 1;
  pv(s, velocity).rn->vec[3] = {undef_value, 1, 1};
  pv(s, pressure).has_undefined = 1;
  // Collects slots 0 to 8 of both value arrays, including the slot below the first node, and then
  // the flags as floats, so that one comparison covers everything.
  auto snapshot = [&] {
    std::vector<float> all;
    for (int n = 0; n <= 8; ++n) {
      all.push_back(pv(s, pressure).rn->sca[static_cast<size_t>(n)]);
      for (float c : pv(s, velocity).rn->vec[static_cast<size_t>(n)]) all.push_back(c);
    }
    for (int x : {pv(s, pressure).has_defined, pv(s, pressure).has_undefined, pv(s, velocity).has_defined,
                  pv(s, velocity).has_undefined, Vars[static_cast<size_t>(pressure)]->any_undef,
                  Vars[static_cast<size_t>(velocity)]->any_undef})
      all.push_back(static_cast<float>(x));
    return all;
  };
  const std::vector<float> before = snapshot();
  float out = 42.0f;
  EXPECT_EQ(normc(0.5f, &out), 0);
  // Comparing bytes is stricter than comparing floats, which would treat 0 and -0 as equal.
  EXPECT_EQ(std::memcmp(snapshot().data(), before.data(), before.size() * sizeof(float)), 0);
  // A negative viscosity constant: error 11 after the gradient passes, the output kept,
  // the borrowed values back.
  out = 42.0f;
  const std::string log = log_of([&] { EXPECT_EQ(normc(-1.0f, &out), ERR_INVALID_OPTION); });
  EXPECT_NE(log.find("Unphysical data, Dynamic Viscosity < 0"), std::string::npos);
  EXPECT_EQ(out, 42.0f);
  EXPECT_EQ(std::memcmp(snapshot().data(), before.data(), before.size() * sizeof(float)), 0);
}

TEST_F(WallNormal, InputsAtTwoLocationsOrWithoutValuesAreRefused) {
  cube(false, PER_NODE, 1.0f, [](float, float, float) { return VEC3{0, 0, 0}; });
  const int elem_pressure = var(SCALAR, PER_ELEM);
  values(s, elem_pressure);
  const int elem_viscosity = var(SCALAR, PER_ELEM);
  values(s, elem_viscosity);
  // No values() call follows for this variable, so the part has no values for it and the last call
  // below must refuse it.
  const int missing = var(SCALAR, PER_NODE);
  float out = 7.0f;
  EXPECT_EQ(pf_normc(part(s), constant, elem_pressure, -1, velocity, 1.0f, &out), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(pf_normc(part(s), constant, pressure, elem_viscosity, velocity, 1.0f, &out), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(pf_normc(part(s), constant, pressure, missing, velocity, 1.0f, &out), ERR_INVALID_ARGUMENT);
  // One check after the three calls is enough, since a write by any of them would have replaced
  // the 7.
  EXPECT_EQ(out, 7.0f);
}

TEST_F(WallNormal, SurfacePartIntegratesOverItsBorderEdges) {
  // The unit square in z = 0: -p0 times the perimeter; a closed surface has no border.
  const int sq = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  test::add_test_elems(sq, QUAD4, {{1, 2, 3, 4}});
  const int p = var(SCALAR, PER_NODE), u = var(VECTOR, PER_NODE), c = var(CONSTANT, PER_CASE);
  node_scalars(sq, p, {3, 3, 3, 3});
  node_vectors(sq, u, std::vector<VEC3>(4, VEC3{0, 0, 0}));
  float out = 0.0f;
  EXPECT_EQ(pf_normc(part(sq), c, p, -1, u, 1.0f, &out), 0);
  // The perimeter is 4 and the pressure 3, which gives -12.
  EXPECT_NEAR(out, -12.0f, 1e-5f);
  double plane[3] = {9, 9, 9};
  border_plane_normal(part(sq), plane);
  // Only the axis of the unit normal is fixed here; either side of the plane is accepted.
  EXPECT_EQ(std::abs(plane[2]), 1.0);
}

}  // namespace
}  // namespace varnix
