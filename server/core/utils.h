// Small shared utilities: the process-wide stack of integer pairs, the machine epsilons,
// the name trims and fixed text fields, the uniform random source, the home folder and "~" expansion of file names, the
// elapsed- time clock, and the window-message pump (nothing to pump on this platform).
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnix {

// ---- Pair stack -------------------------------------------------------------------------
// A doubly linked list of chunks of 8 (item, value) pairs; only the current chunk may be
// partly filled, chunks above it stay allocated (empty) for reuse.
inline constexpr int ST_CHUNK_PAIRS = 8;

struct st_chunk {
  int top;  // index of the top pair, 0..7; -1 when empty
  int items[ST_CHUNK_PAIRS];
  int values[ST_CHUNK_PAIRS];
  st_chunk* prev;
  st_chunk* next;
};

int st_init();
int st_expand();
int st_push(int item, int value);
int st_pop(int* item, int* value);
void st_free();
void st_dump();

// Inspection for tests: chunks linked, the current chunk's number (from 1, 0 with no
// stack) and its top index.
int st_chunk_count();
int st_current_chunk();
int st_current_top();

// ---- Machine epsilons -------------------------------------------------------------------
// Zero tolerances: both epsilons are 2^-52 (the halving runs in double precision).
extern float machine_epsilon;
extern double machine_epsilon_squared;
extern double machine_epsilon_double;
void compute_machine_epsilons();

// ---- Random source --------------------------------------------------------------------
// Advances the caller's state word; a float uniform in [0, 1).
float random_unit(uint32_t* state);

// ---- Home folder and file names ---------------------------------------------------------
inline constexpr int FILE_NAME_BUFFER = 500;

// The home folder into out: $HOME (a lone "/" counts as none, as the lone backslash of
// the original's HOMEPATH does, so "~/x" gives "/x"); empty when unset. Its length, or -1
// (out empty) when it does not fit in capacity - 1 bytes.
int get_home_dir(char* out, int capacity);
// Copies `length` bytes of source, replacing a leading "~" by the home folder. The
// length of the result copied to out; -1 when the name is empty; -2 when the result does
// not fit in capacity - 1 bytes (out untouched) or exceeds the 500-byte work buffer.
int expand_file_name(const char* source, int length, char* out, int capacity);

// ---- Name trims -------------------------------------------------------------------------
// Cuts the string at the first character of set (the rest zero-filled); its new length.
int cut_at_chars(char* string, const char* set);
// Copies src without leading and trailing ch into dst; cap bounds what is written to dst,
// its terminating zero included. The length copied.
int trim_char(const char* src, char* dst, char ch, int cap = 0x7fffffff);
// The same for white space (no bound).
int trim_space(const char* src, char* dst);
// Replaces each of " !#$()*+-/@[]^" by '_'; 1 when anything changed.
int sanitize_name(char* string);

// ---- Text into fixed fields -------------------------------------------------------------
// Fills a field of `size` bytes as a file record or a wire block holds text: the text's
// bytes, cut at the field's size when longer, then NUL bytes to the field's end (a text
// that fills the field has no terminator in it). A null text gives an all-NUL field.
void put_fixed_field(char* field, size_t size, const char* text);
// Copies text into a buffer of cap bytes as a terminated string, cut at cap - 1 bytes
// when longer, with NUL bytes to the buffer's end. The length copied.
size_t copy_text(char* out, size_t cap, const char* text);

// ---- Elapsed time -----------------------------------------------------------------------
// Seconds since the previous call (the first call: since process start).
float elapsed_seconds();
// "%s(%g sec)%s" on the standard output.
void print_elapsed(const char* prefix, const char* suffix);

// ---- Window messages --------------------------------------------------------------------
// The Windows 9x message pump; there are no window messages on this platform.
void dispatch_window_messages();

// Frees the pair stack, computes the epsilons and puts the elapsed-time clock back to
// process start.
void utils_reset();

}  // namespace varnix
