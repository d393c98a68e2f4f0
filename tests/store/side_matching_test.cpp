/*
 * Checks side matching against a plain map-based model, then checks neighbour maps and borders on
 * meshes whose answer is known. match_sides takes a producer that puts three keys per side,
 * numbers the sides in that order, and reports equal keys as pairs and the rest as lone sides
 * through two callbacks. The mesh tests compare a lattice with a renumbered copy of itself and
 * walk a fan of triangles. They turn shared_border_removal off while they run and set it back to
 * 1.
 */
#include "server/store/side_matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "server/store/borders.h"
#include "server/store/neighbour_maps.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "tests/store/topology_fixtures.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using Key = std::tuple<int32_t, int32_t, int32_t>;

// The numbers are positions in the listing, and a pair holds the earlier side first. Pairs are
// sorted before comparison, so their order is free; lone is compared as reported, so its order
// counts.
struct Outcome {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  std::vector<int32_t> lone;
};

// What matching through a table bucketed by the first key gives: an open side per key,
// paired by the next side with its keys; the sides left, walked by first key, in listing
// order within each.
Outcome reference(const std::vector<Key>& keys) {
  Outcome o;
  std::map<Key, int32_t> open;
  for (int32_t i = 0; i < static_cast<int32_t>(keys.size()); ++i) {
    auto it = open.find(keys[static_cast<size_t>(i)]);
    if (it == open.end()) {
      open.emplace(keys[static_cast<size_t>(i)], i);
    } else {
      // Closing the key lets a later equal side open it again. Equal sides at 0, 4 and 9 give the
      // pair (0, 4) and leave 9 alone; a fourth at 12 would give (9, 12).
      o.pairs.emplace_back(it->second, i);
      open.erase(it);
    }
  }
  for (const auto& [k, seq] : open) o.lone.push_back(seq);
  // The map yields full key order, but only the first key and then the listing position should
  // count. With (1, 2, -1) at 5 and (1, 1, -1) at 7 the map gives 7, 5 and this sort turns it into
  // 5, 7.
  std::stable_sort(o.lone.begin(), o.lone.end(), [&](int32_t a, int32_t b) {
    return std::get<0>(keys[static_cast<size_t>(a)]) < std::get<0>(keys[static_cast<size_t>(b)]) ||
           (std::get<0>(keys[static_cast<size_t>(a)]) == std::get<0>(keys[static_cast<size_t>(b)]) && a < b);
  });
  std::sort(o.pairs.begin(), o.pairs.end());
  return o;
}

Outcome matched(const std::vector<Key>& keys, int max_k0) {
  Outcome o;
  const long n = match_sides(
      max_k0, "test",
      [&](auto&& put) {
        for (const auto& [a, b, c] : keys) put(a, b, c);
        return 1;
      },
      [&](int32_t a, int32_t b) { o.pairs.emplace_back(a, b); }, [&](int32_t s) { o.lone.push_back(s); });
  // On success the result is the number of sides put, paired or not.
  EXPECT_EQ(n, static_cast<long>(keys.size()));
  std::sort(o.pairs.begin(), o.pairs.end());
  return o;
}

// Random listings with many repeated keys: sides of one first key past the small-group
// scan, triples and quadruples of one side, and first keys spread over many buckets.
TEST(SideMatching, PairsAndLeftoversAreThoseOfListingOrder) {
  struct Case {
    // Sides draw the first key from 0 to k0_range - 1, the second from 1 to other_range, and the
    // third from the same range negated. Few distinct keys force repeats: the first case has 6 * 6
    // = 36 keys for 500 sides, about 14 sides each.
    const char* what;
    int max_k0, k0_range, other_range, sides;
  };
  const Case cases[] = {
      {"one first key for every side", 10, 1, 6, 500},
      {"small groups", 5000, 5000, 4, 40000},
      {"first keys over many buckets", 3000000, 3000000, 2, 20000},
      {"groups near the small-group bound", 200, 200, 3, 12000},
  };
  // A fixed seed makes a failing listing come back on the next run.
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uniform_int_distribution<int> k0(0, c.k0_range - 1), other(1, c.other_range);
    std::vector<Key> keys;
    // The language leaves the order of these three draws open, so listings may differ between
    // compilers. That does no harm, because both sides of the comparison use the same keys.
    for (int i = 0; i < c.sides; ++i) keys.emplace_back(k0(rng), other(rng), -other(rng));
    const Outcome want = reference(keys);
    const Outcome got = matched(keys, c.max_k0);
    EXPECT_EQ(got.pairs, want.pairs);
    EXPECT_EQ(got.lone, want.lone);
  }
}

