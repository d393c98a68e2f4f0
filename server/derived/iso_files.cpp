/*
 * Moves the iso-cell working set between the engine's globals and temporary files, with one record
 * per file kind on a part variable, and decides whether a set in memory or on file still matches
 * the field. io_tmp_isofile opens the file and hands it to save_blocks or restore_blocks, which
 * work on the shared map, cell list and window globals. Staleness rests on the field time noted by
 * update_tmpisofile_attr and on the slot's rebuilt flag, so field_time must be set before it is
 * asked for.
 */
#include "server/derived/iso_files.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "server/core/error.h"
#include "server/core/platform.h"
#include "server/core/platform_temp.h"
#include "server/core/utils.h"  // machine_epsilon
#include "server/derived/iso_cells.h"
#include "server/store/option_values.h"  // part_settings
#include "server/store/part_table.h"
#include "server/store/variables.h"

namespace varnix {

/*
 * Iso file format, in this machine's own int and float layout, no header, no padding:
 *   offset 0        20 bytes  int_tmps    map entry count M, N_isocells N, isocell_lo,
 *                                         isocell_hi, isocells_sorted
 *   offset 20       12 bytes  float_tmps  last_iso, max_cell_range, field_max
 *   offset 32       8 M       Isocell_map {element type, cumulative cell count}
 *   offset 32 + 8M  12 N      Isocell     {cell number, minimum, maximum}
 * The files are the server's own, made exclusively (mode 0600) in the temporary folder;
 * a restore still checks every count against the file and the part before using it.
 */

float field_time = 0.0f;

namespace {

PVAR* pvar_of(int slot, int v) {
  PART* p = part_at(slot);
  if (p == nullptr || v < 0 || static_cast<size_t>(v) >= p->va.size()) return nullptr;
  return p->va[static_cast<size_t>(v)].get();
}

int field_kind_of(int slot) {
  return slot >= 0 && slot < PART_SETTINGS_SLOTS ? part_settings.iso_field_kind[slot] : -1;
}

// Relative: the tolerance grows with the larger time, so near 1000 a difference of 1000 times
// machine_epsilon still passes. Two zeros give 0 <= 0 and match, which `<` would miss.
bool same_time(float a, float b) {
  const double da = a, db = b;
  return std::fabs(da - db) <= static_cast<double>(machine_epsilon) * std::max(std::fabs(da), std::fabs(db));
}

// Never creates records: null when the variable has none. The pointer leads into the variable's
// own list and dies when delete_isofiles_var resets it.
PVAR_ISOFILE* record_of(int slot, int v, int kind) {
  PVAR* pv = pvar_of(slot, v);
  if (pv == nullptr || !pv->tmpisofiles || kind < 0 || kind >= ISOFILE_KINDS) return nullptr;
  return &(*pv->tmpisofiles)[static_cast<size_t>(kind)];
}

// The descriptor closes with the scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) plat_close(fd);
  }
};

// Writes the blocks in the order restore_blocks reads them. The counts go first because the size
// of the rest follows from them: 2 map entries and 100 cells make 32 + 16 + 1200 = 1248 bytes.
int save_blocks(int fd) {
  const int32_t ints[5] = {isocell_map_count, N_isocells, isocell_lo, isocell_hi, isocells_sorted};
  const float floats[3] = {last_iso, max_cell_range, field_max};
  if (plat_write_all(fd, ints, sizeof ints) != sizeof ints) {
    VARNIX_ERROR_NAMED("io_tmp_isofile", 4, "Can't WRITE binary `int_tmps' values");
    return 4;
  }
  if (plat_write_all(fd, floats, sizeof floats) != sizeof floats) {
    VARNIX_ERROR_NAMED("io_tmp_isofile", 4, "Can't WRITE binary `float_tmps' values");
    return 4;
  }
  const size_t map_bytes = static_cast<size_t>(isocell_map_count) * sizeof(isocell_map_entry);
  if (plat_write_all(fd, Isocell_map.data(), map_bytes) != map_bytes) {
    VARNIX_ERROR_NAMED("io_tmp_isofile", 4, "Can't WRITE binary `Isocell_map' values");
    return 4;
  }
  const size_t cell_bytes = static_cast<size_t>(N_isocells) * sizeof(Isocell);
  if (plat_write_all(fd, isocells.data(), cell_bytes) != cell_bytes) {
    VARNIX_ERROR_NAMED("io_tmp_isofile", 4, "Can't WRITE binary `Isocell' list values");
    return 4;
  }
  return 0;
}

