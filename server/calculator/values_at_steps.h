// Values of variables at fixed time steps other than the current one, for the {n}
// references of equations: a table of time operands (variable, step, open file) set up
// before an evaluation and closed after it, answered from memory when the step is the
// current one, else from the data set's files: the native files' step read whole once per
// operand, the solver readers' value by value.
#pragma once

namespace varnix {

// 0, or 1 when the tables cannot be allocated; closes an open set first.
int nvc_pointer_init(int count);
// 0, or 2 when the operand's file cannot be opened. Kind 0 scalar, 1 vector, -1 constant.
int nvc_open_files(int operand, int kind, int variable, int step);
// 0 with *value, or 7 when there is none (*value 0), or the N3S constant reader's failure.
// Index is the part's local node for a node variable, the element within its type for an
// element variable.
int nvc_pointer_getvalue(int operand, int slot, int index, int type, int component, float* value);
void nvc_close_files();
// 0, or 1 when the map cannot be allocated.
int build_PtoM(int slot);

}  // namespace varnix
