// The constant reads of the native formats: the case file's per-step value lists, and the
// "Analysis_Time" constant that formats without constants of their own still change.
#pragma once

namespace varnix {

// Case-file constants: entry `step` of the record's value list, or the current time for
// "Analysis_Time". Always 0.
int readvarnix_constant(int v, int measured, int imag, float* value, int step);
// Formats without a constant reader of their own: only "Analysis_Time" changes. 0.
int readpelko_constant(int v, float* value);

}  // namespace varnix
