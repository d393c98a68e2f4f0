/*
 * Writes a part's record, arrays and variable values to an archive file and reads them back in the
 * same order. The stream holds few counts: most array sizes come from the part record, so
 * restore_part_arrays needs a slot whose counts are already filled in, as restore_part_summary
 * does. Optional arrays are preceded by a 0 or 1 word. Each save function therefore has a restore
 * twin that must change together with it, since a single value more or less shifts everything read
 * afterwards. A negative result means failure and stops the walk at once.
 */
#include "server/store/store_sections.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/archive_frame.h"
#include "server/core/error.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/part_arrays.h"
#include "server/store/scratch_pool.h"
#include "server/store/skin_words.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

constexpr const char* kTag = "read_bkup:";
constexpr int SKIN_WORK_TYPE = 11;  // penta6 work cells of a skin part
constexpr int SKIN_FACE_TYPE = 5;   // quad4 faces
constexpr int SKIN_BAR_TYPE = 1;    // bar2 rows rebuilt from the work cells
constexpr int DEVELOPED_SURFACE = 19;

int bad_count(const char* what, long long count) { return arc_bad_count(kTag, what, count); }

// Wraps a stream call with this file's tag. The save functions use it as well as the restore
// functions, despite its name.
#define READ_IO(expr) ARC_IO(kTag, expr)

// ---- the part record's 32-bit image --------------------------------------------------------

// The three axis records: 24 bytes each, the index maps as pointer words (they are not
// in the archive, so a record read back has none).
void axes_image(image_io io, IJK_AXIS ijk[3]) {
  // Axis a starts at byte 24 * a, so axis 1 has its min at 24, its count at 36 and its two pointer
  // words at 40 and 44. Reading drops the index maps because maps kept from before would no longer
  // fit the new ranges.
  for (int a = 0; a < 3; ++a) {
    const size_t o = 24 * static_cast<size_t>(a);
    io.field(o, ijk[a].min);
    io.field(o + 4, ijk[a].max);
    io.field(o + 8, ijk[a].step);
    io.field(o + 12, ijk[a].count);
    io.pointer(o + 16);
    io.pointer(o + 20);
    if (io.reading()) {
      ijk[a].grid.reset();
      ijk[a].rgrid.reset();
    }
  }
}

// Packs two 15-bit numbers and two single bits into one word. Label 3, sequence 2 and from_block 1
// give 3 + 65536 + 1073741824 = 1073807363. The shifts must match the ones part_image uses to
// split the word.
uint32_t file_word(const PART& p) {
  return (p.file_lab_num & 0x7FFFu) | ((p.file_seq_num & 0x7FFFu) << 15) | ((p.from_block & 1u) << 30) |
         ((p.file_word_bit31 & 1u) << 31);
}
// The source label may be negative, so only its low 15 bits go in here; sign15 restores the sign
// on reading. The upper 17 bits carry the rest of the word unchanged.
uint32_t sweep_word(const PART& p) {
  return (static_cast<uint32_t>(p.sweep_source_lab) & 0x7FFFu) | (static_cast<uint32_t>(p.sweep_word_rest) << 15);
}
// Frame, second and instance take ten bits each and rest takes the top two. Nothing is masked
// here, so the members must fit their widths. Frame 1, second 2 and instance 3 give 1 + 2048 +
// 3145728 = 3147777.
uint32_t periodic_word(const PART& p) {
  return p.periodic_info.frame | (p.periodic_info.second << 10) | (p.periodic_info.instance << 20) |
         (p.periodic_info.rest << 30);
}
// Sign-extends a 15-bit number: flipping bit 14 and subtracting 0x4000 maps 5 to 5 and 0x7FFF to
// -1. The range is -16384 to 16383, and bits above the fifteenth are ignored.
int32_t sign15(uint32_t v) { return static_cast<int32_t>((v & 0x7FFFu) ^ 0x4000u) - 0x4000; }

// The part record's 1288-byte image, one field list for both directions. The packed words
// (file label and sequence, sweep source, periodic frame) are kept in bit fields.
void part_image(image_io io, PART& p) {
  // The numbers are byte offsets in the image and form the stored layout, so a field may not move.
  // The arrays themselves are not part of the image, only the counts and flags that describe them.
  io.field(0, p.gui_part_num);
  const uint32_t fw = io.packed(4, file_word(p));
  const uint32_t sw = io.packed(8, sweep_word(p));
  // The packed words are split only when reading. When writing, the record is the source and must
  // stay as it is.
  if (io.reading()) {
    p.file_lab_num = fw & 0x7FFFu;
    p.file_seq_num = (fw >> 15) & 0x7FFFu;
    p.from_block = (fw >> 30) & 1u;
    p.file_word_bit31 = (fw >> 31) & 1u;
    p.sweep_source_lab = sign15(sw);
    p.sweep_word_rest = sw >> 15;
  }
  io.field(12, p.part_type);
  io.field(16, p.has_nsided);
  io.text(20, p.description, 80);
  io.field(100, p.loaded);
  io.field(104, p.n3s_derived);
  io.field(108, p.dimension_state);
  io.field(112, p.normal_cached);
  io.fields(120, p.plane_normal);
  io.field(144, p.elem_maps_built);
  io.field(148, p.nsided_maps_built);
  const uint32_t pw = io.packed(152, periodic_word(p));
  if (io.reading()) {
    p.periodic_info.frame = pw & 0x3FFu;
    p.periodic_info.second = (pw >> 10) & 0x3FFu;
    p.periodic_info.instance = (pw >> 20) & 0x3FFu;
    p.periodic_info.rest = pw >> 30;
  }
  // Each transform row takes 32 bytes, so the four rows fill bytes 160 to 287 and the translation
  // follows at 288.
  for (int r = 0; r < 4; ++r) io.fields(160 + 32 * static_cast<size_t>(r), p.periodic_transform[r]);
  io.fields(288, p.periodic_translation);
  io.field(312, p.periodic_source);
  io.fields(316, p.feature_params);
  io.field(328, p.border_match_built);
  io.field(336, p.structured_kind);
  io.field(340, p.cell_type);
  io.field(344, p.num_cells);
  io.field(348, p.num_cells2);
  io.field(352, p.num_cell_elems);
  io.field(356, p.num_cell_elems2);
  axes_image(io.at(360), p.ijk);
  io.fields(436, p.free_axes);
  io.field(444, p.iblank_select);
  io.fields(448, p.num_elems);
  io.fields(704, p.num_border_elems);
  io.fields(760, p.num_feature_elems);
  io.field(848, p.nnode);
  io.field(868, p.geom_time);
  io.field(872, p.geom_changed);
  io.field(876, p.num_border_nodes);
  io.field(896, p.num_feature_nodes);
  io.field(912, p.elem_maps_built2);
  io.fields(916, p.num_elems2);
  io.field(1108, p.nnode2);
  axes_image(io.at(1180), p.ijk2);
  io.field(1264, p.num_undev_vertex);
}

}  // namespace

