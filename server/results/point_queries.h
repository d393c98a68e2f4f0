// What lies at a point in space: "point info" (part, element, ids and the values of a list
// of variables), "point get query" (one variable as the client's cursor moves) and
// "point get node" (the node at a point, or the element that holds it, in one part).
// Each keeps a remembered location of its own.
#pragma once

namespace varnix {

void point_info();
void given_xyz_return_value();
void point_get_node();

// The remembered locations of the three commands, forgotten.
void point_queries_reset();

}  // namespace varnix
