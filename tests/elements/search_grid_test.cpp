#include "server/elements/search_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "server/core/platform_pool.h"
#include "server/core/utils.h"
#include "server/elements/point_in_element.h"
#include "server/store/data_set.h"
#include "server/store/iblanking.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/mesh_parts.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class SearchGrid : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    model_is_2d = 0;
  }
  void TearDown() override { test::reset_all_state(); }
};

struct Hit {
  int slot = -1, element = -1, type = -1;
  bool operator==(const Hit&) const = default;
};

Hit search(const std::vector<int>& slots, const std::array<float, 3>& p, int window = 0, int variable = -1,
           const SkinSearchMode* mode = nullptr) {
  Hit h;
  double w[MAX_ELEMENT_NODES + 1], vec[3];
  search_global(p[0], p[1], p[2], static_cast<int>(slots.size()), slots.data(), &h.slot, 0, &h.element, &h.type, w,
                variable, vec, mode, window);
  return h;
}

bool accepts(int slot, int element, int type, const std::array<float, 3>& p) {
  double w[MAX_ELEMENT_NODES + 1], vec[3];
  double xi = newton_start_coords[0][type], eta = newton_start_coords[1][type], zeta = newton_start_coords[2][type];
  int counter = 0;
  return locate_in_element(p[0], p[1], p[2], Parts[slot].get(), 0, element, type, w, &xi, &eta, &zeta, -1, vec,
                           &counter, 0) == POINT_INSIDE;
}

// The element's corner range on one axis.
void corner_range(int slot, int element, int type, int axis, float* lo, float* hi) {
  int nodes[MAX_ELEMENT_NODES];
  const float* rows[3];
  ASSERT_GT(gather_element_nodes(Parts[slot].get(), 0, element, type, nodes, rows), 0);
  *lo = *hi = rows[axis][nodes[0]];
  for (int j = 1; j < corner_nodes_per_type[type]; ++j) {
    *lo = std::min(*lo, rows[axis][nodes[j]]);
    *hi = std::max(*hi, rows[axis][nodes[j]]);
  }
}

// The corner boxes of a record's entries, in entry order, for the oracles below.
struct EntryBoxes {
  int slot;
  std::vector<std::array<float, 6>> box;  // per entry: lo, hi on x, y, z
  explicit EntryBoxes(int s) : slot(s) {
    const SRCHG& r = *Parts[s]->srchg;
    for (int i = 0; i < r.nentries; ++i) {
      std::array<float, 6> b;
      for (int a = 0; a < 3; ++a) corner_range(s, r.elems[i].index, r.elems[i].type, a, &b[2 * a], &b[2 * a + 1]);
      box.push_back(b);
    }
  }
  bool inside(int i, int axis, float v) const { return v >= box[i][2 * axis] && v <= box[i][2 * axis + 1]; }
};

// Whether any element of the record holds p inside its corner box (on the record's axes
// that the search tests from coordinates) and passes the point test.
bool brute_force_finds(const EntryBoxes& eb, const std::array<float, 3>& p) {
  const SRCHG& r = *Parts[eb.slot]->srchg;
  const bool volume = Parts[eb.slot]->dimension_state == 0;
  for (int i = 0; i < r.nentries; ++i) {
    bool in = true;
    for (int a = 0; a < (volume ? 3 : 2) && in; ++a) in = eb.inside(i, r.axis_order[a], p[r.axis_order[a]]);
    if (in && accepts(eb.slot, r.elems[i].index, r.elems[i].type, p)) return true;
  }
  return false;
}

// The first entry in record order that passes the box, the key tests, the third-axis test
// and the point test: what any window covering the key's run must give.
Hit first_in_record_order(const EntryBoxes& eb, const std::array<float, 3>& p) {
  const int slot = eb.slot;
  const SRCHG& r = *Parts[slot]->srchg;
  const bool volume = Parts[slot]->dimension_state == 0;
  const float eps2 = 2.0f * static_cast<float>(machine_epsilon);
  for (int a = 0; a < 3; ++a)
    if (p[a] < r.bbox_min[a] - eps2 || p[a] > r.bbox_max[a] + eps2) return Hit{};
  const int k0 = search_key(r, r.axis_order[0], p[r.axis_order[0]]);
  const int k1 = search_key(r, r.axis_order[1], p[r.axis_order[1]]);
  for (int i = 0; i < r.nentries; ++i) {
    const uint32_t a = r.qxyz[0][i], b = r.qxyz[1][i];
    if (k0 < int(a & 0xFFFF) || k0 > int(a >> 16) || k1 < int(b & 0xFFFF) || k1 > int(b >> 16)) continue;
    if (volume && !eb.inside(i, r.axis_order[2], p[r.axis_order[2]])) continue;
    if (accepts(slot, r.elems[i].index, r.elems[i].type, p)) return Hit{slot, r.elems[i].index, r.elems[i].type};
  }
  return Hit{};
}

