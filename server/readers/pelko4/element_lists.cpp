#include "server/readers/pelko4/element_lists.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "server/core/loops.h"
#include "server/native/data_files.h"
#include "server/native/file_parts.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"

namespace varnix {

namespace {

constexpr int kOrder2[] = {0, 1};
constexpr int kOrder3[] = {0, 1, 2};
constexpr int kOrder4[] = {0, 1, 2, 3};
constexpr int kOrder6[] = {0, 2, 4, 1, 3, 5};
constexpr int kOrder8[] = {0, 2, 4, 6, 1, 3, 5, 7};

}  // namespace

const int* boundary_list_order(int k) {
  switch (k) {
    case 2: return kOrder2;
    case 3: return kOrder3;
    case 4: return kOrder4;
    case 6: return kOrder6;
    default: return kOrder8;
  }
}

int fresh_description(int lines) {
  Array2<char>().swap(Gen_desc);
  return D2CALLOC(Gen_desc, lines, GEN_DESC_CAP, "Gen_desc") < 0 ? 1 : 0;
}

void clear_type_summary() { element_count_summary = ElementCountSummary{}; }

void count_in_summary(int t, int n) {
  if (n <= 0) return;
  ElementCountSummary& s = element_count_summary;
  s.total += n;
  const bool first = s.count[t] == 0;
  s.count[t] += n;
  if (first) std::snprintf(s.name[t], sizeof s.name[t], "%s", element_type_table[t].keyword);
}

void close_type_summary() {
  ElementCountSummary& s = element_count_summary;
  s.used = 0;
  for (int t = 0; t < 16; ++t)
    if (s.count[t] > 0) ++s.used;
}

namespace {

// The first value of axis a among the n rows that compares equal to v (a zero of either
// sign): the value a pass in node order keeps, which takes a new extent only when it is
// strictly beyond the one it has.
float first_equal(const float* xyz, size_t n, int a, float v) {
  for (size_t k = 0; k < n; ++k)
    if (xyz[3 * k + static_cast<size_t>(a)] == v) return xyz[3 * k + static_cast<size_t>(a)];
  return v;
}

}  // namespace

void note_node_rows(float* xyz, int n, bool reversed) {
  if (n <= 0) return;
  NodeRowsPass pass(xyz, static_cast<size_t>(n), reversed);
  pass.take(static_cast<size_t>(n));
  pass.finish();
}

namespace {

// The lanes of a step of W nodes over rows of three: three vectors of W floats, lane l of
// vector v holding axis (W v + l) % 3.
template <class V, class M>
struct StepLanes {
  static constexpr int W = sizeof(V) / sizeof(float);
  V lo[3], hi[3];
  M off;
};

// The steps of W nodes over nodes [from, to) (the steps that fit), the words reversed in
// place first when REV (by one byte shuffle a vector for ByteSwap, which with_word_swap
// gives a clone whose vector unit has one; else by shifts and masks), and the z lanes of
// each step compared with z0.
template <bool REV, class Swap = WordSwap, class V, class M>
[[gnu::always_inline]] inline size_t row_steps(float* xyz, size_t from, size_t to, float z0, StepLanes<V, M>& l) {
  using Words = std::conditional_t<sizeof(V) == 16, uint32_t __attribute__((vector_size(16))),
                                   uint32_t __attribute__((vector_size(32)))>;
  constexpr int W = StepLanes<V, M>::W;
  V z = {};
  M z_lane[3] = {};
  for (int v = 0; v < 3; ++v)
    for (int j = 0; j < W; ++j) {
      z[j] = z0;
      z_lane[v][j] = (W * v + j) % 3 == 2 ? -1 : 0;
    }
  // The lanes in locals, so that the loop keeps them in registers.
  V lo[3] = {l.lo[0], l.lo[1], l.lo[2]}, hi[3] = {l.hi[0], l.hi[1], l.hi[2]};
  M off = l.off;
  size_t n = from;
  for (; n + W <= to; n += W) {
#pragma GCC unroll 3
    for (int v = 0; v < 3; ++v) {
      V r;
      float* const at = xyz + 3 * n + static_cast<size_t>(W * v);
      std::memcpy(&r, at, sizeof r);
      if constexpr (REV) {
        Words w;
        std::memcpy(&w, &r, sizeof w);
        swap_lanes<Swap>(w);
        std::memcpy(&r, &w, sizeof r);
        std::memcpy(at, &r, sizeof r);
      }
      lo[v] = r < lo[v] ? r : lo[v];
      hi[v] = r > hi[v] ? r : hi[v];
      off |= (r != z) & z_lane[v];
    }
  }
  for (int v = 0; v < 3; ++v) {
    l.lo[v] = lo[v];
    l.hi[v] = hi[v];
  }
  l.off = off;
  return n;
}

using WideSteps = StepLanes<float __attribute__((vector_size(32))), int32_t __attribute__((vector_size(32)))>;

// The steps of eight nodes: one vector a row of the step in the AVX2 clone, two in the
// baseline's, each clone with its own reversal of words.
__attribute__((target_clones("avx2", "default"))) size_t wide_row_steps(float* xyz, size_t from, size_t to,
                                                                        bool reversed, float z0, WideSteps* l) {
  if (!reversed) return row_steps<false>(xyz, from, to, z0, *l);
  return with_word_swap([&]<class Swap>(Swap)
                            __attribute__((always_inline)) { return row_steps<true, Swap>(xyz, from, to, z0, *l); });
}

}  // namespace

// Eight nodes a step, then four where eight do not fit: lane l of each step keeps axis
// l % 3, where one node a step is bound by the dependence between steps. The lanes are
// three vectors of eight (or four): the compiler leaves scalar lanes scalar, and "r < lo ?
// r : lo" on vectors is one vector minimum with the same result in each lane (NaN and
// signed zeros included). The lanes start from the first node, which every extent starts
// from; a minimum or maximum does not depend on the order the nodes are met in past that
// (the sign of a zero extent is settled at the end), so the pieces give the result of one
// pass. The flat test ors every node in without a branch, through the lanes that hold z.
// The nodes after the last whole four are measured one by one at the end.
NodeRowsPass::NodeRowsPass(float* xyz, size_t count, bool reversed)
    : xyz_(xyz), count_(count), reversed_(reversed), z_from_first_(first_z == FIRST_Z_UNSET) {
  // The first four nodes (the lanes start from them) are reversed here, the others as they
  // are taken.
  if (reversed_) reverse_words(xyz_, 3 * std::min<size_t>(count_, 4));
  z0_ = z_from_first_ ? xyz_[2] : first_z;
  float first[24];
  for (int l = 0; l < 24; ++l) first[l] = count_ > 0 ? xyz_[l % 3] : 0.0f;
  std::memcpy(lo4_, first, sizeof lo4_);
  std::memcpy(hi4_, first, sizeof hi4_);
  std::memcpy(lo8_, first, sizeof lo8_);
  std::memcpy(hi8_, first, sizeof hi8_);
}

void NodeRowsPass::take(size_t k) {
  const size_t end = std::min(count_, taken_ + k);
  const size_t whole = count_ / 4 * 4;
  // The nodes past the last whole four, in the last piece.
  if (reversed_ && end == count_ && whole >= 4 && whole < count_) {
    const size_t from = std::max(whole, taken_);
    reverse_words(xyz_ + 3 * from, 3 * (count_ - from));
  }
  const size_t stop = std::min(end, whole);
  StepLanes<Lanes, Marks> four{{lo4_[0], lo4_[1], lo4_[2]}, {hi4_[0], hi4_[1], hi4_[2]}, off4_};
  WideSteps eight{{lo8_[0], lo8_[1], lo8_[2]}, {hi8_[0], hi8_[1], hi8_[2]}, off8_};
  size_t from = taken_;
  // The first four were reversed as the pass began.
  if (reversed_ && from == 0) from = row_steps<false>(xyz_, 0, std::min<size_t>(stop, 4), z0_, four);
  from = wide_row_steps(xyz_, from, stop, reversed_, z0_, &eight);
  if (reversed_) row_steps<true>(xyz_, from, stop, z0_, four);
  else row_steps<false>(xyz_, from, stop, z0_, four);
  for (int v = 0; v < 3; ++v) {
    lo4_[v] = four.lo[v];
    hi4_[v] = four.hi[v];
    lo8_[v] = eight.lo[v];
    hi8_[v] = eight.hi[v];
  }
  off4_ = four.off;
  off8_ = eight.off;
  taken_ = end;
}

void NodeRowsPass::finish() {
  const size_t count = count_;
  if (count == 0) return;
  // The twelve lanes of the fours, then the twenty-four of the eights.
  float lo36[36], hi36[36];
  std::memcpy(lo36, lo4_, sizeof lo4_);
  std::memcpy(hi36, hi4_, sizeof hi4_);
  std::memcpy(lo36 + 12, lo8_, sizeof lo8_);
  std::memcpy(hi36 + 12, hi8_, sizeof hi8_);
  int32_t off = 0;
  for (int j = 0; j < 4; ++j) off |= off4_[j];
  for (int j = 0; j < 8; ++j) off |= off8_[j];
  unsigned off_plane = off != 0 ? 1u : 0u;
  float lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = lo36[a];
    hi[a] = hi36[a];
    for (int q = 1; q < 12; ++q) {
      lo[a] = lo36[a + 3 * q] < lo[a] ? lo36[a + 3 * q] : lo[a];
      hi[a] = hi36[a + 3 * q] > hi[a] ? hi36[a + 3 * q] : hi[a];
    }
  }
  for (size_t k = count / 4 * 4; k < count; ++k) {
    const float* r = xyz_ + 3 * k;
    for (int a = 0; a < 3; ++a) {
      lo[a] = r[a] < lo[a] ? r[a] : lo[a];
      hi[a] = r[a] > hi[a] ? r[a] : hi[a];
    }
    off_plane |= static_cast<unsigned>(!(r[2] == z0_));
  }
  // Lanes met in another order than the nodes' may keep the other zero: the sign is the
  // first node's that holds the extent, as in node order.
  for (int a = 0; a < 3; ++a) {
    if (lo[a] == 0.0f) lo[a] = first_equal(xyz_, count, a, lo[a]);
    if (hi[a] == 0.0f) hi[a] = first_equal(xyz_, count, a, hi[a]);
  }
  if (z_from_first_) first_z = z0_;
  // The first node is not compared with the z it gave itself (a NaN z would not equal
  // itself): alone, it leaves the model flat.
  if (z_from_first_ && count == 1) off_plane = 0;
  for (int a = 0; a < 3; ++a) {
    model_extents[2 * a] = lo[a];
    model_extents[2 * a + 1] = hi[a];
  }
  if (off_plane != 0) model_is_2d = 0;
}

void skip_line_rest(std::FILE* stream) {
  char rest[82];
  while (std::fgets(rest, sizeof rest, stream) != nullptr && std::strchr(rest, '\n') == nullptr) {
  }
}

}  // namespace varnix
