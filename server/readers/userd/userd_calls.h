// The server's side of the thirty calls into the user-defined reader library: each call
// is traced ("---> USERD_..." on standard output) and made through its slot with the
// plug-in header's own type. While the reader is unavailable (no library, or one that
// lacks an entry point) no slot is called: each call fails as the library's -1 would.
#pragma once

#include <cstdio>

#include "server/readers/userd/varnix_userd.h"

namespace varnix {

// 1 when a library is bound with every one of its entry points.
int userd_reader_available();

int ud_set_filenames(char* f1, char* f2, char* dir, int swap);
int ud_get_number_of_time_steps();
int ud_get_solution_times(float* times);
int ud_set_time_step(int step);
int ud_get_changing_geometry_status();
int ud_get_node_label_status();
int ud_get_element_label_status();
int ud_get_number_of_files_in_dataset();
int ud_get_dataset_query_file_info(Z_QFILES* qfiles);
int ud_get_description_lines(int which, int v, char* line1, char* line2);
int ud_get_number_of_model_parts();
int ud_get_number_of_global_nodes();
int ud_get_part_build_info(int* ids, int* types, char** desc, int** elems, int** ijk, int** iblank_ops);
int ud_get_global_coords(float* xyz);
int ud_get_global_node_ids(int* ids);
int ud_get_element_connectivities_for_part(int pos, int** conn[USERD_ELEMENT_TYPES]);
int ud_get_element_ids_for_part(int pos, int* ids[USERD_ELEMENT_TYPES]);
int ud_get_block_coords_by_component(int pos, int component, float* values);
int ud_get_block_iblanking(int pos, int* values);
int ud_stop_part_building();
int ud_get_number_of_variables();
int ud_get_variable_info(char** desc, char** files, int* types, int* locations);
// 0.0 while the reader is unavailable.
float ud_get_constant_value(int v);
int ud_get_scalar_values(int v, int part_id, int type, float* values);
int ud_get_vector_values(int v, int part_id, int type, float* values);
int ud_get_block_scalar_values(int part_id, int v, float* values);
int ud_get_block_vector_values_by_component(int part_id, int v, int component, float* values);
// for_nodes 1 traces " (for nodes)", else " (for elems)".
int ud_get_variable_value_at_specific(int v, int entry, int pos, int type, int step, float values[3], int for_nodes);
int ud_bkup(std::FILE* archive, int mode);
// The library's arch_fileptr word, nullptr when it exports none.
long* ud_arch_fileptr();

}  // namespace varnix
