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
// wrote the rows (lo > hi: no entries).
struct EntrySpan {
  int32_t lo = INT32_MAX, hi = INT32_MIN;
};

// Renumbers the part in slot to its used nodes and fills nnode (and the Origs node count),
// coords, nodeid and fnode_map. 0; ERR_BAD_PART when an index is outside the model (the
// part is left as it was); ERR_MEMORY. `known`, when given, is the span of the part's rows
// exactly as they stand: the pass then does not measure it again.
int compact_part_nodes(int slot, const ModelNodeList& model, UsedNodeMarks& marks, const EntrySpan* known = nullptr);

}  // namespace varnix
