// PLOT3D grid files for the reader's tests, written from the format's description through
// the fixture writer (ASCII with LF or CR LF, C binary, Fortran binary, either byte order,
// single or double reals): the zone count, the sizes, and per zone its coordinates and
// iblank values; and the link-pair set-up that reads one the way the client does.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/wire.h"
#include "server/native/geometry_read.h"
#include "server/readers/plot3d/plot3d_grid.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/time_sets.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix::test {

struct Plot3dZone {
  int I = 1, J = 1, K = 1;
  std::vector<double> x, y, z;
  std::vector<int32_t> iblank;
  int nodes() const { return I * J * K; }
  int node(int i, int j, int k) const { return i + I * (j + J * k); }
};

// A zone whose node (i, j, k) lies at (i, j / 2, 2 k + offset), every node iblank 1.
inline Plot3dZone lattice_zone(int I, int J, int K, double offset = 0.0) {
  Plot3dZone z;
  z.I = I, z.J = J, z.K = K;
  for (int k = 0; k < K; ++k)
    for (int j = 0; j < J; ++j)
      for (int i = 0; i < I; ++i) {
        z.x.push_back(i);
        z.y.push_back(0.5 * j);
        z.z.push_back(2.0 * k + offset);
      }
  z.iblank.assign(static_cast<size_t>(z.nodes()), 1);
  return z;
}

struct Plot3dGrid {
  std::vector<Plot3dZone> zones;
  bool multi = true;
  int dim_code = 2;
  bool iblanked = true;
  bool dbl = false;
  // ASCII reals written as "%g" ("0", "2", "0.5"), as some tools write whole numbers.
  bool whole_numbers = false;

  std::string bytes(FileForm form, bool foreign = false, bool crlf = false) const {
    if (form == FileForm::Ascii && whole_numbers) return g_text();
    FixtureWriter w(form, foreign, crlf);
    if (multi) w.ints({static_cast<int32_t>(zones.size())});
    std::vector<int32_t> sizes;
    for (const Plot3dZone& z : zones) {
      sizes.push_back(z.I);
      if (dim_code >= 1) sizes.push_back(z.J);
      if (dim_code >= 2) sizes.push_back(z.K);
    }
    w.ints(sizes);
    for (const Plot3dZone& z : zones) {
      w.begin_record();
      const std::vector<double>* rows[3] = {&z.x, &z.y, &z.z};
      for (int c = 0; c <= dim_code; ++c) {
        if (dbl) w.run_doubles(*rows[c]);
        else w.run_floats(std::vector<float>(rows[c]->begin(), rows[c]->end()));
      }
      if (iblanked) w.run_ints(z.iblank);
      w.end_record();
    }
    return w.bytes();
  }
  // The ASCII file with every value written "%g", one to a line.
  std::string g_text() const {
    std::string t;
    auto put = [&t](const std::string& v) { t += v + "\n"; };
    if (multi) put(std::to_string(zones.size()));
    for (const Plot3dZone& z : zones) {
      put(std::to_string(z.I));
      if (dim_code >= 1) put(std::to_string(z.J));
      if (dim_code >= 2) put(std::to_string(z.K));
    }
    char buf[32];
    for (const Plot3dZone& z : zones) {
      const std::vector<double>* rows[3] = {&z.x, &z.y, &z.z};
      for (int c = 0; c <= dim_code; ++c)
        for (double v : *rows[c]) {
          std::snprintf(buf, sizeof buf, "%g", v);
          put(buf);
        }
      if (iblanked)
        for (int32_t b : z.iblank) put(std::to_string(b));
    }
    return t;
  }
  // The four flags the client sends with "read geom".
  std::vector<int> flags(FileForm form) const {
    return {iblanked ? 1 : 0, multi ? 1 : 0, static_cast<int>(form), dim_code};
  }
};

// The two zones of the reader's cases: 5 x 4 x 3 with iblank values 1, 0, -1 and 2, and
// 3 x 3 x 1 all visible.
inline Plot3dGrid two_zone_grid() {
  Plot3dGrid g;
  Plot3dZone a = lattice_zone(5, 4, 3);
  a.iblank[0] = 0;
  a.iblank[1] = -1;
  a.iblank[2] = 2;
  a.iblank[7] = -1;
  g.zones = {a, lattice_zone(3, 3, 1, 10.0)};
  return g;
}

