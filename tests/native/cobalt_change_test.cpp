/*
 * Checks how built parts follow the model from one geometry file to another. The usual path is to
 * write a file, index it, build parts from it, then apply a second file, either by moving
 * coordinates or by updating parts whose connectivity changed. The index, the part table and BinC
 * are globals shared by these calls, so indexing has to come before building. One test builds
 * nothing and computes the model's extents instead.
 */
#include "server/native/cobalt_change.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "server/native/case_file.h"
#include "server/native/cobalt_geometry.h"
#include "server/native/cobalt_parts.h"
#include "server/native/data_files.h"
#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "tests/native/cobalt_fixture.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::FileForm;

class CobaltChange : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_cobalt_case(); }

  // Also sets BinC to the form written, so the last file put decides how the next one is read.
  // Files used together must share a form.
  std::string put(const char* name, FileForm form, const test::CobaltFixtureOptions& o) {
    BinC = form == FileForm::Ascii ? ASCII_FILE : form == FileForm::CBinary ? CBIN : FORTRANBIN;
    return dir.put(name, test::cobalt_geometry(form, false, o));
  }

  int index(const std::string& p) {
    testing::internal::CaptureStdout();
    const int r = al_varnix_geometry_summary(p.c_str(), 1, 0);
    testing::internal::GetCapturedStdout();
    return r;
  }

  // r9 holds nine values per block in b, so its size must be nine times that of b. The call wants
  // nine columns with one entry per block: with two blocks, r9[9] and r9[10] become the second
  // entries of r[0] and r[1], the first and last i of the second block, counted from 0.
  int build(const std::string& p, std::vector<int> u, std::vector<int> b, std::vector<int> r9) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    const size_t nb = b.size();
    std::vector<int> r[9];
    for (size_t q = 0; q < nb; ++q)
      for (int k = 0; k < 9; ++k) r[k].push_back(r9[9 * q + static_cast<size_t>(k)]);
    std::vector<int> sel(nb, 1);
    testing::internal::CaptureStdout();
    const int st = al_create_varnix_parts(static_cast<int>(u.size()), u.data(), nullptr, static_cast<int>(nb), b.data(),
                                          nullptr, r[0].data(), r[1].data(), r[2].data(), r[3].data(), r[4].data(),
                                          r[5].data(), r[6].data(), r[7].data(), r[8].data(), sel.data(), 1, f, 0);
    testing::internal::GetCapturedStdout();
    std::fclose(f);
    return st;
  }

  test::TempDir dir;
};

TEST_F(CobaltChange, CoordinatesAreReplacedThenBlendedHalfway) {
  for (FileForm form : {FileForm::CBinary, FileForm::Ascii}) {
    // gtest calls SetUp once per test, not once per pass, so the second form needs its own reset.
    SetUp();
    const std::string a = put("a.geo", form, {});
    test::CobaltFixtureOptions shifted;
    shifted.xshift = 2.0f;
    const std::string b = put("b.geo", form, shifted);
    ASSERT_EQ(index(a), 0);
    ASSERT_EQ(build(a, {1}, {}, {}), 0);
    const PART* p = part_at(0);
    ASSERT_NE(p, nullptr);
    ASSERT_FLOAT_EQ((*p->coords)[0][2], 1.0f);
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    // The positions held so far belong to a.geo, so those of b.geo must be found before its
    // coordinates are read. The second open of b.geo goes on using them.
    ASSERT_EQ(al_reset_geometry_pointers(fb, 0), 0);
    ASSERT_EQ(al_reload_part_coords(fb, 0, 0, 0.5f), 0);
    std::fclose(fb);
    // Node 2: x = 1 in the first file, 3 in the second -> 2 halfway.
    EXPECT_FLOAT_EQ((*p->coords)[0][2], 2.0f);
    std::FILE* fb2 = std::fopen(b.c_str(), "rb");
    // At weight 1.0 nothing of the halfway value may remain: 1.0 * 3 + 0.0 * 2 = 3.
    ASSERT_EQ(al_reload_part_coords(fb2, 0, 1, 1.0f), 0);
    std::fclose(fb2);
    EXPECT_FLOAT_EQ((*p->coords)[0][2], 3.0f);
  }
}

