// The variable-valued calculator commands: one handler per command, each running the
// command frame with its member's inputs, checks, kernel and recipe words.
#pragma once

namespace varnix {

// Field and vector functions.
void compute_gradient();
void compute_offset_variable();
void compute_curl();
void compute_vorticity();
void compute_divergence();
void compute_norm_vector();
void compute_rcyl();
void compute_speed();
void compute_force();
void compute_part_normal();
// Flow quantities.
void compute_velocity();
void compute_merge();
void compute_fluidshear();
void compute_kinenergy();
void compute_pressure();
void compute_temp();
void compute_max_fluid_shear();
void compute_tpressure();
void compute_stream();
// Tensor functions.
void compute_von_mises();
void compute_tresca();
void compute_determinant();
void compute_tensor();
void compute_tensor_components();
void compute_eigenvalue();
void compute_eigenvector();
// Complex numbers.
void compute_complex_modulus();
void compute_complex_argument();
void compute_complex_real();
void compute_complex_imag();
void compute_complex_conjugate();
void compute_complex();
void compute_complex_transient_response();
// Between node and element values.
void compute_node_from_elem();
void compute_elem_from_node();

}  // namespace varnix
