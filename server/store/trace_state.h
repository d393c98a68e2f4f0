// The surface-trace state that the archive section "read_data" carries with the part
// store: the smallest skin element size (the floor of the wedge height), the model's
// volume parts that surface traces sample in, and the values of the listed variables at
// the last point of a surface trace; and the two cell caches of surface traces, which
// name cells by slot and so are forgotten whenever a part is deleted.
#pragma once

#include <array>

namespace varnix {

inline constexpr int SKIN_SEARCH_CAPACITY = 5000;
inline constexpr int TRACE_POINT_RECORDS = 300;

// The floor of a skin's wedge height; start value 0.000002.
extern float skin_min_element_size;

// The model's volume parts in slot order (also called volume_model_parts), rebuilt by
// list_volume_model_parts before a surface trace samples off its surface.
struct SkinSearchParts {
  int count = 0;
  std::array<int, SKIN_SEARCH_CAPACITY> slots{};
};
extern SkinSearchParts skin_search_parts;

// The values of the listed vectors (six words) and scalars (two words) at the last point
// of a surface trace, by list position.
extern std::array<std::array<float, 6>, TRACE_POINT_RECORDS> trace_point_vectors;
extern std::array<std::array<float, 2>, TRACE_POINT_RECORDS> trace_point_scalars;

// A cell of a part's skin or of a volume part: slot, element, type; -1 entries for none.
struct TraceCell {
  int part = -1;
  int element = -1;
  int type = -1;
};
// The start cell of the last surface trace and the last volume cell an offset sample
// was found in (the walk's first guess for the next).
extern TraceCell start_cell_cache;
extern TraceCell sample_hint;
void reset_trace_cell_caches();

// Puts the values above back to their start state.
void trace_state_reset();

}  // namespace varnix
