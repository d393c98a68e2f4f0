// The option values: process-wide settings that the client's option commands set and the
// readers, the part store and the builders read (byte order, partial elements, shared
// border removal, ...), the undefined-value marker with its copies, and the per-slot cache
// of the iso and clip field (part_settings), which moves with its part.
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
// 1 while the client animates ("front animate on"): the readers keep their scratch
// coordinates for the coordinate updates that follow.
extern int front_animate;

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
  // The time whose coordinates and values the slot's field was built from (-99.0: none).
  // Each field knows it for itself: a builder that ran first after a time change says
  // nothing about the fields of the parts it did not touch. Not archived; a restored
  // field is built again once.
  float iso_field_time[PART_SETTINGS_SLOTS];
};
extern PartSettings part_settings;

void set_undef_value(float value);
void reset_part_settings(int slot);

// Option values, marker and part_settings back to their start values.
void option_values_reset();

}  // namespace varnix
