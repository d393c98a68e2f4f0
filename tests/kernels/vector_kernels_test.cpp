/*
 * Checks normalising a vector, merging scalars into a vector, and splitting a vector into
 * cylindrical components. The first test runs all three on one three-node part, with the
 * normalised and the cylindrical results both starting from w. The second turns node vectors into
 * a per-element result on a block where one cell is absent.
 */
#include "server/kernels/vector_kernels.h"

#include "server/store/iblanking.h"
#include "tests/kernels/kernel_fixture.h"
#include "tests/store/block_fixtures.h"

namespace varnix {
namespace {

using test::KernelTest;
using test::make_test_part;

class VectorKernels : public KernelTest {};

TEST_F(VectorKernels, NormMergeAndCylindricalComponents) {
  const int s = make_test_part(1, {{1, 0, 0}, {0, 1, 7}, {0, 0, 3}});
  const int w = var(VECTOR, PER_NODE);
  // Node 1 has length 5, so it normalises to (0.6, 0.8, 0).
  node_vectors(s, w, {{3, 4, 0}, {0, 1, 5}, {0, 0, 0}});
  const int unit = var(VECTOR, PER_NODE);
  values(s, unit);
  const std::string log = log_of([&] { pf_norm_vector(w, unit, part(s)); });
  EXPECT_FLOAT_EQ(node_vec(s, unit, 1)[0], 0.6f);
  EXPECT_FLOAT_EQ(node_vec(s, unit, 1)[1], 0.8f);
  EXPECT_EQ(node_vec(s, unit, 1)[2], 0.0f);
  // The zero vector: one warning line, zeros, counted as defined.
  EXPECT_EQ(count_of(log, "\nW:FUNIT3(pf_norm_vector):  Normalizing by 0 vector, 0 assigned.\n"), 1);
  EXPECT_EQ(node_vec(s, unit, 3), (VEC3{0, 0, 0}));
  EXPECT_EQ(pv(s, unit).has_defined, 1);

  const int x = var(SCALAR, PER_NODE), y = var(SCALAR, PER_NODE);
  node_scalars(s, x, {1, 2, 3});
  node_scalars(s, y, {4, 5, 6});
  const int m = var(VECTOR, PER_NODE);
  values(s, m);
  // With -1 in place of a third scalar, node 2 takes 2 from x, 5 from y and 0 for z.
  pf_merge(x, y, -1, m, part(s), 0.0f);
  EXPECT_EQ(node_vec(s, m, 2), (VEC3{2, 5, 0}));

  // At (0, 1, z) the vector (0, 1, 5) is radial; on the z axis the angle is 0.
  const int c = var(VECTOR, PER_NODE);
  values(s, c);
  pf_rcyl(w, c, part(s));
  EXPECT_FLOAT_EQ(node_vec(s, c, 2)[0], 1.0f);
  EXPECT_NEAR(node_vec(s, c, 2)[1], 0.0f, 1e-7);
  EXPECT_EQ(node_vec(s, c, 2)[2], 5.0f);
  // Node 1 lies at (1, 0, 0), where the radial and tangential directions are x and y, so its
  // vector is unchanged.
  EXPECT_EQ(node_vec(s, c, 1), (VEC3{3, 4, 0}));
}

TEST_F(VectorKernels, CylindricalComponentsOfABlankedCellAreUndefined) {
  const int s = test::make_block_part(1, 3, 2, 1, true);
  for (auto& r : *Parts[static_cast<size_t>(s)]->iblank) r.cell_code = CELL_FULL;
  (*Parts[static_cast<size_t>(s)]->iblank)[1].cell_code = CELL_ABSENT;
  const int w = var(VECTOR, PER_NODE);
  node_vectors(s, w, {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}});
  const int c = var(VECTOR, PER_ELEM);
  values(s, c);
  pf_rcyl(w, c, part(s));
  const auto& rows = pv(s, c).re->type[QUAD4].vec;
  EXPECT_EQ(rows[1][0], (VEC3{undef_value, undef_value, undef_value}));
  // The neighbouring cell must keep a real value, so blanking stays local to cell 1.
  EXPECT_NE(rows[0][0][0], undef_value);
  EXPECT_EQ(pv(s, c).has_undefined, 1);
  EXPECT_EQ(Vars[static_cast<size_t>(c)]->any_undef, 1);
}

}  // namespace
}  // namespace varnix