void part_to_image(const PART& p, unsigned char out[PART_IMAGE_BYTES]) {
  // The field list leaves gaps, for example bytes 116 to 119. Clearing the buffer first gives them
  // a fixed value instead of whatever the caller's memory held.
  std::memset(out, 0, PART_IMAGE_BYTES);
  record_to_image(p, out, part_image);
}

void part_from_image(const unsigned char in[PART_IMAGE_BYTES], PART* p) { record_from_image(in, p, part_image); }

}  // namespace varnix

namespace varnix {

namespace {

// ---- value records -----------------------------------------------------------------------

int cell_floats(int type) { return type == VECTOR ? 3 : type == TENSOR ? 9 : type == SCALAR ? 1 : 0; }

// Complexity is kept separately for the measured and the model side of a variable, so the same
// variable can have imaginary blocks on one part and none on another.
bool var_is_complex(const PART& p, const FVAR& var) {
  return (p.part_type == part_type_code::MEASURED ? var.meas.complex : var.modl.complex) != 0;
}

// Flat float view of a node block of the variable's type.
float* node_floats(PVAR_NODES* n, int type, size_t* have) {
  *have = 0;
  // A missing block yields null with a count of 0, and so does an empty array, whose first cell
  // must not be touched. Otherwise the count is in floats, not cells: 10 vectors give 30.
  if (n == nullptr) return nullptr;
  if (type == VECTOR) {
    *have = n->vec.size() * 3;
    return n->vec.empty() ? nullptr : n->vec.data()->data();
  }
  if (type == TENSOR) {
    *have = n->ten.size() * 9;
    return n->ten.empty() ? nullptr : n->ten.data()->data();
  }
  *have = n->sca.size();
  return n->sca.empty() ? nullptr : n->sca.data();
}

// The cell (r, c) of an element block of the variable's type, null when the block lacks it.
float* elem_cell(PVAR_ELEM_BLOCK* b, int type, int r, int c) {
  if (b == nullptr) return nullptr;
  // One lambda serves the three cell types. Scalar cells are plain floats, while vector and tensor
  // cells are small arrays, so the address of the first float is obtained differently. A cell
  // outside the allocated rows or columns gives null instead of a stray address.
  auto pick = [&](auto& a) -> float* {
    if (r >= a.rows || c >= a.cols) return nullptr;
    auto* cell = &a[r][c];
    if constexpr (std::is_same_v<std::remove_reference_t<decltype(*cell)>, float>) return cell;
    else return cell->data();
  };
  if (type == VECTOR) return pick(b->vec);
  if (type == TENSOR) return pick(b->ten);
  return pick(b->sca);
}

// One value block of a variable on a part: where it goes in the stream and how big it is.
struct value_block {
  // The value also tells move_block which record to use: 0 and 1 are node blocks, 2 and 3 element
  // blocks. For the node blocks the type is unused and set to 0.
  int which;  // 0 rn, 1 in, 2 re, 3 ie
  int type;   // element type of re / ie
  int rows;   // nodes + 1, or elements (cells of a block part)
  int cols;   // 1, or nodes per element + 1 at element nodes
};

// The value blocks the archive holds for variable v on a part with the given location
// mask. Both the save and the restore walk this one list, so they always agree on the
// stream: a block part's element values are listed by cell (num_cells rows of its cell
// type), an unstructured part's by element type.
std::vector<value_block> value_blocks_of(const PART& p, const FVAR& var, int mask) {
  std::vector<value_block> out;
  // Constants have no floats per cell, so they get an empty list and no values in the stream.
  if (cell_floats(var.type) == 0) return out;
  const bool cplx = var_is_complex(p, var);
  // A complex scalar at the nodes of an 8-node part gives two blocks of 9 rows and 1 column, the
  // real one first.
  if (mask & PER_NODE) {
    out.push_back({0, 0, p.nnode + 1, 1});
    if (cplx) out.push_back({1, 0, p.nnode + 1, 1});
  }
  if (mask & (PER_ELEM | PER_ENOD)) {
    // The order is part of the stream: the real blocks of all element types come first, then the
    // imaginary ones. Swapping the two loops would interleave them and misread existing archives.
    for (int pass = 0; pass < (cplx ? 2 : 1); ++pass)
      for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
        // A block part lists rows for its cell type alone, whatever its element counts say. With
        // 12 cells, the cell type gets 12 rows and the other types are left out.
        const int rows = p.structured_kind != 0 ? (t == p.cell_type ? p.num_cells : 0) : p.num_elems[t];
        if (rows <= 0) continue;
        const int cols = (mask & PER_ENOD) ? nodes_per_element[t] + 1 : 1;
        out.push_back({2 + pass, t, rows, cols});
      }
  }
  return out;
}

// Copies one block between the record and a flat buffer (to_buffer: save). Cells the
// record lacks are written as zeros and skipped on read.
void move_block(PVAR* pv, const value_block& b, int type, std::vector<float>& buf, bool to_buffer) {
  // The buffer is laid out row by row with w floats per cell. For vectors in a block with 5
  // columns, the cell at row 2, column 1 starts at (2 * 5 + 1) * 3 = 33. When restoring, the
  // caller must have sized and filled the buffer beforehand.
  const int w = cell_floats(type);
  const size_t cells = static_cast<size_t>(b.rows) * static_cast<size_t>(b.cols);
  if (to_buffer) buf.assign(cells * static_cast<size_t>(w), 0.0f);
  if (b.which <= 1) {
    size_t have = 0;
    float* src = node_floats(b.which == 0 ? pv->rn.get() : pv->in.get(), type, &have);
    // The record's array and the announced block can differ in length, so only the common part is
    // copied. On saving, the rest of the buffer keeps its zeros.
    const size_t n = std::min(have, buf.size());
    if (src == nullptr) return;
    if (to_buffer) std::copy(src, src + n, buf.begin());
    else std::copy(buf.begin(), buf.begin() + static_cast<long>(n), src);
    return;
  }
  // Any missing link, from the element record to the type's block, ends in a null cell, which the
  // loop skips. On saving, that position stays zero, so the block keeps its full size in the
  // stream.
  PVAR_ELEMS* e = b.which == 2 ? pv->re.get() : pv->ie.get();
  PVAR_ELEM_BLOCK* blk = e ? &e->type[static_cast<size_t>(b.type)] : nullptr;
  for (int r = 0; r < b.rows; ++r)
    for (int c = 0; c < b.cols; ++c) {
      float* cell = elem_cell(blk, type, r, c);
      if (cell == nullptr) continue;
      float* at = &buf[(static_cast<size_t>(r) * static_cast<size_t>(b.cols) + static_cast<size_t>(c)) *
                       static_cast<size_t>(w)];
      if (to_buffer) std::copy(cell, cell + w, at);
      else std::copy(at, at + w, cell);
    }
}

// Whether the archive carries the values of v on a part record. var_on_part never counts
// values at element nodes; they are real values all the same, and an archive that dropped
// them would lose them on restore, so their element block counts here.
bool values_present(const PART* part, int v, const PVAR* pv, const FVAR* var) {
  if (pv == nullptr || var == nullptr) return false;
  int location = -1;
  // The location is filled in by var_on_part and tested afterwards, so the call has to stay on the
  // left of the or. Constants are excluded here, and the real element record must exist.
  const bool held = var_on_part(part, v, &location) != 0 || (location == PER_ENOD && var->type != CONSTANT && pv->re);
  if (!held) return false;
  // The field variable is judged by the location bits of its value record instead of the active
  // mark used for the other variables.
  if (v == FIELD_VAR) return ((pv->flags >> 1) & 0xFFu) != 0;
  return var->active != 0;
}

// Element rows the value allocator gives type t of a record: a block part's cell type
// gets one row per cell.
int alloc_rows(const PART& p, int t) {
  // Takes the larger of the two counts because a block part may carry no element count for its
  // cells: 0 elements and 12 cells give 12 rows. The restore compares this number with what the
  // archive lists before it allocates.
  int rows = p.num_elems[t];
  if (p.structured_kind != 0 && t == p.cell_type) rows = std::max(rows, p.num_cells);
  return rows;
}

// The slot the value allocator is called with: the part's own slot, or for a skin the
// slot of its owner (which a skin keeps in gui_part_num). Falls back to a search when the
// numbers do not lead to the record; -1 when the record is in no slot.
int slot_of_record(const PART* part, int skin) {
  const int n = part->gui_part_num;
  // The number is only a hint. It must be in range and lead to this very record, compared by
  // address, before it is accepted.
  if (skin) {
    if (n >= 0 && n < part_count && Parts[static_cast<size_t>(n)] && Parts[static_cast<size_t>(n)]->skin.get() == part)
      return n;
  } else if (n >= 0 && n < MAXPART) {
    const int s = part_slot_map[n];
    if (s >= 0 && s < part_count && Parts[static_cast<size_t>(s)].get() == part) return s;
  }
  for (int s = 0; s < part_count && s < MAXPART; ++s) {
    const PART* p = Parts[static_cast<size_t>(s)].get();
    if (p != nullptr && (skin ? p->skin.get() : p) == part) return s;
  }
  return -1;
}

}  // namespace

