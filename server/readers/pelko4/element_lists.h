// What the movie and Pelko 4 files share in their element lists: lists of 1-based node
// numbers whose last entry is negated, the element type given by the node count, and the
// 6- and 8-node elements listed around their boundary (corner, mid-side node, corner,
// ...), which the part store keeps corners first. Also the data set's file record and the
// element-type summary that both readers fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "server/store/element_types.h"

namespace varnix {

// The element type code of a list of k nodes (2 bar2, 3 tria3, 4 quad4, 6 tria6, 8 quad8);
// -1 for any other count. Inline: the readers ask it once for each of millions of lists.
inline int boundary_list_type(int k) {
  // Static: a local table would be built on the stack at every call.
  static constexpr int kType[9] = {-1, -1, BAR2, TRIA3, QUAD4, -1, TRIA6, -1, QUAD8};
  return k >= 0 && k <= 8 ? kType[k] : -1;
}
// Element node o is list entry boundary_list_order(k)[o] (0-based).
const int* boundary_list_order(int k);

// Gen_desc made anew with `lines` empty lines. 0 or 1.
int fresh_description(int lines);
// The element-type summary emptied.
void clear_type_summary();
// n elements of type t counted in the summary.
void count_in_summary(int t, int n = 1);
// The summary's count of used rows among the first 16.
void close_type_summary();

// The extents and the flat-model state of n nodes given as rows of three: the first node
// sets the extents, every further one widens them, every z is checked against the common z.
// With `reversed`, the rows stand in the other byte order and are reversed in place in the
// same pass, before they are measured.
void note_node_rows(float* xyz, int n, bool reversed = false);

// The same pass taken a piece of the rows at a time, so that a reader measures each piece
// while it is in the cache, as it reads it: the rows taken in order, each piece a whole
// number of fours of nodes but the last. Nothing is noted until finish().
class NodeRowsPass {
 public:
  // The pass over count rows at xyz, the first min(count, 4) of them read already.
  NodeRowsPass(float* xyz, size_t count, bool reversed);
  // The next k rows, read.
  void take(size_t k);
  // Every row taken: the extents and the flat state noted.
  void finish();

 private:
  using Lanes = float __attribute__((vector_size(16)));
  using Marks = int32_t __attribute__((vector_size(16)));
  using WideLanes = float __attribute__((vector_size(32)));
  using WideMarks = int32_t __attribute__((vector_size(32)));
  float* xyz_;
  size_t count_, taken_ = 0;
  bool reversed_, z_from_first_;
  float z0_;
  // The lanes of the steps of four nodes and of the steps of eight.
  Lanes lo4_[3], hi4_[3];
  Marks off4_ = {0, 0, 0, 0};
  WideLanes lo8_[3], hi8_[3];
  WideMarks off8_ = {0, 0, 0, 0, 0, 0, 0, 0};
};

// The remaining characters of the current line (at most the line end), in pieces of 81.
void skip_line_rest(std::FILE* stream);

}  // namespace varnix
