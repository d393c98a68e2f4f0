/*
 * Rebuilds the model parts from the geometry file of another time step under their old part
 * numbers, and saves or restores the geometry pointers in an archive. A rebuild notes the parts as
 * they stand, sets the file's pointers for the step, loads the build information and then hands
 * the noted numbers and ranges to create_varnix_parts. Each of these stages runs only if the one
 * before returned 0, since it relies on what that one set up. The stages share state through
 * globals such as Pbuild, Geom_ptrs and next_element_id, so their order matters.
 */
#include "server/native/geometry_change.h"

#include <vector>

#include "server/core/archive_frame.h"
#include "server/core/error.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/file_patterns.h"
#include "server/native/file_sets.h"
#include "server/native/geometry_file.h"
#include "server/native/part_builder.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"

namespace varnix {

namespace {

// A model part as it stands before a rebuild.
struct RebuildEntry {
  int number = 0;
  int label = 0;
  // Min, max and step for i, then j, then k. Min and max count from 0 and both ends are included.
  int range[BLOCK_RANGE_VALUES] = {};
  int iblank_select = 0;
  // Per axis, whether the part spanned its entire block before the step change.
  bool whole[3] = {};
};

// Periodic copies, whose instance is not 0, are left out, so only the part itself is rebuilt.
bool model_part(const PART& p) { return p.part_type == part_type_code::MODEL && p.periodic_info.instance == 0; }

// Must run before the new step's build information is loaded: the whole-axis test compares each
// range with the block sizes Pbuild holds for the step the part was built from.
void collect_rebuild_list(std::vector<RebuildEntry>& unstructured, std::vector<RebuildEntry>& blocks) {
  for (int s = 0; s < part_count && s < MAXPART; ++s) {
    const PART* p = part_at(s);
    if (p == nullptr || !model_part(*p)) continue;
    RebuildEntry e;
    e.number = p->gui_part_num;
    e.label = static_cast<int>(p->file_lab_num);
    if (p->structured_kind == 0) {
      unstructured.push_back(e);
      continue;
    }
    const int seq = static_cast<int>(p->file_seq_num);
    // With no usable Pbuild entry the axis counts as partial, so a later refit can only lower its
    // range, not stretch it.
    const bool known = seq >= 1 && static_cast<size_t>(seq) < Pbuild.size();
    for (int a = 0; a < 3; ++a) {
      e.range[3 * a] = p->ijk[a].min;
      e.range[3 * a + 1] = p->ijk[a].max;
      e.range[3 * a + 2] = p->ijk[a].step;
      // For a size of 11, the range 0 to 10 is whole, while 0 to 9 or 1 to 10 is not. The step
      // plays no part in the test.
      e.whole[a] = known && p->ijk[a].min == 0 && p->ijk[a].max + 1 == Pbuild[static_cast<size_t>(seq)].elem_counts[a];
    }
    e.iblank_select = p->iblank_select;
    blocks.push_back(e);
  }
}

// Fits a block's ranges to the new step's block: whole axes follow its size, others are
// lowered to fit.
void refit_ranges(RebuildEntry& e) {
  // The block is looked up again by its label, because its sequence number can differ in the new
  // step's file. A label with no entry there leaves the ranges as they were.
  const int s =
      static_cast<size_t>(e.label) < Extpn_to_filepn.size() ? Extpn_to_filepn[static_cast<size_t>(e.label)] : 0;
  if (s < 1 || static_cast<size_t>(s) >= Pbuild.size()) return;
  for (int a = 0; a < 3; ++a) {
    const int size = Pbuild[static_cast<size_t>(s)].elem_counts[a];
    int& mn = e.range[3 * a];
    int& mx = e.range[3 * a + 1];
    if (e.whole[a]) {
      mn = 0;
      mx = size - 1;
      continue;
    }
    // With a new size of 8, a partial range of 3 to 10 becomes 3 to 7, and one of 9 to 10 shrinks
    // to the single index 7. A larger block leaves a partial range unchanged.
    if (mx > size - 1) mx = size - 1;
    if (mn > size - 1) mn = size - 1;
  }
}

// Turns the entries into the parallel arrays create_varnix_parts takes, one element per part in
// each. Passing the old part numbers along is what lets the rebuilt parts keep them.
int rebuild(const std::vector<RebuildEntry>& un, const std::vector<RebuildEntry>& bl, std::FILE* f, int step) {
  std::vector<int> ul, uo, bp, bo, sel;
  std::vector<int> r[BLOCK_RANGE_VALUES];
  for (const RebuildEntry& e : un) {
    ul.push_back(e.label);
    uo.push_back(e.number);
  }
  for (const RebuildEntry& e : bl) {
    bp.push_back(e.label);
    bo.push_back(e.number);
    sel.push_back(e.iblank_select);
    for (int a = 0; a < BLOCK_RANGE_VALUES; ++a) r[a].push_back(e.range[a]);
  }
  return create_varnix_parts(static_cast<int>(ul.size()), ul.data(), uo.data(), static_cast<int>(bp.size()), bp.data(),
                             bo.data(), r[0].data(), r[1].data(), r[2].data(), r[3].data(), r[4].data(), r[5].data(),
                             r[6].data(), r[7].data(), r[8].data(), sel.data(), 0, f, step);
}

// Works on a copy of the name because make_data_path changes its argument in place. A path that
// cannot be made and a file that cannot be opened both give null.
std::FILE* open_geometry(const char* name) {
  char full[PATH_CAP];
  std::snprintf(full, sizeof full, "%s", name);
  if (make_data_path(full) < 0) return nullptr;
  int status = 0;
  return en_fopen(full, 'r', &status);
}

}  // namespace

// Returns 2 when the file cannot be opened, otherwise the status of the first stage that failed,
// or 0. The element ids start again from 1 before anything else happens.
int update_varnix_parts_conn(const char* name, int step) {
  next_element_id = 1;
  std::vector<RebuildEntry> un, bl;
  collect_rebuild_list(un, bl);
  std::FILE* f = open_geometry(name);
  if (f == nullptr) return 2;
  int status = 0;
  if (!un.empty() || !bl.empty()) {
    // A step whose pointers cannot be set is not rebuilt from: the parts keep the
    // geometry they have rather than being read through half-made pointers.
    status = set_varnix_geometry_pointers(f, 0, step);
    if (status == 0) status = load_part_build_info(f, 0);
    if (status == 0) status = geom_model_extents(f, 0);
    if (status == 0) {
      // Only possible now that Pbuild describes the new step, and needed before the rebuild so
      // that no range reaches past its block.
      for (RebuildEntry& e : bl) refit_ranges(e);
      status = rebuild(un, bl, f, step);
    }
  } else if (part_count == 0) {
    // With no parts at all, the pointers and build information are still brought to the step for
    // parts made later. If parts exist but none is a model part, neither is touched.
    status = set_varnix_geometry_pointers(f, 0, step);
    if (status == 0) status = load_part_build_info(f, 0);
  }
  en_fclose(f);
  return status;
}

int update_varnix_parts_coords(std::FILE* stream, int step) {
  // Byte positions in a text file, or in one file holding several steps, depend on the step, so
  // the pointers are set again. For other files the stream is left alone.
  if (BinC == ASCII_FILE || single_file_flag) return set_varnix_geometry_pointers(stream, 0, step);
  return 0;
}

// The part numbers are the user-visible ones, and element q of every range array belongs to
// parts[q]. Entries that are not block model parts are skipped. The caller's ranges are used as
// given, without the fitting done for a step change.
int update_varnix_structured_conn_by_parts(int count, const int* parts, int step, const int* imin, const int* imax,
                                           const int* istep, const int* jmin, const int* jmax, const int* jstep,
                                           const int* kmin, const int* kmax, const int* kstep) {
  next_element_id = 1;
  std::vector<RebuildEntry> kept;
  for (int q = 0; q < count; ++q) {
    const PART* p = part_at(part_slot(parts[q]));
    if (p == nullptr || !model_part(*p) || p->structured_kind == 0) continue;
    RebuildEntry e;
    e.number = p->gui_part_num;
    e.label = static_cast<int>(p->file_lab_num);
    e.iblank_select = p->iblank_select;
    // Same order as RebuildEntry::range, which rebuild passes on position by position.
    const int r9[BLOCK_RANGE_VALUES] = {imin[q],  imax[q], istep[q], jmin[q], jmax[q],
                                        jstep[q], kmin[q], kmax[q],  kstep[q]};
    for (int a = 0; a < BLOCK_RANGE_VALUES; ++a) e.range[a] = r9[a];
    kept.push_back(e);
  }
  char name[PATH_CAP];
  if (fix_name(model_geom_pattern, step, name, geom_tset_ids[0], geom_fset_ids[0]) == -1)
    return error_state ? error_state : ERR_INVALID_ARGUMENT;
  std::FILE* f = open_geometry(name);
  if (f == nullptr) return 2;
  int status = 0;
  if (!kept.empty()) {
    status = set_varnix_geometry_pointers(f, 0, step);
    if (status == 0) status = load_part_build_info(f, 0);
    if (status == 0) status = rebuild({}, kept, f, step);
  }
  en_fclose(f);
  return status;
}

// Save and restore must handle the same fields in the same order, as the section has no tags:
// version, two flags, then, if the file has parts, the pointers and their time. Other modes and
// data types count as success and touch nothing.
int geom_data(std::FILE* file, int mode) {
  if (mode != BACKUP_SAVE && mode != BACKUP_RESTORE) return 1;
  if (data_type != DATA_TYPE_VARNIX5 && data_type != DATA_TYPE_CASE) return 1;
  auto fail = [] {
    std::perror("geom_bkup:");
    return -1;
  };
  if (mode == BACKUP_SAVE) {
    if (arc_write_float(file, 8.0f) < 0) return fail();
    if (global_nodes_loaded) stop_varnix_parts();
    // Written after stop_varnix_parts, so the flags record the state that call leaves.
    if (arc_write_int(file, global_nodes_loaded) < 0 || arc_write_int(file, node_id_hash_built) < 0) return fail();
    if (file_part_count != 0) {
      // Entry 0 precedes the per-part entries, so 3 parts give 4 values. Entries absent from
      // Geom_ptrs are written as 0, keeping the number of values equal to what the restore reads.
      for (int i = 0; i <= file_part_count; ++i) {
        const long v = static_cast<size_t>(i) < Geom_ptrs.size() ? Geom_ptrs[static_cast<size_t>(i)] : 0;
        if (arc_write_int(file, static_cast<int32_t>(v)) < 0) return fail();
      }
      if (arc_write_float(file, geom_ptrs_time) < 0) return fail();
    }
    return 1;
  }
  float version = 0.0f;
  int32_t loaded = 0, hashed = 0;
  if (arc_read_float(file, &version) < 0 || arc_read_int(file, &loaded) < 0 || arc_read_int(file, &hashed) < 0)
    return fail();
  global_nodes_loaded = loaded;
  node_id_hash_built = hashed;
  if (file_part_count != 0) {
    // The count came from the main section: it must be one this server could have written,
    // and the archive must hold that many pointers, before anything is sized from it.
    if (file_part_count < 0 || arc_check_count(file, static_cast<long>(file_part_count) + 1, 4, MAX_FILE_LABEL + 1) < 0)
      return -1;
    if (D1CALLOC(Geom_ptrs, static_cast<size_t>(file_part_count) + 1, "Geom_ptrs") < 0) return -1;
    for (int i = 0; i <= file_part_count; ++i) {
      int32_t v = 0;
      if (arc_read_int(file, &v) < 0) return fail();
      Geom_ptrs[static_cast<size_t>(i)] = v;
    }
    if (arc_read_float(file, &geom_ptrs_time) < 0) return fail();
  }
  return 1;
}

}  // namespace varnix
