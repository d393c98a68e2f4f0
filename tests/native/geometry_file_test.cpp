#include "server/native/geometry_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/part_table.h"
#include "tests/native/geometry_fixture.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class GeometryIndex : public ::testing::TestWithParam<test::GeomForm> {
 protected:
  void SetUp() override {
    test::reset_all_state();
    test::prepare_case_state(GetParam(), dir.path());
  }
  test::TempDir dir;
};

TEST_P(GeometryIndex, IndexesPartsCountsIblankClassesAndExtents) {
  const std::string bytes = test::geometry_bytes(GetParam());
  dir.put("g.geo", bytes);
  ASSERT_EQ(varnix_geometry_summary("g.geo", 1, 0), 0);
  EXPECT_EQ(Node_Labels, IDS_GIVEN);
  EXPECT_EQ(Element_Labels, IDS_GIVEN);
  EXPECT_EQ(num_global_nodes, 6);
  EXPECT_EQ(file_part_count, 3);
  EXPECT_EQ(max_file_lab_num, 30);
  ASSERT_EQ(Extpn_to_filepn.size(), 31u);
  EXPECT_EQ(Extpn_to_filepn[10], 1);
  EXPECT_EQ(Extpn_to_filepn[20], 2);
  EXPECT_EQ(Extpn_to_filepn[30], 3);
  EXPECT_EQ(Extpn_to_filepn[15], 0);
  EXPECT_EQ(Pbuild[1].elem_counts[TRIA3], 3);  // two sections add up
  EXPECT_STREQ(Pbuild[1].description, "first part");
  EXPECT_STREQ(Pbuild[2].description, "Part 2");
  EXPECT_EQ(Pbuild[2].elem_counts[QUAD4], 1);
  EXPECT_EQ(Pbuild[3].kind, 2);
  EXPECT_EQ(Pbuild[3].elem_counts[0], 7);
  EXPECT_EQ(Pbuild[3].iblank_class, 2);
  EXPECT_EQ(block_node_total, 7);
  // The part pointers land on the part lines.
  const size_t p1 = static_cast<size_t>(Geom_ptrs[1]);
  const size_t at = GetParam().form == test::FileForm::FortranBinary ? p1 + 4 : p1;
  EXPECT_EQ(bytes.compare(at, 7, "part 10"), 0);
  const float want[6] = {0, 6, 0, 5, 0, 0.5f};
  for (int e = 0; e < 6; ++e) EXPECT_FLOAT_EQ(model_extents[e], want[e]) << e;
  EXPECT_EQ(model_is_2d, 0);
  ASSERT_EQ(element_count_summary.used, 3);
  EXPECT_STREQ(element_count_summary.name[0], "tria3");
  EXPECT_EQ(element_count_summary.count[0], 3);
  EXPECT_STREQ(element_count_summary.name[2], "Orig Cells");
  EXPECT_EQ(element_count_summary.count[2], 6);
}

TEST_P(GeometryIndex, ExtentsAreThoseOfAPlainScanBitForBit) {
  if (GetParam().form == test::FileForm::Ascii) GTEST_SKIP() << "NaN and -0 are binary cases";
  // Lists beyond the width of the scan's lanes: x reaches its minimum 0 first as -0 and
  // later as +0 (the +0 in a lower lane), y has NaNs after its first node (or from it on),
  // z reaches its minimum 0 first as -0 while a lower lane holds +0, or is the same
  // everywhere (a flat model). A plain scan keeps the first of equal values and never
  // takes a NaN after the first node. The long lists are scanned by the helper threads,
  // their zeros in pieces that may be read in any order.
  const struct {
    int n;
    bool nan_first, flat;
  } cases[] = {{100, false, false}, {200000, false, false}, {200000, true, false}, {200000, false, true}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " nodes" << (c.nan_first ? ", first y NaN" : "")
                                    << (c.flat ? ", flat" : ""));
    test::reset_all_state();
    test::prepare_case_state(GetParam(), dir.path());
    const int n = c.n;
    std::vector<float> xyz;
    for (int i = 0; i < n; ++i) {
      const float x = i == n * 2 / 5 ? -0.0f : i == n * 13 / 20 ? 0.0f : float(1 + i % 9);
      const float y = i % 10 == (c.nan_first ? 0 : 3) ? nan : float(i % 7) - 2.0f;
      const float z = c.flat ? 2.0f : i == 0 ? 1.0f : i % 2 ? -0.0f : 0.0f;
      xyz.insert(xyz.end(), {x, y, z});
    }
    test::LineGeometry g(GetParam(), n, xyz);
    g.part(1, {{"bar2", 2, {1, 2}}});
    dir.put("g.geo", g.w.bytes());
    ASSERT_EQ(varnix_geometry_summary("g.geo", 1, 0), 0);
    float want[6] = {xyz[0], xyz[0], xyz[1], xyz[1], xyz[2], xyz[2]};
    for (int i = 0; i < n; ++i)
      for (int a = 0; a < 3; ++a) {
        const float v = xyz[static_cast<size_t>(3 * i + a)];
        if (v < want[2 * a]) want[2 * a] = v;
        if (v > want[2 * a + 1]) want[2 * a + 1] = v;
      }
    EXPECT_TRUE(std::signbit(want[0]) && want[0] == 0.0f);
    EXPECT_EQ(std::isnan(want[2]), c.nan_first);
    EXPECT_EQ(std::signbit(want[4]) && want[4] == 0.0f, !c.flat);
    for (int e = 0; e < 6; ++e) {
      uint32_t got_bits, want_bits;
      std::memcpy(&got_bits, &model_extents[e], 4);
      std::memcpy(&want_bits, &want[e], 4);
      EXPECT_EQ(got_bits, want_bits) << e;
    }
    EXPECT_EQ(model_is_2d, c.flat ? 1 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, GeometryIndex, ::testing::ValuesIn(test::kGeomForms),
                         [](const auto& info) { return std::string(info.param.name); });

class GeometryIndexFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    test::prepare_case_state(test::kGeomForms[0], dir.path());
  }
  test::TempDir dir;
};