// Interior nodes of an unstructured part moved at random by up to `amount` of a cell, so
// the cells are no longer boxes.
void jitter(int slot, const test::Lattice& L, float amount, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-amount * L.h, amount * L.h);
  auto& c = *Parts[slot]->coords;
  for (int k = 1; k < L.nz; ++k)
    for (int j = 1; j < L.ny; ++j)
      for (int i = 1; i < L.nx; ++i) {
        const size_t n = static_cast<size_t>(L.node(i, j, k));
        for (int a = 0; a < 3; ++a) c[static_cast<size_t>(a)][n] += u(g);
      }
}

// A part to search, the box of the random points, and the cells no search may report.
struct MeshCase {
  const char* name;
  int (*build)();
  std::array<float, 6> sample;  // x, y, z ranges
  std::vector<int> absent_cells;
};

const std::vector<int> kBlanked = {0, 7, 33, 50};

const MeshCase kMeshCases[] = {
    {"block", [] { return test::make_block_part(1, 6, 5, 7); }, {-0.5f, 5.5f, -0.5f, 4.5f, -0.5f, 6.5f}, {}},
    {"hexa8",
     [] {
       const test::Lattice L{6, 5, 4, 0.5f, -1.0f, 2.0f, 0.0f};
       const int s = test::make_hexa_mesh(1, L);
       jitter(s, L, 0.2f, 3);
       return s;
     },
     {-1.3f, 2.3f, 1.7f, 4.8f, -0.3f, 2.3f},
     {}},
    {"tetra4",
     [] {
       return test::make_tetra_mesh(1, test::Lattice{4, 3, 3, 1.0f, 0, 0, 0});
     },
     {-0.3f, 4.3f, -0.3f, 3.3f, -0.3f, 3.3f},
     {}},
    {"iblanked_block",
     [] {
       const int s = test::make_block_part(1, 5, 5, 4, true);
       EXPECT_EQ(block_assign_cell_codes(s), 1);
       for (int c : kBlanked) Parts[s]->iblank.writable()[static_cast<size_t>(c)].cell_code &= ~CELL_STATE_MASK;
       return s;
     },
     {-0.3f, 4.3f, -0.3f, 4.3f, -0.3f, 3.3f},
     kBlanked},
    {"quad4_sheet_at_z5",
     [] {
       return test::make_quad_sheet(1, test::Lattice{5, 4, 0, 1.0f, 0.0f, 0.0f, 5.0f});
     },
     {-0.5f, 5.5f, -0.5f, 4.5f, 4.995f, 5.005f},
     {}},
};

class SearchAgreement : public SearchGrid, public ::testing::WithParamInterface<MeshCase> {};

TEST_P(SearchAgreement, MatchesBruteForceAtRandomPoints) {
  const MeshCase& mc = GetParam();
  const int s = mc.build();
  ASSERT_GE(s, 0);
  int skin = 0;
  ASSERT_EQ(init_search_parts(1, &s, &skin, 1), 1);
  const EntryBoxes boxes(s);
  std::mt19937 g(11);
  int found = 0;
  for (int n = 0; n < 10000; ++n) {
    std::array<float, 3> p;
    for (int a = 0; a < 3; ++a) p[a] = std::uniform_real_distribution<float>(mc.sample[2 * a], mc.sample[2 * a + 1])(g);
    const Hit h = search({s}, p);
    if (h.slot >= 0) {
      ++found;
      ASSERT_TRUE(accepts(s, h.element, h.type, p));
      ASSERT_EQ(std::count(mc.absent_cells.begin(), mc.absent_cells.end(), h.element), 0);
    } else {
      ASSERT_FALSE(brute_force_finds(boxes, p)) << p[0] << " " << p[1] << " " << p[2];
    }
    ASSERT_EQ(h, first_in_record_order(boxes, p)) << p[0] << " " << p[1] << " " << p[2];
  }
  EXPECT_GT(found, 5000);
}

INSTANTIATE_TEST_SUITE_P(Parts, SearchAgreement, ::testing::ValuesIn(kMeshCases),
                         [](const ::testing::TestParamInfo<MeshCase>& i) { return std::string(i.param.name); });

