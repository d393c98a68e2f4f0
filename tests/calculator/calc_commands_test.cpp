#include "server/calculator/calc_commands.h"

#include <cmath>
#include <cstring>

#include "server/core/error.h"
#include "server/session/archive.h"
#include "server/session/main_section.h"
#include "tests/calculator/calc_fixture.h"
#include "tests/support/section_file.h"

namespace varnix {
namespace {

using Replies = std::vector<int>;

// The patch (part 1) with per-node density, momentum and energy, a per-element density,
// a symmetric and an asymmetric tensor and a complex scalar.
class CalcCommands : public test::CalcTest {
 protected:
  void SetUp() override {
    CalcTest::SetUp();
    s = patch();
    rho = var(SCALAR, PER_NODE);
    node_scalars(s, rho, {1, 2, 1, 2, 1, 2});
    mom = var(VECTOR, PER_NODE);
    node_vectors(s, mom, {{3, 4, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 2}, {1, 0, 0}, {0, 0, 4}});
    energy = var(SCALAR, PER_NODE);
    node_scalars(s, energy, {30, 40, 50, 60, 70, 80});
    erho = var(SCALAR, PER_ELEM);
    values(s, erho);
    elem_scalars(s, erho, TRIA3, {1, 2});
    elem_scalars(s, erho, QUAD4, {4});
    sym = var(TENSOR, PER_NODE);
    node_tensors(s, sym, std::vector<TEN9>(6, TEN9{0, 0, 0, 2, 0, 0}));
    asym = var(TENSOR, PER_NODE);
    Vars[static_cast<size_t>(asym)]->tens_ncomp = 9;
    values(s, asym);
    cpx = var(SCALAR, PER_NODE, true);
    PVAR& p = values(s, cpx);
    for (int n = 1; n <= 6; ++n) {
      p.rn->sca[static_cast<size_t>(n)] = -1.0f;
      p.in->sca[static_cast<size_t>(n)] = static_cast<float>(n);
    }
    Vars[static_cast<size_t>(cpx)]->modl.has_vin = 1;
  }
  Replies velocity(int momentum, int density, float constant, const std::string& text = "", int target = -1) {
    parts({1}).i(momentum).i(density).f(constant).name(text).i(target);
    return run(compute_velocity);
  }
  int s, rho, mom, energy, erho, sym, asym, cpx;
};

TEST_F(CalcCommands, VelocityIsMadeFilledRegisteredAndRecorded) {
  const int before_cmp = Vsum.numcmpvec, before_act = Vsum.numactvec;
  EXPECT_EQ(velocity(mom, rho, 0.0f, "  air velocity "), (Replies{1, 1, 1}));
  const int v = newest();
  const FVAR& f = *Vars[static_cast<size_t>(v)];
  EXPECT_EQ(f.type, VECTOR);
  EXPECT_EQ(f.vref, static_cast<uint32_t>(PER_NODE));
  EXPECT_EQ(f.origin, static_cast<uint32_t>(ORIGIN_COMPUTED));
  EXPECT_TRUE(f.defined && f.active);
  EXPECT_STREQ(f.name, "air velocity");
  EXPECT_EQ(Vsum.numcmpvec, before_cmp + 1);
  EXPECT_EQ(Vsum.numactvec, before_act + 1);
  EXPECT_TRUE(last_in_order(CKIND_VECTOR, v));
  EXPECT_EQ(node_vec(s, v, 2), (VEC3{1, 0, 0}));  // m / rho
  EXPECT_EQ(node_vec(s, v, 4), (VEC3{1, 1, 1}));
  const compute_recipe& r = *recipe(v);
  EXPECT_EQ(r.compute_type, 18);
  EXPECT_EQ(r.inputs[0], rho);
  EXPECT_EQ(r.inputs[3], mom);
  EXPECT_EQ(r.inputs[1], -1);
  EXPECT_EQ(param(r, 1), 0.0f);
  EXPECT_EQ(r.part_list, (std::vector<int>{1}));

  // A per-node and a per-element input give a per-element result from the node means.
  EXPECT_EQ(velocity(mom, erho, 0.0f), (Replies{1, 1, 1}));
  const int e = newest();
  EXPECT_EQ(Vars[static_cast<size_t>(e)]->vref, static_cast<uint32_t>(PER_ELEM));
  const VEC3 t1 = pv(s, e).re->type[TRIA3].vec[1][0];  // nodes 2 4 3: momentum (4/3, 4/3, 2/3) over 2
  EXPECT_FLOAT_EQ(t1[0], 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(t1[2], 1.0f / 3.0f);
}

TEST_F(CalcCommands, RefusalsAnswerAsSpecifiedAndKeepTheLinkInStep) {
  const std::string long_name(200, 'n');
  struct Case {
    const char* what;
    void (*handler)();
    std::vector<int> ints;  // after the part list: ints, then floats, then name and target
    std::vector<float> floats;
    int target;
    Replies want;
  } cases[] = {
      {"density constant 0", compute_velocity, {mom, -1}, {0.0f}, -1, {1, -1}},
      {"gamma constant 0.5", compute_pressure, {-1, energy, -1, mom}, {0.5f, 1.0f}, -1, {1, -1}},
      {"gas constant 0", compute_temp, {-1, energy, -1, mom}, {1.4f, 0.0f, 1.0f}, -1, {1, -1}},
      {"input 0", compute_velocity, {0, -1}, {1.0f}, -1, {1, -1}},
      {"input 301", compute_velocity, {301, -1}, {1.0f}, -1, {1, -1}},
      {"undefined input", compute_velocity, {mom, 40}, {1.0f}, -1, {1, -1}},
      {"a scalar for the momentum", compute_velocity, {rho, -1}, {1.0f}, -1, {1, -1}},
      {"target of another type", compute_velocity, {mom, -1}, {1.0f}, rho, {1, -1}},
      {"target 300", compute_velocity, {mom, -1}, {1.0f}, 300, {1, -1}},
      {"per-node conversion input", compute_node_from_elem, {}, {}, -2, {1, -1}},
      {"complex parts on two locations", compute_complex, {rho, erho}, {5.0f}, -1, {1, -1}},
      {"a scalar to the complex modulus", compute_complex_modulus, {rho}, {}, -1, {1, -1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int vars = Vsum.numvars;
    const int order = computed_order.count;
    parts({1});
    if (k.target == -2) {  // the conversions take the target before the name
      i(rho).i(-1).name("");
    } else {
      for (int x : k.ints) i(x);
      for (float x : k.floats) f(x);
      name("").i(k.target);
    }
    EXPECT_EQ(run(k.handler), k.want);
    EXPECT_EQ(Vsum.numvars, vars);
    EXPECT_EQ(computed_order.count, order);
    EXPECT_EQ(pair->pending_bytes(), 0);
  }
  // Part numbers outside 1..4999 are refused, as is a part list longer than announced.
  parts({5000}).i(mom).i(-1).f(1.0f).name("").i(-1);
  EXPECT_EQ(run(compute_velocity), (Replies{1, -1}));
  i(1).ints({1, 1}).i(mom).i(-1).f(1.0f).name("").i(-1);
  EXPECT_EQ(run(compute_velocity), (Replies{1, -1}));
  // An over-long tensor array is read and dropped.
  parts({1}).ints({sym, -1, -1, -1, -1, -1, -1}).name("").i(-1);
  EXPECT_EQ(run(compute_von_mises), (Replies{1, -1}));
  // A too long name is cut to the 79 characters the variable holds.
  EXPECT_EQ(velocity(mom, -1, 1.0f, long_name), (Replies{1, 1, 1}));
  EXPECT_EQ(std::string(Vars[static_cast<size_t>(newest())]->name), std::string(79, 'n'));
  // A kernel's refusal still leaves the variable and its recipe.
  const std::string log = log_of([&] { EXPECT_EQ(velocity(mom, -1, -2.0f), (Replies{1, 1, 1})); });
  EXPECT_NE(log.find("Unphysical data, Density <= 0."), std::string::npos);
  EXPECT_TRUE(recipe(newest()));
}

TEST_F(CalcCommands, ExistingTargetKeepsItsValuesAndTakesTheNewRecipe) {
  ASSERT_EQ(velocity(mom, rho, 0.0f, "first"), (Replies{1, 1, 1}));
  const int v = newest();
  ASSERT_EQ(velocity(mom, -1, 1.0f), (Replies{1, 1, 1}));
  const int other = newest();
  ASSERT_TRUE(last_in_order(CKIND_VECTOR, other));
  // Renewed with a density constant of 4: the values stay those of the first recipe.
  EXPECT_EQ(velocity(mom, -1, 4.0f, "renewed", v), (Replies{1, 1, 1}));
  EXPECT_EQ(newest(), other);
  EXPECT_EQ(node_vec(s, v, 2), (VEC3{1, 0, 0}));
  EXPECT_EQ(param(*recipe(v), 1), 4.0f);
  EXPECT_EQ(recipe(v)->inputs[0], -1);
  EXPECT_STREQ(Vars[static_cast<size_t>(v)]->name, "renewed");
  // Registered again at the end, with what was made after it (it may depend on it).
  const int n = computed_order.count;
  ASSERT_GE(n, 2);
  EXPECT_EQ(computed_order.ids[n - 2], v);
  EXPECT_EQ(computed_order.ids[n - 1], other);
}

TEST_F(CalcCommands, TensorFormsAndTheirRecipes) {
  const int one = var(SCALAR, PER_NODE);
  node_scalars(s, one, std::vector<float>(6, 1.0f));
  // A symmetric tensor first: one tensor (component 1).
  parts({1}).ints({sym}).name("").i(-1);
  EXPECT_EQ(run(compute_von_mises), (Replies{1, 1, 1}));
  int v = newest();
  EXPECT_NEAR(node(s, v, 3), std::sqrt(3.0) * 2.0, 1e-5);
  EXPECT_EQ(recipe(v)->component, 1);
  EXPECT_EQ(recipe(v)->inputs[0], sym);
  // An asymmetric tensor first is tried as six scalar components, and fails.
  parts({1}).ints({asym, -1, -1, -1, -1, -1}).name("").i(-1);
  EXPECT_EQ(run(compute_von_mises), (Replies{1, -1}));
  // The determinant takes any tensor; six components with -1 for the missing ones.
  parts({1}).ints({-1, one, one, -1, -1, -1}).name("").i(-1);
  EXPECT_EQ(run(compute_determinant), (Replies{1, 1, 1}));
  v = newest();
  EXPECT_EQ(node(s, v, 1), 0.0f);
  EXPECT_EQ(recipe(v)->component, 6);
  EXPECT_EQ(recipe(v)->inputs[1], one);
  EXPECT_EQ(recipe(v)->inputs[0], -1);
  // Six missing components: nothing to compose a time set from.
  const std::string log = log_of([&] {
    parts({1}).ints({-1, -1, -1, -1, -1, -1}).name("").i(-1);
    EXPECT_EQ(run(compute_tensor), (Replies{1, 1, -1}));
  });
  EXPECT_NE(log.find("Composing variable time set"), std::string::npos);
  // Row and column out of 1..3 are refused; eigenvector 1 goes to slot 3.
  parts({1}).ints({sym, 4, 1}).name("").i(-1);
  EXPECT_EQ(run(compute_tensor_components), (Replies{1, -1}));
  parts({1}).ints({sym, 1}).name("").i(-1);
  EXPECT_EQ(run(compute_eigenvector), (Replies{1, 1, 1}));
  v = newest();
  EXPECT_EQ(recipe(v)->inputs[3], sym);
  EXPECT_EQ(recipe(v)->component, 1);
  EXPECT_EQ(Vars[static_cast<size_t>(v)]->type, VECTOR);
}

TEST_F(CalcCommands, ComplexMembersTakeTheirInputsTypeAndFrequency) {
  parts({1}).i(cpx).name("").i(-1);
  EXPECT_EQ(run(compute_complex_argument), (Replies{1, 1, 1}));
  int v = newest();
  EXPECT_FLOAT_EQ(node(s, v, 1), 180.0f - static_cast<float>(std::atan2(1.0, 1.0) * 180.0 / M_PI));
  EXPECT_EQ(Vars[static_cast<size_t>(v)]->type, SCALAR);
  EXPECT_EQ(recipe(v)->inputs[0], cpx);
  EXPECT_TRUE(last_in_order(CKIND_SCALAR, v));
  parts({1}).i(cpx).f(90.0f).name("").i(-1);
  EXPECT_EQ(run(compute_complex_transient_response), (Replies{1, 1, 1}));
  v = newest();
  EXPECT_NEAR(node(s, v, 3), -3.0f, 1e-5);
  EXPECT_EQ(recipe(v)->stored_value, 90.0f);
  parts({1}).i(rho).i(energy).f(60.0f).name("").i(-1);
  EXPECT_EQ(run(compute_complex), (Replies{1, 1, 1}));
  v = newest();
  EXPECT_EQ(Vars[static_cast<size_t>(v)]->modl.freq, 60.0f);
  EXPECT_TRUE(Vars[static_cast<size_t>(v)]->modl.complex);
  EXPECT_EQ(pv(s, v).in->sca[2], 40.0f);
  EXPECT_EQ(recipe(v)->inputs[1], energy);
  EXPECT_EQ(param(*recipe(v), 1), 60.0f);
}

TEST_F(CalcCommands, ConversionsNormalsAndMeasuredParts) {
  // Element values from node values: the target comes before the name.
  parts({1}).i(rho).i(-1).name("rho_e");
  EXPECT_EQ(run(compute_elem_from_node), (Replies{1, 1, 1}));
  int v = newest();
  EXPECT_EQ(Vars[static_cast<size_t>(v)]->vref, static_cast<uint32_t>(PER_ELEM));
  EXPECT_EQ(recipe(v)->inputs[3], rho);
  EXPECT_EQ(recipe(v)->compute_type, 54);
  EXPECT_FLOAT_EQ(elem(s, v, QUAD4, 0), 1.75f);  // nodes 2 5 6 4
  // The normals: no status reply.
  parts({1}).name("n").i(-1);
  EXPECT_EQ(run(compute_part_normal), (Replies{1, 1}));
  v = newest();
  EXPECT_EQ(pv(s, v).re->type[TRIA3].vec[0][0], (VEC3{0, 0, 1}));
  EXPECT_EQ(recipe(v)->compute_type, 27);
  // A list of measured parts only: no values anywhere, a recipe with no parts.
  const int m = test::make_test_part(7, {{0, 0, 0}});
  Parts[static_cast<size_t>(m)]->part_type = 12;
  parts({7, 7}).i(mom).name("").i(-1);
  EXPECT_EQ(run(compute_speed), (Replies{1, 1, 1}));
  EXPECT_EQ(recipe(newest())->part_count, 0);
  // The force keeps only parts with surface elements: none is left, the command ends.
  parts({7}).i(rho).name("").i(-1);
  EXPECT_EQ(run(compute_force), (Replies{1, -1}));
}

TEST_F(CalcCommands, ForceIsComputedOnTheListedSurfaces) {
  parts({1}).i(rho).name("").i(-1);
  EXPECT_EQ(run(compute_force), (Replies{1, 1, 1, 1}));
  EXPECT_EQ(pv(s, newest()).has_defined, 1);
  EXPECT_EQ(recipe(newest())->compute_type, 59);
}

TEST_F(CalcCommands, StreamShearAndOffsetAnswerInStepAndComputeTheirValues) {
  // A uniform (1, 0, 0) on the patch: psi = -y. The wall shear of (0, 0, 2) with mu 0.5: 1.
  const int u = var(VECTOR, PER_NODE);
  node_vectors(s, u, std::vector<VEC3>(6, VEC3{1, 0, 0}));
  parts({1}).i(u).i(-1).f(1.0f).name("psi").i(-1);
  EXPECT_EQ(run(compute_stream), (Replies{1, 1, 1}));
  int v = newest();
  for (int n = 1; n <= 6; ++n) EXPECT_NEAR(node(s, v, n), -(*part(s)->coords)[1][static_cast<size_t>(n)], 1e-5);
  EXPECT_EQ(recipe(v)->compute_type, 14);
  const int g = var(VECTOR, PER_NODE);
  node_vectors(s, g, std::vector<VEC3>(6, VEC3{0, 0, 2}));
  parts({1}).i(-1).f(0.5f).i(g).name("").i(-1);
  EXPECT_EQ(run(compute_fluidshear), (Replies{1, 1, 1}));
  v = newest();
  for (int n = 1; n <= 6; ++n) EXPECT_NEAR(node(s, v, n), 1.0f, 1e-6);
  // Offset values of the density off the patch: no volume part to sample, nothing written.
  parts({1}).i(rho).f(0.25f).name("").i(-1);
  EXPECT_EQ(run(compute_offset_variable), (Replies{1, 1, 1}));
  EXPECT_EQ(pv(s, newest()).has_defined, 0);
}

TEST_F(CalcCommands, RecipesComeBackFromTheArchiveWordForWord) {
  ASSERT_EQ(velocity(mom, rho, 0.5f, "v"), (Replies{1, 1, 1}));
  parts({1}).ints({sym, 1, 2}).name("").i(-1);
  ASSERT_EQ(run(compute_tensor_components), (Replies{1, 1, 1}));
  parts({1}).i(cpx).f(30.0f).name("").i(-1);
  ASSERT_EQ(run(compute_complex_transient_response), (Replies{1, 1, 1}));
  std::vector<std::pair<int, compute_recipe_image>> saved;
  std::vector<std::vector<int>> lists;
  for (int v = 0; v < MAX_RECIPES; ++v)
    if (recipe(v)) {
      saved.emplace_back(v, compute_recipe_to_image(*recipe(v)));
      lists.push_back(recipe(v)->part_list);
    }
  ASSERT_EQ(saved.size(), 3u);
  test::SectionFile file;
  ASSERT_EQ(main_data(file.f, BACKUP_SAVE), 1);
  test::reset_all_state();
  std::rewind(file.f);
  ASSERT_EQ(main_data(file.f, BACKUP_RESTORE), 1);
  for (size_t k = 0; k < saved.size(); ++k) {
    const compute_recipe* r = recipe(saved[k].first);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::memcmp(compute_recipe_to_image(*r).bytes, saved[k].second.bytes, 368), 0);
    EXPECT_EQ(r->part_list, lists[k]);
  }
}

}  // namespace
}  // namespace varnix
