#include "server/kernels/flow_state.h"

#include <cmath>

#include "server/core/error.h"
#include "tests/kernels/kernel_fixture.h"

namespace varnix {
namespace {

using test::KernelTest;

// Six nodes of one flow state each: density, energy, gamma, velocity.
class FlowState : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    s = patch();
    rho = var(SCALAR, PER_NODE);
    node_scalars(s, rho, {1, 2, 1, 2, 1, 2});
    e = var(SCALAR, PER_NODE);
    node_scalars(s, e, {30, 40, 50, 60, 70, 80});
    g = var(SCALAR, PER_NODE);
    node_scalars(s, g, {1.4f, 1.4f, 1.4f, 1.4f, 1.4f, 1.4f});
    w = var(VECTOR, PER_NODE);
    node_vectors(s, w, {{3, 4, 0}, {1, 0, 0}, {0, 2, 0}, {1, 1, 1}, {0, 0, 0}, {2, 0, 1}});
  }
  int result(int type, int location = PER_NODE) {
    const int v = var(type, location);
    values(s, v);
    return v;
  }
  int s, rho, e, g, w;
};

TEST_F(FlowState, NodeValuesFollowTheFormulas) {
  const int vel = result(VECTOR), speed = result(SCALAR), ke = result(SCALAR), p = result(SCALAR), t = result(SCALAR),
            pt = result(SCALAR), mach = result(SCALAR);
  pf_velocity(w, rho, vel, part(s), 0.0f);
  EXPECT_EQ(pf_speed(part(s), w, speed), 1);
  pf_ke(rho, w, ke, part(s), 0.0f);
  pf_pressure(rho, e, g, w, p, part(s), 0.0f, 0.0f);
  pf_temp(rho, e, -1, w, t, part(s), 287.0f, 0.0f, 1.4f);
  pf_ptotal(p, -1, w, pt, part(s), 2.0f);
  EXPECT_EQ(pf_mach(rho, e, w, mach, part(s), 1.4f, 0.0f), 0);
  const float dens[] = {1, 2, 1, 2, 1, 2}, energy[] = {30, 40, 50, 60, 70, 80};
  const VEC3 vv[] = {{3, 4, 0}, {1, 0, 0}, {0, 2, 0}, {1, 1, 1}, {0, 0, 0}, {2, 0, 1}};
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    const double d = dens[i - 1], en = energy[i - 1];
    const VEC3& u = vv[i - 1];
    const double v2 = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    EXPECT_FLOAT_EQ(node_vec(s, vel, i)[0], static_cast<float>(u[0] / d));
    EXPECT_FLOAT_EQ(node(s, speed, i), static_cast<float>(std::sqrt(v2)));
    EXPECT_FLOAT_EQ(node(s, ke, i), static_cast<float>(0.5 * d * v2));
    // With momentum rho u, the pressure is (gamma - 1) (E - rho |u|^2 / 2).
    const double pressure = 0.4 * (en - 0.5 * d * v2);
    EXPECT_NEAR(node(s, p, i), pressure, 1e-5 * std::fabs(pressure) + 1e-6);
    EXPECT_NEAR(node(s, t, i), 0.4 / 287.0 * (en / d - 0.5 * v2), 1e-7);
    EXPECT_NEAR(node(s, pt, i), node(s, p, i) + 0.5 * 2.0 * v2, 1e-4);
    // The Mach number takes the vector as the momentum.
    const double q = v2 / (d * d), u_int = en / d - 0.5 * q;
    EXPECT_NEAR(node(s, mach, i), std::sqrt(q) / std::sqrt(1.4 * 0.4 * u_int), 1e-6);
  }
  EXPECT_FLOAT_EQ(node(s, speed, 1), 5.0f);
  EXPECT_EQ(pv(s, p).has_defined, 1);
  EXPECT_EQ(pv(s, p).has_undefined, 0);
}

TEST_F(FlowState, NodeInputsGiveElementValuesThroughTheirMeans) {
  const int p = result(SCALAR, PER_ELEM);
  const int erho = var(SCALAR, PER_ELEM);
  values(s, erho);
  elem_scalars(s, erho, TRIA3, {1, 2});
  elem_scalars(s, erho, QUAD4, {4});
  pf_pressure(erho, e, -1, w, p, part(s), 1.4f, 0.0f);
  // Triangle 0 over nodes 1 2 3: E 40, velocity (4/3, 2, 0); density its own 1.
  const double v2 = (4.0 / 3) * (4.0 / 3) + 4.0;
  EXPECT_NEAR(elem(s, p, TRIA3, 0), 0.4 * (40.0 - 0.5 * v2), 1e-4);
  EXPECT_NE(elem(s, p, QUAD4, 0), 0.0f);
}