TEST_F(SearchGrid, FlatAxesAreWidenedByHalfTheSmallerOtherExtent) {
  // A sheet in z = 5 of 5 x 4: z is widened by 2 on each side, keys stay in range.
  const int s = test::make_quad_sheet(1, test::Lattice{5, 4, 0, 1.0f, 0.0f, 0.0f, 5.0f});
  int skin = 0;
  ASSERT_EQ(init_search_parts(1, &s, &skin, 1), 1);
  const SRCHG& r = *Parts[s]->srchg;
  EXPECT_FLOAT_EQ(r.bbox_min[2], 3.0f);
  EXPECT_FLOAT_EQ(r.bbox_max[2], 7.0f);
  EXPECT_EQ(r.axis_order[0], 0);
  EXPECT_EQ(r.axis_order[1], 1);
  EXPECT_EQ(r.axis_order[2], 2);
  EXPECT_EQ(search({s}, {2.5f, 1.5f, 5.004f}).element, 2 + 5 * 1);
  EXPECT_EQ(search({s}, {2.5f, 1.5f, 5.02f}).slot, -1);  // off the sheet: residual above 0.01

  // One node, and a bar along x: axes that stay flat key everything 0.
  test::reset_all_state();
  const int one = test::make_test_part(1, {{1, 2, 3}});
  test::add_test_elems(one, BAR2, {{1, 1}});
  const int bar = test::make_test_part(2, {{0, 2, 3}, {4, 2, 3}});
  test::add_test_elems(bar, BAR2, {{1, 2}});
  const int both[] = {one, bar};
  ASSERT_EQ(init_search_parts(2, both, &skin, 1), 1);
  EXPECT_EQ(Parts[one]->srchg->qxyz[0][0], 0u);
  EXPECT_EQ(Parts[one]->srchg->qxyz[1][0], 0u);
  EXPECT_EQ(Parts[bar]->srchg->qxyz[1][0], 0u);
  EXPECT_EQ(Parts[bar]->srchg->qxyz[0][0], 0xFFFF0000u);
  // The bar of no length is degenerate; the point is found on the other bar.
  EXPECT_EQ(search({one, bar}, {1, 2, 3}).slot, bar);
}

TEST_F(SearchGrid, PointsAtTheBoxFaceAreSnappedAndBeyondItRejected) {
  const int s = test::make_hexa_mesh(1, test::Lattice{3, 2, 2, 1.0f, 0, 0, 0});
  int skin = 0;
  ASSERT_EQ(init_search_parts(1, &s, &skin, 1), 1);
  // On the face x = 3 the element at the end of the row holds it.
  EXPECT_EQ(search({s}, {3.0f, 0.5f, 0.5f}).element, 2);
  // The next float beyond the face: no snap at this epsilon, so beyond the box.
  EXPECT_EQ(search({s}, {std::nextafter(3.0f, 4.0f), 0.5f, 0.5f}).slot, -1);
  // A point just inside the 1.01 margin of the element but outside the part's box.
  EXPECT_EQ(search({s}, {3.004f, 0.5f, 0.5f}).slot, -1);

  // A part of tiny extent: within the two-epsilon allowance the key passes 65535 and the
  // window comes out empty.
  test::reset_all_state();
  const float h = 1e-12f;
  const int t = test::make_test_part(1, {{0, 0, 0}, {h, 0, 0}, {h, h, 0}, {0, h, 0}});
  test::add_test_elems(t, QUAD4, {{1, 4, 3, 2}});
  ASSERT_EQ(init_search_parts(1, &t, &skin, 1), 1);
  const float beyond = h + 1.5f * static_cast<float>(machine_epsilon);
  ASSERT_GT(search_key(*Parts[t]->srchg, 0, beyond), 65535);
  EXPECT_EQ(search({t}, {beyond, 0.5f * h, 0}).slot, -1);
  EXPECT_EQ(Parts[t]->srchg->win_lo[0], 1);
  EXPECT_EQ(Parts[t]->srchg->win_hi[0], 0);
}

