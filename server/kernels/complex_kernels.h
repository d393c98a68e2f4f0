// Complex-variable kernels: modulus, argument in degrees, real and imaginary parts,
// conjugate, the real response at a phase angle, and a complex variable made of two real
// ones. They read their inputs straight from the value blocks, which share the result's
// location; a scalar input is one float per entry, any other three.
#pragma once

#include "server/store/part_table.h"

namespace varnix {

void pf_complex_modulus(int input, int v, PART* part);
void pf_complex_argument(int input, int v, PART* part);
void pf_complex_real(int input, int v, PART* part);
void pf_complex_imag(int input, int v, PART* part);
void pf_complex_conjugate(int input, int v, PART* part);
void pf_complex_transient_response(int input, int v, float phase_degrees, PART* part);
// Also sets the result's model-side frequency.
void pf_complex(int real_part, int imaginary_part, float frequency, int v, PART* part);

}  // namespace varnix
