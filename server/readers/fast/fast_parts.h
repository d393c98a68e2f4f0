// The FAST part builder: "Tet Domain" of every tetrahedron, then one "Tri_tag %d" part per
// triangle tag in ascending order, each with its own numbering of the grid nodes it uses,
// node ids equal to the file's node numbers and element ids over all elements of the file.
#pragma once

namespace varnix {

// Tags 1..4999 ask for the part number of the tag; tag 0 and tags up to the part label's
// range take the first free number (the description and file label keep the tag).
inline constexpr int FAST_MAX_WANTED_TAG = 4999;

// Builds the parts from the module state. 0; 1 when a part slot or an array cannot be had
// (no part of the build stays). The connectivity is freed unless the geometry changes its
// connectivity over time.
int fastuns_part_builder(int first);

}  // namespace varnix
