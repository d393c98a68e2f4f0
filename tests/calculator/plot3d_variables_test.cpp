#include "server/calculator/plot3d_variables.h"

#include <cmath>
#include <cstring>

#include "server/calculator/calc_commands.h"
#include "tests/calculator/calc_fixture.h"

namespace varnix {
namespace {

using Replies = std::vector<int>;

// Part 1 with per-node density, energy and velocity of one flow state (p = 0.8).
class Plot3dVariables : public test::CalcTest {
 protected:
  void SetUp() override {
    CalcTest::SetUp();
    s = patch();
    rho = var(SCALAR, PER_NODE);
    node_scalars(s, rho, std::vector<float>(6, 1.0f));
    std::strcpy(Vars[static_cast<size_t>(rho)]->name, "Density");
    e = var(SCALAR, PER_NODE);
    node_scalars(s, e, std::vector<float>(6, 2.5f));
    std::strcpy(Vars[static_cast<size_t>(e)]->name, "Energy");
    w = var(VECTOR, PER_NODE);
    node_vectors(s, w, std::vector<VEC3>(6, VEC3{1, 0, 0}));
    std::strcpy(Vars[static_cast<size_t>(w)]->name, "Momentum");
  }
  Replies check(const char* a, const char* b, const char* c3, const char* d) {
    for (const char* n : {a, b, c3, d}) ccsstr(c(), n, static_cast<int>(std::strlen(n)) + 1);
    return run(check_plot3d_standard_functions);
  }
  void extend() {
    i(rho).ints({rho, e, w});
    EXPECT_EQ(run(extend_variable_list_plot3d_funcs), Replies{});
  }
  int named(const char* name) {
    for (int v = 1; v <= Vsum.numvars; ++v)
      if (Vars[static_cast<size_t>(v)]->defined && std::strcmp(Vars[static_cast<size_t>(v)]->name, name) == 0) return v;
    return -1;
  }
  // "compute plot3d scalar" with gamma constant g and freestream density 2, speed of sound
  // and speed 1, gas constant 1; density d (-1 for the constant 1).
  Replies plot3d(int code, int d, float g, int target = -1) {
    i(code).parts({1}).i(w).i(e).i(d).i(-1);
    f(g).f(1.0f).f(2.0f).f(1.0f).f(1.0f).f(1.0f);
    name("").i(target);
    return run(compute_plot3d_scalar_function);
  }
  int s, rho, e, w;
};

TEST_F(Plot3dVariables, CheckCountsTheInputsTheDataSetHas) {
  EXPECT_EQ(check("Density", "nothing", "Momentum", "none"), (Replies{0}));  // one scalar, one vector
  EXPECT_EQ(check("Density", "Energy", "Momentum", "none"), (Replies{1}));
  EXPECT_EQ(check("constant_value", "x", "y", "z"), (Replies{0}));  // two scalars
  var(SCALAR, PER_NODE);
  EXPECT_EQ(check("constant_value", "x", "y", "z"), (Replies{1}));
}

TEST_F(Plot3dVariables, PlaceholdersAreRegisteredOnceAndReleased) {
  const int mach = var(SCALAR, PER_NODE);
  std::strcpy(Vars[static_cast<size_t>(mach)]->name, "Mach");
  const int scalars = Vsum.numfilsca, vectors = Vsum.numfilvec;
  extend();
  // 27 new: "Mach" is a variable already.
  EXPECT_EQ(Vsum.numfilsca, scalars + 25);
  EXPECT_EQ(Vsum.numfilvec, vectors + 2);
  EXPECT_EQ(named("Mach"), mach);
  const int vel = named("Velocity");
  ASSERT_GT(vel, 0);
  const FVAR& pv = *Vars[static_cast<size_t>(vel)];
  EXPECT_EQ(pv.type, VECTOR);
  EXPECT_EQ(pv.origin, static_cast<uint32_t>(ORIGIN_PENDING));
  EXPECT_TRUE(pv.defined);
  EXPECT_FALSE(pv.active);
  EXPECT_EQ(pv.vref, static_cast<uint32_t>(PER_NODE));
  const int count = Vsum.numvars;
  extend();
  EXPECT_EQ(Vsum.numvars, count);  // nothing twice
  // The case reader's modulus of a complex variable carries the same origin code: it stays.
  const int mod = var(SCALAR, PER_NODE);
  Vars[static_cast<size_t>(mod)]->origin = ORIGIN_PENDING;
  Vars[static_cast<size_t>(mod)]->cplx_part = 1;
  contract_plot3d_standard_functions();
  EXPECT_EQ(Vsum.numfilsca, scalars);
  EXPECT_EQ(named("Velocity"), -1);
  EXPECT_TRUE(Vars[static_cast<size_t>(mod)]->defined);
  extend();
  EXPECT_EQ(Vsum.numvars, count + 1);  // the freed numbers again
  EXPECT_EQ(Vsum.numfilsca, scalars + 25);
}

TEST_F(Plot3dVariables, MachFillsItsPlaceholderAndContractKeepsIt) {
  extend();
  const int mach = named("Mach");
  ASSERT_GT(mach, 0);
  EXPECT_EQ(plot3d(31, rho, 1.4f, mach), (Replies{1, 1, 1}));
  const FVAR& f = *Vars[static_cast<size_t>(mach)];
  EXPECT_EQ(f.origin, static_cast<uint32_t>(ORIGIN_COMPUTED));
  EXPECT_TRUE(f.active);
  ASSERT_TRUE(recipe(mach));
  EXPECT_EQ(recipe(mach)->compute_type, 31);
  EXPECT_EQ(recipe(mach)->inputs[3], w);
  EXPECT_EQ(recipe(mach)->inputs[0], e);
  EXPECT_EQ(recipe(mach)->inputs[1], rho);
  EXPECT_EQ(param(*recipe(mach), 6), 1.0f);  // density constant
  EXPECT_EQ(param(*recipe(mach), 2), 2.0f);  // freestream density
  EXPECT_NEAR(node(s, mach, 2), std::sqrt(1.0 / 1.12), 1e-6);
  contract_plot3d_standard_functions();
  EXPECT_TRUE(Vars[static_cast<size_t>(mach)]->defined);
  EXPECT_EQ(named("Enthalpy"), -1);
  // A member that does not compute the placeholder's function cannot take it.
  extend();
  parts({1}).i(w).name("").i(named("Vorticity"));
  EXPECT_EQ(run(compute_speed), (Replies{1, -1}));
}

TEST_F(Plot3dVariables, KernelFailureAndTheCodesRules) {
  // Gamma 1.0: accepted, then refused by the kernel; the variable stays without recipe.
  std::string log = log_of([&] { EXPECT_EQ(plot3d(41, rho, 1.0f), (Replies{1, 1, -1})); });
  EXPECT_NE(log.find("Unphysical data, Ratio of Specific Heats <= 1."), std::string::npos);
  const int v = newest();
  EXPECT_TRUE(Vars[static_cast<size_t>(v)]->defined);
  EXPECT_FALSE(recipe(v));
  // DensityNorm is the density over the freestream density.
  EXPECT_EQ(plot3d(37, rho, 1.4f), (Replies{1, 1, 1}));
  EXPECT_EQ(node(s, newest(), 3), 0.5f);
  // Without a density variable and without a target nothing gives a time set.
  log = log_of([&] { EXPECT_EQ(plot3d(37, -1, 1.4f), (Replies{1, 1, -1})); });
  EXPECT_NE(log.find("Composing variable time set"), std::string::npos);
  // Codes outside 31..53 are refused.
  for (int code : {30, 54}) EXPECT_EQ(plot3d(code, rho, 1.4f), (Replies{1, -1})) << code;
  // PresDynam neither checks nor lists the energy: a scalar for it is kept as it is.
  i(50).parts({1}).i(w).i(-1).i(rho).i(-1);
  f(0.5f).f(1.0f).f(1.0f).f(1.0f).f(1.0f).f(1.0f);
  name("").i(-1);
  EXPECT_EQ(run(compute_plot3d_scalar_function), (Replies{1, 1, 1}));
  EXPECT_EQ(node(s, newest(), 1), 0.5f);
}

}  // namespace
}  // namespace varnix
