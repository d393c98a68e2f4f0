// Nodes and elements named by the data file's ids: the part and position of an id, in one
// part or over all parts in slot order. Linear scans; no index is kept.
#pragma once

namespace varnix {

// found on entry: -1 searches only *slot; anything else every part from slot 0 on (the
// slot is reset to 0). On return found is 1 with the slot and the node (1-based) of the
// first hit, else 0. Parts without node ids are passed over.
void find_node_by_id(int id, int* slot, int* node, int* found);
// The same for elements of types 0..14 (n-sided elements are not searched); nothing is
// found while element ids are off or ignored.
void find_element_by_id(int id, int* slot, int* type, int* element, int* found);

}  // namespace varnix
