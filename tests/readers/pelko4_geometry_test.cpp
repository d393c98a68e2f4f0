// The Pelko 4 geometry entry in-process: the form recognition, one model in every form and
// byte order, the description lines, the results file's change flag, the part assembly,
// re-reads that follow the connectivity over time, and hostile files.
#include "server/readers/pelko4/pelko4_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "server/native/data_files.h"
#include "server/native/dataset_files.h"
#include "server/native/file_parts.h"
#include "server/native/geometry_file.h"
#include "server/native/reader_families.h"
#include "server/readers/pelko4/element_lists.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "tests/readers/pelko4_fixture.h"
#include "tests/support/client_process.h"

namespace varnix {
namespace {

using test::Pelko4Model;

// The cube (nodes 1..8) given by its six faces in file part 3 as one solid, a triangle
// 9 10 11 and a bar 9 11 in part 2, and a tria6 around its boundary in part 2.
Pelko4Model base_model() {
  Pelko4Model m;
  m.nodes = test::cube_nodes();
  m.nodes.push_back({2, 0, 0});
  m.nodes.push_back({3, 0, 0});
  m.nodes.push_back({2, 1, 0});
  m.polygons = test::cube_faces();
  m.part_ids = {3, 3, 3, 3, 3, 3};
  m.polygons.push_back({9, 10, 11});
  m.polygons.push_back({9, 11});
  m.polygons.push_back({9, 2, 10, 3, 11, 1});
  m.part_ids.insert(m.part_ids.end(), {2, 2, 2});
  m.solids = {{1, 2, 3, 4, 5, 6}};
  return m;
}

struct Form {
  const char* name;
  int kind;  // ASCII_FILE, CBIN, FORTRANBIN
  bool crlf_or_big;
  bool marker;
};
const Form kForms[] = {
    {"ASCII LF", ASCII_FILE, false, false},          {"ASCII CR LF", ASCII_FILE, true, false},
    {"ASCII 2d", ASCII_FILE, false, true},           {"ASCII 2d CR LF", ASCII_FILE, true, true},
    {"C little-endian", CBIN, false, false},         {"C big-endian", CBIN, true, false},
    {"C big-endian 2d", CBIN, true, true},           {"Fortran little-endian", FORTRANBIN, false, false},
    {"Fortran big-endian", FORTRANBIN, true, false}, {"Fortran big-endian 2d", FORTRANBIN, true, true},
};

std::string written(Pelko4Model m, const Form& f) {
  m.marker = f.marker;
  if (f.kind == ASCII_FILE) return test::pelko4_ascii(m, f.crlf_or_big);
  return test::pelko4_binary(m, f.kind == FORTRANBIN, f.crlf_or_big);
}

class Pelko4Geometry : public ::testing::Test {
 protected:
  void SetUp() override { test::prepare_pelko4_state(dir.path(), DATA_TYPE_PELKO4); }
  int read(const Pelko4Model& m, const Form& f = kForms[0], int first = 1, const char* name = "m.p4",
           const char* results = "") {
    swap_bytes = f.kind != ASCII_FILE && f.crlf_or_big ? 1 : 0;
    dir.put(name, written(m, f));
    testing::internal::CaptureStdout();
    const int r = pelko4_read_geometry(name, first, results);
    printed = testing::internal::GetCapturedStdout();
    return r;
  }
  test::TempDir dir;
  std::string printed;
};

TEST_F(Pelko4Geometry, EveryFormAndByteOrderGivesTheSameParts) {
  std::string reference;
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.name);
    test::prepare_pelko4_state(dir.path(), DATA_TYPE_PELKO4);
    ASSERT_EQ(read(base_model(), f), 0) << printed;
    EXPECT_EQ(BinC, f.kind);
    EXPECT_EQ(pelko4_file_form(dir.file("m.p4").c_str()), f.kind);
    ASSERT_EQ(Gen_desc.size(), 2u);
    EXPECT_STREQ(Gen_desc[0].data(), "first line");
    EXPECT_STREQ(Gen_desc[1].data(), "second line");
    ASSERT_EQ(Q_files.count, 1);
    EXPECT_STREQ(Q_files.entries[0].f_desc[1].data(), "second line");
    EXPECT_EQ(num_global_nodes, 11);
    const std::string sig = test::table_signature();
    if (reference.empty()) reference = sig;
    EXPECT_EQ(sig, reference);
  }
  // The cube's solid first, made by the solid pass; then the polygons' part.
  ASSERT_EQ(part_count, 2);
  const PART& cube = *part_at(0);
  EXPECT_EQ(cube.gui_part_num, 3);
  EXPECT_EQ(cube.file_seq_num, 3u);
  EXPECT_EQ(cube.num_elems[HEXA8], 1);
  EXPECT_EQ(cube.num_elems[QUAD4], 0) << "faces of a solid give no element of their own";
  EXPECT_EQ(test::file_row(cube, HEXA8, 0), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  const PART& flat = *part_at(1);
  EXPECT_EQ(flat.gui_part_num, 2);
  EXPECT_EQ(flat.file_seq_num, 0u);
  EXPECT_STREQ(flat.description, "Part 2");
  EXPECT_EQ(test::file_row(flat, TRIA6, 0), (std::vector<int>{9, 10, 11, 2, 3, 1}));
  // Element ids run across the types in code order: bar2, tria3, tria6.
  EXPECT_EQ(flat.eleid[BAR2][0], 1);
  EXPECT_EQ(flat.eleid[TRIA3][0], 2);
  EXPECT_EQ(flat.eleid[TRIA6][0], 3);
}

// A file as a Fortran program writes it (the compiler frames each record) holds the very
// bytes of the tests' writer, in both byte orders, and reads as every other form does.
TEST_F(Pelko4Geometry, CompilerFramedRecordsMatchTheWriterAndRead) {
  const std::string writer = VARNIX_PELKO4_FORTRAN_WRITER;
  if (writer.empty()) GTEST_SKIP() << "no Fortran compiler was found";
  ASSERT_EQ(read(base_model(), kForms[0]), 0);
  const std::string reference = test::table_signature();
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    const std::string path = dir.file("fortran.p4");
    const std::string command = "'" + writer + "' '" + path + "' " + (big ? "big" : "little");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(test::slurp(path), test::pelko4_binary(base_model(), true, big));
    test::prepare_pelko4_state(dir.path(), DATA_TYPE_PELKO4);
    swap_bytes = big ? 1 : 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(pelko4_read_geometry("fortran.p4", 1, ""), 0) << testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(BinC, FORTRANBIN);
    EXPECT_EQ(test::table_signature(), reference);
  }
}

