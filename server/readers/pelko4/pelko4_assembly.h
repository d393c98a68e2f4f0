// The Pelko 4 elements placed into parts: the counts per file part and element type
// (which size each part's connectivity exactly) and the model's element-type summary,
// the solids ordered into elements of their parts, then the remaining polygons. A part is
// made the first time an element of its file part is placed; on a re-read the part that
// carries the number is cleared and refilled.
#pragma once

#include <vector>

#include "server/readers/pelko4/pelko4_records.h"

namespace varnix {

// By part slot, the span of the rows the leading plain quads wrote into the part and how
// many quads they were (PartRowSpan, 0 quads: the span is not known), for a read whose
// polygons are all leading plain quads: those are then every element of their parts.
using PartRowSpans = std::vector<PartRowSpan>;

// Orders every solid once (a solid whose faces do not close is dropped, with its message),
// keeping the ordered nodes for the build, adds the solids to the polygons' type counts
// and makes the summary. 0, or 1 when memory fails.
int pelko4_count_elements();
// The solids, in solid order, from the nodes the count ordered; they are released after.
// 0, or 1 when a part or its arrays cannot be made.
int pelko4_build_elements(int first);
// The ordered nodes of the count let go (their block stays for the next read).
void pelko4_ordered_release();
// The same at a reset: the block stays up to PELKO4_KEEP_MAX_BYTES.
void pelko4_ordered_reset();
// The polygons that are neither faces of solids nor ignored, in polygon order, and the
// spans of the parts' rows where every polygon was a leading plain quad (spans emptied
// otherwise). 0 or 1.
int pelko4_part_setup(int first, PartRowSpans* spans);

}  // namespace varnix
