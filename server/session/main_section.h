// The archive section "main_data": the server-wide state no reader module owns (model
// summary words, per-part iso and clip settings, compute, derived-part and equation
// recipes, the creation order, the data set files table and a few option words).
#pragma once

#include <cstdio>

namespace varnix {

inline constexpr int MAIN_HEAD_INTS = 216;
inline constexpr int MAIN_FLOAT_WORDS = 9;
inline constexpr int MAIN_TAIL_INTS = 6;
inline constexpr int MAIN_SETTINGS_ARRAYS = 19;
inline constexpr int MAIN_RECIPE_COPIES = 3;
inline constexpr int MAIN_DESC_LINE_BYTES = 80;
inline constexpr int MAIN_SUMMARY_NAME_BYTES = 30;
inline constexpr int QFILES_IMAGE_BYTES = 308;

// Section routine of "main_data": mode 0 save, 2 restore; any other mode does nothing.
// 1, or -1 after reporting the failure with the tag "main_bkup:".
int main_data(FILE* file, int mode);

}  // namespace varnix
