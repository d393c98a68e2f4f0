// The state of the save in hand, which the case writer and its three save files share:
// the settings and flags of the save, the names of its files, and SaveOut, the writer over
// one open file (with the injected write failure tests use). The save files include this,
// never the case writer, which stands above them.
#pragma once

#include <cstddef>
#include <cstdio>

#include "server/core/alloc.h"

namespace varnix {

// A save file name holds at most this many characters.
inline constexpr int SAVE_NAME_MAX_CHARS = 254;

// State of the save in hand (reset by each save).
extern int single_file_save;
extern int one_file_per_step;
extern float user_fsize_mb;
extern int file_size_exceeded;
extern int save_model_geom;
extern int save_meas_geom;
extern int created_part_saved;
extern int save_location;  // PER_NODE, PER_ELEM or PER_ENOD of the variable being written
extern Array1<float> savf_times;
// The listed parts of the save in hand (the size estimate reads them).
extern Array1<int> save_parts;
// The position in the time list of the step being written.
extern int listed_step_in_hand;

// By location code: 1 "E_", 2 "D_", 4 "N_"; the others empty.
const char* location_prefix(int location);
// The other location of node values is the element, of element (and element-node) values
// the node.
int other_location(int location);
// Whether the geometry of a side changes over the saved steps (model: changing geometry
// or a created part among the saved parts).
int saved_geometry_changes(int side);
// Whether the model variables of the loaded data set are static while the measured side
// changes (they are then saved once).
int meas_only_transient();

// The step wildcard of an item's file names ("", "_**", "*", ...); out holds 80 bytes.
void file_name_wildcard(int v, int side, int n, char* out);
// The name pattern of an item's files: geometry "%s.%sgeo%s" (the prefix "m" on the
// measured side; the prefix argument is not used), complex variables
// "%s.%s%s_r%s" / "%s.%s%s_i%s", others "%s.%s%s%s". 0, or -1 (error 14) when it would
// pass 254 characters.
int save_file_pattern(char* out, int cap, const char* base, int v, int side, const char* prefix, int imag,
                      const char* suffix);

// A writer over an open file that keeps the first write error (and fails on purpose at
// the write chosen by save_write_fail_after, for tests).
struct SaveOut {
  std::FILE* f = nullptr;
  int binary = 0;
  int failed = 0;
  int write(const void* bytes, size_t n);
  int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  int string80(const char* text);        // binary: one 80-byte record; ASCII: a line
  int ints(const int* v, size_t n);      // binary only
  int floats(const float* v, size_t n);  // binary only
};
// Makes the n-th write of the save files (from now) fail; 0 switches it off.
void save_write_fail_after(long n);
// Writes made by the save files since the last save_write_fail_after (tests).
long save_writes_made();

// Puts the state of a save back to its start (no injected failure).
void save_state_reset();

}  // namespace varnix
