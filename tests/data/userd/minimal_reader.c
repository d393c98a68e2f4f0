/* The smallest reader a site could write against the installed plug-in header: one
 * 2 x 2 x 2 block of unit cells and nothing else. The tests compile it outside the tree. */
#include <string.h>

#include "varnix_userd.h"

/* Neither of these two globals is read or written by the functions below; USERD_bkup leaves the
   position as it finds it. */
long arch_fileptr = 0;
char arch_filename[USERD_FILE_NAME_LENGTH] = "";

int USERD_get_name_of_reader(char reader_name[USERD_NAME_LENGTH], int* flag) {
  /* Zeroing the whole buffer first leaves no stale bytes after the name's terminator. */
  memset(reader_name, 0, USERD_NAME_LENGTH);
  strcpy(reader_name, "Minimal");
  *flag = 0;
  return USERD_SUCCESS;
}
int USERD_set_filenames(char f1[], char f2[], char path[], int swap) { (void)f1; (void)f2; (void)path; (void)swap; return 0; }
int USERD_get_number_of_time_steps(void) { return 1; }
/* Writes one entry, so it has to stay in step with the time step count of 1 above. */
int USERD_get_solution_times(float t[]) { t[0] = 0.0f; return 0; }
int USERD_set_time_step(int s) { (void)s; return 0; }
int USERD_get_changing_geometry_status(void) { return Z_STATIC; }
int USERD_get_node_label_status(void) { return 0; }
int USERD_get_element_label_status(void) { return 0; }
int USERD_get_number_of_files_in_dataset(void) { return 0; }
int USERD_get_dataset_query_file_info(Z_QFILES q[]) { (void)q; return 0; }
/* The same text answers every request, whatever kind of description or variable is asked for. */
int USERD_get_description_lines(int which, int v, char l1[USERD_LINE_LENGTH], char l2[USERD_LINE_LENGTH]) {
  (void)which; (void)v;
  strcpy(l1, "minimal");
  l2[0] = '\0';
  return USERD_SUCCESS;
}
int USERD_get_number_of_model_parts(void) { return 1; }
/* The model has no global nodes: its only part is a block, whose coordinates come from
   USERD_get_block_coords_by_component. */
int USERD_get_number_of_global_nodes(void) { return 0; }
/* Fills entry 0 alone, matching the part count of 1. The element counts and iblanking options are
   not written, so the caller's values there stay as they were. */
int USERD_get_part_build_info(int ids[], int types[], char* desc[], int* elems[], int* ijk[], int* ibops[]) {
  (void)elems; (void)ibops;
  ids[0] = 7;
  types[0] = Z_BLOCK;
  strcpy(desc[0], "cube");
  /* These are node counts, not cell counts: 2 nodes each way give 8 nodes around one cell. The
     loop bound in USERD_get_block_coords_by_component depends on that product. */
  ijk[0][0] = ijk[0][1] = ijk[0][2] = 2;
  return 0;
}
int USERD_get_global_coords(float c[]) { (void)c; return 0; }
int USERD_get_global_node_ids(int ids[]) { (void)ids; return 0; }
int USERD_get_element_connectivities_for_part(int pos, int** conn[USERD_ELEMENT_TYPES]) { (void)pos; (void)conn; return 0; }
int USERD_get_element_ids_for_part(int pos, int* ids[USERD_ELEMENT_TYPES]) { (void)pos; (void)ids; return 0; }
int USERD_get_block_coords_by_component(int pos, int c, float v[]) {
  (void)pos;
  /* Bit c of the node index is the coordinate, so i varies fastest, then j, then k. Node 5 is
     binary 101, which gives x = 1, y = 0, z = 1. */
  for (int b = 0; b < 8; ++b) v[b] = (float)((b >> c) & 1);
  return 0;
}
int USERD_get_block_iblanking(int pos, int v[]) { (void)pos; (void)v; return 0; }
int USERD_stop_part_building(void) { return 0; }
/* With no variables declared, the value queries below have nothing to return and report failure
   without touching their output. */
int USERD_get_number_of_variables(void) { return 0; }
int USERD_get_variable_info(char* d[], char* f[], int t[], int l[]) { (void)d; (void)f; (void)t; (void)l; return 0; }
float USERD_get_constant_value(int v) { (void)v; return 0.0f; }
int USERD_get_scalar_values(int v, int id, int t, float x[]) { (void)v; (void)id; (void)t; (void)x; return USERD_FAILURE; }
int USERD_get_vector_values(int v, int id, int t, float x[]) { (void)v; (void)id; (void)t; (void)x; return USERD_FAILURE; }
int USERD_get_block_scalar_values(int id, int v, float x[]) { (void)id; (void)v; (void)x; return USERD_FAILURE; }
int USERD_get_block_vector_values_by_component(int id, int v, int c, float x[]) {
  (void)id; (void)v; (void)c; (void)x;
  return USERD_FAILURE;
}
int USERD_get_variable_value_at_specific(int v, int e, int pos, int t, int s, float x[3]) {
  (void)v; (void)e; (void)pos; (void)t; (void)s; (void)x;
  return USERD_FAILURE;
}
/* Nothing is written on a save or read on a restore, since the model is fixed in code. */
int USERD_bkup(FILE* f, int mode) { (void)f; (void)mode; return 0; }
