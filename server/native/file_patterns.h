// File names of time steps: a run of '*' in a name pattern stands for the step's file
// number, which comes from the series' time set or file set.
#pragma once

namespace varnix {

inline constexpr int FIX_NAME_MAX_STARS = 10;  // 10 or more '*' are refused

// Writes the step's file name (at most 255 characters) into result and returns the file
// number used; -2 when the pattern holds no '*', -1 after a reported failure. A time-set
// id of -1 takes the first name without looking for the file.
int fix_name(const char* pattern, int step, char* result, int tset, int fset);

}  // namespace varnix
