// The ANSYS geometry entry ("read geom" for data type 7): opens the results file, checks
// that it is a release 5 results file, fills the data set's description lines and its
// file table entry, reads the optional ".var" companion that selects variables, loads the
// model (element types, elements, nodes with their rotation angles) and builds one part per
// material at once, each element mapped by its routine number and shape class. Owns the
// model tables the value readers and the archive use and the variable selection flags.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "server/core/alloc.h"

namespace varnix {

inline constexpr int ANSYS_ROUTINES = 175;          // element routine numbers 0..174 have a name
inline constexpr int ANSYS_SUMMARY_ROUTINES = 200;  // and 1..200 a summary entry
inline constexpr int ANSYS_MAX_MATERIAL = 4999;
inline constexpr int ANSYS_SHAPE_NODES = 20;  // node positions a shape class reads
// The most nodes an element type may give (a limit of this reader: the element table has
// that many columns per element at most).
inline constexpr int ANSYS_MAX_TYPE_NODES = 64;
inline constexpr int ANSYS_NAME_CAP = 30;
// Selection tables: vectors (displacement, acceleration, velocity, rotation), the DOF
// scalars PRES ... CURR, and element results by component and item.
inline constexpr int ANSYS_VECTOR_KINDS = 4;
inline constexpr int ANSYS_DOF_FLAGS = 8;
inline constexpr int ANSYS_COMPONENTS = 11;
inline constexpr int ANSYS_ITEMS = 7;

extern float ansys_version;
extern int geometry_ok;
extern int max_node_number;
extern int num_elements;  // results header word 6
extern int num_sets;
extern int num_result_nodes;
// A count a header gives, checked against what the file can hold: at least `per` words of
// the file for each. false after the message.
bool ansys_count_fits(long long count, long long per, const char* what);
// ANSYS node number -> model node index (0: no such node), max_node_number + 1 entries.
extern Array1<int32_t> Idtonod;
// Entry k (1-based): the node number of the k-th node of every nodal result record.
extern Array1<int32_t> nodal_equiv_table;
extern int num_element_types;
// By element type (0-based): element type record words 60, 93, 1 and 0.
extern Array1<int32_t> Nodes_per_type;
extern Array1<int32_t> Nodes_per_stress;
extern Array1<int32_t> element_routine_numbers;
extern Array1<int32_t> element_type_refs;
extern int max_nodes_per_element;
// Elements of the element index (geometry header word 4); per element its type reference
// number and, in a row of max_nodes_per_element, its node numbers (0 where absent).
extern int num_index_elements;
extern Array1<int32_t> Etype;
extern FastArray2<int32_t> element_node_table;
// Set when a node has a non-zero rotation angle; then three angles (degrees) per model
// node, 1-based.
extern int node_rotation_flag;
extern Array1<double> node_angles;

extern int var_vector_flags[ANSYS_VECTOR_KINDS];
extern int var_dof_flags[ANSYS_DOF_FLAGS];
extern int var_elem_flags[ANSYS_COMPONENTS][ANSYS_ITEMS];

// Element type names by routine number (0..174).
const char* ansys_element_name(int routine);
// The shape table entry of a routine: the internal type (0 or above), -c for shape class
// c, -99 for an element that is not shown; -99 outside 0..174.
int ansys_shape_code(int routine);

// "read geom": 0; 2 the file does not open; 7 not a release 5 results file, or model data
// missing or unreadable; 1 memory (or an empty nodal equivalence record).
int read_ansys(const char* name, int flag);
// The ".var" companion: the selection flags it switches.
void read_ansys_var_file(std::FILE* stream);
int ansys_load_geometry();
// The parts of the loaded model, one per material of the ascending list: per element of
// the element index its material and element number. 0, or 1 when memory fails.
int ansys_build_parts(const Array1<int32_t>& material, const Array1<int32_t>& number,
                      const std::vector<int>& materials);
// One element through the shape table: *count 1 (0 skipped), *type the internal type;
// with fill 1 the chosen node numbers into out. nodes holds positions 0..19 (0 absent).
void ansys_element_shape(int routine, const int32_t* nodes, int* count, int* type, int32_t* out, int fill);
// The element type (0-based) whose reference number is ref; -1 for none.
int ansys_type_of_ref(int ref);
// Rebuilds the lookup of ansys_type_of_ref from element_type_refs.
void ansys_refresh_type_index();

// The model tables freed and the selection flags back to their start values.
void ansys_geometry_reset();
// Every ANSYS module back to its start state (the file closed).
void ansys_reset();

}  // namespace varnix
