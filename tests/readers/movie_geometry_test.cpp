// The movie geometry reader in-process: both node-count parities and line ends, the
// 6- and 8-node elements stored corner first, illegal elements, empty parts, the flat
// model, the summary, repeated and step re-reads, and the statuses of hostile files.
#include "server/readers/pelko4/movie_geometry.h"

#include <gtest/gtest.h>

#include "server/native/dataset_files.h"
#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "tests/readers/pelko4_fixture.h"

namespace varnix {
namespace {

using test::MovieModel;

// Nodes of a 3 x 2 grid (plus a 7th when odd); part 1: two quads, part 2: a tria6 listed
// around its boundary, a quad8 likewise, a bar.
MovieModel movie_model(bool odd, double z = 0.0) {
  MovieModel m;
  // The grid gives nodes 1 to 6, all at height z. No element below names the seventh, so it
  // changes the node count and the x extent but no part.
  m.nodes = test::grid_nodes(z);
  if (odd) m.nodes.push_back({3, 0, z});
  // Node numbers count from 1. The rows hold 4 + 4 + 6 + 8 + 2 = 24 entries, the last number in
  // the headers the hostile cases write.
  m.elements = {{1, 2, 5, 4}, {2, 3, 6, 5}, {1, 4, 2, 5, 3, 6}, {1, 2, 3, 6, 5, 4, 4, 1}, {3, 6}};
  // Each pair is a part's first and last element, counted from 1 and both included: elements 1 to
  // 2, then 3 to 5.
  m.parts = {{1, 2}, {3, 5}};
  return m;
}

class MovieGeometry : public ::testing::Test {
 protected:
  void SetUp() override { test::prepare_pelko4_state(dir.path(), DATA_TYPE_MOVIE); }
  // `first` is 1 for a model's first read and 0 for a re-read over the parts already held, as the
  // step and hostile tests do.
  int read(const MovieModel& m, bool crlf = false, int first = 1, const char* name = "m.geo") {
    dir.put(name, test::movie_file(m, crlf));
    return readmovie_geom(name, first);
  }
  test::TempDir dir;
};

TEST_F(MovieGeometry, ParitiesAndLineEndsGiveTheSameParts) {
  std::string reference;
  for (bool odd : {false, true})
    for (bool crlf : {false, true}) {
      SCOPED_TRACE(std::string(odd ? "odd N" : "even N") + (crlf ? ", CR LF" : ", LF"));
      // Each of the four combinations starts from fresh state, so no read meets the parts of the
      // one before.
      test::prepare_pelko4_state(dir.path(), DATA_TYPE_MOVIE);
      ASSERT_EQ(read(movie_model(odd), crlf), 0);
      ASSERT_EQ(part_count, 2);
      const PART& a = test::part_numbered(1);
      const PART& b = test::part_numbered(2);
      EXPECT_STREQ(a.description, "Part 1");
      EXPECT_EQ(a.num_elems[QUAD4], 2);
      // The file lists 1 4 2 5 3 6 around the boundary. Places 1, 3 and 5 are the corners 1 2 3,
      // and the mid-side nodes 4 5 6 follow.
      EXPECT_EQ(test::file_row(b, TRIA6, 0), (std::vector<int>{1, 2, 3, 4, 5, 6}));
      // Likewise 1 2 3 6 5 4 4 1 gives the corners 1 3 5 4, then the mid-side nodes 2 6 4 1.
      EXPECT_EQ(test::file_row(b, QUAD8, 0), (std::vector<int>{1, 3, 5, 4, 2, 6, 4, 1}));
      EXPECT_EQ(test::file_row(b, BAR2, 0), (std::vector<int>{3, 6}));
      EXPECT_EQ(num_global_nodes, odd ? 7 : 6);
      EXPECT_EQ(model_extents[1], odd ? 3.0f : 2.0f);
      const std::string sig = test::table_signature();
      // The first pass, even N with LF, sets the reference that the other three must match.
      if (reference.empty()) reference = sig;
      EXPECT_EQ(sig, reference);
    }
}

TEST_F(MovieGeometry, SummaryFlatModelAndAReadAgain) {
  first_z = FIRST_Z_UNSET;
  ASSERT_EQ(read(movie_model(false, 0.0)), 0);
  EXPECT_EQ(model_is_2d, 1);
  EXPECT_EQ(first_z, 0.0f);
  const ElementCountSummary& s = element_count_summary;
  EXPECT_EQ(s.total, 5);
  // Five elements, but four types in use: quad4, tria6, quad8 and bar2.
  EXPECT_EQ(s.used, 4);
  EXPECT_STREQ(s.name[QUAD4], "quad4");
  EXPECT_EQ(s.count[QUAD4], 2);
  int sum = 0;
  for (int slot = 0; slot < part_count; ++slot)
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) sum += part_at(slot)->num_elems[t];
  EXPECT_EQ(sum, s.total);
  ASSERT_EQ(Q_files.count, 1);
  EXPECT_STREQ(Q_files.entries[0].name, "m.geo");
  EXPECT_EQ(Q_files.entries[0].line_count, 1);
  const std::string first = test::table_signature();
  // As the client does before each "read geom": every part number free again.
  for (int& u : used_part_numbers) u = -1;
  ASSERT_EQ(read(movie_model(false, 0.0)), 0);
  EXPECT_EQ(test::table_signature(), first) << "two reads give the same parts";

