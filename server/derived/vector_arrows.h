// Vector arrows: the command "arrows" streams the base point, the vector and a colouring
// value of an arrow at every node, or at every element centre, of one part, in chunks of
// at most 100, optionally thinned, displaced, offset along the element normal or split
// into the normal and tangential parts of the vector on surface elements.
#pragma once

namespace varnix {

inline constexpr int ARROW_CHUNK = 100;

// Handler of "arrows" (sixteen items, see the module). Sends 0 alone when the part does
// not exist or holds no values of the arrow vector (node values, at nodes); else chunks of
// n, base points, vectors and values, then 0. A displacement that is not a vector the part
// holds where the arrows are taken (node values at nodes) is not applied.
void vector_arrows();

}  // namespace varnix
