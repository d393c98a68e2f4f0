/*
 * Forwards the server's requests to the bound reader library, one thin wrapper per entry point.
 * The wrappers go through one template, which prints the trace line, checks that the reader is
 * usable and only then calls through the slot table in userd_api. The slots hold untyped procedure
 * pointers, so the template casts each back to the type the plug-in header declares for it. Only
 * the arch_fileptr accessor skips this path, since it hands out a data word and calls nothing.
 */
#include "server/readers/userd/userd_calls.h"

#include <cstdio>

#include "server/readers/userd_binding.h"

namespace varnix {

namespace {

// The call through `slot` as the header types it, traced first; `fail` while the
// reader is unavailable.
template <class Fn, class R, class... A>
R call(UserdSlot slot, R fail, const char* suffix, A... args) {
  // The trace comes before the availability check, so a call that is refused still leaves its line
  // in the output.
  std::printf("---> %s%s\n", userd_proc_names[slot], suffix);
  if (!userd_reader_available()) return fail;
  // The cast must name the entry point's true signature, because a call through a mismatched
  // function type is undefined.
  auto fn = reinterpret_cast<Fn>(userd_api.proc[slot]);
  return fn(args...);
}

// Takes the slot, the traced name and the function type from one token, so they cannot disagree.
// decltype only reads the header's declaration and needs no linked USERD_ symbol. __VA_OPT__ adds
// the comma only when there are arguments, and the -1 makes the template's result type int.
#define VARNIX_UD(name, ...) call<decltype(&::USERD_##name)>(USERD_SLOT_##name, -1, "" __VA_OPT__(, ) __VA_ARGS__)

}  // namespace

int userd_reader_available() {
  if (userd_bind_failed) return 0;
  // One empty slot makes the whole reader unavailable, so a wrapper needs no null check of its
  // own.
  for (int i = 0; i < USERD_PROC_COUNT; ++i)
    if (userd_api.proc[i] == nullptr) return 0;
  // The name fallback stands in for a library that could not be bound.
  return userd_api.proc[USERD_SLOT_get_name_of_reader] != reinterpret_cast<UserdProc>(&no_custom_reader_name);
}

int ud_set_filenames(char* f1, char* f2, char* dir, int swap) { return VARNIX_UD(set_filenames, f1, f2, dir, swap); }
int ud_get_number_of_time_steps() { return VARNIX_UD(get_number_of_time_steps); }
int ud_get_solution_times(float* times) { return VARNIX_UD(get_solution_times, times); }
int ud_set_time_step(int step) { return VARNIX_UD(set_time_step, step); }
int ud_get_changing_geometry_status() { return VARNIX_UD(get_changing_geometry_status); }
int ud_get_node_label_status() { return VARNIX_UD(get_node_label_status); }
int ud_get_element_label_status() { return VARNIX_UD(get_element_label_status); }
int ud_get_number_of_files_in_dataset() { return VARNIX_UD(get_number_of_files_in_dataset); }
int ud_get_dataset_query_file_info(Z_QFILES* q) { return VARNIX_UD(get_dataset_query_file_info, q); }
int ud_get_description_lines(int which, int v, char* l1, char* l2) {
  return VARNIX_UD(get_description_lines, which, v, l1, l2);
}
int ud_get_number_of_model_parts() { return VARNIX_UD(get_number_of_model_parts); }
int ud_get_number_of_global_nodes() { return VARNIX_UD(get_number_of_global_nodes); }
int ud_get_part_build_info(int* ids, int* types, char** desc, int** elems, int** ijk, int** ibops) {
  return VARNIX_UD(get_part_build_info, ids, types, desc, elems, ijk, ibops);
}
int ud_get_global_coords(float* xyz) { return VARNIX_UD(get_global_coords, xyz); }
int ud_get_global_node_ids(int* ids) { return VARNIX_UD(get_global_node_ids, ids); }
int ud_get_element_connectivities_for_part(int pos, int** conn[USERD_ELEMENT_TYPES]) {
  return VARNIX_UD(get_element_connectivities_for_part, pos, conn);
}
int ud_get_element_ids_for_part(int pos, int* ids[USERD_ELEMENT_TYPES]) {
  return VARNIX_UD(get_element_ids_for_part, pos, ids);
}
int ud_get_block_coords_by_component(int pos, int c, float* v) {
  return VARNIX_UD(get_block_coords_by_component, pos, c, v);
}
int ud_get_block_iblanking(int pos, int* v) { return VARNIX_UD(get_block_iblanking, pos, v); }
int ud_stop_part_building() { return VARNIX_UD(stop_part_building); }
int ud_get_number_of_variables() { return VARNIX_UD(get_number_of_variables); }
int ud_get_variable_info(char** desc, char** files, int* types, int* locs) {
  return VARNIX_UD(get_variable_info, desc, files, types, locs);
}
// Written without the macro because 0.0f must set the result type to float. A caller cannot tell
// this failure value from a constant that really is zero.
float ud_get_constant_value(int v) {
  return call<decltype(&::USERD_get_constant_value)>(USERD_SLOT_get_constant_value, 0.0f, "", v);
}
int ud_get_scalar_values(int v, int id, int type, float* values) {
  return VARNIX_UD(get_scalar_values, v, id, type, values);
}
int ud_get_vector_values(int v, int id, int type, float* values) {
  return VARNIX_UD(get_vector_values, v, id, type, values);
}
// The block calls take the part id first and the variable second, the reverse of the two calls
// above. Both are plain ints, so the compiler accepts them swapped.
int ud_get_block_scalar_values(int id, int v, float* values) {
  return VARNIX_UD(get_block_scalar_values, id, v, values);
}
int ud_get_block_vector_values_by_component(int id, int v, int c, float* values) {
  return VARNIX_UD(get_block_vector_values_by_component, id, v, c, values);
}
int ud_get_variable_value_at_specific(int v, int entry, int pos, int type, int step, float values[3], int for_nodes) {
  return call<decltype(&::USERD_get_variable_value_at_specific)>(USERD_SLOT_get_variable_value_at_specific, -1,
                                                                 for_nodes ? " (for nodes)" : " (for elems)", v, entry,
                                                                 pos, type, step, values);
}
int ud_bkup(std::FILE* archive, int mode) { return VARNIX_UD(bkup, archive, mode); }

// Points at the library's own word: userd_data stores the start offset there before ud_bkup and
// reads it again afterwards.
long* ud_arch_fileptr() { return static_cast<long*>(userd_api.arch_fileptr); }

}  // namespace varnix
