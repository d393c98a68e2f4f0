#include "server/results/part_download.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "server/core/wire.h"
#include "server/results/shrink.h"
#include "server/store/iblanking.h"
#include "server/store/part_arrays.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

class PartDownload : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
};

struct Reply {
  std::vector<int> notfound, rep, nodes, polys, refs, structured;
  int total = 0;
  std::vector<float> x, y, z;
  // Per found part: its polygons as node lists, and the chunk sizes it came in.
  std::vector<std::vector<std::vector<int>>> polygons;
  std::vector<std::vector<int>> chunks;
  std::vector<std::vector<int>> first_offsets;  // per part, the first offset of each chunk
};

std::vector<int> read_ints(int link) {
  std::vector<int> v(60000);
  int n = 0;
  EXPECT_EQ(ccriar(link, 1, v.data(), static_cast<int>(v.size()), &n), 0);
  v.resize(static_cast<size_t>(n));
  return v;
}

Reply request(test::LinkPair& lp, const std::vector<int>& numbers, const std::vector<int>& reps) {
  const int c = lp.peer();
  const int n = static_cast<int>(numbers.size());
  ccsint(c, n);
  ccsiar(c, numbers.data(), n);
  ccsiar(c, reps.data(), n);
  ccsiar_repeat(c, -1, n);
  ccsfar_repeat(c, 0.0f, n);
  ccsfar_repeat(c, 30.0f, n);
  loadp_many();
  Reply r;
  r.notfound = read_ints(c);
  r.rep = read_ints(c);
  r.nodes = read_ints(c);
  r.polys = read_ints(c);
  r.refs = read_ints(c);
  r.structured = read_ints(c);
  ccrint(c, 1, &r.total);
  if (r.total == 0) return r;
  for (auto* v : {&r.x, &r.y, &r.z}) {
    v->resize(static_cast<size_t>(r.total));
    int got = 0;
    ccrfar(c, 1, v->data(), r.total, &got);
    EXPECT_EQ(got, r.total);
  }
  for (int i = 0; i < n; ++i) {
    if (r.notfound[static_cast<size_t>(i)]) continue;
    r.polygons.emplace_back();
    r.chunks.emplace_back();
    r.first_offsets.emplace_back();
    int base = 0;
    for (;;) {
      int np = 0;
      ccrint(c, 1, &np);
      if (np == 0) break;
      r.chunks.back().push_back(np);
      auto offs = read_ints(c);
      auto refs = read_ints(c);
      EXPECT_EQ(static_cast<int>(offs.size()), np);
      r.first_offsets.back().push_back(offs.empty() ? -1 : offs[0]);
      for (int q = 0; q < np; ++q) {
        const int from = offs[static_cast<size_t>(q)] - base;
        const int to = q + 1 < np ? offs[static_cast<size_t>(q + 1)] - base : static_cast<int>(refs.size());
        r.polygons.back().emplace_back(refs.begin() + from, refs.begin() + to);
      }
      base += static_cast<int>(refs.size());
    }
  }
  EXPECT_EQ(lp.pending_bytes(), 0);
  return r;
}

int tetra_part(int number) {
  const int s = test::make_test_part(number, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0);
  test::add_test_elems(s, TETRA4, {{1, 2, 3, 4}});
  return s;
}

