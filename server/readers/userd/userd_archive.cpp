#include "server/readers/userd/userd_archive.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "server/core/archive_frame.h"
#include "server/core/error.h"
#include "server/readers/userd/userd_calls.h"
#include "server/readers/userd/userd_geometry.h"
#include "server/readers/userd/userd_parts.h"
#include "server/store/data_set.h"

/*
 * The section, every value raw in the machine's byte order, only for data type 11 (for
 * any other the section is empty): the version 8.0; the unstructured and block part
 * counts, the part count n, the global-coordinates flag (0 on save: the nodes are read
 * again by the next part request) and the global-ids flag; with n > 0 the n part ids and
 * the n part types; the 5000 block cell types; then the library's own data, of its own
 * length. The library is told where its data starts through its arch_fileptr, and on a
 * restore leaves it past its data.
 */

namespace varnix {

namespace {

constexpr const char* kTag = "userd_bkup:";
constexpr float kVersion = 8.0f;

int io_failed() { return arc_io_failed(kTag); }

int save(std::FILE* file) {
  if (arc_write_float(file, kVersion) < 0) return io_failed();
  if (global_coords_loaded) stop_userd_parts();
  const int n = model_num_parts;
  const int32_t head[5] = {num_unstr_parts, num_block_parts, n, global_coords_loaded, global_ids_loaded};
  if (arc_write_ints(file, head, 5) < 0) return io_failed();
  if (n > 0 && (arc_write_vec(file, Part_list, static_cast<size_t>(n)) < 0 ||
                arc_write_vec(file, Part_types, static_cast<size_t>(n)) < 0))
    return io_failed();
  if (arc_write_ints(file, block_cell_type, USERD_PARTS_CAP) < 0) return io_failed();
  return 1;
}

int restore(std::FILE* file) {
  float version = 0.0f;
  int32_t head[5] = {};
  if (arc_read_float(file, &version) < 0 || arc_read_ints(file, head, 5) < 0) return io_failed();
  const int n = head[2];
  // n ids and n types, then the cell types, must still be in the file.
  if (arc_check_count(file, n, 8, USERD_PARTS_CAP) < 0 ||
      arc_check_count(file, 1, 4 * static_cast<size_t>(USERD_PARTS_CAP) + 8 * static_cast<size_t>(std::max(n, 0)), 1) <
          0)
    return arc_bad_count(kTag, "part count", n);
  std::vector<int> ids, types;
  int32_t cells[USERD_PARTS_CAP];
  try {
    ids.assign(static_cast<size_t>(n), 0);
    types.assign(static_cast<size_t>(n), 0);
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR(ERR_MEMORY, "userd_bkup - Part_list");
    return -1;
  }
  if ((n > 0 && (arc_read_vec(file, ids, static_cast<size_t>(n)) < 0 ||
                 arc_read_vec(file, types, static_cast<size_t>(n)) < 0)) ||
      arc_read_ints(file, cells, USERD_PARTS_CAP) < 0)
    return io_failed();
  Part_list = std::move(ids);
  Part_types = std::move(types);
  num_unstr_parts = head[0];
  num_block_parts = head[1];
  model_num_parts = n;
  global_coords_loaded = 0;
  global_ids_loaded = head[4];
  std::copy(cells, cells + USERD_PARTS_CAP, block_cell_type);
  return 1;
}

}  // namespace

int userd_data(std::FILE* file, int mode) {
  if (data_type != DATA_TYPE_USERD) return 1;
  long* fileptr = ud_arch_fileptr();
  if (fileptr == nullptr || !userd_reader_available()) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "The user-defined reader is not available");
    return -1;
  }
  // The restore keeps what it reads until the library has taken its own part back.
  std::vector<int> keep_list = Part_list, keep_types = Part_types;
  const int keep_counts[4] = {num_unstr_parts, num_block_parts, model_num_parts, global_ids_loaded};
  int keep_cells[USERD_PARTS_CAP];
  std::copy(std::begin(block_cell_type), std::end(block_cell_type), keep_cells);
  auto put_back = [&] {
    Part_list = std::move(keep_list);
    Part_types = std::move(keep_types);
    num_unstr_parts = keep_counts[0];
    num_block_parts = keep_counts[1];
    model_num_parts = keep_counts[2];
    global_ids_loaded = keep_counts[3];
    std::copy(keep_cells, keep_cells + USERD_PARTS_CAP, block_cell_type);
  };
  if ((mode == 0 ? save(file) : restore(file)) < 0) {
    if (mode != 0) put_back();
    return -1;
  }
  const long at = std::ftell(file);
  *fileptr = at;
  std::fflush(file);
  const int r = ud_bkup(file, mode == 0 ? 0 : 1);
  if (mode != 0) {
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (*fileptr <= at || size < 0 || *fileptr > size) {
      std::fputs("ERROR: user data reader did not set a valid file pointer\n", stderr);
      put_back();
      return -1;
    }
    std::fseek(file, *fileptr, SEEK_SET);
  } else {
    std::fseek(file, 0, SEEK_END);
  }
  if (r == -1) {
    std::printf("PROBLEM: Trouble saving or restoring in USERD_bkup\n");
    if (mode != 0) put_back();
    return -1;
  }
  return 1;
}

}  // namespace varnix
