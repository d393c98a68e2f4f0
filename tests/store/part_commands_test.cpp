// The small part commands over the in-process link pair, for a native and for a
// big-endian (converting) client.
#include "server/store/part_commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "server/core/wire.h"
#include "server/store/option_values.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/link_pair.h"
#include "tests/support/mesh_parts.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class PartCommands : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
};

TEST_P(PartCommands, PartCommandsAnswerSafelyForUnknownParts) {
  test::LinkPair lp(GetParam());
  // part node to ijk with no such part, and with a number outside 1..4999.
  for (int number : {7, -3, 100000}) {
    ASSERT_EQ(ccsint(lp.peer(), number), 0);
    ASSERT_EQ(ccsint(lp.peer(), 1), 0);
    part_node_to_ijk_comm();
    for (int k = 0; k < 3; ++k) {
      int v = 0;
      ASSERT_EQ(ccrint(lp.peer(), 1, &v), 0);
      EXPECT_EQ(v, -1);
    }
  }
  // check back part vars: index -1 gives 0s; unknown numbers give 0s.
  const int parts[] = {1, 2, 99999};
  for (int v : {-1, 1}) {
    ASSERT_EQ(ccsiar(lp.peer(), parts, 3), 0);
    ASSERT_EQ(ccsint(lp.peer(), v), 0);
    check_back_part_vars_comm();
    int got[8] = {9, 9, 9};
    int n = 0;
    ASSERT_EQ(ccriar(lp.peer(), 1, got, 8, &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(got[0] + got[1] + got[2], 0);
  }
  // remove_boundary_for_group with mode 3 and with removal off still reads everything.
  for (int mode : {3, 1}) {
    shared_border_removal = mode == 3 ? 1 : 0;
    ASSERT_EQ(ccsiar(lp.peer(), parts, 3), 0);
    ASSERT_EQ(ccsint(lp.peer(), mode), 0);
    ASSERT_EQ(ccsflt(lp.peer(), 1.5f), 0);
    EXPECT_EQ(remove_boundary_for_group_comm(), 0);
  }
  // velocity offset with no volume parts.
  velocity_offset_comm();
  float off = 0.0f;
  ASSERT_EQ(ccrflt(lp.peer(), 1, &off), 0);
  EXPECT_NEAR(off, -1.0f, 1e-6f);
  EXPECT_EQ(lp.pending_bytes(), 0);
}

TEST_P(PartCommands, OverLongPartListIsDiscardedAndTheStreamStaysInStep) {
  test::LinkPair lp(GetParam());
  std::vector<int> many(OPTION_PART_LIST_MAX + 1, 1);
  ASSERT_EQ(ccsiar(lp.peer(), many.data(), static_cast<int>(many.size())), 0);
  ASSERT_EQ(ccsint(lp.peer(), 1), 0);
  check_back_part_vars_comm();
  int got[4] = {};
  int n = -1;
  ASSERT_EQ(ccriar(lp.peer(), 1, got, 4, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(lp.pending_bytes(), 0);
}

TEST_P(PartCommands, VelocityOffsetIsTheSmallestVolumeElementOfTheModel) {
  test::LinkPair lp(GetParam());
  auto offset = [&] {
    velocity_offset_comm();
    float off = 0.0f;
    EXPECT_EQ(ccrflt(lp.peer(), 1, &off), 0);
    return off;
  };
  // Surface parts only: no volume element.
  test::make_quad_sheet(1, test::Lattice{2, 2, 1, 0.05f});
  EXPECT_FLOAT_EQ(offset(), -1.0f);
  // A block of unit cells, then a hexa8 lattice of cell 0.1 and a tetra4 one of 0.25.
  test::make_block_part(2, 3, 3, 3);
  EXPECT_FLOAT_EQ(offset(), 1.0f);
  test::make_tetra_mesh(3, test::Lattice{2, 2, 2, 0.25f});
  EXPECT_FLOAT_EQ(offset(), 0.25f);
  test::make_hexa_mesh(4, test::Lattice{3, 3, 3, 0.1f});
  EXPECT_FLOAT_EQ(offset(), 0.1f);
  EXPECT_EQ(lp.pending_bytes(), 0);
}

INSTANTIATE_TEST_SUITE_P(NativeAndBigEndian, PartCommands, ::testing::Bool());

}  // namespace
}  // namespace varnix
