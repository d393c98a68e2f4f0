// The queries over time: the history of a variable at a node ("node query"), at an
// element ("query elem over time"), at a fixed point ("query point over time"), and the
// range of a variable on parts over time ("query variable"), each optionally as amplitude
// spectra. Values come from the data files where they allow it, else from the data set
// moved to each time and back.
#pragma once

namespace varnix {

// Largest time list a query takes from the client.
inline constexpr int MAX_QUERY_TIMES = 1 << 22;

// The extremes of variable v (of `type`) on the part of the number at the current time,
// with the node or element id where each occurs (0 when ids are not known). false when
// v has no location (the part is skipped); true with both extremes `undef_value` when the
// part holds no defined value of it.
bool part_extremes(int part_number, int type, int v, const float direction[3], float* min, float* max, int* min_id,
                   int* max_id);

void query_node();
void query_elem_over_time();
void query_variable_minmax();
void query_point_over_time();

}  // namespace varnix