// Writes a presence word, then five head words, then the blocks in the order of value_blocks_of. A
// variable without values costs just the one word 0 and still counts as success, so callers can
// walk all variables without asking first.
int pvar_bkup_part(FILE* file, const char* tag, const PART* part, int v) {
  (void)tag;
  const PVAR* pv = values_of(part, v);
  const FVAR* var = var_entry(v);
  const bool present = values_present(part, v, pv, var);
  READ_IO(arc_write_int(file, present ? 1 : 0));
  if (!present) return 1;
  // The location mask is the byte above the lowest flag bit. It is stored because the restore
  // needs it both to list the same blocks and to allocate the record.
  const int mask = static_cast<int>((pv->flags >> 1) & 0xFFu);
  const int32_t head[5] = {mask, static_cast<int32_t>(pv->flags & PVAR_AVERAGED), pv->has_defined, pv->has_undefined,
                           static_cast<int32_t>(pv->time)};
  READ_IO(arc_write_ints(file, head, 5));
  std::vector<float> buf;
  for (const value_block& b : value_blocks_of(*part, *var, mask)) {
    // move_block serves both directions and so takes a record it may write to. With to_buffer true
    // it only reads, which is why removing the const is acceptable here.
    move_block(const_cast<PVAR*>(pv), b, var->type, buf, true);
    READ_IO(arc_write(file, buf.data(), buf.size() * 4));
  }
  return 1;
}

// Reads what pvar_bkup_part wrote, but checks the variable, location, slot and sizes before
// allocating anything. The part's counts and the variable table must already be restored, as the
// block list is worked out from them and not read from the file.
int pvar_bkup_restore(FILE* file, const char* tag, PART* part, int skin, int v, float version) {
  (void)tag;
  (void)version;
  int32_t present;
  READ_IO(arc_read_int(file, &present));
  if (present == 0) return 1;
  if (present != 1) return bad_count("value record presence", present);
  int32_t head[5];
  READ_IO(arc_read_ints(file, head, 5));
  const FVAR* var = var_entry(v);
  if (var == nullptr || var->type == CONSTANT || part == nullptr) return bad_count("variable", v);
  const int mask = head[0];
  // The save masks the location to eight bits, so a value outside 0 to 255 cannot come from it and
  // shows that the stream is damaged or out of step.
  if (mask < 0 || mask > 0xFF) return bad_count("value location", mask);
  const int slot = slot_of_record(part, skin);
  if (slot < 0) return bad_count("value part slot", part->gui_part_num);
  // The blocks must be in the file before anything is sized for them, and the allocator
  // must not size element rows the archive does not carry.
  const std::vector<value_block> blocks = value_blocks_of(*part, *var, mask);
  const long long w = cell_floats(var->type);
  long long floats = 0;
  // The sum is kept in 64 bits, since rows times columns times floats per cell can exceed an int
  // even when each factor fits.
  for (const value_block& b : blocks) floats += static_cast<long long>(b.rows) * b.cols * w;
  if (arc_check_sized(file, kTag, floats, 4, "value") < 0) return -1;
  // Looking at the real blocks is enough because the imaginary ones have the same rows. A block
  // part with 12 cells but an element count of 20 for its cell type would be allocated 20 rows
  // while the archive lists 12, so it is refused.
  if (mask & (PER_ELEM | PER_ENOD))
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      int listed = 0;
      for (const value_block& b : blocks)
        if (b.which == 2 && b.type == t) listed = b.rows;
      if (alloc_rows(*part, t) > listed) return bad_count("element value", alloc_rows(*part, t));
    }
  if (inpvar_alloc(slot, skin, v, mask, 1) < 0) {
    VARNIX_ERROR_NAMED("pvar_bkup_restore", error_state != 0 ? error_state : ERR_MEMORY, "Calling inpvar_alloc()");
    return -1;
  }
  PVAR* pv = part->va[static_cast<size_t>(v)].get();
  if (pv == nullptr) return bad_count("variable", v);
  // Only the averaged bit is taken from the archive. The other flag bits stay as they are after
  // the allocation, so they keep describing the record that was really allocated.
  pv->flags = (pv->flags & ~PVAR_AVERAGED) | (head[1] != 0 ? PVAR_AVERAGED : 0u);
  pv->has_defined = head[2];
  pv->has_undefined = head[3];
  pv->time = static_cast<float>(head[4]);
  // One buffer is reused for all blocks. Each block is read in full before it is copied, so the
  // stream position stays right even when the record has no cell for some of the values.
  std::vector<float> buf;
  for (const value_block& b : blocks) {
    buf.assign(static_cast<size_t>(b.rows) * static_cast<size_t>(b.cols) * static_cast<size_t>(w), 0.0f);
    READ_IO(arc_read(file, buf.data(), buf.size() * 4));
    move_block(pv, b, var->type, buf, false);
  }
  return 1;
}

