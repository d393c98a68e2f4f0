// The FAST unstructured reader's results side (data type 9): the results description that
// "read result" names (format keyword, counts, steps and times, step file numbering, the
// changing-geometry pattern, one line per scalar and per vector), the variables it
// declares with their file patterns, types and indices, the data set's file entries, and
// the free-stream header of the solution files.
#pragma once

#include <array>

namespace varnix {

// The per-variable tables hold variable indices 0 .. FASTUNS_MAX_VARS - 1.
inline constexpr int FASTUNS_MAX_VARS = 300;
inline constexpr int FASTUNS_NAME_FIELD = 255;

// 1 when ASCII solution values stand free, 0 in fixed 12-character fields.
extern int fastuns_free_format;
// By variable index: the file-name pattern, the type letter (F function file; S or Q
// solution file) with its NUL, and the 1-based block or function number(s).
extern std::array<std::array<char, FASTUNS_NAME_FIELD>, FASTUNS_MAX_VARS> fastuns_scal_file;
extern std::array<std::array<char, 2>, FASTUNS_MAX_VARS> fastuns_scal_type;
extern std::array<int, FASTUNS_MAX_VARS> fastuns_scal_index;
extern std::array<std::array<char, FASTUNS_NAME_FIELD>, FASTUNS_MAX_VARS> fastuns_vect_file;
extern std::array<std::array<char, 2>, FASTUNS_MAX_VARS> fastuns_vect_type;
extern std::array<std::array<int, 3>, FASTUNS_MAX_VARS> fastuns_vect_index;

// "read result" for data type 9. 0; -1 the description cannot be opened, a line that does
// not hold what it must (the counts, a number, a type letter), a variable that cannot be
// declared or whose index lies past the tables, a missing solution file whose header must
// give a step's time; -10 a negative time or one smaller than the one before; error_state
// when the time array cannot be sized.
int readfastuns_resu(const char* name);

// The header of the solution file at the full path into free_stream_header, printed once
// per "read result". 1; 2 when the file cannot be opened (reported; the header stays); 3
// when it ends before its header.
int read_fastuns_solution_header(const char* path);

// The full path of the file of `step` for a pattern whose run of '*' stands for the step's
// file number (the model geometry's time set). false when it cannot be made.
bool fastuns_step_path(const char* pattern, int step, char* path);

void fastuns_results_reset();

}  // namespace varnix
