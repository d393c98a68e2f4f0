// The small commands that answer from the part store: "part node to ijk", the block
// indices of a node; "remove_boundary_for_group", the shared-boundary removal of a group
// of parts; "check back part vars", which parts hold a variable's values; and "velocity
// offset", the size of the model's smallest volume element.
#pragma once

namespace varnix {

// Largest part-number list "remove_boundary_for_group" and "check back part vars" take.
inline constexpr int OPTION_PART_LIST_MAX = 5000;

int part_node_to_ijk_comm();
int remove_boundary_for_group_comm();
int check_back_part_vars_comm();
int velocity_offset_comm();

}  // namespace varnix
