// The data directory and the full paths of data files, and the description strings
// of the data set and its variables that the readers store and "send strings" sends.
#pragma once

namespace varnix {

// File-name buffers hold at most 255 characters and their terminating zero.
inline constexpr int PATH_CAP = 256;
inline constexpr int NUM_DESC_STRINGS = 311;
inline constexpr int DESC_STRING_CAP = 82;  // 81 significant characters

// Relative data file names are taken relative to it; "./" at start.
extern char data_dir[PATH_CAP];
// 0..9 the data set, 10 + v variable v, 310 also the measured geometry's line.
extern char description_strings[NUM_DESC_STRINGS][DESC_STRING_CAP];

void get_set_data_dir(char* buffer, int mode);
// Rewrites name (a PATH_CAP buffer) into its full path. 0, or -1 when the full path
// would not fit (the name is then left as it was).
int make_data_path(char* name);
void desc_string(char* text, int kind, int index, int mode);

// Handlers of "set file path" and "send strings".
void set_file_path();
void send_strings();

void data_paths_reset();

}  // namespace varnix
