// The one-value option commands and the values they set, the undefined-value marker
// with its copies, the per-slot cache of the iso and clip field (part_settings), and the
// small commands that ask another module for one value.
#pragma once

namespace varnix {

extern int nonplanar_flag;
extern int datacheck_flag;
extern int swap_bytes;
extern int fidap_entities;
extern int both_orders_flag;
extern int other_order_flag;
extern int debug_node_ids;
extern int abaqus_shell_side;
extern int trace_stop_element;
extern int trace_stop_numele;
extern float velocity_min;
extern int partial_elements;
extern int max_skin_segs;
extern int degen_hex8_check;
extern int shared_border_removal;
extern float Max_fsize_mb;

// The undefined-value marker and its copies; all always hold the same value.
extern float undef_value;
extern double undef_value_double;
extern float undef_scalar;
extern float undef_vector[3];
extern float undef_tensor[6];

inline constexpr int PART_SETTINGS_SLOTS = 5000;
// Per part slot: which scalar field the iso and clip builders last built on the part.
struct PartSettings {
  int iso_field_kind[PART_SETTINGS_SLOTS];
  int iso_field_var[PART_SETTINGS_SLOTS];
  float iso_field_param[PART_SETTINGS_SLOTS][3];
  int iso_field_tool_type[PART_SETTINGS_SLOTS];
  float iso_field_tool_param[PART_SETTINGS_SLOTS][13];
  int iso_field_rebuilt[PART_SETTINGS_SLOTS];
};
extern PartSettings part_settings;

void set_undef_value(float value);
void reset_part_settings(int slot);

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

// Option values, marker and part_settings back to their start values.
void options_reset();

}  // namespace varnix