TEST_F(PartDownload, AllUnknownPartsSendSummaryAndZeroOnly) {
  test::LinkPair lp;
  Reply r = request(lp, {7, 0, 6000}, {3, 1, 0});
  EXPECT_EQ(r.notfound, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(r.rep, (std::vector<int>{3, 1, 0}));
  EXPECT_EQ(r.nodes, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(r.total, 0);
}

TEST_F(PartDownload, TetraWholeElementsAndDefaults) {
  test::LinkPair lp;
  tetra_part(1);
  Reply r = request(lp, {1}, {3});
  ASSERT_EQ(r.notfound[0], 0);
  EXPECT_EQ(r.polys[0], 4);
  EXPECT_EQ(r.refs[0], 12);
  EXPECT_EQ(r.total, 4);
  ASSERT_EQ(r.polygons[0].size(), 4u);
  EXPECT_EQ(r.polygons[0][0], (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(r.polygons[0][3], (std::vector<int>{1, 3, 2}));
  EXPECT_FLOAT_EQ(r.z[3], 1.0f);
  // A volume asked with 0 is sent as its border; 4 stands and is drawn as whole elements.
  Reply d = request(lp, {1, 1}, {0, 4});
  EXPECT_EQ(d.rep, (std::vector<int>{1, 4}));
  EXPECT_EQ(d.polys[0], 4);  // four border triangles
  EXPECT_EQ(d.polys[1], 4);
  Parts[0]->part_type = 12;
  Reply m = request(lp, {1}, {1});
  EXPECT_EQ(m.rep[0], 3);
}

TEST_F(PartDownload, KeptBorderCoordinatesFollowTheirCoordinatesAndTheirBorder) {
  // Two tetrahedra sharing a face: the border holds all five nodes, in node order.
  test::LinkPair lp;
  const int s = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}}, 0);
  test::add_test_elems(s, TETRA4, {{1, 2, 3, 4}, {1, 3, 2, 5}});
  PART& p = *Parts[static_cast<size_t>(s)];
  EXPECT_EQ(request(lp, {1}, {1}).z, (std::vector<float>{0, 0, 0, 1, -1}));
  EXPECT_EQ(p.border_xyz.generation, p.coords_generation);
  // Asked twice in one request, the kept copy is staged for each.
  EXPECT_EQ(request(lp, {1, 1}, {1, 1}).z, (std::vector<float>{0, 0, 0, 1, -1, 0, 0, 0, 1, -1}));
  // Rewritten in place and said so; then made anew by the allocator.
  (*p.coords)[2][4] = 2.0f;
  part_coords_changed(p);
  EXPECT_EQ(request(lp, {1}, {1}).z, (std::vector<float>{0, 0, 0, 2, -1}));
  ASSERT_EQ(inpart_alloc(s, PCOORD, 0, 3, p.nnode + 1, 1), 1);
  (*p.coords)[0][5] = 7.0f;
  Reply fresh = request(lp, {1}, {1});
  EXPECT_EQ(fresh.x, (std::vector<float>{0, 0, 0, 0, 7}));
  EXPECT_EQ(fresh.z, (std::vector<float>(5, 0.0f)));
  // The border's own map changed (a node taken off it): the kept copy is not used.
  p.border_map[5] = -p.border_map[5];
  EXPECT_EQ(request(lp, {1}, {1}).x, (std::vector<float>(5, 0.0f)));
  EXPECT_EQ(p.border_xyz.map[4], -5);
  // A whole-element download of the same part reads the coordinates as they stand.
  (*p.coords)[0][1] = 3.0f;
  EXPECT_EQ(request(lp, {1}, {3}).x[0], 3.0f);
}

TEST_F(PartDownload, BorderOfAPartWithoutBorderNodesSendsNoneAndTheNextPartWhole) {
  // Nodes and no element: the border has no node and its download map is empty.
  test::LinkPair lp;
  test::make_test_part(2, {{5, 5, 5}, {6, 6, 6}}, 0);
  tetra_part(1);
  const Reply r = request(lp, {2, 1}, {1, 1});
  EXPECT_EQ(r.notfound, (std::vector<int>{0, 0}));
  EXPECT_EQ(r.nodes, (std::vector<int>{0, 4}));
  EXPECT_EQ(r.z, (std::vector<float>{0, 0, 0, 1}));
}

TEST_F(PartDownload, Bar3SendsTwoSegmentsAndSurfaceDefaultsToWhole) {
  test::LinkPair lp;
  const int s = test::make_test_part(2, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 1);
  test::add_test_elems(s, BAR3, {{1, 2, 3}});
  Reply r = request(lp, {2}, {0});
  EXPECT_EQ(r.rep[0], 3);
  ASSERT_EQ(r.polygons[0].size(), 2u);
  EXPECT_EQ(r.polygons[0][0], (std::vector<int>{1, 2}));
  EXPECT_EQ(r.polygons[0][1], (std::vector<int>{2, 3}));
}

TEST_F(PartDownload, LargePartGoesInChunksWithRunningOffsets) {
  test::LinkPair lp;
  // 12001 quad4 elements on a strip: more than 10000 polygons.
  std::vector<std::array<float, 3>> xyz;
  const int n = 12001;
  for (int i = 0; i <= n; ++i) {
    xyz.push_back({float(i), 0, 0});
    xyz.push_back({float(i), 1, 0});
  }
  const int s = test::make_test_part(3, xyz, 1);
  std::vector<std::vector<int>> rows;
  for (int i = 0; i < n; ++i) rows.push_back({2 * i + 1, 2 * i + 3, 2 * i + 4, 2 * i + 2});
  test::add_test_elems(s, QUAD4, rows);
  Reply r = request(lp, {3}, {3});
  EXPECT_EQ(r.polys[0], n);
  EXPECT_EQ(r.chunks[0], (std::vector<int>{10000, 2001}));
  ASSERT_EQ(r.polygons[0].size(), static_cast<size_t>(n));
  EXPECT_EQ(r.polygons[0][10000], (std::vector<int>{20001, 20003, 20004, 20002}));
}

TEST_F(PartDownload, BoundingBoxOfPartWithoutNodesIsAtTheOrigin) {
  test::LinkPair lp;
  test::make_test_part(4, {}, 1);
  Reply r = request(lp, {4}, {5});
  EXPECT_EQ(r.nodes[0], 8);
  EXPECT_EQ(r.polys[0], 12);
  EXPECT_EQ(r.refs[0], 24);
  for (float v : r.x) EXPECT_EQ(v, 0.0f);
  ASSERT_EQ(r.polygons[0].size(), 12u);
  EXPECT_EQ(r.polygons[0][11], (std::vector<int>{3, 7}));
}

TEST_F(PartDownload, FailedStagingArrayStillSendsEveryValueAndPolygon) {
  test::LinkPair lp;
  tetra_part(1);
  tetra_part(2);
  // The staging array is the first allocation of the download; the coordinates then go
  // part by part, and the polygons come from the chunk buffers kept between requests.
  alloc_fail_after(1);
  Reply r = request(lp, {1, 2}, {3, 3});
  alloc_fail_after(0);
  ASSERT_EQ(r.total, 8);
  const std::vector<float> x = {0, 1, 0, 0, 0, 1, 0, 0}, z = {0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(r.x, x);
  EXPECT_EQ(r.z, z);
  ASSERT_EQ(r.polygons.size(), 2u);
  EXPECT_EQ(r.polygons[0].size(), 4u);
  EXPECT_EQ(r.polygons[1], r.polygons[0]);
}

TEST_F(PartDownload, ShrinkSendsOneCentrePerPolygon) {
  test::LinkPair lp;
  tetra_part(1);
  const int c = lp.peer();
  ccsint(c, 1);
  ccsint(c, 3);
  shrink();
  int ok = 0, n = 0;
  ccrint(c, 1, &ok);
  ccrint(c, 1, &n);
  EXPECT_EQ(ok, 1);
  ASSERT_EQ(n, 4);
  float buf[4][3];
  float* rows[4] = {buf[0], buf[1], buf[2], buf[3]};
  ASSERT_EQ(ccrfl2(c, 1, rows, 4, 3), 0);
  for (auto& r : buf) {
    EXPECT_FLOAT_EQ(r[0], 0.25f);
    EXPECT_FLOAT_EQ(r[2], 0.25f);
  }
  ccsint(c, 99);
  ccsint(c, 3);
  shrink();
  ccrint(c, 1, &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(lp.pending_bytes(), 0);
}

// "shrink" for one part: N and the positions.
std::vector<std::array<float, 3>> shrink_of(test::LinkPair& lp, int number, int rep) {
  const int c = lp.peer();
  ccsint(c, number);
  ccsint(c, rep);
  shrink();
  int ok = 0, n = 0;
  ccrint(c, 1, &ok);
  EXPECT_EQ(ok, 1);
  ccrint(c, 1, &n);
  std::vector<std::array<float, 3>> out(static_cast<size_t>(n));
  if (n > 0) {
    std::vector<float*> rows;
    for (auto& r : out) rows.push_back(r.data());
    EXPECT_EQ(ccrfl2(c, 1, rows.data(), n, 3), 0);
  }
  EXPECT_EQ(lp.pending_bytes(), 0);
  return out;
}

// Node iblank values, then the cell codes from them.
void blank_nodes(int slot, const std::vector<int>& nodes, int select = 1) {
  PART& p = *Parts[slot];
  p.iblank_select = select;
  for (int n : nodes) p.iblank.writable()[static_cast<size_t>(n)].value = 0;
  ASSERT_EQ(block_assign_cell_codes(slot), 1);
}

TEST_F(PartDownload, IblankedQuadBlockSendsTrianglesForPartlyBlankedCells) {
  test::LinkPair lp;
  // 3 x 3 nodes, 2 x 2 quad cells; nodes 1 (0,0) and 9 (2,2) blanked: cells 0 and 3 keep
  // the triangle of their three other corners, cells 1 and 2 are whole.
  const int s = test::make_block_part(11, 3, 3, 1, true);
  blank_nodes(s, {1, 9});
  Reply r = request(lp, {11}, {3});
  EXPECT_EQ(r.structured[0], 1);
  EXPECT_EQ(r.nodes[0], 9);
  EXPECT_EQ(r.polys[0], 4);
  EXPECT_EQ(r.refs[0], 3 + 4 + 4 + 3);
  ASSERT_EQ(r.polygons[0].size(), 4u);
  auto as_set = [](const std::vector<int>& v) { return std::set<int>(v.begin(), v.end()); };
  EXPECT_EQ(as_set(r.polygons[0][0]), (std::set<int>{2, 4, 5}));
  EXPECT_EQ(r.polygons[0][1].size(), 4u);
  EXPECT_EQ(r.polygons[0][2].size(), 4u);
  EXPECT_EQ(as_set(r.polygons[0][3]), (std::set<int>{5, 6, 8}));
  // "shrink" follows the same cells: a triangle's centre is the mean of its three nodes.
  auto c = shrink_of(lp, 11, 3);
  ASSERT_EQ(c.size(), 4u);
  EXPECT_FLOAT_EQ(c[0][0], 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(c[0][1], 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(c[1][0], 1.5f);
  EXPECT_FLOAT_EQ(c[1][1], 0.5f);
  // Showing the blanked side: only the two cut corners remain, as the complementary
  // triangles at the blanked nodes.
  blank_nodes(s, {1, 9}, 0);
  Reply b = request(lp, {11}, {3});
  ASSERT_EQ(b.polygons[0].size(), 2u);
  EXPECT_EQ(b.polys[0], 2);
  EXPECT_EQ(as_set(b.polygons[0][0]).count(1), 1u);
  EXPECT_EQ(as_set(b.polygons[0][1]).count(9), 1u);
}

TEST_F(PartDownload, IblankedHexaBlockSendsSubPolygonsAndSkipsAbsentCells) {
  test::LinkPair lp;
  // 4 x 2 x 2 nodes, three hexa cells along i. Node 1 (0,0,0) blanked: cell 0 loses that
  // corner (seven faces). The four nodes at i = 3 blanked: cell 2 is absent.
  const int s = test::make_block_part(12, 4, 2, 2, true);
  blank_nodes(s, {1, 4, 8, 12, 16});
  const int code0 = static_cast<int>(((*Parts[s]->iblank)[0].cell_code & CELL_SHAPE_MASK) >> 2);
  ASSERT_EQ((*Parts[s]->iblank)[0].cell_code & CELL_STATE_MASK, static_cast<uint32_t>(CELL_PARTIAL));
  ASSERT_EQ((*Parts[s]->iblank)[2].cell_code & CELL_STATE_MASK, static_cast<uint32_t>(CELL_ABSENT));
  const int sub = block_code_corner(code0, 0);
  EXPECT_EQ(sub, 7);
  Reply r = request(lp, {12}, {3});
  EXPECT_EQ(r.polys[0], sub + 6);
  ASSERT_EQ(r.polygons[0].size(), static_cast<size_t>(sub + 6));
  int refs = 0;
  for (size_t q = 0; q < r.polygons[0].size(); ++q) {
    const auto& poly = r.polygons[0][q];
    refs += static_cast<int>(poly.size());
    for (int n : poly) {
      EXPECT_NE(n, 1) << "the blanked corner is cut off";
      EXPECT_NE(n, 4) << "no polygon of the absent cell";
    }
    if (q >= static_cast<size_t>(sub)) {
      EXPECT_EQ(poly.size(), 4u);
    }
  }
  EXPECT_EQ(r.refs[0], refs);
  // One centre per polygon: the partial cell's mean over all its sub-polygon entries, then
  // the whole cell's mean of its corners six times.
  auto c = shrink_of(lp, 12, 3);
  ASSERT_EQ(c.size(), static_cast<size_t>(sub + 6));
  for (int q = 1; q < sub; ++q) EXPECT_EQ(c[static_cast<size_t>(q)], c[0]);
  EXPECT_GT(c[0][0], 0.5f);  // pulled away from the cut corner
  for (int q = sub; q < sub + 6; ++q) {
    EXPECT_FLOAT_EQ(c[static_cast<size_t>(q)][0], 1.5f);
    EXPECT_FLOAT_EQ(c[static_cast<size_t>(q)][1], 0.5f);
    EXPECT_FLOAT_EQ(c[static_cast<size_t>(q)][2], 0.5f);
  }
}

TEST_F(PartDownload, NsidedPartSendsOnePolygonPerElementAndNothingElse) {
  test::LinkPair lp;
  const int s = test::make_test_part(13, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}});
  test::add_test_elems(s, NSIDED, {{4, 1, 2, 3, 4}, {3, 2, 5, 3}});
  test::add_test_elems(s, TRIA3, {{1, 2, 3}});
  Parts[s]->nsided_as_polygons = 1;
  Reply r = request(lp, {13}, {3});
  EXPECT_EQ(r.polys[0], 2);
  EXPECT_EQ(r.refs[0], 7);
  ASSERT_EQ(r.polygons[0].size(), 2u);
  EXPECT_EQ(r.polygons[0][0], (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(r.polygons[0][1], (std::vector<int>{2, 5, 3}));
  auto c = shrink_of(lp, 13, 3);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_FLOAT_EQ(c[0][0], 0.5f);
  EXPECT_FLOAT_EQ(c[1][0], 4.0f / 3.0f);
  // As ordinary elements, the n-sided ones are not sent and the triangle is.
  Parts[s]->nsided_as_polygons = 0;
  Reply t = request(lp, {13}, {3});
  EXPECT_EQ(t.polys[0], 1);
  ASSERT_EQ(t.polygons[0].size(), 1u);
  EXPECT_EQ(t.polygons[0][0], (std::vector<int>{1, 2, 3}));
}

TEST_F(PartDownload, MeasuredPartIsAlwaysSentAsWholeElements) {
  test::LinkPair lp;
  const int s = test::make_test_part(14, {{0, 0, 0}, {1, 0, 0}}, 1);
  test::add_test_elems(s, POINT, {{1}, {2}});
  Parts[s]->part_type = 12;
  for (int asked : {0, 1, 2, 3, 4, 5, 9}) {
    Reply r = request(lp, {14}, {asked});
    EXPECT_EQ(r.rep[0], 3) << asked;
    EXPECT_EQ(r.nodes[0], 2) << asked;
    EXPECT_EQ(r.polys[0], 0) << asked;  // points have no polygons
    ASSERT_EQ(r.polygons.size(), 1u);
    EXPECT_TRUE(r.polygons[0].empty());
  }
}

TEST_F(PartDownload, SecondChunkOffsetsRunOnFromTheFirst) {
  test::LinkPair lp;
  // 5001 hexa8 elements on one cube's nodes: 30006 polygons, 120024 references. A chunk
  // takes whole elements: 1666 hexas (9996 polygons, 39984 references) before the next
  // would pass 10000 polygons.
  const int s = test::make_test_part(
      15, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, 0);
  test::add_test_elems(s, HEXA8, std::vector<std::vector<int>>(5001, {1, 2, 3, 4, 5, 6, 7, 8}));
  Reply r = request(lp, {15}, {3});
  EXPECT_EQ(r.polys[0], 30006);
  EXPECT_EQ(r.refs[0], 120024);
  EXPECT_EQ(r.chunks[0], (std::vector<int>{9996, 9996, 9996, 18}));
  EXPECT_EQ(r.first_offsets[0], (std::vector<int>{0, 39984, 2 * 39984, 3 * 39984}));
  ASSERT_EQ(r.polygons[0].size(), 30006u);
  EXPECT_EQ(r.polygons[0][30005], (std::vector<int>{1, 4, 3, 2}));
}

}  // namespace
}  // namespace varnix
