/*
 * Runs part_elem_normals on small hand-built parts and checks the per-element vectors it stores
 * and the defined and undefined flags it raises. Each test builds a part, gets a variable with
 * storage on it from normals_var, runs the calculation and reads the result through rows.
 */
#include "server/calculator/part_normals.h"

#include <gtest/gtest.h>

#include <cmath>

#include "server/store/iblanking.h"
#include "server/store/option_values.h"
#include "server/store/variables.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

using test::add_test_elems;
using test::make_test_part;

class PartNormals : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  // The returned number indexes both Vars and the part's va. A failed allocation is only recorded
  // by EXPECT_GT, so the number is returned even then.
  int normals_var(int slot) {
    const int v = vars_new_slot(0, 0);
    FVAR& f = *Vars[static_cast<size_t>(v)];
    f.type = VECTOR;
    f.vref = PER_ELEM;
    f.defined = f.active = 1;
    EXPECT_GT(inpvar_alloc(slot, 0, v, PER_ELEM, 1), 0);
    return v;
  }
  const FastArray2<VEC3>& rows(int slot, int v, int type) {
    return Parts[static_cast<size_t>(slot)]->va[static_cast<size_t>(v)]->re->type[static_cast<size_t>(type)].vec;
  }
};

TEST_F(PartNormals, TiltedPatchDegenerateTriangleAndVolumeElements) {
  // A patch tilted 45 degrees about the x axis, a degenerate triangle, and a tetra.
  const int s = make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 1}, {2, 0, 0}, {0, 0, 5}});
  add_test_elems(s, QUAD4, {{1, 2, 3, 4}});
  add_test_elems(s, TRIA3, {{1, 2, 5}});
  add_test_elems(s, TETRA4, {{1, 2, 4, 6}});
  const int v = normals_var(s);
  part_elem_normals(v, Parts[static_cast<size_t>(s)].get(), s);
  // Edges 1-2 and 1-4 are (1,0,0) and (0,1,1); their cross product (0,-1,1) has length sqrt(2),
  // which gives (0,-h,h).
  const float h = static_cast<float>(1 / std::sqrt(2.0));
  EXPECT_FLOAT_EQ(rows(s, v, QUAD4)[0][0][0], 0.0f);
  EXPECT_FLOAT_EQ(rows(s, v, QUAD4)[0][0][1], -h);
  EXPECT_FLOAT_EQ(rows(s, v, QUAD4)[0][0][2], h);
  // Nodes 1, 2 and 5 all lie on the x axis, so the cross product is zero and there is no direction
  // to normalise.
  EXPECT_EQ(rows(s, v, TRIA3)[0][0], (VEC3{undef_value, undef_value, undef_value}));
  EXPECT_EQ(rows(s, v, TETRA4)[0][0], (VEC3{0, 0, 0}));  // untouched
  const PVAR& pv = *Parts[static_cast<size_t>(s)]->va[static_cast<size_t>(v)];
  EXPECT_EQ(pv.has_defined, 1);
  EXPECT_EQ(pv.has_undefined, 1);
  EXPECT_EQ(Vars[static_cast<size_t>(v)]->any_undef, 1);
}

TEST_F(PartNormals, BlockCellsAndTheirBlankedCell) {
  const int s = test::make_block_part(1, 3, 2, 1, true);
  for (auto& r : *Parts[static_cast<size_t>(s)]->iblank) r.cell_code = CELL_FULL;
  (*Parts[static_cast<size_t>(s)]->iblank)[1].cell_code = CELL_ABSENT;
  const int v = normals_var(s);
  part_elem_normals(v, Parts[static_cast<size_t>(s)].get(), s);
  // The flat block's normal lies along z; either sign passes.
  EXPECT_EQ(std::fabs(rows(s, v, QUAD4)[0][0][2]), 1.0f);
  EXPECT_EQ(rows(s, v, QUAD4)[1][0][0], undef_value);
}

}  // namespace
}  // namespace varnix
