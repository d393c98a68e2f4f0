// The comparative query in one process, on the moving case: the local form through
// "compute comp query" and "update result"; the asking side against a peer played on a
// second link pair (its answers written ahead, its requests read back); the served side
// against an asker played the same way.
#include "server/results/comparative_query.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "server/calculator/recipes.h"
#include "server/calculator/recompute.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/platform.h"
#include "server/core/wire.h"
#include "server/native/variable_loading.h"
#include "server/results/results_update.h"
#include "server/store/option_values.h"
#include "server/store/pvar.h"
#include "server/store/time_sets.h"
#include "tests/derived/iso_fixtures.h"
#include "tests/results/moving_case.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

int fake_peer_link = -1;

class CompQuery : public test::MovingCase {
 protected:
  void SetUp() override {
    MovingCase::SetUp();
    t = var("temp");
    ASSERT_EQ(act_fvar(t, 0), 0);
    // The other server, played by the test on its own pair; the client link stays.
    const int client = client_connection;
    peer = std::make_unique<test::LinkPair>();
    client_connection = client;
    fake_peer_link = peer->server();
    compq_peer_link = [](int index) { return index == 0 ? fake_peer_link : -1; };
  }
  int c() const { return link->peer(); }
  int p() const { return peer->peer(); }
  std::vector<int> drain(int end) {
    std::vector<int> out;
    int x = 0;
    while (plat_bytes_pending(ccfd(end)) > 0 && ccrint(end, 1, &x) == 0) out.push_back(x);
    return out;
  }
  // "compute comp query" of peer variable pv; the replies.
  std::vector<int> query(const std::vector<int>& parts, int pv, int kind, const std::vector<float>& times,
                         int peer_index, int target = -1) {
    ccsint(c(), static_cast<int>(parts.size()));
    ccsiar(c(), parts.data(), static_cast<int>(parts.size()));
    ccsint(c(), pv);
    ccsint(c(), kind);
    ccsint(c(), static_cast<int>(times.size()));
    if (!times.empty()) {
      ccsfar(c(), times.data(), static_cast<int>(times.size()));
      ccsint(c(), peer_index);
      ccsint(c(), 1);
      ccsstr(c(), "cq", 3);
      ccsint(c(), target);
    }
    error_state = 0;  // as the dispatcher clears it before each command
    comparative_query();
    return drain(c());
  }
  float value(int v, int number, int node) {
    return part(number).va[static_cast<size_t>(v)]->rn->sca[static_cast<size_t>(node)];
  }
  int go_to(float time) {
    active_sim_time = time;
    set_active_time_backside(time);
    return update_results();
  }
  // The points of a part's nodes as the asker sends them (3 rows).
  std::array<std::vector<float>, 3> node_points(int number) {
    std::array<std::vector<float>, 3> rows;
    const PART& q = part(number);
    for (int k = 0; k < 3; ++k)
      for (int n = 1; n <= q.nnode; ++n)
        rows[static_cast<size_t>(k)].push_back((*q.coords)[static_cast<size_t>(k)][static_cast<size_t>(n)]);
    return rows;
  }
  static void send_points(int end, std::array<std::vector<float>, 3>& rows) {
    float* r[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
    ccsfl2(end, r, 3, static_cast<int>(rows[0].size()));
  }
  // One answer of the played peer: the kind and 6 x n values, the first `used` rows
  // from f (row r gets f(i) + r).
  void answer(int kind, int n, float (*f)(int) = nullptr, int used = 1) {
    std::vector<float> rows(6 * static_cast<size_t>(std::max(n, 0)), undef_value);
    for (int r = 0; r < used; ++r)
      for (int i = 0; f != nullptr && i < n; ++i)
        rows[static_cast<size_t>(r) * static_cast<size_t>(n) + static_cast<size_t>(i)] = f(i) + static_cast<float>(r);
    float* r[6];
    for (int k = 0; k < 6; ++k) r[k] = rows.data() + static_cast<size_t>(k) * static_cast<size_t>(std::max(n, 0));
    ccsint(p(), kind);
    ccsfl2(p(), r, 6, n);
  }
  // One exchange as the played peer reads it: the mode and the batch counts.
  struct Exchange {
    int mode = -1, var = -1;
    float time = 0.0f;
    std::vector<int> counts;
    std::vector<float> x;  // the x row of every batch
  };
  Exchange read_exchange() {
    Exchange e;
    char cmd[32] = {};
    int n = 0;
    EXPECT_EQ(ccrstr(p(), 1, cmd, sizeof cmd, &n), 0);
    EXPECT_EQ(std::string(cmd, static_cast<size_t>(n)), "get compq points");
    ccrint(p(), 1, &e.mode);
    ccrint(p(), 1, &e.var);
    ccrflt(p(), 1, &e.time);
    for (;;) {
      int count = -1;
      if (ccrint(p(), 1, &count) != 0 || count == 0) break;
      e.counts.push_back(count);
      std::vector<float> rows(3 * static_cast<size_t>(count));
      float* r[3] = {rows.data(), rows.data() + count, rows.data() + 2 * static_cast<size_t>(count)};
      EXPECT_EQ(ccrfl2(p(), 1, r, 3, count), 0);
      e.x.insert(e.x.end(), rows.begin(), rows.begin() + count);
    }
    return e;
  }

  int t = 0;
  std::unique_ptr<test::LinkPair> peer;
};

TEST_P(CompQuery, TheLocalFormSamplesThisServerAndFollowsTheUpdate) {
  EXPECT_EQ(query({10, 20}, t, 0, {0, 1, 2}, -1), (std::vector<int>{1, 1, 1}));
  const int q = Vsum.numvars;
  const compute_recipe& r = *How_NCV_var[static_cast<size_t>(q)];
  EXPECT_EQ(r.compute_type, 76);
  EXPECT_EQ(r.inputs[0], t);
  EXPECT_EQ(r.inputs[1], -1);
  EXPECT_EQ(Vars[static_cast<size_t>(q)]->vref, static_cast<uint32_t>(PER_NODE));
  for (int step : {0, 2}) {
    if (step != 0) {
      ASSERT_EQ(go_to(static_cast<float>(step)), 0);
    }
    for (int number : {10, 20})
      for (int n = 1; n <= part(number).nnode; ++n)
        EXPECT_NEAR(value(q, number, n), value(t, number, n), 1e-3f)
            << "step " << step << " part " << number << " node " << n;
    EXPECT_EQ(part(10).va[static_cast<size_t>(q)]->has_undefined, 0);
  }
  // An existing target gets its recipe renewed and no values until the next replay.
  const float kept = value(q, 10, 1);
  EXPECT_EQ(query({10}, t, 0, {0, 1, 2}, 5, q), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(value(q, 10, 1), kept);
  EXPECT_EQ(How_NCV_var[static_cast<size_t>(q)]->inputs[1], 5);
  EXPECT_EQ(How_NCV_var[static_cast<size_t>(q)]->part_count, 1);
  // No step times, or a kind the command makes nothing of: -1, and nothing more.
  EXPECT_EQ(query({10}, t, 0, {}, -1), (std::vector<int>{1, -1}));
  EXPECT_EQ(query({10}, t, 2, {0}, -1), (std::vector<int>{1, 1, -1}));
  EXPECT_EQ(link->pending_bytes(), 0);
}

TEST_P(CompQuery, TheAskerSendsBatchesOfTenThousandWithTheSeriesCodesAndStoresTheAnswers) {
  // A part of 25000 nodes along x: three batches, then the end marker.
  std::vector<std::array<float, 3>> xyz;
  for (int i = 0; i < 25000; ++i) xyz.push_back({static_cast<float>(i), 0.0f, 0.0f});
  const int slot = test::make_test_part(50, xyz);
  const int own = test::iso_variable(SCALAR, PER_NODE);
  ASSERT_EQ(inpvar_alloc(slot, 0, own, PER_NODE, 1), 1);
  for (int n : {10000, 10000, 5000}) answer(COMPQ_SCALAR, n, [](int i) { return 0.5f * static_cast<float>(i); });
  EXPECT_EQ(get_compq_points(3, 7, own, part_at(slot), 0), 1);
  const Exchange e = read_exchange();
  EXPECT_EQ(e.mode, 3);
  EXPECT_EQ(e.var, 7);
  EXPECT_EQ(e.counts, (std::vector<int>{10000, 10000, 5000}));
  ASSERT_EQ(e.x.size(), 25000u);
  for (int i = 0; i < 25000; i += 4999) EXPECT_EQ(e.x[static_cast<size_t>(i)], static_cast<float>(i));
  EXPECT_EQ(peer->pending_bytes(), 0);
  const auto& sca = part_at(slot)->va[static_cast<size_t>(own)]->rn->sca;
  EXPECT_EQ(sca[1], 0.0f);
  EXPECT_EQ(sca[10001], 0.0f);  // the second batch's first point
  EXPECT_EQ(sca[25000], 0.5f * 4999.0f);

  // Three parts among numbers that name none: codes 1, 0, 2 over those that exist.
  const std::vector<int> parts = {77, 10, 78, 20, blocks[0]};
  for (int number : {10, 20, blocks[0]}) answer(COMPQ_SCALAR, part(number).nnode, [](int i) { return 40.0f + i; });
  EXPECT_EQ(query(parts, 3, 0, {0, 1, 2}, 0), (std::vector<int>{1, 1, 1}));
  const int q = Vsum.numvars;
  std::vector<int> modes;
  for (int k = 0; k < 3; ++k) modes.push_back(read_exchange().mode);
  EXPECT_EQ(modes, (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(value(q, 20, 1), 40.0f);

  // An answer of the wrong shape: the part's nodes undefined, the end marker still sent,
  // the next part asked as usual.
  answer(COMPQ_SCALAR, part(10).nnode - 1);
  answer(COMPQ_SCALAR, part(20).nnode, [](int) { return 9.0f; });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(query({10, 20}, 3, 0, {0, 1, 2}, 0), (std::vector<int>{1, 1, 1}));
  ::testing::internal::GetCapturedStderr();
  const int bad = Vsum.numvars;
  EXPECT_EQ(read_exchange().counts.size(), 1u);
  EXPECT_EQ(read_exchange().mode, 2);
  EXPECT_EQ(value(bad, 10, 1), undef_value);
  EXPECT_EQ(part(10).va[static_cast<size_t>(bad)]->has_undefined, 1);
  EXPECT_EQ(Vars[static_cast<size_t>(bad)]->any_undef, 1);
  EXPECT_EQ(value(bad, 20, 1), 9.0f);
  // A kind that does not fit a scalar leaves its nodes undefined too.
  answer(COMPQ_VECTOR, part(20).nnode, [](int) { return 1.0f; });
  EXPECT_EQ(query({20}, 3, 0, {0, 1, 2}, 0), (std::vector<int>{1, 1, 1}));
  read_exchange();
  EXPECT_EQ(value(Vsum.numvars, 20, 1), undef_value);

  // A tensor stores its six components at every node.
  answer(
      COMPQ_TENSOR, part(20).nnode, [](int) { return 1.0f; }, 6);
  EXPECT_EQ(query({20}, 3, 4, {0, 1, 2}, 0), (std::vector<int>{1, 1, 1}));
  read_exchange();
  const auto& ten = part(20).va[static_cast<size_t>(Vsum.numvars)]->rn->ten;
  for (int k = 0; k < 6; ++k) EXPECT_EQ(ten[1][static_cast<size_t>(k)], 1.0f + static_cast<float>(k)) << k;

  // The peer gone: no hang, the nodes undefined, the replay reports the failure.
  ccclose(p());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(query({10, 20}, 3, 0, {0, 1, 2}, 0), (std::vector<int>{1, 1, 1}));
  const int gone = Vsum.numvars;
  EXPECT_EQ(value(gone, 20, 1), undef_value);
  EXPECT_EQ(recompute_scalar(gone, 0), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("get_compq_points"), std::string::npos);
}

TEST_P(CompQuery, TheServedSideMovesToTheAskersTimeForTheSeriesAndBoundsWhatItReads) {
  const int a = p();
  auto serve = [&](std::initializer_list<std::function<void()>> batches, int mode, float time) {
    ccsstr(a, "get compq points", 16);
    ccsint(a, mode);
    ccsint(a, t);
    ccsflt(a, time);
    for (const auto& b : batches) b();
    ccsint(a, 0);
    char cmd[32] = {};
    int n = 0;
    EXPECT_EQ(ccrstr(peer->server(), 1, cmd, sizeof cmd, &n), 0);
    return serve_compq_points(peer->server());
  };
  auto receive = [&](int count, std::vector<float>* rows, int* kind) {
    rows->assign(6 * static_cast<size_t>(count), 0.0f);
    float* r[6];
    for (int k = 0; k < 6; ++k) r[k] = rows->data() + static_cast<size_t>(k) * static_cast<size_t>(count);
    EXPECT_EQ(ccrint(a, 1, kind), 0);
    return ccrfl2(a, 1, r, 6, count);
  };
  // The first exchange at time 2: part 10's nodes where they stand at step 2.
  auto at2 = node_points(10);
  for (float& x : at2[0]) x += 20.0f;
  const int c10 = static_cast<int>(at2[0].size());
  ASSERT_EQ(serve({[&] {
                    ccsint(a, c10);
                    send_points(a, at2);
                  }},
                  1, 2.0f),
            1);
  std::vector<float> rows;
  int kind = 0;
  ASSERT_EQ(receive(c10, &rows, &kind), 0);
  EXPECT_EQ(kind, COMPQ_SCALAR);
  for (int i = 0; i < c10; ++i) EXPECT_NEAR(rows[static_cast<size_t>(i)], value(t, 10, i + 1), 1e-3f) << i;
  EXPECT_EQ(value(t, 10, 1), 201.0f);
  EXPECT_EQ(rows[static_cast<size_t>(c10)], undef_value);  // an unused row
  EXPECT_EQ(get_tspan_cur_time(t, 0), 2.0f);               // moved for the series

  // A middle exchange: 20000 points are read and dropped with an empty answer, a point
  // outside the model is undefined, and the link stays in step.
  std::array<std::vector<float>, 3> many = {std::vector<float>(20000, 0.0f), std::vector<float>(20000, 0.0f),
                                            std::vector<float>(20000, 0.0f)};
  std::array<std::vector<float>, 3> far = {std::vector<float>{1e6f}, std::vector<float>{0.0f},
                                           std::vector<float>{0.0f}};
  ASSERT_EQ(serve({[&] {
                     ccsint(a, 20000);
                     send_points(a, many);
                   },
                   [&] {
                     ccsint(a, 1);
                     send_points(a, far);
                   }},
                  0, 2.0f),
            1);
  ::testing::internal::CaptureStderr();
  EXPECT_NE(receive(20000, &rows, &kind), 0);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(receive(1, &rows, &kind), 0);
  EXPECT_EQ(rows[0], undef_value);
  EXPECT_EQ(peer->pending_bytes(), 0);
  EXPECT_EQ(get_tspan_cur_time(t, 0), 2.0f);

  // The last exchange brings the time back, and the temperature with it.
  ASSERT_EQ(serve({}, 2, 2.0f), 1);
  EXPECT_EQ(get_tspan_cur_time(t, 0), 0.0f);
  EXPECT_EQ(value(t, 10, 1), 1.0f);

  // A tensor answers its six components.
  const int ten = test::iso_variable(TENSOR, PER_NODE);
  Vars[static_cast<size_t>(ten)]->modl.tset = Vars[static_cast<size_t>(t)]->modl.tset;
  for (int number : {10, 20}) {
    const int s = part_slot(number);
    ASSERT_EQ(inpvar_alloc(s, 0, ten, PER_NODE, 1), 1);
    for (auto& x : part(number).va[static_cast<size_t>(ten)]->rn->ten) x = {1, 2, 3, 4, 5, 6, 0, 0, 0};
  }
  auto here = node_points(20);
  ccsstr(a, "get compq points", 16);
  for (int x : {3, ten}) ccsint(a, x);
  ccsflt(a, 0.0f);
  ccsint(a, 1);
  std::array<std::vector<float>, 3> one = {std::vector<float>{here[0][0]}, std::vector<float>{here[1][0]},
                                           std::vector<float>{here[2][0]}};
  send_points(a, one);
  ccsint(a, 0);
  char cmd[32] = {};
  int n = 0;
  ccrstr(peer->server(), 1, cmd, sizeof cmd, &n);
  ASSERT_EQ(serve_compq_points(peer->server()), 1);
  ASSERT_EQ(receive(1, &rows, &kind), 0);
  EXPECT_EQ(kind, COMPQ_TENSOR);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(rows[static_cast<size_t>(k)], static_cast<float>(k + 1), 1e-5f) << k;

  // The asker gone after the series moved the time: the time comes back at once.
  ccsstr(a, "get compq points", 16);
  ccsint(a, 1);
  ccsint(a, t);
  ccsflt(a, 2.0f);
  ccrstr(peer->server(), 1, cmd, sizeof cmd, &n);
  const int served_end = peer->server();
  ::testing::internal::CaptureStdout();
  ccclose(a);
  EXPECT_EQ(serve_compq_points(served_end), -1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(get_tspan_cur_time(t, 0), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Edition6, CompQuery, ::testing::Values(test::kMovingForms[1]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnix
