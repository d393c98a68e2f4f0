// The PLOT3D reader's parts: "create plot3d part" over a zone's ranges, steps and iblank
// selections, zone lists, flat zones, the requests it refuses with the exchange kept,
// "stop plot3d parts" and the rebuild of "update struct parts".
#include <gtest/gtest.h>

#include <array>

#include "server/core/platform_pool.h"
#include "server/native/file_parts.h"
#include "server/readers/plot3d/plot3d_grid.h"
#include "server/readers/plot3d/plot3d_parts.h"
#include "server/results/struct_parts.h"
#include "server/store/block_model.h"
#include "server/store/element_types.h"
#include "server/store/iblanking.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "tests/readers/plot3d_fixture.h"

namespace varnix {
namespace {

using test::FileForm;
using test::Plot3dGrid;

class Plot3dParts : public ::testing::Test, protected test::Plot3dFrame {
 protected:
  void SetUp() override {
    start();
    set_tspan_cur_step(0, 0, 0.0f);
  }
  void TearDown() override { test::reset_all_state(); }

  // "create plot3d part" with 1-based ranges: the middle reply and the status.
  std::array<int, 2> create(int number, std::vector<int> r9, std::vector<int> zones, int select, int announced = -1) {
    test::LinkPair lp;
    ccsint(lp.peer(), number);
    ccsiar(lp.peer(), r9.data(), static_cast<int>(r9.size()));
    ccsint(lp.peer(), announced < 0 ? static_cast<int>(zones.size()) : announced);
    ccsiar(lp.peer(), zones.data(), static_cast<int>(zones.size()));
    ccsint(lp.peer(), select);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    create_plot3d_part();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    std::array<int, 2> reply{-99, -99};
    EXPECT_EQ(ccrint(lp.peer(), 1, &reply[0]), 0);
    EXPECT_EQ(ccrint(lp.peer(), 1, &reply[1]), 0);
    EXPECT_EQ(lp.pending_bytes(), 0);
    return reply;
  }
  PART& part(int number) { return *part_at(part_slot(number)); }
  uint32_t state(int number, int cell) {
    return (*part(number).iblank)[static_cast<size_t>(cell)].cell_code & CELL_STATE_MASK;
  }
};

TEST_F(Plot3dParts, WholeZoneAndSteppedRanges) {
  Plot3dGrid g;
  g.zones = {test::lattice_zone(10, 2, 2)};
  g.iblanked = false;
  load(g, FileForm::FortranBinary);
  ASSERT_EQ(create(1, {1, 10, 1, 1, 2, 1, 1, 2, 1}, {1}, 2), (std::array<int, 2>{0, 0}));
  const PART& whole = part(1);
  EXPECT_TRUE(whole.fnode_map.empty());
  EXPECT_EQ(whole.loaded, 0);
  EXPECT_EQ(whole.nnode, 40);
  EXPECT_EQ(whole.structured_kind, 1);
  EXPECT_EQ(whole.file_lab_num, 1u);
  EXPECT_STREQ(whole.description, "block 1");
  EXPECT_FLOAT_EQ((*whole.coords)[0][10], 9.0f);
  EXPECT_FLOAT_EQ((*whole.coords)[2][40], 2.0f);
  EXPECT_EQ(whole.nodeid[40], 40);
  EXPECT_EQ(whole.eleid[HEXA8][8], 9);
  EXPECT_EQ(plot3d_parts_built, 1);
  EXPECT_EQ(plot3d_zone_elem_type[0], HEXA8);
  EXPECT_EQ(plot3d_loaded_zone, -1);

  ASSERT_EQ(create(2, {1, 10, 4, 1, 2, 1, 1, 2, 1}, {1}, 2)[1], 0);
  const PART& stepped = part(2);
  EXPECT_EQ(std::vector<int32_t>(stepped.ijk[0].grid->begin(), stepped.ijk[0].grid->end()),
            (std::vector<int32_t>{0, 4, 8, 9}));
  EXPECT_EQ(stepped.loaded, 1);
  ASSERT_FALSE(stepped.fnode_map.empty());
  EXPECT_EQ(stepped.fnode_map[4], 10);
  EXPECT_FLOAT_EQ((*stepped.coords)[0][4], 9.0f);
  EXPECT_EQ(stepped.num_cells, 3);
  EXPECT_EQ(plot3d_imax, 9);
  EXPECT_EQ(plot3d_istep, 4);
}

// The first whole part of zone 1 takes the values the scan of "read geom" read; the next
// reads them from the file. Both parts are the same, value for value, in every form.
// A whole part of the zone the scan kept (its rows, its iblank values and the records the
// scan took aside while it read the coordinates, on a second processor when there is one)
// is the part of the zone read again from the file, record for record, and the same
// whatever the size of the worker pool, its extents included.
TEST_F(Plot3dParts, WholeZoneFromTheScanIsTheZoneOfTheFile) {
  struct Case {
    const char* what;
    FileForm form;
    bool dbl, iblanked;
    int dim_code;
  };
  const Case cases[] = {
      {"C binary", FileForm::CBinary, false, true, 2},
      {"C binary doubles", FileForm::CBinary, true, true, 2},
      {"Fortran", FileForm::FortranBinary, false, true, 2},
      {"Fortran, no iblank", FileForm::FortranBinary, true, false, 2},
      {"ASCII", FileForm::Ascii, false, true, 2},
      {"two indices", FileForm::CBinary, false, true, 1},
  };
  // What a pool size gives: the kept part's rows, its records as bytes, and the extents.
  struct Built {
    std::vector<float> rows[3];
    std::vector<unsigned char> records;
    std::vector<float> extents;
  };
  auto bytes_of = [](const PART& p) {
    std::vector<unsigned char> b;
    if (!p.iblank) return b;
    const auto* at = reinterpret_cast<const unsigned char*>(p.iblank->data());
    b.assign(at, at + p.iblank->size() * sizeof(IBLANK_REC));
    return b;
  };
  const int pool = plat_pool_size();
  for (const Case& c : cases) {
    std::vector<Built> by_pool;
    for (int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << c.what << ", pool of " << threads);
      plat_pool_set_size(threads);
      start();
      set_tspan_cur_step(0, 0, 0.0f);
      Plot3dGrid g = test::two_zone_grid();
      if (c.dim_code == 1) {
        g.zones[0] = test::lattice_zone(5, 12, 1);
        g.zones[0].iblank[1] = -1;
        g.zones[1] = test::lattice_zone(3, 3, 1);
      }
      g.dbl = c.dbl;
      g.iblanked = c.iblanked;
      g.dim_code = c.dim_code;
      for (test::Plot3dZone& z : g.zones)
        for (size_t n = 0; n < z.x.size(); ++n) z.x[n] += 0.1 * static_cast<double>(n);
      load(g, c.form);
      const std::vector<int> r9 =
          c.dim_code == 2 ? std::vector<int>{1, 5, 1, 1, 4, 1, 1, 3, 1} : std::vector<int>{1, 5, 1, 1, 12, 1, 1, 1, 1};
      ASSERT_EQ(create(1, r9, {1}, 1)[1], 0);
      ASSERT_EQ(create(2, r9, {1}, 1)[1], 0);
      const PART& kept = part(1);
      const PART& read = part(2);
      ASSERT_EQ(kept.nnode, 60);
      ASSERT_EQ(read.nnode, 60);
      for (size_t a = 0; a < 3; ++a) EXPECT_EQ((*kept.coords)[a], (*read.coords)[a]) << "axis " << a;
      EXPECT_FLOAT_EQ((*kept.coords)[0][2], static_cast<float>(1.1));
      if (c.dim_code == 1) {
        EXPECT_EQ((*kept.coords)[2][60], 0.0f);
      }
      ASSERT_EQ(static_cast<bool>(kept.iblank), c.iblanked);
      Built b;
      for (size_t a = 0; a < 3; ++a) b.rows[a].assign((*kept.coords)[a].begin(), (*kept.coords)[a].end());
      b.records = bytes_of(kept);
      b.extents.assign(std::begin(model_extents), std::end(model_extents));
      by_pool.push_back(b);
      if (!c.iblanked) continue;
      ASSERT_EQ(kept.iblank->size(), read.iblank->size());
      for (size_t t = 0; t < kept.iblank->size(); ++t) {
        EXPECT_EQ((*kept.iblank)[t].value, (*read.iblank)[t].value) << "record " << t;
        EXPECT_EQ((*kept.iblank)[t].cell_code, (*read.iblank)[t].cell_code) << "record " << t;
      }
      EXPECT_EQ((*kept.iblank)[2].value, -1);
    }
    ASSERT_EQ(by_pool.size(), 2u) << c.what;
    for (size_t a = 0; a < 3; ++a) EXPECT_EQ(by_pool[0].rows[a], by_pool[1].rows[a]) << c.what << " axis " << a;
    EXPECT_EQ(by_pool[0].records, by_pool[1].records) << c.what;
    EXPECT_EQ(by_pool[0].extents, by_pool[1].extents) << c.what;
  }
  plat_pool_set_size(pool);
}

// Memory that cannot be had at any step of the whole part of a kept iblanked zone (the
// records the scan took aside among them) fails the part and leaves none behind; with all
// of it had, the part is that of the zone read again.
TEST_F(Plot3dParts, AWholeZonePartShortOfMemoryIsNotMade) {
  auto build = [](int number) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = plot3d_part_builder(number, 0, 0, 4, 1, 0, 3, 1, 0, 2, 1, 1);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return status;
  };
  for (long n = 1; n < 100; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    start();
    set_tspan_cur_step(0, 0, 0.0f);
    load(test::two_zone_grid());
    plot3d_iblank_select = 1;
    alloc_fail_after(n);
    const int status = build(1);
    alloc_fail_after(0);
    if (status != 0) {
      EXPECT_LT(part_slot(1), 0);
      continue;
    }
    ASSERT_EQ(build(2), 0);
    ASSERT_TRUE(part(1).iblank && part(2).iblank);
    ASSERT_EQ(part(1).iblank->size(), part(2).iblank->size());
    for (size_t t = 0; t < part(1).iblank->size(); ++t) {
      EXPECT_EQ((*part(1).iblank)[t].value, (*part(2).iblank)[t].value) << "record " << t;
      EXPECT_EQ((*part(1).iblank)[t].cell_code, (*part(2).iblank)[t].cell_code) << "record " << t;
    }
    EXPECT_GT(n, 1);
    return;
  }
  FAIL() << "the part was never made";
}

// The scan reads each grid's iblank values (and their classes for the cell codes) into
// memory it keeps from the scan before: in a run of grids with zones larger, smaller and
// larger again, each whole part takes the values of its own file, node for node, not those
// a longer zone left behind, and codes its cells as a part of the zone read again from the
// file codes them, on rows shorter and longer than the groups of cells the codes are
// worked out in, in either byte order (the scan classes the values of a foreign file
// after it has turned them round).
TEST_F(Plot3dParts, GridsReadOneAfterAnotherEachGiveTheirOwnIblankValues) {
  // The zone of 72 x 40 x 25 nodes is read in several pieces; an ASCII one value by value.
  // Those of 40 x 40 x 60 nodes pass through more values than the scan keeps at once, so
  // that it reads round its window and hands rows over that run across its end.
  struct Case {
    std::array<int, 3> d;
    FileForm form;
    bool foreign = false;
  };
  const Case cases[] = {{{6, 5, 3}, FileForm::CBinary},          {{3, 3, 2}, FileForm::CBinary},
                        {{7, 5, 4}, FileForm::CBinary},          {{43, 4, 3}, FileForm::CBinary},
                        {{5, 3, 2}, FileForm::CBinary},          {{72, 40, 25}, FileForm::CBinary},
                        {{26, 3, 3}, FileForm::Ascii},           {{19, 4, 2}, FileForm::FortranBinary},
                        {{72, 40, 25}, FileForm::CBinary, true}, {{19, 4, 2}, FileForm::FortranBinary, true},
                        {{40, 40, 60}, FileForm::CBinary},       {{40, 40, 60}, FileForm::FortranBinary, true}};
  int round = 0;
  for (const Case& c : cases) {
    const std::array<int, 3>& d = c.d;
    SCOPED_TRACE(testing::Message() << d[0] << " x " << d[1] << " x " << d[2] << ", form " << static_cast<int>(c.form)
                                    << (c.foreign ? ", foreign" : ""));
    Plot3dGrid g;
    g.zones = {test::lattice_zone(d[0], d[1], d[2])};
    std::vector<int32_t>& v = g.zones[0].iblank;
    for (size_t n = 0; n < v.size(); ++n) {
      const size_t h = (n * 2654435761u + static_cast<size_t>(round)) % 17;
      v[n] = h == 0 ? 0 : h == 1 ? 2 : h == 2 ? -1 : 1;
    }
    ++round;
    load(g, c.form, "grid.xyz", c.foreign);
    ASSERT_EQ(create(1, {1, d[0], 1, 1, d[1], 1, 1, d[2], 1}, {1}, 1)[1], 0);
    const PART& p = part(1);
    ASSERT_EQ(p.nnode, static_cast<int>(v.size()));
    for (size_t t = 1; t <= v.size(); ++t) {
      ASSERT_EQ((*p.iblank)[t].value, v[t - 1]) << "node " << t;
      ASSERT_EQ(p.nodeid[t], v[t - 1] == 0 ? -1 : static_cast<int32_t>(t)) << "node " << t;
    }
    // The scan's values went to part 1: part 2 reads the zone from the file.
    ASSERT_EQ(create(2, {1, d[0], 1, 1, d[1], 1, 1, d[2], 1}, {1}, 1)[1], 0);
    const PART& q = part(2);
    ASSERT_EQ(q.iblank->size(), p.iblank->size());
    for (size_t r = 0; r < p.iblank->size(); ++r) {
      ASSERT_EQ((*p.iblank)[r].value, (*q.iblank)[r].value) << "record " << r;
      ASSERT_EQ((*p.iblank)[r].cell_code, (*q.iblank)[r].cell_code) << "record " << r;
    }
    EXPECT_EQ(p.num_elems[HEXA8], q.num_elems[HEXA8]);
    if (d[0] > 8) {
      EXPECT_GT(p.num_elems[HEXA8], 0);
    }
  }
}

// The scan codes a kept zone's cells for the selection the last part was made with (1
// before any), under the partial-elements option of that moment: a whole part of the zone
// made with another selection, or after the option changed, codes them again, and every
// part is that of the zone read again from the file, record, id and count.
TEST_F(Plot3dParts, AKeptZoneGivesThePartOfEverySelection) {
  struct Case {
    const char* what;
    int last;    // the selection of the part made before the grid was read
    int select;  // the selection of the part made from the kept zone
    int partial_at_scan, partial_at_part;
  };
  const Case cases[] = {
      {"coded for 1, made for 1", 1, 1, 0, 0},
      {"coded for 1, made for 0", 1, 0, 0, 0},
      {"coded for 1, made for 2", 1, 2, 0, 0},
      {"coded for 0, made for 0", 0, 0, 1, 1},
      {"coded for 0, made for 1", 0, 1, 0, 0},
      {"partial elements set after the scan", 1, 1, 0, 1},
      {"partial elements cleared after the scan", 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::reset_all_state();
    start();
    set_tspan_cur_step(0, 0, 0.0f);
    Plot3dGrid g;
    g.zones = {test::lattice_zone(21, 6, 4)};
    std::vector<int32_t>& v = g.zones[0].iblank;
    for (size_t n = 0; n < v.size(); ++n) {
      const size_t h = (n * 2654435761u) % 13;
      v[n] = h == 0 ? 0 : h == 1 ? 3 : 1;
    }
    plot3d_iblank_select = c.last;
    partial_elements = c.partial_at_scan;
    load(g);
    partial_elements = c.partial_at_part;
    const std::vector<int> r9{1, 21, 1, 1, 6, 1, 1, 4, 1};
    ASSERT_EQ(create(1, r9, {1}, c.select)[1], 0);
    ASSERT_EQ(create(2, r9, {1}, c.select)[1], 0);
    const PART& kept = part(1);
    const PART& read = part(2);
    ASSERT_TRUE(kept.iblank && read.iblank);
    ASSERT_EQ(kept.iblank->size(), read.iblank->size());
    for (size_t t = 0; t < kept.iblank->size(); ++t) {
      ASSERT_EQ((*kept.iblank)[t].value, (*read.iblank)[t].value) << "record " << t;
      ASSERT_EQ((*kept.iblank)[t].cell_code, (*read.iblank)[t].cell_code) << "record " << t;
    }
    for (int t = 1; t <= kept.nnode; ++t) ASSERT_EQ(kept.nodeid[t], read.nodeid[t]) << "node " << t;
    for (int e = 0; e < kept.num_cells; ++e) ASSERT_EQ(kept.eleid[HEXA8][e], read.eleid[HEXA8][e]) << "cell " << e;
    EXPECT_EQ(kept.num_elems[HEXA8], read.num_elems[HEXA8]);
    EXPECT_EQ(kept.num_cell_elems, read.num_cell_elems);
    if (c.select != 2) {
      EXPECT_LT(kept.num_elems[HEXA8], kept.num_cells);
    }
  }
  partial_elements = 0;
}

// A grid file opened again (a changing grid opens the step's file) may hold other values
// than the scan read: the part takes the file's.
TEST_F(Plot3dParts, AGridFileOpenedAgainIsReadAgain) {
  Plot3dGrid g = test::two_zone_grid();
  load(g);
  for (test::Plot3dZone& z : g.zones)
    for (double& x : z.x) x += 100.0;
  dir_.put("grid.xyz", g.bytes(FileForm::CBinary));
  set_geometry_change(COORD_CHANGE);
  ASSERT_EQ(create(1, {1, 5, 1, 1, 4, 1, 1, 3, 1}, {1}, 2)[1], 0);
  EXPECT_FLOAT_EQ((*part(1).coords)[0][1], 100.0f);
  EXPECT_FLOAT_EQ((*part(1).coords)[0][5], 104.0f);
}

TEST_F(Plot3dParts, SelectionsBlankNodesAndCells) {
  Plot3dGrid g;
  test::Plot3dZone z = test::lattice_zone(3, 3, 2);
  // The planes i = 2 and j = 2 are visible, the other nodes blanked.
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) z.iblank[static_cast<size_t>(z.node(i, j, k))] = i == 2 || j == 2 ? 1 : 0;
  g.zones = {z};
  load(g);
  ASSERT_EQ(create(1, {1, 3, 1, 1, 3, 1, 1, 2, 1}, {1}, 1)[1], 0);
  const PART& p = part(1);
  EXPECT_EQ(p.structured_kind, 2);
  EXPECT_EQ(p.nodeid[1], -1);
  EXPECT_EQ(p.nodeid[18], 18);
  EXPECT_EQ(state(1, 0), static_cast<uint32_t>(CELL_ABSENT));
  EXPECT_EQ(p.eleid[HEXA8][0], -1);
  // Without the partial-elements option a cell with a blanked corner is not shown.
  EXPECT_EQ(state(1, 3), static_cast<uint32_t>(CELL_ABSENT));
  EXPECT_EQ(p.num_elems[HEXA8], 0);
  partial_elements = 1;
  ASSERT_EQ(create(3, {1, 3, 1, 1, 3, 1, 1, 2, 1}, {1}, 1)[1], 0);
  EXPECT_EQ(state(3, 0), static_cast<uint32_t>(CELL_ABSENT));
  EXPECT_EQ(state(3, 3), static_cast<uint32_t>(CELL_PARTIAL));
  int shown = 0;
  for (int c = 0; c < 4; ++c) shown += state(3, c) != static_cast<uint32_t>(CELL_ABSENT);
  EXPECT_EQ(part(3).num_elems[HEXA8], shown);

  ASSERT_EQ(create(2, {1, 3, 1, 1, 3, 1, 1, 2, 1}, {1}, 2)[1], 0);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(state(2, c), static_cast<uint32_t>(CELL_FULL));
  EXPECT_EQ(part(2).nodeid[1], 1);
}

TEST_F(Plot3dParts, ZoneListsAndFlatZones) {
  Plot3dGrid g;
  g.zones = {test::lattice_zone(3, 2, 1), test::lattice_zone(4, 1, 1), test::lattice_zone(2, 2, 2)};
  g.iblanked = false;
  load(g);
  // A list of three builds one part from the first zone and marks all three used.
  ASSERT_EQ(create(1, {1, 3, 1, 1, 2, 1, 1, 1, 1}, {1, 2, 3}, 2)[1], 0);
  EXPECT_EQ(part_count, 1);
  EXPECT_EQ(plot3d_zones_used, 3);
  EXPECT_EQ(plot3d_zone_list_count, 3);
  // K = 1: quad4 cells, and the flat 3-D zone keeps the model 2-D.
  EXPECT_EQ(part(1).cell_type, QUAD4);
  EXPECT_EQ(part(1).num_elems[QUAD4], 2);
  EXPECT_EQ(model_is_2d, 1);
  // J = K = 1: bar2; the zone's element type stays that of the grid's code.
  ASSERT_EQ(create(2, {1, 4, 1, 1, 1, 1, 1, 1, 1}, {2}, 2)[1], 0);
  EXPECT_EQ(part(2).cell_type, BAR2);
  EXPECT_EQ(part(2).num_elems[BAR2], 3);
  EXPECT_EQ(plot3d_zone_elem_type[1], HEXA8);
  // A zone with two z planes makes the model 3-D.
  ASSERT_EQ(create(3, {1, 2, 1, 1, 2, 1, 1, 2, 1}, {3}, 2)[1], 0);
  EXPECT_EQ(model_is_2d, 0);
}

// Requests that do not fit: the exchange is kept whole, nothing is built.
TEST_F(Plot3dParts, RequestsThatDoNotFitBuildNothing) {
  load(test::two_zone_grid());
  struct Case {
    const char* what;
    int number;
    std::vector<int> r9, zones;
    int select, announced;
    int middle;
  };
  const std::vector<int> ok = {1, 5, 1, 1, 4, 1, 1, 3, 1};
  const Case cases[] = {
      {"a range past I", 1, {1, 6, 1, 1, 4, 1, 1, 3, 1}, {1}, 2, -1, 0},
      {"a plane 0", 1, {0, 5, 1, 1, 4, 1, 1, 3, 1}, {1}, 2, -1, 0},
      {"a step of 0", 1, {1, 5, 0, 1, 4, 1, 1, 3, 1}, {1}, 2, -1, 0},
      {"ten range values", 1, {1, 5, 1, 1, 4, 1, 1, 3, 1, 1}, {1}, 2, -1, 0},
      {"eight range values", 1, {1, 5, 1, 1, 4, 1, 1, 3}, {1}, 2, -1, 0},
      {"selection 3", 1, ok, {1}, 3, -1, 0},
      {"part number 0", 0, ok, {1}, 2, -1, 0},
      {"zone 3 of 2", 1, ok, {3}, 2, -1, 0},
      {"a zone count of 0", 1, ok, {1}, 2, 0, 1},
      {"a zone count of 3", 1, ok, {1, 2, 1}, 2, 3, 1},
      {"a list longer than announced", 1, ok, {1, 2}, 2, 1, 0},
  };
  for (const Case& c : cases) {
    const std::array<int, 2> r = create(c.number, c.r9, c.zones, c.select, c.announced);
    EXPECT_EQ(r[0], c.middle) << c.what;
    EXPECT_EQ(r[1], 1) << c.what;
    EXPECT_EQ(part_count, 0) << c.what;
  }
  EXPECT_EQ(plot3d_parts_built, 0);
  // A grid file gone from under the data set fails the build before anything is made.
  std::fclose(plot3d_grid_file);
  plot3d_grid_file = nullptr;
  EXPECT_EQ(create(1, ok, {1}, 2)[1], 1);
  EXPECT_EQ(part_count, 0);
}

// A changing grid: an undefined time step answers 14, a step whose grid file is missing
// fails the build and the rebuild before a value is read, and the part stays as it was.
TEST_F(Plot3dParts, StepGridFilesThatCannotBeHad) {
  load(test::two_zone_grid());
  ASSERT_EQ(create(1, {1, 5, 1, 1, 4, 1, 1, 3, 1}, {1}, 2)[1], 0);
  set_geometry_change(COORD_CHANGE);
  set_tspan_cur_step(0, 0, undef_value);
  EXPECT_EQ(create(2, {1, 5, 1, 1, 4, 1, 1, 3, 1}, {1}, 2)[1], 14);
  set_tspan_cur_step(0, 0, 0.0f);
  std::snprintf(plot3d_grid_pattern, sizeof plot3d_grid_pattern, "%s", dir_.file("step_missing.xyz").c_str());
  plot3d_open_step = 3;
  EXPECT_EQ(create(2, {1, 5, 1, 1, 4, 1, 1, 3, 1}, {1}, 2)[1], 1);
  EXPECT_EQ(part_count, 1);
  const int r[9] = {0, 2, 1, 0, 3, 1, 0, 2, 1};
  const int parts[1] = {1};
  EXPECT_EQ(
      update_plot3d_structured_conn_by_parts(1, parts, &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7], &r[8]),
      1);
  EXPECT_EQ(part(1).nnode, 60);
  // The step's file found again: the rebuild reads it.
  std::snprintf(plot3d_grid_pattern, sizeof plot3d_grid_pattern, "%s", dir_.file("grid.xyz").c_str());
  EXPECT_EQ(
      update_plot3d_structured_conn_by_parts(1, parts, &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7], &r[8]),
      0);
  EXPECT_EQ(part(1).nnode, 36);
  EXPECT_EQ(plot3d_open_step, 0);
}

