#include "server/results/histograms.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "server/core/wire.h"
#include "server/native/variable_loading.h"
#include "server/results/fft_amplitudes.h"
#include "server/results/results_update.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/pvar_cells.h"
#include "tests/results/moving_case.h"
#include "tests/support/link_pair.h"
#include "tests/support/mesh_parts.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

TEST(Spectra, MagnitudesOfARampAndTheirFrequencies) {
  const float series[4] = {1, 2, 3, 4};
  float m[3] = {};
  ASSERT_EQ(fft_magnitudes(4, series, m), 1);
  EXPECT_NEAR(m[0], 0.0f, 1e-6f);
  EXPECT_NEAR(m[1], std::sqrt(8.0f), 1e-5f);
  EXPECT_NEAR(m[2], 2.0f, 1e-6f);
  // Five times pad to eight: five bins k / (8 dt).
  int nf = 0;
  std::vector<float> f;
  ASSERT_EQ(fft_frequencies(5, 0.5f, &nf, &f), 1);
  ASSERT_EQ(nf, 5);
  EXPECT_FLOAT_EQ(f[4], 4.0f / (8 * 0.5f));
  float five[5] = {};
  const float s5[5] = {1, 0, 1, 0, 1};
  EXPECT_EQ(fft_magnitudes(5, s5, five), 1);
  // One time: one bin, and no finite frequency step: 0.
  ASSERT_EQ(fft_frequencies(1, 0.0f, &nf, &f), 1);
  EXPECT_EQ(nf, 1);
  EXPECT_EQ(f[0], 0.0f);
}

// Parts of the store: a scalar and a vector at the nodes, element values on a measured
// part's points.
class Histograms : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    a = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}});
    m = test::make_test_part(2, {{5, 5, 5}, {6, 6, 6}});
    test::add_test_elems(a, TRIA3, {{1, 2, 3}});
    test::add_test_elems(m, POINT, {{1}, {2}});
    Parts[m]->part_type = 12;
    ASSERT_EQ(test::define_test_variable(1, SCALAR, PER_NODE, "s"), 1);
    ASSERT_EQ(test::define_test_variable(2, VECTOR, PER_NODE, "v"), 1);
    ASSERT_EQ(test::define_test_variable(3, SCALAR, PER_ELEM, "e"), 1);
    // The measured part reads the variables' measured side.
    for (int v : {1, 3}) Vars[static_cast<size_t>(v)]->meas.tset = 1;
    const float s[5] = {1.0f, 1.5f, 0.25f, 500.0f, -300.0f};
    ASSERT_EQ(test::fill_node_values(
                  a, 1, [&](float x, float y, float) { return std::array<float, 9>{s[int(x) + 3 * int(y)]}; }),
              1);
    ASSERT_EQ(test::fill_node_values(m, 1, [](float, float, float) { return std::array<float, 9>{0.5f}; }), 1);
    ASSERT_EQ(test::fill_node_values(a, 2,
                                     [](float x, float y, float) {
                                       return std::array<float, 9>{3 * x, 4 * y, 0};
                                     }),
              1);
    ASSERT_EQ(test::fill_elem_values(m, 3, [](int, int) { return std::array<float, 9>{0.5f}; }), 1);
    ASSERT_EQ(test::fill_elem_values(a, 3, [](int, int) { return std::array<float, 9>{0.75f}; }), 1);
    link = std::make_unique<test::LinkPair>();
  }
  void TearDown() override { test::reset_all_state(); }

  std::vector<std::vector<int>> histo_static_of(int v, int kind, std::vector<float> lo, std::vector<float> hi,
                                                int groups) {
    const int c = link->peer();
    ccsint(c, v);
    ccsint(c, kind);
    ccsfar(c, lo.data(), static_cast<int>(lo.size()));
    ccsfar(c, hi.data(), static_cast<int>(hi.size()));
    histo_static();
    std::vector<std::vector<int>> r;
    for (int g = 0; g < groups; ++g) {
      std::vector<int> counts(HISTO_BINS);
      int n = 0;
      EXPECT_EQ(ccriar(c, 1, counts.data(), HISTO_BINS, &n), 0);
      EXPECT_EQ(n, HISTO_BINS);
      r.push_back(counts);
    }
    EXPECT_EQ(link->pending_bytes(), 0);
    return r;
  }

  int a = -1, m = -1;
  std::unique_ptr<test::LinkPair> link;
};

TEST_F(Histograms, StaticCountsEndValuesAndValuesBeyondTheEdgesInTheEndBins) {
  // Range 0..1: the last edge is 101, so 1.0 and 1.5 land in bin 99; 500 lies beyond every
  // edge (the client's range is narrower than the data) and -300 below: they end in the
  // end bins instead of searching for ever. The measured part's node value counts.
  const auto r = histo_static_of(1, 0, {0}, {1}, 1);
  EXPECT_EQ(r[0][99], 3);             // 1.0, 1.5, 500
  EXPECT_EQ(r[0][0], 1);              // -300
  EXPECT_EQ(r[0][24] + r[0][25], 1);  // 0.25, on an inner edge
  EXPECT_EQ(r[0][49] + r[0][50], 2);  // the 0.5 of the measured part's two nodes
  EXPECT_EQ(std::accumulate(r[0].begin(), r[0].end(), 0), 7);
  // Element values: the measured part's points are not counted, the triangle is.
  const auto e = histo_static_of(3, 0, {0}, {1}, 1);
  EXPECT_EQ(std::accumulate(e[0].begin(), e[0].end(), 0), 1);
  EXPECT_EQ(e[0][74] + e[0][75], 1);
}