TEST_F(Pelko4Geometry, RecognitionTakesTheFirstTestThatFits) {
  Pelko4Model m = base_model();
  m.marker = true;
  // A C binary file with the marker and no line feed in its first 162 bytes.
  const std::string c = test::pelko4_binary(m, false, true);
  ASSERT_EQ(c.substr(0, 162).find('\n'), std::string::npos);
  swap_bytes = 1;
  EXPECT_EQ(pelko4_file_form(dir.put("c2d.p4", c).c_str()), CBIN);
  // The other byte order is recognised only with swapbytes set: its counts read as
  // positive then.
  m.marker = false;
  const std::string big = dir.put("big.p4", test::pelko4_binary(m, false, true));
  EXPECT_EQ(pelko4_file_form(big.c_str()), CBIN);
  swap_bytes = 0;
  EXPECT_EQ(pelko4_file_form(big.c_str()), -1);
  EXPECT_EQ(pelko4_file_form(dir.put("junk.p4", std::string(300, 'x')).c_str()), -1);
  EXPECT_EQ(pelko4_read_geometry("junk.p4", 1, ""), 3);
  EXPECT_EQ(pelko4_read_geometry("missing.p4", 1, ""), 2);
}

TEST_F(Pelko4Geometry, TheResultsFileSaysWhetherTheConnectivityChanges) {
  struct Case {
    const char* text;
    int change;
  } cases[] = {{"# comment\n\n3 2 1\n", CONN_CHANGE}, {"3 2 2\n", NO_CHANGE}, {"3 2\n", -1}, {nullptr, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(no file)");
    test::prepare_pelko4_state(dir.path(), DATA_TYPE_PELKO4);
    set_geometry_change(COORD_CHANGE);
    if (c.text != nullptr) dir.put("r.res", c.text);
    ASSERT_EQ(read(base_model(), kForms[0], 1, "m.p4", c.text != nullptr ? "r.res" : "none.res"), 0);
    EXPECT_EQ(Geom_change, c.change < 0 ? COORD_CHANGE : c.change);
    set_geometry_change(NO_CHANGE);
  }
}

// A polygon-and-solid case: its model's lists, the messages it prints, and the elements
// of each file part as "type:count" words.
struct ListCase {
  const char* name;
  std::vector<int> ids;
  std::vector<std::vector<int>> polygons;
  std::vector<std::vector<int>> solids;
  std::string message;
  std::map<int, std::string> parts;
};

std::string elements_of(const PART& p) {
  std::string s;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
    if (p.num_elems[t] > 0)
      s += std::string(s.empty() ? "" : " ") + element_type_table[t].keyword + ":" + std::to_string(p.num_elems[t]);
  return s;
}

TEST_F(Pelko4Geometry, PolygonsAndSolidsAreCheckedTypedAndPlaced) {
  const auto cube = test::cube_faces();
  const std::vector<int> six(6, 3);
  std::vector<std::vector<int>> cube_and_tri = cube;
  cube_and_tri.push_back({1, 2, 5});
  const std::vector<ListCase> cases = {
      {"5-node polygon",
       {1, 1},
       {{1, 2, 3, 4, 5}, {1, 2, 3}},
       {},
       "Can't handle polygon 1 with 5 nodes\n",
       {{1, "tria3:1"}}},
      {"triangle in part 0",
       {0, 1},
       {{1, 2, 3}, {1, 2}},
       {},
       "Polygon 1 with 3 nodes, flagged as 0\n",
       {{1, "bar2:1"}}},
      {"cube in part 3", six, cube, {{1, 2, 3, 4, 5, 6}}, "", {{3, "hexa8:1"}}},
      {"cube in parts 1 and 2", {1, 1, 1, 2, 2, 2}, cube, {{1, 2, 3, 4, 5, 6}}, "", {{1, "hexa8:1"}, {2, "quad4:3"}}},
      {"faces of 3, 3, 4, 4 nodes",
       {1, 1, 1, 1},
       {{1, 2, 5}, {2, 3, 5}, {1, 2, 3, 4}, {5, 6, 7, 8}},
       {{1, 2, 3, 4}},
       "Solid 1 with 4 faces is invalid.\n",
       {{1, "tria3:2 quad4:2"}}},
      {"pyramid",
       {1, 1, 1, 1, 1},
       {{1, 2, 5}, {2, 3, 5}, {3, 4, 5}, {4, 1, 5}, {1, 4, 3, 2}},
       {{1, 2, 3, 4, 5}},
       "Solid 1 with 5 faces is invalid.\n",
       {{1, "tria3:4 quad4:1"}}},
      {"7 faces", {1, 1, 1, 1, 1, 1, 1}, cube_and_tri, {{1, 2, 3, 4, 5, 6, 7}}, "", {{1, "tria3:1 quad4:6"}}},
      {"node 0",
       {1, 1},
       {{1, 2, 0}, {1, 2, 3}},
       {},
       "Polygon 1 with 3 nodes names a node outside 1 to 8, not processed\n",
       {{1, "tria3:1"}}},
      {"node past the file",
       {1, 1},
       {{1, 9, 3}, {1, 2, 3}},
       {},
       "Polygon 1 with 3 nodes names a node outside 1 to 8, not processed\n",
       {{1, "tria3:1"}}},
      {"quads at the node count and past it",
       {1, 1, 1},
       {{8, 7, 6, 5}, {1, 2, 3, 9}, {9, 1, 2, 3}},
       {},
       "Polygon 2 with 4 nodes names a node outside 1 to 8, not processed\n"
       "Polygon 3 with 4 nodes names a node outside 1 to 8, not processed\n",
       {{1, "quad4:1"}}},
      {"quad ending in node 0",
       {1, 1},
       {{1, 2, 3, 0}, {1, 2, 3, 4}},
       {},
       "Polygon 1 with 4 nodes names a node outside",
       {{1, "quad4:1"}}},
      {"quads in part 0, past 4095 and at 4095",
       {0, 4096, 4095},
       {{1, 2, 3, 4}, {1, 2, 3, 4}, {5, 6, 7, 8}},
       {},
       "Polygon 1 with 4 nodes, flagged as 0\nPolygon 2 with part id 4096 above 4095, flagged as 0\n",
       {{4095, "quad4:1"}}},
      {"part id past 4095",
       {5000, 1},
       {{1, 2, 3}, {1, 2}},
       {},
       "Polygon 1 with part id 5000 above 4095, flagged as 0\n",
       {{1, "bar2:1"}}},
      {"face 0",
       six,
       cube,
       {{1, 2, 3, 4, 5, 0}},
       "Solid 1 with 6 faces names a face outside 1 to 6, not processed\n",
       {{3, "quad4:6"}}},
      {"faces that do not close",
       six,
       {{1, 4, 3, 2}, {5, 6, 7, 8}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 4, 8, 7}, {3, 4, 8, 7}},
       {{1, 2, 3, 4, 5, 6}},
       "Solid 1 with 6 faces is invalid.\n",
       {}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::prepare_pelko4_state(dir.path(), DATA_TYPE_PELKO4);
    Pelko4Model m;
    m.nodes = test::cube_nodes();
    m.part_ids = c.ids;
    m.polygons = c.polygons;
    m.solids = c.solids;
    ASSERT_EQ(read(m), 0) << printed;
    if (!c.message.empty()) {
      EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    }
    std::map<int, std::string> got;
    for (int slot = 0; slot < part_count; ++slot) got[part_at(slot)->file_lab_num] = elements_of(*part_at(slot));
    EXPECT_EQ(got, c.parts);
    int sum = 0;
    for (int slot = 0; slot < part_count; ++slot)
      for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) sum += part_at(slot)->num_elems[t];
    EXPECT_EQ(element_count_summary.total, sum);
  }
}

