// A case whose coordinates move over time, for the results-update tests: three steps at
// times 0, 1, 2 whose geometry files g1.geo .. g3.geo move every x by 10 per step, a
// per-node scalar "temp" (100 x step + node) and a per-step constant "inflow" (10, 20,
// 30). Edition 6 (the geometry of geometry_fixture.h: parts 10 and 20, iblanked block 30)
// or its Cobalt twin (cobalt_fixture.h: parts 1 and 2, curvilinear block 3), in ASCII or
// C binary. The fixture reads the case, indexes the first step and builds the parts the
// way the client does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/native/case_file.h"
#include "server/native/cobalt_geometry.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/geometry_file.h"
#include "server/session/options.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/native/cobalt_fixture.h"
#include "tests/native/geometry_fixture.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix::test {

struct MovingForm {
  const char* name;
  bool cobalt;
  FileForm form;
  // Edition 6 only: block 30 a solid of 7 x 3 x 2 nodes whose nodes at i = 2 carry the
  // boundary iblank value 2 (all others 1), and whose "temp" is 50 + n + step x (n % 7),
  // so that its range overlaps from step to step.
  bool solid_block = false;
};

inline int block_nodes(const MovingForm& m) { return m.solid_block ? 7 * 3 * 2 : 7; }

inline const MovingForm kMovingForms[] = {
    {"Edition6Ascii", false, FileForm::Ascii},
    {"Edition6CBinary", false, FileForm::CBinary},
    {"CobaltAscii", true, FileForm::Ascii},
    {"CobaltCBinary", true, FileForm::CBinary},
};

inline float step_shift(int step) { return 10.0f * static_cast<float>(step); }

// The geometry file of a step (0-based).
inline std::string moving_geometry(const MovingForm& m, int step) {
  if (m.cobalt) {
    CobaltFixtureOptions o;
    o.xshift = step_shift(step);
    o.block_xshift = step_shift(step);
    o.block_i = 4;
    return cobalt_geometry(m.form, false, o);
  }
  GeomOptions o;
  o.shift = step_shift(step);
  if (m.solid_block) {
    o.block_j = 3;
    o.block_k = 2;
    for (int n = 0; n < block_nodes(m); ++n) o.block_iblank.push_back(n % 7 == 2 ? 2 : 1);
  }
  return geometry_bytes(GeomForm{m.name, m.form, false, false}, o);
}

// The edition 6 per-node file of "temp" at a step: the six global nodes, then block 30.
inline std::string temp_values(FileForm form, int step, bool solid_block = false) {
  FixtureWriter w(form);
  std::vector<float> global, block;
  for (int n = 1; n <= 6; ++n) global.push_back(100.0f * static_cast<float>(step) + static_cast<float>(n));
  for (int n = 1; solid_block && n <= 42; ++n) block.push_back(50.0f + static_cast<float>(n + step * (n % 7)));
  for (int n = 1; !solid_block && n <= 7; ++n)
    block.push_back(100.0f * static_cast<float>(step) + 50.0f + static_cast<float>(n));
  w.string80("temperature").floats(global).string80("part 30").string80("block").floats(block);
  return w.bytes();
}

inline std::string moving_case_text(bool cobalt) {
  return std::string("FORMAT\ntype: ") + (cobalt ? "varnix cobalt" : "varnix") +
         "\n"
         "GEOMETRY\n"
         "model: 1 g*.geo change_coords_only\n"
         "TIME\n"
         "time set: 1\n"
         "number of steps: 3\n"
         "filename start number: 1\n"
         "filename increment: 1\n"
         "time values: 0 1 2\n"
         "VARIABLE\n"
         "constant per case: 1 inflow 10 20 30\n"
         "scalar per node: 1 temp t*.res\n";
}

// Writes every file of the case into dir.
inline void write_moving_case(const TempDir& dir, const MovingForm& m) {
  dir.put("m.case", moving_case_text(m.cobalt));
  for (int k = 0; k < 3; ++k) {
    dir.put("g" + std::to_string(k + 1) + ".geo", moving_geometry(m, k));
    dir.put("t" + std::to_string(k + 1) + ".res", temp_values(m.form, k, m.solid_block));
  }
}