namespace {

// ---- the array record of one part ---------------------------------------------------------

int sum_of(const int32_t* a, int n) {
  // Adds in 64 bits and caps the result. Two counts of 2000000000 give 2147483647 here, where an
  // int sum would overflow and could look like no elements at all.
  long long s = 0;
  for (int i = 0; i < n; ++i) s += a[i];
  return s > INT_MAX ? INT_MAX : static_cast<int>(s);
}

// Multiplies the three axis counts, with negative ones taken as 0, and adds one record. Counts of
// 3, 4 and 2 give 25, and an empty axis still gives 1. The 64-bit result lets the caller refuse
// sizes beyond an int.
long long iblank_records(const PART& p) {
  long long n = 1;
  for (int a = 0; a < 3; ++a) n *= std::max(p.ijk[a].count, 0);
  return n + 1;
}

// The number of skin faces is not stored; saving and restoring both derive it from the parent.
// With dimension_state 0 the parent's border elements of types 5 and 6 count, otherwise its own
// elements of those types. So 10 and 4 give 14 face rows, and the parent's counts must be in place
// first.
int skin_face_rows(const PART& parent) {
  return parent.dimension_state == 0 ? parent.num_border_elems[5] + parent.num_border_elems[6]
                                     : parent.num_elems[5] + parent.num_elems[6];
}

// Writes exactly rows * cols items whatever the array holds. A missing array or cell becomes a
// zero, so a null array with 3 rows and 4 columns still yields 12 zero items and the reader stays
// in step.
template <class T>
int write_block(FILE* file, const FastArray2<T>* a, int rows, int cols) {
  std::vector<T> buf(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  if (a != nullptr)
    for (int r = 0; r < rows && r < a->rows; ++r)
      for (int c = 0; c < cols && c < a->cols; ++c)
        buf[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c)] = (*a)[r][c];
  return arc_write(file, buf.data(), buf.size() * sizeof(T));
}

// Reads the whole block first and then copies the cells that fit, so a smaller array does not
// shift the stream. Unlike write_block it needs a real array, allocated by the caller.
template <class T>
int read_block(FILE* file, FastArray2<T>* a, int rows, int cols) {
  std::vector<T> buf(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  if (arc_read(file, buf.data(), buf.size() * sizeof(T)) < 0) return -1;
  for (int r = 0; r < rows && r < a->rows; ++r)
    for (int c = 0; c < cols && c < a->cols; ++c)
      (*a)[r][c] = buf[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c)];
  return 1;
}

template <class A>
const FastArray2<A>* shared_block(const SharedArray<FastArray2<A>>& s) {
  return s ? s.get() : nullptr;
}

// A missing array or row is passed on as an empty row with the same column count, so the number of
// rows written does not depend on what is allocated.
int write_rows(FILE* file, const Array2<float>* a, int rows, int cols) {
  for (int r = 0; r < rows; ++r) {
    const Array1<float> none;
    const Array1<float>& row = a != nullptr && r < static_cast<int>(a->size()) ? (*a)[static_cast<size_t>(r)] : none;
    if (arc_write_vec(file, row, static_cast<size_t>(cols)) < 0) return -1;
  }
  return 1;
}

// The array must already have at least this many rows, as they are indexed without a test.
int read_rows(FILE* file, Array2<float>* a, int rows, int cols) {
  for (int r = 0; r < rows; ++r)
    if (arc_read_vec(file, (*a)[static_cast<size_t>(r)], static_cast<size_t>(cols)) < 0) return -1;
  return 1;
}

// Gives the highest variable index, not a count, so callers loop up to and including it. An empty
// table gives -1 and the loop does not run. The second bound keeps the index inside the table when
// numvars is larger.
int variable_count() { return Vars.empty() ? -1 : std::min(Vsum.numvars, static_cast<int>(Vars.size()) - 1); }

// Writes the skin as its full image, then coordinates, work cells, neighbour maps, faces, the
// values of variable 0 and the bar rows. The caller must have checked that the parent has a skin.
int save_skin(FILE* file, const PART& parent) {
  const PART& s = *parent.skin;
  unsigned char img[PART_IMAGE_BYTES];
  part_to_image(s, img);
  READ_IO(arc_write(file, img, sizeof img));
  if (s.nnode > 0) READ_IO(write_rows(file, s.coords.get(), 3, s.nnode + 1));
  const int k = std::max(s.num_elems[SKIN_WORK_TYPE], 0);
  READ_IO(arc_write_int(file, k));
  READ_IO(write_block(file, shared_block(s.ele_con[SKIN_WORK_TYPE]), k, 6));
  // The same two conditions decide in restore_skin whether the maps are read, so the flag in the
  // image and the stored cell count must agree with what is written here.
  if (s.elem_maps_built && k > 0) {
    READ_IO(write_block(file, shared_block(s.ele_map_c[SKIN_WORK_TYPE]), 5, k));
    READ_IO(write_block(file, shared_block(s.ele_map_t[SKIN_WORK_TYPE]), 5, k));
  }
  const int q = std::max(skin_face_rows(parent), 0);
  READ_IO(write_block(file, shared_block(s.ele_con[SKIN_FACE_TYPE]), q, 4));
  if (pvar_bkup_part(file, kTag, &s, 0) < 0) return -1;
  // Only the first two columns of the work cells are written. A cell with nodes 11, 12, 13, 14,
  // 15, 16 becomes the bar 11, 12 on restore.
  READ_IO(write_block(file, shared_block(s.ele_con[SKIN_WORK_TYPE]), k, 2));
  return 1;
}

}  // namespace

