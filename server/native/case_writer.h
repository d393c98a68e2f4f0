// The case writer: the save of chosen parts and their active variables over chosen steps
// as a case data set of the Cobalt edition. It owns the state of one save, the order of
// work over the steps, the writing of one step of one file (`write_time_step`), the names
// of the saved files, and the files themselves: every file of a save is written under a
// temporary name beside its final one and renamed into place only when the whole save has
// succeeded (data files first, the case file last), so that a failed save leaves every
// earlier file as it was.
#pragma once

#include <cstdio>

#include "server/core/alloc.h"

namespace varnix {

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

int write_time_step(int v, int side, int binary, const char* base, int n, float time, int nparts, const int* parts,
                    int per_step, int imag);

// --- The files of a save ---------------------------------------------------------------
// A writer over an open file that keeps the first write error (and fails on purpose at
// the write chosen by save_write_fail_after, for tests).
struct SaveOut {
  std::FILE* f = nullptr;
  int binary = 0;
  int failed = 0;
  int write(const void* bytes, size_t n);
  int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  int string80(const char* text);  // binary: one 80-byte record; ASCII: a line
  int ints(const int* v, size_t n);     // binary only
  int floats(const float* v, size_t n); // binary only
};
// Makes the n-th write of the save files (from now) fail; 0 switches it off.
void save_write_fail_after(long n);
// Writes made by the save files since the last save_write_fail_after (tests).
long save_writes_made();

// Opens the file of the final name for a step: created anew (under a temporary name
// beside it), or appended to when this save already wrote it. 0, or -1 with errno set.
int save_file_open(const char* final_name, int append, SaveOut* out);
// Closes it; 0, or -1 when a write or the close failed.
int save_file_close(SaveOut* out);
// Whether this save already wrote the file of that final name.
int save_file_written(const char* final_name);
// Renames every file of the save over its final name, the case file (the last opened
// with case_file 1) last. 0, or -1 (error 2) with the files not yet renamed removed.
int save_files_commit();
// Removes every temporary file of the save.
void save_files_abandon();

// The whole save after its arguments: the steps, the case file, the time back at
// active_sim_time. update runs the results update at a new time (0 on success). The
// final status (error_state, or 17 when a step passed the client's size limit).
int case_save(const char* base, int nparts, const int* parts, int binary, int n, int (*update)());

void case_writer_reset();

}  // namespace varnix