inline double f_of(const Plot3dZone& z, size_t n, double shift = 0.0) {
  return z.x[n] + 2 * z.y[n] + 3 * z.z[n] + shift;
}

// A solution (Q) or function file of the grid's zones, written from the layout: zone
// count, sizes (with NV for a function file), per zone its header record (solution) and
// its variables one block after the other. Variable h of a zone holds h * f + shift.
struct ResultsFile {
  const Plot3dGrid* grid = nullptr;
  bool function = false;
  std::vector<int> nv;       // function file: per zone; empty: 2 each
  std::vector<int> nv_said;  // the counts the sizes give, when they lie; empty: nv
  int zone_count = -1;       // the count written, -1: the grid's
  bool dbl = false;
  double shift = 0.0;
  std::vector<double> zone_shift;  // added to zone z's values; empty: none
  float fsmach = 0.75f;

  int vars(size_t z) const {
    if (!function) return grid->dim_code + 3;
    return nv.empty() ? 2 : nv[z];
  }
  std::string bytes(FileForm form, bool foreign = false, bool crlf = false) const {
    FixtureWriter w(form, foreign, crlf);
    if (grid->multi || zone_count >= 0)
      w.ints({zone_count >= 0 ? zone_count : static_cast<int32_t>(grid->zones.size())});
    std::vector<int32_t> sizes;
    for (size_t z = 0; z < grid->zones.size(); ++z) {
      const Plot3dZone& g = grid->zones[z];
      sizes.push_back(g.I);
      if (grid->dim_code >= 1) sizes.push_back(g.J);
      if (grid->dim_code >= 2) sizes.push_back(g.K);
      if (function) sizes.push_back(z < nv_said.size() ? nv_said[z] : vars(z));
    }
    w.ints(sizes);
    for (size_t z = 0; z < grid->zones.size(); ++z) {
      const Plot3dZone& g = grid->zones[z];
      if (!function) {
        const std::vector<double> head = {fsmach, 2.0, 3.0e6, 4.5 + shift};
        if (dbl) w.doubles(head);
        else w.floats(std::vector<float>(head.begin(), head.end()));
      }
      w.begin_record();
      for (int h = 1; h <= vars(z); ++h) {
        std::vector<double> v;
        const double add = shift + (z < zone_shift.size() ? zone_shift[z] : 0.0);
        for (size_t n = 0; n < static_cast<size_t>(g.nodes()); ++n) v.push_back(h * f_of(g, n) + add);
        if (dbl) w.run_doubles(v);
        else w.run_floats(std::vector<float>(v.begin(), v.end()));
      }
      w.end_record();
    }
    return w.bytes();
  }
};

// The tests' frame: fresh state, data type 1, a temporary folder.
class Plot3dFrame {
 protected:
  void start() {
    reset_all_state();
    select_data_type(DATA_TYPE_PLOT3D);
    ASSERT_EQ(alloc_init_tsets(geom_tset_ids[0], TSET_DATA), 0);
    ASSERT_EQ(alloc_init_tsets(geom_tset_ids[1], TSET_DATA), 0);
    swap_bytes = 0;
  }

  // "read geom" of the file through the front end with the client's four flags; every
  // int it sent after the acceptance 0 (first-record verdict, zones, trailer).
  std::vector<int> read_geom_of(const std::string& path, const std::vector<int>& flags) {
    LinkPair lp;
    ccsstr(lp.peer(), path.c_str(), static_cast<int>(path.size()));
    ccsint(lp.peer(), 0);
    ccsiar(lp.peer(), flags.data(), static_cast<int>(flags.size()));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    read_geom();
    log_ = testing::internal::GetCapturedStderr();
    out_ = testing::internal::GetCapturedStdout();
    return ints_after_acceptance(lp);
  }
  // Writes the grid in the form (foreign: in the other byte order, which the reads that
  // follow take too) and reads it at its precision; ASSERTs the status 0.
  void load(const Plot3dGrid& g, FileForm form = FileForm::CBinary, const std::string& name = "grid.xyz",
            bool foreign = false) {
    plot3d_grid_precision = g.dbl ? 1 : 0;
    swap_bytes = foreign ? 1 : 0;
    const std::vector<int> got = read_geom_of(dir_.put(name, g.bytes(form, foreign)), g.flags(form));
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.back(), 0) << log_ << out_;
  }

  TempDir dir_;
  std::string log_, out_;
};

}  // namespace varnix::test
