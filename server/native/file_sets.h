// File sets of single-file transient data: the table `T1file.set`, the search that
// stands an open data file at one step's data (remembering each step's begin offset),
// the set-up of those offsets after a case file is read, and their release.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "server/core/alloc.h"
#include "server/store/time_sets.h"

namespace varnix {

inline constexpr int MAX_FILE_SET_ID = MAX_SETS - 1;  // ids 1..301

// One step of a file set. An offset of 0 means not yet known.
struct TSTEP_REC {
  uint16_t file_index = 0;
  uint16_t step_in_file = 0;
  Array1<long> modl_begoff;  // entry 0 the model geometry, k the model side of variable k
  Array1<long> meas_begoff;  // entry 0 the measured geometry
};

struct OTFSET {
  unsigned char in_use = 0;
  int num_files = 0;
  int time_set = 0;
  int ntsteps = 0;           // records of tsteps in use
  Array1<TSTEP_REC> tsteps;  // size() is the capacity
};

struct T1FILE_TABLE {
  int max_id = 0;
  std::array<std::unique_ptr<OTFSET>, MAX_SETS> set;
};

extern T1FILE_TABLE T1file;
extern int single_file_flag;
extern int cur_fset_id;
extern int geom_fset_ids[2];
extern int geom_fset_adopted[2];
extern int begoff_max_var[2];
extern int marker_chunk;

int read_tfile_set_id(const char* word, int tset);
int assign_tfile_set_id(int tset, int id);
int alloc_init_t1file_set(int id, int in_use);
int alloc_init_one_tfile_tsteps(OTFSET* set, int unused);
int alloc_all_fsets_tsteps_begoffs();
void assign_var_file_sets();
int alloc_fset_tsteps_begoffs(int id);
int fseek_to_beg_byte_of_tstep_data(std::FILE* f, int k, int side, int step);
// 0 (the file stands at the marker, or at the end of the file when there is none), or 1
// when the search buffer cannot grow.
// kind: the file's kind (a Fortran binary marker is stood on 4 bytes early, at its length
// word); -1 for the model files' kind.
int find_next_file_str(std::FILE* f, const char* marker, int length, int kind = -1);
int alloc_fname_nums(int tset);
void free_file_sets();
void free_one_file_set(int id);
void free_file_set_tsteps(int id);
void free_file_set_begoffs(int id);

void file_sets_reset();

}  // namespace varnix