  MovieModel tilted = movie_model(false);
  // One node off the plane of the others is enough to end the flat model.
  tilted.nodes[3][2] = 0.5;
  ASSERT_EQ(read(tilted), 0);
  EXPECT_EQ(model_is_2d, 0);
}

TEST_F(MovieGeometry, IllegalElementsAreLeftOutAndTheRestStayInPlace) {
  MovieModel m = movie_model(false);
  // Element 2 has five nodes, a count with no type, and element 4 names node 0, below the lowest
  // number. Part 1 spans all five elements; part 2 runs from 3 to 2 and so holds none.
  m.elements = {{1, 2, 5, 4}, {1, 2, 3, 6, 5}, {2, 3, 6, 5}, {1, 0, 4}, {4, 5}};
  m.parts = {{1, 5}, {3, 2}};
  testing::internal::CaptureStdout();
  ASSERT_EQ(read(m), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Element 2, with 5 sides, is illegal, not processed!\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Element 4, with node 0 outside 1 to 6, is illegal, not processed!\n"), std::string::npos) << out;
  const PART& a = test::part_numbered(1);
  ASSERT_EQ(a.num_elems[QUAD4], 2);
  // Row 1 is the file's element 3. The five entries of the element left out must still be stepped
  // over, or this row would start at the wrong node.
  EXPECT_EQ(test::file_row(a, QUAD4, 1), (std::vector<int>{2, 3, 6, 5}));
  EXPECT_EQ(test::file_row(a, BAR2, 0), (std::vector<int>{4, 5}));
  // Element 4 has three nodes and would have counted here had it been kept.
  EXPECT_EQ(a.num_elems[TRIA3], 0);
  const PART& empty = test::part_numbered(2);
  EXPECT_EQ(empty.nnode, 0) << "a first element above the last gives an empty part";
  EXPECT_EQ(part_count, 2);
}

TEST_F(MovieGeometry, AStepFileRebuildsThePartsInPlace) {
  ASSERT_EQ(read(movie_model(false)), 0);
  set_geometry_change(CONN_CHANGE);
  MovieModel next = movie_model(false, 1.0);
  next.elements.push_back({4, 5, 6});
  // Part 1 shrinks to element 1 and part 2 now starts at element 2, so one quad changes parts. The
  // new triangle, element 6, is a part of its own.
  next.parts = {{1, 1}, {2, 5}, {6, 6}};
  ASSERT_EQ(read(next, false, 0, "m2.geo"), 0);
  ASSERT_EQ(part_count, 3);
  EXPECT_EQ(test::part_numbered(1).num_elems[QUAD4], 1);
  EXPECT_EQ(test::part_numbered(2).num_elems[QUAD4], 1);
  EXPECT_EQ(test::part_numbered(3).num_elems[TRIA3], 1) << "a part the step adds takes the first free number";
  // All nodes of the step lie at z = 1, so an old coordinate left in place would show as 0.
  EXPECT_EQ(test::part_numbered(3).coords[2][1], 1.0f);
  EXPECT_STREQ(Q_files.entries[0].name, "m2.geo");
  // The change setting is global, so it is put back for whatever runs next.
  set_geometry_change(NO_CHANGE);
}

TEST_F(MovieGeometry, HostileFilesGetTheirStatusAndKeepThePreviousParts) {
  ASSERT_EQ(read(movie_model(false)), 0);
  const std::string before = test::table_signature();
  struct Case {
    const char* name;
    MovieModel model;
    int status;
  };
  std::vector<Case> cases;
  // Each case starts from the good model and changes only what it names, so the status comes from
  // that change.
  auto add = [&](const char* name, auto&& change, int status) {
    MovieModel m = movie_model(false);
    change(m);
    cases.push_back({name, m, status});
  };
  add(
      "negative count",
      [](MovieModel& m) {
        // The header holds the counts of parts, nodes, elements and entries, in that order; the
        // good model's would be 2, 6, 5, 24.
        m.header = {2, -6, 5, 24};
      },
      3);
  add(
      "nodes past the file",
      [](MovieModel& m) {
        m.header = {2, 600000, 5, 24};
      },
      3);
  add(
      "entries past the file",
      [](MovieModel& m) {
        m.header = {2, 6, 5, 90000};
      },
      3);
  add(
      "part limit past E", [](MovieModel& m) { m.parts[1][1] = 6; }, 3);
  add(
      "part limit 0", [](MovieModel& m) { m.parts[0][0] = 0; }, 3);
  add(
      "more elements than E",
      [](MovieModel& m) {
        m.header = {2, 6, 4, 24};
        // The last part's limit comes down to 4 with the header's count, so the refusal is for the
        // fifth element and not for a part limit past E.
        m.parts[1][1] = 4;
      },
      3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    EXPECT_EQ(read(c.model, false, 0, "bad.geo"), c.status);
    testing::internal::GetCapturedStdout();
    // A refused file must leave the table as the good read made it, which also gives the next case
    // the same start.
    EXPECT_EQ(test::table_signature(), before);
  }
  // A file that can't be found has its own status, 2, apart from the 3 of a damaged one.
  EXPECT_EQ(readmovie_geom("missing.geo", 0), 2);
  dir.put("cut.geo", test::movie_file(movie_model(false)).substr(0, 60));
  testing::internal::CaptureStdout();
  EXPECT_EQ(readmovie_geom("cut.geo", 0), 3);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(test::table_signature(), before);
}

}  // namespace
}  // namespace varnix