TEST_F(SearchGrid, ThinBoxesAlongThePrimaryAxisAreAllExamined) {
  // Bars along y at x = 0, 0.1, ..., 1, two at x = 0.5: every primary extent is 0.
  std::vector<std::array<float, 3>> xyz;
  std::vector<std::vector<int>> rows;
  for (int i = 0; i <= 10; ++i) {
    xyz.push_back({0.1f * i, 0.0f, 0.0f});
    xyz.push_back({0.1f * i, 0.4f, 0.0f});
    rows.push_back({2 * i + 1, 2 * i + 2});
  }
  xyz.push_back({0.5f, 0.6f, 0.0f});
  xyz.push_back({0.5f, 1.0f, 0.0f});
  rows.push_back({23, 24});
  const int s = test::make_test_part(1, xyz);
  test::add_test_elems(s, BAR2, rows);
  int skin = 0;
  ASSERT_EQ(init_search_parts(1, &s, &skin, 1), 1);
  EXPECT_EQ(Parts[s]->srchg->max_qext, 0);
  EXPECT_EQ(search({s}, {0.5f, 0.8f, 0.0f}).element, 11);
  EXPECT_EQ(search({s}, {0.5f, 0.2f, 0.0f}).element, 5);
}

TEST_F(SearchGrid, SortsGiveAscendingPrimaryMinimaAtEverySize) {
  std::mt19937 g(5);
  for (int n : {20, 21, 50, 51, 5000}) {
    std::vector<uint32_t> q0(n), q1(n);
    std::vector<SRCH_ELEM> el(n);
    for (int i = 0; i < n; ++i) {
      const uint32_t lo = g() % 40;  // many equal keys
      q0[i] = ((lo + g() % 9) << 16) | lo;
      q1[i] = static_cast<uint32_t>(i);
      el[i] = SRCH_ELEM{static_cast<int16_t>(i % 14 + 1), i};
    }
    auto rows = [&] {
      std::vector<std::tuple<uint32_t, uint32_t, int, int>> r;
      for (int i = 0; i < n; ++i) r.emplace_back(q0[i], q1[i], el[i].type, el[i].index);
      std::sort(r.begin(), r.end());
      return r;
    };
    const auto before = rows();
    std::vector<uint32_t> sq0 = q0, sq1 = q1;
    std::vector<SRCH_ELEM> sel = el;
    for (int kind = 0; kind < 3; ++kind) {
      q0 = sq0, q1 = sq1, el = sel;
      if (kind == 0) insertion_sort_srchg(n, q0.data(), q1.data(), el.data());
      if (kind == 1) shell_sort_srchg(n, q0.data(), q1.data(), el.data());
      if (kind == 2) {
        ASSERT_EQ(quick_sort_srchg(n, q0.data(), q1.data(), el.data()), 1);
      }
      for (int i = 1; i < n; ++i) ASSERT_LE(q0[i - 1] & 0xFFFF, q0[i] & 0xFFFF) << n << " " << kind;
      // The three arrays moved together.
      EXPECT_EQ(rows(), before);
      for (int i = 0; i < n; ++i) ASSERT_EQ(el[i].index, static_cast<int>(q1[i]));
      // Insertion keeps equal keys in their order.
      for (int i = 1; kind == 0 && i < n; ++i) {
        if ((q0[i - 1] & 0xFFFF) == (q0[i] & 0xFFFF)) {
          ASSERT_LT(q1[i - 1], q1[i]);
        }
      }
    }
  }
  // Builds of 20, 21, 50 and 51 entries come out sorted by whichever sort their size picks.
  for (int n : {20, 21, 50, 51}) {
    test::reset_all_state();
    const int s = test::make_hexa_mesh(1, test::Lattice{n, 1, 1, 1.0f, 0, 0, 0});
    // Reverse the rows so the sort has work to do.
    auto& con = *Parts[s]->ele_con[HEXA8];
    for (int e = 0; e < n / 2; ++e)
      for (int j = 0; j < 8; ++j) std::swap(con[e][j], con[n - 1 - e][j]);
    int skin = 0;
    ASSERT_EQ(init_search_parts(1, &s, &skin, 1), 1);
    const SRCHG& r = *Parts[s]->srchg;
    ASSERT_EQ(r.nentries, n);
    for (int i = 1; i < n; ++i) ASSERT_LT(r.qxyz[0][i - 1] & 0xFFFF, r.qxyz[0][i] & 0xFFFF) << n;
    EXPECT_EQ(r.elems[0].index, n - 1);
  }
}

