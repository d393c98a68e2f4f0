// Nodes, elements and parts named by id or by block indices rather than by a point:
// "element info" (type, node ids, neighbours, block ranges, values), "node info"
// (position, ids, the elements that use it, values), "seekpart info" (a part's type,
// counts, extents and block ranges), and where a node, a block node or an element's
// centre lies ("return xyz given node", "return xyz given ijk", "return xyz given elem").
#pragma once

namespace varnix {

void element_info();
void node_show_info();
void seekpart_info();
void get_xyz_of_node();
void get_xyz_of_ijk();
void get_xyz_of_element();

// The node list of an element of a part: an n-sided row gives its count and the nodes
// that follow, a block cell its corners, any other element its type's nodes. The count
// (at most `room`), 0 when the element cannot be had.
int element_node_list(int slot, int type, int element, int* nodes, int room);

}  // namespace varnix
