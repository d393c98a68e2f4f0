#include "server/readers/pelko4/pelko4_geometry.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <type_traits>

#include "server/core/connections.h"
#include "server/core/loops.h"
#include "server/core/wire.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/file_parts.h"
#include "server/readers/pelko4/bank_buffer.h"
#include "server/readers/pelko4/element_lists.h"
#include "server/readers/pelko4/part_nodes.h"
#include "server/readers/pelko4/pelko4_assembly.h"
#include "server/readers/pelko4/pelko4_records.h"
#include "server/readers/pelko4/pelko4_state.h"
#include "server/readers/pelko4/scratch_cache.h"
#include "server/readers/pelko4/text_sections.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"

/*
 * The file, in each of its three forms: an optional "2d" marker, two description lines,
 * five counts (polygons, solids, nodes, polygon node-list length, solid face-list length),
 * the node coordinates, the polygons' part ids, the polygon node list and, when there are
 * solids, the solid face list. ASCII writes the marker and the descriptions as lines, the
 * counts in free format, the coordinates in 12-character fields two nodes to a line and
 * the integers in 8-character fields ten to a line; C binary writes 80-byte strings and
 * 4-byte values; Fortran binary the same in records (the marker, the two descriptions as
 * one record of 160 bytes, the counts, then one record per section).
 *
 * The stream is read in two passes: the coordinates are stepped over, the polygons and
 * solids read and checked, then the coordinates read. Nothing of the part table changes
 * until every section has been read and checked.
 */

