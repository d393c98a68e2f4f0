/*
 * Checks how value records hang on parts: allocation at nodes, elements and element nodes, growth
 * that keeps old values, and release. The tests describe variables directly in Vars, build parts
 * with helpers, call the allocation functions and then look at the record in the part and its size
 * in Palloc. A variable has to be defined first, because its type selects scalar or vector
 * storage. The state is global, so the fixture resets it before and after each test.
 */
#include "server/store/pvar.h"

#include <gtest/gtest.h>

#include "server/core/error.h"
#include "server/store/part_arrays.h"
#include "server/store/var_pointers.h"
#include "server/store/variables.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

class PartValues : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
  // Describes variable v by hand. ASSERT_GE leaves only this helper when it fails; the calling
  // test would carry on.
  static void define(int v, int type, int location) {
    ASSERT_GE(vars_init_slot(v, 0, 0, 1), 0);
    FVAR& f = *Vars[static_cast<size_t>(v)];
    f.defined = 1;
    f.active = 1;
    f.type = type;
    f.vref = static_cast<uint32_t>(location);
  }
};

TEST_F(PartValues, NodeValuesGrowKeepAndClear) {
  define(1, SCALAR, PER_NODE);
  // Node arrays count from 1, so ten nodes need eleven entries and index 10 is the last node.
  const int slot = test::make_test_part(1, std::vector<std::array<float, 3>>(10, {0, 0, 0}));
  PART& p = *Parts[0];
  ASSERT_EQ(inpvar_alloc(slot, 0, 1, PER_NODE, 0), 1);
  auto& a = p.va[1]->rn->sca;
  ASSERT_EQ(a.size(), 11u);
  a[10] = 5.0f;
  // This stamp is planted to show that the next call sets time back to -1 even though it keeps the
  // values.
  p.va[1]->time = 2.0f;
  ASSERT_EQ(inpvar_alloc(slot, 0, 1, PER_NODE, 0), 1);  // same size: kept
  EXPECT_FLOAT_EQ(p.va[1]->rn->sca[10], 5.0f);
  EXPECT_FLOAT_EQ(p.va[1]->time, -1.0f);
  // Raising nnode is enough to force growth: the next call sizes by it, 20 + 1 = 21 entries, keeps
  // entry 10 and zeroes the new ones.
  p.nnode = 20;
  ASSERT_EQ(inpvar_alloc(slot, 0, 1, PER_NODE, 0), 1);
  EXPECT_EQ(p.va[1]->rn->sca.size(), 21u);
  EXPECT_FLOAT_EQ(p.va[1]->rn->sca[10], 5.0f);
  EXPECT_FLOAT_EQ(p.va[1]->rn->sca[20], 0.0f);
  EXPECT_EQ(Palloc[0]->num_nodes_va[1], 21);
  ASSERT_EQ(inpvar_alloc(slot, 0, 1, PER_NODE, 1), 1);  // zero flag clears
  EXPECT_FLOAT_EQ(p.va[1]->rn->sca[10], 0.0f);
  int loc;
  EXPECT_EQ(var_on_part(&p, 1, &loc), 1);
  EXPECT_EQ(loc, PER_NODE);
  ASSERT_EQ(inpvar_free(slot, 0, 1, 0), 1);
  EXPECT_FALSE(p.va[1]);
  EXPECT_EQ(Palloc[0]->num_nodes_va[1], 0);
  EXPECT_EQ(var_on_part(&p, 1, &loc), 0);
  EXPECT_EQ(inpvar_free(slot, 0, 1, 0), 1);  // nothing to free
  EXPECT_EQ(inpvar_free(slot, 0, 1, 2), -1);
  EXPECT_EQ(error_state, ERR_INVALID_TYPE);
}