TEST_F(Pelko4Geometry, PartNodesAreTheUsedFileNodesInOrder) {
  Pelko4Model m;
  for (int k = 1; k <= 9; ++k) m.nodes.push_back({static_cast<double>(k), 0.5 * k, 0});
  m.part_ids = {1, 1, 2};
  m.polygons = {{9, 3, 7}, {3, 9}, {9, 8}};
  // Part number 1 is the client's: file part 1 takes the first free number.
  used_part_numbers[1] = 0;
  ASSERT_EQ(read(m), 0);
  const PART& p = *part_at(0);
  EXPECT_EQ(p.gui_part_num, 2);
  EXPECT_EQ(p.file_lab_num, 1u);
  EXPECT_STREQ(p.description, "Part 1");
  ASSERT_EQ(p.nnode, 3);
  EXPECT_EQ(std::vector<int>(p.fnode_map.begin() + 1, p.fnode_map.begin() + 4), (std::vector<int>{3, 7, 9}));
  EXPECT_EQ(std::vector<int>(p.nodeid.begin() + 1, p.nodeid.begin() + 4), (std::vector<int>{3, 7, 9}));
  EXPECT_EQ(p.coords[0][1], 3.0f);
  EXPECT_EQ(p.eleid[BAR2][0], 1);
  EXPECT_EQ(p.eleid[TRIA3][0], 2);
  const PART& q = *part_at(1);
  EXPECT_EQ(std::vector<int>(q.fnode_map.begin() + 1, q.fnode_map.begin() + 3), (std::vector<int>{8, 9}))
      << "a node shared by two parts is in both";
}

