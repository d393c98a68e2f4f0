// The geometry side of the ESTET reader: the "read geom" exchange for data type 4, the
// control record with its layout, the coordinate kinds, the node indicators, and the
// statuses of files that cannot be read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "server/core/alloc.h"
#include "server/native/geometry_file.h"
#include "server/readers/estet/estet_file.h"
#include "server/readers/estet/estet_geometry.h"
#include "server/readers/estet/estet_results.h"
#include "server/store/block_model.h"
#include "server/store/boundary_parts.h"
#include "tests/readers/estet_fixture.h"
#include "tests/support/client_process.h"

namespace varnix {
namespace {

using test::EstetFile;
using Ints = std::vector<int>;

class EstetGeometry : public test::EstetCase {};

TEST_P(EstetGeometry, ReadGeomSendsTheBlockAndItsAxisCoordinatesLoadOnDemand) {
  const EstetFile f = test::axis_block({0, 1, 3, 6}, {0, 2, 5}, {0, 10});
  EXPECT_EQ(read_geom_of(write(f)), (Ints{0, 0, 4, 3, 2, 1, 0, 1, 1, 0})) << log_;
  EXPECT_EQ(std::vector<float>(model_extents, model_extents + 6), (std::vector<float>{0, 6, 0, 5, 0, 10}));
  EXPECT_EQ(num_global_nodes, 24);
  EXPECT_STREQ(element_count_summary.name[0], "Original cells");
  EXPECT_EQ(element_count_summary.count[0], 6);
  EXPECT_EQ((std::vector<int>{block_count, Idim[0], Jdim[0], Kdim[0]}), (Ints{1, 4, 3, 2}));
  EXPECT_EQ(coords_loaded, 0);
  EXPECT_EQ(pindic_loaded, 1);
  ASSERT_EQ(estet_load_geometry(), 0);
  const size_t n = static_cast<size_t>(f.node(2, 1, 1)) + 1;  // node m at entry m + 1
  EXPECT_EQ((std::vector<float>{Xcoore[n], Ycoore[n], Zcoore[n]}), (std::vector<float>{3, 2, 10}));
}

TEST_P(EstetGeometry, CylindricalAxesAndCoordinatesOfEveryNode) {
  EstetFile cyl = test::axis_block({1, 2}, {0, static_cast<float>(M_PI / 2)}, {0});
  cyl.control[14] = 1;
  load(cyl);
  EXPECT_EQ(coord_kind, 0);
  const float expect[6] = {0, 2, 0, 2, 0, 0};
  for (int e = 0; e < 6; ++e) EXPECT_NEAR(model_extents[e], expect[e], 1e-6) << e;
  ASSERT_EQ(estet_load_geometry(), 0);
  EXPECT_NEAR(Xcoore[4], 0.0f, 1e-6);  // node 3: R 2 at pi / 2
  EXPECT_FLOAT_EQ(Ycoore[4], 2.0f);

  // Words 14 and 15 both set: every node's coordinates, loaded by the summary itself.
  EstetFile all;
  all.ni = 3;
  all.nj = 1;
  all.nk = 1;
  all.control[14] = all.control[15] = 1;
  all.x = {5, -1, 2};
  all.y = {0, 7, 1};
  all.z = {4, 4, -3};
  load(all);
  EXPECT_EQ(coord_kind, 2);
  EXPECT_EQ(coords_loaded, 1);
  EXPECT_EQ(std::vector<float>(model_extents, model_extents + 6), (std::vector<float>{-1, 5, 0, 7, -3, 4}));
  EXPECT_EQ(Ycoore[2], 7.0f);
}

TEST_P(EstetGeometry, TenScalarsAddTheSecondNameRecord) {
  for (int c7 : {9, 10}) {
    EstetFile f = test::axis_block({0, 1}, {0, 1}, {0, 1});
    f.c7 = c7;
    load(f);
    ASSERT_EQ(estet_seek_coords(), 0);
    EXPECT_EQ(estet_tell(), c7 == 9 ? 816 + 808 : 816 + 2 * 808);
    ASSERT_EQ(estet_load_geometry(), 0);
    EXPECT_EQ(Zcoore[8], 1.0f);
  }
}

TEST_P(EstetGeometry, FilesThatCannotBeReadGetTheirStatusAndKeepTheDataSetLoaded) {
  const EstetFile good = test::axis_block({0, 1}, {0, 1}, {0, 1});
  load(good);
  const std::string missing = dir_.file("missing.estet");
  EXPECT_EQ(read_geom_of(missing), (Ints{0, 1, 0, 1, 1, 2}));
  struct Case {
    const char* what;
    std::map<int, int> words;
    size_t cut;  // bytes left of the file, 0 for all
  };
  const Case cases[] = {
      {"no node along k", {{2, 0}}, 0},
      {"two negative counts", {{0, -2}, {1, -3}}, 0},
      {"nodes past 2^31", {{0, 2000}, {1, 2000}, {2, 1000}}, 0},
      {"35 scalars", {{7, 30}, {8, 5}}, 0},
      {"a negative scalar count", {{8, -1}}, 0},
      {"scalar counts whose int sum wraps", {{7, 1 << 30}, {8, 1 << 30}}, 0},
      {"sizes whose product wraps 64 bits", {{0, 1 << 21}, {1, 1 << 21}, {2, 1 << 22}}, 0},
      {"a short control record", {}, 300},
      {"the file ends in the indicators", {}, 0},
  };
  for (const Case& c : cases) {
    EstetFile bad = good;
    for (auto [k, v] : c.words) bad.control[k] = v;
    std::string bytes = bad.bytes(foreign());
    if (c.cut != 0) bytes.resize(c.cut);
    if (std::strcmp(c.what, "the file ends in the indicators") == 0) bytes.resize(bytes.size() - 8);
    EXPECT_EQ(read_geom_of(dir_.put("bad.estet", bytes)), (Ints{0, 7, 0, 1, 1, 7})) << c.what;
    // The data set read before is still there to read.
    EXPECT_EQ(estet_nodes, 8) << c.what;
    EXPECT_EQ(estet_load_geometry(), 0) << c.what;
  }
  // A record whose length words do not give the layout's payload is not read: here the
  // indicators' (the sizes are sent, the result is 7).
  std::string bytes = good.bytes(foreign());
  const size_t indicators = bytes.size() - (4 * 8 + 8);
  bytes[indicators + (foreign() ? 3 : 0)] ^= 4;
  EXPECT_EQ(read_geom_of(dir_.put("framed.estet", bytes)), (Ints{0, 0, 2, 2, 2, 3, 0, 1, 1, 7}));
}

TEST_P(EstetGeometry, IndicatorKindsAndBoundaryCodes) {
  struct Case {
    std::vector<int32_t> file;
    int kind;
  };
  // The file's -1 is the visible 1 after the exchange, its 1 the value -1.
  const Case cases[] = {{{0, 0, 0, 0}, 0}, {{-1, -1, -1, -1}, 1}, {{-1, 0, 0, 0}, 2}, {{1, 4, 1, 4}, 3}};
  for (const Case& c : cases) {
    reset_bnd_list();
    EstetFile f = test::axis_block({0, 1}, {0, 1}, {0});
    f.indic = c.file;
    const Ints got = read_geom_of(write(f));
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[5], c.kind);
    EXPECT_EQ(Pindic[0], c.file[0] == 1 ? -1 : c.file[0] == -1 ? 1 : c.file[0]);
  }
  // Only code 4 has a name; -1 is listed without one.
  ASSERT_EQ(bnd_count, 1);
  EXPECT_STREQ(Bnd_list[0].data(), "Symmetry (4)");
}

// Wherever memory runs out, "read geom" sends what the client waits for: the status, and
// after status 0 the sizes, then the trailer with 0 or 7.
TEST_P(EstetGeometry, EveryAllocationFailureKeepsTheExchangeWhole) {
  for (const bool every_node : {false, true}) {
    EstetFile f = test::axis_block({0, 1, 2}, {0, 1}, {0, 1});
    if (every_node) f.control[15] = 1;
    f.x = f.y = f.z = std::vector<float>(12, 1.0f);
    const std::string path = write(f);
    bool sizes_then_seven = false;
    for (long n = 1;; ++n) {
      const Ints got = read_geom_of(path, n);
      // Past the command's last request nothing failed: every one has been tried.
      if (requests_ < n) break;
      ASSERT_GE(got.size(), 6u) << n;
      if (got[1] == 0) {
        ASSERT_EQ(got.size(), 10u) << n;
        EXPECT_EQ(Ints(got.begin() + 2, got.begin() + 5), (Ints{3, 2, 2})) << n;
        sizes_then_seven = sizes_then_seven || got.back() == 7;
      } else {
        EXPECT_EQ(got.size(), 6u) << n;
      }
    }
    EXPECT_TRUE(sizes_then_seven);
  }
}

// A file as a Fortran program writes it (the compiler frames each item as an unformatted
// record) holds the very bytes of the tests' writer, in both byte orders, and reads.
TEST_P(EstetGeometry, CompilerFramedRecordsMatchTheWriterAndRead) {
  const std::string writer = VARNIX_ESTET_FORTRAN_WRITER;
  if (writer.empty()) GTEST_SKIP() << "no Fortran compiler was found";
  const uint32_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  ASSERT_EQ(first, 1) << "the orders below are named for a little-endian host";
  const std::string path = dir_.file("fortran.estet");
  const std::string command = "'" + writer + "' '" + path + "' " + (foreign() ? "big" : "little");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EstetFile f = test::axis_block({0, 1, 2}, {0, 0.5f}, {0, 3});
  f.c7 = 1;
  f.names = {"Pressure"};
  f.title1 = "Fortran ESTET block";
  f.title2 = "written by the tests";
  std::vector<float> values;
  for (int n = 1; n <= 12; ++n) values.push_back(static_cast<float>(n));
  f.steps.push_back({0.25f, {values}});
  EXPECT_EQ(test::slurp(path), f.bytes(foreign()));

  EXPECT_EQ(read_geom_of(path), (Ints{0, 0, 3, 2, 2, 1, 0, 1, 1, 0})) << log_;
  ASSERT_EQ(readestet_resu(), 0);
  EXPECT_EQ(tset_of(geom_tset_ids[0])->sim_times[0], 0.25f);
  test::LinkPair lp;
  orig_avail_scalars();
  ASSERT_EQ(finish_vector_combine(), 0);
  std::vector<float> b(13);
  ASSERT_EQ(readestet_scal(0, b.data(), 0, 0.0f), 0);
  EXPECT_EQ(std::vector<float>(b.begin() + 1, b.end()), values);
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, EstetGeometry, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Foreign" : "Native"; });

}  // namespace
}  // namespace varnix
