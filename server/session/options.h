// The one-value option commands, which set the option values of store/option_values.h
// (the undefined-value marker among them), and the small commands that ask another
// module for one value.
#pragma once

#include "server/store/option_values.h"

namespace varnix {

int set_nonplanar();
int set_datacheck();
int set_swapbytes();
int set_fidap_entities();
int set_both_orders();
int set_other_order();
int toggle_debug_node_ids();
int toggle_abaqus_shell_side();
int set_trace_stop_element();
int set_trace_stop_numele();
int set_velocity_min();
int set_partial_elements();
int set_max_skin_segs();
int set_degen_hex8_check();
int set_shared_border_removal();
int send_max_file_size();
int change_undef_value_comm();
int send_undef_value();
int float_hash_digits_comm();
int get_userd_reader_comm();
int return_hostname();

}  // namespace varnix