// The scratch arrays outlive a read and a reset: a small model read after a larger one
// finds none of the larger one's lists, records, counts or nodes.
TEST_F(Pelko4Geometry, AReadAfterALargerOneFindsNothingOfIt) {
  ASSERT_EQ(read(base_model(), kForms[5]), 0) << printed;
  const std::string small = test::table_signature();
  Pelko4Model large;
  const int side = 12;
  for (int n = 0; n < side * side; ++n) large.nodes.push_back({n % side * 1.0, n / side * 1.0, 0.5});
  for (int j = 0; j + 1 < side; ++j)
    for (int i = 0; i + 1 < side; ++i) {
      const int b = i + j * side + 1;
      large.polygons.push_back({b, b + 1, b + side + 1, b + side});
      large.part_ids.push_back(1 + (i + j) % 5);
    }
  for (const Form& f : {kForms[0], kForms[5], kForms[8]}) {
    SCOPED_TRACE(f.name);
    test::prepare_pelko4_state(dir.path(), DATA_TYPE_PELKO4);
    ASSERT_EQ(read(large, f), 0) << printed;
    ASSERT_EQ(part_count, 5);
    test::prepare_pelko4_state(dir.path(), DATA_TYPE_PELKO4);
    ASSERT_EQ(read(base_model(), kForms[5]), 0) << printed;
    EXPECT_EQ(test::table_signature(), small);
  }
}

// A file without solids: plain quads before and after the first polygon that is not one
// (a triangle, a quad naming a node past the file, a bar) read alike in every form and byte
// order, the quads before it straight from the file's words.
TEST_F(Pelko4Geometry, QuadsBeforeAndAfterOtherPolygonsReadAlikeInEveryForm) {
  Pelko4Model m;
  for (int k = 1; k <= 9; ++k) m.nodes.push_back({static_cast<double>(k % 3), static_cast<double>(k / 3), 0});
  m.part_ids = {1, 2, 1, 2, 1, 1, 2};
  m.polygons = {{1, 2, 5, 4}, {2, 3, 6, 5}, {4, 5, 8}, {4, 5, 8, 7}, {5, 6, 9, 10}, {5, 6}, {5, 6, 9, 8}};
  std::string reference;
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.name);
    test::prepare_pelko4_state(dir.path(), DATA_TYPE_PELKO4);
    ASSERT_EQ(read(m, f), 0) << printed;
    EXPECT_NE(printed.find("Polygon 5 with 4 nodes names a node outside 1 to 9"), std::string::npos) << printed;
    ASSERT_EQ(part_count, 2);
    EXPECT_EQ(part_at(0)->num_elems[QUAD4], 1);
    EXPECT_EQ(part_at(0)->num_elems[TRIA3], 1);
    EXPECT_EQ(part_at(0)->num_elems[BAR2], 1);
    EXPECT_EQ(part_at(1)->num_elems[QUAD4], 3);
    EXPECT_EQ(test::file_row(*part_at(1), QUAD4, 2), (std::vector<int>{5, 6, 9, 8}));
    const std::string sig = test::table_signature();
    if (reference.empty()) reference = sig;
    EXPECT_EQ(sig, reference);
  }
}

// Surfaces of quads in runs of one part that fill some blocks of the leading quads whole,
// start and end inside others and come back to a part met before: each part holds its
// quads in file order, every form and byte order, with no other polygon, or with a polygon
// that is not a plain quad (a triangle, a quad naming a node past the count in its middle
// or at its end, a quad of a part id past 4095) first, last, or at either side of a
// block's edge among the quads. The larger surface's list is longer than a piece of the
// binary read, which checks the quads of each piece as it reads it: its odd polygon and a
// change of part stand at either side of the first piece's end (quad 16384).
TEST_F(Pelko4Geometry, LeadingQuadsInRunsOfPartsKeepTheirFileOrder) {
  struct Surface {
    int side;
    // The first quad of parts 2, 1 (again) and 3.
    int part_from[3];
    std::vector<int> odd_at;
  };
  const Surface kSurfaces[] = {{41, {600, 1100, 1400}, {0, 255, 256, 511, 1000}},
                               {130, {9000, 16384, 16500}, {16383, 16384, 16600}}};
  for (const Surface& s : kSurfaces) {
    const int side = s.side, quads = (side - 1) * (side - 1);
    Pelko4Model grid;
    for (int n = 0; n < side * side; ++n) grid.nodes.push_back({double(n % side), double(n / side), 0});
    for (int q = 0; q < quads; ++q) {
      const int b = q % (side - 1) + (q / (side - 1)) * side + 1;
      grid.polygons.push_back({b, b + 1, b + side + 1, b + side});
      grid.part_ids.push_back(q < s.part_from[0] ? 1 : (q < s.part_from[1] ? 2 : (q < s.part_from[2] ? 1 : 3)));
    }
    struct Odd {
      const char* what;
      std::vector<int> nodes;
      int part;
    };
    const Odd kOdds[] = {{"triangle", {1, 2, side + 2}, 2},
                         {"quad past the nodes", {1, 2, side * side + 1, side + 1}, 1},
                         {"quad ending past the nodes", {1, 2, side + 2, side * side + 1}, 3},
                         {"quad of part 4096", {1, 2, side + 2, side + 1}, 4096}};
    std::vector<int> places = {-1, quads};
    places.insert(places.end(), s.odd_at.begin(), s.odd_at.end());
    for (int at : places) {
      for (const Odd& odd : kOdds) {
        if (at < 0 && &odd != kOdds) continue;
        Pelko4Model m = grid;
        if (at >= 0) {
          m.polygons.insert(m.polygons.begin() + at, odd.nodes);
          m.part_ids.insert(m.part_ids.begin() + at, odd.part);
        }
        for (const Form& f : kForms) {
          SCOPED_TRACE(testing::Message()
                       << f.name << ", side " << side << ", " << (at < 0 ? "quads alone" : odd.what) << " at " << at);
          test::prepare_pelko4_state(dir.path(), DATA_TYPE_PELKO4);
          ASSERT_EQ(read(m, f), 0) << printed;
          ASSERT_EQ(part_count, 3);
          for (int slot = 0; slot < 3; ++slot) {
            const PART& p = *part_at(slot);
            std::vector<std::vector<int>> want, got;
            for (int q = 0; q < quads; ++q)
              if (grid.part_ids[static_cast<size_t>(q)] == static_cast<int>(p.file_lab_num))
                want.push_back(grid.polygons[static_cast<size_t>(q)]);
            for (int e = 0; e < p.num_elems[QUAD4]; ++e) got.push_back(test::file_row(p, QUAD4, e));
            EXPECT_EQ(got, want) << "part " << p.file_lab_num;
            // The rows were sized by the counts the pass over the polygons made.
            EXPECT_EQ(p.ele_con[QUAD4]->rows, p.num_elems[QUAD4]);
            EXPECT_EQ(p.num_elems[TRIA3], at >= 0 && odd.nodes.size() == 3 && odd.part == int(p.file_lab_num) ? 1 : 0);
          }
        }
      }
    }
  }
}

