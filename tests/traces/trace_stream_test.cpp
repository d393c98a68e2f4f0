/*
 * Checks the buffers behind trace output and the records sent from them. The first tests cover a
 * stable index sort, zeroed scratch arrays and slot growth, with no link involved. The later ones
 * fill slot 0's Scalar and Vector arrays directly, send a chunk through a link pair, and decode it
 * at the peer with read_record. Slots must be prepared before they are filled or sent, and the
 * reader must be told the same output form and list lengths as the sender used. Checking for zero
 * pending bytes afterwards shows that nothing extra was sent.
 */
#include <gtest/gtest.h>

#include <vector>

#include "server/core/wire.h"
#include "server/store/data_set.h"
#include "server/traces/trace_slots.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class TraceStream : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    // One test sets this to 1, which zeroes the orientation vectors sent, so each test starts
    // again from 0.
    model_is_2d = 0;
  }
  void TearDown() override { test::reset_all_state(); }
};

TEST_F(TraceStream, SortIndexKeepsEqualValuesInOrder) {
  const float v[] = {3.0f, 1.0f, 3.0f, 2.0f};
  int index[4];
  sort_index_by_float(4, v, index);
  // Ascending order gives 1.0 at position 1, then 2.0 at 3; the two 3.0 values keep their order, 0
  // before 2.
  EXPECT_EQ(std::vector<int>(index, index + 4), (std::vector<int>{1, 3, 0, 2}));
  const float one[] = {5.0f};
  sort_index_by_float(1, one, index);
  EXPECT_EQ(index[0], 0);
}

