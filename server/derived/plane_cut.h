// The plane clip's straight path: a plane field just written on an element part and cut
// once in normal mode goes from the field to its polygons in one pass over the cells,
// without the iso-cell working set (its sort pays only over many cuts of one field).
#pragma once

namespace varnix {

// Cuts the part in the slot at `iso` along the straight path when it serves (normal mode,
// the slot's field a plane field built for this cut, an element part, its values in the
// field variable): the engine's lists hold the polygons as the working-set path would
// make them, and no working set is left in memory. 1 when cut (possibly nothing), 0 when
// the path does not serve (the caller builds the working set), -1 on failure.
int plane_cut_polys(int slot, int field_var, int keep_parent, int realtime, float iso);

}  // namespace varnix
