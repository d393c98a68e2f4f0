// The variables the grid, line and box clips carry onto their parts: which ones (every
// active scalar, vector and tensor, or in realtime mode the one on show), their value
// blocks on the clip part, and the writing and moving of one node's or element's value,
// with the undefined value (and the part's has-undefined flag) where none can be had.
#pragma once

#include <vector>

#include "server/elements/element_kernels.h"
#include "server/store/block_model.h"
#include "server/store/part_table.h"

namespace varnix {

// The clip part of that number set up for a build: a new part in the next free slot, or
// the existing one emptied in place (counts, arrays kept); unstructured, typed, flat
// (dimension state 1 until classified) and described on every build. Its slot, or -1.
int clip_part_record(int number, int part_type, const char* description);

struct CarriedVars {
  std::vector<int> node_vars;  // PER_NODE
  std::vector<int> elem_vars;  // PER_ELEM
};

// Allocates on the part in the slot (its node and element counts set) the values of the
// variables it is to carry and lists them by location; PER_ENOD variables are allocated
// and get no values. General mode rebuilds the active lists first. 0, 1 after a failed
// allocation, or the error number when the active lists cannot be rebuilt.
int carry_clip_vars(int slot, int realtime, int variable, CarriedVars* out);

// Floats of one value: 1, 3 or 6 for a tensor (its components 11, 22, 33, 12, 13, 23).
int clip_value_width(int v);
// Writes one value of v on the clip part: at node `at` (node 1) or element `at` of type
// `etype`; real (and, for a complex variable, imaginary) floats, or undefined in every
// component when real is null. Sets the has-defined or has-undefined flag.
void put_clip_value(int slot, int v, bool node, int etype, int at, const float* real, const float* imag);
// Moves the node value of v (and its imaginary part) from node `from` to node `to`.
void move_clip_node_value(int slot, int v, int from, int to);
// Reads the value of v at a source node (node 1) or element into real and imag (width
// floats each); false when the source part does not hold it.
bool source_clip_value(int slot, int v, bool node, int etype, int at, float* real, float* imag);

// Visits the elements the part in the slot offers a clip: a block's cells of its cell type
// that are present, else its elements of types 0 to 14 (n-sided ones are not visited)
// whose nodes all lie in the part: fn(type, element, nodes, node count), every node of
// the element (mid-side ones too).
template <class F>
void each_source_element(int slot, F fn) {
  const PART& p = *part_at(slot);
  int nodes[MAX_ELEMENT_NODES];
  if (p.structured_kind != 0) {
    const int n = element_type_table[p.cell_type].nodes;
    for (int c = 0; c < p.num_cells; ++c)
      if (block_elem_nodes(slot, p.cell_type, c, nodes, 0) == 1) fn(p.cell_type, c, nodes, n);
    return;
  }
  for (int t = POINT; t <= HEXA20; ++t) {
    if (p.num_elems[t] <= 0 || !p.ele_con[t]) continue;
    const int n = element_type_table[t].nodes;
    const FastArray2<int32_t>& con = *p.ele_con[t];
    for (int e = 0; e < p.num_elems[t] && e < con.rows; ++e) {
      bool valid = true;
      for (int i = 0; i < n; ++i) {
        nodes[i] = con[e][i];
        valid = valid && nodes[i] >= 1 && nodes[i] <= p.nnode;
      }
      if (valid) fn(t, e, nodes, n);
    }
  }
}

}  // namespace varnix
