// "read result" for ANSYS: the result sets become the steps of the model geometry's time
// set, and the degrees of freedom (DOFs) the sets hold and the element results become the
// variables the client may load. Also the result-set layer the value readers stand on: the
// data-set index, a set's solution header with a two-slot cache, the DOF numbers and labels
// of a set, and the map from DOF number to position in a set's nodal records (`Dset_map`).
#pragma once

#include <cstdint>

#include "server/core/alloc.h"

namespace varnix {

inline constexpr int ANSYS_HEADER_WORDS = 100;  // words of a solution header kept
inline constexpr int ANSYS_MAX_DOFS = 64;       // DOF numbers 1..64, positions 0..63
inline constexpr int ANSYS_DSET_COLS = 65;      // a Dset_map row: DOF numbers 0..64
inline constexpr int ANSYS_LABEL_CAP = 5;       // a 4-character label and its terminator
inline constexpr int ANSYS_MAX_LABELS = 32;     // labels the registry holds
inline constexpr int ANSYS_VECTOR_DOFS = 12;    // UX UY UZ AX AY AZ VX VY VZ ROTX ROTY ROTZ

extern Array1<int32_t> Ds_indx;  // num_sets + 1 entries: the word position of each set's header
extern int ds_index_loaded;
extern int solution_slots[2][ANSYS_HEADER_WORDS];
extern int slot_sets[2];  // the set each slot holds, -1 none
extern int current_slot;
// The current set's DOF number and label at each position of its nodal records.
extern int current_dofs[ANSYS_MAX_DOFS];
extern char current_dof_labels[ANSYS_MAX_DOFS][ANSYS_LABEL_CAP];
// Set when the current set's labels come from a label record of a file below release 5.39.
extern int old_label_flag;
extern char dof_label_table[ANSYS_DSET_COLS][ANSYS_LABEL_CAP];
extern char label_registry[ANSYS_MAX_LABELS + 1][ANSYS_LABEL_CAP];
extern int label_count;
// num_sets rows of 65: the 1-based position of DOF number d in set s's nodal records (0: none).
extern FastArray2<int32_t> Dset_map;
extern int vector_dofs[ANSYS_VECTOR_DOFS];
extern int scalar_dofs[ANSYS_MAX_DOFS];

// 0, or -1 when the results header cannot be read, the times cannot be kept, or a variable
// cannot be declared.
int readansys_varlist();
// 1 when already loaded; else the entries read, or -1.
int load_ds_index_table();
// Makes set s's header current and sets the current DOFs; words 4, 5, 6, 7, 9, 16, 17, 18
// into words[8], the DOF count, the title (81 bytes) and whether the set has nodal and
// element solutions. 0, or 1 when the set has no header or it cannot be used.
int ansys_solution_header(int set, int words[8], int* dofs, char* title, int* nodal, int* element);
// Only the slot handling: 0, or 1 as above.
int ansys_load_solution_header(int set);
// The current slot's header (ANSYS_HEADER_WORDS words).
const int* ansys_current_header();
// DOFs per node of the current set's nodal records, its extra DOFs included.
int ansys_current_dof_count();
// Registry index of a label (1..32), added when new; 0 when the registry is full.
int ansys_dof_label_index(const char* label);
// 0, or 1 when Dset_map cannot be allocated.
int ansys_build_dset_map(int sets, int dofs_per_node, int* nodal, int* element);
// The name of an element result (item name and component suffix); returns its code
// 100 + 10 * component + item.
int ansys_elem_var_name(int component, int item, char* name);

// Forgets the index, the slots and the current DOFs (a new file).
void ansys_sets_forget();
void ansys_sets_reset();

}  // namespace varnix