// Parts that hold only leading plain quads take the span of their nodes from the copy that
// writes their rows. The second part's lowest or highest node at each place of its three quads (each
// lane of the two quads a step, the odd quad after them, the negated last entry) gives it
// the nodes the same file gives when a bar after the quads leaves the span to the pass over
// the rows, in every form and byte order: every node its quads name, in ascending order.
TEST_F(Pelko4Geometry, PartsOfLeadingQuadsKeepTheirLowestAndHighestNode) {
  Pelko4Model base;
  for (int k = 1; k <= 40; ++k) base.nodes.push_back({static_cast<double>(k), 0.5 * k, 0});
  // The first part first, so that the second part's nodes start past node 1.
  base.polygons = {{1, 2, 3, 4}, {5, 6, 7, 8}, {20, 21, 22, 23}, {24, 25, 26, 27}, {28, 29, 30, 31}};
  base.part_ids = {1, 1, 2, 2, 2};
  for (int at = 0; at < 12; ++at)
    for (int extreme : {12, 40})
      for (bool bar : {false, true}) {
        Pelko4Model m = base;
        m.polygons[static_cast<size_t>(2 + at / 4)][static_cast<size_t>(at % 4)] = extreme;
        if (bar) {
          m.polygons.push_back({1, 2});
          m.part_ids.push_back(3);
        }
        std::vector<int> want(m.polygons[2].begin(), m.polygons[2].end());
        for (int q = 3; q < 5; ++q) want.insert(want.end(), m.polygons[q].begin(), m.polygons[q].end());
        std::sort(want.begin(), want.end());
        for (const Form& f : kForms) {
          SCOPED_TRACE(testing::Message() << f.name << ", node " << extreme << " at " << at << (bar ? ", a bar" : ""));
          test::prepare_pelko4_state(dir.path(), DATA_TYPE_PELKO4);
          ASSERT_EQ(read(m, f), 0) << printed;
          ASSERT_EQ(part_count, bar ? 3 : 2);
          const PART& p = *part_at(1);
          ASSERT_EQ(p.nnode, 12);
          EXPECT_EQ(std::vector<int>(p.fnode_map.begin() + 1, p.fnode_map.begin() + 13), want);
          for (int e = 0; e < 3; ++e) EXPECT_EQ(test::file_row(p, QUAD4, e), m.polygons[static_cast<size_t>(2 + e)]);
          EXPECT_EQ(p.coords[0][1], static_cast<float>(want[0]));
        }
      }
}