// The part's own counts are not repeated in this stream; the restore takes them from the record.
// Flags are written only where the record's counts cannot tell whether an array exists.
int save_part_arrays(FILE* file, const PART& p) {
  const bool fmap = p.loaded && !p.fnode_map.empty();
  READ_IO(arc_write_int(file, fmap ? 1 : 0));
  const size_t nodes = static_cast<size_t>(std::max(p.nnode, 0)) + 1;
  if (fmap) READ_IO(arc_write_vec(file, p.fnode_map, nodes));
  // The label setting is folded into the flag, so the restore can follow the flag alone. Element
  // ids work differently, see below.
  const bool ids = !p.nodeid.empty() && Node_Labels != IDS_OFF;
  READ_IO(arc_write_int(file, ids ? 1 : 0));
  if (ids) READ_IO(arc_write_vec(file, p.nodeid, nodes));
  if (p.num_border_nodes > 0) {
    READ_IO(arc_write_vec(file, p.border_map, static_cast<size_t>(p.num_border_nodes) + 1));
    if (p.border_match_built) READ_IO(arc_write_vec(file, p.border_match, static_cast<size_t>(p.num_border_nodes) + 1));
  }
  const int nb = sum_of(p.num_border_elems, NUM_BORDER_TYPES);
  if (nb > 0) {
    READ_IO(arc_write_vec(file, p.elem_border_parent_type, static_cast<size_t>(nb)));
    READ_IO(arc_write_vec(file, p.elem_border_parent_el, static_cast<size_t>(nb)));
  }
  const int nf = sum_of(p.num_feature_elems, NUM_FEATURE_TYPES);
  if (nf > 0) {
    READ_IO(arc_write_vec(file, p.elem_feature_parent_type, static_cast<size_t>(nf)));
    READ_IO(arc_write_vec(file, p.elem_feature_parent_el, static_cast<size_t>(nf)));
  }
  if (p.num_feature_nodes > 0)
    READ_IO(arc_write_vec(file, p.feature_map, static_cast<size_t>(p.num_feature_nodes) + 1));
  // The record count is written even though it follows from the axes, so the restore sizes the
  // array from the stream. A part marked as kind 2 without an iblank array still gets its place in
  // the stream.
  if (p.structured_kind == 2) {
    const long long n = iblank_records(p);
    if (n > INT_MAX) return bad_count("iblank", n);
    READ_IO(arc_write_int(file, static_cast<int32_t>(n)));
    static const Array1<IBLANK_REC> none;
    READ_IO(arc_write_vec(file, p.iblank ? *p.iblank : none, static_cast<size_t>(n)));
  }
  // With element labels off not even the flags are written. The restore tests the same global
  // setting, so it must have the same value then as it had when the archive was saved.
  if (Element_Labels != IDS_OFF)
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      if (p.num_elems[t] <= 0) continue;
      const bool has = !p.eleid[t].empty();
      READ_IO(arc_write_int(file, has ? 1 : 0));
      if (has) READ_IO(arc_write_vec(file, p.eleid[t], static_cast<size_t>(p.num_elems[t])));
    }
  for (int v = 0; v <= variable_count(); ++v)
    if (pvar_bkup_part(file, kTag, &p, v) < 0) return -1;
  if (p.nnode > 0) READ_IO(write_rows(file, p.coords.get(), 3, p.nnode + 1));
  // Each of the three arrays has its own flag, since any of them may be empty. Vertices have two
  // stored rows and their own column count; the other two have three rows with one column per node
  // plus one.
  if (p.part_type == DEVELOPED_SURFACE) {
    const Array2<float>* rows[3] = {&p.undev_coords, &p.undev_snorms, &p.undev_vertex};
    const int counts[3] = {3, 3, 2};
    const int cols[3] = {p.nnode + 1, p.nnode + 1, p.num_undev_vertex};
    for (int a = 0; a < 3; ++a) {
      const bool has = !rows[a]->empty();
      READ_IO(arc_write_int(file, has ? 1 : 0));
      if (has) READ_IO(write_rows(file, rows[a], counts[a], std::max(cols[a], 0)));
    }
  }
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    const int n = std::max(p.num_elems[t], 0);
    // A block part has no stored connectivity or neighbour maps, so its elements are skipped,
    // while its border and feature elements below are still written.
    if (p.structured_kind == 0) {
      READ_IO(write_block(file, shared_block(p.ele_con[t]), n, nodes_per_element[t]));
      // Types 3 to 14 and type 15 have separate marks for finished maps. restore_part_arrays
      // repeats this condition, so a change to the type range must be made in both places.
      const bool maps = n > 0 && ((p.elem_maps_built && t >= 3 && t <= 14) || (p.nsided_maps_built && t == 15));
      if (maps) {
        READ_IO(write_block(file, shared_block(p.ele_map_c[t]), sides_per_element[t], n));
        READ_IO(write_block(file, shared_block(p.ele_map_t[t]), sides_per_element[t], n));
      }
    }
    if (t < NUM_BORDER_TYPES)
      READ_IO(write_block(file, &p.ele_con_border[t], std::max(p.num_border_elems[t], 0), nodes_per_element[t]));
    if (t < NUM_FEATURE_TYPES)
      READ_IO(write_block(file, &p.ele_con_feature[t], std::max(p.num_feature_elems[t], 0), nodes_per_element[t]));
  }
  READ_IO(arc_write_int(file, p.skin ? 1 : 0));
  if (p.skin) return save_skin(file, p);
  return 1;
}