// The first key 5 exceeds the bound of 4, so the whole call gives -1, even though the first side
// was in range and the producer returned 1.
TEST(SideMatching, AKeyAboveTheBoundStopsTheMatching) {
  test::reset_all_state();
  const long n = match_sides(
      4, "test",
      [](auto&& put) {
        put(2, 3, 3);
        put(5, 6, 6);
        return 1;
      },
      [](int32_t, int32_t) {}, [](int32_t) {});
  EXPECT_EQ(n, -1);
}

// A lattice of n^3 hexas (or of tetras, six to a hexa) and the same lattice with its node
// numbers and its element order shuffled give the same neighbours and the same border,
// read back through the shuffle.
class ShuffledLattice : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    test::reset_all_state();
    shared_border_removal = 0;
  }
  // Restoring here also covers a test body that an ASSERT left early.
  void TearDown() override {
    part_table_reset();
    shared_border_removal = 1;
  }
};

std::vector<std::vector<int>> lattice_rows(int n, int type) {
  const int I = n + 1;
  // Nodes count from 1 with i running fastest. For n = 7 there are 8 per line, so a step in i, j
  // or k adds 1, 8 or 64.
  auto node = [&](int i, int j, int k) { return 1 + i + j * I + k * I * I; };
  std::vector<std::vector<int>> rows;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int h[8] = {node(i, j, k),     node(i + 1, j, k),     node(i + 1, j + 1, k),     node(i, j + 1, k),
                          node(i, j, k + 1), node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
        if (type == HEXA8) {
          rows.emplace_back(h, h + 8);
          continue;
        }
        // The six tetras all share the diagonal from corner 0 to corner 6. Opposite faces of the
        // cube are cut along parallel diagonals, such as 0-7 and 1-6, so tetras of neighbouring
        // cubes meet in whole triangles. Another split could leave them without common sides.
        static const int split[6][4] = {{0, 1, 2, 6}, {0, 2, 3, 6}, {0, 3, 7, 6},
                                        {0, 7, 4, 6}, {0, 4, 5, 6}, {0, 5, 1, 6}};
        for (const auto& s : split) rows.push_back({h[s[0]], h[s[1]], h[s[2]], h[s[3]]});
      }
  return rows;
}

// Border faces as sets of the lattice's node numbers.
std::multiset<std::vector<int>> border_faces(const PART* p, int type, const std::vector<int>& to_lattice) {
  // A multiset, so that a face reported twice shows up as a difference.
  std::multiset<std::vector<int>> faces;
  const int bt = type == HEXA8 ? QUAD4 : TRIA3;
  for (int r = 0; r < p->num_border_elems[bt]; ++r) {
    // A border row holds border node numbers; border_map turns them into the part's nodes, and
    // to_lattice into lattice nodes.
    std::vector<int> f;
    for (int j = 0; j < nodes_per_element[bt]; ++j)
      f.push_back(to_lattice[static_cast<size_t>(p->border_map[static_cast<size_t>(p->ele_con_border[bt][r][j])])]);
    // Sorting removes the starting corner and the direction of the face.
    std::sort(f.begin(), f.end());
    faces.insert(f);
  }
  return faces;
}

