// A variable's file at one step, and the value of one node read straight from it: what the
// queries over time read instead of loading a whole step, for the per-node files of the
// results-file data types (0, 5, 6) and, through the case reader's one-entry read, of case
// files (10).
#pragma once

#include <cstdio>

namespace varnix {

// The open file of v's model side (its imaginary part when imag is set) at step, or nullptr
// when it does not open (or no file may be opened). The caller closes it with en_fclose.
std::FILE* open_var_file_step(int v, int step, int imag);
// The same for the real part of v's measured side.
std::FILE* open_meas_var_file_step(int v, int step);

// The value of v at file node `node` of an open per-node file of the data types 0, 5 and 6
// (in the model file kind BinC): a scalar, or for a vector its magnitude (direction 0, 0, 0)
// or its dot product with the direction; 0 for any other type. `undef_value` when the
// node's value cannot be read (a node below 1 or past the file's end, a field that is no
// number), so that it never stands in a series as data. The file is positioned from its
// start: it may be left anywhere by an earlier read.
float read_node_value_at(int node, int v, float dx, float dy, float dz, std::FILE* file);

// The file node of part node `node`: through the file-node map of a part a reader loaded
// (-1: the node is not in the file), else the node itself; -1 for a node outside the part.
int part_file_node(int slot, int node);

// The reader-family reads of one value at one step for the queries over time (the
// `node_value` and `elem_value` columns, which name the node by its part node): 0, with
// `undef_value` where the node is not in the file, the step's file does not open or the
// value cannot be read.
int results_file_node_value(int slot, int node, int v, int imag, float dx, float dy, float dz, int step, float* value);
int case_node_value(int slot, int node, int v, int imag, float dx, float dy, float dz, int step, float* value);
int case_elem_value(int slot, int type, int element, int v, int imag, const float direction[3], int step, float* value);

}  // namespace varnix
