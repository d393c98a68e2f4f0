#include "server/native/geometry_read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/native/case_file.h"
#include "server/native/geometry_change.h"
#include "server/native/geometry_file.h"
#include "server/native/part_builder.h"
#include "tests/native/geometry_fixture.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class ReadGeom : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    test::prepare_case_state(test::kGeomForms[1], dir.path());
    link = std::make_unique<test::LinkPair>();
  }
  int get() {
    int v = -12345;
    EXPECT_EQ(ccrint(link->peer(), 1, &v), 0);
    return v;
  }
  void send_request(const char* name) {
    ccsstr(link->peer(), name, static_cast<int>(std::strlen(name)));
    ccsint(link->peer(), 0);
    read_geom();
  }
  test::TempDir dir;
  std::unique_ptr<test::LinkPair> link;
};

TEST_F(ReadGeom, CaseGeometrySendsPartTableModesAndMatchReply) {
  dir.put("g.geo", test::geometry_bytes(test::kGeomForms[1]));
  send_request("g.geo");
  EXPECT_EQ(get(), 0);  // accepted
  EXPECT_EQ(get(), 0);  // summary status
  EXPECT_EQ(get(), 0);  // highest number below 5000
  EXPECT_EQ(get(), 2);  // unstructured
  EXPECT_EQ(get(), 1);  // structured
  EXPECT_EQ(get(), 31);
  std::vector<int> ext(31);
  int got = 0;
  ccriar(link->peer(), 1, ext.data(), 31, &got);
  EXPECT_EQ(ext[30], 3);
  for (int rec = 1; rec <= 3; ++rec) {
    EXPECT_EQ(get(), rec * 10);
    char desc[80] = {};
    int len = 0;
    ccrstr(link->peer(), 1, desc, 79, &len);
    EXPECT_EQ(get(), rec == 3 ? 2 : 0);
    int counts[15];
    ccriar(link->peer(), 1, counts, 15, &got);
    EXPECT_EQ(got, 15);
    EXPECT_EQ(get(), rec == 3 ? 2 : 3);
  }
  EXPECT_EQ(get(), 0);  // no match file
  EXPECT_EQ(get(), NO_CHANGE);
  EXPECT_EQ(get(), IDS_GIVEN);
  EXPECT_EQ(get(), IDS_GIVEN);
  EXPECT_EQ(get(), 0);
  EXPECT_EQ(link->pending_bytes(), 0);
}

TEST_F(ReadGeom, HighLabelIsIndexedButOnlyNumbersBelow5000AreOffered) {
  test::GeomOptions o;
  o.label20 = 6000;
  dir.put("g.geo", test::geometry_bytes(test::kGeomForms[1], o));
  send_request("g.geo");
  EXPECT_EQ(get(), 0);
  EXPECT_EQ(get(), 0);
  EXPECT_EQ(get(), 1);
  EXPECT_EQ(get(), 6000);
  EXPECT_EQ(get(), 1);  // part 10 only
  EXPECT_EQ(get(), 1);  // part 30
  EXPECT_EQ(get(), 5000);
}

TEST_F(ReadGeom, DataTypeWithoutReaderFailsWithFourteen) {
  data_type = 12;
  send_request("g.geo");
  EXPECT_EQ(get(), 0);
  EXPECT_EQ(get(), NO_CHANGE);
  EXPECT_EQ(get(), 0);
  EXPECT_EQ(get(), 0);
  EXPECT_EQ(get(), ERR_INVALID_ARGUMENT);
}

TEST_F(ReadGeom, GeomDataRoundTripsPointersAndEndsTheBuildSession) {
  dir.put("g.geo", test::geometry_bytes(test::kGeomForms[1]));
  ASSERT_EQ(varnix_geometry_summary("g.geo", 1, 0), 0);
  ASSERT_EQ(global_nodes_loaded, 1);
  const std::vector<long> ptrs(Geom_ptrs.begin(), Geom_ptrs.end());
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(geom_data(f, 0), 1);
  EXPECT_EQ(std::ftell(f), 4 + 8 + 4 * 4 + 4);
  Geom_ptrs.assign(4, 0);
  global_nodes_loaded = 1;
  std::rewind(f);
  ASSERT_EQ(geom_data(f, 2), 1);
  EXPECT_EQ(global_nodes_loaded, 0);
  EXPECT_EQ(std::vector<long>(Geom_ptrs.begin(), Geom_ptrs.end()), ptrs);
  std::fclose(f);
  data_type = 8;
  f = std::tmpfile();
  EXPECT_EQ(geom_data(f, 0), 1);
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);
}

}  // namespace
}  // namespace varnix
