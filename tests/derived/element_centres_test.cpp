#include "server/derived/element_centres.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/wire.h"
#include "server/store/block_model.h"
#include "server/store/iblanking.h"
#include "server/store/option_values.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"
#include "tests/derived/iso_fixtures.h"

namespace varnix {
namespace {

using test::add_test_elems;
using test::iso_variable;
using test::make_test_part;
using test::XYZ;

class ElementCentres : public test::IsoLinkCase {
 protected:
  // "cntloc": the centres and the counts per listed part (empty when the total is 0).
  std::vector<XYZ> cntloc(const std::vector<int>& parts, const std::vector<int>& reps, float fraction,
                          std::vector<int>* counts, int n = -1) {
    const int c = pair->peer();
    ccsint(c, n >= 0 ? n : static_cast<int>(parts.size()));
    ccsiar(c, parts.data(), static_cast<int>(parts.size()));
    ccsiar(c, reps.data(), static_cast<int>(reps.size()));
    ccsflt(c, fraction);
    center_of_elements();
    int total = -1;
    EXPECT_EQ(ccrint(c, 1, &total), 0);
    std::vector<XYZ> centres(static_cast<size_t>(std::max(total, 0)));
    counts->clear();
    if (total > 0) {
      EXPECT_EQ(ccrfl2_packed(c, 1, reinterpret_cast<float(*)[3]>(centres.data()), total, 3), 0);
      counts->resize(parts.size());
      int got = 0;
      EXPECT_EQ(ccriar(c, 1, counts->data(), static_cast<int>(parts.size()), &got), 0);
    }
    EXPECT_EQ(pair->pending_bytes(), 0);
    return centres;
  }
};

TEST_F(ElementCentres, CentresCountsAndThinning) {
  // Part 1: 40 unit quads in a row; part 2: a 3 x 3 quad block with its first cell blanked.
  std::vector<XYZ> xyz;
  for (int i = 0; i <= 40; ++i) {
    xyz.push_back({float(i), 0, 0});
    xyz.push_back({float(i), 1, 0});
  }
  const int s = make_test_part(1, xyz);
  std::vector<std::vector<int>> quads;
  for (int i = 0; i < 40; ++i) quads.push_back({2 * i + 1, 2 * i + 3, 2 * i + 4, 2 * i + 2});
  add_test_elems(s, QUAD4, quads);
  const int b = test::make_block_part(2, 4, 4, 1, true);
  for (int n : {1, 2, 5, 6}) Parts[static_cast<size_t>(b)]->iblank.writable()[static_cast<size_t>(n)].value = 0;
  block_assign_cell_codes(b);
  int present = 0, nodes[8];
  for (int cell = 0; cell < 9; ++cell) present += block_elem_nodes(b, QUAD4, cell, nodes, 0) == 1;
  ASSERT_LT(present, 9);

  std::vector<int> counts;
  auto all = cntloc({1, 99, 2}, {3, 3, 3}, 1.0f, &counts);
  // The unknown part moves the block's count forward and leaves a trailing 0; absent
  // cells are neither counted nor sent.
  EXPECT_EQ(counts, (std::vector<int>{40, present, 0}));
  ASSERT_EQ(all.size(), static_cast<size_t>(40 + present));
  EXPECT_EQ(all[0], (XYZ{0.5f, 0.5f, 0}));  // the mean of the quad's corners
  EXPECT_EQ(all[39], (XYZ{39.5f, 0.5f, 0}));
  for (size_t i = 40; i < all.size(); ++i) EXPECT_NE(all[i], (XYZ{0.5f, 0.5f, 0}));  // the blanked first cell

  // Thinning draws from one seed: the same fraction keeps the same centres.
  const auto half = cntloc({1}, {0}, 0.5f, &counts);
  ASSERT_GT(half.size(), 5u);
  ASSERT_LT(half.size(), 35u);
  EXPECT_EQ(static_cast<size_t>(counts[0]), half.size());
  EXPECT_EQ(cntloc({1}, {0}, 0.5f, &counts), half);

  // No such part, a representation with no elements, or a list longer than n: 0 alone.
  EXPECT_TRUE(cntloc({99}, {3}, 1.0f, &counts).empty());
  EXPECT_TRUE(cntloc({1}, {2}, 1.0f, &counts).empty());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(cntloc({1, 2}, {3, 3}, 1.0f, &counts, 1).empty());
  // A failed allocation answers the count 0 after reading the request.
  alloc_fail_after(1);
  EXPECT_TRUE(cntloc({1}, {3}, 1.0f, &counts).empty());
  alloc_fail_after(0);
  testing::internal::GetCapturedStderr();
}

TEST_F(ElementCentres, ValuesAtTheCentre) {
  const int ns = iso_variable(SCALAR, PER_NODE);
  const int ev = iso_variable(VECTOR, PER_ELEM);
  const int un = iso_variable(SCALAR, PER_NODE);
  Vars[static_cast<size_t>(un)]->any_undef = 1;
  const int s = make_test_part(1, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {4, 0, 0}});
  add_test_elems(s, QUAD4, {{1, 2, 3, 4}});
  add_test_elems(s, NSIDED, {{3, 2, 5, 3}});
  test::node_scalar(s, ns, [](const XYZ& x) { return x[0] + x[1]; });
  test::node_scalar(s, un, [](const XYZ& x) { return x[0] == 4 ? undef_value : 1.0f; });
  test::elem_values(s, ev, [](int t, int) { return t == QUAD4 ? VEC3{1, 2, 3} : VEC3{4, 5, 6}; });
  const int vars = Vsum.numvars + 1;
  ASSERT_EQ(temp_array_alloc(T_SCAL, vars, 0, 0), 1);
  ASSERT_EQ(temp_array_alloc(T_SCAL2, 3 * vars, 0, 0), 1);
  float* scal = temp_arrays.scal.data();
  float* vec = temp_arrays.scal2.data();
  float c[3];
  element_center_values(s, QUAD4, 0, c, vec, scal, 3);
  EXPECT_EQ((XYZ{c[0], c[1], c[2]}), (XYZ{1, 1, 0}));
  EXPECT_FLOAT_EQ(scal[ns], 2.0f);
  EXPECT_EQ(vec[3 * ev + 2], 3.0f);
  EXPECT_EQ(scal[un], 1.0f);
  // The n-sided element: its nodes' mean, its own value once per node, and an undefined
  // node value makes the centre's undefined.
  element_center_values(s, NSIDED, 0, c, vec, scal, 3);
  EXPECT_FLOAT_EQ(c[0], 8.0f / 3);
  EXPECT_FLOAT_EQ(vec[3 * ev + 1], 5.0f);
  EXPECT_EQ(scal[un], undef_value);
}

}  // namespace
}  // namespace varnix
