// The measured particle files: the kind of the measured files (`Meas_BinC`), the name of
// a step's measured geometry file, its header, id and coordinate readers in ASCII, C
// binary and Fortran binary form, and the record readers of measured files.
#pragma once

#include <cstdio>

namespace varnix {

// An ASCII particle line: id in columns 1-8, x, y, z in 9-20, 21-32, 33-44.
inline constexpr int MEAS_LINE_COLUMNS = 44;
// Label buffers of read_meas_headers hold 81 characters and the terminating zero.
inline constexpr int MEAS_LABEL_CAP = 82;

// Sets Meas_BinC from the measured geometry file of step 0 of the pattern: CBIN when its
// first 80 bytes begin with the words "C" "Binary", FORTRANBIN when the 80 bytes after a
// length word begin with "Fortran" "Binary", else ASCII. error_state; 2 when the file
// cannot be opened.
int determine_file_format(const char* pattern);

// The full path of the measured geometry file of a step (a PATH_CAP buffer). 0, or -1
// when the name does not fit.
int meas_step_path(int step, char* path);

// Opens the measured geometry file of the step into *file (the caller closes it with
// close_meas_file, also after a failure) and reads its description, label and particle
// count. caller 1 and side 1 (the part builder's current step) also keep the description
// as the measured geometry's description string. A count the rest of the file cannot hold
// is refused. error_state (0 when all went well).
int read_meas_headers(int caller, int side, std::FILE** file, int step, char label[MEAS_LABEL_CAP], int* count);
// Right after the header: the n particle ids in file order.
int read_meas_node_ids(std::FILE* file, int n, int* ids);
// Right after the header. Mode 0 fills the measured part in the slot (sized to n):
// node i is particle i-1, with the particle ids as node ids when Node_Labels is set;
// modes 1 and 2 put x, y, z of each particle into scratch (3 n floats). The binary form
// reads the coordinates through scratch in mode 0 too.
int read_meas_coords(std::FILE* file, int mode, int slot, int n, float* scratch);
int read_meas_binary_coords(std::FILE* file, int mode, int slot, int n, float* scratch);
int read_meas_ascii_coords(std::FILE* file, int mode, int slot, int n, float* scratch);
void close_meas_file(std::FILE* file);

// The record readers of measured files, framed by Meas_BinC (a Fortran length word before
// and after each record) and byte-reversed by "swapbytes"; they read even while an
// archive is replayed. 0 or 3 (mbin_int: error_state).
int read_meas_line(std::FILE* file, char line[80]);
int mbin_int(std::FILE* file, int* value);
int mbin_intarray(std::FILE* file, int* values, int n);
int mbin_fltarray(std::FILE* file, float* values, int n);
// n raw bytes; n - 1 bytes are enough (an ASCII block whose last line has no line end).
int mbin_carray(std::FILE* file, char* bytes, int n);

}  // namespace varnix
