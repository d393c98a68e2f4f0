// Histograms of a variable's values beside the client's colour legend: at the current time
// over a range the client gives ("histo static"), and over a range of time steps, each step
// over its own range and merged into one ("histo dynamic").
#pragma once

#include <array>

namespace varnix {

inline constexpr int HISTO_BINS = 100;

// The 101 edges of a histogram from min to max: steps of (max - min) / 100 summed in single
// precision, the first lowered and the last raised by 100.0 when `widen` is set.
std::array<float, HISTO_BINS + 1> histo_edges(float min, float max, bool widen);

void histo_static();
void variable_minmax_range_dynamic();

}  // namespace varnix
