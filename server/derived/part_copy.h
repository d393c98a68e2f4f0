// Carrying element values between parts: the values of one element of every active
// per-element variable, copied from an element of one part to an element of another.
#pragma once

#include "server/store/part_table.h"

namespace varnix {

// For every active variable with element values on the source part, copies the source
// PVAR's has-defined and has-undefined flags and the value (1, 3 or 9 floats) of the source
// element into the target element. Variables the target holds no room for, and element
// indices outside either part's blocks, are left alone.
void ext_elem_pvars(const PART* source, int source_type, int source_index, PART* target, int target_type,
                    int target_index);

}  // namespace varnix
