#include "server/native/file_sets.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "server/core/error.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"

namespace varnix {

T1FILE_TABLE T1file;
int single_file_flag = 0;
int cur_fset_id = 0;
int geom_fset_ids[2] = {0, 0};
int geom_fset_adopted[2] = {0, 0};
int begoff_max_var[2] = {-1, -1};
int marker_chunk = 500;

void file_sets_reset() {
  for (auto& s : T1file.set) s.reset();
  T1file.max_id = 0;
  single_file_flag = 0;
  cur_fset_id = 0;
  geom_fset_ids[0] = geom_fset_ids[1] = 0;
  geom_fset_adopted[0] = geom_fset_adopted[1] = 0;
  begoff_max_var[0] = begoff_max_var[1] = -1;
  marker_chunk = 500;
}

int read_tfile_set_id(const char* word, int tset) {
  if (word == nullptr || *word == '\0') return -1;
  for (const char* p = word; *p; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
  // Digits only: a long run is out of range, never an overflow.
  long id = std::strlen(word) > 6 ? 999999 : std::strtol(word, nullptr, 10);
  int r = assign_tfile_set_id(tset, static_cast<int>(id));
  if (r != 0) {
    VARNIX_ERROR(r, "Assigning single time file set index");
    return r;
  }
  return 0;
}

int assign_tfile_set_id(int tset, int id) {
  if (id < 1 || id > MAX_FILE_SET_ID) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid file_set # %d, valid range[1,%d]", id, MAX_FILE_SET_ID);
    return ERR_INVALID_ARGUMENT;
  }
  if (id > T1file.max_id) T1file.max_id = id;
  cur_fset_id = id;
  if (!T1file.set[static_cast<size_t>(id)]) {
    int r = alloc_init_t1file_set(id, 1);
    if (r != 0) return r;
  }
  OTFSET* set = T1file.set[static_cast<size_t>(id)].get();
  if (tset == -1) return alloc_init_one_tfile_tsteps(set, 0);
  if (set->time_set == 0) {
    set->time_set = tset;
  } else if (set->time_set != tset) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid time set (%d), T1file.set[%d]->time_set = %d", tset, id,
                  set->time_set);
    return ERR_INVALID_ARGUMENT;
  }
  return error_state;
}

int alloc_init_t1file_set(int id, int in_use) {
  if (id < 0 || id > MAX_FILE_SET_ID) {
    VARNIX_ERRORF(ERR_TABLE_LIMIT, "File set id(%d) must be < MAX_SETS(%d)", id, MAX_SETS);
    return ERR_TABLE_LIMIT;
  }
  auto& slot = T1file.set[static_cast<size_t>(id)];
  if (slot) {
    slot->in_use = static_cast<unsigned char>(in_use);
    slot->num_files = 0;
    slot->time_set = 0;
    slot->ntsteps = 0;
  } else {
    if (!new_record(slot)) {
      VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
      VARNIX_ERRORF(ERR_MEMORY, "Allocing (OTFSET*) T1file.set[%d]", id);
      return ERR_MEMORY;
    }
    slot->in_use = static_cast<unsigned char>(in_use);
  }
  if (id > T1file.max_id) T1file.max_id = id;
  return 0;
}

int alloc_init_one_tfile_tsteps(OTFSET* set, int) {
  const TSET* ts = tset_of(set->time_set);
  int n = ts != nullptr ? ts->nsteps : 0;
  if (n < 0) n = 0;
  if (static_cast<int>(set->tsteps.size()) < n) {
    if (D1REALLOC(set->tsteps, static_cast<size_t>(n)) < 0) {
      set->ntsteps = 0;
      VARNIX_ERROR(ERR_MEMORY, "Allocating (int*) f_set->tsteps");
      return ERR_MEMORY;
    }
  }
  // Records beyond the old count start afresh, without offsets from an earlier data set.
  for (int i = set->ntsteps; i < n; ++i) set->tsteps[static_cast<size_t>(i)] = TSTEP_REC{};
  set->ntsteps = n;
  return 0;
}

void assign_var_file_sets() {
  begoff_max_var[0] = 0;
  if (meas_geom_pattern[0] != '\0') begoff_max_var[1] = 0;
  for (int i = 1; i <= Vsum.numvars; ++i) {
    FVAR* v = var_entry(i);
    if (v == nullptr || v->type == CONSTANT) continue;
    for (int s = 0; s < 2; ++s) {
      int origin_bit = s == 0 ? ORIGIN_MODEL : ORIGIN_MEASURED;
      if (!(v->origin & origin_bit)) continue;
      FVAR_SIDE& side = v->side(s);
      if (i > begoff_max_var[s]) begoff_max_var[s] = i;
      int change = s == 0 ? Geom_change : Meas_change;
      bool one_step = get_var_tset_nsteps(i, s) == 1;
      if ((geom_fset_ids[s] == 0 || one_step) && change == NO_CHANGE && side.fset != 0) {
        geom_tset_ids[s] = static_cast<int>(side.tset);
        geom_fset_ids[s] = static_cast<int>(side.fset);
        geom_fset_adopted[s] = 1;
        if (OTFSET* fs = T1file.set[side.fset].get()) fs->time_set = static_cast<int>(side.tset);
      }
    }
  }
}

