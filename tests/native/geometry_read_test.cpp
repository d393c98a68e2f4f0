#include "server/native/geometry_read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/native/case_file.h"
#include "server/native/dataset_files.h"
#include "server/native/geometry_change.h"
#include "server/native/geometry_file.h"
#include "server/results/dataset_info.h"
#include "server/store/data_set.h"
#include "server/store/periodic_match.h"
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

// The part table as "read geom" (after its status) or "refresh pbuild" sends it.
struct PartTable {
  int un = -1, st = -1;
  std::vector<int> extpn;
  std::vector<int> labels, kinds, classes;
  std::vector<std::string> descriptions;
};

PartTable read_part_table(int c) {
  PartTable t;
  ccrint(c, 1, &t.un);
  ccrint(c, 1, &t.st);
  if (t.un + t.st == 0) return t;
  int n = 0, got = 0;
  ccrint(c, 1, &n);
  t.extpn.assign(static_cast<size_t>(n), -1);
  ccriar(c, 1, t.extpn.data(), n, &got);
  for (int r = 0; r < t.un + t.st; ++r) {
    int v = 0;
    ccrint(c, 1, &v);
    t.labels.push_back(v);
    char desc[80] = {};
    int len = 0;
    ccrstr(c, 1, desc, 79, &len);
    t.descriptions.emplace_back(desc, static_cast<size_t>(len));
    ccrint(c, 1, &v);
    t.kinds.push_back(v);
    int counts[15];
    ccriar(c, 1, counts, 15, &got);
    ccrint(c, 1, &v);
    t.classes.push_back(v);
  }
  return t;
}

TEST_F(ReadGeom, RefreshSendsEveryEntryAndTheRecordsInPartNumberOrder) {
  test::GeomOptions o;
  o.label20 = 6000;
  dir.put("g.geo", test::geometry_bytes(test::kGeomForms[1], o));
  ASSERT_EQ(varnix_geometry_summary("g.geo", 1, 0), 0);
  refresh_pbuild();
  const PartTable t = read_part_table(link->peer());
  EXPECT_EQ(t.un, 2);
  EXPECT_EQ(t.st, 1);
  ASSERT_EQ(t.extpn.size(), 6001u);
  EXPECT_EQ(t.extpn[6000], 2);
  EXPECT_EQ(t.extpn[30], 3);
  EXPECT_EQ(t.labels, (std::vector<int>{10, 30, 6000}));
  EXPECT_EQ(t.descriptions, (std::vector<std::string>{"first part", "block part", "Part 2"}));
  EXPECT_EQ(t.kinds, (std::vector<int>{0, 2, 0}));
  EXPECT_EQ(t.classes, (std::vector<int>{3, 2, 3}));
  EXPECT_EQ(link->pending_bytes(), 0);
}

TEST_F(ReadGeom, IgnoredNodeIdsAreReportedAsNone) {
  test::GeomOptions o;
  o.node_ids = "ignore";
  dir.put("g.geo", test::geometry_bytes(test::kGeomForms[1], o));
  send_request("g.geo");
  EXPECT_EQ(get(), 0);
  EXPECT_EQ(get(), 0);
  EXPECT_EQ(get(), 0);
  read_part_table(link->peer());
  EXPECT_EQ(get(), 0);  // no match file
  EXPECT_EQ(get(), NO_CHANGE);
  EXPECT_EQ(Node_Labels, IDS_GIVEN);
  EXPECT_EQ(get(), 0);
  EXPECT_EQ(get(), IDS_GIVEN);
  EXPECT_EQ(get(), 0);
}

// Edition 5 (data type 0): the client names the results file, whose first line's third
// integer gives the change mode; there is no match reply.
TEST_F(ReadGeom, EditionFiveTakesTheChangeModeFromTheResultsFile) {
  data_type = 0;
  swap_bytes = 1;
  dir.put("g.geo", test::geometry_bytes(test::kGeomForms[2]));
  struct Case {
    const char* results;  // null: the client says there is no results file
    int want;
  } cases[] = {
      {"# flags\n3 2 1\n", CONN_CHANGE},
      {"3 2 2\n", COORD_CHANGE},
      {"3 2 0\n", NO_CHANGE},
      {"3 2\n", NO_CHANGE},
      {nullptr, NO_CHANGE},
  };
  for (const Case& c : cases) {
    const int p = link->peer();
    ccsstr(p, "g.geo", 5);
    ccsint(p, 0);
    ccsint(p, c.results != nullptr ? 1 : 0);
    if (c.results != nullptr) {
      dir.put("r.res", c.results);
      ccsstr(p, "r.res", 5);
    }
    read_geom();
    EXPECT_EQ(get(), 0);
    EXPECT_EQ(get(), 0) << "summary";
    EXPECT_EQ(get(), 0);
    const PartTable t = read_part_table(p);
    EXPECT_EQ(t.labels, (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(get(), c.want) << (c.results ? c.results : "none");
    EXPECT_EQ(get(), IDS_GIVEN);
    EXPECT_EQ(get(), IDS_GIVEN);
    EXPECT_EQ(get(), 0);
    EXPECT_EQ(BinC, CBIN);
    EXPECT_EQ(Q_files.count, 1);
    EXPECT_EQ(link->pending_bytes(), 0);
  }
}

TEST_F(ReadGeom, MatchFileReplyGivesItsKindAndDeltas) {
  dir.put("g.geo", test::geometry_bytes(test::kGeomForms[1]));
  struct Case {
    const char* text;
    int kind;
    std::vector<float> deltas;
  } cases[] = {
      {"translate 1.5 2 -3\n2\n1 2\n3 4\n\nblock 10 30 J\nblock 4990 6000 i\nblock 1 2 x\n", 1, {1.5f, 2.0f, -3.0f}},
      {"rotate 90\n", 2, {1.5707964f}},
  };
  for (const Case& c : cases) {
    model_match_reset();
    dir.put("m.match", c.text);
    std::snprintf(match_file_name, PATH_CAP, "m.match");
    send_request("g.geo");
    EXPECT_EQ(get(), 0);
    EXPECT_EQ(get(), 0);
    EXPECT_EQ(get(), 0);
    read_part_table(link->peer());
    EXPECT_EQ(get(), 1);
    EXPECT_EQ(get(), c.kind);
    for (float d : c.deltas) {
      float v = 0.0f;
      ccrflt(link->peer(), 1, &v);
      EXPECT_NEAR(v, d, 1e-6f);
    }
    EXPECT_EQ(get(), NO_CHANGE);
    get();
    get();
    EXPECT_EQ(get(), 0);
    EXPECT_EQ(link->pending_bytes(), 0);
  }
  // The pairs and block axes of the first file, read before the second replaced the kind.
  model_match_reset();
  dir.put("m.match", cases[0].text);
  read_match_file();
  EXPECT_EQ(Model_match_array.num_pairs, 2);
  EXPECT_EQ(std::vector<int>(Model_match_array.pairs.begin(), Model_match_array.pairs.end()),
            (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(Model_match_array.block_match_axis[10], 2);
  EXPECT_EQ(Model_match_array.block_match_axis[30], 2);
  EXPECT_EQ(Model_match_array.block_match_axis[31], 0);
  EXPECT_EQ(Model_match_array.block_match_axis[MATCH_AXIS_COUNT - 1], 1);
  EXPECT_EQ(Model_match_array.block_match_axis[1], 0);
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