TEST_P(ShuffledLattice, NeighboursAndBorderDoNotDependOnTheNumbering) {
  const int type = GetParam();
  const int n = 7;
  const auto rows = lattice_rows(n, type);
  const int nodes = (n + 1) * (n + 1) * (n + 1);
  const int elems = static_cast<int>(rows.size());
  std::mt19937 rng(3);
  std::vector<int> renumber(static_cast<size_t>(nodes) + 1), to_lattice(static_cast<size_t>(nodes) + 1);
  std::iota(renumber.begin(), renumber.end(), 0);
  // Entry 0 stays in place because no node has the number 0.
  std::shuffle(renumber.begin() + 1, renumber.end(), rng);
  // The inverse of renumber: if lattice node 5 becomes 12, entry 12 holds 5.
  for (int v = 0; v <= nodes; ++v) to_lattice[static_cast<size_t>(renumber[static_cast<size_t>(v)])] = v;
  std::vector<int> order(static_cast<size_t>(elems));  // shuffled element r is lattice element order[r]
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  // The inverse of order: the row where a lattice element ended up in the shuffled part.
  std::vector<int> where(static_cast<size_t>(elems));
  std::vector<std::vector<int>> shuffled;
  for (int r = 0; r < elems; ++r) {
    where[static_cast<size_t>(order[static_cast<size_t>(r)])] = r;
    std::vector<int> row = rows[static_cast<size_t>(order[static_cast<size_t>(r)])];
    for (int& v : row) v = renumber[static_cast<size_t>(v)];
    shuffled.push_back(row);
  }
  // With each point at the origin, the result can rest on connectivity alone.
  const std::vector<test::Point> coords(static_cast<size_t>(nodes), test::Point{0, 0, 0});
  PART* a = test::make_part(0, 1, coords);
  test::set_elems(0, type, rows);
  PART* b = test::make_part(1, 2, coords);
  test::set_elems(1, type, shuffled);
  ASSERT_EQ(build_map(a, 0, 0), 1);
  ASSERT_EQ(build_map(b, 0, 0), 1);
  int interior = 0;
  for (int e = 0; e < elems; ++e)
    for (int s = 0; s < sides_per_element[type]; ++s) {
      const int na = (*a->ele_map_c[type])[s][e];
      // The maps are indexed by side, then element. Side s means the same in both parts because
      // the shuffle keeps the node order within a row.
      const int nb = (*b->ele_map_c[type])[s][where[static_cast<size_t>(e)]];
      ASSERT_EQ(nb, na < 0 ? -1 : where[static_cast<size_t>(na)]) << e << " " << s;
      interior += na >= 0;
    }
  // Each of the six faces has n * n squares, and tetras cut each square in two: 294 or 588 for n =
  // 7. For hexas that leaves 6 * 343 - 294 = 1764 sides with a neighbour.
  const int boundary = type == HEXA8 ? 6 * n * n : 12 * n * n;
  EXPECT_EQ(interior, sides_per_element[type] * elems - boundary);

  ASSERT_EQ(build_border_hash(0), 1);
  ASSERT_EQ(build_border_hash(1), 1);
  std::vector<int> identity(static_cast<size_t>(nodes) + 1);
  std::iota(identity.begin(), identity.end(), 0);
  const auto fa = border_faces(a, type, identity);
  EXPECT_EQ(static_cast<int>(fa.size()), boundary);
  EXPECT_EQ(border_faces(b, type, to_lattice), fa);
}

INSTANTIATE_TEST_SUITE_P(Types, ShuffledLattice, ::testing::Values(HEXA8, TETRA4));

// Forty triangles round node 1: its edges outnumber the small-group scan, the spokes
// pair with the next triangle's, and the rim is the border.
TEST(SideMatching, AFanRoundOneNodePairsItsSpokes) {
  test::reset_all_state();
  shared_border_removal = 0;
  const int k = 40;
  std::vector<std::vector<int>> rows;
  // The remainder closes the fan: the last triangle is 1, 41, 2.
  for (int i = 0; i < k; ++i) rows.push_back({1, 2 + i, 2 + (i + 1) % k});
  PART* p = test::make_part(0, 1, std::vector<test::Point>(static_cast<size_t>(k) + 1, test::Point{0, 0, 0}), 1);
  test::set_elems(0, TRIA3, rows);
  ASSERT_EQ(build_map(p, 0, 0), 1);
  for (int e = 0; e < k; ++e) {
    // Adding k before the remainder keeps the index positive; triangle 0 has neighbour 39.
    EXPECT_EQ((*p->ele_map_c[TRIA3])[0][e], (e + k - 1) % k);  // side 0: nodes 1 and 2 + e
    EXPECT_EQ((*p->ele_map_c[TRIA3])[1][e], -1);               // the rim
    EXPECT_EQ((*p->ele_map_c[TRIA3])[2][e], (e + 1) % k);
  }
  ASSERT_EQ(build_border_hash(0), 1);
  EXPECT_EQ(p->num_border_elems[BAR2], k);
  // Only the rim nodes count, as the spokes are paired and node 1 lies on no open edge.
  EXPECT_EQ(p->num_border_nodes, k);
  part_table_reset();
  shared_border_removal = 1;
}

}  // namespace
}  // namespace varnix
