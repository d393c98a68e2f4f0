// The output sets of a save: per saved item (geometry or variable, model or measured side)
// the steps written, their times and, in a single-file save, the file of its series that
// took each step; the size estimate that splits a single-file series; the merge into the
// time sets and file sets of the case file; and the largest step size of a save.
#pragma once

#include "server/core/alloc.h"

namespace varnix {

struct CSET {
  int nsteps = 0;         // steps recorded so far
  Array1<float> tvalues;  // the listed time of each recorded step
  int tset_no = -1;       // 0-based time set of the case file, -1 none
  int nfiles = 0;         // single-file saves: the file taking the current step (1-based)
  Array1<float> findexs;  // single-file saves: file of each step, then steps per file
  int fset_no = -1;       // 0-based file set of the case file, -1 none
  float file_mb = 0.0f;   // estimated MB already in the current file
  // A constant with a value per step: its value at each recorded step, and at the last
  // step written at all (the one value of a save that recorded none).
  Array1<float> cvalues;
  int has_cvalue = 0;
  float cvalue_last = 0.0f;
  // The listed step last recorded (-1 none): the imaginary part and the second location
  // of a variable share the file of the step their first write recorded.
  int last_listed = -1;
};

struct USET {
  Array1<int> utsets_Cset_i;
  Array1<int> ufsets_Cset_i;
};

extern Array1<CSET> Cset;
extern int ncsets;
extern USET Uset;
extern int num_utsets;
extern int num_ufsets;

// Sets Max_fsize_mb from the width of the platform's object sizes (once, at start-up).
void set_max_file_size_limit();

// The index of an item's set: v 0 the geometry, side 0 model, 1 measured.
int cset_index(int v, int side);
// The item's set, nullptr when the index is outside the sets.
CSET* cset_of(int v, int side);

int alloc_init_csets(int with_measured, int n);
void free_csets(int n);
int log_cset_info(int v, int side, int binary, int nparts, const int* parts, float time, int* file_number);
int update_filename_index(int v, int side, int binary, int nparts, const int* parts);
float total_tstep_bytes(int kind, int side, int binary, int nparts, const int* parts);
void sync_unique_csets();

void save_sets_reset();

}  // namespace varnix
