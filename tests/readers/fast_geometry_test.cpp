// The FAST geometry entry of "read geom": every form and byte order gives the same parts
// ("Tet Domain", then a part per triangle tag), ids, file record and summary; the client's
// items are taken on every path; and the files it refuses, each with its status, leaving
// the data set loaded before as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/native/dataset_files.h"
#include "server/native/geometry_file.h"
#include "server/readers/fast/fast_grid.h"
#include "server/store/element_types.h"
#include "server/store/part_table.h"
#include "tests/readers/fast_fixture.h"

namespace varnix {
namespace {

using test::FastModel;
using test::FileForm;

class FastGeometry : public ::testing::Test, protected test::FastFrame {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { test::reset_all_state(); }

  std::vector<int> load(const FastModel& m, FileForm form, bool foreign = false, bool crlf = false,
                        const std::string& description = "") {
    swap_bytes = foreign ? 1 : 0;
    return read_geom_of(dir_.put("cube.fgrid", m.bytes(form, foreign, crlf)), description);
  }
  static const PART& part(int number) {
    const int slot = part_slot(number);
    EXPECT_GE(slot, 0) << "no part " << number;
    return *part_at(slot);
  }
  static std::vector<int> ids(const Array1<int32_t>& a, int from, int count) {
    return std::vector<int>(a.begin() + from, a.begin() + from + count);
  }
  // Every part as "number description: node ids | element ids".
  static std::string parts_summary() {
    std::string s;
    for (int slot = 0; slot < part_count; ++slot) {
      const PART& p = *part_at(slot);
      const int type = p.num_elems[TETRA4] > 0 ? TETRA4 : TRIA3;
      s += std::to_string(p.gui_part_num) + " " + p.description + " " + std::to_string(p.file_lab_num) + ":";
      for (int n = 1; n <= p.nnode; ++n) s += " " + std::to_string(p.nodeid[static_cast<size_t>(n)]);
      s += " |";
      for (int e = 0; e < p.num_elems[type]; ++e) s += " " + std::to_string(p.eleid[type][static_cast<size_t>(e)]);
      s += "\n";
    }
    return s;
  }
};

const char* const kCubeParts =
    "1 Tet Domain 0: 1 2 3 4 5 6 7 8 | 7 8 9 10 11\n"
    "2 Tri_tag 1 1: 1 2 3 4 | 2 4\n"
    "3 Tri_tag 2 2: 5 6 7 8 | 3 5\n"
    "5 Tri_tag 5 5: 1 4 5 8 | 1 6\n";

TEST_F(FastGeometry, EveryFormAndByteOrderGivesTheSameParts) {
  struct Case {
    FileForm form;
    bool foreign, crlf;
    int detected;
  };
  for (const Case& c :
       {Case{FileForm::Ascii, false, false, FAST_ASCII}, Case{FileForm::Ascii, false, true, FAST_ASCII},
        Case{FileForm::CBinary, false, false, FAST_CBIN}, Case{FileForm::CBinary, true, false, FAST_CBIN},
        Case{FileForm::FortranBinary, false, false, FAST_FORTRAN},
        Case{FileForm::FortranBinary, true, false, FAST_FORTRAN}}) {
    SCOPED_TRACE(static_cast<int>(c.form) * 4 + c.foreign * 2 + c.crlf);
    // Change mode, the two id modes (assigned), the status.
    EXPECT_EQ(load(FastModel{}, c.form, c.foreign, c.crlf), (std::vector<int>{0, 1, 1, 0})) << out_ << log_;
    EXPECT_EQ(fastuns_form, c.detected);
    EXPECT_EQ(parts_summary(), kCubeParts);
    // A part's local numbering follows the file's: node 3 of "Tri_tag 5" is file node 5.
    const PART& p = part(5);
    EXPECT_EQ(ids(p.fnode_map, 1, 4), (std::vector<int>{1, 4, 5, 8}));
    EXPECT_EQ((*p.coords)[2][3], 1.0f);
    EXPECT_EQ(num_global_nodes, 8);
    EXPECT_EQ(element_count_summary.total, 11);
    EXPECT_EQ(element_count_summary.used, 2);
    EXPECT_STREQ(element_count_summary.name[TRIA3], "3-noded triangles");
    EXPECT_STREQ(element_count_summary.name[TETRA4], "4-noded tetras");
    EXPECT_EQ(element_count_summary.count[TETRA4], 5);
    for (int e = 0; e < 6; ++e) EXPECT_EQ(model_extents[e], e % 2 == 0 ? 0.0f : 1.0f);
    EXPECT_EQ(model_is_2d, 0);
    ASSERT_EQ(Q_files.count, 1);
    EXPECT_EQ(std::string(Q_files.entries[0].name), dir_.file("cube.fgrid"));
    EXPECT_STREQ(Q_files.entries[0].f_desc[0].data(), "8 6 5");
    // Without a changing geometry nothing of the grid is kept.
    EXPECT_EQ(fastuns_coords_alloc, 0);
    EXPECT_EQ(Tet_info.size(), 0u);
  }
}

TEST_F(FastGeometry, ChangeModeComesFromTheResultsDescription) {
  struct Case {
    const char* text;
    int mode;
  };
  for (const Case& c : {Case{"# a comment\n1 0 2\n", COORD_CHANGE}, Case{"3 1 1\n", CONN_CHANGE},
                        Case{"3 1 0\n", NO_CHANGE}, Case{"# only comments\n", NO_CHANGE}}) {
    SCOPED_TRACE(c.text);
    dir_.put("cube.desc", c.text);
    const std::vector<int> got = load(FastModel{}, FileForm::CBinary, false, false, dir_.file("cube.desc"));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], c.mode);
    EXPECT_EQ(got[3], 0) << out_;
    // A moving grid keeps its coordinates, a changing one its connectivity too.
    EXPECT_EQ(fastuns_coords_alloc, c.mode == NO_CHANGE ? 0 : 1);
    EXPECT_EQ(Tet_info.size(), c.mode == CONN_CHANGE ? 20u : 0u);
  }
  // A description that is not there leaves the grid unchanging.
  EXPECT_EQ(load(FastModel{}, FileForm::CBinary, false, false, dir_.file("missing.desc")),
            (std::vector<int>{0, 1, 1, 0}));
}

