/*
 * Checks how one value is read for an element from element variables, node variables or
 * coordinates. An element variable gives its own row, while node data are averaged over the
 * element's nodes. The second test covers an absent block cell, which must read 0, set the missing
 * flag and the error state, and write a message to the log.
 */
#include "server/kernels/element_values.h"

#include "server/core/error.h"
#include "server/store/iblanking.h"
#include "tests/kernels/kernel_fixture.h"
#include "tests/store/block_fixtures.h"

namespace varnix {
namespace {

using test::KernelTest;

class ElementValues : public KernelTest {};

TEST_F(ElementValues, OwnRowOfElementVariablesMeanOfNodesOtherwise) {
  const int s = patch();
  const int e = var(SCALAR, PER_ELEM);
  values(s, e);
  elem_scalars(s, e, TRIA3, {7.0f, 8.0f});
  elem_scalars(s, e, QUAD4, {9.0f});
  const int n = var(SCALAR, PER_NODE);
  // Each node's value equals its number, so a mean shows which nodes an element uses: triangle 1
  // has nodes 2, 4 and 3, and the quad has 2, 5, 6 and 4.
  node_scalars(s, n, {1, 2, 3, 4, 5, 6});
  const int w = var(VECTOR, PER_NODE);
  node_vectors(s, w, {{1, 10, 0}, {2, 20, 0}, {3, 30, 0}, {4, 40, 0}, {5, 50, 0}, {6, 60, 0}});
  const int t = var(TENSOR, PER_NODE);
  node_tensors(s, t,
               {{0, 0, 0, 0, 0, 0, 0, 0, 1},
                {0, 0, 0, 0, 0, 0, 0, 0, 2},
                {0, 0, 0, 0, 0, 0, 0, 0, 3},
                {0, 0, 0, 0, 0, 0, 0, 0, 4},
                {0, 0, 0, 0, 0, 0, 0, 0, 5},
                {0, 0, 0, 0, 0, 0, 0, 0, 6}});

  // Rows count from 0 within each element type, so row 0 of the quads is separate from row 0 of
  // the triangles.
  EXPECT_EQ(parse_get_elem_var_value(s, e, 1, TRIA3, 0, ELEM_VALUE_SCALAR), 8.0f);
  EXPECT_EQ(parse_get_elem_var_value(s, e, 0, QUAD4, 0, ELEM_VALUE_SCALAR), 9.0f);
  EXPECT_EQ(parse_get_elem_var_value(s, n, 1, TRIA3, 0, ELEM_VALUE_SCALAR), 3.0f);   // (2 + 4 + 3) / 3
  EXPECT_EQ(parse_get_elem_var_value(s, n, 0, QUAD4, 0, ELEM_VALUE_SCALAR), 4.25f);  // (2 + 5 + 6 + 4) / 4
  // The fifth argument picks the component: y of the first triangle is (10 + 20 + 30) / 3 = 20.
  EXPECT_EQ(parse_get_elem_var_value(s, w, 0, TRIA3, 1, ELEM_VALUE_VECTOR), 20.0f);
  EXPECT_EQ(parse_get_elem_var_value(s, t, 0, TRIA3, 8, ELEM_VALUE_TENSOR), 2.0f);
  // The centre comes from the coordinates alone, so no variable is needed and -1 is passed.
  EXPECT_FLOAT_EQ(parse_get_elem_var_value(s, -1, 0, QUAD4, 0, ELEM_VALUE_COORD), 1.5f);
  EXPECT_EQ(parse_get_elem_var_value(s, n, 0, TRIA3, 0, ELEM_VALUE_NONE), 0.0f);
  // A node of the element holding the undefined value makes the mean undefined; the
  // centre has no undefined test.
  pv(s, n).rn->sca[4] = undef_value;
  EXPECT_EQ(parse_get_elem_var_value(s, n, 1, TRIA3, 0, ELEM_VALUE_SCALAR), undef_value);
  EXPECT_EQ(parse_get_elem_var_value(s, n, 0, TRIA3, 0, ELEM_VALUE_SCALAR), 2.0f);
}

TEST_F(ElementValues, BlankedCellIsReportedWithError15AndReadsZero) {
  // A 3 x 2 block of two quad4 cells; cell 0 is absent.
  const int s = test::make_block_part(1, 3, 2, 1, true);
  // Each cell is first made full so that cell 0 is the only absent one.
  for (auto& r : *Parts[static_cast<size_t>(s)]->iblank) r.cell_code = CELL_FULL;
  (*Parts[static_cast<size_t>(s)]->iblank)[0].cell_code = CELL_ABSENT;
  const int n = var(SCALAR, PER_NODE);
  node_scalars(s, n, {1, 2, 3, 4, 5, 6});
  const int w = var(VECTOR, PER_NODE);
  values(s, w);
  struct Case {
    int v, kind;
    const char* head;
    const char* line;
  } cases[] = {
      {n, ELEM_VALUE_SCALAR, "W> parse_get_elem_var_value()", "type=Problem   no= 15"},
      {w, ELEM_VALUE_VECTOR, "E> parse_get_elem_var_value()", "indices for VECTOR"},
      {n, ELEM_VALUE_COORD, "E> parse_get_elem_var_value()", "indices for COORDS"},
  };
  // The scalar read logs a warning line and the vector and coordinate reads an error line, but all
  // three leave error state 15.
  for (const Case& c : cases) {
    // Cleared for each case, or the 15 left by the previous case would satisfy the check.
    error_state = 0;
    bool missing = false;
    // The value and the flag start opposite to what is expected, so a call that set neither would
    // fail the test.
    float x = 1.0f;
    const std::string log = log_of([&] { x = elem_var_value(s, c.v, 0, QUAD4, 0, c.kind, &missing); });
    EXPECT_EQ(x, 0.0f);
    EXPECT_TRUE(missing);
    EXPECT_EQ(error_state, 15);
    EXPECT_NE(log.find(c.head), std::string::npos) << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
  // Starts true to show that a successful read clears the flag.
  bool missing = true;
  EXPECT_EQ(elem_var_value(s, n, 1, QUAD4, 0, ELEM_VALUE_SCALAR, &missing), 4.0f);  // (2 + 5 + 6 + 3) / 4
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace varnix
