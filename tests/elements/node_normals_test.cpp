/*
 * Tests the accumulation of face normals at nodes, which lives in global arrays shared by the
 * calls. The order is alloc_node_normals, one add_node_normal per face and node,
 * average_node_normals to scale the sums to unit length, then get_node_normal_sum, which copies
 * the vector out and returns how many normals were added. Node numbers start at 1, so a fresh
 * request for n nodes gives a capacity of n + 1.
 */
#include "server/elements/node_normals.h"

#include <gtest/gtest.h>

#include <cmath>

#include "server/core/error.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class NodeNormals : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  // The arrays outlive a test, so they are released here for the next one to start from nothing.
  void TearDown() override { free_node_normals(); }
};

TEST_F(NodeNormals, TwoFacesAverageToUnitBisectorAndOppositesCancel) {
  ASSERT_EQ(alloc_node_normals(3), 1);
  float up[3] = {0, 0, 1}, side[3] = {1, 0, 0}, down[3] = {0, 0, -1};
  add_node_normal(up, 1);
  add_node_normal(side, 1);
  add_node_normal(up, 2);
  add_node_normal(down, 2);
  average_node_normals(3);
  float out[3];
  // (0, 0, 1) + (1, 0, 0) = (1, 0, 1), of length sqrt(2), so both parts become 0.7071. The count
  // stays 2 after averaging.
  EXPECT_EQ(get_node_normal_sum(out, 1), 2);
  EXPECT_NEAR(out[0], 0.7071068f, 1e-6);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_NEAR(out[2], 0.7071068f, 1e-6);
  // Opposite normals sum to zero length; averaging must leave zeros rather than divide by it,
  // while the count still shows two faces.
  EXPECT_EQ(get_node_normal_sum(out, 2), 2);
  EXPECT_EQ(out[0], 0.f);
  EXPECT_EQ(out[2], 0.f);
  EXPECT_EQ(get_node_normal_sum(out, 3), 0);  // untouched
  EXPECT_EQ(out[0] + out[1] + out[2], 0.f);
}

TEST_F(NodeNormals, FlatAndClosedCurvedSurfaces) {
  // A flat 2 x 2 grid of quads (9 nodes) with normal (0, 0, 1).
  ASSERT_EQ(alloc_node_normals(9), 1);
  const int quads[4][4] = {{1, 2, 5, 4}, {2, 3, 6, 5}, {4, 5, 8, 7}, {5, 6, 9, 8}};
  float up[3] = {0, 0, 1};
  for (auto& q : quads)
    for (int n : q) add_node_normal(up, n);
  average_node_normals(9);
  float out[3];
  // Node 5 is the centre, in all four quads; node 1 is a corner, in one.
  EXPECT_EQ(get_node_normal_sum(out, 5), 4);
  EXPECT_EQ(get_node_normal_sum(out, 1), 1);
  EXPECT_FLOAT_EQ(out[2], 1.f);
  // A closed cube: every corner meets three faces, its normal points along the diagonal.
  ASSERT_EQ(alloc_node_normals(8), 1);
  // Maps the signs of a corner to nodes 1 to 8: (1, -1, 1) gives 1 + 1 + 0 + 4 = 6. The counts
  // left by the grid are gone, since allocating again zeroes the entries asked for.
  auto corner = [](int sx, int sy, int sz) { return 1 + (sx > 0) + 2 * (sy > 0) + 4 * (sz > 0); };
  for (int axis = 0; axis < 3; ++axis)
    for (int s : {-1, 1}) {
      float n[3] = {0, 0, 0};
      n[axis] = static_cast<float>(s);
      for (int a : {-1, 1})
        for (int b : {-1, 1}) {
          int c[3];
          // The two axes after `axis`, taken modulo 3, span the face: for axis 2 they are 0 and 1.
          c[axis] = s;
          c[(axis + 1) % 3] = a;
          c[(axis + 2) % 3] = b;
          add_node_normal(n, corner(c[0], c[1], c[2]));
        }
    }
  average_node_normals(8);
  const float k = 1.f / std::sqrt(3.f);
  for (int sx : {-1, 1})
    for (int sy : {-1, 1})
      for (int sz : {-1, 1}) {
        EXPECT_EQ(get_node_normal_sum(out, corner(sx, sy, sz)), 3);
        EXPECT_NEAR(out[0], sx * k, 1e-6);
        EXPECT_NEAR(out[1], sy * k, 1e-6);
        EXPECT_NEAR(out[2], sz * k, 1e-6);
      }
}

TEST_F(NodeNormals, ReallocationKeepsOrGrowsArrays) {
  ASSERT_EQ(alloc_node_normals(10), 1);
  float n[3] = {1, 0, 0};
  add_node_normal(n, 9);
  add_node_normal(n, 3);
  const float* block = node_normal_sums.block.data();
  ASSERT_EQ(alloc_node_normals(5), 1);  // smaller: same arrays, entries 0..5 zeroed only
  EXPECT_EQ(node_normal_sums.block.data(), block);
  EXPECT_EQ(node_normal_capacity, 11);
  float out[3];
  EXPECT_EQ(get_node_normal_sum(out, 3), 0);
  // Node 9 lies beyond the 5 asked for, so its old count survives. A caller that shrinks must not
  // read past its own request.
  EXPECT_EQ(get_node_normal_sum(out, 9), 1);
  ASSERT_EQ(alloc_node_normals(20), 1);
  EXPECT_EQ(node_normal_capacity, 21);
  // Growing past the capacity gives zeroed entries throughout, so the count of node 9 is not
  // carried over.
  EXPECT_EQ(get_node_normal_sum(out, 9), 0);
  free_node_normals();
  free_node_normals();  // nothing allocated: nothing happens
  EXPECT_EQ(node_normal_capacity, 0);
}

TEST_F(NodeNormals, NodesOutsideTheAllocationAreIgnored) {
  ASSERT_EQ(alloc_node_normals(2), 1);
  float n[3] = {0, 1, 0}, out[3];
  // Room for 2 nodes means indices 0 to 2, so 3 is the first one outside.
  add_node_normal(n, 3);
  add_node_normal(n, -1);
  EXPECT_EQ(get_node_normal_sum(out, 3), 0);
  free_node_normals();
  add_node_normal(n, 1);
  EXPECT_EQ(get_node_normal_sum(out, 1), 0);
}

TEST_F(NodeNormals, AllocationFailureReportsAndLeavesNothing) {
  testing::internal::CaptureStderr();
  alloc_fail_after(1);
  EXPECT_EQ(alloc_node_normals(100), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("D2FASTCALLOC(row*col) memory allocation failed."), std::string::npos);
  EXPECT_EQ(error_state, 1);
  EXPECT_EQ(node_normal_capacity, 0);
  alloc_fail_after(0);
  // Clearing the failure is enough for the next allocation to succeed; the test does not reset
  // error_state first.
  EXPECT_EQ(alloc_node_normals(4), 1);
}

}  // namespace
}  // namespace varnix