class MovingCase : public ::testing::TestWithParam<MovingForm> {
 protected:
  void SetUp() override { load(GetParam()); }
  // The server's state goes with the case: the derived parts keep their iso working sets
  // in temporary files, which only a reset (or "Exit") removes.
  void TearDown() override { reset_all_state(); }

  void load(const MovingForm& m) {
    reset_all_state();
    swap_bytes = 0;
    data_type = 10;
    for (int& u : used_part_numbers) u = -1;
    std::snprintf(data_dir, PATH_CAP, "%s", dir.path().c_str());
    write_moving_case(dir, m);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(readvarnix_casefile("m.case"), 1);
    ASSERT_EQ(Geom_change, COORD_CHANGE);
    BinC = m.form == FileForm::Ascii ? ASCII_FILE : CBIN;
    link = std::make_unique<LinkPair>();
    const int indexed = m.cobalt ? al_varnix_geometry_summary("g1.geo", 1, 0) : varnix_geometry_summary("g1.geo", 1, 0);
    ASSERT_EQ(indexed, 0);
    if (m.cobalt) {
      ASSERT_EQ(create_parts(*link, {1, 2}).status, 0);
      const BuildReply b =
          create_parts(*link, {3, 3}, true, {{1, 4, 1, 1, 2, 1, 1, 1, 1}, {2, 3, 1, 1, 2, 1, 1, 1, 1}}, {2, 2});
      ASSERT_EQ(b.status, 0);
      unstructured = {1, 2};
      blocks = b.numbers;
    } else {
      ASSERT_EQ(create_parts(*link, {10, 20}).status, 0);
      const int J = m.solid_block ? 3 : 1, K = m.solid_block ? 2 : 1;
      const BuildReply b =
          create_parts(*link, {30, 30}, true, {{1, 7, 1, 1, J, 1, 1, K, 1}, {3, 6, 1, 1, J, 1, 1, K, 1}}, {2, 2});
      ASSERT_EQ(b.status, 0);
      unstructured = {10, 20};
      blocks = b.numbers;
    }
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(blocks.size(), 2u);
    for (int n : numbers()) base[n] = *part(n).coords;
  }

  std::vector<int> numbers() const {
    std::vector<int> all = unstructured;
    all.insert(all.end(), blocks.begin(), blocks.end());
    return all;
  }
  PART& part(int number) {
    PART* p = part_at(part_slot(number));
    EXPECT_NE(p, nullptr) << number;
    static PART none;
    return p != nullptr ? *p : none;
  }
  int var(const char* name) const {
    for (int v = 1; v <= Vsum.numvars; ++v)
      if (const FVAR* f = var_entry(v); f != nullptr && std::strcmp(f->name, name) == 0) return v;
    return -1;
  }

  // Coordinate c of node i of a part at a (fractional) step, as the files give it: the
  // step's x moves by 10 per step; between steps the two files blend as the update does.
  float expected(int number, int c, int i, int step, float f = 0.0f) {
    const float b = base[number][static_cast<size_t>(c)][static_cast<size_t>(i)];
    const float left = c == 0 ? b + step_shift(step) : b;
    if (f <= TSTEP_LOW_TOL) return left;
    const float right = c == 0 ? b + step_shift(step + 1) : b;
    return (1.0f - f) * left + f * right;
  }
  // Every node of every part stands where the files put it at the (fractional) step.
  void expect_at(int step, float f = 0.0f, const std::vector<int>& only = {}) {
    for (int n : only.empty() ? numbers() : only) {
      const PART& p = part(n);
      for (int c = 0; c < 3; ++c)
        for (int i = 1; i <= p.nnode; ++i)
          ASSERT_EQ((*p.coords)[c][static_cast<size_t>(i)], expected(n, c, i, step, f))
              << "part " << n << " axis " << c << " node " << i << " step " << step << " + " << f;
    }
  }

  TempDir dir;
  std::unique_ptr<LinkPair> link;
  std::vector<int> unstructured, blocks;
  std::map<int, Array2<float>> base;
};

}  // namespace varnix::test
