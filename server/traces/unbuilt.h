// Particle-trace state that the part store's archive section already carries while the
// surface-trace code that owns it is not built yet. Each entry says what it does not do yet.
#pragma once

#include <array>

namespace varnix {

inline constexpr int SKIN_SEARCH_CAPACITY = 5000;
inline constexpr int TRACE_POINT_RECORDS = 300;

// UNBUILT: no surface trace reads or sets it yet; it keeps its start value 0.000002.
extern float skin_min_element_size;

// The part slots that surface traces search.
// UNBUILT: no surface trace fills it yet; it is empty until the archive or a test fills it.
struct SkinSearchParts {
  int count = 0;
  std::array<int, SKIN_SEARCH_CAPACITY> slots{};
};
extern SkinSearchParts skin_search_parts;

// The values of the listed vectors (six words) and scalars (two words) at the last point
// of a surface trace, by list position.
// UNBUILT: no trace interpolation writes them yet; they hold zeros until restored.
extern std::array<std::array<float, 6>, TRACE_POINT_RECORDS> trace_point_vectors;
extern std::array<std::array<float, 2>, TRACE_POINT_RECORDS> trace_point_scalars;

// Frees the skin part's own arrays before the store frees its values and record.
// UNBUILT: the skin's own array allocator is not built, so there are none to free.
struct PART;
void free_skin_arrays(int slot, PART* skin);

// Puts the values above back to their start state.
void traces_state_reset();

}  // namespace varnix
