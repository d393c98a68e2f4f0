// Element centres: the centre of one element of a part with the values of every scalar and
// vector variable there, the elements a representation of a part holds (shared with the
// vector arrows), the fixed-seed thinning both commands draw with, and the command
// "cntloc". The unit normal of an element is element_normals.h's.
#pragma once

#include <cstdint>
#include <functional>

namespace varnix {

// The seed the thinning generator starts from on every command (and every pass of one), so
// that one fraction keeps the same elements or nodes each time.
inline constexpr uint32_t THINNING_SEED = 20061u;

// The thinning: true when an item is kept. A fraction of 1 or more keeps every item and
// draws nothing; below it, one uniform draw per item keeps it when the draw is not above
// the fraction.
bool thinning_keeps(float fraction, uint32_t* state);

// Calls visit(type, index) for every element of the part in the slot that the
// representation shows: 1 its border elements of types 1 to 6, 2 its feature lines, any
// other value its own elements (n-sided ones only when they are plain polygons; a block's
// present cells of its cell type).
void visit_element_set(int slot, int representation, const std::function<void(int type, int index)>& visit);

// The centre of element `index` of `type` in that representation, and at it the value of
// every active scalar (scalcenter[v]) and vector (veccenter[3v .. 3v + 2]) the part holds:
// element values from the element (a border or feature element's parent), node values as
// the mean over its nodes. A variable that may hold undefined values is undefined at the
// centre when one of its values there is. scalcenter holds numvars + 1 floats, veccenter
// 3 (numvars + 1).
void element_center_values(int slot, int type, int index, float centre[3], float* veccenter, float* scalcenter,
                           int representation);

// Handler of "cntloc": n, n part numbers, n representations, a fraction; sends the count
// of centres and, when there are any, the centres and the count per listed part. A list
// longer than n, or an n outside 0..5000, is read and answered with the count 0.
void center_of_elements();

}  // namespace varnix
