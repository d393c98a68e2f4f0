/*
 * Saves the state of the data read so far into one section of an archive and restores it.
 * read_data hands both directions to arc_run_section, which takes the mode. The values follow one
 * another without tags, so save_read and restore_read must handle them in the same order and
 * sizes, and a change to one needs the matching change in the other. Parts go slot by slot: first
 * their original images, later all summaries, then all arrays. The restore writes into the shared
 * globals as it goes, so a failure part way leaves some of them already replaced.
 */
#include "server/native/read_section.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "server/core/alloc.h"
#include "server/core/archive_frame.h"
#include "server/native/case_file.h"
#include "server/native/cobalt_geometry.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/periodic_match.h"
#include "server/store/scratch_pool.h"
#include "server/store/store_sections.h"
#include "server/store/trace_state.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

constexpr const char* kTag = "read_bkup:";

int bad_count(const char* what, long long count) { return arc_bad_count(kTag, what, count); }

#define READ_IO(expr) ARC_IO(kTag, expr)

// ---- the file-part table ------------------------------------------------------------------

// A file part's 168-byte record image, one field list for both directions.
void pbuild_image(image_io io, PBUILD& b) {
  // The offsets are the archive layout and must stay as they are for existing archives to be read.
  // The 80 bytes of text from 4 end at 84, elem_counts fills 88 to 151, and the last 4-byte field
  // starts at 164, which makes 168.
  io.field(0, b.file_lab_num);
  io.text(4, b.description, 80);
  io.field(84, b.kind);
  io.fields(88, b.elem_counts);
  io.field(152, b.iblank_class);
  io.field(156, b.nnodes);
  io.field(160, b.block_layout);
  io.field(164, b.coord_offset);
}
void pbuild_to_image(const PBUILD& b, unsigned char* out) { record_to_image(b, out, pbuild_image); }
void pbuild_from_image(const unsigned char* in, PBUILD* b) { record_from_image(in, b, pbuild_image); }

// ---- the section -------------------------------------------------------------------------

int save_read(FILE* file) {
  // The version comes first because the restore needs it to decide whether a data directory
  // follows the slot map.
  READ_IO(arc_write_float(file, BACKUP_VERSION));
  READ_IO(arc_write(file, description_strings, sizeof description_strings));
  // This one count goes into the head and drives each per-slot loop below, so the clamp keeps the
  // loops and the stored count in agreement.
  const int parts = std::clamp(part_count, 0, MAXPART);
  // The restore goes by position: it uses entries 0 to 3, 5 and 6 and ignores the others, which
  // still have to be written to keep the head's length.
  const int32_t head[READ_HEAD_INTS] = {BinC,
                                        data_type,
                                        num_global_nodes,
                                        parts,
                                        1,
                                        Ignore_node,
                                        Ignore_element,
                                        static_cast<int32_t>(temp_array_capacity(T_NID)),
                                        static_cast<int32_t>(temp_array_capacity(T_NEWID)),
                                        -1,
                                        0,
                                        0};
  READ_IO(arc_write_ints(file, head, READ_HEAD_INTS));
  READ_IO(arc_write_ints(file, part_slot_map, MAXPART));
  char name[DATA_DIR_BYTES] = {};
  // The copy stops one byte short of the zeroed buffer, so the stored name is always terminated
  // and padded with zeros.
  std::memcpy(name, match_file_name,
              std::min<size_t>(strnlen(match_file_name, sizeof match_file_name), DATA_DIR_BYTES - 1));
  READ_IO(arc_write(file, name, DATA_DIR_BYTES));
  // A negative count is stored as 0. Each pair takes two values, so 3 pairs write 6.
  const int pairs = std::max(Model_match_array.num_pairs, 0);
  READ_IO(arc_write_int(file, pairs));
  if (pairs > 0) READ_IO(arc_write_vec(file, Model_match_array.pairs, 2 * static_cast<size_t>(pairs)));
  READ_IO(arc_write_int(file, Model_match_array.block_match_flag));
  READ_IO(arc_write_ints(file, Model_match_array.block_match_axis, MATCH_AXIS_COUNT));
  for (int s = 0; s < parts; ++s) {
    ORIG_IMAGE img{};
    // A slot without an original still writes a zeroed image, since the restore reads one for each
    // slot.
    if (Origs[static_cast<size_t>(s)]) img = orig_image_of(*Origs[static_cast<size_t>(s)]);
    READ_IO(arc_write(file, &img, sizeof img));
  }
  READ_IO(arc_write_float(file, skin_min_element_size));
  // The clamped counts also size the raw writes from the trace point arrays: 2 vectors and 3
  // scalars write 48 and 24 bytes.
  const int nsca = std::clamp(Vsum.numlissca, 0, TRACE_POINT_RECORDS);
  const int nvec = std::clamp(Vsum.numlisvec, 0, TRACE_POINT_RECORDS);
  READ_IO(arc_write_int(file, nsca));
  READ_IO(arc_write_int(file, nvec));
  READ_IO(arc_write_vec(file, Vsum.scalis, static_cast<size_t>(nsca)));
  READ_IO(arc_write_vec(file, Vsum.veclis, static_cast<size_t>(nvec)));
  READ_IO(arc_write(file, trace_point_vectors.data(), static_cast<size_t>(nvec) * 24));
  READ_IO(arc_write(file, trace_point_scalars.data(), static_cast<size_t>(nsca) * 8));
  const int search = std::clamp(skin_search_parts.count, 0, SKIN_SEARCH_CAPACITY);
  READ_IO(arc_write_int(file, search));
  READ_IO(arc_write_ints(file, skin_search_parts.slots.data(), static_cast<size_t>(search)));
  for (int s = 0; s < parts; ++s) {
    static const PART empty{};
    const PART* p = Parts[static_cast<size_t>(s)].get();
    // An empty slot is saved as a default PART, which keeps later slots at the place where the
    // restore expects them.
    if (save_part_summary(file, p ? *p : empty) < 0) return -1;
  }
  for (int s = 0; s < parts; ++s) {
    static const PART empty{};
    const PART* p = Parts[static_cast<size_t>(s)].get();
    if (save_part_arrays(file, p ? *p : empty) < 0) return -1;
  }
  const int fparts = std::max(file_part_count, 0);
  READ_IO(arc_write_int(file, fparts));
  const bool table = !Pbuild.empty();
  // The flag tells the restore whether labels and records follow; the file part count is written
  // either way.
  READ_IO(arc_write_int(file, table ? 1 : 0));
  if (table) {
    const int top = std::max(max_file_lab_num, 0);
    READ_IO(arc_write_int(file, top));
    // Labels index this table directly, so entries 0 to top are top + 1 values.
    READ_IO(arc_write_vec(file, Extpn_to_filepn, static_cast<size_t>(top) + 1));
    unsigned char img[PBUILD_IMAGE_BYTES];
    // Record 0 is written too, so 5 file parts give 6 records. Records that Pbuild does not hold
    // go out as defaults.
    for (int i = 0; i <= fparts; ++i) {
      static const PBUILD none{};
      pbuild_to_image(i < static_cast<int>(Pbuild.size()) ? Pbuild[static_cast<size_t>(i)] : none, img);
      READ_IO(arc_write(file, img, sizeof img));
    }
  }
  READ_IO(arc_write_int(file, block_node_total));
  READ_IO(arc_write_int(file, cobalt_part_node_count));
  return 1;
}