int read_failed(const char* message) {
  VARNIX_ERROR_NAMED("io_tmp_isofile", ERR_READ, message);
  return ERR_READ;
}

// The map must describe the part as it is: types it has, counts within its own.
bool map_fits_part(const PART& p, int m, const isocell_map_entry* map) {
  // The counts are cumulative, so a type's own count is the difference from the entry before: 10
  // then 25 means 10 cells and 15 cells. A falling sequence gives a negative count and is refused.
  int prev = 0;
  for (int k = 0; k < m; ++k) {
    const int type = map[k].type, count = map[k].cumulative - prev;
    if (count < 0) return false;
    if (p.structured_kind != 0) {
      if (m != 1 || type != p.cell_type || count > p.num_cells) return false;
    } else if (type < BAR2 || type > HEXA20 || count > p.num_elems[type]) {
      return false;
    }
    prev = map[k].cumulative;
  }
  return true;
}

// Checks the blocks before taking them over: apart from N_isocells and the cell list, the globals
// change only after the last check. Those two may already be overwritten on a failure, so the
// caller must then forget the working set.
int restore_blocks(int fd, int slot) {
  const PART* p = part_at(slot);
  const long long size = plat_file_size(fd);
  int32_t ints[5];
  float floats[3];
  if (plat_read_all(fd, ints, sizeof ints) != sizeof ints) return read_failed("Can't READ binary `int_tmps' values");
  const long long m = ints[0], n = ints[1];
  // The counts must fit the map's room and the window the list; then the file's size must
  // hold exactly the blocks they announce (a short block is named as the read would).
  if (p == nullptr || m < 0 || m > ISOCELL_MAP_MAX || n < 0 ||
      (n > 0 && (ints[2] < 0 || ints[2] >= n || ints[3] < 0 || ints[3] >= n)) || (ints[4] != 0 && ints[4] != 1))
    return read_failed("Can't READ binary `int_tmps' values");
  if (plat_read_all(fd, floats, sizeof floats) != sizeof floats)
    return read_failed("Can't READ binary `float_tmps' values");
  // Three tests, so that the message names the short block: with m 2 and n 100, below 48 bytes the
  // map is cut off, below 1248 the cell list, and above 1248 the file contradicts its counts.
  if (size < 32 + 8 * m) return read_failed("Can't READ binary `Isocell_map' values");
  if (size < 32 + 8 * m + 12 * n) return read_failed("Can't READ binary `Isocell' list values");
  if (size != 32 + 8 * m + 12 * n) return read_failed("Can't READ binary `int_tmps' values");
  std::array<isocell_map_entry, ISOCELL_MAP_MAX> map{};
  const size_t map_bytes = static_cast<size_t>(m) * sizeof(isocell_map_entry);
  if (plat_read_all(fd, map.data(), map_bytes) != map_bytes || !map_fits_part(*p, static_cast<int>(m), map.data()))
    return read_failed("Can't READ binary `Isocell_map' values");
  // The last cumulative count is the number of cells the map covers, the upper bound for both the
  // list's length and its cell numbers.
  const int total = m > 0 ? map[static_cast<size_t>(m) - 1].cumulative : 0;
  if (n > total) return read_failed("Can't READ binary `Isocell_map' values");
  N_isocells = static_cast<int>(n);
  if (n > 0 && init_isocell_lists(static_cast<int>(n)) < 0) {
    VARNIX_ERRORF(ERR_MEMORY, "C/RE-ALLOCing Iso-cell lists at N_isocells = %d", N_isocells);
    return ERR_MEMORY;
  }
  const size_t cell_bytes = static_cast<size_t>(n) * sizeof(Isocell);
  if (plat_read_all(fd, isocells.data(), cell_bytes) != cell_bytes)
    return read_failed("Can't READ binary `Isocell' list values");
  for (long long i = 0; i < n; ++i) {
    const int c = isocells[static_cast<size_t>(i)].cell;
    if (c < -1 || c >= total) return read_failed("Can't READ binary `Isocell' list values");
  }
  Isocell_map = map;
  isocell_map_count = static_cast<int>(m);
  isocell_lo = ints[2];
  isocell_hi = ints[3];
  isocells_sorted = ints[4];
  last_iso = floats[0];
  max_cell_range = floats[1];
  field_max = floats[2];
  return 0;
}

}  // namespace

