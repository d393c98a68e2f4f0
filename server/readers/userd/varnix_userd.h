/* The interface between the Varnix data server and a user-defined reader library.
 *
 * A site that keeps its data in a format of its own writes the thirty functions below in
 * C (or any language that can export C functions), builds them into a shared library
 * named libuserd.so, installs it as $VARNIX7_HOME/server/user_defined/<name>/libuserd.so
 * and starts the server with VARNIX7_READER=<name>. The server binds every function by
 * name at start-up; when any one is missing, the reader counts as unavailable.
 *
 * Conventions for every call:
 *  - A result of USERD_FAILURE (-1) is failure unless the call says otherwise.
 *  - The server owns every array it hands a call and sizes it as each call says; the
 *    library only fills it.
 *  - Time steps are 0-based. "pos" is a part's 1-based place in the part list that
 *    USERD_get_part_build_info gave; "id" is the part's id from that list (1 or more).
 *  - Node numbers in connectivities are 1-based global node numbers, or node ids when
 *    USERD_get_node_label_status says ids are given.
 *
 * This header is plain C and may be included from C++. It declares, and the server
 * casts its slots to, exactly these types.
 */
#ifndef VARNIX_USERD_H
#define VARNIX_USERD_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses ---------------------------------------------------------------------- */
#define USERD_SUCCESS 1 /* what the calls that say "1 is success" return */
#define USERD_FAILURE (-1)

/* ---- Sizes ------------------------------------------------------------------------- */
#define USERD_NAME_LENGTH 20       /* reader name buffer, NUL-padded */
#define USERD_LINE_LENGTH 80       /* description lines, part and variable descriptions */
#define USERD_FILE_NAME_LENGTH 256 /* a data set file name: at most 255 characters */
#define USERD_QFILE_DATE_LENGTH 40
#define USERD_QFILE_LINE_LENGTH 255 /* one description line of a data set file */
#define USERD_QFILE_MAX_LINES 10    /* lines the server gives each Z_QFILES record */
#define USERD_ELEMENT_TYPES 15      /* element types 0..14 in the per-type arrays */
#define USERD_MAX_PARTS 5000

/* ---- Element types (index of the per-type arrays) ---------------------------------- */
enum {
  Z_POINT = 0,
  Z_BAR02 = 1,
  Z_BAR03 = 2,
  Z_TRI03 = 3,
  Z_TRI06 = 4,
  Z_QUA04 = 5,
  Z_QUA08 = 6,
  Z_TET04 = 7,
  Z_TET10 = 8,
  Z_PYR05 = 9,
  Z_PYR13 = 10,
  Z_PEN06 = 11,
  Z_PEN15 = 12,
  Z_HEX08 = 13,
  Z_HEX20 = 14
};
/* Nodes per element of each type, in the order above:
 * 1, 2, 3, 3, 6, 4, 8, 4, 10, 5, 13, 6, 15, 8, 20. */

/* ---- Part types (USERD_get_part_build_info) ---------------------------------------- */
enum {
  Z_UNSTRUCTURED = 0,
  Z_BLOCK = 1,
  Z_IBLANKED = 2 /* any value other than 0 and 1 is an iblanked block */
};

/* ---- Variable types and locations (USERD_get_variable_info) ------------------------ */
enum { Z_CONSTANT = 0, Z_SCALAR = 1, Z_VECTOR = 2 }; /* any other type is skipped */
enum { Z_PER_ELEM = 1, Z_PER_NODE = 4 };

/* ---- Changing geometry (USERD_get_changing_geometry_status) ------------------------ */
enum { Z_STATIC = 0, Z_CHANGE_COORDS = 1, Z_CHANGE_CONN = 2 };

/* ---- Iblank values and iblanking options ------------------------------------------- */
/* An iblanked block gives one int per node: 0 blanked out, 1 in the field; other values
 * name boundaries. The six iblanking options of a part (USERD_get_part_build_info) say
 * which values its nodes use: word 0 set when some node is 0, word 1 when some is 1,
 * words 2, 3 and 4 when some node is 2 (boundary), 3 (internal boundary) or
 * 4 (symmetry); word 5 is not read. */
