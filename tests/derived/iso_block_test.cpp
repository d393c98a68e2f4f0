#include "server/derived/iso_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "server/core/platform_pool.h"
#include "server/derived/iso_cells.h"
#include "server/derived/iso_engine.h"
#include "server/store/iblanking.h"
#include "server/store/variables.h"
#include "tests/derived/iso_fixtures.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::XYZ;

class IsoBlock : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override {
    plat_pool_set_size(PLAT_POOL_MAX);
    test::reset_all_state();
  }
};

// The variables every case carries, defined before the parts.
struct CaseVars {
  int field = test::iso_variable(SCALAR, PER_NODE);
  int other = test::iso_variable(SCALAR, PER_NODE);
  int arrow = test::iso_variable(VECTOR, PER_NODE);
  int cell = test::iso_variable(SCALAR, PER_ELEM);
  int along = test::iso_variable(VECTOR, PER_NODE);  // the field as a vector's x
};

int contour(int source, int number, int v, float iso, int realtime = 0) {
  if (vars_cinch_into_lists(0) < 0) return -1;
  const float zero[3][3] = {};
  const int parts[1] = {source};
  return iso_generate(realtime, 0, zero, 1, parts, number, v, v, &iso);
}

// A triangle as the sorted triple of its corners, each corner its coordinates and the
// carried node values there, followed by the triangle's element value.
std::vector<std::vector<float>> triangle_set(int number, const CaseVars& cv) {
  const PART& p = *Parts[static_cast<size_t>(part_slot(number))];
  std::vector<std::vector<float>> out;
  for (int e = 0; e < p.num_elems[TRIA3]; ++e) {
    std::array<std::vector<float>, 3> corner;
    for (int c = 0; c < 3; ++c) {
      const size_t n = static_cast<size_t>((*p.ele_con[TRIA3])[e][c]);
      for (size_t a = 0; a < 3; ++a) corner[static_cast<size_t>(c)].push_back((*p.coords)[a][n]);
      corner[static_cast<size_t>(c)].push_back(p.va[static_cast<size_t>(cv.field)]->rn->sca[n]);
      corner[static_cast<size_t>(c)].push_back(p.va[static_cast<size_t>(cv.other)]->rn->sca[n]);
      for (float x : p.va[static_cast<size_t>(cv.arrow)]->rn->vec[n]) corner[static_cast<size_t>(c)].push_back(x);
    }
    std::sort(corner.begin(), corner.end());
    std::vector<float> t;
    for (const auto& c : corner) t.insert(t.end(), c.begin(), c.end());
    t.push_back(p.va[static_cast<size_t>(cv.cell)]->re->type[TRIA3].sca[e][0]);
    out.push_back(t);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Everything the part holds, in its own order, with the carried values.
std::vector<float> byte_image(int number, const CaseVars& cv) {
  const PART& p = *Parts[static_cast<size_t>(part_slot(number))];
  const test::BuiltImage im = test::built_image(number);
  std::vector<float> out(im.coords.begin(), im.coords.end());
  for (const auto& rows : im.rows) out.insert(out.end(), rows.begin(), rows.end());
  for (int n = 1; n <= p.nnode; ++n) {
    out.push_back(p.va[static_cast<size_t>(cv.other)]->rn->sca[static_cast<size_t>(n)]);
    for (float x : p.va[static_cast<size_t>(cv.arrow)]->rn->vec[static_cast<size_t>(n)]) out.push_back(x);
  }
  for (int t : {TRIA3, NSIDED})
    for (int e = 0; e < p.num_elems[t]; ++e)
      out.push_back(p.va[static_cast<size_t>(cv.cell)]->re->type[static_cast<size_t>(t)].sca[e][0]);
  return out;
}

struct BlockCase {
  const char* name;
  int I, J, K;
  std::function<float(const XYZ&, std::mt19937&)> field;
  float iso;
  bool empty;           // the value lies outside the field
  bool vector = false;  // contour the field as the first component of a vector
};

// Block nodes sit at integer (i, j, k), so fields of them put values exactly at nodes.
const BlockCase kCases[] = {
    {"sphere", 21, 18, 23,
     [](const XYZ& p, std::mt19937&) { return std::hypot(p[0] - 10.0f, p[1] - 8.5f, p[2] - 11.0f); }, 6.3f, false},
    {"one cell", 2, 2, 2, [](const XYZ& p, std::mt19937&) { return p[0] + 2 * p[1] + 4 * p[2]; }, 3.5f, false},
    {"thin rows", 2, 9, 3, [](const XYZ& p, std::mt19937&) { return p[1] - p[2]; }, 1.25f, false},
    // Every node of the diagonal planes lies on the value: points at nodes, shared faces.
    {"values at nodes", 11, 7, 9, [](const XYZ& p, std::mt19937&) { return p[0] + p[1] + p[2]; }, 6.0f, false},
    {"faces on the value", 13, 5, 6, [](const XYZ& p, std::mt19937&) { return std::floor(p[0] / 3.0f); }, 2.0f, false},
    // The cells below and above a node layer on the value both give its faces: a stretch
    // of the pool's cut starting there must drop what the one below kept.
    {"faces on the value between layers", 7, 6, 12,
     [](const XYZ& p, std::mt19937&) { return -std::fabs(p[2] - 5.0f) - (p[2] > 8.0f ? 0.5f : 0.0f); }, 0.0f, false},
    {"sphere as a vector's x", 19, 22, 17,
     [](const XYZ& p, std::mt19937&) { return std::hypot(p[0] - 9.0f, p[1] - 10.5f, p[2] - 8.0f); }, 5.7f, false, true},
    // Nodes on the value in the top node layer only: a realtime cut meets its first point
    // at a node in the last cell layer, after the layers below were cut by the lattice's
    // order of points, and must give the general steps' lists all the same.
    {"values at nodes in the top layer only", 10, 7, 6,
     [](const XYZ& p, std::mt19937&) { return p[0] + 0.5f * p[1] + (p[2] > 4.5f ? 0.0f : 0.3f); }, 4.0f, false},
    {"random field", 34, 33, 35,
     [](const XYZ&, std::mt19937& rng) { return std::uniform_real_distribution<float>(0, 1)(rng); }, 0.5f, false},
    // A node of the top layer just under the value 0, by less than eps, counts as inside;
    // the cell whose largest corner it is does not hold the value and is not cut, so the
    // cut cells beside it find the slots of its edges unwritten and must compute them.
    {"a top node just under the value", 7, 6, 6,
     [](const XYZ& p, std::mt19937&) {
       if (p[0] == 3.0f && p[1] == 2.0f && p[2] == 5.0f) return -1e-16f;
       return 0.1f * p[0] + 0.013f * p[1] + 0.0071f * p[2] - 0.3615f;
     },
     0.0f, false},
    {"value above the field", 9, 8, 7, [](const XYZ& p, std::mt19937&) { return p[0] * p[1]; }, 1000.0f, true},
    {"value below the field", 9, 8, 7, [](const XYZ& p, std::mt19937&) { return p[0] * p[1]; }, -1.0f, true},
    // Every node on the value: no cell is cut, whatever the mode.
    {"flat field on the value", 6, 5, 7, [](const XYZ&, std::mt19937&) { return 2.0f; }, 2.0f, true},
    // A plateau on the value beside a slope: cells with every corner on the value, cells
    // with some, and cells crossed inside.
    {"plateau on the value", 12, 9, 8,
     [](const XYZ& p, std::mt19937&) { return std::max(3.0f, p[0] + 0.5f * p[1] - 0.25f * p[2]); }, 3.0f, false},
};

TEST_F(IsoBlock, RowPassesAndEdgeSlotsGiveTheCellListEnginesSurfaceWhateverThePool) {
  for (const BlockCase& bc : kCases) {
    SCOPED_TRACE(bc.name);
    test::reset_all_state();
    const CaseVars cv;
    const int slot = test::make_block_part(1, bc.I, bc.J, bc.K);
    std::mt19937 rng(7);
    test::node_scalar(slot, cv.field, [&](const XYZ& p) { return bc.field(p, rng); });
    {
      const auto& values = Parts[static_cast<size_t>(slot)]->va[static_cast<size_t>(cv.field)]->rn->sca;
      int n = 0;
      test::node_vector(slot, cv.along, [&](const XYZ&) { return VEC3{values[static_cast<size_t>(++n)], 0.0f, 1.0f}; });
    }
    const int field = bc.vector ? cv.along : cv.field;
    test::node_scalar(slot, cv.other, [](const XYZ& p) { return p[0] - 3 * p[1] + 0.5f * p[2]; });
    test::node_vector(slot, cv.arrow, [](const XYZ& p) { return VEC3{p[2], 1.0f, -p[0]}; });
    test::elem_values(slot, cv.cell, [](int, int e) { return VEC3{float(e) + 0.25f, 0, 0}; });
    ASSERT_TRUE(iso_block_served(*Parts[static_cast<size_t>(slot)], field));

    // Row passes on one thread, on the pool, and on the pool in stretches of a cell
    // layer or so each (0: one thread), then the cell-list engine.
    const int kStretchCells[] = {0, 4096, 1};
    int number = 10;
    for (int stretch : kStretchCells) {
      plat_pool_set_size(stretch == 0 ? 1 : PLAT_POOL_MAX);
      iso_block_stretch_cells = std::max(stretch, 1);
      iso_forget_cells(0);
      ASSERT_EQ(contour(1, number++, field, bc.iso), 1);
      EXPECT_EQ(iso_cache_part, -1) << "the row passes leave the working set alone";
    }
    iso_block_stretch_cells = 4096;
    iso_block_rows = 0;
    ASSERT_EQ(contour(1, number, field, bc.iso), 1);
    iso_block_rows = 1;

    const PART& rows = *Parts[static_cast<size_t>(part_slot(10))];
    const PART& cells = *Parts[static_cast<size_t>(part_slot(number))];
    EXPECT_EQ(rows.nnode, cells.nnode);
    for (int t : {BAR2, TRIA3, NSIDED}) EXPECT_EQ(rows.num_elems[t], cells.num_elems[t]) << "type " << t;
    if (bc.empty) {
      EXPECT_EQ(rows.nnode, 0);
      continue;
    }
    ASSERT_GT(rows.num_elems[TRIA3], 0);
    EXPECT_TRUE(triangle_set(10, cv) == triangle_set(number, cv));
    // The same cells met in the same order: even the numbering agrees.
    EXPECT_TRUE(byte_image(10, cv) == byte_image(number, cv));
    EXPECT_TRUE(byte_image(10, cv) == byte_image(11, cv)) << "the pool changed the part";
    EXPECT_TRUE(byte_image(10, cv) == byte_image(12, cv)) << "stretches changed the part";

    // Realtime values narrow the working set's window; the block's window cells are cut
    // with edge-numbered isonodes, the same as through the hash, on one thread or many.
    // A drag goes up and down, onto node values (the fields of integer places put whole
    // values at nodes), and past both ends of the field.
    for (float step : {0.0f, 0.37f, -0.21f, 1.0f, 0.37f, -1.0f, -2.0f, 1e4f, -1e4f, 0.0f}) {
      const float value = bc.iso + step;
      std::vector<std::vector<float>> runs;
      for (int rows_on : {1, 0})
        for (int stretch : kStretchCells) {
          iso_block_rows = rows_on;
          plat_pool_set_size(stretch == 0 ? 1 : PLAT_POOL_MAX);
          iso_block_stretch_cells = std::max(stretch, 1);
          ASSERT_EQ(contour(1, ++number, field, value, 1), 1);
          runs.push_back(byte_image(number, cv));
        }
      iso_block_rows = 1;
      iso_block_stretch_cells = 4096;
      // The serial cut once more, its triangles written by the plain loop.
      iso_block_wide = 0;
      plat_pool_set_size(1);
      ASSERT_EQ(contour(1, ++number, field, value, 1), 1);
      runs.push_back(byte_image(number, cv));
      iso_block_wide = 1;
      for (size_t r = 1; r < runs.size(); ++r)
        EXPECT_TRUE(runs[r] == runs[0]) << "realtime run " << r << " at " << value;
    }
  }
}

// The serial cut keeps its slots from cut to cut, numbered above a rising stamp. A stamp
// whose next cut could pass the end of the int range clears the tables and starts again
// from 0: the surfaces before and after are the cell-list engine's.
TEST_F(IsoBlock, SlotStampNearTheEndOfTheIntRangeClearsTheTablesAndKeepsTheSurface) {
  const CaseVars cv;
  const int slot = test::make_block_part(1, 21, 18, 23);
  test::node_scalar(slot, cv.field, [](const XYZ& p) { return std::hypot(p[0] - 10.0f, p[1] - 8.5f, p[2] - 11.0f); });
  test::node_scalar(slot, cv.other, [](const XYZ& p) { return p[0] - 3 * p[1] + 0.5f * p[2]; });
  test::node_vector(slot, cv.arrow, [](const XYZ& p) { return VEC3{p[2], 1.0f, -p[0]}; });
  test::elem_values(slot, cv.cell, [](int, int e) { return VEC3{float(e) + 0.25f, 0, 0}; });
  plat_pool_set_size(1);
  const float values[3] = {6.3f, 6.4f, 6.5f};
  ASSERT_EQ(contour(1, 10, cv.field, values[0], 1), 1);
  iso_block_slot_stamp = INT32_MAX - 8;
  ASSERT_EQ(contour(1, 11, cv.field, values[1], 1), 1);
  EXPECT_LT(iso_block_slot_stamp, INT32_MAX - 8) << "the tables were cleared and the stamp started again";
  ASSERT_EQ(contour(1, 12, cv.field, values[2], 1), 1);
  iso_block_rows = 0;
  for (int k = 0; k < 3; ++k) ASSERT_EQ(contour(1, 20 + k, cv.field, values[k], 1), 1);
  iso_block_rows = 1;
  for (int k = 0; k < 3; ++k) {
    ASSERT_GT(Parts[static_cast<size_t>(part_slot(10 + k))]->num_elems[TRIA3], 0);
    EXPECT_TRUE(byte_image(10 + k, cv) == byte_image(20 + k, cv)) << "value " << values[k];
  }
}

TEST_F(IsoBlock, BlocksTheRowsCannotServeTakeTheCellListEngine) {
  const CaseVars cv;
  const int blanked = test::make_block_part(1, 5, 5, 5, true);
  ASSERT_EQ(block_assign_cell_codes(blanked), 1);
  const int flat = test::make_block_part(2, 6, 6, 1);
  const int plain = test::make_block_part(3, 5, 5, 5);
  for (int s : {blanked, flat, plain}) test::node_scalar(s, cv.field, [](const XYZ& p) { return p[0] + p[1]; });
  EXPECT_FALSE(iso_block_served(*Parts[static_cast<size_t>(blanked)], cv.field));
  EXPECT_FALSE(iso_block_served(*Parts[static_cast<size_t>(flat)], cv.field));
  EXPECT_FALSE(iso_block_served(*Parts[static_cast<size_t>(plain)], cv.other)) << "no values";
  EXPECT_TRUE(iso_block_served(*Parts[static_cast<size_t>(plain)], cv.field));
  Vars[static_cast<size_t>(cv.field)]->any_undef = 1;
  EXPECT_FALSE(iso_block_served(*Parts[static_cast<size_t>(plain)], cv.field)) << "undefined values";
  Vars[static_cast<size_t>(cv.field)]->any_undef = 0;
  // The iblanked block still gets its surface, from a working set.
  ASSERT_EQ(contour(1, 10, cv.field, 3.5f), 1);
  EXPECT_GT(Parts[static_cast<size_t>(part_slot(10))]->num_elems[TRIA3], 0);
  EXPECT_EQ(iso_cache_part, 1);
}

}  // namespace
}  // namespace varnix
