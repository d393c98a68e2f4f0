// "compute_math": an equation typed by the user rewritten, checked, compiled and
// evaluated into a scalar, vector or constant, or answered as a number; a named one is
// kept as an equation_record that the recompute engine runs again.
#pragma once

namespace varnix {

// The handler of "compute_math".
void compute_equation();
// Loads the record of the slot into the parser state, opens its time slots and loads its
// one-value operands; -1 when the slot holds no record or one that cannot be run.
int restore_equation(int slot, int* result_register, int* result_type);

}  // namespace varnix
