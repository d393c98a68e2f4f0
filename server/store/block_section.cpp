#include "server/store/block_section.h"

#include <algorithm>
#include <climits>

#include "server/core/alloc.h"
#include "server/core/archive_frame.h"
#include "server/store/block_model.h"
#include "server/store/boundary_parts.h"
#include "server/store/option_values.h"

namespace varnix {

namespace {

constexpr const char* kTag = "block_bkup:";

int bad_count(const char* what, long long count) { return arc_bad_count(kTag, what, count); }

#define BLOCK_IO(expr) ARC_IO(kTag, expr)

// The first n entries of a dimension table; entries the table lacks go out as 0 so that
// the stream keeps the length the count announces.
int write_dims(FILE* file, const Array1<int>& dims, int n) {
  for (int i = 0; i < n; ++i)
    if (arc_write_int(file, i < static_cast<int>(dims.size()) ? dims[static_cast<size_t>(i)] : 0) < 0) return -1;
  return 1;
}

int save(FILE* file) {
  BLOCK_IO(arc_write_float(file, BACKUP_VERSION));
  const int blocks = std::max(block_count, 0);
  BLOCK_IO(arc_write_int(file, blocks));
  if (blocks > 0) {
    BLOCK_IO(write_dims(file, Idim, blocks));
    BLOCK_IO(write_dims(file, Jdim, blocks));
    BLOCK_IO(write_dims(file, Kdim, blocks));
  }
  BLOCK_IO(arc_write_int(file, partial_elements));
  const int names =
      std::clamp(bnd_count, 0, std::min<int>(static_cast<int>(Bnd_list.size()), static_cast<int>(Bnd_map.size())));
  BLOCK_IO(arc_write_int(file, names));
  BLOCK_IO(arc_write_int(file, std::max(bnd_capacity, names)));
  if (names > 0) {
    BLOCK_IO(arc_write_ints(file, Bnd_map.data(), static_cast<size_t>(names)));
    BLOCK_IO(arc_write(file, Bnd_list.data(), static_cast<size_t>(names) * BND_NAME_BYTES));
  }
  return 1;
}

int restore(FILE* file) {
  float version;
  BLOCK_IO(arc_read_float(file, &version));
  int32_t blocks;
  BLOCK_IO(arc_read_int(file, &blocks));
  if (arc_check_count(file, blocks, 3 * 4, INT_MAX / 4) < 0) return bad_count("block", blocks);
  if (blocks > 0) {
    Array1<int> dims[3];
    const char* names[3] = {"block_bkup - Idim", "block_bkup - Jdim", "block_bkup - Kdim"};
    for (int d = 0; d < 3; ++d) {
      if (D1CALLOC(dims[d], static_cast<size_t>(blocks), names[d]) < 0) return -1;
      BLOCK_IO(arc_read_ints(file, dims[d].data(), dims[d].size()));
    }
    Idim = std::move(dims[0]);
    Jdim = std::move(dims[1]);
    Kdim = std::move(dims[2]);
  }
  block_count = blocks;
  int32_t partial, count, capacity;
  BLOCK_IO(arc_read_int(file, &partial));
  BLOCK_IO(arc_read_int(file, &count));
  BLOCK_IO(arc_read_int(file, &capacity));
  partial_elements = partial;
  if (count == 0) {
    // The list keeps its arrays and their capacity, with no name in use.
    bnd_count = 0;
    return 1;
  }
  if (arc_check_count(file, count, 4 + BND_NAME_BYTES, INT_MAX / BND_NAME_BYTES) < 0)
    return bad_count("boundary name", count);
  // An archived capacity below the count would leave names without room; the list gets
  // room for both.
  // The list grows BND_GROW_STEP names at a time and always keeps a free entry, so a
  // capacity further above the count than one step was not written by it; the spare room
  // is not in the file, so nothing else would bound what it sizes.
  if (capacity < 0 || capacity - count > BND_GROW_STEP + 1) return bad_count("boundary capacity", capacity);
  const int room = std::max(count, capacity);
  Array1<bnd_name> list;
  Array1<int> map;
  if (D1CALLOC(list, static_cast<size_t>(room), "block_bkup - Bnd_list") < 0) return -1;
  if (D1CALLOC(map, static_cast<size_t>(room), "block_bkup - Bnd_map") < 0) return -1;
  BLOCK_IO(arc_read_ints(file, map.data(), static_cast<size_t>(count)));
  BLOCK_IO(arc_read(file, list.data(), static_cast<size_t>(count) * BND_NAME_BYTES));
  for (int i = 0; i < count; ++i) list[static_cast<size_t>(i)][BND_NAME_BYTES - 1] = '\0';
  Bnd_list = std::move(list);
  Bnd_map = std::move(map);
  bnd_capacity = room;
  bnd_count = count;
  return 1;
}

}  // namespace

int block_bkup(FILE* file, int mode) { return arc_run_section(file, mode, save, restore); }

}  // namespace varnix