TEST_F(SearchGrid, InterleavedWindowSlotsAnswerAsSingleSlots) {
  const int s = test::make_hexa_mesh(1, test::Lattice{12, 6, 5, 1.0f, 0, 0, 0});
  int skin = 0;
  ASSERT_EQ(init_search_parts(1, &s, &skin, 1), 1);
  // Each slot follows its own drifting path; some paths leave the part for a while.
  constexpr int kSlots = SRCHG_WINDOW_SLOTS, kSteps = 30;
  std::vector<std::vector<std::array<float, 3>>> paths(kSlots);
  std::mt19937 g(9);
  std::uniform_real_distribution<float> u(-1.0f, 13.0f), d(-1.5f, 1.5f);
  for (auto& path : paths) {
    std::array<float, 3> p{u(g), u(g) / 2, u(g) / 2.4f};
    for (int k = 0; k < kSteps; ++k) {
      for (float& c : p) c += d(g);
      path.push_back(p);
    }
  }
  std::vector<std::vector<Hit>> together(kSlots);
  std::vector<std::vector<std::array<int, 2>>> windows(kSlots);
  for (int k = 0; k < kSteps; ++k)
    for (int w = 0; w < kSlots; ++w) {
      together[w].push_back(search({s}, paths[w][k], w));
      windows[w].push_back({Parts[s]->srchg->win_lo[w], Parts[s]->srchg->win_hi[w]});
    }
  for (int w = 0; w < kSlots; ++w) {
    ASSERT_EQ(init_search_parts(1, &s, &skin, 1), 1);
    for (int k = 0; k < kSteps; ++k) {
      ASSERT_EQ(search({s}, paths[w][k], 0), together[w][k]) << w << " " << k;
      ASSERT_EQ(Parts[s]->srchg->win_lo[0], windows[w][k][0]) << w << " " << k;
      ASSERT_EQ(Parts[s]->srchg->win_hi[0], windows[w][k][1]) << w << " " << k;
    }
  }
}

// The window rules written out with the two binary searches, from the slot's last state.
void reference_window(const SRCHG& r, int k, int* lo, int* hi, int* last) {
  const int n = r.nentries, m = r.max_qext;
  const uint32_t* q0 = r.qxyz[0].data();
  if (k > 65535) {
    *lo = n, *hi = n - 1;
  } else if (k < int(q0[0] & 0xFFFF) - m) {
    *lo = 0, *hi = -1;
  } else if (*lo < 0 || *lo > *hi) {
    *hi = window_last_not_above(0, n - 1, k, q0);
    *lo = window_first_not_below(0, *hi, k - m, q0);
  } else if (k > *last) {
    const int ol = *lo, oh = *hi;
    *hi = window_last_not_above(oh, n - 1, k, q0);
    *lo = window_first_not_below(k - *last <= m ? ol : oh, *hi, k - m, q0);
  } else if (k < *last) {
    const int ol = *lo, oh = *hi;
    *lo = window_first_not_below(0, ol, k - m, q0);
    *hi = window_last_not_above(*lo, *last - k <= m ? oh : ol, k, q0);
  }
  *last = k;
}

TEST_F(SearchGrid, WindowsFollowTheirBinarySearches) {
  // Uneven elements, so the minima come in runs of every length.
  const test::Lattice L{40, 3, 3, 1.0f, 0, 0, 0};
  const int s = test::make_hexa_mesh(1, L);
  jitter(s, L, 0.3f, 17);
  int skin = 0;
  ASSERT_EQ(init_search_parts(1, &s, &skin, 1), 1);
  SRCHG& r = *Parts[s]->srchg;
  std::mt19937 g(2);
  int lo = -1, hi = -1, last = 0;
  for (int step = 0; step < 5000; ++step) {
    // Mostly small moves, sometimes a jump, sometimes beyond either end.
    const int k = step % 97 == 0   ? 70000
                  : step % 89 == 0 ? -3000
                  : step % 7 == 0  ? int(g() % 65536)
                                   : std::clamp(r.win_key[3] + int(g() % 2001) - 1000, 0, 65535);
    update_search_window(&r, k, 3);
    reference_window(r, k, &lo, &hi, &last);
    ASSERT_EQ(r.win_lo[3], lo) << step;
    ASSERT_EQ(r.win_hi[3], hi) << step;
  }
}

