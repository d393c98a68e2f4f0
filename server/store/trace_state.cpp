/*
 * Defines the state that surface traces share and the functions that put it back to its start
 * values.
 */
#include "server/store/trace_state.h"

namespace varnix {

float skin_min_element_size = 0.000002f;
SkinSearchParts skin_search_parts;
std::array<std::array<float, 6>, TRACE_POINT_RECORDS> trace_point_vectors{};
std::array<std::array<float, 2>, TRACE_POINT_RECORDS> trace_point_scalars{};
TraceCell start_cell_cache;
TraceCell sample_hint;

void reset_trace_cell_caches() {
  start_cell_cache = TraceCell{};
  sample_hint = TraceCell{};
}

void trace_state_reset() {
  // Repeats the initializer at the definition; the two must stay equal.
  skin_min_element_size = 0.000002f;
  skin_search_parts = SkinSearchParts{};
  trace_point_vectors = {};
  trace_point_scalars = {};
  reset_trace_cell_caches();
}

}  // namespace varnix