TEST_F(Plot3dParts, StopFreesTheScratchArraysUnlessAnimating) {
  load(test::two_zone_grid());
  ASSERT_EQ(create(1, {1, 5, 2, 1, 4, 1, 1, 3, 1}, {1}, 2)[1], 0);
  front_animate = 1;
  stop_plot3d_parts();
  EXPECT_GT(temp_array_capacity(T_COORD), 0);
  front_animate = 0;
  stop_plot3d_parts();
  EXPECT_EQ(temp_array_capacity(T_COORD), 0);
  EXPECT_EQ(temp_array_capacity(T_NID), 0);
}

TEST_F(Plot3dParts, UpdateStructPartsRebuildsInPlace) {
  load(test::two_zone_grid(), FileForm::Ascii);
  ASSERT_EQ(create(7, {1, 5, 1, 1, 4, 1, 1, 3, 1}, {1}, 1)[1], 0);
  const int slot = part_slot(7);
  part_settings.iso_field_kind[slot] = 4;
  part_at(slot)->geom_time = 3.0f;
  test::LinkPair lp;
  const int numbers[1] = {7};
  const int r[9] = {2, 4, 1, 1, 4, 3, 1, 3, 1};
  ccsint(lp.peer(), 1);
  ccsiar(lp.peer(), numbers, 1);
  ccsiar(lp.peer(), r, 9);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  update_struct_parts();
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  int reply = 0;
  ASSERT_EQ(ccrint(lp.peer(), 1, &reply), 0);
  EXPECT_EQ(reply, 1);
  EXPECT_EQ(part_slot(7), slot);
  const PART& p = part(7);
  EXPECT_EQ(p.nnode, 3 * 2 * 3);
  EXPECT_EQ(p.iblank_select, 1);
  EXPECT_EQ(p.geom_time, 0.0f);
  EXPECT_EQ(part_settings.iso_field_kind[slot], -1);
  EXPECT_FLOAT_EQ((*p.coords)[0][1], 1.0f);
  EXPECT_FLOAT_EQ((*p.coords)[1][4], 1.5f);
  // A rebuild that does not fit leaves the part as it was.
  const int parts[1] = {7};
  const int wrong[9] = {0, 9, 1, 0, 3, 1, 0, 2, 1};
  EXPECT_EQ(update_plot3d_structured_conn_by_parts(1, parts, &wrong[0], &wrong[1], &wrong[2], &wrong[3], &wrong[4],
                                                   &wrong[5], &wrong[6], &wrong[7], &wrong[8]),
            1);
  EXPECT_EQ(part(7).nnode, 18);
}

}  // namespace
}  // namespace varnix
