// The equation interpreter: operands loaded into registers and the instruction list run,
// once for a constant result or per node or element and per component of each part.
// Undefined inputs and invalid arguments give undef_value and raise equation_undefined;
// no evaluation stops on them.
#pragma once

#include "server/calculator/equation_compiler.h"

namespace varnix {

// Registers every time slot with the values-at-other-steps tables and opens its file.
void setup_time_operands();
// Loads the operands of value type -1; 0, 8 (a variable without a defined current step),
// 10, 11 or 12 (an id of a subscript on none of the parts). Every operand source is
// checked first; one that names no usable variable is undefined as a whole (8).
int prepare_operands(int part_count, const int* part_list);
float evaluate_constant_equation(int result_type, int result_register, int* status);
float evaluate_equation_on_part(int slot, int result_type, int result_register, int result_variable, int location,
                                int* status);
void load_operand_values(int slot, int index, int component, int type, int location);
// 0, or 13 when an instruction has an unknown opcode.
int execute_instructs(int slot, int index, int component, int type, int location);
float elem_mean_of_nodes(int slot, int element, int type, int component);

// What the element values of kinds 10 and 11 read (TimeSlotReads): the variable of a time
// slot of the scalar (kind 10) or vector (kind 11) table, -1 when there is none, and its
// value at a part node or element, undef_value when there is none.
int time_slot_variable(int kind, int time_slot);
float time_slot_value(int kind, int time_slot, int slot, int index, int type, int component);

}  // namespace varnix