TEST_F(TraceStream, ScratchArraysGrowZeroAndRefuseZeroSizes) {
  struct Case {
    // Kind 1 is sized by rows alone, so zero columns succeed there but give -1 for kind 0. An
    // unknown kind such as 3 gives 0, distinct from the -1 of a zero size.
    int kind, rows, cols, result;
  } cases[] = {{0, 4, 17, 1}, {1, 3, 0, 1}, {2, 5, 9, 1}, {0, 0, 17, -1}, {0, 3, 0, -1}, {1, 0, 1, -1}, {3, 4, 4, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(trace_scratch_alloc(c.kind, c.rows, c.cols), c.result) << c.kind << " " << c.rows;
  // Dirty the arrays, ask again for less and for more: the asked region comes back zeroed.
  ASSERT_EQ(trace_scratch_alloc(0, 4, 17), 1);
  trace_scratch_row(3)[16] = 7.0f;
  ASSERT_EQ(trace_scratch_alloc(1, 3, 0), 1);
  trace_scratch_ints(1)[2] = 9;
  ASSERT_EQ(trace_scratch_alloc(0, 4, 17), 1);
  EXPECT_EQ(trace_scratch_row(3)[16], 0.0f);
  // Four rows were asked for, so row 3 is the last and row 4 yields null.
  EXPECT_EQ(trace_scratch_row(4), nullptr);
  ASSERT_EQ(trace_scratch_alloc(1, 8, 0), 1);
  // Element 2 held the 9 written before the growth from 3 to 8; element 7 is newly added. Both
  // must read zero.
  EXPECT_EQ(trace_scratch_ints(1)[2], 0);
  EXPECT_EQ(trace_scratch_ints(1)[7], 0);
}

TEST_F(TraceStream, SlotsGrowInStepsOfAChunkUntilTheRequestFits) {
  ASSERT_EQ(prepare_trace_slots(1, 2, 1), 1);
  TraceSlot& s = trace_slots[0];
  EXPECT_EQ(s.capacity, 512);
  EXPECT_EQ(s.Scalar.size(), 1u);
  EXPECT_EQ(s.Vector.size(), 2u);
  s.count = 500;
  // The capacity must stay above count plus request: 500 + 11 = 511 fits in 512, while 500 + 12 =
  // 512 already adds a chunk.
  ASSERT_EQ(flush_buffer(11, 0), 1);
  EXPECT_EQ(s.capacity, 512);
  ASSERT_EQ(flush_buffer(12, 0), 1);
  EXPECT_EQ(s.capacity, 1024);
  ASSERT_EQ(flush_buffer(2000, 0), 1);
  // 500 + 2000 = 2500 needs three more chunks of 512 on top of 1024, giving 2560.
  EXPECT_EQ(s.capacity, 2560);
  EXPECT_EQ(s.Vector[1].size(), 2560u);
  // More listed variables later: every slot gets arrays of its capacity.
  ASSERT_EQ(prepare_trace_slots(3, 1, 1), 1);
  EXPECT_EQ(trace_slots[0].Scalar[2].size(), 2560u);
  EXPECT_EQ(trace_slots[5].Scalar[2].size(), 512u);
  // Asking for one vector after two does not shrink the number of arrays kept per slot.
  EXPECT_EQ(trace_slot_nvec, 2);
}

struct Record {
  int id = -9, n = -9;
  std::vector<float> xyz, tim, rot;
  std::vector<std::vector<float>> scalars, vectors;
};

// Reads fields strictly in wire order: id, count, points, then times and orientation vectors if
// full, then scalars and vectors. A wrong full, ns or nv would misalign every later read.
Record read_record(int link, int full, int ns, int nv) {
  Record r;
  ccrint(link, 1, &r.id);
  ccrint(link, 1, &r.n);
  // With no points there are no arrays to read, so the lists stay empty.
  if (r.n <= 0) return r;
  const auto n = static_cast<size_t>(r.n);
  auto rows = [&](std::vector<float>& out) {
    std::vector<float> buf(3 * n);
    ccrfl2_packed(link, 1, reinterpret_cast<float(*)[3]>(buf.data()), r.n, 3);
    out = buf;
  };
  rows(r.xyz);
  if (full != 0) {
    r.tim.resize(n);
    int count = 0;
    ccrfar(link, 1, r.tim.data(), r.n, &count);
    rows(r.rot);
  }
  for (int k = 0; k < ns; ++k) {
    std::vector<float> a(n);
    int count = 0;
    ccrfar(link, 1, a.data(), r.n, &count);
    r.scalars.push_back(a);
  }
  for (int k = 0; k < nv; ++k) {
    std::vector<float> a(3 * n);
    ccrnvec(link, 1, reinterpret_cast<float(*)[3]>(a.data()), r.n);
    r.vectors.push_back(a);
  }
  return r;
}

TEST_F(TraceStream, PathlineChunksOfOnePointAreNotSent) {
  test::LinkPair link;
  ASSERT_EQ(prepare_trace_slots(1, 1, 1), 1);
  const float pts[2][3] = {{0, 0, 0}, {1, 2, 3}};
  const float rot[2][3] = {{0, 0, 1}, {0, 1, 0}};
  const float tim[2] = {0.5f, 0.75f};
  trace_slots[0].Scalar[0][0] = 10.0f;
  trace_slots[0].Scalar[0][1] = 11.0f;
  // Only point 1 is set; point 0's vector is expected to arrive as zeros.
  trace_slots[0].Vector[0][1] = {4, 5, 6};
  trace_buffer_send(0, 1, 3, pts, rot, tim, 1, 1, 1);
  EXPECT_EQ(link.pending_bytes(), 0);
  trace_buffer_send(0, 2, 3, pts, rot, tim, 1, 1, 1);
  const Record r = read_record(link.peer(), 1, 1, 1);
  EXPECT_EQ(r.id, 3);
  ASSERT_EQ(r.n, 2);
  EXPECT_EQ(r.xyz, (std::vector<float>{0, 0, 0, 1, 2, 3}));
  EXPECT_EQ(r.tim, (std::vector<float>{0.5f, 0.75f}));
  EXPECT_EQ(r.rot, (std::vector<float>{0, 0, 1, 0, 1, 0}));
  EXPECT_EQ(r.scalars[0], (std::vector<float>{10, 11}));
  EXPECT_EQ(r.vectors[0], (std::vector<float>{0, 0, 0, 4, 5, 6}));
  // A 2-D model sends zero orientation vectors; without full output no times nor vectors.
  model_is_2d = 1;
  trace_buffer_send(0, 2, 4, pts, rot, tim, 0, 0, 1);
  EXPECT_EQ(read_record(link.peer(), 1, 0, 0).rot, std::vector<float>(6, 0.0f));
  trace_buffer_send(0, 2, 5, pts, rot, tim, 0, 0, 0);
  const Record brief = read_record(link.peer(), 0, 0, 0);
  EXPECT_EQ(brief.id, 5);
  EXPECT_TRUE(brief.tim.empty());
  EXPECT_EQ(link.pending_bytes(), 0);
}

TEST_F(TraceStream, SurfaceChunksAreLoweredByHalfTheHeightAlongTheLastVector) {
  test::LinkPair link;
  ASSERT_EQ(prepare_trace_slots(1, 2, 1), 1);
  TraceSlot& s = trace_slots[0];
  const float pts[3][3] = {{9, 9, 9}, {1, 1, 1}, {2, 2, 2}};
  const float tim[3] = {0, 1, 2};
  const float w[3] = {0, 2, 4};
  // Values of point i at position i, as the surface integrator writes them.
  for (int i = 0; i < 3; ++i) {
    s.Scalar[0][static_cast<size_t>(i)] = 100.0f + static_cast<float>(i);
    s.Vector[0][static_cast<size_t>(i)] = {static_cast<float>(i), 0, 0};
    s.Vector[1][static_cast<size_t>(i)] = {0, 0, 1};
  }
  // Points 1 and 2 go out, and point 0 is skipped. Each moves back by w/2 along Vector[1]: z
  // becomes 1 - 2/2 = 0 and 2 - 4/2 = 0.
  trace_buffer_send_all(1, 3, 7, pts, tim, 1, 2, w, 1);
  const Record r = read_record(link.peer(), 1, 1, 1);
  EXPECT_EQ(r.id, 7);
  ASSERT_EQ(r.n, 2);
  EXPECT_EQ(r.xyz, (std::vector<float>{1, 1, 0, 2, 2, 0}));
  EXPECT_EQ(r.tim, (std::vector<float>{1, 2}));
  // Vector[1], the last of the two, travels as the orientation, so just Vector[0] remains as a
  // listed vector and the reader is told nv = 1.
  EXPECT_EQ(r.rot, (std::vector<float>{0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(r.scalars[0], (std::vector<float>{101, 102}));
  EXPECT_EQ(r.vectors[0], (std::vector<float>{1, 0, 0, 2, 0, 0}));
  EXPECT_EQ(link.pending_bytes(), 0);
}

}  // namespace
}  // namespace varnix
