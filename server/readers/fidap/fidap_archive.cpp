#include "server/readers/fidap/fidap_archive.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "server/core/archive_frame.h"
#include "server/readers/fidap/fidap_state.h"
#include "server/readers/fidap/fidap_values.h"
#include "server/store/data_set.h"

/*
 * The section, in the machine's own byte order: the version 8.0 and whether a FIDAP data
 * set is loaded (0: nothing follows); then the node count, coordinate fields per node
 * line, velocity components, the coordinates block's index and the coordinate direction
 * count; the start of the results section, the sizes of the second and first steps and of
 * a convergence block; the 100 block records of 96 bytes (kind, name[80], present, second
 * and first step offsets); the path in 255 bytes. Offsets are 64-bit in memory and 32-bit
 * words here: a save whose offsets do not fit fails.
 */

namespace varnix {

namespace {

constexpr const char* kTag = "fidapread_bkup:";
constexpr float kVersion = 8.0f;

struct BlockImage {
  int32_t kind = -1;
  char name[FIDAP_BLOCK_NAME_CAP] = {};
  int32_t present = 0;
  int32_t step2_offset = 0;
  int32_t step1_offset = 0;
};

void block_fields(image_io& io, BlockImage& b) {
  io.field(0, b.kind);
  io.text(4, b.name, FIDAP_BLOCK_NAME_CAP);
  io.field(84, b.present);
  io.field(88, b.step2_offset);
  io.field(92, b.step1_offset);
}

int io_failed() { return arc_io_failed(kTag); }

bool word_of(int64_t value, int32_t* word, const char* what) { return arc_offset_word(kTag, what, value, word) > 0; }

int save(std::FILE* file) {
  if (arc_write_float(file, kVersion) < 0) return io_failed();
  if (!fidap_loaded) return arc_write_int(file, 0) < 0 ? io_failed() : 1;
  int32_t offsets[4];
  if (!word_of(fidap_results_start, &offsets[0], "results start") ||
      !word_of(fidap_step_size, &offsets[1], "step size") ||
      !word_of(fidap_step1_size, &offsets[2], "first step size") ||
      !word_of(fidap_con_size, &offsets[3], "CON block size"))
    return -1;
  unsigned char table[FIDAP_MAX_BLOCKS][FIDAP_BLOCK_RECORD_BYTES];
  for (int i = 0; i < FIDAP_MAX_BLOCKS; ++i) {
    const FidapBlock& b = fidap_blocks[i];
    BlockImage img;
    img.kind = b.kind;
    std::memcpy(img.name, b.name, sizeof img.name);
    img.present = b.present;
    if (!word_of(b.step2_offset, &img.step2_offset, "block offset") ||
        !word_of(b.step1_offset, &img.step1_offset, "block offset"))
      return -1;
    record_to_image(img, table[i], block_fields);
  }
  const int32_t counts[5] = {fidap_nnodes, fidap_ncoord_cols, fidap_nvel_comps, fidap_coord_block, fidap_ncoord_blocks};
  if (arc_write_int(file, 1) < 0 || arc_write_ints(file, counts, 5) < 0 || arc_write_ints(file, offsets, 4) < 0 ||
      arc_write(file, table, sizeof table) < 0 || arc_write_name(file, fidap_file_path, FIDAP_PATH_CAP) < 0)
    return io_failed();
  return 1;
}

int bad(const char* what, long long value) { return arc_bad_count(kTag, what, value); }

int restore(std::FILE* file) {
  float version = 0.0f;
  int32_t loaded = 0;
  if (arc_read_float(file, &version) < 0 || arc_read_int(file, &loaded) < 0) return io_failed();
  if (loaded == 0) return 1;
  int32_t counts[5], offsets[4];
  unsigned char table[FIDAP_MAX_BLOCKS][FIDAP_BLOCK_RECORD_BYTES];
  char path[FIDAP_PATH_CAP + 1] = {};
  if (arc_read_ints(file, counts, 5) < 0 || arc_read_ints(file, offsets, 4) < 0 ||
      arc_read(file, table, sizeof table) < 0 || arc_read_name(file, path, FIDAP_PATH_CAP) < 0)
    return io_failed();
  // Everything is checked before anything is replaced: a refused section keeps the module.
  const int32_t nodes = counts[0], cols = counts[1], comps = counts[2], coord = counts[3], dirs = counts[4];
  if (nodes < 1) return bad("node count", nodes);
  if (dirs != 2 && dirs != 3) return bad("coordinate directions", dirs);
  if (cols < dirs || cols > 3) return bad("coordinate fields", cols);
  if (comps < 1) return bad("velocity components", comps);
  for (int k = 0; k < 4; ++k)
    if (offsets[k] < 0) return bad("results offset", offsets[k]);
  FidapBlock blocks[FIDAP_MAX_BLOCKS];
  for (int i = 0; i < FIDAP_MAX_BLOCKS; ++i) {
    BlockImage img;
    record_from_image(table[i], &img, block_fields);
    if (img.kind < FIDAP_NO_BLOCK || img.kind >= FIDAP_BLOCK_KINDS) return bad("block kind", img.kind);
    if (img.present != 0 && img.present != 1) return bad("block present flag", img.present);
    if (img.kind != FIDAP_NO_BLOCK && (img.step1_offset < 0 || img.step2_offset < -1)) return bad("block offset", i);
    FidapBlock& b = blocks[i];
    b.kind = img.kind;
    std::memcpy(b.name, img.name, sizeof b.name);
    b.present = img.present;
    b.step2_offset = img.step2_offset;
    b.step1_offset = img.step1_offset;
  }
  if (coord < -1 || coord >= FIDAP_MAX_BLOCKS || (coord >= 0 && blocks[coord].kind != FIDAP_COO))
    return bad("coordinates block", coord);
  std::FILE* check = path[0] != '\0' ? std::fopen(path, "rb") : nullptr;
  if (check == nullptr) {
    std::fprintf(stderr, "%s the FIDAP file %s cannot be opened\n", kTag, path);
    return -1;
  }
  std::fclose(check);
  fidap_close_cached(1);
  fidap_nnodes = nodes;
  fidap_ncoord_cols = cols;
  fidap_nvel_comps = comps;
  fidap_coord_block = coord;
  fidap_ncoord_blocks = dirs;
  fidap_results_start = offsets[0];
  fidap_step_size = offsets[1];
  fidap_step1_size = offsets[2];
  fidap_con_size = offsets[3];
  for (int i = 0; i < FIDAP_MAX_BLOCKS; ++i) fidap_blocks[i] = blocks[i];
  std::snprintf(fidap_file_path, sizeof fidap_file_path, "%.254s", path);
  fidap_loaded = 1;
  return 1;
}

}  // namespace

int fidapread_data(std::FILE* file, int mode) {
  if (data_type != DATA_TYPE_FIDAP) return 1;
  errno = 0;
  if (mode == BACKUP_SAVE) return save(file);
  if (mode == BACKUP_RESTORE) return restore(file);
  return 1;
}

}  // namespace varnix