TEST_F(SearchGrid, RecordsAreKeptUnlessForcedAndPartsWithoutNodesFail) {
  const int s = test::make_hexa_mesh(1, test::Lattice{3, 3, 3, 1.0f, 0, 0, 0});
  const int empty = test::make_test_part(2, {});
  int skin = 0;
  ASSERT_EQ(init_search_parts(1, &s, &skin, 0), 1);
  search({s}, {1.5f, 1.5f, 1.5f}, 4);
  EXPECT_NE(Parts[s]->srchg->win_lo[4], -1);
  ASSERT_EQ(init_search_parts(1, &s, &skin, 0), 1);
  EXPECT_NE(Parts[s]->srchg->win_lo[4], -1);
  // Moved geometry is seen only after a forced build.
  for (auto& x : (*Parts[s]->coords)[0]) x += 10.0f;
  EXPECT_EQ(search({s}, {11.5f, 1.5f, 1.5f}).slot, -1);
  ASSERT_EQ(init_search_parts(1, &s, &skin, 1), 1);
  EXPECT_EQ(Parts[s]->srchg->win_lo[4], -1);
  EXPECT_EQ(search({s}, {11.5f, 1.5f, 1.5f}).element, 13);

  const int both[] = {empty, s};
  testing::internal::CaptureStderr();
  EXPECT_EQ(init_search_parts(2, both, &skin, 1), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("E>init_search_global():  Parts[1]->nnode = 0\n"),
            std::string::npos);
  // The other part was built all the same, and the part without a record is passed by.
  EXPECT_EQ(search({empty, s}, {11.5f, 1.5f, 1.5f}).slot, s);
}

// A skin of two wedge cells side by side along x, (0..1) and (1..2) by (0..1) by (0..1),
// each a triangle prism (triangle in x, y extruded along z).
void make_wedge_skin(int slot) {
  ASSERT_EQ(parts_skin_alloc(slot), 1);
  PART* skin = Parts[slot]->skin.get();
  skin->gui_part_num = slot;
  const std::vector<std::array<float, 3>> xyz{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 1},
                                              {1, 0, 1}, {1, 1, 1}, {2, 0, 0}, {2, 0, 1}};
  skin->nnode = static_cast<int>(xyz.size());
  ASSERT_EQ(skinpart_alloc(skin, slot, PCOORD, 0, 3, skin->nnode + 1, 1), 1);
  for (size_t n = 1; n <= xyz.size(); ++n)
    for (size_t a = 0; a < 3; ++a) (*skin->coords)[a][n] = xyz[n - 1][a];
  ASSERT_EQ(skinpart_alloc(skin, slot, ELECON, PENTA6, 2, 6, 1), 1);
  const int cells[2][6] = {{1, 2, 3, 4, 5, 6}, {2, 7, 3, 5, 8, 6}};
  for (int e = 0; e < 2; ++e)
    for (int j = 0; j < 6; ++j) (*skin->ele_con[PENTA6])[e][j] = cells[e][j];
  skin->num_elems[PENTA6] = 2;
}

TEST_F(SearchGrid, SkinModeSearchesTheSkinAndLeavesOutTheExcludedCell) {
  const int s = test::make_quad_sheet(1, test::Lattice{2, 1, 0, 1.0f, 0, 0, 0});
  make_wedge_skin(s);
  int skin = 1;
  ASSERT_EQ(init_search_parts(1, &s, &skin, 1), 1);
  ASSERT_TRUE(Parts[s]->skin->srchg);
  EXPECT_FALSE(Parts[s]->srchg);
  SkinSearchMode mode;
  mode.skin = 1;
  EXPECT_EQ(search({s}, {0.8f, 0.3f, 0.5f}, 0, -1, &mode), (Hit{s, 0, PENTA6}));
  EXPECT_EQ(search({s}, {1.3f, 0.3f, 0.5f}, 0, -1, &mode), (Hit{s, 1, PENTA6}));
  mode.slot = s;
  mode.element = 0;
  mode.type = PENTA6;
  EXPECT_EQ(search({s}, {0.8f, 0.3f, 0.5f}, 0, -1, &mode), Hit{});
  // On the face the two cells share, the other cell takes the point.
  EXPECT_EQ(search({s}, {1.0f, 0.3f, 0.5f}, 0, -1, &mode), (Hit{s, 1, PENTA6}));
}

// ---- Records built on the pool ----

// Everything a build writes into a record, windows aside.
struct RecordImage {
  std::array<float, 6> box;
  std::array<int, 9> words;  // axis order, max_qext, nentries, grid dims, key_shift
  std::vector<uint32_t> q0, q1;
  std::vector<std::pair<int, int>> elems;
  std::vector<int32_t> key_first, grid_start;
  std::vector<std::array<uint32_t, 4>> grid_entries;