// Parts of leading quads laid out as a structured surface's (row by row, corners (i, j),
// (i + 1, j), (i + 1, j + 1), (i, j + 1)) are known to use every node of their span
// without a pass over their rows; they, and the layouts that are not known so (a node of
// the span unused, the quads column by column, one quad's corners turned, a part in two
// runs with a row of nodes between them unused), hold what the
// same file gives when a bar after the quads leaves the parts to the pass over the rows,
// in every form and byte order: the same nodes, coordinates, ids and rows. A row of 64
// quads makes the first part's four rows one block of the pass over the polygon list and
// the second part's first four and its last four two more; a node left unused before the eighth or ninth
// node of the first part's first or last row of nodes breaks one chain of that part only,
// at one lane of the steps of two quads (the first quad's or the second's, of the chain
// of their second entries or of their third).
TEST_F(Pelko4Geometry, PartsOfStructuredLeadingQuadsHoldWhatThePassOverTheRowsGives) {
  constexpr int kSide = 65, kRows = 12;
  struct Layout {
    const char* what;
    int gap;  // nodes from this one on are one further, 0 for none
    bool by_column, turned;
    // The first part's quads the rows of quads 0 and 3 (else 0 to 3), its nodes' rows 0, 1,
    // 3 and 4.
    bool split;
    // The last quad left out: the second part's quads an odd count, its last one alone.
    bool short_by_one = false;
  };
  const Layout kLayouts[] = {
      {"row by row", 0, false, false, false},
      {"a node of the second part unused", 6 * kSide + 12, false, false, false},
      {"a node unused before the first row's eighth", 8, false, false, false},
      {"a node unused before the first row's ninth", 9, false, false, false},
      {"a node unused before the first part's last row's eighth", 4 * kSide + 8, false, false, false},
      {"a node unused before the first part's last row's ninth", 4 * kSide + 9, false, false, false},
      {"the last quad left out", 0, false, false, false, true},
      {"the last quad left out, a node unused before its third", kRows * kSide + 64, false, false, false, true},
      {"column by column", 0, true, false, false},
      {"one quad turned", 0, false, true, false},
      {"the first part in two runs", 0, false, false, true}};
  for (const Layout& l : kLayouts) {
    Pelko4Model m;
    for (int n = 0; n < kSide * (kRows + 1) + 1; ++n) m.nodes.push_back({double(n % kSide), double(n / kSide), 0.5});
    auto node = [&](int i, int j) {
      const int v = 1 + i + kSide * j;
      return l.gap > 0 && v >= l.gap ? v + 1 : v;
    };
    for (int a = 0; a < (kSide - 1) * kRows; ++a) {
      const int i = l.by_column ? a / kRows : a % (kSide - 1), j = l.by_column ? a % kRows : a / (kSide - 1);
      m.polygons.push_back({node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)});
      // The second part's nodes start past node 1.
      m.part_ids.push_back((l.split ? j == 0 || j == 3 : j < 4) ? 1 : 2);
    }
    if (l.turned) std::rotate(m.polygons[200].begin(), m.polygons[200].begin() + 1, m.polygons[200].end());
    if (l.short_by_one) {
      m.polygons.pop_back();
      m.part_ids.pop_back();
    }
    Pelko4Model with_bar = m;
    with_bar.polygons.push_back({1, 2});
    with_bar.part_ids.push_back(3);
    for (const Form& f : kForms) {
      SCOPED_TRACE(testing::Message() << l.what << ", " << f.name);
      auto parts = [&](const Pelko4Model& model) {
        test::prepare_pelko4_state(dir.path(), DATA_TYPE_PELKO4);
        EXPECT_EQ(read(model, f), 0) << printed;
        std::vector<std::string> held;
        for (int slot = 0; slot < 2 && slot < part_count; ++slot) {
          const PART& p = *part_at(slot);
          std::string h = test::part_signature(p);
          for (int i = 1; i <= p.nnode; ++i) h += " id " + std::to_string(p.nodeid[static_cast<size_t>(i)]);
          for (int e = 0; e < p.num_elems[QUAD4]; ++e)
            for (int c = 0; c < 4; ++c) h += " " + std::to_string(p.ele_con[QUAD4][e][c]);
          held.push_back(h);
        }
        return held;
      };
      const std::vector<std::string> alone = parts(m);
      ASSERT_EQ(alone.size(), 2u);
      EXPECT_EQ(part_at(0)->nnode, l.split ? 4 * kSide : 5 * kSide);
      EXPECT_EQ(alone, parts(with_bar));
    }
  }
}

TEST_F(Pelko4Geometry, ElementsOfInterleavedPartsAndTypesKeepTheirFileOrder) {
  Pelko4Model m;
  for (int k = 1; k <= 9; ++k) m.nodes.push_back({static_cast<double>(k), 0.25 * k * k, 0});
  m.part_ids = {1, 2, 1, 2, 1, 2};
  m.polygons = {{1, 2, 3}, {4, 5, 6, 7}, {2, 3, 4, 5}, {7, 8, 9}, {3, 4, 5}, {9, 1, 2, 3}};
  ASSERT_EQ(read(m, kForms[5]), 0) << printed;
  // Each part's rows of a type, as file node numbers.
  auto rows = [](const PART& p, int t) {
    std::vector<std::vector<int>> got;
    const FastArray2<int32_t>& con = *p.ele_con[t];
    for (int e = 0; e < p.num_elems[t]; ++e) {
      std::vector<int> row;
      for (int c = 0; c < nodes_per_element[t]; ++c) row.push_back(p.fnode_map[static_cast<size_t>(con[e][c])]);
      got.push_back(row);
    }
    return got;
  };
  ASSERT_EQ(part_count, 2);
  const PART& one = *part_at(0);
  const PART& two = *part_at(1);
  EXPECT_EQ(rows(one, TRIA3), (std::vector<std::vector<int>>{{1, 2, 3}, {3, 4, 5}}));
  EXPECT_EQ(rows(one, QUAD4), (std::vector<std::vector<int>>{{2, 3, 4, 5}}));
  EXPECT_EQ(rows(two, QUAD4), (std::vector<std::vector<int>>{{4, 5, 6, 7}, {9, 1, 2, 3}}));
  EXPECT_EQ(rows(two, TRIA3), (std::vector<std::vector<int>>{{7, 8, 9}}));
  EXPECT_EQ(Origs[0]->num_elems[TRIA3], 2);
  EXPECT_EQ(Origs[1]->num_elems[QUAD4], 2);
}

