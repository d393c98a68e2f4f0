// The case writer: the save of chosen parts and their active variables over chosen steps
// as a case data set of the Cobalt edition. It owns the order of work over the steps, the
// writing of one step of one file (`write_time_step`) and the files themselves; the state
// of the save and the names of its files are save_state.h's. Every file of a save is
// written under a temporary name beside its final one and renamed into place only when
// the whole save has succeeded (data files first, the case file last), so that a failed
// save leaves every earlier file as it was.
#pragma once

#include <cstdio>

#include "server/core/alloc.h"
#include "server/native/save_state.h"

namespace varnix {

int write_time_step(int v, int side, int binary, const char* base, int n, float time, int nparts, const int* parts,
                    int per_step, int imag);

// --- The files of a save ---------------------------------------------------------------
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