  explicit RecordImage(const SRCHG& r) {
    for (int a = 0; a < 3; ++a) box[a] = r.bbox_min[a], box[3 + a] = r.bbox_max[a];
    words = {r.axis_order[0], r.axis_order[1], r.axis_order[2], r.max_qext, r.nentries,
             r.grid_dims[0],  r.grid_dims[1],  r.grid_dims[2],  r.key_shift};
    for (int i = 0; i < r.nentries; ++i) {
      q0.push_back(r.qxyz[0][i]);
      q1.push_back(r.qxyz[1][i]);
      elems.emplace_back(r.elems[i].type, r.elems[i].index);
    }
    key_first.assign(r.key_first.begin(), r.key_first.end());
    grid_start.assign(r.grid_start.begin(), r.grid_start.end());
    for (const SRCH_REF& ref : r.grid_entries)
      grid_entries.push_back({static_cast<uint32_t>(ref.entry), ref.q[0], ref.q[1], ref.q[2]});
  }
};

// A volume part of hexa8 cells (x below the middle) and tetra4 (six a cell above it) over
// a lattice whose odd-numbered nodes are moved a little, so that some boxes end on the
// lattice planes and others do not; then flat cells: hexa8 whose two faces are one, and
// tetra4 with all four nodes in one plane.
int make_mixed_volume() {
  const test::Lattice L{40, 30, 20, 0.05f, -1.0f, 0.5f, 2.0f};
  std::vector<std::array<float, 3>> xyz = L.nodes();
  std::mt19937 g(5);
  std::uniform_real_distribution<float> u(-0.2f * L.h, 0.2f * L.h);
  for (size_t n = 1; n < xyz.size(); n += 2)
    for (float& c : xyz[n]) c += u(g);
  const int s = test::make_test_part(1, xyz, 0);
  std::vector<std::vector<int>> hexas, tetras;
  const auto all_tetras = test::lattice_tetras(L);
  for (int k = 0; k < L.nz; ++k)
    for (int j = 0; j < L.ny; ++j)
      for (int i = 0; i < L.nx; ++i) {
        if (i < L.nx / 2) {
          hexas.push_back(test::lattice_hexa(L, i, j, k));
          continue;
        }
        const size_t c = static_cast<size_t>(i + L.nx * (j + L.ny * k));
        for (size_t m = 0; m < 6; ++m) tetras.push_back(all_tetras[6 * c + m]);
      }
  for (int i = 0; i < L.nx; i += 3) {
    const std::vector<int> h = test::lattice_hexa(L, i, 7, 4);
    hexas.push_back({h[4], h[5], h[6], h[7], h[4], h[5], h[6], h[7]});
    tetras.push_back({L.node(i, 0, 9), L.node(i + 1, 0, 9), L.node(i, 1, 9), L.node(i + 1, 1, 9)});
  }
  test::add_test_elems(s, HEXA8, hexas);
  test::add_test_elems(s, TETRA4, tetras);
  return s;
}

// An iblanked block whose cells are left out singly and in one long run, so that the
// stretches of the build lose different counts of entries.
int make_holed_block() {
  const int s = test::make_block_part(1, 60, 40, 30, true);
  EXPECT_EQ(block_assign_cell_codes(s), 1);
  auto& codes = Parts[s]->iblank.writable();
  for (int c = 0; c < Parts[s]->num_cells; ++c)
    if (c % 7 == 3 || (c > 20000 && c < 29000)) codes[static_cast<size_t>(c)].cell_code &= ~CELL_STATE_MASK;
  return s;
}

// A sheet of quad4 (no third axis in its record) with its inner nodes moved a little.
int make_jittered_sheet() {
  const test::Lattice L{300, 250, 0, 0.01f, 0.0f, 0.0f, 1.0f};
  const int s = test::make_quad_sheet(1, L);
  std::mt19937 g(8);
  std::uniform_real_distribution<float> u(-0.3f * L.h, 0.3f * L.h);
  auto& c = *Parts[s]->coords;
  for (int j = 1; j < L.ny; ++j)
    for (int i = 1; i < L.nx; ++i)
      for (int a = 0; a < 2; ++a) c[static_cast<size_t>(a)][static_cast<size_t>(L.node(i, j, 0))] += u(g);
  return s;
}

