// A user-defined reader library for the binding tests: it exports the two data words
// and the thirty entry points under their names. Built twice, once without USERD_bkup
// (VARNIX_TEST_OMIT_BKUP), to show a partly bound library.
#include <cstring>

extern "C" {

char arch_filename[256] = "";
void* arch_fileptr = nullptr;

int USERD_get_name_of_reader(char* name, int* flag) {
  std::memset(name, 0, 20);
  std::memcpy(name, "Test_Reader", 11);
  *flag = 3;
  return 0;
}

int USERD_set_time_step(int) { return 0; }

#define VARNIX_TEST_ENTRY(n) \
  int n() { return 0; }
VARNIX_TEST_ENTRY(USERD_get_number_of_model_parts)
VARNIX_TEST_ENTRY(USERD_get_number_of_global_nodes)
VARNIX_TEST_ENTRY(USERD_get_global_coords)
VARNIX_TEST_ENTRY(USERD_get_global_node_ids)
VARNIX_TEST_ENTRY(USERD_get_element_connectivities_for_part)
VARNIX_TEST_ENTRY(USERD_get_element_ids_for_part)
VARNIX_TEST_ENTRY(USERD_get_scalar_values)
VARNIX_TEST_ENTRY(USERD_get_vector_values)
VARNIX_TEST_ENTRY(USERD_get_part_build_info)
VARNIX_TEST_ENTRY(USERD_get_block_coords_by_component)
VARNIX_TEST_ENTRY(USERD_get_block_iblanking)
VARNIX_TEST_ENTRY(USERD_get_block_scalar_values)
VARNIX_TEST_ENTRY(USERD_get_block_vector_values_by_component)
VARNIX_TEST_ENTRY(USERD_set_filenames)
VARNIX_TEST_ENTRY(USERD_get_number_of_files_in_dataset)
VARNIX_TEST_ENTRY(USERD_get_dataset_query_file_info)
VARNIX_TEST_ENTRY(USERD_get_changing_geometry_status)
VARNIX_TEST_ENTRY(USERD_get_node_label_status)
VARNIX_TEST_ENTRY(USERD_get_element_label_status)
VARNIX_TEST_ENTRY(USERD_get_number_of_time_steps)
VARNIX_TEST_ENTRY(USERD_get_solution_times)
VARNIX_TEST_ENTRY(USERD_get_description_lines)
VARNIX_TEST_ENTRY(USERD_get_number_of_variables)
VARNIX_TEST_ENTRY(USERD_get_variable_info)
VARNIX_TEST_ENTRY(USERD_get_constant_value)
VARNIX_TEST_ENTRY(USERD_get_variable_value_at_specific)
VARNIX_TEST_ENTRY(USERD_stop_part_building)
#ifndef VARNIX_TEST_OMIT_BKUP
VARNIX_TEST_ENTRY(USERD_bkup)
#endif
}
