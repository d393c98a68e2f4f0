// Averaging of a variable's values on a part between the two locations: node values as
// the mean of the elements that share each node, element values as the mean of their
// nodes, with a fixed treatment of undefined values.
#pragma once

namespace varnix {

// Give variable v node values on the part in the slot, averaged from its element values
// (cleared and grown first through inpvar_alloc). The averaged bit of the part's PVAR is
// set only when the averaging succeeded. 1, or -1 (error 14 when v has no element values
// on the part, or a source block is missing for a type with elements; the part's values
// are then untouched).
int pvar_ave_nodes_from_shared_elems(int slot, int v);
// The mirror image: element values of v from its node values. 1 or -1 as above.
int pvar_ave_elems_from_shared_nodes(int slot, int v);

// Node values of target from the element values of source (types 0..14). The target's
// node block exists and is cleared. 1, or -1 (error 14 for a missing block, error 5 for
// a node outside the part, "Allocating T_SCAL" when the counts cannot be had).
int pvar_nodal_from_elems_values(int slot, int source, int target);
// Element values of target from the node values of source (types 0..15). The target's
// element blocks exist and are cleared. 1, or -1 as above.
int pvar_elems_from_nodes_values(int slot, int target, int source);

}  // namespace varnix
