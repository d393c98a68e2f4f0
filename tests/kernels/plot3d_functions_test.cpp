#include "server/kernels/plot3d_functions.h"

#include <cmath>

#include "server/core/error.h"
#include "tests/kernels/kernel_fixture.h"

namespace varnix {
namespace {

using test::KernelTest;

// One flow state at every node of the patch: gamma 1.4, density 1, energy 2.5 and the
// velocity (1, 0, 0), so p = 0.8 and M^2 = 1 / 1.12.
class Plot3dFunctions : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    s = patch();
    rho = var(SCALAR, PER_NODE);
    node_scalars(s, rho, std::vector<float>(6, 1.0f));
    e = var(SCALAR, PER_NODE);
    node_scalars(s, e, std::vector<float>(6, 2.5f));
    w = var(VECTOR, PER_NODE);
    node_vectors(s, w, std::vector<VEC3>(6, VEC3{1, 0, 0}));
    r = var(SCALAR, PER_NODE);
    values(s, r);
  }
  // Freestream density 1.4, speed of sound 1 and speed 1: p_inf = 1, q_inf = 0.7.
  int run(int code, int density = -1, float rho_inf = 1.4f, float speed = 1.0f, float gas = 2.0f) {
    return plot3d_function(code, density, -1, e, w, r, part(s), 1.4f, 1.0f, rho_inf, 1.0f, speed, gas);
  }
  int s, rho, e, w, r;
};

TEST_F(Plot3dFunctions, ValuesOfTheMembers) {
  const double p = 0.8, m2 = 1.0 / 1.12, k = 0.2 * m2 + 1.0, t = p / 2.0;
  struct Case {
    int code;
    double want;
  } cases[] = {
      {31, std::sqrt(m2)},
      {32, 2.0 * 1.4},
      {33, 2.0 * 1.4 + 0.5},
      {37, 1.0 / 1.4},
      {41, p},
      {42, t / (1.0 / (1.4 * 2.0))},
      {44, k * t},
      {47, std::pow(k, 3.5) * p},
      {49, std::pow(k, 3.5) * p},  // subsonic
      {50, 0.5},
      {52, (p - 1.0) / 0.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(run(c.code, rho), 0);
    EXPECT_NEAR(node(s, r, 4), c.want, 1e-5 * std::fabs(c.want));
  }
  // Supersonic: velocity 2 with energy 4 gives M^2 above 1 and the other Pitot branch.
  node_vectors(s, w, std::vector<VEC3>(6, VEC3{2, 0, 0}));
  node_scalars(s, e, std::vector<float>(6, 4.0f));
  const double p2 = 0.4 * (4.0 - 2.0), m22 = 4.0 / (0.56 * 2.0);
  EXPECT_EQ(run(49, rho), 0);
  EXPECT_NEAR(node(s, r, 1), std::pow(1.2 * m22, 3.5) * p2, 1e-4);
}

TEST_F(Plot3dFunctions, ChecksStopAndReturnTheErrorNumber) {
  // A gamma constant of exactly 1: one block, 11, nothing computed.
  std::string log = log_of(
      [&] { EXPECT_EQ(plot3d_function(41, rho, -1, e, w, r, part(s), 1.0f, 1.0f, 1.4f, 1.0f, 1.0f, 2.0f), 11); });
  EXPECT_EQ(count_of(log, "Unphysical data, Ratio of Specific Heats <= 1."), 1);
  EXPECT_EQ(pv(s, r).has_defined, 0);
  // A density of 0 at node 5: nodes 1 to 4 written, the rest undefined, one block.
  error_state = 0;
  pv(s, rho).rn->sca[5] = 0.0f;
  log = log_of([&] { EXPECT_EQ(run(41, rho), 11); });
  EXPECT_EQ(count_of(log, "E> plot3d_npress()"), 1);
  EXPECT_NEAR(node(s, r, 4), 0.8f, 1e-6);
  EXPECT_EQ(node(s, r, 5), undef_value);
  EXPECT_EQ(node(s, r, 6), undef_value);
  // No freestream speed: the coefficient refuses before any other check.
  error_state = 0;
  log = log_of([&] { EXPECT_EQ(run(52, rho, 1.4f, 0.0f), 11); });
  EXPECT_NE(log.find("E> plot3d_Cp()"), std::string::npos);
  EXPECT_NE(log.find("Freestream density or freestream velocity set to 0."), std::string::npos);
  // A freestream pressure of 0 names the stagnation temperature for the normalised one.
  error_state = 0;
  pv(s, rho).rn->sca[5] = 1.0f;
  log = log_of([&] { EXPECT_EQ(run(45, rho, 0.0f), 11); });
  EXPECT_NE(log.find("E> plot3d_stag_temp()"), std::string::npos);
  EXPECT_NE(log.find("Unphysical data, Freestream pressure = 0."), std::string::npos);
}

TEST_F(Plot3dFunctions, FormulasLeavingTheRealNumbersGiveUndefinedEntries) {
  // DensityNorm and DensityLogNorm with a freestream density of 0, the logarithm of a
  // negative density ratio: no Inf or NaN, the entries undefined and both flags set.
  for (int code : {37, 38}) {
    SCOPED_TRACE(code);
    error_state = 0;
    EXPECT_EQ(run(code, rho, 0.0f), 0);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(node(s, r, i), undef_value);
    EXPECT_EQ(pv(s, r).has_undefined, 1);
    EXPECT_EQ(Vars[static_cast<size_t>(r)]->any_undef, 1);
  }
  EXPECT_EQ(run(38, rho, -2.0f), 0);
  EXPECT_EQ(node(s, r, 1), undef_value);
  // The logarithm members with their own fallback keep it: 0, counted defined.
  node_scalars(s, e, std::vector<float>(6, 0.1f));  // p below 0
  EXPECT_EQ(run(46, rho), 0);
  EXPECT_EQ(node(s, r, 1), 0.0f);
  // DensityNorm of the density constant.
  EXPECT_EQ(run(37, -1, 2.0f), 0);
  EXPECT_EQ(node(s, r, 3), 0.5f);
}

}  // namespace
}  // namespace varnix
