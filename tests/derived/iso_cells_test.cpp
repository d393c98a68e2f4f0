/*
 * Checks the working set that value sweeps search: a list of cells, each with the least and
 * largest field value at its corners, sorted by the least. Tests either build the list from a
 * small part or write it straight into the global arrays, then compare it with a brute-force
 * answer or with a second run at another pool size. The list, its count, its sorted flag, the last
 * value and the window bounds are all globals, so order matters: a list has to be built before a
 * window is asked for, and copied out before the next build overwrites it.
 */
#include "server/derived/iso_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "server/core/platform_pool.h"
#include "server/store/block_model.h"
#include "server/store/iblanking.h"
#include "server/store/option_values.h"
#include "tests/derived/iso_fixtures.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::XYZ;

class IsoCells : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  // The pool goes back to full size here because some tests leave it at another size, and a failed
  // ASSERT can end a test early.
  void TearDown() override {
    plat_pool_set_size(PLAT_POOL_MAX);
    test::reset_all_state();
  }
  // The working set of a part as iso_part_polys leaves it after a rebuild.
  static void build(int slot, int v, float iso) {
    isocell_map_count = 0;
    ASSERT_EQ(create_isolists(slot, v, iso), 1);
    // The last value is set one max_cell_range below iso, with the window on the first entry
    // alone: for iso 0.5 and a range of 0.2, last_iso becomes 0.3. The first iso_window call then
    // moves on from a known state.
    last_iso = iso - max_cell_range;
    isocell_lo = isocell_hi = 0;
  }
  // Scans entries lo to hi, both included, and counts a cell whose minimum or maximum equals v as
  // holding it. With lo above hi the set is empty.
  static std::set<int> holding(int lo, int hi, float v) {
    std::set<int> out;
    for (int i = lo; i <= hi; ++i)
      if (isocells[static_cast<size_t>(i)].min <= v && v <= isocells[static_cast<size_t>(i)].max)
        out.insert(isocells[static_cast<size_t>(i)].cell);
    return out;
  }
};

TEST_F(IsoCells, WindowHoldsEveryCellABruteForceScanFindsOverRandomSweeps) {
  const int v = test::iso_variable(SCALAR, PER_NODE);
  const int slot = test::tetra_grid_part(1, 8);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  test::node_scalar(slot, v, [&](const XYZ&) { return u(rng); });
  build(slot, v, 0.5f);
  // 8 x 8 x 8 cubes of five tetrahedra each make 2560 cells, and random corner values leave none
  // of them constant.
  ASSERT_EQ(N_isocells, 5 * 512);
  const float R = max_cell_range;
  // Small steps, jumps wider than R either way, values right at cell minima and at the
  // previous value plus or minus R, the field's maximum and beyond it.
  std::vector<float> sweep;
  for (int i = 0; i < 400; ++i) {
    // Every seventh step reaches up to 1.5 R either way, the others at most 0.005. Each starts
    // from the last value pushed, which may be one of the extra values below.
    const float step = (i % 7 == 0 ? 3.0f * R : 0.01f) * (u(rng) - 0.5f);
    sweep.push_back(std::clamp((sweep.empty() ? 0.5f : sweep.back()) + step, -0.1f, 1.1f));
    if (i % 11 == 0) sweep.push_back(isocells[static_cast<size_t>(rng() % N_isocells)].min);
    if (i % 13 == 0) sweep.push_back(sweep.back() + R);
    if (i % 17 == 0) sweep.push_back(sweep.back() - R);
  }
  sweep.push_back(field_max);
  sweep.push_back(field_max + 0.5f);
  // An ordinary value after two at and past the top shows that the window recovers from a refused
  // value.
  sweep.push_back(0.3f);
  for (float x : sweep) {
    const std::set<int> all = holding(0, N_isocells - 1, x);
    const int r = iso_window(x);
    // The value is remembered even when the call returns 0, so this check comes before the branch.
    EXPECT_EQ(last_iso, x);
    if (r == 0) {
      EXPECT_TRUE(all.empty()) << x;
      continue;
    }
    ASSERT_LE(isocell_lo, isocell_hi);
    // The window may also hold cells that miss the value; what counts is that no cell holding it
    // lies outside.
    EXPECT_EQ(holding(isocell_lo, isocell_hi, x), all) << "value " << x;
  }
  // The maximum is searched; only a larger value is refused.
  EXPECT_EQ(iso_window(field_max), 1);
  EXPECT_EQ(iso_window(std::nextafter(field_max, 2.0f)), 0);
  EXPECT_EQ(iso_window(std::nextafter(isocells[0].min, -1.0f)), 0);
}

TEST_F(IsoCells, EverySizeSortsByMinimumWhateverThePool) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-5.0f, 5.0f);
  for (int n : {20, 21, 1000, 1001, 70000}) {
    std::vector<Isocell> in;
    for (int i = 0; i < n; ++i) {
      const float a = u(rng);
      in.push_back({i, a, a + 1.0f});
    }
    std::vector<std::vector<Isocell>> results;
    for (int pool : {1, PLAT_POOL_MAX}) {
      plat_pool_set_size(pool);
      ASSERT_EQ(init_isocell_lists(n), 1);
      std::copy(in.begin(), in.end(), isocells.begin());
      N_isocells = n;
      // The list was filled by hand, so its count and its unsorted state are set by hand too.
      isocells_sorted = 0;
      sort_isocells();
      EXPECT_EQ(isocells_sorted, 1);
      results.emplace_back(isocells.begin(), isocells.begin() + n);
    }
    const auto& out = results[0];
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end(), [](const Isocell& a, const Isocell& b) {
      return a.min < b.min;
    })) << n;
    std::set<int> cells;
    for (const auto& c : out) cells.insert(c.cell);
    // A set of n distinct cell numbers shows that sorting neither lost nor repeated an entry.
    EXPECT_EQ(static_cast<int>(cells.size()), n);
    // Byte for byte the same list, one worker or many.
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), sizeof(Isocell) * static_cast<size_t>(n)), 0) << n;
  }
}

