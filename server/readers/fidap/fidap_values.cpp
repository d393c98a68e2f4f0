/*
 * Turns a block index, or a variable, and a step into a file position and reads the numbers
 * standing there. Whole-block reads open the file for themselves, read one step and, when the
 * fraction calls for it, blend in the next. Coordinate updates go through the vector read into a
 * shared scratch array and from there into the parts. Single-node queries seek straight to their
 * fields through the cached handle, which must be open before the value is asked for. The
 * positions rest on the offsets and sizes left by the results scan, so that scan has to come
 * first.
 */
#include "server/readers/fidap/fidap_values.h"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "server/core/error.h"
#include "server/native/data_files.h"
#include "server/native/part_coords.h"
#include "server/readers/fidap/fidap_geometry.h"
#include "server/readers/fidap/fidap_results.h"
#include "server/readers/fidap/fidap_state.h"
#include "server/readers/fixed_columns.h"
#include "server/readers/reader_parts.h"
#include "server/store/active_parts.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

/*
 * A value block of v values is v fields of 16 characters, five to a line, every line
 * ending in the same p characters (measured on its first line): field i stands
 * 16 i + (i div 5) p bytes after the block's position. A field is a number only when it
 * holds an upper-case 'E'; otherwise it reads 0.
 */

namespace varnix {

namespace {

using ::varnix::reader_text::out;

// The results scan writes the same 16 and 5 as plain numbers when it skips blocks and measures
// line ends, so the two places must change together.
constexpr int kFieldWidth = 16;
constexpr int kPerLine = 5;
// At or below this fraction a read stays with the one step: 0.005 returns its values unblended. It
// also keeps a read at the last step from seeking a step that does not exist.
constexpr float kSingleStepTolerance = 0.01f;

// How a failed block read is told: by the scalar read's lines, or by the vector read's
// error blocks (for its first or its second step).
enum class Teller { Scalar, VectorFirst, VectorSecond };

// One run of `count` value fields at pos into out[0..count-1]; the file is left after it.
// 0, 1 or 3 after the teller's message.
int read_run(std::FILE* file, int64_t pos, int64_t count, float* out_values, Teller who) {
  const bool vector = who != Teller::Scalar;
  // A failed seek is folded into p == 0, the result for a line end that cannot be measured, so
  // both leave by the same error path.
  const int p = fseeko(file, static_cast<off_t>(pos), SEEK_SET) == 0 ? fidap_value_line_end(file, count) : 0;
  if (p == 0) {
    if (vector) VARNIX_ERROR_NAMED("readfidap_vect", ERR_READ, "reading extra chars");
    return 3;
  }
  const int r = read_fixed_fields_to_floats(file, count, kPerLine, kFieldWidth, p, true, out_values);
  // Result 1 is passed on as a memory failure; the other nonzero results become read error 3.
  if (r == 1) {
    if (!vector) out("Error getting Cbuf\n");
    else
      VARNIX_ERROR_NAMED("readfidap_vect", ERR_MEMORY, who == Teller::VectorFirst ? "allocating Cbuf" : "reading Cbuf");
    return 1;
  }
  if (r != 0) {
    if (!vector) out("Error reading scalar\n");
    else VARNIX_ERROR_NAMED("readfidap_vect", ERR_READ, "reading vector");
    return 3;
  }
  return 0;
}

// Whether `values` fields of 16 characters can stand between pos and the file's end.
bool fits_in_file(std::FILE* file, int64_t pos, int64_t values) {
  // This is a lower bound, since line ends are not counted: 100 bytes leave room for at most 6
  // fields. Dividing the room avoids multiplying a large count. The file is left at its end, so
  // the caller has to seek again.
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  const int64_t end = static_cast<int64_t>(ftello(file));
  return pos >= 0 && values <= (end - pos) / kFieldWidth;
}

// A vector or coordinates block at step s into records (3 floats a node, from node 1).
int read_vector_records(std::FILE* file, const FidapBlock& b, int step, float* records, Teller who) {
  const int64_t n = fidap_nnodes;
  const bool coords = b.kind == FIDAP_COO;
  const int m = coords ? fidap_ncoord_blocks : fidap_nvel_comps;
  const int64_t pos = fidap_block_position(b, step);
  // The block's fields must lie in the file before they size the work array.
  if (!fits_in_file(file, pos, n * m)) {
    VARNIX_ERROR_NAMED("readfidap_vect", ERR_READ, "reading vector");
    return 3;
  }
  Array1<float> work;
  if (D1CALLOC(work, static_cast<size_t>(n * m), "readfidap_vect") < 0) return 1;
  if (!coords) {
    if (int r = read_run(file, pos, n * m, work.data(), who); r != 0) return r;
  } else {
    // Coordinates are stored one direction after another, each sub-block holding one value for
    // every node. A run leaves the file at its end, so the next line read is the next header and
    // the position after it starts the next run.
    for (int c = 0; c < m; ++c) {
      char header[FIDAP_LINE_CAP];
      // Every sub-block after the first follows its own header line.
      if (c > 0 && fidap_read_line(file, header) != 0) {
        VARNIX_ERROR_NAMED("readfidap_vect", ERR_READ, "reading vector");
        return 3;
      }
      const int64_t at = c == 0 ? pos : static_cast<int64_t>(ftello(file));
      if (int r = read_run(file, at, n, work.data() + c * n, who); r != 0) return r;
    }
  }
  const float* w = work.data();
  // Records have three components whatever the file has: a missing third one is set to 0, and
  // components past the third are read but dropped.
  const int take = std::min(m, 3);
  for_record_ranges(n, [&](int64_t a, int64_t e) {
    for (int64_t k = a; k < e; ++k) {
      // Node index k counts from 0 and goes to record k + 1, so the first three floats of the
      // caller's array are never written.
      float* rec = records + 3 * (k + 1);
      for (int c = 0; c < 3; ++c) {
        // With 4 nodes and 2 components, node index 2 takes its coordinates from work entries 2
        // and 6, but its velocity from entries 4 and 5.
        if (c >= take) rec[c] = 0.0f;
        else rec[c] = coords ? w[c * n + k] : w[k * m + c];
      }
    }
  });
  return 0;
}

// A handle of its own for each whole-block read leaves the cached handle's position alone and is
// closed on every return path.
FidapFile open_values_file() { return FidapFile(std::fopen(fidap_file_path, "rb")); }

// The block a read asks for, when it holds values of that read's kind.
const FidapBlock* block_for_read(int record, bool vector, const char* who) {
  const FidapBlock* b = fidap_block_at(record);
  // Coordinates count as vectors here. A kind mismatch is refused because the two reads take
  // different numbers of fields and fill arrays of different sizes.
  const bool of_vectors = b != nullptr && (b->kind == FIDAP_VEL || b->kind == FIDAP_VEC || b->kind == FIDAP_COO);
  if (b == nullptr || of_vectors != vector || fidap_nnodes < 1) {
    report_errorf(who, __FILE__, __LINE__, ERR_READ, "No FIDAP %s block %d", vector ? "vector" : "scalar", record);
    return nullptr;
  }
  return b;
}

// The coordinates of the step into the chosen parts; `who` names the update in its block.
template <class EachSlot>
int update_coords(int step, float fraction, const char* who, EachSlot each_slot) {
  const float x = get_tspan_cur_step(0, 0);
  const int64_t n = fidap_nnodes;
  const FidapBlock* b = fidap_block_at(fidap_coord_block);
  if (b == nullptr || b->kind != FIDAP_COO || n < 1) {
    report_error(who, __FILE__, __LINE__, ERR_READ, "The FIDAP data set has no coordinates block");
    return error_state;
  }
  // The allocator takes an int, so the size is checked in 64 bits before the cast; the largest
  // node count that passes is 715827881. The extra record is the unused one at index 0.
  if (3 * n + 3 > INT32_MAX || temp_array_alloc(T_SCAL, static_cast<int>(3 * n + 3), 0, 0) < 0) {
    report_error(who, __FILE__, __LINE__, ERR_MEMORY, "allocating memory for the component update array");
    return error_state;
  }
  // The whole read ends before any part is touched, so a failure leaves the parts as they were.
  // The blend uses the other scratch array, scal2, and so does not overwrite this one.
  if (int r = readfidap_vect(fidap_coord_block, temp_arrays.scal.data(), step, fraction); r != 0) return r;
  // The view needs gcoord_rec to be exactly three floats without padding, so that record k begins
  // at float 3k.
  const std::span<const gcoord_rec> records(reinterpret_cast<const gcoord_rec*>(temp_arrays.scal.data()),
                                            static_cast<size_t>(n) + 1);
  each_slot([&](int slot) {
    PART* p = part_at(slot);
    if (p == nullptr || !part_takes_step_coordinates(*p, x)) return;
    update_part_coords_from_records(slot, records);
    // The stamp is the current step, not the step and fraction passed in; a later update at the
    // same step uses it to pass the part by.
    p->geom_time = x;
  });
  return 0;
}

}  // namespace

int readfidap_scal(int record, float* values, int step, float fraction) {
  const FidapBlock* b = block_for_read(record, false, "readfidap_scal");
  if (b == nullptr) return 3;
  FidapFile file = open_values_file();
  if (!file) {
    out("Couldn't open file.\n");
    return 2;
  }
  const int64_t n = fidap_nnodes;
  // Entry 0 is left unwritten, so the caller's array needs one float more than there are nodes.
  if (int r = read_run(file.get(), fidap_block_position(*b, step), n, values + 1, Teller::Scalar); r != 0) return r;
  if (fraction > kSingleStepTolerance) {
    if (n + 1 > INT32_MAX || temp_array_alloc(T_SCAL2, static_cast<int>(n + 1), 0, 0) < 0) {
      out("Couldn't allocate space for scalar2.\n");
      return 1;
    }
    float* next = temp_arrays.scal2.data();
    if (int r = read_run(file.get(), fidap_block_position(*b, step + 1), n, next + 1, Teller::Scalar); r != 0) return r;
    for_record_ranges(n, [&](int64_t a, int64_t e) {
      // The range counts nodes from 0 with its end excluded, while the values count from 1. With
      // fraction 0.25, values 2 and 6 blend to 3.
      for (int64_t k = a + 1; k <= e; ++k) values[k] = values[k] + fraction * (next[k] - values[k]);
    });
  }
  return 0;
}

int readfidap_vect(int record, float* values, int step, float fraction) {
  const FidapBlock* b = block_for_read(record, true, "readfidap_vect");
  if (b == nullptr) return 3;
  FidapFile file = open_values_file();
  if (!file) {
    out("Couldn't open file.\n");
    return -1;
  }
  if (int r = read_vector_records(file.get(), *b, step, values, Teller::VectorFirst); r != 0) return r;
  if (fraction > kSingleStepTolerance) {
    const int64_t n = fidap_nnodes;
    if (3 * n + 3 > INT32_MAX || temp_array_alloc(T_SCAL2, static_cast<int>(3 * n + 3), 0, 0) < 0) {
      VARNIX_ERROR_NAMED("readfidap_vect", ERR_MEMORY, "Can not allocate memory to do vector interpolation");
      return error_state;
    }
    float* next = temp_arrays.scal2.data();
    // The second step is read into scal2, so the caller must not pass that array as its output. If
    // this read fails, the output still holds the first step's values.
    if (int r = read_vector_records(file.get(), *b, step + 1, next, Teller::VectorSecond); r != 0) return r;
    for_record_ranges(n, [&](int64_t a, int64_t e) {
      // A range of nodes 0 to 2, end excluded, covers floats 3 to 8, the records of nodes 1 and 2.
      for (int64_t k = 3 * (a + 1); k < 3 * (e + 1); ++k)
        values[k] = (1.0f - fraction) * values[k] + fraction * next[k];
    });
  }
  return 0;
}

float get_fidap_node_value(int n, int v, float dx, float dy, float dz, int step) {
  std::FILE* file = fidap_cached_file;
  const FidapBlock* b = fidap_block_of_variable(v);
  const FVAR* f = var_entry(v);
  // The handle is not opened here: without an earlier fidap_open_cached the result is undef_value.
  // The node check keeps the seeks below inside the block.
  if (file == nullptr || b == nullptr || f == nullptr || n < 1 || n > fidap_nnodes) return undef_value;
  const int64_t pos = fidap_block_position(*b, step);
  // The line end is measured again on each call, from the block's first line, because every field
  // offset below depends on it.
  const int p = fseeko(file, static_cast<off_t>(pos), SEEK_SET) == 0
                    ? fidap_value_line_end(file, fidap_block_values(b->kind))
                    : 0;
  if (p == 0) return undef_value;
  auto field = [&](int64_t i, float* value) {
    char text[kFieldWidth];
    if (fseeko(file, static_cast<off_t>(pos + fixed_field_offset(i, kPerLine, kFieldWidth, p)), SEEK_SET) != 0 ||
        std::fread(text, 1, kFieldWidth, file) != kFieldWidth)
      return false;
    *value = fixed_value(text, kFieldWidth);
    return true;
  };
  if (f->type != VECTOR) {
    float value = 0.0f;
    return field(n - 1, &value) ? value : undef_value;
  }
  const int m = fidap_nvel_comps;
  float u[3] = {0.0f, 0.0f, 0.0f};
  // Components of a node stand side by side: with three per node, node 7 has fields 18, 19 and 20.
  // When p is 1, field 18 lies 288 + 3 = 291 bytes into the block.
  for (int c = 0; c < std::min(m, 3); ++c)
    if (!field(static_cast<int64_t>(n - 1) * m + c, &u[c])) return undef_value;
  // The direction is used as given, without scaling to unit length: direction (0, 0, 2) doubles
  // the third component.
  if (dx != 0.0f || dy != 0.0f || dz != 0.0f) return dx * u[0] + dy * u[1] + dz * u[2];
  return std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
}

std::FILE* fidap_open_cached(int* was_open) {
  if (fidap_cached_file != nullptr) {
    *was_open = 1;
    return fidap_cached_file;
  }
  *was_open = 0;
  // With no geometry loaded nothing is opened, and the caller gets nullptr just as for a failed
  // open.
  fidap_cached_file = fidap_loaded ? std::fopen(fidap_file_path, "rb") : nullptr;
  return fidap_cached_file;
}

void fidap_close_cached(int close_it) {
  if (close_it && fidap_cached_file != nullptr) std::fclose(fidap_cached_file);
  // The pointer is cleared in both cases, so the next query opens a new handle.
  fidap_cached_file = nullptr;
}

int fidap_part_node_value(int slot, int node, int v, int, float dx, float dy, float dz, int step, float* value) {
  const PART* p = part_at(slot);
  // Node numbers count from 1 and index the map directly, so entry 0 is never used and the last
  // valid node is size - 1.
  if (p == nullptr || node < 1 || static_cast<size_t>(node) >= p->fnode_map.size()) {
    VARNIX_ERRORF(ERR_BAD_PART, "No node %d in part slot %d", node, slot);
    return ERR_BAD_PART;
  }
  int was_open = 0;
  if (fidap_open_cached(&was_open) == nullptr) {
    VARNIX_ERRORF(ERR_READ, "Couldn't open the FIDAP file %s", fidap_file_path);
    return ERR_READ;
  }
  *value = get_fidap_node_value(p->fnode_map[static_cast<size_t>(node)], v, dx, dy, dz, step);
  // Only a handle opened by this call is closed; one kept by a running query stays for its next
  // step. An unreadable value still returns 0, with undef_value in *value.
  if (!was_open) fidap_close_cached(1);
  return 0;
}

int update_fidap_coords(int step, float fraction) {
  return update_coords(step, fraction, "update_fidap_coords", [](auto take) {
    for (int s = 0; s < part_count; ++s) take(s);
  });
}

int update_fidap_coords_by_parts(int count, const int* slots, int step, float fraction) {
  // The block is read even when the list is empty or null, so a read error is reported then too.
  // Slots outside the part table are skipped without an error.
  return update_coords(step, fraction, "update_fidap_coords_by_parts", [&](auto take) {
    for (int i = 0; i < count && slots != nullptr; ++i)
      if (slots[i] >= 0 && slots[i] < part_count) take(slots[i]);
  });
}

}  // namespace varnix
