// The user-defined reader's variables: the list of "read result", the constants, the
// description and section table of a variable to load, its sections (interpolated
// between steps), and the single values of the queries over time.
#pragma once

namespace varnix {

// Library variables registered by the last "read result".
extern int num_userd_vars;

// "read result" for data type 11: 1 (also with no variables), or -1.
int readuserd_resu();
// The value of constant v at step + fraction; the library's variables are 1..
// num_userd_vars, a variable past them is the model's time. The error number.
int readuserd_constant(int v, float* value, int step, double fraction);
// Before a load of v: its description and section table; *whole_entries 1 when the values
// come as whole entries. The error number.
int readuserd_var_description(int v, int measured, int imag, int step, int* whole_entries);
int readuserd_fvar_sect_setup(int v, int measured, int imag, int step);
// The section `code` (part id x 32 + element type; 0 all global nodes) of v into buf:
// comp -1 unstructured, 0..2 a block component. The error number.
int readuserd_fvar_sect(long code, int v, int measured, int imag, int comp, int count, float* buf, int step,
                        float fraction);
// The value of v at a node (element) of the part in the slot at a step; a value the
// library cannot give is the undefined value. 0.
int userd_node_value_at_step(int slot, int node, int v, int imag, float dx, float dy, float dz, int step, float* value);
int userd_elem_value_at_step(int slot, int type, int element, int v, int imag, const float direction[3], int step,
                             float* value);

void userd_values_reset();

}  // namespace varnix