// Leaves *kind untouched on false, so test the result before reading it. Field kinds 0 to 2 share
// file kind 0, so on one variable they also share one file.
bool isofile_kind_of(int field_kind, int* kind) {
  switch (field_kind) {
    case 0:
    case 1:
    case 2: *kind = 0; return true;
    case 3: *kind = 1; return true;
    case 4: *kind = 2; return true;
    case 5: *kind = 3; return true;
    case 6: *kind = 4; return true;
    case 7: *kind = 5; return true;
    default: return false;
  }
}

// Field kind 0 is the variable itself and is judged by time alone. The other fields are computed
// and can change within one time, when weights or a frame change, so they are current only if the
// last preparation did not rebuild them.
int isofile_stale(int slot, int v, int kind) {
  const PVAR_ISOFILE* r = record_of(slot, v, kind);
  if (r == nullptr) return 1;
  const bool same = same_time(r->field_time, field_time);
  if (kind == 0 && field_kind_of(slot) == 0) return same ? 0 : 1;
  const int rebuilt = slot >= 0 && slot < PART_SETTINGS_SLOTS ? part_settings.iso_field_rebuilt[slot] : 1;
  return same && rebuilt == 0 ? 0 : 1;
}

// Part number, variable and field kind must match the cached ones first. Without records there is
// no time to compare and that match is enough; isofile_stale would answer 1 for the missing
// record.
int iso_cells_stale(int slot, int v) {
  const PART* p = part_at(slot);
  const int fk = field_kind_of(slot);
  if (p == nullptr || p->gui_part_num != iso_cache_part || v != iso_cache_var || fk != iso_cache_kind) return 1;
  int k;
  if (!isofile_kind_of(fk, &k)) return 1;
  const PVAR* pv = pvar_of(slot, v);
  if (pv != nullptr && pv->tmpisofiles) return isofile_stale(slot, v, k);
  return 0;
}

int isofile_wanted(int slot, int v, int field_kind) {
  const PVAR* pv = pvar_of(slot, v);
  int k;
  if (pv == nullptr || !isofile_kind_of(field_kind, &k)) return 0;
  return !pv->tmpisofiles || (*pv->tmpisofiles)[static_cast<size_t>(k)].name.empty() ? 1 : 0;
}

// This query can change state: after a stale file is deleted its name is empty, so isofile_wanted
// answers 1 again.
int isofile_usable(int slot, int v, int field_kind) {
  int k;
  if (!isofile_kind_of(field_kind, &k)) return 0;
  const PVAR_ISOFILE* r = record_of(slot, v, k);
  if (r == nullptr || r->name.empty()) return 0;
  if (isofile_stale(slot, v, k) == 0) return 1;
  delete_isofile_kind(slot, v, k);
  return 0;
}

int alloc_pvar_tmpisofile(PVAR* pv) {
  if (pv->tmpisofiles) return 1;
  try {
    if (alloc_injected_failure()) throw std::bad_alloc();
    pv->tmpisofiles = std::make_unique<std::vector<PVAR_ISOFILE>>(ISOFILE_KINDS);
  } catch (const std::bad_alloc&) {
    pv->tmpisofiles.reset();
    VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
    VARNIX_ERROR(ERR_MEMORY, "Callocing pvar->tmpisofile");
    return -1;
  }
  return 1;
}

