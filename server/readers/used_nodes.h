// The used-nodes pass of the solver readers' part builders: a part whose connectivity
// holds model node indices gets its own compact node numbering (the model nodes it uses,
// in ascending model order, become 1..nnode), its coordinates and node labels, and the
// file node map back to the model. The pass costs the part's own nodes, never the whole
// model: the marks it keeps per model node are all-zero between parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "server/core/alloc.h"

namespace varnix {

// The model's node list, 1-based (entry 0 unused); labels may be null (the part's
// node ids are then its model node indices).
struct ModelNodeList {
  const float* x = nullptr;
  const float* y = nullptr;
  const float* z = nullptr;
  const int32_t* labels = nullptr;
  int count = 0;
  // Instead of x, y, z: rows of three, row m - 1 holding model node m.
  const float* xyz = nullptr;
};

// The per-model-node marks one build keeps between its parts, a byte a node, and the room
// of the node numbers and lists a part's pass takes.
class UsedNodeMarks {
 public:
  // Makes room for model nodes 1..count. false when memory fails (error 1 reported).
  bool prepare(int count);
  // The marks: all zero between parts.
  uint8_t* data() { return marks_.data(); }
  int count() const { return count_; }
  // Room for n node numbers, kept between parts (its contents are not kept); throws
  // std::bad_alloc.
  int32_t* list(size_t n) { return list_.take(n); }
  // The same, for the numbers of a part's nodes.
  int32_t* numbers(size_t n) { return numbers_.take(n); }

 private:
  // Room for ints, written before it is read, so never zero-filled.
  struct Room {
    std::unique_ptr<int32_t[]> ints;
    size_t size = 0;
    int32_t* take(size_t n);
  };
  Array1<uint8_t> marks_;
  int count_ = 0;
  Room list_, numbers_;
};

// Fills the identity of a part slot just made by parts_alloc for a solver reader's model
// part: its number (mapped to the slot), file label, description (cut to description_cap
// - 1 characters), no nodes and no elements yet; the part table then ends at the slot.
void start_model_part(int slot, int number, int file_label, const char* description, size_t description_cap);

// The lowest and highest entry of a part's rows, for a builder that met every entry as it
// wrote the rows (lo > hi: no entries). The rows may hold model nodes less base (entry e
// naming model node e + base), and the builder may have proven that they use every node
// of lo..hi (covered).
struct EntrySpan {
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  int32_t base = 0;
  bool covered = false;
};

// Whether quads [from, end) of the rows at q (four entries each) run as a structured
// surface's quads do: their first two entries in turn (a0 b0 a1 b1 ...) and their last
// two in reverse (d0 c0 d1 c1 ...) each a chain of steps of 0 or 1.
bool quad_chains_hold(const int32_t* q, long from, long end);
// Whether the two chains of a part's quads rows that hold them (quads >= 1) meet: every
// node from the lowest entry to the highest is then used.
bool quad_chains_cover(const int32_t* q, long quads);

// The coordinates of a run of model nodes split from the model's rows of three before the
// pass, by a reader that split them while they were in the cache: xyz[c][i] is axis c of
// model node i + shift, for i of 1..count (entry 0 zero).
struct SplitNodeRun {
  Array2<float> xyz;
  int32_t shift = 0, count = 0;
};
// The run's arrays for count nodes from model node shift + 1, their cells not yet written
// but entry 0; false, with the run empty, when memory fails.
bool make_split_run(SplitNodeRun& run, int32_t shift, int32_t count);
// Model nodes from + 1 .. end of the rows at xyz (row m - 1 holding model node m) split
// into the run's arrays where they fall in its nodes.
void split_into_run(SplitNodeRun& run, const float* xyz, int32_t from, int32_t end);

// Renumbers the part in slot to its used nodes and fills nnode (and the Origs node count),
// coords, nodeid and fnode_map. 0; ERR_BAD_PART when an index is outside the model (the
// part is left as it was); ERR_MEMORY. `known`, when given, is the span of the part's rows
// exactly as they stand: the pass then does not measure it again (nor, when it is
// covered, mark the nodes). `split`, when given, and when the part proves to use exactly
// its nodes (one run of as many model nodes from the same one) and has no coordinates yet,
// gives the part its arrays instead of a fresh split of the model's rows.
int compact_part_nodes(int slot, const ModelNodeList& model, UsedNodeMarks& marks, const EntrySpan* known = nullptr,
                       SplitNodeRun* split = nullptr);

}  // namespace varnix
