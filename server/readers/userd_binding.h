// The user-defined reader library binding: the server's own slots for the library's
// thirty entry points and two data exports, filled by name from a loaded library.
#pragma once

namespace varnix {

// A slot holds an entry point of unknown signature; the reader code that calls a slot
// casts it back to the entry point's own type.
using UserdProc = void (*)();

inline constexpr int USERD_PROC_COUNT = 30;

enum UserdSlot : int {
  USERD_SLOT_get_number_of_model_parts = 0,
  USERD_SLOT_get_number_of_global_nodes,
  USERD_SLOT_get_global_coords,
  USERD_SLOT_get_global_node_ids,
  USERD_SLOT_get_element_connectivities_for_part,
  USERD_SLOT_get_element_ids_for_part,
  USERD_SLOT_get_scalar_values,
  USERD_SLOT_get_vector_values,
  USERD_SLOT_get_part_build_info,
  USERD_SLOT_get_block_coords_by_component,
  USERD_SLOT_get_block_iblanking,
  USERD_SLOT_get_block_scalar_values,
  USERD_SLOT_get_block_vector_values_by_component,
  USERD_SLOT_get_name_of_reader,
  USERD_SLOT_set_filenames,
  USERD_SLOT_get_number_of_files_in_dataset,
  USERD_SLOT_get_dataset_query_file_info,
  USERD_SLOT_get_changing_geometry_status,
  USERD_SLOT_get_node_label_status,
  USERD_SLOT_get_element_label_status,
  USERD_SLOT_get_number_of_time_steps,
  USERD_SLOT_set_time_step,
  USERD_SLOT_get_solution_times,
  USERD_SLOT_get_description_lines,
  USERD_SLOT_get_number_of_variables,
  USERD_SLOT_get_variable_info,
  USERD_SLOT_get_constant_value,
  USERD_SLOT_get_variable_value_at_specific,
  USERD_SLOT_stop_part_building,
  USERD_SLOT_bkup,
};

struct UserdApi {
  void* arch_filename = nullptr;  // address of the library's export "arch_filename"
  void* arch_fileptr = nullptr;   // address of the library's export "arch_fileptr"
  UserdProc proc[USERD_PROC_COUNT] = {};
};

using UserdGetNameFn = int (*)(char* name, int* flag);
using UserdSetTimeStepFn = int (*)(int step);

extern UserdApi userd_api;
// The entry points' names, in slot order ("USERD_get_number_of_model_parts", ...).
extern const char* const userd_proc_names[USERD_PROC_COUNT];
// 1 once the lookup of any entry point has failed.
extern int userd_bind_failed;

// Fallback for USERD_get_name_of_reader: "No_Custom" NUL-padded to 20 bytes, flag 0, 1.
int no_custom_reader_name(char* name, int* flag);
// Looks the entry point up and stores it; 1 on success or with no library (slot
// emptied), 0 when the lookup fails (reported, `userd_bind_failed` set).
int bind_userd_proc(void* lib, UserdProc* slot, const char* name);
// Binds every slot from the library (or empties them when lib is nullptr).
void bind_userd_library(void* lib);

// Asks the user-defined reader library for its name through its slot: 20 bytes into
// name, the reader's flag into *flag; 1, or -1 when the reader fails.
int userd_get_reader_name(char* name, int* flag);

void userd_binding_reset();

}  // namespace varnix
