// Values of a variable at one node or element for a simulation time, read from the data
// set's files without moving the data set to that time: the time's two neighbouring steps
// are read through the data set's reader family and blended. Also the bookkeeping that
// lets a reader that keeps its results file open close it after a query that opened it.
#pragma once

namespace varnix {

// A step fraction at or below this reads the lower step alone.
inline constexpr float step_fraction_min = 0.01f;

extern int query_first_access;
extern int query_file_was_open;

// The value of v at the node of the part in the slot for time t, model side (direction as
// the readers apply it). -99999 when t is undefined for v (value untouched); else the
// global error number, the value stored (`undef_value` where a step's value could not be
// read).
int grab_node_value(int slot, int node, int v, int imag, float dx, float dy, float dz, float t, float* value);
// The same for the part nodes first .. first + count - 1 into values[0 .. count - 1], each
// step read once for them all (the family's batch read), each value as grab_node_value
// gives it.
int grab_node_values(int slot, int first, int count, int v, int imag, float dx, float dy, float dz, float t,
                     float* values);
// The same on the measured side, from the variable's measured file of each step.
int grab_meas_node_value(int node, int v, float dx, float dy, float dz, float t, float* value);
// The value at one element (its type and index within the type); 0 first, read only where
// the family reads element values from its files.
int grab_elem_value(int slot, int type, int element, int v, int side, int imag, const float direction[3], float t,
                    float* value);
// After a query that read node values through grab_node_value.
void close_query_files();

void values_at_time_reset();

}  // namespace varnix