// Runs after every successful case read, not only the first of a run: the offset
// arrays of the new file sets must exist before any reader positions in them.
int alloc_all_fsets_tsteps_begoffs() {
  assign_var_file_sets();
  for (int id = 1; id <= T1file.max_id && id <= MAX_FILE_SET_ID; ++id) {
    OTFSET* set = T1file.set[static_cast<size_t>(id)].get();
    if (set == nullptr || set->in_use != 1) continue;
    int r = alloc_fset_tsteps_begoffs(id);
    if (r != 0) return r;
  }
  return 0;
}

int alloc_fset_tsteps_begoffs(int id) {
  OTFSET* set = T1file.set[static_cast<size_t>(id)].get();
  if (set == nullptr) return 0;
  const TSET* ts = tset_of(set->time_set);
  if (ts == nullptr) return 0;
  int n = ts->nsteps < set->ntsteps ? ts->nsteps : set->ntsteps;
  for (int i = 0; i < n; ++i) {
    TSTEP_REC& rec = set->tsteps[static_cast<size_t>(i)];
    if (begoff_max_var[0] != -1 && (ts->usage & TUSE_MODEL)) {
      if (D1CALLOC(rec.modl_begoff, static_cast<size_t>(begoff_max_var[0]) + 1) < 0) {
        VARNIX_ERRORF(ERR_MEMORY, "Allocating T1file.set[%d]->tsteps[%d].modl_begoff", id, i);
        return ERR_MEMORY;
      }
    }
    if (begoff_max_var[1] != -1 && (ts->usage & TUSE_MEASURED)) {
      if (D1CALLOC(rec.meas_begoff, static_cast<size_t>(begoff_max_var[1]) + 1) < 0) {
        VARNIX_ERRORF(ERR_MEMORY, "Allocating T1file.set[%d]->tsteps[%d].meas_begoff", id, i);
        return ERR_MEMORY;
      }
    }
  }
  return 0;
}

namespace {

// The offset cell of series k in a step record, or nullptr when the record has none.
long* begoff_cell(TSTEP_REC& rec, int side, int k) {
  Array1<long>& a = side == 0 ? rec.modl_begoff : rec.meas_begoff;
  if (k < 0 || static_cast<size_t>(k) >= a.size()) return nullptr;
  return &a[static_cast<size_t>(k)];
}

}  // namespace

int fseek_to_beg_byte_of_tstep_data(std::FILE* f, int k, int side, int step) {
  int fset = 0;
  if (single_file_flag) {
    if (k == 0) {
      fset = geom_fset_ids[side != 0];
    } else if (FVAR* v = var_entry(k)) {
      fset = static_cast<int>(v->side(side != 0).fset);
    }
  }
  en_rewind(f);
  if (fset <= 0 || fset > MAX_FILE_SET_ID) return error_state;
  OTFSET* set = T1file.set[static_cast<size_t>(fset)].get();
  if (set == nullptr || set->ntsteps <= 0) return error_state;
  if (k == 0 && (side == 0 ? Geom_change : Meas_change) == NO_CHANGE) step = 0;
  if (step < 0 || step >= set->ntsteps) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "No `BEGIN TIME STEP %d' data marker in file", step);
    return error_state;
  }
  auto rec = [&](int j) -> TSTEP_REC& { return set->tsteps[static_cast<size_t>(j)]; };
  long* target = begoff_cell(rec(step), side, k);
  if (target == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "No `BEGIN TIME STEP %d' data marker in file", step);
    return error_state;
  }
  if (*target != 0) return en_fseek(f, *target, SEEK_SET);

  // Scan from the nearest known offset of the same file, else from the file's start.
  int first = step;
  long start = 0;
  for (int j = step - 1; j >= 0 && rec(j).file_index == rec(step).file_index; --j) {
    long* c = begoff_cell(rec(j), side, k);
    if (c != nullptr && *c != 0) {
      start = *c;
      first = j + 1;
      break;
    }
    first = j;
  }
  if (en_fseek(f, start, SEEK_SET) != 0) return ERR_SEEK;
  // The marker is a record of the file's own kind: the measured files have theirs, which
  // need not be the model files'.
  const int kind = side != 0 ? Meas_BinC : BinC;
  for (int j = first; j <= step; ++j) {
    int r = find_next_file_str(f, "BEGIN TIME STEP", 15, kind);
    if (r != 0) {
      VARNIX_ERRORF(r, "Finding the next BEGIN TIME STEP # %d", step);
      return r;
    }
    char line[HEADER_LINE_CAP];
    if (kind != ASCII_FILE) {
      if (read_binary_string80(f, line, kind) != 0) {
        VARNIX_ERROR(ERR_READ, "Reading BINARY data to time step section");
        return error_state;
      }
    } else if (read_header_line(f, line) != 0) {
      VARNIX_ERROR(ERR_READ, "Reading ASCII data to time step section");
      return error_state;
    }
    long* c = begoff_cell(rec(j), side, k);
    if (c != nullptr && *c == 0) *c = en_ftell(f);
  }
  if (*target == 0) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "No `BEGIN TIME STEP %d' data marker in file", step);
    return error_state;
  }
  if (en_fseek(f, *target, SEEK_SET) != 0) return ERR_SEEK;
  return error_state;
}

