// A small Cobalt geometry in any of the file forms: an unstructured hexa8 + tria3 part,
// an n-sided part (a pentagon and an L-shaped hexagon), and curvilinear (iblanked),
// rectilinear and uniform blocks.
#pragma once

#include <string>
#include <vector>

#include "server/native/cobalt_geometry.h"
#include "server/native/data_files.h"
#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix::test {

// The state a Cobalt geometry test starts from: everything reset, Cobalt case data, and
// every part number free (as after "use part numbers").
inline void reset_cobalt_case() {
  reset_all_state();
  geometry_file_reset();
  cobalt_geometry_reset();
  data_type = 10;
  cobalt_format_flag = 1;
  for (int& u : used_part_numbers) u = -1;
  swap_bytes = 0;  // the fixtures are written in this host's byte order
}

struct CobaltFixtureOptions {
  bool extents = true;
  float xshift = 0.0f;  // added to every x of the unstructured parts
  int block_i = 2;      // i size of the curvilinear block
  bool drop_part2 = false;
  bool iblank_curvi = true;   // the curvilinear block carries iblank values
  float block_xshift = 0.0f;  // added to every x of the curvilinear block
};

inline std::string cobalt_geometry(FileForm form, bool crlf, const CobaltFixtureOptions& o = {}) {
  FixtureWriter w(form, false, crlf);
  const bool bin = w.binary();
  auto count = [&](int n) { w.ints({n}, 10, 1); };
  auto run = [&](const std::vector<float>& v) { w.floats(v, 1); };
  if (form == FileForm::CBinary) w.string80("C Binary");
  if (form == FileForm::FortranBinary) w.string80("Fortran Binary");
  w.string80("Cobalt test geometry");
  w.string80("second line");
  w.string80("node id off");
  w.string80("element id off");
  if (o.extents) {
    w.string80("extents");
    if (bin) w.floats({-1, 9, -2, 8, -3, 7});
    else w.floats({-1, 9}, 2).floats({-2, 8}, 2).floats({-3, 7}, 2);
  }
  // Part 1: unit cube, one hexa8 and one tria3.
  const float s = o.xshift;
  w.string80("part");
  count(1);
  w.string80("hexa and tria");
  w.string80("coordinates");
  count(8);
  run({0 + s, 1 + s, 1 + s, 0 + s, 0 + s, 1 + s, 1 + s, 0 + s});
  run({0, 0, 1, 1, 0, 0, 1, 1});
  run({1, 1, 1, 1, 0, 0, 0, 0});
  w.string80("hexa8");
  count(1);
  w.ints({1, 2, 3, 4, 5, 6, 7, 8}, 10, 8);
  w.string80("tria3");
  count(1);
  w.ints({1, 2, 3}, 10, 3);
  if (!o.drop_part2) {
    // Part 2: pentagon (nodes 1-5) and L-hexagon (nodes 6-11) in z = 0.
    w.string80("part");
    count(2);
    w.string80("polygons");
    w.string80("coordinates");
    count(11);
    run({0 + s, 2 + s, 3 + s, 1.5f + s, 0 + s, 0 + s, 2 + s, 2 + s, 1 + s, 1 + s, 0 + s});
    run({0, 0, 1, 2, 1, 0, 0, 1, 1, 2, 2});
    run(std::vector<float>(11, 0.0f));
    w.string80("nsided");
    count(2);
    w.ints({5, 6}, 10, 1);
    if (bin) {
      w.ints({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    } else {
      w.ints({1, 2, 3, 4, 5}, 10, 5);
      w.ints({6, 7, 8, 9, 10, 11}, 10, 6);
    }
  }
  // Part 3: curvilinear iblanked block block_i x 2 x 1.
  const int bi = o.block_i;
  w.string80("part");
  count(3);
  w.string80("curvi block");
  w.string80(o.iblank_curvi ? "block iblanked" : "block");
  if (bin) w.ints({bi, 2, 1});
  else w.line(std::to_string(bi) + " 2 1");
  std::vector<float> x, y, z;
  std::vector<int32_t> ib;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < bi; ++i) {
      x.push_back(static_cast<float>(i) + o.block_xshift);
      y.push_back(static_cast<float>(j));
      z.push_back(0.5f);
      ib.push_back(i == 1 && j == 1 ? 0 : 1);
    }
  run(x);
  run(y);
  run(z);
  if (o.iblank_curvi) w.ints(ib, 10, 1);
  // Part 4: rectilinear 3 x 2 x 1.
  w.string80("part");
  count(4);
  w.string80("rect block");
  w.string80("block rectilinear");
  if (bin) w.ints({3, 2, 1});
  else w.line("3 2 1");
  run({0, 1, 3});
  run({5, 6});
  run({2});
  // Part 5: uniform 3 x 2 x 1, origin (1,2,3), spacing (0.5,1,1).
  w.string80("part");
  count(5);
  w.string80("uniform block");
  w.string80("block uniform");
  if (bin) w.ints({3, 2, 1});
  else w.line("3 2 1");
  if (bin) w.floats({1, 2, 3, 0.5f, 1, 1});
  else run({1, 2, 3, 0.5f, 1, 1});
  return w.bytes();
}

}  // namespace varnix::test
