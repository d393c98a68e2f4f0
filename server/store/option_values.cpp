/*
 * Defines the process-wide option values with their start values, and the two levels of reset that
 * restore them. option_values_reset puts the scalars back itself, then hands the marker to
 * set_undef_value and each slot to reset_part_settings. The start values stand both in the
 * definitions and in that reset, so a change to one must be made in both.
 */
#include "server/store/option_values.h"

namespace varnix {

int nonplanar_flag = 0;
int datacheck_flag = 0;
int swap_bytes = 1;
int fidap_entities = 1;
int both_orders_flag = 0;
int other_order_flag = 0;
int debug_node_ids = 0;
int abaqus_shell_side = 0;
int trace_stop_element = 0;
int trace_stop_numele = 1;
float velocity_min = 0.00011f;
int partial_elements = 0;
int max_skin_segs = 2000;
int degen_hex8_check = 0;
int shared_border_removal = 1;
float Max_fsize_mb = 2147.483648f;
int front_animate = 0;

float undef_value = -1.2345e-10f;
// Widened from the float, not written as a double literal, so that it compares equal to a float
// marker promoted to double.
double undef_value_double = static_cast<double>(-1.2345e-10f);
float undef_scalar = -1.2345e-10f;
float undef_vector[3] = {-1.2345e-10f, -1.2345e-10f, -1.2345e-10f};
float undef_tensor[6] = {-1.2345e-10f, -1.2345e-10f, -1.2345e-10f, -1.2345e-10f, -1.2345e-10f, -1.2345e-10f};

// Zero-filled at program start; the -1 and -99.0 entries appear only once a reset has run.
PartSettings part_settings;

void set_undef_value(float value) {
  undef_value = value;
  undef_value_double = static_cast<double>(value);
  undef_scalar = value;
  for (float& u : undef_vector) u = value;
  for (float& u : undef_tensor) u = value;
}

// A slot outside 0..PART_SETTINGS_SLOTS - 1 is ignored.
void reset_part_settings(int slot) {
  if (slot < 0 || slot >= PART_SETTINGS_SLOTS) return;
  part_settings.iso_field_kind[slot] = -1;
  part_settings.iso_field_var[slot] = -1;
  for (float& p : part_settings.iso_field_param[slot]) p = -99.0f;
  part_settings.iso_field_tool_type[slot] = -1;
  for (float& p : part_settings.iso_field_tool_param[slot]) p = -99.0f;
  part_settings.iso_field_rebuilt[slot] = 0;
  part_settings.iso_field_time[slot] = -99.0f;
}

void option_values_reset() {
  nonplanar_flag = 0;
  datacheck_flag = 0;
  swap_bytes = 1;
  fidap_entities = 1;
  both_orders_flag = 0;
  other_order_flag = 0;
  debug_node_ids = 0;
  abaqus_shell_side = 0;
  trace_stop_element = 0;
  trace_stop_numele = 1;
  velocity_min = 0.00011f;
  partial_elements = 0;
  max_skin_segs = 2000;
  degen_hex8_check = 0;
  shared_border_removal = 1;
  Max_fsize_mb = 2147.483648f;
  front_animate = 0;
  set_undef_value(-1.2345e-10f);
  for (int s = 0; s < PART_SETTINGS_SLOTS; ++s) reset_part_settings(s);
}

}  // namespace varnix