// A long part blended half way: every node is the weighted sum of the two steps, bit for
// bit, past the first piece of the pass and in the last values that fill no whole group,
// and the extents take the blended rows' smallest and largest values wherever they stand.
TEST_F(CobaltChange, LongPartIsBlendedNodeByNodeWithItsExtents) {
  constexpr int kNodes = (1 << 16) + 13;
  auto part_file = [&](const char* name, float scale) {
    std::vector<float> x(kNodes), y(kNodes), z(kNodes, 1.0f);
    // The rows stay small and not negative, so the two values planted below are the extremes. At
    // weight 0.3 the last x becomes 0.3 * -150 + 0.7 * -50 = -80, and the planted y 0.3 * 1003 +
    // 0.7 * 1001 = 1001.6.
    for (int i = 0; i < kNodes; ++i) {
      x[static_cast<size_t>(i)] = scale * static_cast<float>(i % 1000) / 7.0f;
      y[static_cast<size_t>(i)] = static_cast<float>(i % 333) * (scale - 0.5f);
    }
    x.back() = -50.0f * scale;           // the smallest x: the last node
    y[(1 << 16) + 4] = 1000.0f + scale;  // the largest y: in the second piece
    test::FixtureWriter w(FileForm::CBinary);
    w.string80("C Binary").string80("d1").string80("d2").string80("node id off").string80("element id off");
    w.string80("part").ints({1}).string80("long part");
    w.string80("coordinates").ints({kNodes}).floats(x).floats(y).floats(z);
    w.string80("tria3").ints({1}).ints({1, 2, 3});
    BinC = CBIN;
    return std::make_pair(dir.put(name, w.bytes()), std::vector<std::vector<float>>{x, y, z});
  };
  const auto [a, from] = part_file("a.geo", 1.0f);
  const auto [b, to] = part_file("b.geo", 3.0f);
  ASSERT_EQ(index(a), 0);
  ASSERT_EQ(build(a, {1}, {}, {}), 0);
  const PART* p = part_at(0);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->nnode, kNodes);
  const float weight = 0.3f;
  // Each pair starts inverted, minimum high and maximum low, so that any real coordinate replaces
  // it.
  float extents[6] = {1e30f, -1e30f, 1e30f, -1e30f, 1e30f, -1e30f};
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  ASSERT_EQ(al_reset_geometry_pointers(fb, 0), 0);
  ASSERT_EQ(al_update_part_coords(fb, 0, 1, 0, weight, extents), 0);
  std::fclose(fb);
  for (size_t c = 0; c < 3; ++c) {
    std::vector<float> want(kNodes);
    // The comparison is exact, so the form of the sum matters: from + weight * (to - from) is
    // equal in algebra but can round to other bits.
    for (size_t i = 0; i < want.size(); ++i) want[i] = weight * to[c][i] + (1.0f - weight) * from[c][i];
    // Rows are numbered from 1 like the nodes, so entry 0 is skipped.
    const float* row = (*p->coords)[c].data() + 1;
    EXPECT_EQ(std::vector<float>(row, row + kNodes), want) << "component " << c;
    const auto [lo, hi] = std::minmax_element(want.begin(), want.end());
    EXPECT_EQ(extents[2 * c], *lo) << "component " << c;
    EXPECT_EQ(extents[2 * c + 1], *hi) << "component " << c;
  }
}

TEST_F(CobaltChange, ExtentsAreComputedFromAllPartsWhenTheFileHasNone) {
  test::CobaltFixtureOptions o;
  o.extents = false;
  const std::string a = put("model.geo", FileForm::CBinary, o);
  std::snprintf(model_geom_pattern, PATH_CAP, "%s", a.c_str());
  geom_tset_ids[0] = -1;  // the file of step 0 is the pattern itself
  ASSERT_EQ(index(a), 0);
  for (float e : model_extents) EXPECT_EQ(e, 0.0f);
  testing::internal::CaptureStdout();
  ASSERT_EQ(al_model_extents(), 0);
  std::vector<float> first(model_extents, model_extents + 6);
  // This run starts with the first one's result in model_extents, no longer zeros, and has to
  // arrive at the same six values.
  ASSERT_EQ(al_model_extents(), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::vector<float>(model_extents, model_extents + 6), first);
  // x: 0..3 (pentagon), y: 0..6 (rectilinear), z: 0..3 (uniform origin z).
  EXPECT_EQ(first, (std::vector<float>{0, 3, 0, 6, 0, 3}));
}

