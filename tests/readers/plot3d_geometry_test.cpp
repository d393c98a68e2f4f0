// The PLOT3D geometry entry of "read geom": every form, byte order, precision and
// dimension code gives the same zone replies, tables and records; the file record, the
// boundary names and "dataset info"; and the files it refuses, each with its status, the
// reply shape kept and the data set loaded before left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/native/dataset_files.h"
#include "server/native/geometry_file.h"
#include "server/readers/free_stream.h"
#include "server/readers/plot3d/plot3d_grid.h"
#include "server/readers/plot3d/plot3d_parts.h"
#include "server/results/dataset_info.h"
#include "server/store/block_model.h"
#include "server/store/boundary_parts.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"
#include "tests/readers/plot3d_fixture.h"

namespace varnix {
namespace {

using test::FileForm;
using test::Plot3dGrid;

class Plot3dGeometry : public ::testing::Test, protected test::Plot3dFrame {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { test::reset_all_state(); }
};

// The grid of the cases in the layout of a dimension code: code 1 keeps the zones' I and
// J planes at k = 0, code 0 their i row.
Plot3dGrid grid_with_code(int code) {
  Plot3dGrid g = test::two_zone_grid();
  g.dim_code = code;
  for (test::Plot3dZone& z : g.zones) {
    if (code < 2) z.K = 1;
    if (code < 1) z.J = 1;
    const size_t n = static_cast<size_t>(z.nodes());
    z.x.resize(n);
    z.y.resize(n);
    z.z.resize(n);
    z.iblank.resize(n);
  }
  return g;
}

TEST_F(Plot3dGeometry, EveryFormOrderAndPrecisionGivesTheSameZones) {
  struct Form {
    FileForm form;
    bool foreign, crlf;
  };
  const Form forms[] = {{FileForm::Ascii, false, false},         {FileForm::Ascii, false, true},
                        {FileForm::CBinary, false, false},       {FileForm::CBinary, true, false},
                        {FileForm::FortranBinary, false, false}, {FileForm::FortranBinary, true, false}};
  for (int code : {2, 1, 0})
    for (const Form& f : forms)
      for (int precision : {0, 1, -1}) {
        start();
        Plot3dGrid g = grid_with_code(code);
        g.dbl = precision != 0;
        plot3d_grid_precision = precision;
        swap_bytes = f.foreign ? 1 : 0;
        const std::string what = "code " + std::to_string(code) + " form " + std::to_string(static_cast<int>(f.form)) +
                                 (f.foreign ? " foreign" : "") + (f.crlf ? " crlf" : "") + " precision " +
                                 std::to_string(precision);
        const std::string path = dir_.put("g.xyz", g.bytes(f.form, f.foreign, f.crlf));
        const std::vector<int> got = read_geom_of(path, g.flags(f.form));
        const int J0 = code >= 1 ? 4 : 1, K0 = code == 2 ? 3 : 1, J1 = code >= 1 ? 3 : 1;
        // Zone 0 holds 1, 0, -1 and 2 (both classes' values) unless its first row is all
        // there is; zone 1 is all visible.
        const int class0 = 2;
        EXPECT_EQ(got, (std::vector<int>{0, 2, 5, J0, K0, class0, 3, J1, 1, 1, 0, 1, 1, 0})) << what << out_;
        EXPECT_EQ(plot3d_zone_nodes[0], 5 * J0 * K0) << what;
        EXPECT_EQ(plot3d_zone_cells[0], code == 0 ? 4 : code == 1 ? 12 : 24) << what;
        EXPECT_EQ(block_count, 2) << what;
        EXPECT_EQ(Kdim[0], K0) << what;
        EXPECT_EQ(plot3d_zone_first_node[1], 5 * J0 * K0) << what;
        EXPECT_FLOAT_EQ(model_extents[1], 4.0f) << what;
        if (code >= 1) {
          EXPECT_FLOAT_EQ(model_extents[3], 1.5f) << what;
        }
        if (code == 2) {
          EXPECT_FLOAT_EQ(model_extents[5], 10.0f) << what;
        }
        ASSERT_EQ(Pbuild.size(), 3u) << what;
        EXPECT_STREQ(Pbuild[2].description, "Zone 2") << what;
        EXPECT_EQ(Pbuild[1].kind, 2) << what;
        EXPECT_EQ(Pbuild[1].iblank_class, class0) << what;
        EXPECT_EQ(Extpn_to_filepn[2], 2) << what;
        // The zone loads back what the file holds.
        ASSERT_EQ(load_plot3d_zone_coords(0), 0) << what;
        EXPECT_FLOAT_EQ(temp_arrays.coord[0][4], 4.0f) << what;
        EXPECT_EQ(temp_arrays.nid[1], -1) << what;
        ASSERT_EQ(load_plot3d_zone_coords(1), 0) << what;
        EXPECT_FLOAT_EQ(temp_arrays.coord[2][0], code == 2 ? 10.0f : 0.0f) << what;
      }
}

TEST_F(Plot3dGeometry, FileRecordBoundaryNamesAndDatasetInfo) {
  free_stream_header.fsmach = 0.8f;
  load(test::two_zone_grid());
  EXPECT_FLOAT_EQ(free_stream_header.fsmach, 1.0f);
  ASSERT_EQ(Q_files.count, 1);
  const QFILES& q = Q_files.entries[0];
  ASSERT_EQ(q.line_count, 3);
  EXPECT_STREQ(q.f_desc[0].data(), "2");
  EXPECT_STREQ(q.f_desc[1].data(), "5 4 3");
  EXPECT_STREQ(q.f_desc[2].data(), "3 3 1");
  EXPECT_EQ(q.size, static_cast<int>(test::two_zone_grid().bytes(FileForm::CBinary).size()));
  // -1 occurs twice, 2 once: each is named once.
  ASSERT_EQ(bnd_count, 2);
  EXPECT_STREQ(Bnd_list[0].data(), "Between (-1)");
  EXPECT_STREQ(Bnd_list[1].data(), "IntBnd (2)");
  EXPECT_EQ(Node_Labels, 1);
  EXPECT_EQ(Element_Labels, 1);

  test::LinkPair lp;
  dataset_info();
  float e[6];
  for (float& v : e) ccrflt(lp.peer(), 1, &v);
  int grid = 0, nodes = 0, dims[3], total = 0, used = 0;
  ccrint(lp.peer(), 1, &grid);
  ccrint(lp.peer(), 1, &nodes);
  for (int& d : dims) ccrint(lp.peer(), 1, &d);
  ccrint(lp.peer(), 1, &total);
  ccrint(lp.peer(), 1, &used);
  EXPECT_EQ(nodes, 60 + 9);
  EXPECT_EQ(total, 24 + 4);
  EXPECT_EQ(used, 1);
  char name[31] = {};
  int len = 0, count = 0;
  ccrstr(lp.peer(), 1, name, 30, &len);
  ccrint(lp.peer(), 1, &count);
  EXPECT_STREQ(name, "Original cells");
  EXPECT_EQ(count, 28);

  // A second data set counts its own zones only.
  load(test::two_zone_grid(), FileForm::CBinary, "again.xyz");
  EXPECT_EQ(element_count_summary.total, 28);
  EXPECT_EQ(block_node_total, 69);
}

TEST_F(Plot3dGeometry, SingleZoneFileHasNoCountRecord) {
  Plot3dGrid g;
  g.multi = false;
  g.iblanked = false;
  g.zones = {test::lattice_zone(3, 2, 2)};
  load(g, FileForm::FortranBinary);
  ASSERT_EQ(Q_files.entries[0].line_count, 1);
  EXPECT_STREQ(Q_files.entries[0].f_desc[0].data(), "3 2 2");
  EXPECT_EQ(Pbuild[1].kind, 1);
  EXPECT_EQ(Pbuild[1].iblank_class, 3);
}

// An ASCII grid's numbers read as the C library reads them, in every spelling: signs,
// exponents, no leading or trailing digit, values that touch, hexadecimal, beyond the float
// range, tabs and carriage returns; and the spellings it refuses.
TEST_F(Plot3dGeometry, AsciiNumbersInEverySpelling) {
  const std::vector<std::string> reals = {"+1.5",   "-2.5e-1", ".5",    "5.",     "1.0E+00", "-2.0E+00",
                                          "0x1p-2", "1e-50",   "1e-40", "3.4e39", "1E5",     "-0"};
  std::string text = "1\n4 1 1\n";
  for (size_t n = 0; n < reals.size(); ++n) text += reals[n] + (n == 4 ? "" : n % 3 == 2 ? "\r\n" : "\t");
  text += " +1 -1\n0\n1";
  const std::vector<int> flags = {1, 1, 0, 2};
  ASSERT_EQ(read_geom_of(dir_.put("spell.xyz", text), flags).back(), 0) << out_;
  ASSERT_EQ(load_plot3d_zone_coords(0), 0);
  for (size_t n = 0; n < reals.size(); ++n) {
    const float want = std::strtof(reals[n].c_str(), nullptr);
    const float got = temp_arrays.coord[static_cast<int>(n / 4)][n % 4];
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << reals[n] << " read as " << got;
  }
  EXPECT_EQ(temp_arrays.nid[0], 1);
  EXPECT_EQ(temp_arrays.nid[1], -1);
  EXPECT_EQ(temp_arrays.nid[2], 0);
  EXPECT_EQ(temp_arrays.nid[3], 1);
  // The scan read the same values.
  EXPECT_EQ(model_extents[0], -0.25f);
  EXPECT_EQ(model_extents[1], 5.0f);
  EXPECT_EQ(model_extents[2], -2.0f);
  EXPECT_EQ(Pbuild[1].iblank_class, 2);

  const struct {
    const char* what;
    std::string text;
  } refused[] = {
      {"an exponent mark without digits", "1\n3 1 1\n1.5e 1 2 3 4 5 6 7 8 1 1 1\n"},
      {"two signs", "1\n3 1 1\n++1 1 2 3 4 5 6 7 8 1 1 1\n"},
      {"a comma", "1\n3 1 1\n1,5 1 2 3 4 5 6 7 8 1 1 1\n"},
      {"an iblank value with a fraction", "1\n3 1 1\n0 1 2 3 4 5 6 7 8 1.5 1 1\n"},
      {"an iblank value past the int range", "1\n3 1 1\n0 1 2 3 4 5 6 7 8 1 4294967296 1\n"},
      {"a value missing", "1\n3 1 1\n0 1 2 3 4 5 6 7 8 1 1      \n"},
  };
  for (const auto& c : refused) {
    const std::vector<int> got = read_geom_of(dir_.put("bad.xyz", c.text), flags);
    EXPECT_EQ(got, (std::vector<int>{0, 0, 0, 1, 1, 3})) << c.what << out_;
    EXPECT_EQ(plot3d_grid_name, dir_.file("spell.xyz")) << c.what;
  }
}

// Files that are refused: each gets its status, the client its replies in shape, and the
// data set read before keeps its zones and its grid file.
TEST_F(Plot3dGeometry, HostileFilesKeepTheReplyShapeAndTheDataSet) {
  load(test::two_zone_grid(), FileForm::CBinary, "good.xyz");
  set_tspan_cur_step(0, 0, 0.0f);
  ASSERT_EQ(plot3d_part_builder(1, 1, 0, 2, 1, 0, 2, 1, 0, 0, 1, 1), 0);
  std::FILE* kept = plot3d_grid_file;
  auto words = [](std::vector<int32_t> w) {
    test::FixtureWriter f(FileForm::CBinary);
    for (int32_t v : w) f.raw(std::string(reinterpret_cast<const char*>(&v), 4));
    return f.bytes();
  };
  auto fortran = [](std::vector<int32_t> w) {
    std::string s;
    for (int32_t v : w) s.append(reinterpret_cast<const char*>(&v), 4);
    return s;
  };
  const Plot3dGrid base = test::two_zone_grid();
  std::string cut = base.bytes(FileForm::CBinary);
  cut.resize(cut.size() - 8);
  // Bytes after the last zone, and a double grid read as single: neither is the grid its
  // form and precision say.
  const std::string padded = base.bytes(FileForm::CBinary) + std::string(4, '\0');
  Plot3dGrid dbl = base;
  dbl.dbl = true;
  std::string fortran_lie = base.bytes(FileForm::FortranBinary);
  // The first zone's record claims 4 bytes fewer than it holds.
  const size_t at = 12 + 32;
  int32_t len = 0;
  std::memcpy(&len, fortran_lie.data() + at, 4);
  len -= 4;
  std::memcpy(fortran_lie.data() + at, &len, 4);
  struct Case {
    const char* what;
    std::string bytes;
    FileForm form;
    std::vector<int> want;  // after the acceptance 0
    int iblanked = 1;
  };
  const std::vector<int> flags_c = {1, 1, 1, 2};
  const Case cases[] = {
      {"first int -1", words({-1, 1, 2, 2}), FileForm::CBinary, {1, 0, 1, 1, 3}},
      {"first int 10001", words({10001, 1, 2, 2}), FileForm::CBinary, {1, 0, 1, 1, 3}},
      {"zone count 0", words({0, 2, 2, 2}), FileForm::CBinary, {0, 0, 0, 1, 1, 5}},
      {"zone count 5001", words({5001, 2, 2, 2}), FileForm::CBinary, {0, 0, 0, 1, 1, 3}},
      {"I J K past 2^31", words({1, 2000, 2000, 1000}), FileForm::CBinary, {0, 0, 0, 1, 1, 3}},
      {"I J K whose product wraps 64 bits to 0",
       words({1, 1 << 21, 1 << 21, 1 << 22}),
       FileForm::CBinary,
       {0, 0, 0, 1, 1, 3}},
      {"an ASCII zone whose product wraps 64 bits to 0",
       "1\n2097152 2097152 4194304\n",
       FileForm::Ascii,
       {0, 0, 0, 1, 1, 3}},
      {"an ASCII zone of more values than the file holds",
       "1\n100 100 100\n0.0 1.0 2.0\n",
       FileForm::Ascii,
       {0, 0, 0, 1, 1, 3}},
      {"an ASCII zone with a word among its coordinates",
       "1\n2 2 2\n0.5 0.5 0.5 0.5 x 0.5 0.5 0.5 0.5 0.5 0.5 0.5\n0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5\n",
       FileForm::Ascii,
       {0, 0, 0, 1, 1, 3},
       0},
      {"a size of 0", words({1, 2, 0, 2}), FileForm::CBinary, {0, 0, 0, 1, 1, 3}},
      {"a zone past the end", cut, FileForm::CBinary, {0, 0, 0, 1, 1, 3}},
      {"bytes after the zones", padded, FileForm::CBinary, {0, 0, 0, 1, 1, 3}},
      {"double reals read as single", dbl.bytes(FileForm::CBinary), FileForm::CBinary, {0, 0, 0, 1, 1, 3}},
      {"Fortran double reals read as single",
       dbl.bytes(FileForm::FortranBinary),
       FileForm::FortranBinary,
       {0, 0, 0, 1, 1, 3}},
      {"Fortran length 10000", fortran({10000, 2, 10000}), FileForm::FortranBinary, {1, 0, 1, 1, 3}},
      {"Fortran trailer differs", fortran({4, 2, 8}), FileForm::FortranBinary, {1, 0, 1, 1, 3}},
      {"Fortran zone length lies", fortran_lie, FileForm::FortranBinary, {0, 0, 0, 1, 1, 3}},
      {"Fortran zone count -3", fortran({4, -3, 4}), FileForm::FortranBinary, {0, 0, 0, 1, 1, 5}},
  };
  for (const Case& c : cases) {
    std::vector<int> flags = flags_c;
    flags[0] = c.iblanked;
    flags[2] = static_cast<int>(c.form);
    const std::vector<int> got = read_geom_of(dir_.put("bad.xyz", c.bytes), flags);
    EXPECT_EQ(got, c.want) << c.what << out_;
    EXPECT_EQ(plot3d_zone_count, 2) << c.what;
    EXPECT_EQ(Idim[0], 5) << c.what;
    EXPECT_EQ(plot3d_grid_file, kept) << c.what;
    EXPECT_EQ(plot3d_grid_name, dir_.file("good.xyz")) << c.what;
    ASSERT_EQ(load_plot3d_zone_coords(0), 0) << c.what;
    EXPECT_EQ(part_count, 1) << c.what;
    EXPECT_EQ(Pbuild.size(), 3u) << c.what;
  }
  // A missing file: 1, then status 2.
  EXPECT_EQ(read_geom_of(dir_.file("missing.xyz"), flags_c), (std::vector<int>{1, 0, 1, 1, 2}));
  // A flag list of another length is read to its end and refused.
  EXPECT_EQ(read_geom_of(dir_.file("good.xyz"), {1, 1, 1, 2, 0}), (std::vector<int>{1, 0, 1, 1, 3}));
}

// A zone of more values than one read piece, in both byte orders and both binary forms:
// the scan's extents, kept rows and iblank values (those of the file) and the zone's class
// are the same bit for bit, with the extremes in the second piece, at a vector block's
// tail and at the last node, and values -0.0 and 0.0 whose order decides the minimum's sign.
TEST_F(Plot3dGeometry, LargeZoneScansTheSameInEitherByteOrder) {
  Plot3dGrid g;
  g.multi = false;
  test::Plot3dZone z = test::lattice_zone(41, 40, 41);
  const size_t n = static_cast<size_t>(z.nodes());
  uint32_t seed = 7;
  for (size_t m = 0; m < n; ++m) {
    seed = seed * 1664525u + 1013904223u;
    z.x[m] = static_cast<double>(static_cast<float>((seed >> 8) % 20001) / 1000.0f - 10.0f);
    z.iblank[m] = m % 97 == 3 ? 0 : m % 389 == 5 ? 2 : m % 1013 == 9 ? -1 : 1;
  }
  z.x[66001] = 31.5;
  z.x[n - 1] = -12.25;
  z.y[65536 + 31] = -0.0;
  z.y[65536 + 64] = 0.0;
  z.y[n - 2] = 99.0;
  g.zones = {z};
  struct Scan {
    float extents[6];
    std::vector<float> rows[3];
    std::vector<int32_t> iblank;
    int klass;
  };
  auto scan = [&](FileForm form, bool foreign) {
    start();
    swap_bytes = foreign ? 1 : 0;
    SCOPED_TRACE(testing::Message() << "form " << static_cast<int>(form) << (foreign ? " foreign" : ""));
    plot3d_grid_precision = 0;
    const std::vector<int> got = read_geom_of(dir_.put("large.xyz", g.bytes(form, foreign)), g.flags(form));
    EXPECT_EQ(got.back(), 0) << out_;
    Scan s{};
    std::copy(std::begin(model_extents), std::end(model_extents), s.extents);
    Array1<float> rows[3];
    Plot3dKeptRecords kept;
    EXPECT_TRUE(take_scanned_plot3d_zone(0, rows, &kept));
    for (int c = 0; c < 3; ++c) s.rows[c].assign(rows[c].begin(), rows[c].end());
    // Node t's value is in record t.
    for (size_t t = 1; t < kept.records.size(); ++t) s.iblank.push_back(kept.records[t].value);
    s.klass = plot3d_zone_iblank_class[0];
    return s;
  };
  const Scan want = scan(FileForm::CBinary, false);
  EXPECT_EQ(want.extents[0], -12.25f);
  EXPECT_EQ(want.extents[1], 31.5f);
  EXPECT_EQ(want.extents[3], 99.0f);
  EXPECT_EQ(want.klass, 2);
  ASSERT_EQ(want.iblank.size(), n);
  // The kept values are the file's, node for node, wherever the block holds them.
  EXPECT_EQ(want.iblank, z.iblank);
  for (FileForm form : {FileForm::CBinary, FileForm::FortranBinary})
    for (bool foreign : {false, true}) {
      const Scan got = scan(form, foreign);
      const std::string what = "form " + std::to_string(static_cast<int>(form)) + (foreign ? " foreign" : "");
      EXPECT_EQ(std::memcmp(got.extents, want.extents, sizeof want.extents), 0) << what;
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(got.rows[c].size(), want.rows[c].size()) << what;
        EXPECT_EQ(std::memcmp(got.rows[c].data(), want.rows[c].data(), want.rows[c].size() * sizeof(float)), 0)
            << what << " component " << c;
      }
      EXPECT_EQ(got.iblank, want.iblank) << what;
      EXPECT_EQ(got.klass, want.klass) << what;
    }
}

// A zone's class and its boundary names come from every value of the zone, wherever it
// lies: within a run of eight that the scan takes at once or in the run's tail, in either
// byte order, one value standing out among values all 1 (or all 0).
TEST_F(Plot3dGeometry, OneIblankValueAnywhereSetsTheClassAndTheNames) {
  struct Case {
    int fill, at, value, klass;
    const char* name;  // the one boundary name, or null for none
  };
  // The zone of 5 x 5 nodes: three runs of eight, then node 24 alone.
  const Case cases[] = {{1, 3, 2, 1, "IntBnd (2)"},     {1, 17, 3, 1, "IntBnd (3)"},
                        {1, 24, -1, 1, "Between (-1)"}, {1, 9, -7000, 1, "Between (-7000)"},
                        {1, 5, 0, 2, nullptr},          {1, 24, 0, 2, nullptr},
                        {0, 13, 1, 2, nullptr},         {0, 0, 0, 0, nullptr},
                        {0, 22, 7, 0, "IntBnd (7)"}};
  for (const Case& c : cases)
    for (bool foreign : {false, true}) {
      SCOPED_TRACE(testing::Message() << "value " << c.value << " at " << c.at << " among " << c.fill
                                      << (foreign ? ", foreign" : ""));
      start();
      swap_bytes = foreign ? 1 : 0;
      Plot3dGrid g;
      g.multi = false;
      test::Plot3dZone z = test::lattice_zone(5, 5, 1);
      std::fill(z.iblank.begin(), z.iblank.end(), c.fill);
      z.iblank[static_cast<size_t>(c.at)] = c.value;
      g.zones = {z};
      plot3d_grid_precision = 0;
      const std::vector<int> got =
          read_geom_of(dir_.put("one.xyz", g.bytes(FileForm::CBinary, foreign)), g.flags(FileForm::CBinary));
      ASSERT_FALSE(got.empty());
      ASSERT_EQ(got.back(), 0) << out_;
      EXPECT_EQ(plot3d_zone_iblank_class[0], c.klass);
      ASSERT_EQ(bnd_count, c.name != nullptr ? 1 : 0);
      if (c.name != nullptr) {
        EXPECT_STREQ(Bnd_list[0].data(), c.name);
      }
    }
}

}  // namespace
}  // namespace varnix
