// Extents of parts and ranges of variables over all parts, as the client sizes its views
// and legends from them: now ("sminm", "vminm", "minm", "minm_many") or over a range of
// time steps ("srange", "vrange", "minm_range"), and the scans the histograms fold their
// values with.
#pragma once

namespace varnix {

// Folds the counted values of the variable at the current time over all parts into
// [min, max] (a vector: x, y, z and magnitude ranges, eight floats in that order); with
// start set the range starts empty. A range still empty at the end is `undef_value`.
void scalar_minmax_scan(int variable, int start, float* min, float* max);
void vector_minmax_scan(int variable, int start, float range[8]);

void scalar_minmax();
void vector_minmax();
void part_minmax();
void part_minmax_many();
void scalar_minmax_range();
void vector_minmax_range();
void part_minmax_all_range();

}  // namespace varnix
