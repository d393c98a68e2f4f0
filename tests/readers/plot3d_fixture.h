// PLOT3D grid files for the reader's tests, written from the format's description through
// the fixture writer (ASCII with LF or CR LF, C binary, Fortran binary, either byte order,
// single or double reals): the zone count, the sizes, and per zone its coordinates and
// iblank values; and the link-pair set-up that reads one the way the client does.
#pragma once

#include <gtest/gtest.h>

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

  std::string bytes(FileForm form, bool foreign = false, bool crlf = false) const {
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
    std::vector<int> got;
    int accepted = -1;
    EXPECT_EQ(ccrint(lp.peer(), 1, &accepted), 0);
    EXPECT_EQ(accepted, 0);
    while (lp.pending_bytes() > 0) {
      int v = 0;
      if (ccrint(lp.peer(), 1, &v) < 0) break;
      got.push_back(v);
    }
    return got;
  }
  // Writes the grid in the form and reads it at its precision; ASSERTs the status 0.
  void load(const Plot3dGrid& g, FileForm form = FileForm::CBinary, const std::string& name = "grid.xyz") {
    plot3d_grid_precision = g.dbl ? 1 : 0;
    const std::vector<int> got = read_geom_of(dir_.put(name, g.bytes(form)), g.flags(form));
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.back(), 0) << log_ << out_;
  }

  TempDir dir_;
  std::string log_, out_;
};

}  // namespace varnix::test
