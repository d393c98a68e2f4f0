// The surface-trace state that the archive section "read_data" carries with the part
// store: the smallest skin element size, the part slots surface traces search, and the
// values of the listed variables at the last trace point. The surface traces, which are
// not built yet, are to read and set them; until then they keep their start values, or
// what an archive restored.
#pragma once

#include <array>

namespace varnix {

inline constexpr int SKIN_SEARCH_CAPACITY = 5000;
inline constexpr int TRACE_POINT_RECORDS = 300;

// The smallest element size of the skin parts; start value 0.000002.
extern float skin_min_element_size;

// The part slots that surface traces search.
struct SkinSearchParts {
  int count = 0;
  std::array<int, SKIN_SEARCH_CAPACITY> slots{};
};
extern SkinSearchParts skin_search_parts;

// The values of the listed vectors (six words) and scalars (two words) at the last point
// of a surface trace, by list position.
extern std::array<std::array<float, 6>, TRACE_POINT_RECORDS> trace_point_vectors;
extern std::array<std::array<float, 2>, TRACE_POINT_RECORDS> trace_point_scalars;

// Puts the values above back to their start state.
void trace_state_reset();

}  // namespace varnix
