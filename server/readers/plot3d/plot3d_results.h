// The PLOT3D reader's results side: the solution and function files (read with the grid's
// form, precision and byte order), the "read result" step for a solution file named
// directly, the test that tells a results meta file from a solution file, the index of a
// variable's file (where each zone's block of the variable begins, per step), and the
// reads of one block with blending toward the next step.
#pragma once

#include <cstdint>
#include <cstdio>

#include "server/readers/free_stream.h"

namespace varnix {

// Bits of a PLOT3D variable's model file record flags: the values come from a function
// file (clear: a solution file), and the variable's 1-based index among the variables of
// a zone of its file (for a vector, its first component's).
inline constexpr uint32_t PLOT3D_FUNCTION_FILE = 1u << 2;
inline constexpr int PLOT3D_VAR_INDEX_SHIFT = 3;
inline constexpr uint32_t PLOT3D_VAR_INDEX_MASK = 0xFFFFFu << PLOT3D_VAR_INDEX_SHIFT;

// Reads the header of the solution file at path (zone count or 1, every zone's sizes, the
// first zone's four free-stream values) into *header, printing it once per "read result".
// 1; 2 when the file cannot be opened (nothing changes). A short file leaves the fields
// it did not reach as they were.
int read_plot3d_q_header(const char* path, FreeStreamHeader* header);

// The zone count of a results file of a grid written without one: 1 when the file starts
// with the grid's first zone sizes (rewound), the count when a leading int is followed by
// them (left just after the count), else 0.
int count_plot3d_file_zones(std::FILE* file);

// Reads count values of component comp of a variable whose first block starts at offset
// into values[1..count]; components the model lacks read as zeros. 0, or the error
// number (3 a block the file does not hold whole or a value that cannot be read, 13 a
// failed seek, 1 a scratch array that cannot be had).
int readplot3d_fvar_sect_data(std::FILE* file, long offset, int comp, int count, float* values);

// Gives step's offsets to variable v's zones from the open file of that step. 0 or the
// error number (3 a file that does not fit the grid or ends early, 1 an allocation).
int readplot3d_fvar_sect_ptrs(std::FILE* file, int v, int step, int* value_major);

// "read result" for data type 1: 1 and whether the named file is a results meta file (at
// least 90 % of its first 50 bytes printable, then the lines a meta file gives), closed
// again; -1 when the name cannot be made a path. A file that does not open is left to the
// solution file read, which answers 2.
int check_plot3d_results_file(const char* name, int* is_meta);
// The "read result" step for a results meta file: the format, counts, steps and times
// (from the solution files' headers when the steps are negative), the numbering, the grid
// pattern that makes the grid move (COORD_CHANGE), one variable per scalar and vector
// line, "Analysis_Time" with more than one step, and the data set's file entries. 1; -1
// a file that is not a whole meta file or a failure (what was declared stays); -10 times
// that are negative or decrease (after everything is declared).
int readplot3d_resu(const char* name);
// The "read result" step for a solution file named directly: one step, the file entry,
// the header, and Density (index 1), Energy (3, 4 or 5 by the dimensions) and Momentum
// (2). 1; 2 the file cannot be opened; -1 a file that does not fit the grid or a failure.
int readplot3d_qfile_vars(const char* name);
// The variable loading's set-up for the open file of step: indexes the step when it has
// no offsets yet (or the connectivity changes). 0 or the error number.
int readplot3d_fvar_sect_setup(std::FILE* file, int v, int step, int* value_major);
// One component block of count values at offset of the open file of step into
// buf[1..count], blended toward step + 1 by a fraction above 0.01. 0 or the error number.
int readplot3d_fvar_sect(std::FILE* file, long offset, int v, int comp, int count, float* buf, int step,
                         float fraction);
// Nodes of a zone (0-based): I J K, each below 2 counted as 1; 0 for an unknown zone.
int plot3d_zone_node_count(int i);

// The queries over time: variable v's file of step, opened (null when it does not open),
// and the value at a part node (1-based; a sub-range's node through its map) at a whole
// step: a scalar, or a vector's magnitude for direction (0, 0, 0) and its component
// along the direction otherwise. 0 or the error number; *value is kept on failure.
std::FILE* open_plot3d_var_file(int v, int step);
int get_plot3d_node_value(int slot, int node, int v, int imag, float dx, float dy, float dz, int step, float* value);

}  // namespace varnix
