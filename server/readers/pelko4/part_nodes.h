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

}  // namespace varnix