namespace varnix {

namespace {

using ::varnix::reader_text::out;

constexpr int kDescLines = 2;
constexpr int kBankPolygons = 100000;

struct Stream {
  std::FILE* f = nullptr;
  ~Stream() { close(); }
  void close() {
    if (f != nullptr) std::fclose(f);
    f = nullptr;
  }
};

bool is_2d_marker(const char* s) { return (s[0] == '2') && (s[1] == 'd' || s[1] == 'D'); }

bool read_bytes(std::FILE* f, void* dst, size_t n) { return n == 0 || std::fread(dst, 1, n, f) == n; }
bool skip_bytes(std::FILE* f, long n) { return std::fseek(f, n, SEEK_CUR) == 0; }

// count 4-byte words, reversed under the swapbytes option unless `reverse` is false (the
// caller then reverses each word where it reads it).
bool read_words(std::FILE* f, void* dst, size_t count, bool reverse = true) {
  if (!read_bytes(f, dst, 4 * count)) return false;
  if (swap_bytes && reverse) reverse_words(dst, count);
  return true;
}

bool counts_fit(std::FILE* f, int form, const int c[5]);

// The counts name polygons, nodes and a polygon list, and what they name fits the file.
bool counts_say_file(std::FILE* f, int form, const int c[5]) {
  return c[0] > 0 && c[2] > 0 && c[3] > 0 && counts_fit(f, form, c);
}

// The six tests, ASCII first.
int recognise(std::FILE* f) {
  char line[HEADER_LINE_CAP] = {};
  if (read_header_line(f, line) == 0) {
    if (is_2d_marker(line)) return ASCII_FILE;
    int c[5] = {};
    if (read_header_line(f, line) == 0 && std::fscanf(f, "%d %d %d %d %d", &c[0], &c[1], &c[2], &c[3], &c[4]) == 5 &&
        counts_say_file(f, ASCII_FILE, c))
      return ASCII_FILE;
  }
  char s[80];
  int c[5] = {};
  std::rewind(f);
  std::clearerr(f);
  if (skip_bytes(f, 4) && read_bytes(f, s, 80)) {
    if (is_2d_marker(s)) return FORTRANBIN;
    if (read_bytes(f, s, 80) && skip_bytes(f, 8) && read_words(f, c, 5) && counts_say_file(f, FORTRANBIN, c))
      return FORTRANBIN;
  }
  std::rewind(f);
  std::clearerr(f);
  if (read_bytes(f, s, 80)) {
    if (is_2d_marker(s)) return CBIN;
    if (read_bytes(f, s, 80) && read_words(f, c, 5) && counts_say_file(f, CBIN, c)) return CBIN;
  }
  return -1;
}

// A description text without leading blanks and without trailing blanks and line ends.
void trimmed(const char* text, size_t n, char* dst) {
  size_t a = 0, b = strnlen(text, n);
  while (a < b && text[a] == ' ') ++a;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\r' || text[b - 1] == '\n' || text[b - 1] == '\0')) --b;
  const size_t len = std::min<size_t>(b - a, GEN_DESC_CAP - 1);
  std::memcpy(dst, text + a, len);
  dst[len] = '\0';
}

// The marker (stepped over) and the two description lines. 0 or 3.
int read_description(std::FILE* f, int form, char desc[kDescLines][GEN_DESC_CAP]) {
  char first[HEADER_LINE_CAP] = {};
  bool marker = false;
  if (form == ASCII_FILE) {
    marker = read_header_line(f, first) == 0 && is_2d_marker(first);
  } else {
    char s[80];
    marker = (form == FORTRANBIN ? skip_bytes(f, 4) : true) && read_bytes(f, s, 80) && is_2d_marker(s);
  }
  std::rewind(f);
  std::clearerr(f);
  if (marker && !(form == ASCII_FILE ? read_header_line(f, first) == 0 : skip_bytes(f, form == FORTRANBIN ? 88 : 80)))
    return 3;
  if (form == ASCII_FILE) {
    for (int l = 0; l < kDescLines; ++l) {
      char line[HEADER_LINE_CAP] = {};
      if (read_header_line(f, line) != 0) return 3;
      trimmed(line, sizeof line, desc[l]);
    }
    return 0;
  }
  char s[160];
  if ((form == FORTRANBIN && !skip_bytes(f, 4)) || !read_bytes(f, s, 160) || (form == FORTRANBIN && !skip_bytes(f, 4)))
    return 3;
  trimmed(s, 80, desc[0]);
  trimmed(s + 80, 80, desc[1]);
  return 0;
}

// The five counts. 0 or 3.
int read_counts(std::FILE* f, int form, int c[5]) {
  if (form == ASCII_FILE) {
    if (std::fscanf(f, "%d %d %d %d %d", &c[0], &c[1], &c[2], &c[3], &c[4]) != 5) return 3;
    skip_line_rest(f);
    return 0;
  }
  const int frame = form == FORTRANBIN ? 4 : 0;
  return skip_bytes(f, frame) && read_words(f, c, 5) && skip_bytes(f, frame) ? 0 : 3;
}

// Counts that fit what the file holds: every node and every list entry takes its bytes
// beyond the line ends and record frames, and every solid ends its faces in the face
// list with a negated one (a solid count past the list would size the solid records by
// nothing the file holds).
bool counts_fit(std::FILE* f, int form, const int c[5]) {
  for (int i = 0; i < 5; ++i)
    if (c[i] < 0) return false;
  if (c[1] > c[4]) return false;
  const int64_t lists = static_cast<int64_t>(c[0]) + c[3] + (c[1] > 0 ? c[4] : 0);
  const int64_t bytes = form == ASCII_FILE ? 36 * static_cast<int64_t>(c[2]) + 8 * lists
                                           : 12 * static_cast<int64_t>(c[2]) + 4 * lists +
                                                 (form == FORTRANBIN ? 8 * (2 + (c[1] > 0 ? 1 : 0)) : 0);
  return bytes <= geom_bytes_left(f);
}

// count 4-byte words into dst (left in the file's byte order), `piece` words at a time,
// taken(done) called after each piece with the words read so far, so that the caller
// passes over each piece while it is in the cache.
template <class Taken>
bool read_words_in_pieces(std::FILE* f, void* dst, size_t count, size_t piece, Taken&& taken) {
  for (size_t done = 0; done < count;) {
    const size_t k = std::min(piece, count - done);
    if (!read_words(f, static_cast<char*>(dst) + 4 * done, k, false)) return false;
    done += k;
    taken(done);
  }
  return true;
}

// Words a piece of the polygon node list.
constexpr size_t kListPiece = 1 << 16;

// One integer section into the cache kind, its words left in the file's byte order when
// `reverse` is false. With `lead`, the section is the polygon node list, the pass over its
// leading plain quads taken as it is read. 0, 1 or 3.
int read_int_section(std::FILE* f, int form, int kind, int count, bool reverse = true, bool lead = false) {
  if (count <= 0) return 0;
  // Every entry is read before it is used: the array is not cleared.
  if (pelko4_temp_array(kind, count, 0, 0) < 0) return 1;
  int32_t* dst = pelko4_ints(kind);
  if (form == ASCII_FILE) {
    const int r = read_int_fields(f, count, dst);
    if (r == 0 && lead) pelko4_lead_take(count);
    return r;
  }
  const int frame = form == FORTRANBIN ? 4 : 0;
  const size_t n = static_cast<size_t>(count);
  auto words = [&] {
    if (!lead) return read_words(f, dst, n, reverse);
    return read_words_in_pieces(f, dst, n, kListPiece,
                                [](size_t done) { pelko4_lead_take(static_cast<int64_t>(done)); });
  };
  if (!skip_bytes(f, frame) || !words() || !skip_bytes(f, frame)) {
    out("Error reading coordinates\n");
    return 3;
  }
  return 0;
}

// The polygon node list (left in the file's byte order when `reversed`): in a binary file
// whose rows are written ahead, read straight into the parts' rows, so that the list is
// copied once, into the rows the parts take; else, or when a polygon is not a plain quad,
// read from its start into the cache kind, the pass over its leading plain quads taken as
// it is read (rows no longer written ahead). 0, 1 or 3.
int read_polygon_list(std::FILE* f, int form, bool reversed) {
  const int count = pelko4_npoly_conn;
  if (form != ASCII_FILE && count > 0) {
    const long at = std::ftell(f);
    const int frame = form == FORTRANBIN ? 4 : 0;
    // The array the later steps find the lists in, left unwritten when the rows take them.
    if (pelko4_temp_array(P4_CONN, count, 0, 0) < 0) return 1;
    const int ahead = !skip_bytes(f, frame) ? -1 : pelko4_read_rows_ahead(kListPiece, [f](int32_t* dst, size_t n) {
      return read_words(f, dst, n, false);
    });
    if (ahead < 0 || (ahead > 0 && !skip_bytes(f, frame))) {
      out("Error reading coordinates\n");
      return 3;
    }
    if (ahead > 0) return 0;
    if (std::fseek(f, at, SEEK_SET) != 0) return 7;
    pelko4_lead_begin(reversed, false);
  }
  return read_int_section(f, form, P4_CONN, count, false, true);
}

// The n polygon part ids at ids (in the file's byte order when `reversed`) made this host's,
// those below 1 made 0 (no part); the largest of at most 4095 (0 when none). Eight lanes
// of maximum without a branch, the words reversed by the clone's own reversal
// (with_word_swap), in the loop form the compiler makes vector code (the AVX2 clone twice
// the width of the baseline).
__attribute__((target_clones("avx2", "default"))) int clamp_part_ids(int32_t* ids, int n, bool reversed) {
  constexpr int kLanes = 8;
  int32_t largest[kLanes] = {};
  auto ids_from = [&]<bool REV>(std::bool_constant<REV>, auto swap) __attribute__((always_inline)) {
    auto one = [&](int j, int l) {
      int32_t v = REV ? static_cast<int32_t>(swap(static_cast<uint32_t>(ids[j]))) : ids[j];
      v = v < 1 ? 0 : v;
      ids[j] = v;
      const int32_t kept = v <= 4095 ? v : 0;
      largest[l] = kept > largest[l] ? kept : largest[l];
    };
    int j = 0;
    for (; j + kLanes <= n; j += kLanes)
      for (int l = 0; l < kLanes; ++l) one(j + l, l);
    for (; j < n; ++j) one(j, 0);
  };
  if (reversed) with_word_swap([&](auto swap) __attribute__((always_inline)) { ids_from(std::true_type{}, swap); });
  else ids_from(std::false_type{}, WordSwap{});
  int32_t all = 0;
  for (int32_t m : largest) all = std::max(all, m);
  return all;
}

// The line end of the ASCII coordinate lines, measured on the second line (the first when
// there is one line). 0 when it cannot be.
int coordinate_line_end(std::FILE* f, int n) {
  const long at = std::ftell(f);
  int eol = 0;
  if (n > 2) {
    char line[HEADER_LINE_CAP + 2];
    if (std::fgets(line, sizeof line, f) != nullptr) {
      eol = extra_chars(f, 71);
      char second[HEADER_LINE_CAP + 2];
      const long here = std::ftell(f);
      if (std::fgets(second, sizeof second, f) == nullptr || std::strlen(second) < 2) eol = -1;
      std::fseek(f, here, SEEK_SET);
    }
  } else {
    eol = extra_chars(f, (n == 2 ? 72 : 36) - 1);
  }
  std::fseek(f, at, SEEK_SET);
  return eol;
}

// The results file's change flag: on its first line that is not a comment, the third of
// three integers; 1 makes the connectivity change over time.
void read_change_flag(const char* results_name) {
  if (results_name[0] == '\0') return;
  char path[PATH_CAP];
  std::snprintf(path, sizeof path, "%s", results_name);
  std::FILE* f = make_data_path(path) < 0 ? nullptr : std::fopen(path, "rb");
  if (f == nullptr) return;
  char line[80];
  int a = 0, b = 0, c = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (is_comment_line(line)) continue;
    if (std::sscanf(line, "%d %d %d", &a, &b, &c) == 3)
      set_geometry_change(c == 1 ? CONN_CHANGE : (c == 2 && data_type == 0 ? COORD_CHANGE : NO_CHANGE));
    break;
  }
  std::fclose(f);
}

// What a read has taken from the file before a part is touched.
struct FileSections {
  char desc[kDescLines][GEN_DESC_CAP] = {};
  int counts[5] = {};
  // The pass that measures the coordinates (and reverses those left in the file's byte
  // order), taken as they are read and noted once every section is.
  std::optional<NodeRowsPass> nodes;
};

// Nodes a piece of the binary coordinates: read and measured while in the cache.
constexpr size_t kNodePiece = 1 << 14;

// Steps 1 to 17: every section read and checked. 0, or the read's status. A first read
// (whose parts are all made anew) has the leading quads' rows written as they are read.
int read_sections(std::FILE* f, int form, bool first, FileSections* s) {
  if (int r = read_description(f, form, s->desc); r != 0) return r;
  int* c = s->counts;
  if (read_counts(f, form, c) != 0) return 3;
  if (!counts_fit(f, form, c)) {
    std::printf("The Pelko 4 counts (%d polygons, %d solids, %d nodes, %d and %d list entries) do not fit the file.\n",
                c[0], c[1], c[2], c[3], c[4]);
    return 3;
  }
  pelko4_npoly = c[0];
  pelko4_nsolid = c[1];
  pelko4_nnode = c[2];
  pelko4_npoly_conn = c[3];
  pelko4_nsolid_conn = c[1] > 0 ? c[4] : 0;
  // Every list fits one bank: none is longer than 8 ints. Without solids the polygons'
  // lists stay where they are read and need no bank.
  const int bank = std::max(pelko4_npoly >= kBankPolygons ? pelko4_npoly : pelko4_npoly_conn, 8);
  if (pelko4_nsolid > 0 && init_bankbuf(bank) != 0) return 1;
  // Coordinates, first pass: stepped over.
  const long coords_at = std::ftell(f);
  const int n = pelko4_nnode;
  int eol = 0;
  if (form == ASCII_FILE) {
    if (n > 0) {
      eol = coordinate_line_end(f, n);
      if (eol < 0) return 7;
      if (eol == 0) return 3;
      if (!skip_bytes(f, static_cast<long>(node_rows_bytes(n, eol)))) return 7;
      skip_line_rest(f);
    }
  } else if (!skip_bytes(f, 12L * n + (form == FORTRANBIN ? 8 : 0))) {
    return 7;
  }
  // Polygon part ids: ids below 1 mean no part; the largest kept id sizes the counts. A
  // binary file's words are reversed here, in the same pass.
  const bool reversed = form != ASCII_FILE && swap_bytes;
  if (int r = read_int_section(f, form, P4_POLY_PART_IDS, pelko4_npoly, false); r != 0) return r;
  pelko4_max_part = pelko4_npoly > 0 ? clamp_part_ids(pelko4_ints(P4_POLY_PART_IDS), pelko4_npoly, reversed) : 0;
  // The polygon list is left in the file's byte order: the polygon pass reverses each
  // entry as it reads it.
  pelko4_lead_begin(reversed, first);
  if (int r = read_polygon_list(f, form, reversed); r != 0) return r;
  if (pelko4_polygons() != 0) return 1;
  pelko4_split_plan();
  if (pelko4_nsolid > 0) {
    if (int r = read_int_section(f, form, P4_CONN, pelko4_nsolid_conn); r != 0) return r;
    if (pelko4_solids() != 0) return 1;
  }
  // Coordinates, second pass.
  if (n > 0) {
    if (pelko4_temp_array(P4_TCOORDS, n, 3, 0) < 0) return 1;
    if (std::fseek(f, coords_at, SEEK_SET) != 0) {
      out("Error seeking to right spot for coords\n");
      return 7;
    }
    float* rows = pelko4_cache.tcoords.block.data();
    const size_t count = static_cast<size_t>(n);
    if (form == ASCII_FILE) {
      if (int r = read_node_rows(f, n, eol, rows); r != 0) return r;
      s->nodes.emplace(rows, count, false);
      s->nodes->take(count);
      pelko4_split_take(rows, 0, count);
    } else {
      const int frame = form == FORTRANBIN ? 4 : 0;
      size_t taken = 0;
      auto take = [&](size_t words) {
        if (taken == 0) s->nodes.emplace(rows, count, swap_bytes != 0);
        s->nodes->take(words / 3 - taken);
        pelko4_split_take(rows, taken, words / 3);
        taken = words / 3;
      };
      const bool read = skip_bytes(f, frame) && read_words_in_pieces(f, rows, 3 * count, 3 * kNodePiece, take);
      if (!read) {
        out("Error reading coordinates\n");
        return 3;
      }
    }
  }
  return 0;
}

// The parts of file parts the re-read no longer lists are deleted, unless this read
// placed another file part in them, or the client created them.
void delete_vanished_parts() {
  for (int p = 1; p <= prev_file_part_hi && p < MAXPART; ++p) {
    const int gone = prev_file_part_map[p];
    if (file_part_map[p] >= 0 || gone <= 0) continue;
    bool reused = false;
    for (int q = 1; q <= file_part_hi && !reused; ++q) reused = file_part_map[q] == gone;
    const PART* part = part_at(part_slot(gone));
    if (reused || part == nullptr || part->part_type != part_type_code::MODEL) continue;
    pelko4_delete_part(gone);
  }
}

// The file parts of the previous step, as the part table holds them: each model part under
// its file part. The same as the map of the last read, and right as well after "data
// backup" restored the parts, which leaves the map empty: the next step then rebuilds the
// restored parts instead of adding a second set beside them.
void previous_parts_from_table() {
  std::fill(std::begin(prev_file_part_map), std::end(prev_file_part_map), -1);
  prev_file_part_hi = 0;
  for (int slot = 0; slot < part_count; ++slot) {
    const PART* p = part_at(slot);
    const int label = p != nullptr ? static_cast<int>(p->file_lab_num) : 0;
    if (p == nullptr || p->part_type != part_type_code::MODEL || label < 1 || label >= MAXPART) continue;
    prev_file_part_map[label] = p->gui_part_num;
    prev_file_part_hi = std::max(prev_file_part_hi, label);
  }
}

}  // namespace