int find_next_file_str(std::FILE* f, const char* marker, int length, int kind) {
  if (no_io_flag || f == nullptr || length <= 0) return 0;
  if (kind < 0) kind = BinC;
  // Large binary steps are skipped in chunks that grow with the model: four bytes per
  // node of the larger of the global node list and the block nodes, or the whole shared
  // character buffer when that is larger still.
  const int nodes = num_global_nodes > block_node_total ? num_global_nodes : block_node_total;
  if (nodes > marker_chunk) marker_chunk = nodes > INT_MAX / 4 ? INT_MAX / 4 : 4 * nodes;
  if (Cbuf.capacity > marker_chunk) marker_chunk = Cbuf.capacity;
  if (marker_chunk < length + 8) marker_chunk = length + 8;
  if (Cbuf.bytes.empty() || Cbuf.capacity < marker_chunk) {
    if (TA_D1_CHAR(marker_chunk) < 0) {
      VARNIX_ERRORF(ERR_MEMORY, "Allocating (char*) cbuf the sizeof %d", marker_chunk);
      return ERR_MEMORY;
    }
  }
  const size_t chunk = static_cast<size_t>(marker_chunk);
  const size_t L = static_cast<size_t>(length);
  char* buf = Cbuf.data();
  for (;;) {
    long base = std::ftell(f);
    size_t got = std::fread(buf, 1, chunk, f);
    if (got == 0) return 0;
    size_t i = 0;
    bool reread = false;
    while (i < got) {
      const void* p = std::memchr(buf + i, marker[0], got - i);
      if (p == nullptr) break;
      size_t c = static_cast<size_t>(static_cast<const char*>(p) - buf);
      if (got - c < L) {
        if (got < chunk) {  // the file ends before a whole marker would
          std::fseek(f, 0, SEEK_END);
          return 0;
        }
        std::fseek(f, base + static_cast<long>(c), SEEK_SET);  // re-read from the candidate
        reread = true;
        break;
      }
      if (std::memcmp(buf + c, marker, L) == 0) {
        long at = base + static_cast<long>(c);
        // In Fortran binary the framed marker record is read whole, length word first.
        if (kind == FORTRANBIN && at != 0) at -= 4;
        std::fseek(f, at, SEEK_SET);
        return 0;
      }
      i = c + 1;
    }
    if (!reread && got < chunk) return 0;
  }
}

int alloc_fname_nums(int tset) {
  TSET* ts = tset_of(tset);
  if (ts == nullptr || ts->nsteps < 1 || !ts->fname_nums.empty()) return 0;
  if (D1CALLOC(ts->fname_nums, static_cast<size_t>(ts->nsteps)) < 0) {
    VARNIX_ERRORF(ERR_MEMORY, "Allocating (int*) Tym.set[%d]->fname_nums", tset);
    return ERR_MEMORY;
  }
  return 0;
}

void free_file_set_begoffs(int id) {
  OTFSET* set = T1file.set[static_cast<size_t>(id)].get();
  if (set == nullptr) return;
  for (auto& r : set->tsteps) {
    Array1<long>().swap(r.modl_begoff);
    Array1<long>().swap(r.meas_begoff);
  }
}

void free_file_set_tsteps(int id) {
  OTFSET* set = T1file.set[static_cast<size_t>(id)].get();
  if (set == nullptr || set->tsteps.empty()) return;
  free_file_set_begoffs(id);
  Array1<TSTEP_REC>().swap(set->tsteps);
  set->ntsteps = 0;
}

void free_one_file_set(int id) {
  if (id < 0 || id > MAX_FILE_SET_ID || !T1file.set[static_cast<size_t>(id)]) return;
  free_file_set_tsteps(id);
  T1file.set[static_cast<size_t>(id)].reset();
}

void free_file_sets() {
  if (T1file.max_id != 0)
    for (int id = 0; id <= T1file.max_id && id <= MAX_FILE_SET_ID; ++id) free_one_file_set(id);
  single_file_flag = 0;
  cur_fset_id = 0;
  geom_fset_ids[0] = geom_fset_ids[1] = 0;
  geom_fset_adopted[0] = geom_fset_adopted[1] = 0;
  T1file.max_id = 0;
}

}  // namespace varnix
