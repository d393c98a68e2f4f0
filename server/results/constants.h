// Constants: the current value of every constant variable for the current time, read by
// the loaded data set's reader family, and the activation of constants made by the
// calculator.
#pragma once

namespace varnix {

// Puts the current value of constant v (imaginary part when imag, measured side when
// measured) into its value record; with activate the constant ends active. Returns
// error_state: 0, or the error number (the stored value is then left as it was).
int load_constant(int v, int imag, int measured, int activate);

// The value of v for the current time into *value, by the loaded family's constant read;
// the value passed in stays when the format has none to give. 0, or an error number.
int read_a_constant(int v, int measured, int imag, float* value);

}  // namespace varnix