int restore_read(FILE* file) {
  float version;
  READ_IO(arc_read_float(file, &version));
  // The strings wait in a buffer until the head's counts have passed, so a refused head leaves
  // description_strings as they were.
  static char strings[NUM_DESC_STRINGS][DESC_STRING_CAP];
  READ_IO(arc_read(file, strings, sizeof strings));
  int32_t head[READ_HEAD_INTS];
  READ_IO(arc_read_ints(file, head, READ_HEAD_INTS));
  if (head[3] < 0 || head[3] > MAXPART) return bad_count("part", head[3]);
  if (head[2] < 0) return bad_count("model node", head[2]);
  std::memcpy(description_strings, strings, sizeof strings);
  // The bytes come from the archive and may lack a terminator, so one is forced into each string.
  for (auto& s : description_strings) s[DESC_STRING_CAP - 1] = '\0';
  BinC = head[0];
  select_data_type(head[1]);
  num_global_nodes = head[2];
  set_node_id_mode(Node_Labels, head[5]);
  set_element_id_mode(Element_Labels, head[6]);
  if (BinC == 0 && num_global_nodes != 0) {
    // The first test keeps 60 * num_global_nodes within an int: 35791394 nodes still fit, one more
    // does not and skips the allocation. Either failure prints a message and the restore goes on.
    if (num_global_nodes > INT_MAX / 60 || TA_D1_CHAR(60 * num_global_nodes) < 0) std::printf("Error getting Cbuf\n");
  }
  int32_t map[MAXPART];
  READ_IO(arc_read_ints(file, map, MAXPART));
  // A slot is -1 or below the part count: with 3 parts, 2 passes and 3 is refused. The whole map
  // is checked before part_slot_map is overwritten.
  for (int32_t s : map)
    if (s < -1 || s >= head[3]) return bad_count("part slot", s);
  std::memcpy(part_slot_map, map, sizeof map);
  // Archives of a lower version carry a data directory here, which must be read for the next
  // fields to line up.
  if (version < BACKUP_VERSION) {
    char dir[DATA_DIR_BYTES + 1] = {};
    READ_IO(arc_read(file, dir, DATA_DIR_BYTES));
    get_set_data_dir(dir, 1);
  }
  char name[DATA_DIR_BYTES + 1] = {};
  READ_IO(arc_read(file, name, DATA_DIR_BYTES));
  // The two buffers may differ in size, so the smaller one bounds the copy and the last byte is
  // set to zero afterwards.
  std::memcpy(match_file_name, name, std::min(sizeof match_file_name, sizeof name));
  match_file_name[sizeof match_file_name - 1] = '\0';
  int32_t pairs;
  READ_IO(arc_read_int(file, &pairs));
  if (pairs > 0) {
    // The count is checked before it sizes an allocation, and 2LL makes the doubling in long long,
    // where a large count cannot overflow.
    if (arc_check_sized(file, kTag, 2LL * pairs, 4, "match pair") < 0) return -1;
    if (D1CALLOC(Model_match_array.pairs, 2 * static_cast<size_t>(pairs), "read_data") < 0) return -1;
    READ_IO(arc_read_vec(file, Model_match_array.pairs, 2 * static_cast<size_t>(pairs)));
  }
  Model_match_array.num_pairs = std::max(pairs, 0);
  READ_IO(arc_read_int(file, &Model_match_array.block_match_flag));
  READ_IO(arc_read_ints(file, Model_match_array.block_match_axis, MATCH_AXIS_COUNT));
  // The archive's parts replace the ones held now.
  parts_free_all();
  part_count = 0;
  const int parts = head[3];
  for (int s = 0; s < parts; ++s) {
    if (parts_alloc(s) < 0) return -1;
    // The count grows with each allocated slot, so after a failure it covers just the slots that
    // parts_alloc has set up.
    part_count = s + 1;
    ORIG_IMAGE img;
    READ_IO(arc_read(file, &img, sizeof img));
    orig_from_image(*Origs[static_cast<size_t>(s)], img);
  }
  READ_IO(arc_read_float(file, &skin_min_element_size));
  int32_t nsca, nvec;
  READ_IO(arc_read_int(file, &nsca));
  READ_IO(arc_read_int(file, &nvec));
  // A count above the room is refused, not cut down: the values left unread would be taken for the
  // fields that follow.
  const int sca_room = std::min<int>(TRACE_POINT_RECORDS, static_cast<int>(Vsum.scalis.size()));
  const int vec_room = std::min<int>(TRACE_POINT_RECORDS, static_cast<int>(Vsum.veclis.size()));
  if (nsca < 0 || nsca > sca_room) return bad_count("scalar list", nsca);
  if (nvec < 0 || nvec > vec_room) return bad_count("vector list", nvec);
  Vsum.numlissca = nsca;
  Vsum.numlisvec = nvec;
  READ_IO(arc_read_vec(file, Vsum.scalis, static_cast<size_t>(nsca)));
  READ_IO(arc_read_vec(file, Vsum.veclis, static_cast<size_t>(nvec)));
  READ_IO(arc_read(file, trace_point_vectors.data(), static_cast<size_t>(nvec) * 24));
  READ_IO(arc_read(file, trace_point_scalars.data(), static_cast<size_t>(nsca) * 8));
  int32_t search;
  READ_IO(arc_read_int(file, &search));
  if (search < 0 || search > SKIN_SEARCH_CAPACITY) return bad_count("skin search part", search);
  READ_IO(arc_read_ints(file, skin_search_parts.slots.data(), static_cast<size_t>(search)));
  skin_search_parts.count = search;
  for (int s = 0; s < parts; ++s)
    if (restore_part_summary(file, s) < 0) return -1;
  for (int s = 0; s < parts; ++s)
    if (restore_part_arrays(file, s) < 0) return -1;
  int32_t fparts, table;
  READ_IO(arc_read_int(file, &fparts));
  READ_IO(arc_read_int(file, &table));
  // A file part's record number is a 15-bit field, so no data file lists more.
  if (fparts < 0 || fparts > MAX_FILE_LABEL) return bad_count("file part", fparts);
  file_part_count = fparts;
  if (table == 1) {
    int32_t top;
    READ_IO(arc_read_int(file, &top));
    if (top < 0 || top > MAX_FILE_LABEL) return bad_count("file label", top);
    // The extra record is record 0, which the save writes as well.
    if (arc_check_sized(file, kTag, static_cast<long long>(fparts) + 1, PBUILD_IMAGE_BYTES, "file part") < 0) return -1;
    // Labels and records are read into locals and moved into place together once all reads have
    // succeeded, so a short archive cannot leave new labels beside old records.
    Array1<int> labels;
    Array1<PBUILD> build;
    if (D1CALLOC(labels, static_cast<size_t>(top) + 1, "read_data") < 0) return -1;
    READ_IO(arc_read_vec(file, labels, static_cast<size_t>(top) + 1));
    if (D1CALLOC(build, static_cast<size_t>(fparts) + 1, "read_data") < 0) return -1;
    unsigned char img[PBUILD_IMAGE_BYTES];
    for (auto& b : build) {
      READ_IO(arc_read(file, img, sizeof img));
      pbuild_from_image(img, &b);
    }
    max_file_lab_num = top;
    Extpn_to_filepn = std::move(labels);
    Pbuild = std::move(build);
  }
  // These two totals follow the table and are stored even when there is none.
  READ_IO(arc_read_int(file, &block_node_total));
  READ_IO(arc_read_int(file, &cobalt_part_node_count));
  return 1;
}

}  // namespace

int read_data(FILE* file, int mode) { return arc_run_section(file, mode, save_read, restore_read); }

}  // namespace varnix
