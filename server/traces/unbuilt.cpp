#include "server/traces/unbuilt.h"


namespace varnix {

float skin_min_element_size = 0.000002f;
SkinSearchParts skin_search_parts;
std::array<std::array<float, 6>, TRACE_POINT_RECORDS> trace_point_vectors{};
std::array<std::array<float, 2>, TRACE_POINT_RECORDS> trace_point_scalars{};

void traces_state_reset() {
  // UNBUILT: only the values the archive carries are reset; there is no trace state yet.
  skin_min_element_size = 0.000002f;
  skin_search_parts = SkinSearchParts{};
  trace_point_vectors = {};
  trace_point_scalars = {};
}

void free_skin_arrays(int, PART*) {
  // UNBUILT: the skin's own array allocator is not built; its arrays go with the record.
}

}  // namespace varnix