TEST_F(FlowState, BadDataStopsAsEachKernelSays) {
  const int vel = result(VECTOR), p = result(SCALAR);
  // A density constant not above 0: one block, nothing computed; the part's entries are
  // undefined instead of zeros that would pass for values.
  std::string log = log_of([&] { pf_velocity(w, -1, vel, part(s), 0.0f); });
  EXPECT_EQ(count_of(log, "Unphysical data, Density <= 0."), 1);
  EXPECT_EQ(error_state, 11);
  EXPECT_EQ(pv(s, vel).has_defined, 0);
  EXPECT_EQ(pv(s, vel).has_undefined, 1);
  EXPECT_EQ(Vars[static_cast<size_t>(vel)]->any_undef, 1);
  EXPECT_EQ(node_vec(s, vel, 6), (VEC3{undef_value, undef_value, undef_value}));
  // A density value of exactly 0 at node 3 ends the part there, the rest undefined; a
  // negative one divides.
  pv(s, rho).rn->sca[1] = -1.0f;
  pv(s, rho).rn->sca[3] = 0.0f;
  log = log_of([&] { pf_velocity(w, rho, vel, part(s), 0.0f); });
  EXPECT_EQ(count_of(log, "E> pf_velocity()"), 1);
  EXPECT_EQ(node_vec(s, vel, 1)[0], -3.0f);
  EXPECT_EQ(node_vec(s, vel, 2)[0], 0.5f);
  EXPECT_EQ(node_vec(s, vel, 3)[0], undef_value);
  EXPECT_EQ(node_vec(s, vel, 4)[0], undef_value);
  // Gamma exactly 1 as the constant: refused before anything is written.
  log = log_of([&] { pf_pressure(-1, e, -1, w, p, part(s), 1.0f, 1.0f); });
  EXPECT_EQ(count_of(log, "Unphysical data, Ratio of Specific Heats <= 1."), 1);
  EXPECT_EQ(pv(s, p).has_defined, 0);
  // Per element, a gamma of 1 everywhere ends each element type's loop at its first
  // element: one block per type that has elements.
  const int pe = result(SCALAR, PER_ELEM);
  const int ge = var(SCALAR, PER_ELEM);
  values(s, ge);
  elem_scalars(s, ge, TRIA3, {1.4f, 1.0f});
  elem_scalars(s, ge, QUAD4, {1.0f});
  log = log_of([&] { pf_pressure(-1, e, ge, w, pe, part(s), 0.0f, 1.0f); });
  EXPECT_EQ(count_of(log, "E> pf_pressure()"), 2);
  EXPECT_NE(elem(s, pe, TRIA3, 0), 0.0f);
  EXPECT_EQ(elem(s, pe, TRIA3, 1), undef_value);
  EXPECT_EQ(elem(s, pe, QUAD4, 0), undef_value);
}

TEST_F(FlowState, UndefinedInputsFollowTheAnyUndefinedFlag) {
  const int p = result(SCALAR), pt = result(SCALAR);
  pv(s, e).rn->sca[2] = undef_value;
  pf_pressure(rho, e, g, w, p, part(s), 0.0f, 0.0f);
  EXPECT_NE(node(s, p, 2), undef_value);  // flag clear: used as a number
  Vars[static_cast<size_t>(p)]->any_undef = 1;
  pf_pressure(rho, e, g, w, p, part(s), 0.0f, 0.0f);
  EXPECT_EQ(node(s, p, 2), undef_value);
  EXPECT_EQ(pv(s, p).has_undefined, 1);
  EXPECT_EQ(pv(s, p).has_defined, 1);
  // The total pressure does not test its density: an undefined one is a number.
  Vars[static_cast<size_t>(pt)]->any_undef = 1;
  pv(s, rho).rn->sca[1] = undef_value;
  pf_ptotal(e, rho, w, pt, part(s), 1.0f);
  EXPECT_NE(node(s, pt, 1), undef_value);
  EXPECT_NEAR(node(s, pt, 1), 30.0f + 0.5f * undef_value * 25.0f, 1e-4);
}

TEST_F(FlowState, MachWithoutASpeedOfSoundIsUndefinedNotInfinite) {
  const int mach = result(SCALAR);
  // Gamma 1: the speed of sound is 0 everywhere.
  EXPECT_EQ(pf_mach(rho, e, w, mach, part(s), 1.0f, 0.0f), 0);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(node(s, mach, i), undef_value) << i;
  EXPECT_EQ(pv(s, mach).has_undefined, 1);
  EXPECT_EQ(Vars[static_cast<size_t>(mach)]->any_undef, 1);
  // Internal energy below 0 is unphysical and stops the part.
  pv(s, e).rn->sca[1] = 1.0f;
  const std::string log = log_of([&] { EXPECT_EQ(pf_mach(rho, e, w, mach, part(s), 1.4f, 0.0f), 11); });
  EXPECT_NE(log.find("Unphysical data, Energy value <= 0."), std::string::npos);
}

}  // namespace
}  // namespace varnix
