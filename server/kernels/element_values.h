// The value of a variable for one element, as every calculator kernel reads its inputs:
// the element's own value for a per-element variable, else the mean of the variable's
// values at the element's nodes (structured blocks through their i,j,k cells).
#pragma once

#include "server/store/pvar.h"

namespace varnix {

// Kinds of parse_get_elem_var_value.
inline constexpr int ELEM_VALUE_SCALAR = 0;
inline constexpr int ELEM_VALUE_VECTOR = 1;  // component 0..2
inline constexpr int ELEM_VALUE_COORD = 2;   // component of the element centre, no undefined test
inline constexpr int ELEM_VALUE_TENSOR = 4;  // component 0..8
inline constexpr int ELEM_VALUE_SCALAR_TIME = 10;
inline constexpr int ELEM_VALUE_VECTOR_TIME = 11;
inline constexpr int ELEM_VALUE_NONE = 12;  // always 0

// The values at other time steps behind kinds 10 and 11, which the equations' time slots
// answer: the calculator fills this at start-up. `variable` gives the variable of time
// slot `time_slot` in the scalar (kind 10) or vector (kind 11) table, -1 when there is
// none; `value` its value at a part node (type ignored) or element, undef_value when
// there is none. While it is empty, kinds 10 and 11 read the undefined value.
struct TimeSlotReads {
  int (*variable)(int kind, int time_slot) = nullptr;
  float (*value)(int kind, int time_slot, int slot, int index, int type, int component) = nullptr;
};
extern TimeSlotReads time_slot_reads;

// Element `element` (0-based within type `type`) of the part in `slot`: the value of
// variable v at component `component` by kind (for kinds 10 and 11, v is the time slot). A mean is accumulated in
// float, one node at a time, and is undef_value as soon as one node value is. When the element's nodes cannot be had (a
// blanked cell), the block "Loading invalid iblanked element node indices for ..." is printed with error 15 and the
// value is 0.
float parse_get_elem_var_value(int slot, int v, int element, int type, int component, int kind);
// The same; *missing tells the caller that the nodes could not be had, so that it can
// store the undefined value instead of a 0 that would pass for data.
float elem_var_value(int slot, int v, int element, int type, int component, int kind, bool* missing);

// Reports an element whose nodes cannot be had, as parse_get_elem_var_value does for
// `kind`: a "Problem" warning for scalars, an error block for the other kinds; error 15.
void report_missing_element_nodes(int kind);

// The float mean of node values over a node list (node numbers index `values`), or
// undef_value as soon as one of them is (undef_test); the kernels share it so that a
// mean they form from a cached node list is the one this module forms.
template <class Get>
inline float mean_over_nodes(const int* nodes, int count, bool undef_test, float undef, Get&& get) {
  float sum = 0.0f;
  for (int k = 0; k < count; ++k) {
    const float x = get(nodes[k]);
    if (undef_test && x == undef) return undef;
    sum += x;
  }
  return sum / static_cast<float>(count);
}

}  // namespace varnix
