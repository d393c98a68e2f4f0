#include "server/readers/abaqus/abaqus_archive.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "server/core/archive_frame.h"
#include "server/core/error.h"
#include "server/native/data_files.h"
#include "server/readers/abaqus/abaqus_geometry.h"
#include "server/readers/abaqus/abaqus_records.h"
#include "server/readers/abaqus/abaqus_steps.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/time_sets.h"

/*
 * The section record, in the machine's own byte order: the version 8.0; whether the file
 * is open; then, when it is, the shell side, the release, one offset per step of the model
 * geometry's time set (restored before this section, so its step count sizes the list),
 * the path in 255 bytes, the largest element label, the form, the eigen displacement
 * offset and the mode stride. Offsets are 64-bit in memory and 32-bit words here.
 */

namespace varnix {

namespace {

constexpr const char* kTag = "abaqusread_bkup:";

int io_failed() { return arc_io_failed(kTag); }

int model_steps() {
  const TSET* s = tset_of(geom_tset_ids[0]);
  return s != nullptr && s->nsteps > 0 ? s->nsteps : 0;
}

// An offset as the section's 32-bit word; false (with the message) when it does not fit.
bool word_of(int64_t offset, int32_t* word, const char* what) { return arc_offset_word(kTag, what, offset, word) > 0; }

int save(std::FILE* file) {
  if (arc_write_float(file, ABAQUS_SECTION_VERSION) < 0) return io_failed();
  if (abaqus_file == nullptr) return arc_write_int(file, 0) < 0 ? io_failed() : 1;
  const int steps = model_steps();
  std::vector<int32_t> offsets(static_cast<size_t>(steps), 0);
  for (int k = 0; k < steps && static_cast<size_t>(k) < Times_offsets.size(); ++k)
    if (!word_of(Times_offsets[static_cast<size_t>(k)], &offsets[static_cast<size_t>(k)], "increment offset"))
      return -1;
  int32_t disp = 0, stride = 0;
  if (!word_of(abaqus_mode_disp_offset, &disp, "mode offset") || !word_of(abaqus_mode_stride, &stride, "mode stride"))
    return -1;
  if (arc_write_int(file, 1) < 0 || arc_write_int(file, abaqus_shell_side) < 0 ||
      arc_write_float(file, abaqus_version) < 0 || arc_write_ints(file, offsets.data(), offsets.size()) < 0 ||
      arc_write_name(file, abaqus_fil_path, ABAQUS_PATH_FIELD) < 0 || arc_write_int(file, abaqus_max_elem_label) < 0 ||
      arc_write_int(file, abaqus_file_form) < 0 || arc_write_int(file, disp) < 0 || arc_write_int(file, stride) < 0)
    return io_failed();
  return 1;
}

int restore(std::FILE* file) {
  float version = 0.0f;
  int32_t open = 0;
  if (arc_read_float(file, &version) < 0 || arc_read_int(file, &open) < 0) return io_failed();
  if (open == 0) return 1;
  int32_t side = 0;
  float release = 0.0f;
  if (arc_read_int(file, &side) < 0 || arc_read_float(file, &release) < 0) return io_failed();
  const int steps = model_steps();
  // The list is sized by the restored step count, and only when the section holds it.
  if (arc_check_count(file, steps, 4, INT_MAX / 8) < 0) return arc_bad_count(kTag, "increment offsets", steps);
  Array1<int64_t> offsets;
  if (steps > 0 && D1CALLOC(offsets, static_cast<size_t>(steps), "Times_offsets") < 0) {
    VARNIX_ERROR_NAMED("Times_offsets", ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return -1;
  }
  for (int k = 0; k < steps; ++k) {
    int32_t w = 0;
    if (arc_read_int(file, &w) < 0) return io_failed();
    offsets[static_cast<size_t>(k)] = w;
  }
  char path[ABAQUS_PATH_FIELD + 1] = {};
  int32_t max_label = 0, form = 0, disp = 0, stride = 0;
  if (arc_read_name(file, path, ABAQUS_PATH_FIELD) < 0 || arc_read_int(file, &max_label) < 0 ||
      arc_read_int(file, &form) < 0 || arc_read_int(file, &disp) < 0 || arc_read_int(file, &stride) < 0)
    return io_failed();
  if (form != ABQ_ASCII && form != ABQ_BINARY) return arc_bad_count(kTag, "file form", form);
  // The file opens before anything is replaced: a failed restore keeps what was loaded.
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fputs("File could not be opened!\n", stderr);
    return -1;
  }
  abaqus_close();
  abaqus_shell_side = side;
  abaqus_version = release;
  Times_offsets.swap(offsets);
  std::snprintf(abaqus_fil_path, sizeof abaqus_fil_path, "%s", path);
  abaqus_max_elem_label = max_label;
  abaqus_mode_disp_offset = disp;
  abaqus_mode_stride = stride;
  abaqus_attach(f, form);
  return 1;
}

}  // namespace

int abaqusread_data(std::FILE* file, int mode) {
  if (data_type != DATA_TYPE_ABAQUS) return 1;
  errno = 0;
  if (mode == BACKUP_SAVE) return save(file);
  if (mode == BACKUP_RESTORE) return restore(file);
  return 1;
}

}  // namespace varnix
