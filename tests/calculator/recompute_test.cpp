// The recompute engine over a case whose coordinates and temperatures change with time:
// variables, constants and recipes made at the first step follow "update result" to later
// steps, each equal to what its command gives when issued afresh at that step.
#include "server/calculator/recompute.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "server/calculator/calc_commands.h"
#include "server/calculator/constant_commands.h"
#include "server/calculator/dependency_lists.h"
#include "server/calculator/equation_command.h"
#include "server/calculator/equation_interpreter.h"
#include "server/calculator/recipes.h"
#include "server/calculator/values_at_steps.h"
#include "server/core/error.h"
#include "server/derived/clip_parts.h"
#include "server/derived/created_parts.h"
#include "server/derived/iso_parts.h"
#include "server/derived/realtime.h"
#include "server/kernels/element_values.h"
#include "server/native/variable_loading.h"
#include "server/results/constants.h"
#include "server/results/results_update.h"
#include "server/results/temporal_mean.h"
#include "server/results/variable_commands.h"
#include "server/store/block_model.h"
#include "server/store/boundary_parts.h"
#include "server/store/element_types.h"
#include "server/store/pvar.h"
#include "server/store/time_commands.h"
#include "tests/derived/clip_fixtures.h"
#include "tests/results/moving_case.h"

namespace varnix {
namespace {

class Recompute : public test::MovingCase {
 protected:
  void SetUp() override {
    MovingCase::SetUp();
    ASSERT_EQ(act_fvar(var("temp"), 0), 0);
  }
  int c() const { return link->peer(); }
  void send(std::initializer_list<int> xs) {
    for (int x : xs) ccsint(c(), x);
  }
  void send_parts() {
    const auto n = numbers();
    ccsint(c(), static_cast<int>(n.size()));
    ccsiar(c(), n.data(), static_cast<int>(n.size()));
  }
  void send_name(const char* text) {
    ccsint(c(), 1);
    ccsstr(c(), text, static_cast<int>(std::strlen(text)) + 1);
  }
  std::vector<int> drain_ints() {
    std::vector<int> out;
    while (link->pending_bytes() > 0) {
      int x = 0;
      if (ccrint(c(), 1, &x) != 0) break;
      out.push_back(x);
    }
    return out;
  }
  // A variable command over every part, named, new target; the new variable.
  int make(void (*handler)(), const std::function<void()>& inputs, const char* text) {
    send_parts();
    inputs();
    send_name(text);
    ccsint(c(), -1);
    handler();
    const auto replies = drain_ints();
    EXPECT_EQ(replies, (std::vector<int>{1, 1, 1})) << text;
    return Vsum.numvars;
  }
  // "compute volume" over every part, named; its value and the constant.
  std::pair<int, float> volume(const char* text) {
    send_parts();
    ccsint(c(), -1);
    send_name(text);
    compute_volume();
    int status = 0, dummy = 0;
    float value = 0.0f;
    ccrint(c(), 1, &dummy);
    ccrflt(c(), 1, &value);
    ccrint(c(), 1, &status);
    EXPECT_EQ(status, 1);
    return {Vsum.numvars, value};
  }
  // The chain of the test: gradient of temp, velocity from it and temp, its speed.
  struct Chain {
    int gradient, velocity, speed, volume;
    float volume_value;
  };
  Chain make_chain(const char* suffix) {
    const int t = var("temp");
    Chain ch{};
    ch.gradient = make(
        compute_gradient,
        [&] {
          send({t, -1, 0});
        },
        (std::string("grad") + suffix).c_str());
    ch.velocity = make(
        compute_velocity,
        [&] {
          send({ch.gradient, t});
          ccsflt(c(), 0.0f);
        },
        (std::string("vel") + suffix).c_str());
    ch.speed = make(
        compute_speed, [&] { send({ch.velocity}); }, (std::string("speed") + suffix).c_str());
    std::tie(ch.volume, ch.volume_value) = volume((std::string("vol") + suffix).c_str());
    return ch;
  }