TEST_F(FastGeometry, BadTrianglesAndOddTagsStayOutOrTakeFreeNumbers) {
  FastModel m;
  m.tri[3 * 3 + 1] = 0;  // the fourth triangle (tag 1) names node 0
  m.tags[2] = 0;         // tag 0 takes the first free number
  m.tags[4] = 70000;     // beyond the part label's range: left out
  ASSERT_EQ(load(m, FileForm::FortranBinary), (std::vector<int>{0, 1, 1, 0}));
  EXPECT_NE(out_.find("Bad triangle connectivity - skipping triangle 3\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("of part 1\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("the tag 70000"), std::string::npos) << out_;
  EXPECT_EQ(parts_summary(),
            "1 Tet Domain 0: 1 2 3 4 5 6 7 8 | 7 8 9 10 11\n"
            "2 Tri_tag 0 0: 5 6 7 | 3\n"
            "3 Tri_tag 1 1: 1 2 3 | 2\n"
            "5 Tri_tag 5 5: 1 4 5 8 | 1 6\n");
}

TEST_F(FastGeometry, DetectionTakesAFormOnlyWhenTheFileHoldsWhatItsCountsSay) {
  // A C binary grid of 12 nodes whose first x is not negative starts like a Fortran one
  // ([12], then "counts" of 6 nodes, 5 triangles and the bits of that x), but the Fortran
  // form's second record would then be of another length: it reads as the C binary grid
  // it is.
  FastModel twelve;
  for (int k = 0; k < 4; ++k) {
    twelve.x.push_back(2.0f + static_cast<float>(k));
    twelve.y.push_back(0.0f);
    twelve.z.push_back(0.0f);
  }
  const std::string path = dir_.put("twelve.fgrid", twelve.bytes(FileForm::CBinary));
  EXPECT_EQ(detect_fastuns_form(path.c_str()), FAST_CBIN);
  EXPECT_EQ(read_geom_of(path).back(), 0) << out_;
  EXPECT_EQ(num_global_nodes, 12);
  EXPECT_EQ(element_count_summary.total, 11);
  // Text is ASCII, and so is an empty file, which then has no counts.
  EXPECT_EQ(detect_fastuns_form(dir_.put("cube.txt", twelve.bytes(FileForm::Ascii)).c_str()), FAST_ASCII);
  const std::string empty = dir_.put("empty.fgrid", "");
  EXPECT_EQ(detect_fastuns_form(empty.c_str()), FAST_ASCII);
  EXPECT_EQ(read_geom_of(empty, "cube.desc").back(), 3);
}

// A grid written with 8-byte reals holds more bytes than its counts give, and a Fortran
// one says so in its record length: it is not a FAST grid, in either binary form or byte
// order, and the data set loaded before stays.
TEST_F(FastGeometry, EightByteRealGridsAreNotFastGrids) {
  ASSERT_EQ(load(FastModel{}, FileForm::CBinary).back(), 0);
  FastModel wide;
  wide.dbl = true;
  std::string no_trailer = FastModel{}.bytes(FileForm::FortranBinary);
  no_trailer.resize(no_trailer.size() - 4);
  struct Case {
    const char* what;
    std::string bytes;
    bool foreign;
    int status;
  };
  const Case cases[] = {
      {"C binary", wide.bytes(FileForm::CBinary), false, 3},
      {"C binary, other order", wide.bytes(FileForm::CBinary, true), true, 3},
      {"Fortran", wide.bytes(FileForm::FortranBinary), false, 3},
      {"Fortran, other order", wide.bytes(FileForm::FortranBinary, true), true, 3},
      {"C binary with a word more", FastModel{}.bytes(FileForm::CBinary) + std::string(4, '\0'), false, 3},
      // The last record's trailing length is not needed to read the grid.
      {"Fortran without its last trailing length", no_trailer, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    swap_bytes = c.foreign ? 1 : 0;
    const std::string path = dir_.put("wide.fgrid", c.bytes);
    EXPECT_EQ(read_geom_of(path).back(), c.status) << out_;
    EXPECT_EQ(parts_summary(), kCubeParts);
    EXPECT_EQ(num_global_nodes, 8);
    if (c.status == 3) {
      EXPECT_NE(out_.find("PROBLEM: " + path + " is not a FAST grid file\n"), std::string::npos) << out_;
    }
  }
}

TEST_F(FastGeometry, HostileFilesGetTheirStatusAndKeepTheDataSet) {
  ASSERT_EQ(load(FastModel{}, FileForm::CBinary).back(), 0);
  struct Case {
    const char* what;
    FastModel m;
    FileForm form;
    int status;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, FileForm form, int status, auto&& change) {
    FastModel m;
    change(m);
    cases.push_back({what, m, form, status});
  };
  add("no nodes", FileForm::CBinary, 3, [](FastModel& m) { m.nodes_said = 0; });
  add("negative triangles", FileForm::FortranBinary, 3, [](FastModel& m) { m.tris_said = -5; });
  add("tetrahedra past the file", FileForm::CBinary, 3, [](FastModel& m) { m.tets_said = 100000000; });
  add("ASCII cut short", FileForm::Ascii, 3, [](FastModel& m) { m.tets_said = 6; });
  add("ASCII nodes past the file", FileForm::Ascii, 3, [](FastModel& m) { m.nodes_said = 100000000; });
  add("ASCII word for a number", FileForm::Ascii, 3, [](FastModel& m) { m.tets_said = 9; });
  add("node 0 in a tetra", FileForm::CBinary, 5, [](FastModel& m) { m.tet[6] = 0; });
  add("node past the grid in a tetra", FileForm::Ascii, 5, [](FastModel& m) { m.tet[19] = 9; });
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = c.m.bytes(c.form);
    if (std::string(c.what) == "ASCII word for a number") bytes += "\nseven\n";
    if (std::string(c.what) == "ASCII cut short") bytes.resize(bytes.size() - 4);
    EXPECT_EQ(read_geom_of(dir_.put("bad.fgrid", bytes)).back(), c.status) << out_;
    // Counts are weighed against the file before anything is sized by them: a binary
    // file that cannot hold what its counts say is no FAST grid of any form.
    if (std::strstr(c.what, "past the file") != nullptr) {
      const char* why = c.form == FileForm::Ascii ? "ends before its" : "is not a FAST grid file";
      EXPECT_NE(out_.find(why), std::string::npos) << out_;
    }
    EXPECT_EQ(parts_summary(), kCubeParts);
    EXPECT_EQ(num_global_nodes, 8);
  }
  EXPECT_NE(out_.find("Bad tetra connectivity - tetra 4)\nHas nodes: 2 4 5 9\nData File is Corrupt!"),
            std::string::npos)
      << out_;
  EXPECT_EQ(read_geom_of(dir_.file("none.fgrid")).back(), 3);
  EXPECT_EQ(parts_summary(), kCubeParts);
}

}  // namespace
}  // namespace varnix