namespace {

// Allocates an array of a part by kind after checking that the archive still holds the
// bytes the count announces.
int alloc_checked(FILE* file, int slot, int kind, int index, long long rows, long long cols, size_t item,
                  const char* what) {
  // The size test comes before the allocation, so a damaged count fails against the bytes left in
  // the file instead of asking for a huge array. It also has to precede the narrowing to int. With
  // no rows, nothing is allocated and the result is still 1.
  if (arc_check_sized(file, kTag, rows * cols, item, what) < 0) return -1;
  if (rows <= 0) return 1;
  return inpart_alloc(slot, kind, index, static_cast<int>(rows), static_cast<int>(cols), 1);
}

int restore_skin(FILE* file, int slot, PART& parent) {
  // Creates the parent's skin record, which the next line uses directly.
  if (parts_skin_alloc(slot) < 0) return -1;
  PART& s = *parent.skin;
  unsigned char img[PART_IMAGE_BYTES];
  READ_IO(arc_read(file, img, sizeof img));
  // Scalars only: the fresh record keeps its own (empty) arrays and value tables.
  part_from_image(img, &s);
  s.srchg.reset();
  s.srchg2.reset();
  set_offset_changed(s, 1);
  if (s.nnode < 0) return bad_count("skin node", s.nnode);
  if (s.nnode > 0) {
    if (arc_check_sized(file, kTag, 3LL * (s.nnode + 1), 4, "skin node") < 0) return -1;
    if (skinpart_alloc(&s, slot, PCOORD, 0, 3, s.nnode + 1, 1) < 0) return -1;
    READ_IO(read_rows(file, s.coords.get(), 3, s.nnode + 1));
  }
  int32_t k;
  READ_IO(arc_read_int(file, &k));
  if (arc_check_sized(file, kTag, 6LL * k, 4, "skin work cell") < 0) return -1;
  // The count from the stream replaces the one in the image, because the connectivity that follows
  // has exactly k rows.
  s.num_elems[SKIN_WORK_TYPE] = k;
  if (k > 0) {
    if (skinpart_alloc(&s, slot, ELECON, SKIN_WORK_TYPE, k, 6, 1) < 0) return -1;
    READ_IO(read_block(file, s.ele_con[SKIN_WORK_TYPE].get(), k, 6));
    if (s.elem_maps_built) {
      // One test covers both maps, at 6 bytes for a pair of entries. With 100 work cells that is 5
      // * 100 * 6 = 3000 bytes, so the two allocations below need no test of their own.
      if (arc_check_sized(file, kTag, 5LL * k * 6, 1, "skin map") < 0) return -1;
      if (skinpart_alloc(&s, slot, ELEMAPC, SKIN_WORK_TYPE, 5, k, 1) < 0) return -1;
      if (skinpart_alloc(&s, slot, ELEMAPT, SKIN_WORK_TYPE, 5, k, 1) < 0) return -1;
      READ_IO(read_block(file, s.ele_map_c[SKIN_WORK_TYPE].get(), 5, k));
      READ_IO(read_block(file, s.ele_map_t[SKIN_WORK_TYPE].get(), 5, k));
    }
  }
  const int q = skin_face_rows(parent);
  if (arc_check_sized(file, kTag, 4LL * q, 4, "skin face") < 0) return -1;
  if (q > 0) {
    if (skinpart_alloc(&s, slot, ELECON, SKIN_FACE_TYPE, q, 4, 1) < 0) return -1;
    READ_IO(read_block(file, s.ele_con[SKIN_FACE_TYPE].get(), q, 4));
  }
  // The value allocator sizes element rows from the skin's counts: every count the image
  // gives must be covered by connectivity the archive carries (bar rows come below, one
  // per work cell).
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    // Work cells and bars are covered by k rows, quads by q and the other types by none. With q at
    // 12, an image that announces 13 quads is refused before the value allocator can use that
    // count.
    const int carried = t == SKIN_WORK_TYPE || t == SKIN_BAR_TYPE ? k : t == SKIN_FACE_TYPE ? q : 0;
    if (alloc_rows(s, t) < 0 || alloc_rows(s, t) > carried) return bad_count("skin element", alloc_rows(s, t));
  }
  // Only variable 0 has stored values on a skin. The listed variables get freshly allocated
  // records further down.
  if (pvar_bkup_restore(file, kTag, &s, 1, 0, BACKUP_VERSION) < 0) return -1;
  // The bar rows are read after the values because save_skin writes them last.
  if (k > 0) {
    if (arc_check_sized(file, kTag, 2LL * k, 4, "skin bar") < 0) return -1;
    if (skinpart_alloc(&s, slot, ELECON, SKIN_BAR_TYPE, k, 2, 1) < 0) return -1;
    READ_IO(read_block(file, s.ele_con[SKIN_BAR_TYPE].get(), k, 2));
  }
  // Surface traces interpolate the listed vectors and scalars on the skin's work cells:
  // each gets its values there, six nodes' worth at the variable's own location.
  const int nnode = s.nnode;
  // The node count is lowered only for the allocations below and put back after the loop. For that
  // reason failures inside the loop set status instead of returning, which would leave the skin
  // with a count of 6.
  s.nnode = 6;
  int status = 1;
  for (int pass = 0; pass < 2 && status > 0; ++pass) {
    const Array1<int>& list = pass == 0 ? Vsum.veclis : Vsum.scalis;
    const int n = pass == 0 ? Vsum.numlisvec : Vsum.numlissca;
    for (int i = 0; i < n && i < static_cast<int>(list.size()) && status > 0; ++i) {
      const int v = list[static_cast<size_t>(i)];
      const FVAR* var = var_entry(v);
      if (var == nullptr) {
        status = bad_count("listed variable", v);
      } else if (var->type != CONSTANT && inpvar_alloc(slot, 1, v, static_cast<int>(var->vref), 1) < 0) {
        VARNIX_ERROR_NAMED("pvar_bkup_restore", error_state != 0 ? error_state : ERR_MEMORY, "Calling inpvar_alloc()");
        status = -1;
      }
    }
  }
  s.nnode = nnode;
  return status;
}

}  // namespace