TEST_F(CobaltChange, ConnectivityChangeDropsVanishedPartAndRefitsGrownAxis) {
  for (bool iblanked : {false, true}) {
    SCOPED_TRACE(iblanked ? "iblanked block" : "plain block");
    SetUp();
    test::CobaltFixtureOptions plain;
    plain.iblank_curvi = iblanked;
    const std::string a = put("a.geo", FileForm::CBinary, plain);
    test::CobaltFixtureOptions grown = plain;
    grown.drop_part2 = true;
    grown.block_i = 4;
    const std::string b = put("b.geo", FileForm::CBinary, grown);
    ASSERT_EQ(index(a), 0);
    Geom_change = CONN_CHANGE;
    // Block 3 whole (i 0..1), block 4 sub-range i 1..2.
    ASSERT_EQ(build(a, {1, 2}, {3, 4}, {0, 1, 1, 0, 1, 1, 0, 0, 1, 1, 2, 1, 0, 1, 1, 0, 0, 1}), 0);
    ASSERT_EQ(part_count, 4);
    testing::internal::CaptureStdout();
    const int r = al_update_varnix_parts_conn(b.c_str(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(r, 0) << out;
    EXPECT_EQ(part_slot(2), -1) << "part 2 is not in the new step's file";
    // Parts are looked up by number after the update, as dropping one may move the others to new
    // slots.
    const PART* blk = part_at(part_slot(3));
    ASSERT_NE(blk, nullptr);
    // Block 3 was built over its whole i axis, so its range grows from 0..1 to 0..3. Block 4 was
    // built on a part of its axis and keeps 1..2.
    EXPECT_EQ(blk->ijk[0].min, 0);
    EXPECT_EQ(blk->ijk[0].max, 3);
    const PART* rect = part_at(part_slot(4));
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->ijk[0].min, 1);
    EXPECT_EQ(rect->ijk[0].max, 2);
    // 4 x 2 nodes make three quads; with node (1,1) blanked the two touching it are gone.
    EXPECT_EQ(blk->cell_type, QUAD4);
    // num_cells counts the grid, (4 - 1) * (2 - 1) = 3, blanked or not, while num_elems counts the
    // quads that are left.
    EXPECT_EQ(blk->num_cells, 3);
    EXPECT_EQ(blk->num_elems[QUAD4], iblanked ? 1 : 3);
    EXPECT_EQ(blk->structured_kind, iblanked ? 2 : 1);
  }
}

// A later step whose first part claims more nodes than the file holds fails its pass and
// leaves the index's counts as they were: no count of a step that is not there stays to
// size the next read.
TEST_F(CobaltChange, StepThatDoesNotHoldItsCountsLeavesTheIndexAsItWas) {
  const std::string a = put("a.geo", FileForm::CBinary, {});
  ASSERT_EQ(index(a), 0);
  Geom_change = CONN_CHANGE;
  ASSERT_EQ(build(a, {1, 2}, {}, {}), 0);
  std::string bytes = test::cobalt_geometry(FileForm::CBinary, false);
  // Both snippets come from the same writer as the file, so the 8-node header can be found byte
  // for byte. They are equally long, so the swap shifts nothing behind it.
  test::FixtureWriter eight(FileForm::CBinary), huge(FileForm::CBinary);
  eight.string80("coordinates").ints({8});
  huge.string80("coordinates").ints({100000000});
  const size_t at = bytes.find(eight.bytes());
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, eight.size(), huge.bytes());
  const std::string b = dir.put("b.geo", bytes);
  testing::internal::CaptureStdout();
  const int r = al_update_varnix_parts_conn(b.c_str(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(r, 0) << out;
  EXPECT_EQ(file_part_count, 5);
  EXPECT_EQ(Pbuild[1].nnodes, 8) << out;
  EXPECT_EQ(Pbuild[2].nnodes, 11);
  EXPECT_EQ(part_at(part_slot(1))->nnode, 8);
}

}  // namespace
}  // namespace varnix
