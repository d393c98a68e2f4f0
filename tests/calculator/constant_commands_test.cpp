#include "server/calculator/constant_commands.h"

#include <cmath>

#include "server/calculator/calc_commands.h"
#include "server/calculator/spatial_means.h"
#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/results/variable_download.h"
#include "server/store/borders.h"
#include "tests/calculator/calc_fixture.h"
#include "tests/kernels/mesh_fixtures.h"
#include "tests/store/block_fixtures.h"

namespace varnix {
namespace {

// What a constant command answered: the leading ints (the part list's 1, the check),
// then, unless one of them refused, the value and the status.
struct Answer {
  std::vector<int> head;
  float value = 0.0f;
  int status = 0;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  os << "{";
  for (int x : a.head) os << x << " ";
  return os << "| " << a.value << " " << a.status << "}";
}

class ConstantCommands : public test::CalcTest {
 protected:
  void SetUp() override {
    CalcTest::SetUp();
    cube = test::hexa_cube_part(1);
    f = var(SCALAR, PER_NODE);
    node_scalars(cube, f, test::at_nodes(cube, [](double x, double, double) { return x; }));
  }
  // Runs the handler, reading `heads` leading ints first.
  Answer ask(void (*handler)(), int heads) {
    handler();
    Answer a;
    for (int k = 0; k < heads; ++k) {
      int x = 0;
      ccrint(c(), 1, &x);
      a.head.push_back(x);
      if (x != 1) return finish(a);
    }
    ccrflt(c(), 1, &a.value);
    ccrint(c(), 1, &a.status);
    return finish(a);
  }
  Answer finish(const Answer& a) {
    EXPECT_EQ(pair->pending_bytes(), 0) << "the link is out of step";
    return a;
  }
  // "load 1 constant" of v: its status, and its value when it has one.
  std::pair<int, float> load_constant(int v) {
    i(v);
    load_one_constant();
    int status = 0;
    float value = 0.0f;
    ccrint(c(), 1, &status);
    if (status == 1) ccrflt(c(), 1, &value);
    return {status, value};
  }
  // A float array, as the reference direction travels.
  ConstantCommands& fl(const std::vector<float>& x) {
    ccsfar(c(), x.data(), static_cast<int>(x.size()));
    return *this;
  }
  Answer volume(const std::vector<int>& list, int target, const std::string& text) {
    parts(list).i(target).name(text);
    return ask(compute_volume, 1);
  }
  int cube = -1, f = -1;
};

const float U = -1.2345e-10f;

TEST_F(ConstantCommands, VolumeIsKeptAsANamedConstantWithItsRecipe) {
  const int before = Vsum.numcmpcon;
  EXPECT_EQ(volume({1}, -1, " cube volume "), (Answer{{1}, 1.0f, 1}));
  const int v = newest();
  const FVAR& c = *Vars[static_cast<size_t>(v)];
  EXPECT_EQ(c.type, CONSTANT);
  EXPECT_EQ(c.vref, static_cast<uint32_t>(PER_CASE));
  EXPECT_EQ(c.origin, static_cast<uint32_t>(ORIGIN_COMPUTED));
  EXPECT_STREQ(c.name, "cube volume");
  EXPECT_EQ(Vsum.numcmpcon, before + 1);
  EXPECT_TRUE(last_in_order(CKIND_CONSTANT, v));
  ASSERT_TRUE(recipe(v));
  EXPECT_EQ(recipe(v)->compute_type, 19);
  EXPECT_EQ(recipe(v)->stored_value, 1.0f);
  EXPECT_EQ(recipe(v)->part_list, (std::vector<int>{1}));
  EXPECT_EQ(load_constant(v), std::make_pair(1, 1.0f));

  // Unnamed: made and registered, without a recipe.
  EXPECT_EQ(volume({1}, -1, ""), (Answer{{1}, 1.0f, 1}));
  const int unnamed = newest();
  EXPECT_FALSE(recipe(unnamed));
  EXPECT_TRUE(last_in_order(CKIND_CONSTANT, unnamed));
  EXPECT_EQ(load_constant(unnamed).first, 0);

  // An existing target answers 0 and 1 and takes the new recipe; its value comes with the
  // next recompute.
  EXPECT_EQ(volume({1, 1}, v, "again"), (Answer{{1}, 0.0f, 1}));
  EXPECT_EQ(recipe(v)->part_list, (std::vector<int>{1, 1}));
  EXPECT_EQ(recipe(v)->stored_value, 0.0f);
  EXPECT_EQ(newest(), unnamed);
}

TEST_F(ConstantCommands, MeasuresMinimaAndMaximaOverTheList) {
  // The cube's border once built; a bar chain of length 7 as part 2.
  ASSERT_EQ(build_border_hash(cube), 1);
  const int bars = test::make_test_part(2, {{0, 0, 0}, {3, 4, 0}, {3, 4, 2}});
  test::add_test_elems(bars, BAR2, {{1, 2}, {2, 3}});
  parts({1}).i(-1).name("");
  EXPECT_EQ(ask(compute_area, 1), (Answer{{1}, 6.0f, 1}));  // no surface element: the border
  parts({2, 1}).i(-1).name("");
  EXPECT_EQ(ask(compute_length, 1), (Answer{{1}, 7.0f, 1}));
  parts({1, 2}).i(-1).name("");
  EXPECT_EQ(ask(compute_volume, 1), (Answer{{1}, 1.0f, 1}));

  // Scalars, vector components and magnitudes; a part with the variable all undefined is
  // passed over, and all undefined answers the undefined value.
  const int w = var(VECTOR, PER_NODE);
  std::vector<VEC3> xs;
  for (float x : test::at_nodes(cube, [](double x, double y, double) { return 3 * x + 4 * y; }))
    xs.push_back({x, -x, 0});
  node_vectors(cube, w, xs);
  const int g = var(SCALAR, PER_NODE);
  Vars[static_cast<size_t>(g)]->any_undef = 1;
  node_scalars(bars, g, {U, U, U});
  node_scalars(cube, g, test::at_nodes(cube, [](double, double, double z) { return 5 * z - 1; }));
  struct Case {
    void (*handler)();
    int variable, kind, component;
    std::vector<int> list;
    float want;
  } cases[] = {
      {compute_min_variable, f, 0, -1, {1}, 0.0f},    {compute_max_variable, f, 0, -1, {1}, 1.0f},
      {compute_min_variable, w, 1, 1, {1}, -7.0f},    {compute_max_variable, w, 1, 3, {1}, 7.0f * std::sqrt(2.0f)},
      {compute_min_variable, g, 0, 0, {2, 1}, -1.0f}, {compute_max_variable, g, 0, 0, {1, 2}, 4.0f},
      {compute_min_variable, g, 0, 0, {2}, U},
  };
  for (const Case& k : cases) {
    parts(k.list).i(k.variable).i(k.kind).i(k.component).i(-1).name("m");
    const Answer a = ask(k.handler, 1);
    EXPECT_EQ(a.status, 1);
    EXPECT_FLOAT_EQ(a.value, k.want) << k.variable << " " << k.kind << " " << k.component;
  }
  const compute_recipe& r = *recipe(newest());
  EXPECT_EQ(r.compute_type, 10);
  EXPECT_EQ(r.inputs[0], g);
  EXPECT_EQ(r.inputs[3], -1);
  EXPECT_EQ(r.selector, 0);
}

TEST_F(ConstantCommands, BadInputIsRefusedAfterTheWholeRequestAndTheLinkStaysInStep) {
  const int w = var(VECTOR, PER_NODE);
  node_vectors(cube, w, std::vector<VEC3>(8, VEC3{0, 0, 1}));
  const int vars = Vsum.numvars;
  // Part numbers the client cannot give.
  EXPECT_EQ(volume({0}, -1, "v"), (Answer{{1}, U, -1}));
  EXPECT_EQ(volume({1, 6000}, -1, "v"), (Answer{{1}, U, -1}));
  // A target that is no constant.
  EXPECT_EQ(volume({1}, f, "v"), (Answer{{1}, U, -1}));
  // A scalar read as a vector, a vector as a scalar, an undefined variable, a kind that is none.
  const std::vector<std::array<int, 3>> kinds = {{f, 1, 0}, {w, 0, 0}, {77, 0, 0}, {f, 2, 0}};
  for (const auto& k : kinds) {
    parts({1}).i(k[0]).i(k[1]).i(k[2]).i(-1).name("m");
    EXPECT_EQ(ask(compute_min_variable, 1), (Answer{{1}, U, -1})) << k[0] << " " << k[1];
    parts({1}).i(k[1]).i(k[0]);
    if (k[1] == 1) i(k[2]);
    i(-1).name("m");
    EXPECT_EQ(ask(compute_spatial_mean, 1), (Answer{{1}, U, -1})) << k[0] << " " << k[1];
  }
  // No usable part: 0, and the client sends nothing more.
  parts({0, 6000});
  EXPECT_EQ(ask(compute_spatial_mean, 1), (Answer{{0}}));
  // A component the coefficient and the moment do not have: the value and the status.
  parts({1}).i(-1);
  fl({0, 0, 1}).i(3).i(f).name("c");
  EXPECT_EQ(ask(compute_coef, 2), (Answer{{1, 1}, U, -1}));
  parts({1}).i(-1).f(0).f(0).f(0).i(-1).i(w).name("c");
  EXPECT_EQ(ask(compute_moment, 2), (Answer{{1, 1}, U, -1}));
  // A reference direction of two floats, a density constant of 0 without density.
  parts({1}).i(-1);
  fl({0, 0}).i(w);
  EXPECT_EQ(ask(compute_flow, 2), (Answer{{1, -1}}));
  parts({1}).i(-1);
  fl({0, 0, 1}).i(w).i(f).i(-1).f(0.0f);
  EXPECT_EQ(ask(compute_mass_flux_avg, 2), (Answer{{1, -1}}));
  EXPECT_EQ(Vsum.numvars, vars);
}

TEST_F(ConstantCommands, FlowsForcesAndMomentsSumOverTheListedParts) {
  // Two unit squares in z = 0, the second numbered clockwise; V = (0, 0, 2), phi = 2.
  const int a = test::make_test_part(2, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  test::add_test_elems(a, QUAD4, {{1, 2, 3, 4}});
  const int b = test::make_test_part(3, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  test::add_test_elems(b, QUAD4, {{1, 4, 3, 2}});
  const int w = var(VECTOR, PER_NODE);
  const int phi = var(SCALAR, PER_NODE);
  for (int s : {a, b}) {
    node_vectors(s, w, std::vector<VEC3>(4, VEC3{0, 0, 2}));
    node_scalars(s, phi, std::vector<float>(4, 2.0f));
  }
  parts({2, 2}).i(-1);
  fl({0, 0, 1}).i(w).name("flow");
  EXPECT_EQ(ask(compute_flow, 2), (Answer{{1, 1}, 4.0f, 1}));
  EXPECT_EQ(recipe(newest())->compute_type, 3);
  EXPECT_EQ(recipe(newest())->stored_value, 4.0f);
  parts({2, 3}).i(-1);
  fl({0, 0, 1}).i(w).name("");
  EXPECT_EQ(ask(compute_flow, 2), (Answer{{1, 1}, 0.0f, 1}));
  // Each part's average is 2 (the clockwise one too): the command reports their sum.
  parts({2, 3}).i(-1);
  fl({0, 0, 1}).i(w).i(phi).i(-1).f(1.0f).name("");
  EXPECT_EQ(ask(compute_mass_flux_avg, 2), (Answer{{1, 1}, 4.0f, 1}));
  EXPECT_EQ(pv(a, w).rn->vec[1], (VEC3{0, 0, 2}));
  // The coefficient of the clockwise square along z, and the moment of a unit force.
  parts({3}).i(-1);
  fl({0, 0, 1}).i(2).i(phi).name("cz");
  EXPECT_EQ(ask(compute_coef, 2), (Answer{{1, 1}, -2.0f, 1}));
  EXPECT_EQ(recipe(newest())->component, 2);
  const int point = test::make_test_part(4, {{1, 0, 0}});
  node_vectors(point, w, {VEC3{0, 0, 1}});
  parts({4}).i(-1).f(0).f(0).f(0).i(1).i(w).name("");
  EXPECT_EQ(ask(compute_moment, 2), (Answer{{1, 1}, -1.0f, 1}));
}

TEST_F(ConstantCommands, SpatialMeansAndIntegralsOverMeasuredElements) {
  auto mean = [&](void (*handler)(), const std::vector<int>& list, int kind, int variable, int component = 0) {
    parts(list).i(kind).i(variable);
    if (kind == 1) i(component);
    i(-1).name("");
    const Answer a = ask(handler, 1);
    EXPECT_EQ(a.status, 1);
    return a.value;
  };
  // f = x: 0.5 over the cube as one hexa8 and as six tetra4.
  EXPECT_NEAR(mean(compute_spatial_mean, {1}, 0, f), 0.5f, 1e-6f);
  const int tets = test::tetra_cube_part(2, 1);
  const int ft = var(SCALAR, PER_NODE);
  node_scalars(tets, ft, test::at_nodes(tets, [](double x, double, double) { return x; }));
  EXPECT_NEAR(mean(compute_spatial_mean, {2}, 0, ft), 0.5f, 1e-6f);
  EXPECT_NEAR(mean(compute_volume_integral, {2}, 0, ft), 0.5f, 1e-6f);
  // A uniform vector's magnitude, and a degenerate tetrahedron that counts in neither sum.
  const int w = var(VECTOR, PER_NODE);
  node_vectors(cube, w, std::vector<VEC3>(8, VEC3{3, 0, 4}));
  EXPECT_NEAR(mean(compute_spatial_mean, {1}, 1, w, 3), 5.0f, 1e-5f);
  const int flat = test::make_test_part(3, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 0);
  test::add_test_elems(flat, TETRA4, {{1, 2, 3, 4}});
  node_scalars(flat, f, {100, 100, 100, 100});
  EXPECT_NEAR(mean(compute_spatial_mean, {1, 3}, 0, f), 0.5f, 1e-6f);
  EXPECT_EQ(mean(compute_spatial_mean, {3}, 0, f), U);  // no measure: no mean

  // Surface and line integrals of 1: the area (quadratic faces by their outline) and the
  // length (a straight bar3 by its ends and mid node).
  const int quad8 = test::affine_element_part(4, QUAD8, test::kPlaneMap);
  const int tria6 = test::affine_element_part(7, TRIA6, test::kPlaneMap);
  const int one = var(SCALAR, PER_NODE);
  node_scalars(quad8, one, std::vector<float>(8, 1.0f));
  node_scalars(tria6, one, std::vector<float>(6, 1.0f));
  EXPECT_NEAR(mean(compute_surface_integral, {4, 7}, 0, one), 0.66f * 4 + 0.66f * 0.5f, 1e-5f);
  EXPECT_EQ(mean(compute_volume_integral, {4}, 0, one), 0.0f);
  const int line = test::make_test_part(5, {{0, 0, 0}, {4, 0, 0}, {2, 0, 0}, {4, 3, 0}});
  test::add_test_elems(line, BAR3, {{1, 3, 2}});
  test::add_test_elems(line, BAR2, {{2, 4}});
  node_scalars(line, one, {1, 1, 1, 1});
  EXPECT_NEAR(mean(compute_line_integral, {5}, 0, one), 7.0f, 1e-5f);
  // A block of quad cells has no volume to integrate over.
  const int quads = test::make_block_part(6, 3, 3, 1);
  node_scalars(quads, one, std::vector<float>(9, 1.0f));
  EXPECT_NEAR(mean(compute_surface_integral, {6}, 0, one), 4.0f, 1e-5f);
  EXPECT_EQ(mean(compute_volume_integral, {6}, 0, one), 0.0f);
  // Named: the recipe keeps the usable list only, the variable and the component.
  parts({6, 0, 1}).i(1).i(w).i(2).i(-1).name("mean z");
  EXPECT_EQ(ask(compute_spatial_mean, 1).value, 4.0f);
  const compute_recipe& r = *recipe(newest());
  EXPECT_EQ(r.compute_type, 12);
  EXPECT_EQ(r.part_list, (std::vector<int>{6, 1}));
  EXPECT_EQ(r.inputs[3], w);
  EXPECT_EQ(r.inputs[0], -1);
  EXPECT_EQ(r.component, 2);
}

TEST_F(ConstantCommands, FailedListsStillTakeThePartNumbersSent) {
  // The first list: the numbers are read, and no part is usable.
  alloc_fail_after(1);
  parts({1});
  EXPECT_EQ(ask(compute_spatial_mean, 1), (Answer{{0}}));
  // The second: the rest of the request is read, then the undefined value and -1.
  alloc_fail_after(2);
  parts({1}).i(0).i(f).i(-1).name("m");
  EXPECT_EQ(ask(compute_volume_integral, 1), (Answer{{1}, U, -1}));
  alloc_fail_after(0);
  // The constant exchange's list: -1 at once, before the client sends the numbers.
  alloc_fail_after(1);
  i(1);
  EXPECT_EQ(ask(compute_volume, 1), (Answer{{-1}}));
  alloc_fail_after(0);
}

TEST_F(ConstantCommands, FlowRateIsMadeAndRecordedAsAScalarOfItsVectorsLocation) {
  const int w = var(VECTOR, PER_ELEM);
  values(cube, w);
  parts({1}).i(w).name("rate").i(-1);
  fl({0, 0, 1});
  EXPECT_EQ(run(compute_flow_rate), (std::vector<int>{1, 1, 1}));
  const int v = newest();
  EXPECT_EQ(Vars[static_cast<size_t>(v)]->type, SCALAR);
  EXPECT_EQ(Vars[static_cast<size_t>(v)]->vref, static_cast<uint32_t>(PER_ELEM));
  EXPECT_EQ(recipe(v)->compute_type, 56);
  EXPECT_EQ(recipe(v)->inputs[3], w);
  EXPECT_EQ(param(*recipe(v), 3), 1.0f);
  // A reference direction of four floats is refused at the check.
  parts({1}).i(w).name("").i(-1);
  fl({0, 0, 1, 0});
  EXPECT_EQ(run(compute_flow_rate), (std::vector<int>{1, -1}));
}

TEST_F(ConstantCommands, NormConstOfTheCubeUnderPressure) {
  const int p = var(SCALAR, PER_NODE), u = var(VECTOR, PER_NODE);
  node_scalars(cube, p, std::vector<float>(8, 2.0f));
  node_vectors(cube, u, std::vector<VEC3>(8, VEC3{0, 0, 0}));
  auto norm_const = [&](int viscosity, float constant, const std::string& text) {
    i(1).name(text).i(-1).ints({1}).i(p).f(0.0f).i(viscosity).f(constant).i(u);
    return ask(compute_norm_const, 2);
  };
  EXPECT_EQ(norm_const(-1, 1.0f, "wall"), (Answer{{1, 1}, -12.0f, 1}));
  const compute_recipe& r = *recipe(newest());
  EXPECT_EQ(r.compute_type, 11);
  EXPECT_EQ(r.inputs[0], p);
  EXPECT_EQ(r.inputs[3], u);
  EXPECT_EQ(param(r, 1), 1.0f);
  // A negative viscosity constant: the kernel's error 11, then the command's -1.
  const std::string log = log_of([&] { EXPECT_EQ(norm_const(-1, -1.0f, "bad"), (Answer{{1, 1}, 0.0f, -1})); });
  EXPECT_NE(log.find("Unphysical data, Dynamic Viscosity < 0"), std::string::npos);
  EXPECT_NE(log.find("compute_norm_const()"), std::string::npos);
  EXPECT_FALSE(recipe(newest()));
  // A viscosity variable that is not active is refused at the check.
  const int mu = var(SCALAR, PER_NODE);
  Vars[static_cast<size_t>(mu)]->active = 0;
  EXPECT_EQ(norm_const(mu, 0.0f, "inactive"), (Answer{{1, -1}}));
}

TEST_F(ConstantCommands, DerivativeCommandsRunTheirKernels) {
  const int g = newest() + 1;
  parts({1}).i(f).i(-1).i(0).name("grad").i(-1);
  EXPECT_EQ(run(compute_gradient), (std::vector<int>{1, 1, 1}));
  EXPECT_NEAR(node_vec(cube, g, 3)[0], 1.0f, 1e-6f);
  EXPECT_EQ(recipe(g)->compute_type, 4);

  // Curl and vorticity agree; vorticity fills the Vorticity placeholder.
  const int w = var(VECTOR, PER_NODE);
  std::vector<VEC3> spin;
  for (float y : test::at_nodes(cube, [](double, double y, double) { return y; })) spin.push_back({-y, 0, 0});
  node_vectors(cube, w, spin);
  const int placeholder = var(VECTOR, PER_NODE);
  values(cube, placeholder);
  Vars[static_cast<size_t>(placeholder)]->origin = ORIGIN_PENDING;
  std::strcpy(Vars[static_cast<size_t>(placeholder)]->name, "Vorticity");
  parts({1}).i(w).name("").i(-1);
  EXPECT_EQ(run(compute_curl), (std::vector<int>{1, 1, 1}));
  const int curl = newest();
  parts({1}).i(w).name("Vorticity").i(placeholder);
  EXPECT_EQ(run(compute_vorticity), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(Vars[static_cast<size_t>(placeholder)]->origin, static_cast<uint32_t>(ORIGIN_COMPUTED));
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(node_vec(cube, placeholder, n), node_vec(cube, curl, n));
    EXPECT_NEAR(node_vec(cube, curl, n)[2], 1.0f, 1e-6f);
  }
}

}  // namespace
}  // namespace varnix