// Follows save_part_arrays step by step: read a flag or use a count, check the size, allocate,
// read. The slot must hold a part whose counts are restored and valid.
int restore_part_arrays(FILE* file, int slot) {
  PART& p = *Parts[static_cast<size_t>(slot)];
  // Held in 64 bits so that adding one to the node count cannot overflow before the size is
  // checked.
  const long long nodes = static_cast<long long>(p.nnode) + 1;
  int32_t flag;
  READ_IO(arc_read_int(file, &flag));
  // Whatever the record said before, loaded ends as 1 only if the archive really carries a node
  // map.
  p.loaded = 0;
  if (flag == 1) {
    if (alloc_checked(file, slot, FNODE_MAP, 0, nodes, 1, 4, "node map") < 0) return -1;
    READ_IO(arc_read_vec(file, p.fnode_map, static_cast<size_t>(nodes)));
    p.loaded = 1;
  }
  READ_IO(arc_read_int(file, &flag));
  if (flag == 1) {
    if (alloc_checked(file, slot, NODEID, 0, nodes, 1, 4, "node id") < 0) return -1;
    READ_IO(arc_read_vec(file, p.nodeid, static_cast<size_t>(nodes)));
  }
  if (p.num_border_nodes > 0) {
    const long long n = static_cast<long long>(p.num_border_nodes) + 1;
    if (alloc_checked(file, slot, BORDMAP, 0, n, 1, 4, "border node") < 0) return -1;
    READ_IO(arc_read_vec(file, p.border_map, static_cast<size_t>(n)));
    if (p.border_match_built) {
      if (alloc_checked(file, slot, BORDMATCH, 0, n, 1, 4, "border match") < 0) return -1;
      READ_IO(arc_read_vec(file, p.border_match, static_cast<size_t>(n)));
    }
  }
  const int nb = sum_of(p.num_border_elems, NUM_BORDER_TYPES);
  if (nb > 0) {
    // One allocation provides both parent arrays, and the 6 bytes per element in the size test
    // cover a type and an element number together. Feature parents are handled the same way.
    if (alloc_checked(file, slot, BORDMAP_ELEM, 0, nb, 1, 6, "border parent") < 0) return -1;
    READ_IO(arc_read_vec(file, p.elem_border_parent_type, static_cast<size_t>(nb)));
    READ_IO(arc_read_vec(file, p.elem_border_parent_el, static_cast<size_t>(nb)));
  }
  const int nf = sum_of(p.num_feature_elems, NUM_FEATURE_TYPES);
  if (nf > 0) {
    if (alloc_checked(file, slot, FEATMAP_ELEM, 0, nf, 1, 6, "feature parent") < 0) return -1;
    READ_IO(arc_read_vec(file, p.elem_feature_parent_type, static_cast<size_t>(nf)));
    READ_IO(arc_read_vec(file, p.elem_feature_parent_el, static_cast<size_t>(nf)));
  }
  if (p.num_feature_nodes > 0) {
    const long long n = static_cast<long long>(p.num_feature_nodes) + 1;
    if (alloc_checked(file, slot, FEATMAP, 0, n, 1, 4, "feature node") < 0) return -1;
    READ_IO(arc_read_vec(file, p.feature_map, static_cast<size_t>(n)));
  }
  if (p.structured_kind == 2) {
    int32_t n;
    READ_IO(arc_read_int(file, &n));
    if (alloc_checked(file, slot, IBLANKING, 0, n, 1, sizeof(IBLANK_REC), "iblank") < 0) return -1;
    if (n > 0) READ_IO(arc_read_vec(file, *p.iblank, static_cast<size_t>(n)));
  }
  if (Element_Labels != IDS_OFF)
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      if (p.num_elems[t] <= 0) continue;
      READ_IO(arc_read_int(file, &flag));
      if (flag != 1) continue;
      if (alloc_checked(file, slot, ELEID, t, p.num_elems[t], 1, 4, "element id") < 0) return -1;
      READ_IO(arc_read_vec(file, p.eleid[t], static_cast<size_t>(p.num_elems[t])));
    }
  // Values come before coordinates and connectivity in the stream, so at this point they are sized
  // from the part's counts alone.
  for (int v = 0; v <= variable_count(); ++v)
    if (pvar_bkup_restore(file, kTag, &p, 0, v, BACKUP_VERSION) < 0) return -1;
  if (p.nnode > 0) {
    if (alloc_checked(file, slot, PCOORD, 0, 3, nodes, 4, "coordinate") < 0) return -1;
    READ_IO(read_rows(file, p.coords.get(), 3, static_cast<int>(nodes)));
  }
  if (p.part_type == DEVELOPED_SURFACE) {
    const int kinds[3] = {UNDEV_COORDS, UNDEV_SNORMS, UNDEV_VERTEX};
    Array2<float>* rows[3] = {&p.undev_coords, &p.undev_snorms, &p.undev_vertex};
    const int counts[3] = {3, 3, 2};
    const long long cols[3] = {nodes, nodes, p.num_undev_vertex};
    for (int a = 0; a < 3; ++a) {
      READ_IO(arc_read_int(file, &flag));
      // Without columns the save put no floats after the flag, so skipping here loses nothing and
      // keeps the stream in step.
      if (flag != 1 || cols[a] <= 0) continue;
      // The vertex rows are allocated three deep, as the developed-surface code keeps them.
      if (alloc_checked(file, slot, kinds[a], 0, 3, cols[a], 4, "developed surface") < 0) return -1;
      READ_IO(read_rows(file, rows[a], counts[a], static_cast<int>(cols[a])));
    }
  }
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    // Types without elements had no bytes written, so the tests for positive counts here match the
    // unconditional writes of the save.
    const int n = p.num_elems[t];
    if (p.structured_kind == 0 && n > 0) {
      if (alloc_checked(file, slot, ELECON, t, n, nodes_per_element[t], 4, "connectivity") < 0) return -1;
      READ_IO(read_block(file, p.ele_con[t].get(), n, nodes_per_element[t]));
      const bool maps = (p.elem_maps_built && t >= 3 && t <= 14) || (p.nsided_maps_built && t == 15);
      if (maps) {
        const int sides = sides_per_element[t];
        // The test covers both maps together at 6 bytes per side, which is why the second
        // allocation goes straight to inpart_alloc.
        if (alloc_checked(file, slot, ELEMAPC, t, sides, n, 6, "neighbour map") < 0) return -1;
        if (inpart_alloc(slot, ELEMAPT, t, sides, n, 1) < 0) return -1;
        READ_IO(read_block(file, p.ele_map_c[t].get(), sides, n));
        READ_IO(read_block(file, p.ele_map_t[t].get(), sides, n));
      }
    }
    if (t < NUM_BORDER_TYPES && p.num_border_elems[t] > 0) {
      if (alloc_checked(file, slot, ELEBORD, t, p.num_border_elems[t], nodes_per_element[t], 4, "border element") < 0)
        return -1;
      READ_IO(read_block(file, &p.ele_con_border[t], p.num_border_elems[t], nodes_per_element[t]));
    }
    if (t < NUM_FEATURE_TYPES && p.num_feature_elems[t] > 0) {
      if (alloc_checked(file, slot, ELEFEAT, t, p.num_feature_elems[t], nodes_per_element[t], 4, "feature element") < 0)
        return -1;
      READ_IO(read_block(file, &p.ele_con_feature[t], p.num_feature_elems[t], nodes_per_element[t]));
    }
  }
  READ_IO(arc_read_int(file, &flag));
  if (flag == 1) return restore_skin(file, slot, p);
  return 1;
}

namespace {

// ---- part summaries -----------------------------------------------------------------------

void pack_summary(const PART& p, int32_t s[PART_SUMMARY_INTS]) {
  // The index of each word is part of the archive format. The scalar words fill 0 to 28; element
  // counts start at 29, border counts at 45 and feature counts at 52. unpack_summary uses the same
  // indices.
  s[0] = p.gui_part_num;
  s[1] = static_cast<int32_t>(p.file_lab_num);
  s[2] = static_cast<int32_t>(p.file_seq_num);
  s[3] = static_cast<int32_t>(p.from_block);
  s[4] = p.sweep_source_lab;
  s[5] = p.part_type;
  s[6] = p.has_nsided;
  s[7] = p.dimension_state;
  s[8] = p.n3s_derived;
  s[9] = p.elem_maps_built;
  s[10] = p.nsided_maps_built;
  s[11] = p.nnode;
  s[12] = static_cast<int32_t>(p.periodic_info.frame);
  s[13] = static_cast<int32_t>(p.periodic_info.second);
  s[14] = static_cast<int32_t>(p.periodic_info.instance);
  s[15] = p.periodic_source;
  s[16] = p.feature_params[1];
  s[17] = p.num_border_nodes;
  s[18] = p.num_feature_nodes;
  s[19] = p.elem_maps_built2;
  s[20] = p.num_undev_vertex;
  s[21] = p.structured_kind;
  s[22] = p.cell_type;
  s[23] = p.num_cells;
  s[24] = p.num_cell_elems;
  s[25] = p.free_axes[0];
  s[26] = p.free_axes[1];
  s[27] = p.iblank_select;
  s[28] = p.geom_changed;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) s[29 + t] = p.num_elems[t];
  for (int t = 0; t < NUM_BORDER_TYPES; ++t) s[45 + t] = p.num_border_elems[t];
  for (int t = 0; t < NUM_FEATURE_TYPES; ++t) s[52 + t] = p.num_feature_elems[t];
}