TEST_F(PartValues, ElementBlocksByTypeAndBlockCells) {
  define(1, VECTOR, PER_ELEM);
  define(2, SCALAR, PER_ENOD);
  const int slot = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  test::add_test_elems(slot, TRIA3, {{1, 2, 3}, {1, 3, 2}});
  PART& p = *Parts[0];
  ASSERT_EQ(inpvar_alloc(slot, 0, 1, PER_ELEM, 0), 1);
  // Element rows count from 0, so two triangles give two rows. A type without elements gets no
  // storage.
  EXPECT_EQ(p.va[1]->re->type[TRIA3].vec.rows, 2);
  EXPECT_EQ(p.va[1]->re->type[TRIA3].vec.cols, 1);
  EXPECT_TRUE(p.va[1]->re->type[QUAD4].vec.empty());
  ASSERT_EQ(inpvar_alloc(slot, 0, 2, PER_ENOD, 0), 1);
  // The triangle has three nodes, and the row holds one column more.
  EXPECT_EQ(p.va[2]->re->type[TRIA3].sca.cols, 4);
  int loc;
  EXPECT_EQ(var_on_part(&p, 2, &loc), 0);  // values at element nodes never count
  // A block's element values are indexed by cell number: one row per cell.
  define(3, SCALAR, PER_ELEM);
  // 3 x 3 x 2 nodes make 2 x 2 x 1 = 4 cells. Four rows are expected below although num_elems is
  // lowered to 1.
  const int blk = test::make_block_part(2, 3, 3, 2, true);
  Parts[1]->num_elems[HEXA8] = 1;  // fewer present cells than cells
  ASSERT_EQ(inpvar_alloc(blk, 0, 3, PER_ELEM, 0), 1);
  EXPECT_EQ(Parts[1]->va[3]->re->type[HEXA8].sca.rows, 4);
  // Constants have no values on parts.
  define(4, CONSTANT, PER_CASE);
  EXPECT_EQ(inpvar_alloc(slot, 0, 4, PER_NODE, 0), -1);
}

TEST_F(PartValues, FieldVariableChangesSizeAcrossParts) {
  const int a = test::make_test_part(1, std::vector<std::array<float, 3>>(8, {0, 0, 0}));
  const int b = test::make_test_part(2, std::vector<std::array<float, 3>>(8, {0, 0, 0}));
  EXPECT_EQ(inpvar_alloc_field(a, 0, CONSTANT, PER_NODE, nullptr, 0), -1);
  EXPECT_EQ(error_state, ERR_INVALID_OPTION);
  ASSERT_EQ(inpvar_alloc_field(a, 0, SCALAR, PER_NODE, nullptr, 0), 1);
  ASSERT_EQ(inpvar_alloc_field(b, 0, SCALAR, PER_NODE, nullptr, 0), 1);
  EXPECT_STREQ(Vars[0]->name, "Field Variable");
  // Redefined as a vector on b; a still holds its scalar record.
  ASSERT_EQ(inpvar_alloc_field(b, 0, VECTOR, PER_NODE, nullptr, 0), 1);
  // Back on a, the vector request must not reuse the scalar-sized record.
  ASSERT_EQ(inpvar_alloc_field(a, 0, VECTOR, PER_NODE, nullptr, 0), 1);
  PART& pa = *Parts[0];
  // Eight nodes plus the unused entry 0 make 9 vectors. The scalar array must be gone, since the
  // type of the record has changed.
  ASSERT_EQ(pa.va[0]->rn->vec.size(), 9u);
  EXPECT_TRUE(pa.va[0]->rn->sca.empty());
  for (int n = 1; n <= 8; ++n) pa.va[0]->rn->vec[static_cast<size_t>(n)] = {1, 2, 3};
}

TEST_F(PartValues, FreeingAVariableFreesBothLevelsOnEveryPart) {
  define(1, SCALAR, PER_NODE);
  const int a = test::make_test_part(1, {{0, 0, 0}});
  const int b = test::make_test_part(2, {{0, 0, 0}});
  ASSERT_EQ(inpvar_alloc(a, 0, 1, PER_NODE, 0), 1);
  ASSERT_EQ(inpvar_alloc(b, 0, 1, PER_NODE, 0), 1);
  // The vb record is planted on one part only, so the release must also cope with a part whose vb
  // is empty.
  Parts[1]->vb[1] = std::make_unique<PVAR>();
  ASSERT_EQ(vars_free_var_values(1), 1);
  EXPECT_FALSE(Parts[0]->va[1]);
  EXPECT_FALSE(Parts[1]->va[1]);
  EXPECT_FALSE(Parts[1]->vb[1]);
  ASSERT_EQ(inpvar_alloc(a, 0, 1, PER_NODE, 0), 1);
  Parts[0]->vb[1] = std::make_unique<PVAR>();
  ASSERT_EQ(inpvar_free_part(a, 0), 1);
  EXPECT_FALSE(Parts[0]->va[1]);
  EXPECT_FALSE(Parts[0]->vb[1]);
  EXPECT_EQ(inpvar_free_part(a, 1), 1);  // no skin
}

}  // namespace
}  // namespace varnix