TEST_F(Histograms, StaticVectorSendsFourGroupsAndExtraRangesAreDropped) {
  // Magnitudes 0, 3, 4, 5, 6 over 0..10; x 0..6; y 0..4; z 0..1. A fifth range is read and dropped.
  const auto r = histo_static_of(2, 1, {0, 0, 0, 0, 7}, {10, 6, 4, 1, 8}, 4);
  for (const auto& g : r) EXPECT_EQ(std::accumulate(g.begin(), g.end(), 0), 5);
  EXPECT_EQ(r[0][49] + r[0][50], 1);  // magnitude 5, on the edge between bins 49 and 50
  EXPECT_EQ(r[3][0], 5);              // every z is 0
  // Any other kind sends nothing.
  histo_static_of(2, 3, {0}, {1}, 0);
}

TEST_F(Histograms, DynamicOfOneStepAndRefusedRanges) {
  const int c = link->peer();
  auto ask = [&](int v, int first, int last) {
    ccsint(c, v);
    ccsint(c, 0);
    ccsint(c, first);
    ccsint(c, last);
    variable_minmax_range_dynamic();
    int status = 0;
    ccrint(c, 1, &status);
    return status;
  };
  auto group = [&](float* lo, float* hi) {
    ccrflt(c, 1, lo);
    ccrflt(c, 1, hi);
    std::vector<int> counts(HISTO_BINS);
    int n = 0;
    ccriar(c, 1, counts.data(), HISTO_BINS, &n);
    return counts;
  };
  // The one step of the time set: the range of the vector per component, magnitude first.
  ASSERT_EQ(ask(2, 0, 0), 1);
  float lo = 0, hi = 0;
  const auto mag = group(&lo, &hi);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 6.0f);
  EXPECT_EQ(std::accumulate(mag.begin(), mag.end(), 0), 5);
  group(&lo, &hi);
  EXPECT_EQ(hi, 6.0f);
  group(&lo, &hi);
  EXPECT_EQ(hi, 4.0f);
  const auto z = group(&lo, &hi);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(z[0], 5);
  // No step in the range: -1 alone, whether one below or far below the first.
  EXPECT_EQ(ask(1, 0, -1), -1);
  EXPECT_EQ(ask(1, 5, -1000000), -1);
  // Steps beyond the time set are held to it; none left is a range without a step.
  EXPECT_EQ(ask(1, 3, 9), -1);
  EXPECT_EQ(link->pending_bytes(), 0);
}

// Over the three steps of the moving case: temp = 100 x step + node.
class HistogramSteps : public test::MovingCase {};

TEST_P(HistogramSteps, DynamicMergesTheStepsAndComesBack) {
  const int temp = var("temp");
  ASSERT_EQ(act_fvar(temp, 0), 0);
  set_active_time_backside(0.0f);
  ASSERT_EQ(update_results(), 0);
  const int c = link->peer();
  auto ask = [&](int first, int last, float* lo, float* hi) {
    ccsint(c, temp);
    ccsint(c, 0);
    ccsint(c, first);
    ccsint(c, last);
    ::testing::internal::CaptureStdout();
    variable_minmax_range_dynamic();
    ::testing::internal::GetCapturedStdout();
    int status = 0;
    ccrint(c, 1, &status);
    EXPECT_EQ(status, 1);
    ccrflt(c, 1, lo);
    ccrflt(c, 1, hi);
    std::vector<int> counts(HISTO_BINS);
    int n = 0;
    ccriar(c, 1, counts.data(), HISTO_BINS, &n);
    return counts;
  };
  float lo = 0, hi = 0;
  const auto one = ask(1, 1, &lo, &hi);
  EXPECT_EQ(lo, 101.0f);
  const int per_step = std::accumulate(one.begin(), one.end(), 0);
  EXPECT_GT(per_step, 0);
  const auto all = ask(0, 2, &lo, &hi);
  EXPECT_EQ(lo, 1.0f);
  EXPECT_GT(hi, 200.0f);
  EXPECT_EQ(std::accumulate(all.begin(), all.end(), 0), 3 * per_step);
  // The loaded values are those of the time the client set.
  EXPECT_EQ(get_tspan_cur_time(temp, 0), 0.0f);
  EXPECT_FLOAT_EQ(part(unstructured[0]).va[static_cast<size_t>(temp)]->rn->sca[1], 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Forms, HistogramSteps, ::testing::Values(test::kMovingForms[0], test::kMovingForms[1]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnix
