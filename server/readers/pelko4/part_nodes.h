// The part node lists of the movie and Pelko 4 readers: a part whose connectivity holds
// 1-based file node numbers gets its own nodes (the file nodes its elements use, in
// ascending order, with their coordinates from the module's node rows), its connectivity
// renumbered to them, element ids counted on across its types, the part-node to file-node
// map and its dimension class.
#pragma once

#include "server/readers/pelko4/pelko4_assembly.h"

namespace varnix {

// With all 1 every part in slot order, else the part in `slot`; `spans`, when given, the
// span of each part's rows as the build wrote them. 0, or 1 when memory fails (the caller
// deletes the parts its read created).
int pelko4_part_nodes(int all, int slot, const PartRowSpans* spans = nullptr);

// For a read whose polygons' rows were all written ahead: each file part whose rows prove
// to use every node of their span gets a run of coordinates, which the read of the node
// rows fills (pelko4_split_take) while each piece is in the cache and which its part takes
// in place of its own split. Without the memory a part's run is left out.
void pelko4_split_plan();
// Rows [from, end) of the node rows at xyz, read and in this host's byte order.
void pelko4_split_take(const float* xyz, size_t from, size_t end);
// Every run let go.
void pelko4_split_drop();

}  // namespace varnix
