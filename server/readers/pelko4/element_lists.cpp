#include "server/readers/pelko4/element_lists.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// Four nodes a step, twelve lanes, lane l keeping axis l % 3, where one node a step is
// bound by the dependence between steps. The lanes are three vectors of four: the compiler
// leaves twelve scalar lanes scalar, and "r < lo ? r : lo" on vectors is one vector minimum
// with the same result in each lane (NaN and signed zeros included). The lanes start from
// the first node, which every extent starts from; a minimum or maximum does not depend on
// the order the nodes are met in past that (the sign of a zero extent is settled at the
// end), so the pieces give the result of one pass. The flat test ors every node in without
// a branch: the z lanes are 2 and 5 (vector 0 lane 2, vector 1 lane 1) and 8 and 11
// (vector 2 lanes 0 and 3). The nodes after the last whole four are measured one by one at
// the end.
NodeRowsPass::NodeRowsPass(float* xyz, size_t count, bool reversed)
    : xyz_(xyz), count_(count), reversed_(reversed), z_from_first_(first_z == FIRST_Z_UNSET) {
  // The first four nodes (the lanes start from them) are reversed here, the others as they
  // are taken.
  if (reversed_) reverse_words(xyz_, 3 * std::min<size_t>(count_, 4));
  z0_ = z_from_first_ ? xyz_[2] : first_z;
  float first[12];
  for (int l = 0; l < 12; ++l) first[l] = count_ > 0 ? xyz_[l % 3] : 0.0f;
  std::memcpy(lo4_, first, sizeof lo4_);
  std::memcpy(hi4_, first, sizeof hi4_);
}

void NodeRowsPass::take(size_t k) {
  using Words = uint32_t __attribute__((vector_size(16)));
  const size_t end = std::min(count_, taken_ + k);
  const size_t whole = count_ / 4 * 4;
  // The nodes past the last whole four, in the last piece.
  if (reversed_ && end == count_ && whole >= 4 && whole < count_) {
    const size_t from = std::max(whole, taken_);
    reverse_words(xyz_ + 3 * from, 3 * (count_ - from));
  }
  const Lanes z4 = {z0_, z0_, z0_, z0_};
  const Marks z_lane[3] = {{0, 0, -1, 0}, {0, -1, 0, 0}, {-1, 0, 0, -1}};
  Lanes lo4[3] = {lo4_[0], lo4_[1], lo4_[2]}, hi4[3] = {hi4_[0], hi4_[1], hi4_[2]};
  Marks off4 = off4_;
  // The rows and the lanes in locals and the byte order a constant, so that the loop
  // keeps its lanes in registers instead of reloading them through the pass at each step.
  float* const xyz = xyz_;
  const size_t stop = std::min(end, whole);
  auto fours = [&]<bool REV>(std::bool_constant<REV>, size_t from, size_t to) {
    for (size_t n = from; n + 4 <= to; n += 4) {
#pragma GCC unroll 3
      for (int v = 0; v < 3; ++v) {
        Lanes r;
        float* const at = xyz + 3 * n + 4 * static_cast<size_t>(v);
        std::memcpy(&r, at, sizeof r);
        if constexpr (REV) {
          Words w;
          std::memcpy(&w, &r, sizeof w);
          w = (w >> 24) | ((w >> 8) & 0xff00u) | ((w << 8) & 0xff0000u) | (w << 24);
          std::memcpy(&r, &w, sizeof r);
          std::memcpy(at, &r, sizeof r);
        }
        lo4[v] = r < lo4[v] ? r : lo4[v];
        hi4[v] = r > hi4[v] ? r : hi4[v];
        off4 |= (r != z4) & z_lane[v];
      }
    }
  };
  size_t from = taken_;
  if (reversed_) {
    // The first four were reversed as the pass began.
    if (from == 0) {
      fours(std::false_type{}, 0, std::min<size_t>(stop, 4));
      from = 4;
    }
    fours(std::true_type{}, from, stop);
  } else {
    fours(std::false_type{}, from, stop);
  }
  for (int v = 0; v < 3; ++v) {
    lo4_[v] = lo4[v];
    hi4_[v] = hi4[v];
  }
  off4_ = off4;
  taken_ = end;
}

void NodeRowsPass::finish() {
  const size_t count = count_;
  if (count == 0) return;
  float lo12[12], hi12[12];
  std::memcpy(lo12, lo4_, sizeof lo12);
  std::memcpy(hi12, hi4_, sizeof hi12);
  unsigned off_plane = (off4_[0] | off4_[1] | off4_[2] | off4_[3]) != 0 ? 1u : 0u;
  float lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = lo12[a];
    hi[a] = hi12[a];
    for (int q = 1; q < 4; ++q) {
      lo[a] = lo12[a + 3 * q] < lo[a] ? lo12[a + 3 * q] : lo[a];
      hi[a] = hi12[a + 3 * q] > hi[a] ? hi12[a + 3 * q] : hi[a];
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
