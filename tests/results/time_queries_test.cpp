#include "server/results/time_queries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/native/variable_loading.h"
#include "server/results/results_update.h"
#include "server/session/command_table.h"
#include "server/store/option_values.h"
#include "server/store/pvar_cells.h"
#include "tests/native/geometry_fixture.h"
#include "tests/results/moving_case.h"

namespace varnix {
namespace {

// The moving case at time 0 with "temp" (100 x step + global node) loaded: part 10 holds
// the nodes 101..105, part 20 the nodes 103..106, block 30 its own seven (150 + node).
class TimeQueries : public test::MovingCase {
 protected:
  void SetUp() override {
    test::MovingCase::SetUp();
    temp = var("temp");
    ASSERT_GT(temp, 0);
    ASSERT_EQ(act_fvar(temp, 0), 0);
    set_active_time_backside(0.0f);
    active_sim_time = 0.0f;
  }
  float loaded(int number, int node) {
    return part(number).va[static_cast<size_t>(temp)]->rn->sca[static_cast<size_t>(node)];
  }

  struct Reply {
    std::vector<int> head;  // the ints before the arrays (-999, status, count, part)
    std::vector<float> row0, values;
    std::string out;  // what the query printed
  };
  // Sends a "node query" and reads its reply.
  Reply node_query(int id, std::vector<int> ijk, int mode, int spectrum, std::vector<int> parts, int v,
                   std::vector<float> times, std::vector<float> d = {0, 0, 0}) {
    const int c = link->peer();
    ccsint(c, id);
    for (int x : ijk) ccsint(c, x);
    ccsint(c, mode);
    ccsint(c, spectrum);
    ccsint(c, static_cast<int>(parts.size()));
    if (!parts.empty()) ccsiar(c, parts.data(), static_cast<int>(parts.size()));
    ccsint(c, v);
    ccsint(c, static_cast<int>(times.size()));
    ccsfar(c, times.data(), static_cast<int>(times.size()));
    for (float x : d) ccsflt(c, x);
    ::testing::internal::CaptureStdout();
    query_node();
    Reply r;
    r.out = ::testing::internal::GetCapturedStdout();
    read_series(&r, true);
    return r;
  }
  // The end of an element or point request: the times, the series (no spectrum), temp and
  // the zero direction.
  void send_series_request(const std::vector<float>& times) {
    const int c = link->peer();
    ccsint(c, static_cast<int>(times.size()));
    ccsfar(c, times.data(), static_cast<int>(times.size()));
    ccsint(c, 0);
    ccsint(c, temp);
    const float d[3] = {0, 0, 0};
    ccsfar(c, d, 3);
  }
  // The status (after a -999), then count, part number and the two arrays on success.
  void read_series(Reply* r, bool part_number) {
    const int c = link->peer();
    int x = 0;
    ccrint(c, 1, &x);
    r->head.push_back(x);
    if (x == -999) {
      ccrint(c, 1, &x);
      r->head.push_back(x);
    }
    if (x != 1) return;
    for (int k = 0; k < (part_number ? 2 : 1); ++k) {
      ccrint(c, 1, &x);
      r->head.push_back(x);
    }
    for (auto* row : {&r->row0, &r->values}) {
      row->resize(1024);
      int n = 0;
      ccrfar(c, 1, row->data(), 1024, &n);
      row->resize(static_cast<size_t>(n));
    }
  }
  int temp = -1;
};

TEST_P(TimeQueries, NodeQueryReadsTheFilesWithoutMovingTheTime) {
  // 1.3 lies 30 % of the way from step 1 to step 2; 1.005 only 0.5 %: step 1 alone.
  const Reply r = node_query(101, {0, 0, 0}, 1, 0, {10}, temp, {0, 1, 2, 1.3f, 1.005f});
  ASSERT_EQ(r.head, (std::vector<int>{1, 5, 10}));
  EXPECT_EQ(r.row0, (std::vector<float>{0, 1, 2, 1.3f, 1.005f}));
  ASSERT_EQ(r.values.size(), 5u);
  EXPECT_FLOAT_EQ(r.values[0], 1);
  EXPECT_FLOAT_EQ(r.values[1], 101);
  EXPECT_FLOAT_EQ(r.values[2], 201);
  EXPECT_NEAR(r.values[3], 101 + 0.3f * 100, 1e-3f);
  EXPECT_FLOAT_EQ(r.values[4], 101);
  // Neither the time nor the loaded values moved, and nothing was printed.
  EXPECT_EQ(get_tspan_cur_time(temp, 0), 0.0f);
  EXPECT_EQ(loaded(10, 1), 1.0f);
  EXPECT_EQ(r.out.find("==>Time"), std::string::npos);
  EXPECT_EQ(link->pending_bytes(), 0);
}

TEST_P(TimeQueries, NodeQueryStepsThroughTheTimesWhenValuesMayBeUndefined) {
  Vars[static_cast<size_t>(temp)]->any_undef = 1;
  const Reply r = node_query(104, {0, 0, 0}, 1, 0, {20, 10}, temp, {2, 1.3f, 0});
  // The first listed part holding the id answers.
  ASSERT_EQ(r.head, (std::vector<int>{1, 3, 20}));
  EXPECT_FLOAT_EQ(r.values[0], 204);
  EXPECT_NEAR(r.values[1], 104 + 30, 1e-3f);
  EXPECT_FLOAT_EQ(r.values[2], 4);
  // It came back to the time of the last "active time".
  EXPECT_NE(r.out.find("==>Time"), std::string::npos);
  EXPECT_EQ(get_tspan_cur_time(temp, 0), 0.0f);
  EXPECT_EQ(loaded(10, 1), 1.0f);
}

TEST_P(TimeQueries, NodeQueryByBlockIndicesAndTheRepliesWithoutANode) {
  // Block node (3, 1, 1) of the whole block.
  Reply r = node_query(0, {3, 1, 1}, 0, 0, {blocks[0]}, temp, {1});
  ASSERT_EQ(r.head, (std::vector<int>{1, 1, blocks[0]}));
  EXPECT_FLOAT_EQ(r.values[0], 153);
  // i, j, k over unstructured parts only: -999, then not found.
  r = node_query(0, {1, 1, 1}, 0, 0, {10, 20}, temp, {1});
  EXPECT_EQ(r.head, (std::vector<int>{-999, 0}));
  // An id no part holds, an empty time list: 0 once the request is read.
  EXPECT_EQ(node_query(999, {0, 0, 0}, 1, 0, {}, temp, {1}).head, (std::vector<int>{0}));
  EXPECT_EQ(node_query(101, {0, 0, 0}, 1, 0, {10}, temp, {}).head, (std::vector<int>{0}));
  // A part list longer than the part table is read and refused.
  EXPECT_EQ(node_query(101, {0, 0, 0}, 1, 0, std::vector<int>(MAXPART + 1, 10), temp, {1}).head, (std::vector<int>{0}));
  EXPECT_EQ(link->pending_bytes(), 0);
}

TEST_P(TimeQueries, NodeQuerySpectrumOfFourTimes) {
  const Reply r = node_query(101, {0, 0, 0}, 1, 1, {10}, temp, {0, 0.5f, 1, 1.5f});
  // Values 1, 51, 101, 151: n = 4, three bins at k / (4 x 0.5).
  ASSERT_EQ(r.head, (std::vector<int>{1, 3, 10}));
  EXPECT_EQ(r.row0, (std::vector<float>{0, 0.5f, 1}));
  EXPECT_NEAR(r.values[0], 0, 1e-3f);
  EXPECT_NEAR(r.values[1], 50 * std::sqrt(8.0f), 1e-2f);
  EXPECT_NEAR(r.values[2], 100, 1e-2f);
}

TEST_P(TimeQueries, ElementQueryFindsTheElementById) {
  const int c = link->peer();
  auto ask = [&](int id, std::vector<float> times) {
    ccsint(c, 1);
    const int parts[1] = {10};
    ccsiar(c, parts, 1);
    ccsint(c, id);
    send_series_request(times);
    ::testing::internal::CaptureStdout();
    query_elem_over_time();
    Reply r;
    r.out = ::testing::internal::GetCapturedStdout();
    read_series(&r, true);
    return r;
  };
  // A node variable has no value at an element: undefined, at every time.
  const Reply r = ask(2, {0, 1});
  ASSERT_EQ(r.head, (std::vector<int>{1, 2, 10}));
  EXPECT_EQ(r.values, (std::vector<float>{undef_value, undef_value}));
  EXPECT_EQ(ask(77, {0}).head, (std::vector<int>{0}));
  EXPECT_EQ(link->pending_bytes(), 0);
}

TEST_P(TimeQueries, VariableRangeOverSpacedTimes) {
  const int c = link->peer();
  auto ask = [&](std::vector<float> times, int rows) {
    const int parts[1] = {10};
    ccsint(c, 1);
    ccsiar(c, parts, 1);
    ccsint(c, static_cast<int>(times.size()));
    ccsfar(c, times.data(), static_cast<int>(times.size()));
    ccsint(c, 0);
    ccsint(c, temp);
    ccsint(c, rows);
    ::testing::internal::CaptureStdout();
    query_variable_minmax();
    ::testing::internal::GetCapturedStdout();
    // The parts were found; then the reply.
    int status = 0;
    ccrint(c, 1, &status);
    EXPECT_EQ(status, 1);
    ccrint(c, 1, &status);
    EXPECT_EQ(status, 1);
    int count = 0;
    ccrint(c, 1, &count);
    std::vector<std::vector<float>> out;
    for (int k = 0; k < (rows == 7 || rows == 8 ? 2 : 1) + 3; ++k) {
      std::vector<float> row(64);
      int n = 0;
      ccrfar(c, 1, row.data(), 64, &n);
      row.resize(static_cast<size_t>(n));
      out.push_back(row);
    }
    return out;
  };
  // Times 0, 4 and 10 over a variable defined from 0 to 2: the series is taken at 0, 1, 2
  // and row 0 is what the client sent.
  auto r = ask({0, 4, 10}, 7);
  EXPECT_EQ(r[0], (std::vector<float>{0, 4, 10}));
  EXPECT_EQ(r[1], (std::vector<float>{1, 101, 201}));
  EXPECT_EQ(r[2], (std::vector<float>{1, 205}));
  EXPECT_EQ(r[3], (std::vector<float>{0, 2}));
  EXPECT_EQ(r[4], (std::vector<float>{101, 105}));
  r = ask({0, 4, 10}, 8);
  EXPECT_EQ(r[1], (std::vector<float>{5, 105, 205}));
  // Neither row.
  r = ask({2}, 0);
  EXPECT_EQ(r[0], (std::vector<float>{2}));
  EXPECT_EQ(r[1], (std::vector<float>{201, 205}));
  // Without node ids the places are given as 0.
  Node_Labels = IDS_OFF;
  r = ask({0, 2}, 0);
  EXPECT_EQ(r[3], (std::vector<float>{0, 0}));
  Node_Labels = IDS_GIVEN;
  EXPECT_EQ(get_tspan_cur_time(temp, 0), 0.0f);
  // No listed number has a part: 0 at once.
  const int none[1] = {4000};
  ccsint(c, 1);
  ccsiar(c, none, 1);
  query_variable_minmax();
  int status = -5;
  ccrint(c, 1, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(link->pending_bytes(), 0);
}

TEST_P(TimeQueries, PointQueryLocatesAnewWhileTheMeshMoves) {
  const int c = link->peer();
  auto ask = [&](std::vector<float> point, std::vector<float> times) {
    const int parts[1] = {10};
    ccsint(c, 1);
    ccsiar(c, parts, 1);
    ccsfar(c, point.data(), 3);
    send_series_request(times);
    ::testing::internal::CaptureStdout();
    query_point_over_time();
    ::testing::internal::GetCapturedStdout();
    Reply r;
    read_series(&r, true);
    for (int k = 0; k < 2; ++k) {
      float two[2] = {};
      int n = 0;
      ccrfar(c, 1, two, 2, &n);
      r.row0.insert(r.row0.end(), two, two + 2);
    }
    return r;
  };
  // Node 101 at (0, 0, 0): at time 1 the mesh has moved by 10 along x and the point lies
  // in no part; at (10, 0, 0) it is the other way round.
  Reply r = ask({0, 0, 0}, {0, 1});
  ASSERT_EQ(r.head, (std::vector<int>{1, 2, 10}));
  EXPECT_NEAR(r.values[0], 1, 1e-4f);
  EXPECT_EQ(r.values[1], undef_value);
  r = ask({10, 0, 0}, {0, 1});
  EXPECT_EQ(r.values[0], undef_value);
  EXPECT_NEAR(r.values[1], 101, 1e-4f);
  // Extremes and their times follow the times row.
  EXPECT_NEAR(r.row0[2], 101, 1e-4f);
  EXPECT_EQ(r.row0[5], 1.0f);
  // Outside every part: all undefined, part -1.
  r = ask({100, 100, 100}, {0, 1});
  ASSERT_EQ(r.head, (std::vector<int>{1, 2, -1}));
  EXPECT_EQ(r.values, (std::vector<float>{undef_value, undef_value}));
  EXPECT_EQ(r.row0[2], undef_value);
  EXPECT_EQ(get_tspan_cur_time(temp, 0), 0.0f);
  // A point of four values is read whole and refused.
  const int parts[1] = {10};
  ccsint(c, 1);
  ccsiar(c, parts, 1);
  const float four[4] = {0, 0, 0, 0};
  ccsfar(c, four, 4);
  send_series_request({0});
  query_point_over_time();
  int status = -5;
  ccrint(c, 1, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(link->pending_bytes(), 0);
}

TEST_P(TimeQueries, UnderChangingConnectivityTheNodeIsFoundAgainAtEachStep) {
  // The last step's geometry drops node 103 from part 20.
  test::GeomOptions o;
  o.shift = test::step_shift(2);
  o.missing_id = 106;
  dir.put("g3.geo", test::geometry_bytes(test::GeomForm{GetParam().name, GetParam().form, false, false}, o));
  Geom_change = CONN_CHANGE;
  ::testing::internal::CaptureStderr();
  const Reply r = node_query(103, {0, 0, 0}, 1, 0, {20}, temp, {1, 2, 0});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.head, (std::vector<int>{1, 3, 20}));
  EXPECT_FLOAT_EQ(r.values[0], 103);
  // Lost at step 2: the undefined value, not a 0 that would plot as data; the message stays.
  EXPECT_EQ(r.values[1], undef_value);
  EXPECT_NE(err.find("Query node not found, setting value to 0.0\n"), std::string::npos);
  EXPECT_FLOAT_EQ(r.values[2], 3);
  EXPECT_EQ(get_tspan_cur_time(temp, 0), 0.0f);
}

TEST_P(TimeQueries, SpectrumWithATimeOutsideTheSetIsRefusedAlone) {
  // The variable has no value after its last time.
  get_var_tset(temp, 0)->modl_span.after = 0;
  const Reply r = node_query(101, {0, 0, 0}, 1, 1, {10}, temp, {0, 1, 1000});
  EXPECT_EQ(r.head, (std::vector<int>{-1}));
  EXPECT_EQ(get_tspan_cur_time(temp, 0), 0.0f);
  // Without the spectrum the read from the files meets the time and ends the same way.
  EXPECT_EQ(node_query(101, {0, 0, 0}, 1, 0, {10}, temp, {1, 1000}).head, (std::vector<int>{-1}));
  EXPECT_EQ(link->pending_bytes(), 0);
}

TEST_P(TimeQueries, PointQueryOnAFixedMeshReusesItsElement) {
  Geom_change = NO_CHANGE;
  const int c = link->peer();
  const int parts[1] = {10};
  ccsint(c, 1);
  ccsiar(c, parts, 1);
  const float point[3] = {0, 0, 0};
  ccsfar(c, point, 3);
  send_series_request({0, 1, 2});
  ::testing::internal::CaptureStdout();
  query_point_over_time();
  ::testing::internal::GetCapturedStdout();
  Reply r;
  read_series(&r, true);
  ASSERT_EQ(r.head, (std::vector<int>{1, 3, 10}));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.values[static_cast<size_t>(k)], 1 + 100 * k, 1e-3f) << k;
  float ext[2] = {}, at[2] = {};
  int n = 0;
  ccrfar(c, 1, ext, 2, &n);
  ccrfar(c, 1, at, 2, &n);
  EXPECT_NEAR(ext[1], 201, 1e-3f);
  EXPECT_EQ(at[0], 0.0f);
  EXPECT_EQ(at[1], 2.0f);
}

// The case before "add scalar": temp has no values on any part yet.
class NodeQueryBeforeTheLoad : public TimeQueries {
 protected:
  void SetUp() override {
    test::MovingCase::SetUp();
    temp = var("temp");
    ASSERT_GT(temp, 0);
    set_active_time_backside(0.0f);
    active_sim_time = 0.0f;
  }
  // "node query" of id 101 in part 10 over the times, found by its literal as the
  // dispatcher finds it.
  Reply by_literal(const std::vector<float>& times) {
    const int c = link->peer();
    for (int x : {101, 0, 0, 0, 1, 0, 1}) ccsint(c, x);
    const int parts[1] = {10};
    ccsiar(c, parts, 1);
    ccsint(c, temp);
    ccsint(c, static_cast<int>(times.size()));
    ccsfar(c, times.data(), static_cast<int>(times.size()));
    for (int k = 0; k < 3; ++k) ccsflt(c, 0.0f);
    const int row = find_command_row("node query");
    EXPECT_GE(row, 0);
    Reply r;
    if (row < 0) return r;
    ::testing::internal::CaptureStdout();
    command_table[static_cast<size_t>(row)].handler();
    r.out = ::testing::internal::GetCapturedStdout();
    read_series(&r, true);
    return r;
  }
};

// A time equal to the current one answers from the loaded values, and a variable that was
// never loaded has none there: that entry is undefined while the other times come from the
// files. Once "add scalar" has loaded it, the current time answers its value.
TEST_P(NodeQueryBeforeTheLoad, TheCurrentTimeAnswersFromTheLoadedValuesOnly) {
  Reply r = by_literal({0, 1});
  ASSERT_EQ(r.head, (std::vector<int>{1, 2, 10}));
  EXPECT_EQ(r.values, (std::vector<float>{undef_value, 101}));
  ::testing::internal::CaptureStdout();
  const int loaded = act_fvar(temp, 0);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(loaded, 0);
  r = by_literal({0, 1});
  ASSERT_EQ(r.head, (std::vector<int>{1, 2, 10}));
  EXPECT_EQ(r.values, (std::vector<float>{1, 101}));
  EXPECT_EQ(link->pending_bytes(), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, TimeQueries, ::testing::Values(test::kMovingForms[0], test::kMovingForms[1]),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Forms, NodeQueryBeforeTheLoad, ::testing::Values(test::kMovingForms[0], test::kMovingForms[1]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnix
