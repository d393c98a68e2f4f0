#include "server/results/line_queries.h"

#include <gtest/gtest.h>

#include <vector>

#include "server/core/alloc.h"
#include "server/core/wire.h"
#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "tests/support/link_pair.h"
#include "tests/support/mesh_parts.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

float linear(float x, float y, float z) { return 1.0f + 2.0f * x + 3.0f * y + 4.0f * z; }

class LineQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    set_model_is_2d(0);
    // Part 1: 2 x 1 x 1 hexa8 over (0..1, 0..0.5, 0..0.5) with the linear scalar (1), the
    // vector (x, 0, 0) (2) and a tensor (3); part 2 of bars only.
    slot = test::make_hexa_mesh(1, test::Lattice{2, 1, 1, 0.5f, 0, 0, 0});
    ASSERT_EQ(test::define_test_variable(1, SCALAR, PER_NODE, "f"), 1);
    ASSERT_EQ(test::define_test_variable(2, VECTOR, PER_NODE, "v"), 1);
    ASSERT_EQ(test::define_test_variable(3, TENSOR, PER_NODE, "t"), 1);
    ASSERT_EQ(test::fill_node_values(slot, 1,
                                     [](float x, float y, float z) { return std::array<float, 9>{linear(x, y, z)}; }),
              1);
    ASSERT_EQ(test::fill_node_values(slot, 2, [](float x, float, float) { return std::array<float, 9>{x}; }), 1);
    const int bars = test::make_test_part(2, {{0, 0, 0}, {1, 0, 0}});
    test::add_test_elems(bars, BAR2, {{1, 2}});
  }
  void TearDown() override { test::reset_all_state(); }

  // "query several points": the status, then (status 1) the rows and the summary.
  struct Several {
    int status = -1;
    std::vector<std::vector<float>> rows;
    std::vector<float> summary;
  };
  Several several(test::LinkPair& lp, std::vector<int> parts, std::vector<float> p0, std::vector<float> p1, int s,
                  int variable) {
    const int c = lp.peer();
    ccsint(c, static_cast<int>(parts.size()));
    if (!parts.empty()) ccsiar(c, parts.data(), static_cast<int>(parts.size()));
    ccsfar(c, p0.data(), static_cast<int>(p0.size()));
    ccsfar(c, p1.data(), static_cast<int>(p1.size()));
    ccsint(c, s);
    ccsint(c, variable);
    query_several_points();
    Several r;
    ccrint(c, 1, &r.status);
    const FVAR* f = var_entry(variable);
    const int nrows = f != nullptr && (f->type == SCALAR || f->type == VECTOR) ? 2 : 1;
    for (int k = 0; r.status == 1 && k <= nrows; ++k) {
      std::vector<float> v(static_cast<size_t>(std::max(s, 8)));
      int n = 0;
      EXPECT_EQ(ccrfar(c, 1, v.data(), static_cast<int>(v.size()), &n), 0);
      v.resize(static_cast<size_t>(n));
      if (k < nrows) r.rows.push_back(v);
      else r.summary = v;
    }
    EXPECT_EQ(lp.pending_bytes(), 0);
    return r;
  }

  int slot = -1;
};

TEST_F(LineQueries, SamplesASegmentWithItsDistancesValuesAndExtremes) {
  test::LinkPair lp;
  // Along the part's edge from (0, 0, 0) to (1, 0, 0); the bar part is passed over.
  Several r = several(lp, {2, 1}, {0, 0, 0}, {1, 0, 0}, 3, 1);
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(r.rows[0], (std::vector<float>{0, 0.5f, 1}));
  ASSERT_EQ(r.rows[1].size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.rows[1][static_cast<size_t>(i)], linear(0.5f * i, 0, 0), 1e-5f);
  EXPECT_EQ(r.summary, (std::vector<float>{linear(0, 0, 0), 0, 0, 0, linear(1, 0, 0), 1, 0, 0}));
  // Leaving the part halfway: undefined samples, which the extremes pass by; a vector
  // goes by its magnitude (here x), largest at the last sample inside.
  r = several(lp, {1}, {0, 0.25f, 0.25f}, {2, 0.25f, 0.25f}, 5, 2);
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(r.rows[1][3], undef_value);
  EXPECT_EQ(r.rows[1][4], undef_value);
  EXPECT_NEAR(r.summary[4], 1.0f, 1e-6f);
  EXPECT_EQ(r.summary[5], 1.0f);
  // One sample: the start point at distance 0.
  r = several(lp, {1}, {0.3f, 0.25f, 0.25f}, {1, 0.25f, 0.25f}, 1, 1);
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(r.rows[0], std::vector<float>{0});
  EXPECT_NEAR(r.rows[1][0], linear(0.3f, 0.25f, 0.25f), 1e-5f);
  // A tensor: the distance row only and an empty summary.
  r = several(lp, {1}, {0, 0.25f, 0.25f}, {1, 0.25f, 0.25f}, 2, 3);
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(r.rows.size(), 1u);
  EXPECT_TRUE(r.summary.empty());
}