#define USERD_IBLANK_OPTIONS 6

/* One file of the data set, as "dataset info" shows it. Laid out as the server's own
 * record: name at byte 0, size at 256, date at 260, line count at 300, lines at 304. */
typedef struct {
  char name[USERD_FILE_NAME_LENGTH];     /* at most 255 characters */
  int sizeb;                             /* size in bytes */
  char timemod[USERD_QFILE_DATE_LENGTH]; /* modification date, as text */
  int num_d_lines;                       /* description lines used, at most 10 */
  char** f_desc;                         /* 10 lines of 255 bytes each, given by the server */
} Z_QFILES;

/* ---- The thirty entry points ------------------------------------------------------- */

/* The reader's name (20 bytes, NUL-padded) and a flag word of its own; USERD_SUCCESS. */
int USERD_get_name_of_reader(char reader_name[USERD_NAME_LENGTH], int* flag);

/* The data set's file names, as full paths ("" when the client sent none), the data
 * folder, and 1 when binary files are to be byte-swapped. */
int USERD_set_filenames(char filename_1[], char filename_2[], char the_path[], int swapbytes_flag);

/* Time steps of the data set; below 1 counts as one step at time 0.0. */
int USERD_get_number_of_time_steps(void);

/* The time of each step into solution_times[0..steps-1]: non-negative, non-decreasing. */
int USERD_get_solution_times(float solution_times[]);

/* The step the calls that follow read; -1 when the server exits (the result is not
 * read then). */
int USERD_set_time_step(int time_step);

/* Z_STATIC, Z_CHANGE_COORDS or Z_CHANGE_CONN. */
int USERD_get_changing_geometry_status(void);

/* Nonzero when the data set gives node ids (element ids). */
int USERD_get_node_label_status(void);
int USERD_get_element_label_status(void);

/* Files of the data set, and a record per file into qfiles[0..files-1]. */
int USERD_get_number_of_files_in_dataset(void);
int USERD_get_dataset_query_file_info(Z_QFILES qfiles[]);

/* Two description lines of 80 bytes: which 0 for the geometry (variable not read), 1 for
 * variable `variable_number`. For variables USERD_SUCCESS (1) is success. */
int USERD_get_description_lines(int which_type, int variable_number, char line1[USERD_LINE_LENGTH],
                                char line2[USERD_LINE_LENGTH]);

/* Number of parts (at most 5000) and of global unstructured nodes; below 0 fails. */
int USERD_get_number_of_model_parts(void);
int USERD_get_number_of_global_nodes(void);

/* One row per part, parts in list order (arrays of `parts` rows):
 *  part_id[p]                  the part's id, 1 or more;
 *  part_types[p]               Z_UNSTRUCTURED, Z_BLOCK or an iblanked block;
 *  part_description[p]         80 bytes;
 *  number_of_elements[p][t]    element count of type t (0..14), unstructured parts;
 *  ijk_dimensions[p][0..2]     i, j, k sizes, block parts;
 *  iblanking_options[p][0..5]  the iblank values the block uses (see above). */
int USERD_get_part_build_info(int part_id[], int part_types[], char* part_description[], int* number_of_elements[],
                              int* ijk_dimensions[], int* iblanking_options[]);

/* x, y, z of global node n at coords[3 (n - 1) + c]; 3 x nodes floats. */
int USERD_get_global_coords(float coords[]);
/* The id of global node n at node_ids[n - 1]; nodes ints. */
int USERD_get_global_node_ids(int node_ids[]);

/* The connectivity of part `pos`: conn_array[t][e][k] is node k of element e of type t,
 * for the element counts of the part's build info (rows of the type's node count). */
