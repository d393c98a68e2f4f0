// Constants: the current value of every constant variable for the current time, read
// from the case file's per-step lists, from a solver format or from the time model
// ("Analysis_Time"), and the activation of constants made by the calculator.
#pragma once

namespace varnix {

// Puts the current value of constant v (imaginary part when imag, measured side when
// measured) into its value record; with activate the constant ends active. Returns
// error_state: 0, or the error number (the stored value is then left as it was).
int load_constant(int v, int imag, int measured, int activate);

// The value of v for the current time into *value; the value passed in stays when the
// format has none to give. 0, or an error number.
int read_a_constant(int v, int measured, int imag, float* value);
// Case-file constants: entry `step` of the record's value list, or the current time for
// "Analysis_Time". Always 0.
int readvarnix_constant(int v, int measured, int imag, float* value, int step);
// Formats without a constant reader of their own: only "Analysis_Time" changes. 0.
int readpelko_constant(int v, float* value);

}  // namespace varnix
