// The orientation of a volume part's elements: the factor that turns the normals its
// border faces are given by their node order outward. The skin of surface traces and the
// offset values of the calculator take it.
#pragma once

namespace varnix {

// +1 or -1 from the part's first volume element (for a block, its first present hexa8
// cell): +1 when it is right-handed (its third edge from the first node lies on the side
// its first two edges' normal points to), whose border faces wind outward, else -1. A block without cells of its cell
// type prints "PROB: Trouble determining direction for skin on part %d" and gives 1; so does a part without any volume
// element, which has nothing to orient.
int skin_direction(int slot);

}  // namespace varnix