int USERD_get_element_connectivities_for_part(int pos, int** conn_array[USERD_ELEMENT_TYPES]);
/* The ids of part `pos`'s elements: elemid_array[t][e]. */
int USERD_get_element_ids_for_part(int pos, int* elemid_array[USERD_ELEMENT_TYPES]);

/* One coordinate component (0 x, 1 y, 2 z) of block part `pos`: block node
 * b = 1 + i + isize (j + jsize k) at values[b - 1]; i x j x k floats. */
int USERD_get_block_coords_by_component(int pos, int component, float values[]);
/* The iblank value of block node b at iblank_array[b - 1]; i x j x k ints. */
int USERD_get_block_iblanking(int pos, int iblank_array[]);

/* Marks the end of a round of part requests; the result is not read. */
int USERD_stop_part_building(void);

/* Number of variables, and per variable (arrays of that many rows): description and
 * file name (80 bytes each; the file name is not read), type (Z_CONSTANT, Z_SCALAR,
 * Z_VECTOR) and location (Z_PER_NODE, Z_PER_ELEM). */
int USERD_get_number_of_variables(void);
int USERD_get_variable_info(char* var_description[], char* var_filename[], int var_type[], int var_classify[]);

/* The value of constant variable `variable_number` at the current step. */
float USERD_get_constant_value(int variable_number);

/* Values of an unstructured variable at the current step. part_id 0 (element type 0):
 * all global nodes, node n at values[n - 1] (scalar) or values[3 (n - 1) + c] (vector).
 * Otherwise the part of that id and the elements of element_type, element e (1-based)
 * at values[e - 1] or values[3 (e - 1) + c]. */
int USERD_get_scalar_values(int variable_number, int part_id, int element_type, float values[]);
int USERD_get_vector_values(int variable_number, int part_id, int element_type, float values[]);

/* Values of a block part (by id) at the current step, block node (or cell) b at
 * values[b - 1]; vectors one component (0..2) at a time; i x j x k floats. */
int USERD_get_block_scalar_values(int part_id, int variable_number, float values[]);
int USERD_get_block_vector_values_by_component(int part_id, int variable_number, int component, float values[]);

/* One value at `time_step` without moving the current step: node (element_type 0) or
 * element `node_or_elem` of type element_type in part `pos`. A scalar in values[0], a
 * vector in values[0..2]. Only USERD_SUCCESS (1) is success. */
int USERD_get_variable_value_at_specific(int variable_number, int node_or_elem, int pos, int element_type,
                                         int time_step, float values[3]);

/* The library's own part of an archive: mode 0 saves (append after the file position),
 * mode 1 restores (read from arch_fileptr). The server sets arch_fileptr to the file
 * position before the call; after a restore the library sets it past its own data. */
int USERD_bkup(FILE* archive_file, int backup_type);

/* ---- Data the library exports ------------------------------------------------------ */
extern long arch_fileptr;                          /* archive position, as above */
extern char arch_filename[USERD_FILE_NAME_LENGTH]; /* not read by the server */

#ifdef __cplusplus
} /* extern "C" */
#define VARNIX_USERD_ASSERT static_assert
#else
#define VARNIX_USERD_ASSERT _Static_assert
#endif

/* The record's layout is the server's: the offsets it copies at. */
VARNIX_USERD_ASSERT(offsetof(Z_QFILES, sizeb) == 256, "Z_QFILES size word");
VARNIX_USERD_ASSERT(offsetof(Z_QFILES, timemod) == 260, "Z_QFILES date");
VARNIX_USERD_ASSERT(offsetof(Z_QFILES, num_d_lines) == 300, "Z_QFILES line count");
VARNIX_USERD_ASSERT(offsetof(Z_QFILES, f_desc) == 304, "Z_QFILES line pointer");
VARNIX_USERD_ASSERT(sizeof(char**) == 8 && sizeof(Z_QFILES) == 312, "Z_QFILES on a 64-bit platform");
#undef VARNIX_USERD_ASSERT

#endif /* VARNIX_USERD_H */