TEST_F(IsoCells, QuicksortOutOfStackFinishesWithAPlainSort) {
  std::mt19937 rng(5);
  const int n = 5000;
  ASSERT_EQ(init_isocell_lists(n), 1);
  // 5000 entries share at most 1000 different minima, so the sort also meets many ties.
  for (int i = 0; i < n; ++i) isocells[static_cast<size_t>(i)] = {i, float(rng() % 1000), 2000.0f};
  N_isocells = n;
  isocell_qstack_limit = 2;
  testing::internal::CaptureStderr();
  sort_isocells();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("E>quick_sort_isocells():  N_QSTACK(2) < jstack(4)"), std::string::npos) << err;
  EXPECT_TRUE(std::is_sorted(isocells.begin(), isocells.begin() + n,
                             [](const Isocell& a, const Isocell& b) { return a.min < b.min; }));
}

TEST_F(IsoCells, ConstantFieldsBlankedCellsAndUndefinedCornersGiveNoCells) {
  const int v = test::iso_variable(SCALAR, PER_NODE);
  const int u = test::iso_variable(SCALAR, PER_NODE);
  Vars[static_cast<size_t>(u)]->any_undef = 1;
  const int grid = test::hexa_grid_part(1, 3);
  test::node_scalar(grid, v, [](const XYZ&) { return 2.0f; });
  build(grid, v, 2.0f);
  EXPECT_EQ(N_isocells, 0);
  EXPECT_EQ(span_count, 27);  // each cell held the value, none can be cut

  // Undefined at the node (0, 0, 0): the one cell with that corner goes.
  test::node_scalar(grid, u, [](const XYZ& p) { return p == XYZ{0, 0, 0} ? undef_value : p[0] + p[1] + p[2]; });
  build(grid, u, 1.0f);
  // The set does not depend on the value asked for: the far corner cell, with sums from 2 to 3, is
  // kept although 1.0 lies outside it.
  EXPECT_EQ(N_isocells, 26);
  for (int i = 0; i < N_isocells; ++i) EXPECT_NE(isocells[static_cast<size_t>(i)].cell, 0);

  // A 3 x 3 x 3 block whose first cell has every corner blanked: that cell is absent, its
  // neighbours are partly blanked, and only cells that exist in view are kept.
  const int w = test::iso_variable(SCALAR, PER_NODE);
  const int block = test::make_block_part(2, 4, 4, 4, true);
  PART& b = *Parts[static_cast<size_t>(block)];
  // Nodes are numbered 1 + i + 4j + 16k, so these eight are the corners with i, j and k each 0 or
  // 1. The cell codes are assigned afterwards, from these flags.
  for (int n : {1, 2, 5, 6, 17, 18, 21, 22}) (*b.iblank)[static_cast<size_t>(n)].value = 0;
  ASSERT_EQ(block_assign_cell_codes(block), 1);
  test::node_scalar(block, w, [](const XYZ& p) { return p[0] + 2 * p[1] + 4 * p[2]; });
  std::set<int> present;
  for (int c = 0; c < b.num_cells; ++c) {
    int nodes[8];
    if (block_elem_nodes(block, HEXA8, c, nodes, 0) != 1) continue;
    std::set<float> corner_values;
    for (int n : nodes) corner_values.insert(b.va[static_cast<size_t>(w)]->rn->sca[static_cast<size_t>(n)]);
    if (corner_values.size() > 1) present.insert(c);
  }
  ASSERT_EQ(present.count(0), 0u);
  // Keeps the comparison below from passing on two nearly empty sets.
  ASSERT_GT(present.size(), 20u);
  build(block, w, 3.0f);
  std::set<int> kept;
  for (int i = 0; i < N_isocells; ++i) kept.insert(isocells[static_cast<size_t>(i)].cell);
  EXPECT_EQ(kept, present);
}

TEST_F(IsoCells, ParallelFillGivesTheSerialWorkingSet) {
  const int v = test::iso_variable(SCALAR, PER_NODE);
  const int grid = test::hexa_grid_part(1, 45);  // 91125 cells: filled in tasks
  // 46 nodes a side give 45 cells a side, the same 91125 cells as the hexa grid.
  const int block = test::make_block_part(2, 46, 46, 46);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  test::node_scalar(grid, v, [&](const XYZ&) { return u(rng); });
  test::node_scalar(block, v, [&](const XYZ&) { return u(rng); });
  for (int slot : {grid, block}) {
    std::vector<std::vector<Isocell>> runs;
    std::vector<std::array<float, 3>> stats;
    for (int pool : {1, PLAT_POOL_MAX}) {
      plat_pool_set_size(pool);
      build(slot, v, 0.5f);
      runs.emplace_back(isocells.begin(), isocells.begin() + N_isocells);
      stats.push_back({max_cell_range, field_max, float(span_count)});
    }
    // Equal sizes must be settled first, since memcmp reads the first run's length from both.
    ASSERT_EQ(runs[0].size(), runs[1].size());
    EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), sizeof(Isocell) * runs[0].size()), 0);
    EXPECT_EQ(stats[0], stats[1]);
  }
}

}  // namespace
}  // namespace varnix
