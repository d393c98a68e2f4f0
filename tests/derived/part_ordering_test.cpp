/*
 * Checks that ordering a part's 2D elements turns connected neighbours to face the same way as the
 * first triangle, and that elements it cannot reach are counted and left alone. Patches are built
 * counterclockwise, flipped at random and sent through the command; the result is judged by
 * geometry, by the printed line and by comparing the neighbour maps with newly built ones.
 */
#include "server/derived/part_ordering.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "server/core/wire.h"
#include "server/store/neighbour_maps.h"
#include "tests/derived/iso_fixtures.h"

namespace varnix {
namespace {

using test::add_test_elems;
using test::make_test_part;
using test::XYZ;

// Meant for the four shell types used here: whatever is not a triangle counts as having 4 corners.
int corners(int type) { return type == TRIA3 || type == TRIA6 ? 3 : 4; }

class PartOrdering : public test::IsoLinkCase {
 protected:
  // The sign of the z component of the element's corner normal (the patches lie in z = 0).
  static int facing(int slot, int type, int e) {
    // The first three corners are enough, and quadratic rows list their corners first. For (0,0),
    // (1,0), (1,1) z is 1 * 1 - 0 * 1 = 1, so the result is 1; a zero area would give -1.
    const int32_t* r = (*Parts[static_cast<size_t>(slot)]->ele_con[type])[e];
    const XYZ a = test::node_xyz(slot, r[0]), b = test::node_xyz(slot, r[1]), c = test::node_xyz(slot, r[2]);
    const float z = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    return z > 0 ? 1 : -1;
  }
  // Runs "order 2d part" on the numbers; what it printed.
  std::string order(const std::vector<int>& numbers) {
    const int c = pair->peer();
    ccsint(c, static_cast<int>(numbers.size()));
    ccsiar(c, numbers.data(), static_cast<int>(numbers.size()));
    testing::internal::CaptureStdout();
    order_2d_part_comm();
    const std::string out = testing::internal::GetCapturedStdout();
    // The command reports on stdout only, so nothing may be waiting on the link afterwards.
    EXPECT_EQ(pair->pending_bytes(), 0);
    return out;
  }
  // The maps as they stand against a fresh build from the connectivity.
  static void expect_maps_fresh(int slot) {
    PART& p = *Parts[static_cast<size_t>(slot)];
    // The maps are copied out before build_map_free drops them. Both loops visit the types in the
    // same order and take two entries for each type in use, which keeps index i in step. The part
    // is left with the rebuilt maps.
    std::vector<std::vector<int>> kept;
    for (int t = TRIA3; t <= QUAD8; ++t)
      if (p.num_elems[t] > 0) {
        kept.emplace_back(p.ele_map_c[t]->block.begin(), p.ele_map_c[t]->block.end());
        kept.emplace_back(p.ele_map_t[t]->block.begin(), p.ele_map_t[t]->block.end());
      }
    build_map_free(&p);
    ASSERT_EQ(build_map(&p, 0, 0), 1);
    size_t i = 0;
    for (int t = TRIA3; t <= QUAD8; ++t)
      if (p.num_elems[t] > 0) {
        EXPECT_EQ(kept[i++], std::vector<int>(p.ele_map_c[t]->block.begin(), p.ele_map_c[t]->block.end())) << t;
        EXPECT_EQ(kept[i++], std::vector<int>(p.ele_map_t[t]->block.begin(), p.ele_map_t[t]->block.end())) << t;
      }
  }
};

// A 5 x 4 grid in z = 0 of quads and split triangles (tria3 / quad4), or of their
// quadratic forms with mid-side nodes (tria6 / quad8), every element counterclockwise,
// then flipped at random.
struct Patch {
  std::vector<XYZ> xyz;
  std::map<std::pair<int, int>, int> mids;
  // Nodes are numbered from 1 with six to a grid row, so corner(2, 1) is 1 + 2 + 6 = 9.
  int corner(int i, int j) const { return 1 + i + 6 * j; }
  int mid(int a, int b) {
    // The pair is sorted so that two elements running along a shared side in opposite directions
    // get the same mid-side node. Without that the quadratic patch would have duplicate nodes
    // there.
    const auto key = std::minmax(a, b);
    auto it = mids.find(key);
    if (it != mids.end()) return it->second;
    const XYZ pa = xyz[static_cast<size_t>(a) - 1], pb = xyz[static_cast<size_t>(b) - 1];
    xyz.push_back({(pa[0] + pb[0]) / 2, (pa[1] + pb[1]) / 2, 0});
    // The size after the push is the new node's number counted from 1: with 30 corners in place,
    // the first mid-side node is 31.
    return mids[key] = static_cast<int>(xyz.size());
  }
  // Corners a, b, c become a, b, c, ab, bc, ca, the last side wrapping round to the first corner.
  std::vector<int> row(const std::vector<int>& c, bool quadratic) {
    std::vector<int> r = c;
    if (quadratic)
      for (size_t k = 0; k < c.size(); ++k) r.push_back(mid(c[k], c[(k + 1) % c.size()]));
    return r;
  }
};

int build_patch(int number, bool quadratic, unsigned seed) {
  Patch g;
  for (int j = 0; j <= 4; ++j)
    for (int i = 0; i <= 5; ++i) g.xyz.push_back({float(i), float(j), 0});
  std::vector<std::vector<int>> tris, quads;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 5; ++i) {
      const int a = g.corner(i, j), b = g.corner(i + 1, j), c = g.corner(i + 1, j + 1), d = g.corner(i, j + 1);
      // Picks 7 of the 20 cells, which gives 14 triangles and 13 quads, so the walk has to cross
      // between the two types.
      if ((i + 2 * j) % 3 == 0) {
        tris.push_back(g.row({a, b, c}, quadratic));
        tris.push_back(g.row({a, c, d}, quadratic));
      } else {
        quads.push_back(g.row({a, b, c, d}, quadratic));
      }
    }
  // The part is made only after every row, because row() appends mid-side nodes to g.xyz.
  const int slot = make_test_part(number, g.xyz);
  add_test_elems(slot, quadratic ? TRIA6 : TRIA3, tris);
  add_test_elems(slot, quadratic ? QUAD8 : QUAD4, quads);
  // The fixed seed makes the same elements flip on each run.
  std::mt19937 rng(seed);
  for (int t : {quadratic ? TRIA6 : TRIA3, quadratic ? QUAD8 : QUAD4})
    for (int e = 0; e < Parts[static_cast<size_t>(slot)]->num_elems[t]; ++e)
      if (rng() % 2) flip_2d_element(e, t, slot);
  return slot;
}

TEST_F(PartOrdering, RandomlyFlippedPatchesEndConsistentFromTheSeed) {
  for (bool quadratic : {false, true}) {
    SCOPED_TRACE(quadratic ? "tria6 / quad8" : "tria3 / quad4");
    pair.reset();
    test::reset_all_state();
    pair = std::make_unique<test::LinkPair>();
    const int slot = build_patch(1, quadratic, 7);
    const int tri = quadratic ? TRIA6 : TRIA3, quad = quadratic ? QUAD8 : QUAD4;
    // The maps exist before the walk, so the flips must carry them along.
    ASSERT_EQ(build_map(Parts[static_cast<size_t>(slot)].get(), 0, 0), 1);
    // Measured after the random flips, since triangle 0 may itself be turned over; the others must
    // follow it whichever way it faces.
    const int seed = facing(slot, tri, 0);
    int mixed = 0;
    for (int t : {tri, quad})
      for (int e = 0; e < part(1)->num_elems[t]; ++e) mixed += facing(slot, t, e) != seed;
    // Guards against a patch that is already almost consistent, which would prove little.
    ASSERT_GT(mixed, 3);
    EXPECT_EQ(order({1}), "All 2D elements reordered for part 1\n");
    EXPECT_EQ(facing(slot, tri, 0), seed);
    for (int t : {tri, quad})
      for (int e = 0; e < part(1)->num_elems[t]; ++e) {
        EXPECT_EQ(facing(slot, t, e), seed) << t << " " << e;
        if (!quadratic) continue;
        // Mid-side node k still halves the side from corner k.
        const int32_t* r = (*part(1)->ele_con[t])[e];
        const int k = corners(t);
        for (int s = 0; s < k; ++s) {
          const XYZ a = test::node_xyz(slot, r[s]), b = test::node_xyz(slot, r[(s + 1) % k]),
                    m = test::node_xyz(slot, r[k + s]);
          EXPECT_EQ(m[0], (a[0] + b[0]) / 2);
          EXPECT_EQ(m[1], (a[1] + b[1]) / 2);
        }
      }
    expect_maps_fresh(slot);
  }
}

TEST_F(PartOrdering, OtherPatchesAndDegenerateSidesAreCountedNotReached) {
  // Two triangles and a quad joined to them; a quad that meets that quad only across a
  // degenerate side (5, 5), flipped; and a separate patch of two triangles, one flipped.
  const int slot = make_test_part(4, {{0, 0, 0},
                                      {1, 0, 0},
                                      {1, 1, 0},
                                      {0, 1, 0},
                                      {2, 0, 0},
                                      {3, 0, 0},
                                      {3, 1, 0},
                                      {5, 0, 0},
                                      {6, 0, 0},
                                      {6, 1, 0},
                                      {5, 1, 0}});
  add_test_elems(slot, TRIA3, {{1, 2, 3}, {1, 3, 4}, {8, 9, 10}, {8, 11, 10}});
  // The first quad shares side 2-3 with the first triangle and is reached. The second shares only
  // node 5 with it, through the repeated 5, 5, so it counts as unreached along with the two
  // triangles on nodes 8 to 11: 3 in all.
  add_test_elems(slot, QUAD4, {{3, 2, 5, 5}, {5, 7, 6, 5}});
  const std::vector<int> lonely = {5, 7, 6, 5};
  // Number 99 has no part and must add nothing to the output.
  EXPECT_EQ(order({4, 99}), "3 elements in non-contiguous portions of part 4 not reordered\n");
  const int32_t* q = (*part(4)->ele_con[QUAD4])[1];
  EXPECT_EQ(std::vector<int>(q, q + 4), lonely);
  const int32_t* t = (*part(4)->ele_con[TRIA3])[3];
  EXPECT_EQ(std::vector<int>(t, t + 3), (std::vector<int>{8, 11, 10}));
  // No maps were built beforehand here, so the command must have left its own on the part.
  expect_maps_fresh(slot);
}

TEST_F(PartOrdering, PartsWithoutShellsOrPartsAtAll) {
  EXPECT_EQ(order_2d_part(-1), 5);
  const int bars = make_test_part(1, {{0, 0, 0}, {1, 0, 0}});
  add_test_elems(bars, BAR2, {{1, 2}});
  EXPECT_EQ(order_2d_part(bars), 5);
  // Nodes 1 and 2 do form this bar, but a bar is not a 2D element and has no edge to match.
  EXPECT_EQ(element_has_edge(1, 2, 0, BAR2, bars), 0);
  const int block = test::make_block_part(2, 3, 3, 1, false);
  // A 3 x 3 block has 2 x 2 = 4 cells. With that count set the part no longer looks empty of
  // shells, and the result is 0 instead of 5.
  Parts[static_cast<size_t>(block)]->num_elems[QUAD4] = 4;
  EXPECT_EQ(order_2d_part(block), 0);
}

}  // namespace
}  // namespace varnix
