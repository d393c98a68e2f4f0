// "plot3d_test" over the forms it must tell apart, the precision lines and settings it
// fills only while unset, the two precision commands and "get free mach number".
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/readers/free_stream.h"
#include "server/readers/plot3d/plot3d_grid.h"
#include "server/readers/plot3d/plot3d_settings.h"
#include "server/store/scratch_pool.h"
#include "tests/readers/plot3d_fixture.h"

namespace varnix {
namespace {

using test::FileForm;
using test::Plot3dGrid;

class Plot3dSettings : public ::testing::Test, protected test::Plot3dFrame {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { test::reset_all_state(); }

  // "plot3d_test" of name in the temporary folder: the four ints; the lines in out_.
  std::array<int, 4> divine(const std::string& name) {
    test::LinkPair lp;
    ccsstr(lp.peer(), name.c_str(), static_cast<int>(name.size()));
    ccsstr(lp.peer(), dir_.path().c_str(), static_cast<int>(dir_.path().size()));
    testing::internal::CaptureStdout();
    plot3d_test();
    out_ = testing::internal::GetCapturedStdout();
    std::array<int, 4> r{-9, -9, -9, -9};
    int count = 0;
    EXPECT_EQ(ccriar(lp.peer(), 1, r.data(), 4, &count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(lp.pending_bytes(), 0);
    return r;
  }
  void send_int_to(void (*handler)(), int v) {
    test::LinkPair lp;
    ccsint(lp.peer(), v);
    handler();
    EXPECT_EQ(lp.pending_bytes(), 0);
  }
};

Plot3dGrid single_zone(int I, int J, int K, bool iblanked, int code = 2) {
  Plot3dGrid g;
  g.multi = false;
  g.iblanked = iblanked;
  g.dim_code = code;
  g.zones = {test::lattice_zone(I, J, K, 1.0)};
  return g;
}

TEST_F(Plot3dSettings, TellsTheFormsApart) {
  Plot3dGrid multi_2d;
  multi_2d.dim_code = 1;
  multi_2d.iblanked = false;
  multi_2d.zones = {test::lattice_zone(3, 4, 1, 1.0)};
  Plot3dGrid fortran_double = test::two_zone_grid();
  fortran_double.dbl = true;
  // Reals whose low words are no small ints, as the C binary rule needs of a double file.
  Plot3dGrid c_double = test::two_zone_grid();
  c_double.dbl = true;
  for (test::Plot3dZone& z : c_double.zones)
    for (auto* row : {&z.x, &z.y, &z.z})
      for (double& v : *row) v = v + 0.1234567;
  struct Case {
    const char* what;
    Plot3dGrid grid;
    FileForm form;
    bool foreign;
    std::array<int, 4> want;
    const char* precision_line;
  };
  const Case cases[] = {
      {"ASCII 3 4 5 iblanked", single_zone(3, 4, 5, true), FileForm::Ascii, false, {1, 0, 0, 2}, "Single"},
      {"ASCII 3 4 5", single_zone(3, 4, 5, false), FileForm::Ascii, false, {0, 0, 0, 2}, "Single"},
      // Three leading integers look like one zone's sizes, but only a count and one 2-D
      // zone give the file's number of values.
      {"ASCII one 2-D zone of a multi-zone file", multi_2d, FileForm::Ascii, false, {0, 1, 0, 1}, "Single"},
      {"Fortran multi-zone 3-D iblanked double",
       fortran_double,
       FileForm::FortranBinary,
       false,
       {1, 1, 2, 2},
       "Double"},
      {"Fortran the other byte order", fortran_double, FileForm::FortranBinary, true, {1, 1, 2, 2}, "Double"},
      {"Fortran single zone 2-D",
       single_zone(4, 3, 1, true, 1),
       FileForm::FortranBinary,
       false,
       {1, 0, 2, 1},
       "Single"},
      {"Fortran single zone 3-D", single_zone(4, 3, 2, false), FileForm::FortranBinary, false, {0, 0, 2, 2}, "Single"},
      {"C binary single zone", single_zone(3, 4, 5, false), FileForm::CBinary, false, {0, 0, 1, 2}, "Single"},
      {"C binary multi-zone iblanked double", c_double, FileForm::CBinary, false, {1, 1, 1, 2}, "Double"},
      {"C binary iblanked single", single_zone(3, 4, 5, true), FileForm::CBinary, true, {1, 0, 1, 2}, "Single"},
  };
  for (const Case& c : cases) {
    plot3d_grid_precision = plot3d_qr_precision = -1;
    swap_bytes = c.foreign ? 1 : 0;
    dir_.put("t.xyz", c.grid.bytes(c.form, c.foreign));
    EXPECT_EQ(divine("t.xyz"), c.want) << c.what;
    EXPECT_EQ(out_, std::string("  Grid file ") + c.precision_line + " Precision\n  Setting QR to " + c.precision_line +
                        " Precision also\n")
        << c.what;
    EXPECT_EQ(plot3d_qr_precision, plot3d_grid_precision) << c.what;
  }
  // What the test cannot open is answered with the defaults.
  EXPECT_EQ(divine("missing.xyz"), (std::array<int, 4>{0, 0, 1, 2}));
}

TEST_F(Plot3dSettings, PrecisionsSetByHandStay) {
  dir_.put("s.xyz", single_zone(3, 4, 5, false).bytes(FileForm::CBinary));
  send_int_to(set_plot3d_grid_precision, 1);
  EXPECT_EQ(plot3d_grid_precision, 1);
  divine("s.xyz");
  EXPECT_EQ(out_,
            "  ** GRID FILE MANUALLY SET TO: Double Precision\n  Grid file was divined as Single Precision\n"
            "  Setting QR to Double Precision also\n");
  EXPECT_EQ(plot3d_grid_precision, 1);
  EXPECT_EQ(plot3d_qr_precision, 1);
  // "plot3d_qr_precision" 0 keeps the solution files single whatever a test divines.
  send_int_to(set_plot3d_qr_precision, 0);
  Plot3dGrid d = test::two_zone_grid();
  d.dbl = true;
  dir_.put("d.xyz", d.bytes(FileForm::FortranBinary));
  plot3d_grid_precision = -1;
  divine("d.xyz");
  EXPECT_EQ(out_, "  Grid file Double Precision\n  ** QR FILE MANUALLY SET TO: Single Precision\n");
  EXPECT_EQ(plot3d_qr_precision, 0);
}

TEST_F(Plot3dSettings, FortranZoneCountPastTheTableIsAnsweredByItsFirstRecord) {
  // [4][400][4]: 400 zones take 1206 header words, past what the integer rule holds.
  Plot3dGrid g;
  g.iblanked = false;
  for (int z = 0; z < 400; ++z) g.zones.push_back(test::lattice_zone(2, 2, 2, z));
  dir_.put("many.xyz", g.bytes(FileForm::FortranBinary));
  EXPECT_EQ(divine("many.xyz"), (std::array<int, 4>{0, 1, 2, 2}));
  // A file that holds the counts and sizes and nothing more is no grid of any form.
  test::FixtureWriter w(FileForm::FortranBinary);
  w.ints({400});
  w.ints(std::vector<int32_t>(1200, 2));
  dir_.put("sizes.xyz", w.bytes());
  EXPECT_EQ(divine("sizes.xyz"), (std::array<int, 4>{0, 0, 1, 2}));
}

// Multi-zone grids whose first reals look like small ints where the iblank values could
// stand (a float 0.0 after the first zone, the low half of a double such as 0.25 half-way
// through its reals), and whole-number ASCII grids whose coordinates read as integers:
// each is told by the size it has, and loads the coordinates written.
TEST_F(Plot3dSettings, GridsAreToldByTheSizeTheirHeaderGives) {
  auto grid = [](bool iblanked, bool dbl, int code, double shift) {
    Plot3dGrid g;
    g.iblanked = iblanked;
    g.dbl = dbl;
    g.dim_code = code;
    const int K = code == 2 ? 3 : 1;
    g.zones = {test::lattice_zone(4, 3, K), test::lattice_zone(3, 2, K, 10.0)};
    for (test::Plot3dZone& z : g.zones) {
      for (double& x : z.x) x += shift;
      z.iblank[1] = 0;
    }
    return g;
  };
  Plot3dGrid whole_single = grid(true, false, 2, 0.0);
  whole_single.multi = false;
  whole_single.zones.resize(1);
  struct Case {
    const char* what;
    Plot3dGrid grid;
    FileForm form;
    bool foreign;
    std::array<int, 4> want;
    int precision;
  };
  const auto C = FileForm::CBinary;
  std::vector<Case> cases = {
      {"C single, 0.0 after the first zone", grid(false, false, 2, 0.0), C, false, {0, 1, 1, 2}, 0},
      {"C double from 0.25", grid(false, true, 2, 0.25), C, false, {0, 1, 1, 2}, 1},
      {"C double from 0.25, other byte order", grid(false, true, 2, 0.25), C, true, {0, 1, 1, 2}, 1},
      {"C double from 0.0, iblanked", grid(true, true, 2, 0.0), C, false, {1, 1, 1, 2}, 1},
      {"C single from 0.25, iblanked", grid(true, false, 2, 0.25), C, false, {1, 1, 1, 2}, 0},
      {"C 2-D double from 0.0", grid(false, true, 1, 0.0), C, false, {0, 1, 1, 1}, 1},
      {"Fortran double from 0.25", grid(false, true, 2, 0.25), FileForm::FortranBinary, true, {0, 1, 2, 2}, 1},
      {"ASCII whole numbers", grid(false, false, 2, 0.0), FileForm::Ascii, false, {0, 1, 0, 2}, 0},
      {"ASCII whole numbers, 2-D iblanked", grid(true, false, 1, 0.0), FileForm::Ascii, false, {1, 1, 0, 1}, 0},
      {"ASCII whole numbers, one zone iblanked", whole_single, FileForm::Ascii, false, {1, 0, 0, 2}, 0},
  };
  for (Case& c : cases) c.grid.whole_numbers = true;
  for (const Case& c : cases) {
    start();
    swap_bytes = c.foreign ? 1 : 0;
    const std::string path = dir_.put("t.xyz", c.grid.bytes(c.form, c.foreign));
    const std::array<int, 4> got = divine("t.xyz");
    ASSERT_EQ(got, c.want) << c.what;
    EXPECT_EQ(plot3d_grid_precision, c.precision) << c.what;
    // "read geom" with the answer loads the coordinates written.
    const std::vector<int> replies = read_geom_of(path, std::vector<int>(got.begin(), got.end()));
    ASSERT_FALSE(replies.empty()) << c.what;
    ASSERT_EQ(replies.back(), 0) << c.what << out_;
    ASSERT_EQ(plot3d_zone_count, static_cast<int>(c.grid.zones.size())) << c.what;
    for (size_t z = 0; z < c.grid.zones.size(); ++z) {
      const test::Plot3dZone& zone = c.grid.zones[z];
      ASSERT_EQ(load_plot3d_zone_coords(static_cast<int>(z)), 0) << c.what;
      const std::vector<double>* rows[3] = {&zone.x, &zone.y, &zone.z};
      for (int r = 0; r <= c.grid.dim_code; ++r)
        for (size_t n = 0; n < rows[r]->size(); ++n)
          ASSERT_FLOAT_EQ(temp_arrays.coord[r][n], static_cast<float>((*rows[r])[n])) << c.what << " zone " << z;
      if (c.grid.iblanked) {
        EXPECT_EQ(temp_arrays.nid[1], 0) << c.what;
      }
    }
  }
}

// A grid that an independent mesher writes (gmsh's PLOT3D export: ASCII, multi-zone,
// whole coordinates written without a point) is told and loads. It runs only when asked
// for (VARNIX_TOOL_TESTS=1) on a machine with gmsh, never in the default run.
TEST_F(Plot3dSettings, GridWrittenByGmshIsToldAndLoads) {
  const char* asked = std::getenv("VARNIX_TOOL_TESTS");
  if (asked == nullptr || std::string(asked) != "1")
    GTEST_SKIP() << "tests on files of other tools run with VARNIX_TOOL_TESTS=1";
  if (std::system("command -v gmsh > /dev/null 2>&1") != 0) GTEST_SKIP() << "gmsh is not installed";
  // Two structured 4 x 3 quadrangle surfaces side by side, [0, 1] and [1, 2] in x.
  const std::string geo = dir_.put("two.geo",
                                   "Point(1) = {0, 0, 0}; Point(2) = {1, 0, 0}; Point(3) = {1, 1, 0};\n"
                                   "Point(4) = {0, 1, 0}; Point(5) = {2, 0, 0}; Point(6) = {2, 1, 0};\n"
                                   "Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};\n"
                                   "Line(5) = {2, 5}; Line(6) = {5, 6}; Line(7) = {6, 3};\n"
                                   "Curve Loop(1) = {1, 2, 3, 4}; Plane Surface(1) = {1};\n"
                                   "Curve Loop(2) = {5, 6, 7, -2}; Plane Surface(2) = {2};\n"
                                   "Transfinite Curve{1, 3, 5, 7} = 4; Transfinite Curve{2, 4, 6} = 3;\n"
                                   "Transfinite Surface{1, 2}; Recombine Surface{1, 2};\n");
  const std::string grid = dir_.file("two.p3d");
  const std::string command = "gmsh '" + geo + "' -2 -format p3d -o '" + grid + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::array<int, 4> got = divine("two.p3d");
  ASSERT_EQ(got, (std::array<int, 4>{0, 1, 0, 2}));
  const std::vector<int> replies = read_geom_of(grid, std::vector<int>(got.begin(), got.end()));
  ASSERT_EQ(replies, (std::vector<int>{0, 2, 4, 3, 1, 3, 4, 3, 1, 3, 0, 1, 1, 0})) << out_;
  // Each zone's x runs over its own unit in x, its y over [0, 1] and its z is 0.
  for (int z = 0; z < 2; ++z) {
    ASSERT_EQ(load_plot3d_zone_coords(z), 0);
    for (int n = 0; n < 12; ++n) {
      EXPECT_NEAR(temp_arrays.coord[0][n], z + (n % 4) / 3.0, 1e-6) << z << " " << n;
      EXPECT_NEAR(temp_arrays.coord[1][n], (n / 4) / 2.0, 1e-6) << z << " " << n;
      EXPECT_EQ(temp_arrays.coord[2][n], 0.0f);
    }
  }
}

TEST_F(Plot3dSettings, FreeMachNumber) {
  free_stream_header.fsmach = 0.75f;
  test::LinkPair lp;
  send_free_mach_number();
  float m = 0.0f;
  ASSERT_EQ(ccrflt(lp.peer(), 1, &m), 0);
  EXPECT_FLOAT_EQ(m, 0.75f);
}

}  // namespace
}  // namespace varnix