TEST_F(GeometryIndexFaults, BadFilesFailWithTheirErrorNumbers) {
  const std::string good = test::geometry_bytes(test::kGeomForms[0]);
  const size_t quad = good.find("quad4");
  struct Case {
    const char* what;
    std::string bytes;
    int want;
  } cases[] = {
      {"unknown keyword", std::string(good).replace(quad, 5, "quadX"), 7},
      {"truncated block", good.substr(0, good.size() - 30), ERR_READ},
      {"truncated node list", good.substr(0, good.find("coordinates") + 60), ERR_READ},
      {"label beyond the 15-bit field", std::string(good).replace(good.find("part 10"), 7, "part 40000"), ERR_BAD_PART},
      {"no coordinates line", std::string(good).replace(good.find("coordinates"), 11, "coordinatez"), ERR_READ},
  };
  for (const Case& c : cases) {
    dir.put("bad.geo", c.bytes);
    error_state = 0;  // the dispatcher clears it between commands
    EXPECT_EQ(varnix_geometry_summary("bad.geo", 1, 0), c.want) << c.what;
  }
  EXPECT_EQ(varnix_geometry_summary("absent.geo", 1, 0), 2);
}

// Block sizes whose product passes 64 bits (2^30 x 2^30 x 16) or the nodes a part can
// hold are refused by the index before anything is sized, in every form.
TEST_F(GeometryIndexFaults, BlockSizesBeyondWhatAPartHoldsAreRefused) {
  const std::vector<std::vector<int32_t>> sizes = {
      {1073741824, 1073741824, 16}, {2147483647, 2147483647, 2147483647}, {1000, 1000, 1000}};
  for (const test::GeomForm& gf : {test::kGeomForms[0], test::kGeomForms[3]}) {
    test::FixtureWriter small(gf.form), huge(gf.form);
    small.ints({7, 1, 1});
    for (const auto& ijk : sizes) {
      SCOPED_TRACE(std::string(gf.name) + " " + std::to_string(ijk[0]));
      test::prepare_case_state(gf, dir.path());
      test::FixtureWriter w(gf.form);
      w.ints(ijk, 12, 3);
      std::string bytes = test::geometry_bytes(gf);
      const size_t at = bytes.find(small.bytes(), bytes.find("block iblanked"));
      ASSERT_NE(at, std::string::npos);
      bytes.replace(at, small.size(), w.bytes());
      dir.put("huge.geo", bytes);
      error_state = 0;
      testing::internal::CaptureStdout();
      EXPECT_EQ(varnix_geometry_summary("huge.geo", 1, 0), ERR_READ);
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_NE(out.find("error reading geom file: i,j,k dimensions"), std::string::npos) << out;
    }
  }
}

TEST_F(GeometryIndexFaults, AllUsedIblanksGiveClassOne) {
  test::GeomOptions o;
  o.block_i = 2;  // values 1, 1
  dir.put("g.geo", test::geometry_bytes(test::kGeomForms[1], o));
  ASSERT_EQ(varnix_geometry_summary("g.geo", 1, 0), 0);
  EXPECT_EQ(Pbuild[3].iblank_class, 1);
}

}  // namespace
}  // namespace varnix