// The counts that size the part's arrays are checked here, before any is used.
int unpack_summary(const int32_t s[PART_SUMMARY_INTS], PART* p) {
  // These counts may not be INT_MAX, because array sizes are formed as count + 1: 2147483647 nodes
  // would overflow. The checks all come before the first assignment, so a refused summary leaves
  // the record unchanged.
  const int counts[] = {s[11], s[17], s[18], s[20], s[23], s[24]};
  for (int c : counts)
    if (c < 0 || c == INT_MAX) return bad_count("part summary", c);
  for (int i = 29; i < PART_SUMMARY_INTS; ++i)
    if (s[i] < 0) return bad_count("part element", s[i]);
  if (s[22] < 0 || s[22] >= NUM_ELEMENT_TYPES) return bad_count("cell type", s[22]);
  p->gui_part_num = s[0];
  p->file_lab_num = static_cast<uint32_t>(s[1]) & 0x7FFFu;
  p->file_seq_num = static_cast<uint32_t>(s[2]) & 0x7FFFu;
  p->from_block = static_cast<uint32_t>(s[3]) & 1u;
  // A label of -1 is stored with all bits set; its low 15 bits turn back into -1. The unsigned
  // members above and below are cut to their field widths in the same way, without a sign.
  p->sweep_source_lab = sign15(static_cast<uint32_t>(s[4]));
  p->part_type = s[5];
  p->has_nsided = s[6];
  p->dimension_state = s[7];
  p->n3s_derived = s[8] == 2 ? 1 : s[8];
  p->elem_maps_built = s[9];
  p->nsided_maps_built = s[10];
  p->nnode = s[11];
  p->periodic_info.frame = static_cast<uint32_t>(s[12]) & 0x3FFu;
  p->periodic_info.second = static_cast<uint32_t>(s[13]) & 0x3FFu;
  p->periodic_info.instance = static_cast<uint32_t>(s[14]) & 0x3FFu;
  p->periodic_source = s[15];
  p->feature_params[1] = s[16];
  p->num_border_nodes = s[17];
  p->num_feature_nodes = s[18];
  p->elem_maps_built2 = s[19];
  p->num_undev_vertex = s[20];
  p->structured_kind = s[21];
  p->cell_type = s[22];
  p->num_cells = s[23];
  p->num_cell_elems = s[24];
  p->free_axes[0] = s[25];
  p->free_axes[1] = s[26];
  p->iblank_select = s[27];
  p->geom_changed = s[28];
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) p->num_elems[t] = s[29 + t];
  for (int t = 0; t < NUM_BORDER_TYPES; ++t) p->num_border_elems[t] = s[45 + t];
  for (int t = 0; t < NUM_FEATURE_TYPES; ++t) p->num_feature_elems[t] = s[52 + t];
  return 1;
}

}  // namespace

int save_part_summary(FILE* file, const PART& p) {
  int32_t s[PART_SUMMARY_INTS];
  pack_summary(p, s);
  // The number of words goes first, which lets the restore accept a shorter summary and refuse a
  // longer one.
  READ_IO(arc_write_int(file, PART_SUMMARY_INTS));
  READ_IO(arc_write_ints(file, s, PART_SUMMARY_INTS));
  // The transform is 4 rows of 32 bytes, 128 in all, and the translation takes 24. They are
  // written as raw memory, unlike the words above.
  READ_IO(arc_write(file, p.periodic_transform, 128));
  READ_IO(arc_write(file, p.periodic_translation, 24));
  READ_IO(arc_write_int(file, p.border_match_built));
  // The middle feature parameter already travels as word 16 of the summary, so just the first and
  // the third follow here.
  const int32_t words[3] = {p.feature_params[0], p.feature_params[2], 0};
  READ_IO(arc_write_ints(file, words, 2));
  READ_IO(arc_write_float(file, p.geom_time));
  READ_IO(arc_write(file, p.description, 80));
  unsigned char axes[AXIS_IMAGE_BYTES];
  // The function takes axes it may change, but in this direction it only reads them, so removing
  // the const leaves the part untouched.
  axes_image(image_io(axes, image_io::to_image), const_cast<IJK_AXIS*>(p.ijk));
  READ_IO(arc_write(file, axes, sizeof axes));
  READ_IO(arc_write_int(file, p.normal_cached));
  READ_IO(arc_write(file, p.plane_normal, 24));
  return 1;
}

int restore_part_summary(FILE* file, int slot) {
  PART& p = *Parts[static_cast<size_t>(slot)];
  int32_t n;
  READ_IO(arc_read_int(file, &n));
  if (n < 0 || n > PART_SUMMARY_INTS) return bad_count("part summary", n);
  // Starting from zeros gives words absent from a shorter summary the value 0. A summary of 29
  // words would restore a part with no elements of any kind.
  int32_t s[PART_SUMMARY_INTS] = {};
  READ_IO(arc_read_ints(file, s, static_cast<size_t>(n)));
  if (unpack_summary(s, &p) < 0) return -1;
  READ_IO(arc_read(file, p.periodic_transform, 128));
  READ_IO(arc_read(file, p.periodic_translation, 24));
  READ_IO(arc_read_int(file, &p.border_match_built));
  READ_IO(arc_read_int(file, &p.feature_params[0]));
  READ_IO(arc_read_int(file, &p.feature_params[2]));
  READ_IO(arc_read_float(file, &p.geom_time));
  READ_IO(arc_read(file, p.description, 80));
  // The 80 bytes come straight from the file, so the last one is forced to zero. A description can
  // therefore hold at most 79 characters.
  p.description[79] = '\0';
  unsigned char axes[AXIS_IMAGE_BYTES];
  READ_IO(arc_read(file, axes, sizeof axes));
  axes_image(image_io(axes, image_io::from_image), p.ijk);
  READ_IO(arc_read_int(file, &p.normal_cached));
  READ_IO(arc_read(file, p.plane_normal, 24));
  // The axis image carries no index maps, so a block part has them set again from the min, max and
  // step of its three axes. The node count is put back afterwards so that the archived one holds,
  // since the arrays in the stream are sized by it.
  if (p.structured_kind != 0) {
    const IJK_AXIS* a = p.ijk;
    const int nnode = p.nnode;
    if (block_set_orig_index_maps(slot, a[0].min, a[0].max, a[0].step, a[1].min, a[1].max, a[1].step, a[2].min,
                                  a[2].max, a[2].step, 0) < 0)
      return -1;
    p.nnode = nnode;
  }
  return 1;
}

}  // namespace varnix
