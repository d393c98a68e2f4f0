#include "server/readers/plot3d/plot3d_archive.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "server/core/alloc.h"
#include "server/core/archive_frame.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/readers/plot3d/plot3d_grid.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"

/*
 * The section, in the machine's own byte order (ints 32-bit, the version a float):
 *   8.0; 1 once a part has been built (0 ends the section);
 *   the state record of 41 ints (see state_record);
 *   672 bytes of strings, each zero padded to its field: two archived-only texts of 81,
 *     the grid file name (255) and the grid name pattern (255);
 *   one archived-only int; the 5000 zone element types;
 *   when there are zones: their nodes, cells, used flags and record offsets, one int each;
 *   when the archived-only list has a count: a flag, 1 when the list follows;
 *   the 5000 zones' first nodes; the grid and the solution precisions.
 * Offsets are 64-bit in memory and 32-bit words here: a save with one past that fails.
 */

namespace varnix {

namespace {

constexpr const char* kTag = "plot3dread_bkup:";
constexpr int RECORD_INTS = 41;
constexpr size_t TEXT_FIELD = 81;
constexpr size_t NAME_FIELD = 255;
constexpr size_t STRING_BYTES = 2 * TEXT_FIELD + 2 * NAME_FIELD;
static_assert(STRING_BYTES == 672);

int io_failed() { return arc_io_failed(kTag); }

// The state record: each word with the field it holds, the archived-only ones those of
// `only`. One list serves the save and the restore, so the two cannot drift apart.
template <class Visit>
void record_fields(Plot3dArchivedOnly& only, Visit&& v) {
  v(0, plot3d_zone_count);
  v(1, only.ints[0]);
  v(2, plot3d_imin);
  v(3, plot3d_imax);
  v(4, plot3d_jmin);
  v(5, plot3d_jmax);
  v(6, plot3d_kmin);
  v(7, plot3d_kmax);
  v(8, plot3d_iblank_select);
  v(9, only.ints[1]);
  for (int t = 0; t < 8; ++t) v(10 + t, only.second_table[t]);
  for (int t = 0; t < 8; ++t) v(18 + t, only.first_table[t]);
  v(26, only.ints[2]);
  v(27, plot3d_part_number);
  v(28, plot3d_parts_built);
  v(29, plot3d_zone_list_count);
  v(30, only.list_count);
  v(31, only.ints[3]);
  v(32, plot3d_iblanked);
  v(33, plot3d_multi_zone);
  v(34, plot3d_form);
  v(35, plot3d_dim_code);
  v(36, plot3d_zones_used);
  v(37, plot3d_free_format);
  v(38, partial_elements);
  v(39, plot3d_loaded_zone);
  v(40, plot3d_open_step);
}

// Zone offsets as the section's words; false (with the message) when one does not fit.
bool offset_words(Array1<int32_t>* words) {
  words->assign(Zone_start.size(), 0);
  for (size_t z = 0; z < Zone_start.size(); ++z) {
    if (Zone_start[z] < 0 || Zone_start[z] > INT32_MAX) {
      std::fprintf(stderr, "%s the offset %lld of zone %zu does not fit the archive's 32-bit words\n", kTag,
                   static_cast<long long>(Zone_start[z]), z + 1);
      return false;
    }
    (*words)[z] = static_cast<int32_t>(Zone_start[z]);
  }
  return true;
}

int save(std::FILE* file) {
  if (arc_write_float(file, BACKUP_VERSION) < 0) return io_failed();
  if (!plot3d_parts_built) return arc_write_int(file, 0) < 0 ? io_failed() : 1;
  const size_t zones = static_cast<size_t>(std::max(plot3d_zone_count, 0));
  Array1<int32_t> offsets;
  if (!offset_words(&offsets)) return -1;
  Plot3dArchivedOnly& only = plot3d_archived_only;
  int32_t rec[RECORD_INTS] = {};
  record_fields(only, [&](int at, int& field) { rec[at] = field; });
  char text[STRING_BYTES] = {};
  auto put = [&](size_t at, const char* t, size_t field) { std::memcpy(text + at, t, strnlen(t, field)); };
  put(0, only.first_text, TEXT_FIELD);
  put(TEXT_FIELD, only.second_text, TEXT_FIELD);
  put(2 * TEXT_FIELD, plot3d_grid_name, NAME_FIELD);
  put(2 * TEXT_FIELD + NAME_FIELD, plot3d_grid_pattern, NAME_FIELD);
  if (arc_write_int(file, 1) < 0 || arc_write_ints(file, rec, RECORD_INTS) < 0 ||
      arc_write(file, text, STRING_BYTES) < 0 || arc_write_int(file, only.ints[4]) < 0 ||
      arc_write_ints(file, plot3d_zone_elem_type, PLOT3D_MAX_ZONES) < 0)
    return io_failed();
  if (zones > 0 &&
      (arc_write_vec(file, plot3d_zone_nodes, zones) < 0 || arc_write_vec(file, plot3d_zone_cells, zones) < 0 ||
       arc_write_vec(file, plot3d_zone_used, zones) < 0 || arc_write_vec(file, offsets, zones) < 0))
    return io_failed();
  if (only.list_count > 0) {
    const bool have = !only.list.empty();
    if (arc_write_int(file, have ? 1 : 0) < 0 ||
        (have && arc_write_vec(file, only.list, static_cast<size_t>(only.list_count)) < 0))
      return io_failed();
  }
  if (arc_write_ints(file, plot3d_zone_first_node, PLOT3D_MAX_ZONES) < 0 ||
      arc_write_int(file, plot3d_grid_precision) < 0 || arc_write_int(file, plot3d_qr_precision) < 0)
    return io_failed();
  return 1;
}

int bad(const char* what, long long value) { return arc_bad_count(kTag, what, value); }

int restore(std::FILE* file) {
  float version = 0.0f;
  int32_t present = 0;
  if (arc_read_float(file, &version) < 0 || arc_read_int(file, &present) < 0) return io_failed();
  if (present == 0) return 1;
  int32_t rec[RECORD_INTS];
  char text[STRING_BYTES];
  if (arc_read_ints(file, rec, RECORD_INTS) < 0 || arc_read(file, text, STRING_BYTES) < 0) return io_failed();
  // The counts must fit the tables (the block section, restored before, holds the zones'
  // sizes) and the bytes left before they size anything. The record takes over at the end.
  const int zone_count = rec[0], list_count = rec[30];
  if (zone_count < 0 || zone_count > PLOT3D_MAX_ZONES || zone_count > block_count) return bad("zone", zone_count);
  if (list_count < 0) return bad("list", list_count);
  const size_t zones = static_cast<size_t>(zone_count);
  const long long rest =
      4LL + 4LL * PLOT3D_MAX_ZONES + 16LL * zone_count + (list_count > 0 ? 4 : 0) + 4LL * PLOT3D_MAX_ZONES + 8;
  Plot3dArchivedOnly only;
  if (arc_check_sized(file, kTag, rest, 1, "section byte") < 0) return -1;
  Array1<int32_t> elem_types(PLOT3D_MAX_ZONES), first_nodes(PLOT3D_MAX_ZONES);
  Array1<int> nodes, cells, used;
  Array1<int32_t> offsets;
  for (auto* a : {&nodes, &cells, &used, &offsets})
    if (D1CALLOC(*a, zones, kTag) < 0) return -1;
  if (arc_read_int(file, &only.ints[4]) < 0 || arc_read_ints(file, elem_types.data(), elem_types.size()) < 0)
    return io_failed();
  if (zones > 0 && (arc_read_vec(file, nodes, zones) < 0 || arc_read_vec(file, cells, zones) < 0 ||
                    arc_read_vec(file, used, zones) < 0 || arc_read_vec(file, offsets, zones) < 0))
    return io_failed();
  if (list_count > 0) {
    int32_t have = 0;
    if (arc_read_int(file, &have) < 0) return io_failed();
    if (have != 0) {
      if (arc_check_sized(file, kTag, list_count + PLOT3D_MAX_ZONES + 2LL, 4, "list") < 0) return -1;
      if (D1CALLOC(only.list, static_cast<size_t>(list_count), kTag) < 0) return -1;
      if (arc_read_vec(file, only.list, only.list.size()) < 0) return io_failed();
    }
  }
  int32_t grid_precision = 0, qr_precision = 0;
  if (arc_read_ints(file, first_nodes.data(), first_nodes.size()) < 0 || arc_read_int(file, &grid_precision) < 0 ||
      arc_read_int(file, &qr_precision) < 0)
    return io_failed();
  for (size_t z = 0; z < zones; ++z)
    if (nodes[z] < 1 || cells[z] < 0 || offsets[z] < 0) return bad("zone node", nodes[z]);
  std::memcpy(only.first_text, text, TEXT_FIELD - 1);
  std::memcpy(only.second_text, text + TEXT_FIELD, TEXT_FIELD - 1);
  char name[PLOT3D_NAME_CAP] = {}, pattern[PLOT3D_NAME_CAP] = {};
  std::memcpy(name, text + 2 * TEXT_FIELD, NAME_FIELD);
  std::memcpy(pattern, text + 2 * TEXT_FIELD + NAME_FIELD, NAME_FIELD);
  // The grid is reopened before anything is replaced: without it the state stays as it was.
  char path[PATH_CAP];
  int status = 0;
  std::FILE* f = plot3d_full_path(name, path) ? en_fopen(path, 'r', &status) : (status = 2, nullptr);
  if (status != 0) {
    std::fprintf(stderr, "%s the grid file %s cannot be reopened\n", kTag, name);
    return -1;
  }
  if (plot3d_grid_file != nullptr) std::fclose(plot3d_grid_file);
  plot3d_grid_file = f;
  record_fields(only, [&](int at, int& field) { field = rec[at]; });
  plot3d_archived_only = std::move(only);
  plot3d_zone_nodes = std::move(nodes);
  plot3d_zone_cells = std::move(cells);
  plot3d_zone_used = std::move(used);
  Zone_start.assign(offsets.begin(), offsets.end());
  // The classes are not archived: a restored zone's is not known.
  if (plot3d_zone_iblank_class.size() != zones) plot3d_zone_iblank_class.assign(zones, 3);
  std::copy(elem_types.begin(), elem_types.end(), plot3d_zone_elem_type);
  std::copy(first_nodes.begin(), first_nodes.end(), plot3d_zone_first_node);
  plot3d_grid_precision = grid_precision;
  plot3d_qr_precision = qr_precision;
  std::snprintf(plot3d_grid_name, sizeof plot3d_grid_name, "%s", name);
  std::snprintf(plot3d_grid_pattern, sizeof plot3d_grid_pattern, "%s", pattern);
  // The scratch coordinates are not archived, so no zone is held yet; and the file open is
  // the grid the geometry was read from, which for a moving grid need not be the file of
  // the step that was open: the next update opens that step's file.
  plot3d_loaded_zone = -1;
  if (std::strcmp(pattern, name) != 0) plot3d_open_step = -1;
  return 1;
}

}  // namespace

int plot3dread_data(std::FILE* file, int mode) {
  if (data_type != DATA_TYPE_PLOT3D) return 1;
  return arc_run_section(file, mode, save, restore);
}

}  // namespace varnix