  // Every value of variable a equals that of b on every part.
  void expect_same(int a, int b) {
    for (int n : numbers()) {
      const PART& p = part(n);
      const PVAR* pa = p.va[static_cast<size_t>(a)].get();
      const PVAR* pb = p.va[static_cast<size_t>(b)].get();
      ASSERT_EQ(pa == nullptr, pb == nullptr) << n;
      if (pa == nullptr) continue;
      ASSERT_EQ(pa->rn == nullptr, pb->rn == nullptr);
      if (pa->rn) {
        EXPECT_EQ(pa->rn->sca, pb->rn->sca) << "part " << n << " var " << a;
        EXPECT_EQ(pa->rn->vec.size(), pb->rn->vec.size());
        for (size_t i = 0; i < pa->rn->vec.size() && i < pb->rn->vec.size(); ++i)
          for (int k = 0; k < 3; ++k) EXPECT_EQ(pa->rn->vec[i][k], pb->rn->vec[i][k]) << "part " << n << " node " << i;
      }
      EXPECT_EQ(pa->has_defined, pb->has_defined);
      EXPECT_EQ(pa->has_undefined, pb->has_undefined);
    }
  }
  float node_scalar(int v, int number, int node) {
    return part(number).va[static_cast<size_t>(v)]->rn->sca[static_cast<size_t>(node)];
  }
  // "compute_math" over every part, named (or not, for an empty name), new target: the
  // variable or constant it made, and every int it answered.
  int equation(const char* text, const char* name, int type, std::vector<int>* replies = nullptr) {
    send_parts();
    ccsstr(c(), text, static_cast<int>(std::strlen(text)) + 1);
    if (name[0] != '\0') send_name(name);
    else send({0});
    send({-1, type});
    compute_equation();
    const std::vector<int> got = drain_ints();
    if (replies != nullptr) *replies = got;
    return Vsum.numvars;
  }
  // As "active time" and "update result" do.
  int go_to(float time) {
    active_sim_time = time;
    set_active_time_backside(time);
    return update_results();
  }
};

TEST_P(Recompute, UpdateReplaysEveryRecipeAsAFreshCommandWouldAtThatStep) {
  const Chain old = make_chain("");
  const int t = var("temp");
  const float before = node_scalar(old.speed, 10, 1);
  // An offset-like variable whose type the engine never replays keeps its values.
  const int kept = make(
      compute_speed, [&] { send({old.gradient}); }, "kept");
  How_NCV_var[static_cast<size_t>(kept)]->compute_type = 15;
  const float kept_before = node_scalar(kept, 10, 2);

  for (int step : {2, 1}) {
    ASSERT_EQ(go_to(static_cast<float>(step)), 0) << step;
    EXPECT_EQ(node_scalar(t, 10, 1), 100.0f * static_cast<float>(step) + 1.0f);
    const Chain fresh = make_chain(std::to_string(step).c_str());
    expect_same(old.gradient, fresh.gradient);
    expect_same(old.velocity, fresh.velocity);
    expect_same(old.speed, fresh.speed);
    EXPECT_EQ(How_NCV_var[static_cast<size_t>(old.volume)]->stored_value, fresh.volume_value);
    EXPECT_EQ(node_scalar(kept, 10, 2), kept_before);
  }
  // The speed really moved with the temperature.
  EXPECT_NE(node_scalar(old.speed, 10, 1), before);
}

TEST_P(Recompute, AFailedReplayFailsTheRunWhileTheLaterObjectsAreStillReplayed) {
  const int t = var("temp");
  const int grad = make(
      compute_gradient,
      [&] {
        send({t, -1, 0});
      },
      "grad");
  // A PLOT3D Mach number whose density is the constant 0: its kernel refuses it.
  const int mach = make(
      compute_speed, [&] { send({grad}); }, "mach");
  compute_recipe& r = *How_NCV_var[static_cast<size_t>(mach)];
  r.compute_type = 31;
  r.inputs = {};
  r.inputs.fill(-1);
  r.inputs[0] = t;
  r.inputs[3] = grad;
  r.param.fill(0);
  r.param[0] = std::bit_cast<uint32_t>(1.4f);
  const int speed = make(
      compute_speed, [&] { send({grad}); }, "speed");

  set_active_time_backside(2.0f);
  ::testing::internal::CaptureStderr();
  const int status = update_results();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, -1);
  // The speed after the failure was replayed at step 2: equal to a fresh one.
  const int fresh_grad = make(
      compute_gradient,
      [&] {
        send({t, -1, 0});
      },
      "grad2");
  const int fresh = make(
      compute_speed, [&] { send({fresh_grad}); }, "speed2");
  expect_same(speed, fresh);
}

TEST_P(Recompute, ListRunEdgeCases) {
  auto list = new_computed_order_list();
  ASSERT_TRUE(list);
  // Empty: success untouched.
  EXPECT_EQ(execute_recompute_list(0, list.get(), 0), 1);
  // Entries without recipes, unknown kinds and empty entries are skipped: nothing ran.
  const int t = var("temp");
  list->ids[0] = t;
  list->kinds[0] = CKIND_SCALAR;
  list->ids[1] = -1;
  list->kinds[1] = CKIND_VECTOR;
  list->ids[2] = 4999;
  list->kinds[2] = CKIND_PART;
  list->ids[3] = t;
  list->kinds[3] = 7;
  EXPECT_EQ(execute_recompute_list(4, list.get(), 0), -1);
  // A gradient whose selector is neither 0 nor 1 leaves zeros and reports nothing ran.
  const int grad = make(
      compute_gradient,
      [&] {
        send({t, -1, 0});
      },
      "grad");
  How_NCV_var[static_cast<size_t>(grad)]->selector = 5;
  list->ids[0] = grad;
  list->kinds[0] = CKIND_VECTOR;
  EXPECT_EQ(execute_recompute_list(1, list.get(), 0), 0);
  const auto& vec = part(10).va[static_cast<size_t>(grad)]->rn->vec;
  for (size_t i = 1; i < vec.size(); ++i) EXPECT_EQ(vec[i][0], 0.0f) << i;
  // A recipe slot that names no variable the table can hold is not used.
  How_NCV_var[static_cast<size_t>(grad)]->selector = 0;
  How_NCV_var[static_cast<size_t>(grad)]->inputs[0] = 1 << 20;
  EXPECT_EQ(execute_recompute_list(1, list.get(), 0), 0);
}

TEST_P(Recompute, ExecuteDependencyListReadsTheWholeRequestAndReplaysIt) {
  const int t = var("temp");
  const int grad = make(
      compute_gradient,
      [&] {
        send({t, -1, 0});
      },
      "grad");
  set_active_time_backside(1.0f);
  update_result_no_recompute();
  // The client's list: the gradient; no reply.
  ccsint(c(), 0);
  const int ids[] = {grad}, kinds[] = {CKIND_VECTOR};
  ccsiar(c(), ids, 1);
  ccsiar(c(), kinds, 1);
  execute_dependency_list();
  EXPECT_EQ(link->pending_bytes(), 0);
  const int fresh = make(
      compute_gradient,
      [&] {
        send({t, -1, 0});
      },
      "grad1");
  expect_same(grad, fresh);
  // Mismatched counts: read whole, nothing run, nothing sent, the link in step.
  ccsint(c(), 0);
  ccsiar(c(), ids, 1);
  ccsiar(c(), kinds, 0);
  execute_dependency_list();
  EXPECT_EQ(link->pending_bytes(), 0);
  ccsint(c(), 77);
  int x = 0;
  ASSERT_EQ(ccrint(link->server(), 1, &x), 0);
  EXPECT_EQ(x, 77);
}

TEST_P(Recompute, KeptEquationsFollowTheStepAndAnUnreadableSourceLeavesThemUndefined) {
  const int t = var("temp");
  ASSERT_EQ(load_constant(var("inflow"), 0, 0, 1), 0);
  const int doubled = equation("temp*2+inflow", "doubled", SCALAR);
  const int constant = equation("inflow/10+1", "c", CONSTANT);
  for (int step : {2, 1}) {
    ASSERT_EQ(go_to(static_cast<float>(step)), 0) << step;
    for (int node : {1, 4})
      EXPECT_EQ(node_scalar(doubled, 10, node), 2.0f * node_scalar(t, 10, node) + 10.0f * (step + 1.0f)) << step;
    EXPECT_FLOAT_EQ(How_NCV_var[static_cast<size_t>(constant)]->stored_value, static_cast<float>(step) + 2.0f);
    EXPECT_EQ(part(10).va[static_cast<size_t>(doubled)]->has_undefined, 0);
  }
  // The source is deleted: every value is undefined and said to be, nothing crashes.
  ccsint(c(), t);
  delete_scalar();
  ::testing::internal::CaptureStdout();
  go_to(2.0f);
  ::testing::internal::GetCapturedStdout();
  for (int n : numbers()) {
    const PVAR* pv = part(n).va[static_cast<size_t>(doubled)].get();
    ASSERT_NE(pv, nullptr) << n;
    EXPECT_EQ(pv->has_undefined, 1) << n;
    for (size_t i = 1; pv->rn && i < pv->rn->sca.size(); ++i) EXPECT_EQ(pv->rn->sca[i], undef_value) << n;
  }
}

TEST_P(Recompute, ValuesAtOtherStepsComeFromTheStepFilesReadWhole) {
  const int t = var("temp");
  ASSERT_EQ(go_to(1.0f), 0);
  // At step 1 the steps around it sum to twice its own values (100 x step + node, 50 more
  // in the block).
  const int sum = equation("temp{0}+temp{2}", "sum", SCALAR);
  for (int n : numbers())
    for (int node = 1; node <= part(n).nnode; ++node)
      EXPECT_EQ(node_scalar(sum, n, node), 2 * node_scalar(t, n, node)) << n << " " << node;
  // The element value of a node variable at another step (kind 10) is the mean of its
  // nodes there: the first tria3 of part 10 at step 2.
  EquationState& st = equation_state;
  equation_state_clear();
  st.time_slot_counts = {1, 0, 0, 0};
  st.time_slots[0][0][0] = t;
  st.time_slots[0][1][0] = 2;
  setup_time_operands();
  const int slot = part_slot(10);
  float mean = 0.0f;
  int nodes[8], count = 0;
  const int32_t* list = nullptr;
  ASSERT_GE(element_nodes(slot, TRIA3, 0, nodes, &count, &list), 0);
  for (int k = 0; k < count; ++k) mean += (node_scalar(t, 10, list[k]) + 100.0f) / static_cast<float>(count);
  EXPECT_FLOAT_EQ(parse_get_elem_var_value(slot, 0, 0, TRIA3, 0, ELEM_VALUE_SCALAR_TIME), mean);
  // A time slot the equation does not have reads nothing.
  EXPECT_EQ(parse_get_elem_var_value(slot, 1, 0, TRIA3, 0, ELEM_VALUE_SCALAR_TIME), undef_value);
  nvc_close_files();
  // A constant at another step is that step's time.
  std::vector<int> replies;
  equation("inflow{2}+0", "", CONSTANT, &replies);
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(std::bit_cast<float>(replies.back()), 2.0f);
  // A step whose file is gone (step 0's): the slot reports it and every value is undefined.
  ASSERT_EQ(std::remove((dir.path() + "/t1.res").c_str()), 0);
  ::testing::internal::CaptureStdout();
  const int lost = equation("temp{0}+temp", "lost", SCALAR);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Can't open the variable file"), std::string::npos);
  EXPECT_EQ(part(10).va[static_cast<size_t>(lost)]->has_undefined, 1);
  EXPECT_EQ(node_scalar(lost, 10, 1), undef_value);
}

// Recipes written straight into the stores: a chain (temp -> gradient -> velocity ->
// speed), an isosurface of the read temperature and one of the computed speed, and a
// clip of a clip.
class Dependencies : public Recompute {
 protected:
  void SetUp() override {
    Recompute::SetUp();
    t = var("temp");
    grad = make(
        compute_gradient,
        [&] {
          send({t, -1, 0});
        },
        "grad");
    vel = make(
        compute_velocity,
        [&] {
          send({grad, t});
          ccsflt(c(), 0.0f);
        },
        "vel");
    created(900, 14, {10}, t);
    speed = make(
        compute_speed, [&] { send({vel}); }, "speed");
    created(901, 14, {10}, speed);
    created(902, 1, {10}, -1);
    created(903, 1, {902}, -1);
  }
  static void created(int number, int kind, std::vector<int> parents, int scalar) {
    ASSERT_EQ(alloc_compute_recipe(number, CKIND_PART), 1);
    created_part_recipe& r = *created_part_store[static_cast<size_t>(number)];
    r.kind = kind;
    r.parents = parents;
    r.parent_count = static_cast<int>(parents.size());
    if (scalar > 0) r.iparam[1] = scalar;
    computed_order_add(CKIND_PART, number);
  }
  using Pairs = std::vector<std::pair<int, int>>;
  Pairs receive_pairs(int n) {
    std::vector<int> ids(static_cast<size_t>(n) + 1), kinds(static_cast<size_t>(n) + 1);
    int a = 0, b = 0;
    EXPECT_EQ(ccriar(c(), 1, ids.data(), n, &a), 0);
    EXPECT_EQ(ccriar(c(), 1, kinds.data(), n, &b), 0);
    Pairs out;
    for (int i = 0; i < a && i < b; ++i) out.emplace_back(ids[static_cast<size_t>(i)], kinds[static_cast<size_t>(i)]);
    return out;
  }
  void send_list(const Pairs& list) {
    std::vector<int> ids, kinds;
    for (auto [id, kind] : list) {
      ids.push_back(id);
      kinds.push_back(kind);
    }
    ccsint(c(), 0);
    ccsiar(c(), ids.data(), static_cast<int>(ids.size()));
    ccsiar(c(), kinds.data(), static_cast<int>(kinds.size()));
  }
  Pairs depend_list(const Pairs& list) {
    send_list(list);
    var_depend_list();
    int n = -1;
    EXPECT_EQ(ccrint(c(), 1, &n), 0);
    Pairs out = receive_pairs(n);
    EXPECT_EQ(link->pending_bytes(), 0);
    return out;
  }
  Pairs depend_info(const Pairs& list) {
    send_list(list);
    var_depend_info();
    int n = -1;
    EXPECT_EQ(ccrint(c(), 1, &n), 0);
    Pairs out = n != 0 ? receive_pairs(n) : Pairs{};
    EXPECT_EQ(link->pending_bytes(), 0);
    return out;
  }
  int t = 0, grad = 0, vel = 0, speed = 0;
};

TEST_P(Dependencies, DependListKeepsVariablesOnlyAndInfoGivesTailOrClosure) {
  // The temperature's dependants by the narrower rule; both isosurfaces dropped.
  EXPECT_EQ(depend_list({{t, 0}}), (Pairs{{t, 0}, {grad, 1}, {vel, 1}, {speed, 0}}));
  EXPECT_EQ(depend_list({{vel, 1}}), (Pairs{{vel, 1}, {speed, 0}}));
  // One ordered object: the tail of the creation order from it.
  EXPECT_EQ(depend_info({{speed, 0}}), (Pairs{{speed, 0}, {901, -3}, {902, -3}, {903, -3}}));
  // A read variable: its mode-1 closure over the whole order.
  EXPECT_EQ(depend_info({{t, 0}}), (Pairs{{grad, 1}, {vel, 1}, {900, -3}, {speed, 0}, {901, -3}}));
  // A clip's dependants: the clip of it.
  EXPECT_EQ(depend_info({{902, -3}}), (Pairs{{902, -3}, {903, -3}}));
  // A list longer than the room is read, dropped and answered as empty; the link in step.
  Pairs many(NEEDED_MAX + 1, {t, 0});
  EXPECT_EQ(depend_list(many), Pairs{});

  // The computed order as it stands.
  send_computed_order();
  int n = 0;
  ASSERT_EQ(ccrint(c(), 1, &n), 0);
  EXPECT_EQ(receive_pairs(n), (Pairs{{grad, 1}, {vel, 1}, {900, -3}, {speed, 0}, {901, -3}, {902, -3}, {903, -3}}));
}

TEST_P(Dependencies, ModeZeroGivesWhatAnIsosurfaceNeedsWithTheComputedScalarUnderIt) {
  const int ids[] = {901}, kinds[] = {CKIND_PART};
  auto out = new_computed_order_list();
  auto needed = std::make_unique<NeededList>();
  int n = 0;
  ASSERT_EQ(build_dependency_list(0, 1, ids, kinds, out.get(), &n, needed.get()), 0);
  EXPECT_EQ(std::vector<int>(out->ids, out->ids + n), (std::vector<int>{grad, vel, speed, 901}));
  Pairs need;
  for (int i = 0; i < needed->count; ++i) need.emplace_back(needed->ids[i], needed->kinds[i]);
  // The scalar the isosurface contours is needed although it has a recipe; the file
  // temperature under the chain too.
  EXPECT_NE(std::find(need.begin(), need.end(), std::make_pair(speed, 0)), need.end());
  EXPECT_NE(std::find(need.begin(), need.end(), std::make_pair(t, 0)), need.end());
  // The vector form of the same closure gives the numbers once each.
  std::vector<int> reads;
  ASSERT_EQ(build_dependency_list(0, 1, ids, kinds, out.get(), &n, &reads), 0);
  EXPECT_EQ(std::count(reads.begin(), reads.end(), t), 1);
  // Appends are bounded by the list's room.
  int a[2], b[2], count = 0, changed = 0;
  EXPECT_TRUE(add_dependant_unique(a, b, &count, 2, 0, t, &changed));
  EXPECT_TRUE(add_dependant_unique(a, b, &count, 2, 1, t, &changed));  // t is a scalar: the same pair
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(add_dependant_unique(a, b, &count, 2, CKIND_PART, 7, &changed));
  EXPECT_FALSE(add_dependant_unique(a, b, &count, 2, CKIND_PART, 8, &changed));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(order_first_index(4242, 0), computed_order.count - 1);
  EXPECT_EQ(order_last_index(4242, 0), 0);
}

TEST_P(Dependencies, PartVarDependAndCheckBackParts) {
  auto part_var_depend = [&](const std::vector<int>& list) {
    ccsint(c(), static_cast<int>(list.size()));
    ccsiar(c(), list.data(), static_cast<int>(list.size()));
    check_var_part_dependency();
    int found = -1, n = -1;
    EXPECT_EQ(ccrint(c(), 1, &found), 0);
    EXPECT_EQ(ccrint(c(), 1, &n), 0);
    Pairs out = n > 0 ? receive_pairs(n) : Pairs{};
    EXPECT_EQ(link->pending_bytes(), 0);
    return std::make_pair(found, out);
  };
  EXPECT_EQ(part_var_depend({20}), std::make_pair(1, Pairs{{grad, 1}, {vel, 1}, {speed, 0}}));
  // A part nothing was made on: 0 and 0, no arrays.
  EXPECT_EQ(part_var_depend({4000}), std::make_pair(0, Pairs{}));

  const int list[] = {10, 4000, -5, 20};
  ccsint(c(), 4);
  ccsiar(c(), list, 4);
  check_parts();
  int status = 0;
  ASSERT_EQ(ccrint(c(), 1, &status), 0);
  ASSERT_EQ(status, 1);
  int flags[4] = {}, n = 0;
  ASSERT_EQ(ccriar(c(), 1, flags, 4, &n), 0);
  EXPECT_EQ(std::vector<int>(flags, flags + n), (std::vector<int>{1, 0, 0, 1}));
  // A count the part table cannot hold is refused at once.
  ccsint(c(), -3);
  check_parts();
  ASSERT_EQ(ccrint(c(), 1, &status), 0);
  EXPECT_EQ(status, -1);
}

INSTANTIATE_TEST_SUITE_P(Edition6, Dependencies, ::testing::Values(test::kMovingForms[0]),
                         [](const auto& info) { return std::string(info.param.name); });

// "compute temporal mean" of the temperature (100 x step + node at times 0, 1, 2).
class TemporalMean : public Recompute {
 protected:
  std::vector<int> mean(int first, int last, int target = -1, int input = -1) {
    send_parts();
    send({0, input == -1 ? var("temp") : input, first, last});
    send_name("mean");
    ccsint(c(), target);
    compute_temporal_mean();
    return drain_ints();
  }
};

TEST_P(TemporalMean, TrapezoidalMeanOverClampedStepsAndTheTimeComesBack) {
  const int t = var("temp");
  // The client stands between two steps.
  ASSERT_EQ(go_to(1.5f), 0);
  const float between = node_scalar(t, 10, 1);
  struct Case {
    int first, last;
    float at_node1;  // the mean at node 1 of part 10
  } cases[] = {
      {0, 2, 101.0f},    // ((1 + 101) / 2 + (101 + 201) / 2) / 2
      {-5, 99, 101.0f},  // clamped to the time set
      {1, 1, 101.0f},    // one step copies
      {2, 0, 201.0f},    // a last step before the first: the first step's values
      {0, 1, 51.0f},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(mean(k.first, k.last), (std::vector<int>{1, 1, 1})) << k.first << ".." << k.last;
    const int m = Vsum.numvars;
    EXPECT_FLOAT_EQ(node_scalar(m, 10, 1), k.at_node1) << k.first << ".." << k.last;
    EXPECT_EQ(How_NCV_var[static_cast<size_t>(m)]->compute_type, 15);
    EXPECT_EQ(How_NCV_var[static_cast<size_t>(m)]->first_step, k.first);
    // Exactly the client's time again, with the input's values at it.
    EXPECT_EQ(get_tspan_cur_time(t, 0), 1.5f);
    EXPECT_EQ(node_scalar(t, 10, 1), between);
  }
  // A results update keeps the mean's values.
  const int m = Vsum.numvars;
  ASSERT_EQ(go_to(2.0f), 0);
  EXPECT_FLOAT_EQ(node_scalar(m, 10, 1), 51.0f);
  // An existing target gets its recipe renewed and no values.
  EXPECT_EQ(mean(0, 2, m), (std::vector<int>{1, 1, 1}));
  EXPECT_FLOAT_EQ(node_scalar(m, 10, 1), 51.0f);
  EXPECT_EQ(How_NCV_var[static_cast<size_t>(m)]->last_step, 2);
}

TEST_P(TemporalMean, UndefinedValuesDropTheirIntervalsAndBadRequestsAnswerMinusOne) {
  const int t = var("temp");
  // Node 1 of part 10 undefined at the middle step: both intervals it bounds are left out.
  if (GetParam().form == test::FileForm::CBinary) {
    std::string middle = test::temp_values(GetParam().form, 1);
    const float hole = undef_value;
    const size_t at = middle.find(std::string("\0\0\xCA\x42", 4));  // 101.0f
    ASSERT_NE(at, std::string::npos);
    std::memcpy(&middle[at], &hole, 4);
    dir.put("t2.res", middle);
    Vars[static_cast<size_t>(t)]->any_undef = 1;
    EXPECT_EQ(mean(0, 2), (std::vector<int>{1, 1, 1}));
    const int m = Vsum.numvars;
    EXPECT_EQ(node_scalar(m, 10, 1), undef_value);
    EXPECT_FLOAT_EQ(node_scalar(m, 10, 2), 102.0f);
    EXPECT_EQ(part(10).va[static_cast<size_t>(m)]->has_undefined, 1);
    EXPECT_EQ(part(10).va[static_cast<size_t>(m)]->has_defined, 1);
    // Over the last interval only, node 1 is undefined at its start: no time is covered.
    EXPECT_EQ(mean(1, 2), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(node_scalar(Vsum.numvars, 10, 1), undef_value);
  }
  // An input that is not a usable variable: -1 after the part list.
  EXPECT_EQ(mean(0, 2, -1, 299), (std::vector<int>{1, -1}));
  // Changing connectivity: the warning and -1 right after the part count.
  Geom_change = CONN_CHANGE;
  ccsint(c(), 1);
  ::testing::internal::CaptureStderr();
  compute_temporal_mean();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("No temporal mean with changing connectivity"),
            std::string::npos);
  EXPECT_EQ(drain_ints(), (std::vector<int>{-1}));
  Geom_change = COORD_CHANGE;
  (void)t;
}

// Derived parts made at step 0 over the solid block (an isosurface of the computed speed,
// a plane clip, an i-plane sweep and the iblank boundary part) and replayed by "update
// result" at step 2: each equals the part its command makes afresh at step 2.
class DerivedReplay : public Recompute {
 protected:
  int block() const { return blocks[0]; }
  void isosurface(int scalar, int number) {
    ccsint(c(), 0);
    ccsint(c(), scalar);
    for (int k = 0; k < 3; ++k) ccsflt(c(), 0.0f);
    ccsflt(c(), 0.3f);
    ccsint(c(), 0);
    const std::vector<float> frame(16, 0.0f);
    ccsfar(c(), frame.data(), 16);
    const int parents[] = {block()};
    ccsint(c(), 1);
    ccsiar(c(), parents, 1);
    ccsint(c(), number);
    iso_surf_comm();
  }
  void plane_clip(int number) {
    test::ClipArgs a;
    a.p1 = {0.0f, 5.5f, 0.0f};
    a.p2 = {1.0f, 5.5f, 0.0f};
    a.p3 = {0.0f, 5.5f, 1.0f};
    a.parts = {block()};
    a.numbers = {number};
    test::send_clip(c(), a);
    clip_part_comm();
  }
  void sweep(int number) {
    for (int w : {block(), number, 0, 3, 3, 0, 2, 0, 1, 1, 1, 1}) ccsint(c(), w);
    ijk_sweep_make_comm();
  }
  void boundary(int number) {
    const int parents[] = {block()};
    ccsint(c(), 1);
    ccsiar(c(), parents, 1);
    ccsint(c(), 0);
    ccsint(c(), number);
    bnd_part();
  }
  // Makes the four parts from number on; every reply read and the link left empty.
  void make_parts(int speed, int number) {
    isosurface(speed, number);
    plane_clip(number + 1);
    sweep(number + 2);
    boundary(number + 3);
    drain_ints();
    for (int k = 0; k < 4; ++k) ASSERT_NE(part_slot(number + k), -1) << number + k;
  }
  // Nodes, element counts and connectivity of two parts are the same.
  void expect_same_part(int a, int b) {
    const PART& pa = part(a);
    const PART& pb = part(b);
    ASSERT_EQ(pa.nnode, pb.nnode) << a;
    EXPECT_GT(pa.nnode, 0) << a;
    ASSERT_EQ(!pa.coords, !pb.coords) << a;
    for (int k = 0; pa.coords && k < 3; ++k)
      for (int n = 1; n <= pa.nnode; ++n)
        ASSERT_EQ((*pa.coords)[k][static_cast<size_t>(n)], (*pb.coords)[k][static_cast<size_t>(n)])
            << "part " << a << " axis " << k << " node " << n;
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      ASSERT_EQ(pa.num_elems[t], pb.num_elems[t]) << "part " << a << " type " << t;
      if (t == NSIDED || !pa.ele_con[t] || !pb.ele_con[t]) continue;
      for (int e = 0; e < pa.num_elems[t]; ++e)
        for (int k = 0; k < element_type_table[t].nodes; ++k)
          ASSERT_EQ((*pa.ele_con[t])[e][k], (*pb.ele_con[t])[e][k]) << "part " << a << " type " << t << " elem " << e;
    }
  }
};

TEST_P(DerivedReplay, IsosurfaceClipSweepAndBoundaryFollowTheUpdateToTheNewStep) {
  const Chain old = make_chain("");
  make_parts(old.speed, 900);
  ASSERT_EQ(go_to(2.0f), 0);
  const Chain fresh = make_chain("2");
  expect_same(old.speed, fresh.speed);
  make_parts(fresh.speed, 910);
  for (int k = 0; k < 4; ++k) expect_same_part(900 + k, 910 + k);
  // They really moved: the block stands at x 20 to 26 at step 2.
  for (int k = 0; k < 4; ++k)
    for (int n = 1; n <= part(900 + k).nnode; ++n) ASSERT_GE((*part(900 + k).coords)[0][static_cast<size_t>(n)], 20.0f);
}

INSTANTIATE_TEST_SUITE_P(Edition6, DerivedReplay,
                         ::testing::Values(test::MovingForm{"Edition6SolidBlock", false, test::FileForm::CBinary,
                                                            true}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Edition6, TemporalMean, ::testing::Values(test::kMovingForms[0], test::kMovingForms[1]),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Edition6, Recompute, ::testing::Values(test::kMovingForms[0], test::kMovingForms[1]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnix
