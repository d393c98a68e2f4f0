// The client's time commands: "get time steps", "active time", "set timespan info",
// "set time cycles" and "send nvc timeset id", and attach mode's per-step scripts.
#pragma once

namespace varnix {

// Handlers; each talks to client_connection and its result is not used.
int get_time_steps();
int set_active_time();
int set_timespan_info();
int set_num_time_cycles();
int send_var_tset_id();

// Writes the definition of the span that get_tspan gives for the flags and the set id.
void send_client_tspan_step_defs(int var_flag, int measured, int id);

// The step number attach mode uses for a time: the integer part, plus one when the rest
// is above 0.5. 0 with *ok false for a time no step number can name.
int attach_step_number(float t, bool* ok);

}  // namespace varnix