int pelko4_file_form(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return -1;
  const int form = recognise(f);
  std::fclose(f);
  return form;
}

int readpelko4_geom(const char* name, int first) {
  char results[PATH_CAP] = {};
  if (first) {
    int len = 0;
    if (ccrstr(client_connection, 1, results, PATH_CAP - 1, &len) < 0) len = 0;
    results[len] = '\0';
  }
  return pelko4_read_geometry(name, first, results);
}

int pelko4_read_geometry(const char* name, int first, const char* results_name) {
  // While an archive is replayed the file is not read, in any form: the part store's own
  // section restores the parts, and what the file would give is kept as it was restored.
  if (no_io_flag) return 0;
  set_model_is_2d(1);
  char path[PATH_CAP];
  std::snprintf(path, sizeof path, "%s", name);
  const bool path_ok = make_data_path(path) == 0;
  if (first) {
    parts_free_all();
    part_count = 0;
    for (int& s : part_slot_map) s = -1;
    file_part_hi = 0;
    prev_file_part_hi = 0;
    std::fill(std::begin(file_part_map), std::end(file_part_map), -1);
    std::fill(std::begin(prev_file_part_map), std::end(prev_file_part_map), -1);
    BinC = ASCII_FILE;
  }
  Stream file;
  file.f = path_ok ? std::fopen(path, "rb") : nullptr;
  if (file.f == nullptr) return 2;
  if (first) {
    const int form = recognise(file.f);
    if (form < 0) return 3;
    BinC = form;
    read_change_flag(results_name);
  }
  std::rewind(file.f);
  std::clearerr(file.f);
  FileSections sections;
  if (!first) previous_parts_from_table();
  const int status = read_sections(file.f, BinC, first != 0, &sections);
  file.close();
  if (status != 0) {
    pelko4_rows_ahead_drop();
    pelko4_split_drop();
    return status;
  }

  // Everything is read and checked: the data set's summary and the parts follow the file.
  if ((first || Gen_desc.size() < kDescLines) && fresh_description(kDescLines) != 0) return 1;
  for (int l = 0; l < kDescLines; ++l) {
    std::snprintf(Gen_desc[static_cast<size_t>(l)].data(), GEN_DESC_CAP, "%s", sections.desc[l]);
    desc_string(Gen_desc[static_cast<size_t>(l)].data(), 0, l, 1);
  }
  if (single_file_table(name, kDescLines) != 0) return 1;
  num_global_nodes = pelko4_nnode;
  if (sections.nodes) sections.nodes->finish();
  file_part_hi = 0;
  std::fill(std::begin(file_part_map), std::end(file_part_map), -1);
  pelko4_made_parts.clear();
  int r = pelko4_count_elements();
  if (r == 0 && pelko4_nsolid > 0) r = pelko4_build_elements(first);
  PartRowSpans spans;
  if (r == 0) r = pelko4_part_setup(first, &spans);
  if (r == 0) {
    if (first) {
      r = pelko4_part_nodes(1, 0, &spans);
    } else {
      for (int p = 1; p <= file_part_hi && r == 0; ++p)
        if (file_part_map[p] > 0 && part_slot(file_part_map[p]) >= 0)
          r = pelko4_part_nodes(0, part_slot(file_part_map[p]), &spans);
    }
  }
  // Runs of coordinates no part took are let go.
  pelko4_split_drop();
  if (r != 0) {
    pelko4_delete_made_parts();
    return r;
  }
  if (!first) delete_vanished_parts();
  pelko4_made_parts.clear();
  // The scratch arrays stay at their size for the next read (a time step, a re-read, the
  // next data set): taking their pages again would cost as much as a pass of the read.
  return 0;
}

}  // namespace varnix