// The extents and the flat state of the node rows are those of a pass in node order, bit
// for bit: every count of nodes around the eight and the four a step, zeros of both signs
// (the first to reach an extent gives its sign), a NaN first or later, with and without a
// z set before, from rows in this host's byte order or in the other (then left in this
// host's order), in one pass or in pieces of four, eight or twelve nodes (steps of eight
// and of four in turn), as a reader takes them while it reads.
TEST_F(Pelko4Geometry, NodeExtentsAreThoseOfAPassInNodeOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {0.0f, -0.0f, 1.5f, -2.0f, 0.0f, -0.0f, 3.0f, -0.0f};
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  unsigned seed = 3;
  for (int n = 1; n <= 29; ++n)
    for (int variant = 0; variant < 4; ++variant) {
      SCOPED_TRACE(testing::Message() << n << " nodes, variant " << variant);
      std::vector<float> rows(3 * static_cast<size_t>(n));
      for (float& v : rows) {
        seed = seed * 1103515245u + 12345u;
        v = values[(seed >> 16) % 8];
      }
      if (variant == 1) rows[0] = rows[2] = nan;
      if (variant == 2) rows[3 * static_cast<size_t>(n) - 2] = nan;
      if (variant == 3)
        for (int k = 0; k < n; ++k) rows[3 * static_cast<size_t>(k) + 2] = -0.0f;
      for (float z_before : {FIRST_Z_UNSET, 0.0f}) {
        // The pass in node order.
        float lo[3] = {rows[0], rows[1], rows[2]}, hi[3] = {rows[0], rows[1], rows[2]};
        float z0 = z_before == FIRST_Z_UNSET ? rows[2] : z_before;
        bool flat = true;
        for (int k = z_before == FIRST_Z_UNSET ? 1 : 0; k < n; ++k)
          for (int a = 0; a < 3; ++a) {
            const float v = rows[3 * static_cast<size_t>(k) + static_cast<size_t>(a)];
            if (v < lo[a]) lo[a] = v;
            if (v > hi[a]) hi[a] = v;
            if (a == 2 && !(v == z0)) flat = false;
          }
        for (bool reversed : {false, true})
          for (size_t piece : {size_t{0}, size_t{4}, size_t{8}, size_t{12}}) {
            SCOPED_TRACE(testing::Message()
                         << (reversed ? "reversed rows" : "rows in this host's order") << ", pieces of " << piece);
            std::vector<float> given = rows;
            if (reversed) reverse_words(given.data(), given.size());
            first_z = z_before;
            model_is_2d = 1;
            if (piece == 0) {
              note_node_rows(given.data(), n, reversed);
            } else {
              NodeRowsPass pass(given.data(), static_cast<size_t>(n), reversed);
              for (int k = 0; k < n; k += static_cast<int>(piece)) pass.take(piece);
              // Nothing is noted before the pass ends.
              EXPECT_EQ(first_z, z_before);
              EXPECT_EQ(model_is_2d, 1);
              pass.finish();
            }
            for (int a = 0; a < 3; ++a) {
              EXPECT_EQ(bits(model_extents[2 * a]), bits(lo[a])) << "axis " << a;
              EXPECT_EQ(bits(model_extents[2 * a + 1]), bits(hi[a])) << "axis " << a;
            }
            EXPECT_EQ(model_is_2d, flat ? 1 : 0) << "z before " << z_before;
            EXPECT_EQ(bits(first_z), bits(z0));
            for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(bits(given[i]), bits(rows[i])) << "word " << i;
          }
      }
    }
}

// A model of more nodes than the binary read takes in one piece (its extents held by nodes
// of a later piece and of the few after the last whole four) reads its coordinates and
// extents alike in every form and byte order.
TEST_F(Pelko4Geometry, ManyNodesReadTheirCoordinatesAndExtentsInEveryForm) {
  constexpr int kNodes = 3 * (1 << 14) + 3;
  Pelko4Model m;
  for (int k = 0; k < kNodes; ++k) m.nodes.push_back({0.25 * (k % 7), 1.0 + k % 5, 2.0});
  m.nodes[40000] = {-3.5, 1.0, 2.0};
  m.nodes[kNodes - 2] = {9.0, -4.0, 2.0};
  m.nodes[kNodes - 1] = {1.0, 12.0, 2.5};
  m.part_ids = {1, 1};
  m.polygons = {{1, 20000, 40001}, {kNodes - 2, kNodes - 1, kNodes}};
  const float want[6] = {-3.5f, 9.0f, -4.0f, 12.0f, 2.0f, 2.5f};
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.name);
    test::prepare_pelko4_state(dir.path(), DATA_TYPE_PELKO4);
    ASSERT_EQ(read(m, f), 0) << printed;
    for (int e = 0; e < 6; ++e) EXPECT_EQ(model_extents[e], want[e]) << e;
    EXPECT_EQ(model_is_2d, 0);
    const PART& p = *part_at(0);
    ASSERT_EQ(p.nnode, 6);
    for (int i = 1; i <= p.nnode; ++i) {
      const test::Xyz& n = m.nodes[static_cast<size_t>(p.fnode_map[static_cast<size_t>(i)] - 1)];
      for (size_t a = 0; a < 3; ++a) EXPECT_EQ(p.coords[a][static_cast<size_t>(i)], static_cast<float>(n[a])) << i;
    }
  }
}