// Mode 0 saves, any other value restores. A save makes the records and the file on first use and
// later reopens the recorded name; a restore creates neither.
int io_tmp_isofile(int mode, int slot, int v, int field_kind) {
  int k;
  if (!isofile_kind_of(field_kind, &k)) {
    report_warning("io_tmp_isofile", __FILE__, __LINE__, "Can't save/restore a non-parametric isofield");
    return error_state;
  }
  PVAR* pv = pvar_of(slot, v);
  if (mode == 0) {
    if (pv == nullptr || alloc_pvar_tmpisofile(pv) < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Callocing pvar->tmpisofile");
      return ERR_MEMORY;
    }
    PVAR_ISOFILE& rec = (*pv->tmpisofiles)[static_cast<size_t>(k)];
    Fd f;
    if (rec.name.empty()) {
      char name[PLAT_TEMP_NAME_MAX];
      f.fd = plat_temp_file_create(ISOFILE_PREFIX, name, sizeof name);
      if (f.fd < 0) {
        VARNIX_ERRORF(ERR_MEMORY, "Allocing Parts[%d]->va[%d]->tmpisofiles[%d].name", slot, v, k);
        return ERR_MEMORY;
      }
      // If the name cannot be stored, the new file is removed at once, because no record would be
      // left to delete it by.
      try {
        rec.name = name;
      } catch (const std::bad_alloc&) {
        plat_temp_file_remove(name);
        VARNIX_ERRORF(ERR_MEMORY, "Allocing Parts[%d]->va[%d]->tmpisofiles[%d].name", slot, v, k);
        return ERR_MEMORY;
      }
    } else {
      f.fd = plat_file_open_write(rec.name.c_str());
      if (f.fd < 0) {
        VARNIX_ERRORF(2, "Can't OPEN-WRITE to binary iso-file '%s'", rec.name.c_str());
        return 2;
      }
    }
    return save_blocks(f.fd);
  }
  const PVAR_ISOFILE* rec = record_of(slot, v, k);
  Fd f;
  f.fd = rec != nullptr && !rec->name.empty() ? plat_file_open_read(rec->name.c_str()) : -1;
  if (f.fd < 0) {
    VARNIX_ERRORF(2, "Can's OPEN-READ from binary iso-file '%s'", rec != nullptr ? rec->name.c_str() : "");
    iso_forget_cells(0);
    return 2;
  }
  const int r = restore_blocks(f.fd, slot);
  // A working set half read from a file must never serve a cut.
  if (r != 0) iso_forget_cells(0);
  return r;
}

// The time is recorded even while the kind has no file, so that iso_cells_stale can judge the
// working set in memory by it. A field without a file kind is no error.
int update_tmpisofile_attr(int slot, int v) {
  int k;
  if (!isofile_kind_of(field_kind_of(slot), &k)) return 1;
  PVAR* pv = pvar_of(slot, v);
  if (pv == nullptr) return 1;
  if (alloc_pvar_tmpisofile(pv) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Callocing pvar->tmpisofile");
    return -1;
  }
  (*pv->tmpisofiles)[static_cast<size_t>(k)].field_time = field_time;
  return 1;
}

// An empty name means no file, so a second call does nothing. The record and its field time stay.
void delete_isofile_kind(int slot, int v, int kind) {
  PVAR_ISOFILE* r = record_of(slot, v, kind);
  if (r == nullptr || r->name.empty()) return;
  plat_temp_file_remove(r->name.c_str());
  std::string().swap(r->name);
}

// The working set is forgotten before the early return, because a variable can have cells in
// memory without having records.
void delete_isofiles_var(int slot, int v) {
  const PART* p = part_at(slot);
  if (p != nullptr && p->gui_part_num == iso_cache_part && v == iso_cache_var) iso_forget_cells(0);
  PVAR* pv = pvar_of(slot, v);
  if (pv == nullptr || !pv->tmpisofiles) return;
  for (int k = 0; k < ISOFILE_KINDS; ++k) delete_isofile_kind(slot, v, k);
  pv->tmpisofiles.reset();
}

void delete_isofiles_all_vars(int slot) {
  for (int v = 0; v <= Vsum.numvars; ++v) delete_isofiles_var(slot, v);
}

// The cells in memory are dropped whichever variable they came from, by unsetting the part number
// that iso_cells_stale compares.
void delete_part_isofiles(int slot) {
  const PART* p = part_at(slot);
  if (p != nullptr && p->gui_part_num == iso_cache_part) iso_cache_part = -1;
  delete_isofiles_all_vars(slot);
}

// Needed because new values can carry an unchanged field time, which the time comparison alone
// would accept.
void iso_values_changed(int slot, int v) { delete_isofiles_var(slot, v); }

}  // namespace varnix
