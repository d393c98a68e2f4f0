/*
 * Fills a table of function pointers and two data addresses by name from a loaded shared library,
 * and asks that library for its reader name. Binding goes on through every slot after a failed
 * lookup, so one pass reports each missing name. With no library, or after a failure, the name
 * slot gets a built-in function, so the name query still has an answer. The table and the failure
 * flag are globals that last until userd_binding_reset.
 */
#include "server/readers/userd_binding.h"

#include <cstdio>
#include <cstring>

#include "server/core/platform_process.h"

namespace varnix {

UserdApi userd_api;
int userd_bind_failed = 0;

// Entry i must name the function of slot i, because binding pairs the two by index: entry 13 goes
// with USERD_SLOT_get_name_of_reader, which is also 13.
const char* const userd_proc_names[USERD_PROC_COUNT] = {
    "USERD_get_number_of_model_parts",
    "USERD_get_number_of_global_nodes",
    "USERD_get_global_coords",
    "USERD_get_global_node_ids",
    "USERD_get_element_connectivities_for_part",
    "USERD_get_element_ids_for_part",
    "USERD_get_scalar_values",
    "USERD_get_vector_values",
    "USERD_get_part_build_info",
    "USERD_get_block_coords_by_component",
    "USERD_get_block_iblanking",
    "USERD_get_block_scalar_values",
    "USERD_get_block_vector_values_by_component",
    "USERD_get_name_of_reader",
    "USERD_set_filenames",
    "USERD_get_number_of_files_in_dataset",
    "USERD_get_dataset_query_file_info",
    "USERD_get_changing_geometry_status",
    "USERD_get_node_label_status",
    "USERD_get_element_label_status",
    "USERD_get_number_of_time_steps",
    "USERD_set_time_step",
    "USERD_get_solution_times",
    "USERD_get_description_lines",
    "USERD_get_number_of_variables",
    "USERD_get_variable_info",
    "USERD_get_constant_value",
    "USERD_get_variable_value_at_specific",
    "USERD_stop_part_building",
    "USERD_bkup",
};

int no_custom_reader_name(char* name, int* flag) {
  std::memset(name, 0, 20);
  std::memcpy(name, "No_Custom", 9);
  *flag = 0;
  return 1;
}

int bind_userd_proc(void* lib, UserdProc* slot, const char* name) {
  if (lib == nullptr) {
    *slot = nullptr;
    return 1;
  }
  void* sym = plat_dl_sym(lib, name);
  if (sym == nullptr) {
    // The loader keeps no error number; its text follows on its own line.
    std::fprintf(stderr, "ERROR: GetProcAddress failed for proc [%s], error=%d\r\n", name, 0);
    std::fprintf(stderr, "%s\n", plat_dl_error());
    *slot = nullptr;
    userd_bind_failed = 1;
    return 0;
  }
  *slot = reinterpret_cast<UserdProc>(sym);
  return 1;
}

void bind_userd_library(void* lib) {
  userd_api.arch_filename = plat_dl_sym(lib, "arch_filename");
  userd_api.arch_fileptr = plat_dl_sym(lib, "arch_fileptr");
  for (int i = 0; i < USERD_PROC_COUNT; ++i) {
    bind_userd_proc(lib, &userd_api.proc[i], userd_proc_names[i]);
  }
  // The failure flag outlives the call, so a failure in an earlier bind also replaces the name
  // slot here until userd_binding_reset clears it. The other slots keep what their own lookup
  // gave.
  if (lib == nullptr || userd_bind_failed) {
    userd_api.proc[USERD_SLOT_get_name_of_reader] = reinterpret_cast<UserdProc>(&no_custom_reader_name);
    std::fputs(lib == nullptr ? "User data reader not available (DLL not loaded)"
                              : "User data reader not available (procLoad failure)",
               stderr);
  }
}

void userd_binding_reset() {
  userd_api = UserdApi{};
  userd_api.proc[USERD_SLOT_get_name_of_reader] = reinterpret_cast<UserdProc>(&no_custom_reader_name);
  userd_bind_failed = 0;
}

// Only -1 counts as failure, and name is then left untouched. The reader fills a zeroed local
// buffer, so the bytes it does not write arrive as NUL; a name of 20 characters has no terminator.
int userd_get_reader_name(char* name, int* flag) {
  std::fputs("---> USERD_get_name_of_reader\n", stdout);
  auto fn = reinterpret_cast<UserdGetNameFn>(userd_api.proc[USERD_SLOT_get_name_of_reader]);
  if (fn == nullptr) fn = &no_custom_reader_name;
  char buf[20] = {};
  if (fn(buf, flag) == -1) {
    std::fputs("ERROR: could not get reader name\n", stderr);
    return -1;
  }
  std::memcpy(name, buf, 20);
  return 1;
}

}  // namespace varnix