// Step files of the changing connectivity: file parts 1 and 4, then 1, 4 and 9, then 1 and 9.
Pelko4Model step_model(const std::vector<int>& file_parts, double z) {
  Pelko4Model m;
  for (int k = 0; k < 8; ++k) m.nodes.push_back({static_cast<double>(k), 0, z});
  for (size_t i = 0; i < file_parts.size(); ++i) {
    m.part_ids.push_back(file_parts[i]);
    m.polygons.push_back({static_cast<int>(i) + 1, static_cast<int>(i) + 2, static_cast<int>(i) + 3});
  }
  return m;
}

TEST_F(Pelko4Geometry, StepFilesRebuildCreateAndDeleteParts) {
  ASSERT_EQ(read(step_model({1, 4}, 0.0), kForms[4], 1, "s0.p4"), 0);
  set_geometry_change(CONN_CHANGE);
  const ReaderFamily& family = reader_family(DATA_TYPE_PELKO4);
  ASSERT_NE(family.update_connectivity.reread, nullptr);
  auto numbers = [] {
    std::vector<int> n;
    for (int slot = 0; slot < part_count; ++slot) n.push_back(part_at(slot)->gui_part_num);
    return n;
  };
  EXPECT_EQ(numbers(), (std::vector<int>{1, 4}));
  dir.put("s1.p4", written(step_model({1, 4, 9}, 1.0), kForms[4]));
  ASSERT_EQ(family.update_connectivity.reread(dir.file("s1.p4").c_str(), 1), 0);
  // A file part new at this step takes its own number while it is free.
  EXPECT_EQ(numbers(), (std::vector<int>{1, 4, 9}));
  EXPECT_STREQ(test::part_numbered(9).description, "Part 9");
  EXPECT_EQ(test::part_numbered(1).coords[2][1], 1.0f) << "rebuilt in place from the step's file";
  EXPECT_STREQ(test::part_numbered(4).description, "Part 4") << "a rebuilt part keeps its identity";

  // A bad step file keeps the previous step's parts.
  const std::string before = test::table_signature();
  Pelko4Model cut = step_model({1, 9}, 2.0);
  const std::string bytes = written(cut, kForms[4]);
  dir.put("bad.p4", bytes.substr(0, bytes.size() - 6));
  testing::internal::CaptureStdout();
  EXPECT_EQ(family.update_connectivity.reread(dir.file("bad.p4").c_str(), 2), 3);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(test::table_signature(), before);

  dir.put("s2.p4", written(cut, kForms[4]));
  ASSERT_EQ(family.update_connectivity.reread(dir.file("s2.p4").c_str(), 2), 0);
  EXPECT_EQ(numbers(), (std::vector<int>{1, 9})) << "the part of a file part the step no longer lists is deleted";
  // Back and forth in time (as a node's history visits the steps): a file part that comes
  // back takes its own number again, not the next free one.
  dir.put("s0.p4", written(step_model({1, 4}, 0.0), kForms[4]));
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(family.update_connectivity.reread(dir.file("s0.p4").c_str(), 0), 0);
    EXPECT_EQ(numbers(), (std::vector<int>{1, 4}));
    ASSERT_EQ(family.update_connectivity.reread(dir.file("s2.p4").c_str(), 2), 0);
    EXPECT_EQ(numbers(), (std::vector<int>{1, 9}));
  }
  set_geometry_change(NO_CHANGE);
}

TEST_F(Pelko4Geometry, HostileFilesGetTheirStatusAndKeepWhatIsLoaded) {
  ASSERT_EQ(read(base_model()), 0);
  const std::string before = test::table_signature();
  set_geometry_change(CONN_CHANGE);
  struct Case {
    const char* name;
    Form form;
    Pelko4Model model;
    size_t cut;  // bytes cut from the end
    int status;
  };
  auto with_counts = [](std::vector<long> c) {
    Pelko4Model m = base_model();
    m.counts = std::move(c);
    return m;
  };
  // The file's own counts but for the solids: more than the face list can end.
  auto with_solids = [](long solids) {
    Pelko4Model m = base_model();
    m.counts = m.header();
    m.counts[1] = solids;
    return m;
  };
  const std::vector<Case> cases = {
      {"ASCII nodes past the file", kForms[0], with_counts({9, 1, 900000, 40, 6}), 0, 3},
      {"C list past the file", kForms[4], with_counts({9, 1, 11, 4000000, 6}), 0, 3},
      {"Fortran negative count", kForms[7], with_counts({9, -1, 11, 40, 6}), 0, 3},
      {"C solids past their face list", kForms[4], with_solids(300000000), 0, 3},
      {"ASCII solids past their face list", kForms[0], with_solids(7), 0, 3},
      {"Fortran solids past their face list", kForms[7], with_solids(268435456), 0, 3},
      {"Fortran cut in its face list", kForms[7], base_model(), 10, 3},
      {"C cut in its face list", kForms[4], base_model(), 10, 3},
      {"ASCII cut in its face list", kForms[0], base_model(), 6, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The re-read keeps the form of the first read.
    BinC = c.form.kind;
    swap_bytes = 0;
    const std::string bytes = written(c.model, c.form);
    dir.put("bad.p4", bytes.substr(0, bytes.size() - c.cut));
    testing::internal::CaptureStdout();
    EXPECT_EQ(pelko4_read_geometry("bad.p4", 0, ""), c.status);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(test::table_signature(), before);
  }
  set_geometry_change(NO_CHANGE);
}

}  // namespace
}  // namespace varnix