// The skin of a sheet: two penta6 work cells over each quad of a lattice, between the
// sheet and a copy lifted along z (a skin part's record is built in its own arrays).
int make_wedge_skin_of_sheet() {
  const test::Lattice L{150, 150, 0, 0.02f, 0.0f, 0.0f, 0.0f};
  const int s = test::make_quad_sheet(1, L);
  if (parts_skin_alloc(s) != 1) return -1;
  PART* skin = Parts[s]->skin.get();
  skin->gui_part_num = s;
  const auto lower = L.nodes();
  const int layer = static_cast<int>(lower.size());
  skin->nnode = 2 * layer;
  if (skinpart_alloc(skin, s, PCOORD, 0, 3, skin->nnode + 1, 1) != 1) return -1;
  for (int n = 0; n < layer; ++n)
    for (int a = 0; a < 3; ++a) {
      (*skin->coords)[static_cast<size_t>(a)][static_cast<size_t>(n + 1)] = lower[static_cast<size_t>(n)][a];
      (*skin->coords)[static_cast<size_t>(a)][static_cast<size_t>(n + 1 + layer)] =
          lower[static_cast<size_t>(n)][a] + (a == 2 ? 0.05f : 0.0f);
    }
  const int cells = 2 * L.nx * L.ny;
  if (skinpart_alloc(skin, s, ELECON, PENTA6, cells, 6, 1) != 1) return -1;
  int e = 0;
  for (int j = 0; j < L.ny; ++j)
    for (int i = 0; i < L.nx; ++i) {
      const int a = L.node(i, j, 0), b = L.node(i + 1, j, 0), c = L.node(i + 1, j + 1, 0), d = L.node(i, j + 1, 0);
      for (const auto& t : {std::array<int, 3>{a, b, c}, std::array<int, 3>{a, c, d}}) {
        int32_t* row = (*skin->ele_con[PENTA6])[e++];
        for (int m = 0; m < 3; ++m) row[m] = t[static_cast<size_t>(m)], row[3 + m] = t[static_cast<size_t>(m)] + layer;
      }
    }
  skin->num_elems[PENTA6] = cells;
  return s;
}

struct PoolCase {
  const char* name;
  int (*build)();
  int skin;
};

void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.name; }

const PoolCase kPoolCases[] = {
    {"mixed_volume", make_mixed_volume, 0},
    {"holed_block", make_holed_block, 0},
    {"jittered_sheet", make_jittered_sheet, 0},
    {"wedge_skin", make_wedge_skin_of_sheet, 1},
};

class PoolRecords : public SearchGrid, public ::testing::WithParamInterface<PoolCase> {
 protected:
  void TearDown() override {
    plat_pool_set_size(pool_before_);
    SearchGrid::TearDown();
  }
  const int pool_before_ = plat_pool_size();
};

// Each part has some 45 000 to 85 000 entries: several stretches on a pool of eight.
TEST_P(PoolRecords, AreTheSerialRecordsOnAnyPool) {
  const PoolCase& pc = GetParam();
  const int s = pc.build();
  ASSERT_GE(s, 0);
  int skin = pc.skin;
  auto built = [&](int pool) {
    plat_pool_set_size(pool);
    EXPECT_EQ(init_search_parts(1, &s, &skin, 1), 1);
    return RecordImage(pc.skin ? *Parts[s]->skin->srchg : *Parts[s]->srchg);
  };
  const RecordImage serial = built(1);
  const RecordImage pooled = built(PLAT_POOL_MAX);
  ASSERT_GT(serial.words[4], 40000);
  // Entries reach into more than one cell of the candidate grid, and primary minima come
  // in runs of equal ones, so the filing and the order of ties are both put to the test.
  EXPECT_GT(serial.grid_entries.size(), serial.q0.size());
  std::set<uint32_t> minima;
  for (uint32_t w : serial.q0) minima.insert(w & 0xFFFFu);
  EXPECT_LT(minima.size(), serial.q0.size() / 2);
  EXPECT_EQ(serial.box, pooled.box);
  EXPECT_EQ(serial.words, pooled.words);
  // The first entry (run, cell, reference) at which the two differ; -1 none.
  auto first_difference = [](const auto& a, const auto& b) {
    if (a.size() != b.size()) return std::min(a.size(), b.size());
    const auto m = std::mismatch(a.begin(), a.end(), b.begin());
    return m.first == a.end() ? size_t(-1) : static_cast<size_t>(m.first - a.begin());
  };
  EXPECT_EQ(first_difference(serial.q0, pooled.q0), size_t(-1));
  EXPECT_EQ(first_difference(serial.q1, pooled.q1), size_t(-1));
  EXPECT_EQ(first_difference(serial.elems, pooled.elems), size_t(-1));
  EXPECT_EQ(first_difference(serial.key_first, pooled.key_first), size_t(-1));
  EXPECT_EQ(first_difference(serial.grid_start, pooled.grid_start), size_t(-1));
  EXPECT_EQ(first_difference(serial.grid_entries, pooled.grid_entries), size_t(-1));
}

INSTANTIATE_TEST_SUITE_P(Parts, PoolRecords, ::testing::ValuesIn(kPoolCases),
                         [](const ::testing::TestParamInfo<PoolCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace varnix
