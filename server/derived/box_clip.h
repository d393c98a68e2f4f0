// The box clip ("Clip_box"): the whole elements of the source parts that lie inside (or
// outside) an axis-aligned box whose sides may each be open; nothing is cut. When no
// element qualifies, the qualifying nodes alone make a part of bare nodes. Kept elements
// and nodes keep their types, ids and values.
#pragma once

namespace varnix {

// Corner coordinates equal to undef_value open that side (corner 1 the lower sides,
// corner 2 the upper). mode 1 keeps what lies inside (faces included), 0 what lies
// outside. Realtime mode copies the one variable (-1: none) and leaves the part
// unclassified. 0 when built (or nothing to build from), non-zero when stopped early.
int build_box_clip_part(int count, const int* parents, int number, const float corner1[3], const float corner2[3],
                        int mode, int realtime, int variable);

}  // namespace varnix