TEST_F(LineQueries, SeveralPointsRefusesWhatItCannotSample) {
  test::LinkPair lp;
  struct Case {
    std::vector<int> parts;
    std::vector<float> p0;
    int s;
    int status;
  } cases[] = {
      {{2}, {0, 0, 0}, 3, 99},     // bars only
      {{}, {0, 0, 0}, 3, 99},      // no part
      {{7}, {0, 0, 0}, 3, 99},     // no such part
      {{1}, {0, 0, 0, 0}, 3, 99},  // a point of four values
      {{1}, {0, 0, 0}, 0, 0},      // no sample
      {{1}, {0, 0, 0}, -4, 0},
  };
  for (const Case& k : cases) {
    const Several r = several(lp, k.parts, k.p0, {1, 0, 0}, k.s, 1);
    EXPECT_EQ(r.status, k.status) << k.parts.size() << " " << k.s;
  }
  // The table cannot be allocated: 0, with the block naming the command.
  testing::internal::CaptureStderr();
  alloc_fail_after(1);
  const Several r = several(lp, {1}, {0, 0, 0}, {1, 0, 0}, 3, 1);
  alloc_fail_after(0);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("query_several_points"), std::string::npos);
}

TEST_F(LineQueries, PointsInTheirOwnPartsAnswerEntryForEntry) {
  for (bool converting : {false, true}) {
    test::LinkPair lp(converting);
    const int c = lp.peer();
    // What the undefined value reads as at the far end (portable floats round it).
    const float undef = converting ? portable_float_decode(portable_float_encode(undef_value)) : undef_value;
    auto ask = [&](int n, std::vector<float> pts, std::vector<int> parts, int variable) {
      ccsint(c, n);
      ccsfar(c, pts.data(), static_cast<int>(pts.size()));
      ccsiar(c, parts.data(), static_cast<int>(parts.size()));
      ccsint(c, variable);
      query_points_surface_line();
      std::vector<float> v(16);
      int got = 0;
      EXPECT_EQ(ccrfar(c, 1, v.data(), 16, &got), 0);
      v.resize(static_cast<size_t>(got));
      EXPECT_EQ(lp.pending_bytes(), 0);
      return v;
    };
    const std::vector<float> pts{0.2f, 0.1f, 0.1f, 5, 5, 5, 0.9f, 0.4f, 0.3f};
    std::vector<float> v = ask(3, pts, {1, 1, 1}, 1);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_NEAR(v[0], linear(0.2f, 0.1f, 0.1f), 1e-5f);
    EXPECT_EQ(v[1], undef);
    EXPECT_NEAR(v[2], linear(0.9f, 0.4f, 0.3f), 1e-5f);
    // A tensor is neither: zeros. Lists of the wrong length: n undefined values.
    EXPECT_EQ(ask(3, pts, {1, 1, 1}, 3), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(ask(3, pts, {1, 1}, 1), std::vector<float>(3, undef));
    EXPECT_EQ(ask(2, pts, {1, 1}, 1), std::vector<float>(2, undef));
    // Nothing can be allocated: still n undefined values.
    testing::internal::CaptureStderr();
    alloc_fail_after(1);
    v = ask(3, pts, {1, 1, 1}, 1);
    alloc_fail_after(0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("query_points_surface_line"), std::string::npos);
    EXPECT_EQ(v, std::vector<float>(3, undef));
  }
}

}  // namespace
}  // namespace varnix
