#include "server/readers/fidap/fidap_geometry.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "server/core/error.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/file_parts.h"
#include "server/native/part_coords.h"
#include "server/readers/fidap/fidap_groups.h"
#include "server/readers/fidap/fidap_results.h"
#include "server/readers/fidap/fidap_state.h"
#include "server/readers/fixed_columns.h"
#include "server/readers/fixed_columns_avx2.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/hash_tables.h"
#include "server/store/part_table.h"

/*
 * The neutral file as this reader takes it: line 1 names the format ("FIDAP" as its second
 * word), lines 2 and 3 describe the data set, 4 and 5 are passed over, line 6 holds the
 * node, element, group, coordinate direction and velocity component counts, six more
 * header lines follow (the second holds the free-surface flag as its third integer), then
 * a line whose second word is "COORDINATES" and one record per node: the id in characters
 * 1-10, then two or three coordinates in fields of 20 characters. After the nodes, lines up
 * to the first one that begins with "ELEMENT", the element groups, and the results.
 */

namespace varnix {

namespace {

using ::varnix::reader_text::out;

constexpr int kDescLines = 4;
constexpr int kDescCap = 82;
constexpr int kIdWidth = 10;
constexpr int kCoordWidth = 20;

void drop_line_end(char* line) { line[std::strcspn(line, "\r\n")] = '\0'; }

int64_t bytes_left(std::FILE* file) {
  const off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(file);
  if (fseeko(file, here, SEEK_SET) != 0) return -1;
  return static_cast<int64_t>(end - here);
}

// The id map, from the lowest and highest id: a table by id while the ids are compact,
// hash table 0 otherwise; the first node of an id keeps it. 0 or 1.
int map_node_ids(int n, int32_t lo, int32_t hi, bool in_order) {
  FidapNodeList& m = fidap_nodes;
  if (in_order) {
    m.in_order = true;
    m.lowest_id = lo;
    return 0;
  }
  const int64_t span = static_cast<int64_t>(hi) - lo + 1;
  if (span <= 4 * static_cast<int64_t>(n) + 1024) {
    if (D1CALLOC(m.by_id, static_cast<size_t>(span), "fidap node ids") < 0) return 1;
    m.lowest_id = lo;
    for (int k = 1; k <= n; ++k) {
      int32_t& at = m.by_id[static_cast<size_t>(m.ids[static_cast<size_t>(k)] - lo)];
      if (at == 0) at = k;
    }
    return 0;
  }
  m.hashed = true;
  if (init_hash_table(0, n, 3) == nullptr) return 1;
  for (int k = 1; k <= n; ++k) {
    int value = k;
    // A negative id cannot be a key: no connectivity can name its node.
    if (m.ids[static_cast<size_t>(k)] >= 0 && hash_lookup_int(m.ids[static_cast<size_t>(k)], 1, &value) < 0) return 1;
  }
  return 0;
}

// Passes over lines up to the first that begins with "ELEMENT". 0, or 3 at the end.
int find_element_groups(std::FILE* file) {
  char line[FIDAP_LINE_CAP];
  while (fidap_read_line(file, line) == 0)
    if (std::strncmp(line, "ELEMENT", 7) == 0) return 0;
  return 3;
}

// Takes the text buffer once for the node section of `bytes` bytes at the stream's position
// and the largest group section after it (or for a piece of them, read_fixed_pieces), looked
// for quietly (the stream is put back), so that a connectivity section larger than the
// nodes' does not take fresh pages again.
void reserve_sections(std::FILE* file, int64_t bytes, int groups, int p) {
  const off_t at = ftello(file);
  if (at < 0 || fseeko(file, static_cast<off_t>(at + bytes), SEEK_SET) != 0) return;
  const int64_t largest = find_element_groups(file) == 0 ? fidap_largest_group_section(file, groups, p) : 0;
  if (fseeko(file, at, SEEK_SET) == 0 && largest > bytes) reserve_fixed_sections(fixed_piece_bytes(largest));
}

// Where the node records' fields go, and the stride of a record.
struct NodeColumns {
  float *x, *y, *z;
  int32_t* ids;
  int64_t stride;
  bool third;  // a z field to read
};
// A range's ids: the lowest and highest, the first one less its record's place, and whether
// every id is that plus its place.
struct NodeRange {
  int32_t low = INT32_MAX, high = INT32_MIN;
  int64_t first_shift = 0;
  bool steady = true;
};

// scan_real_pair20, with its vector forms as the machine takes them: two fields, or four
// (as two pairs).
struct SsePair {
  [[gnu::always_inline]] static void take(const char* f0, const char* f1, float* to) { scan_real_pair20(f0, f1, to); }
  [[gnu::always_inline]] static void take4(const char* f0, const char* f1, const char* f2, const char* f3, float* to) {
    take(f0, f1, to);
    take(f2, f3, to + 2);
  }
};
#if defined(VARNIX_FIXED_AVX2)
struct Avx2Pair {
  [[gnu::target("avx2")]] static void take(const char* f0, const char* f1, float* to) {
    if (!writers_exponent_pair20_avx2(f0, f1, to)) scan_real_pair20(f0, f1, to);
  }
  [[gnu::target("avx2")]] static void take4(const char* f0, const char* f1, const char* f2, const char* f3, float* to) {
    if (writers_exponent_quad20_avx2(f0, f1, f2, f3, to)) return;
    take(f0, f1, to);
    take(f2, f3, to + 2);
  }
};
#endif

// Records a..b-1 cut from text (record a at its start) into their places (1 + record).
template <class Pair>
[[gnu::always_inline]] inline NodeRange node_range(const NodeColumns& c, const char* text, int64_t a, int64_t b) {
  // Copies the stores cannot alias, so the loop keeps them in registers.
  const char* const from = text;
  const int64_t step = c.stride;
  const bool third = c.third;
  float* const x = c.x;
  float* const y = c.y;
  float* const z = c.z;
  int32_t* const ids = c.ids;
  NodeRange got;
  got.first_shift = static_cast<int64_t>(scan_int(from, kIdWidth)) - a;
  int32_t low = INT32_MAX, high = INT32_MIN;
  bool steady = true;
  auto note_id = [&](int32_t id, int64_t k) {
    low = std::min(low, id);
    high = std::max(high, id);
    steady &= static_cast<int64_t>(id) - k == got.first_shift;
  };
  // The coordinates four records at a time, the four fields of a column in the lanes of
  // the same vectors; then two, and a last record alone as a pair of itself.
  constexpr int kX = kIdWidth, kY = kIdWidth + kCoordWidth, kZ = kIdWidth + 2 * kCoordWidth;
  int64_t k = a;
  for (; k + 3 < b; k += 4) {
    const char* r0 = from + (k - a) * step;
    const char* r1 = r0 + step;
    const char* r2 = r1 + step;
    const char* r3 = r2 + step;
    fixed_int10_pair(r0, r1, ids + k + 1);
    fixed_int10_pair(r2, r3, ids + k + 3);
    for (int j = 0; j < 4; ++j) note_id(ids[k + 1 + j], k + j);
    Pair::take4(r0 + kX, r1 + kX, r2 + kX, r3 + kX, x + k + 1);
    Pair::take4(r0 + kY, r1 + kY, r2 + kY, r3 + kY, y + k + 1);
    if (third) Pair::take4(r0 + kZ, r1 + kZ, r2 + kZ, r3 + kZ, z + k + 1);
    else z[k + 1] = z[k + 2] = z[k + 3] = z[k + 4] = 0.0f;
  }
  for (; k < b; k += 2) {
    const char* r0 = from + (k - a) * step;
    if (k + 1 < b) {
      const char* r1 = r0 + step;
      fixed_int10_pair(r0, r1, ids + k + 1);
      note_id(ids[k + 1], k);
      note_id(ids[k + 2], k + 1);
      Pair::take(r0 + kX, r1 + kX, x + k + 1);
      Pair::take(r0 + kY, r1 + kY, y + k + 1);
      if (third) Pair::take(r0 + kZ, r1 + kZ, z + k + 1);
      else z[k + 1] = z[k + 2] = 0.0f;
      continue;
    }
    ids[k + 1] = scan_int(r0, kIdWidth);
    note_id(ids[k + 1], k);
    float alone[3][2] = {};
    Pair::take(r0 + kX, r0 + kX, alone[0]);
    Pair::take(r0 + kY, r0 + kY, alone[1]);
    if (third) Pair::take(r0 + kZ, r0 + kZ, alone[2]);
    x[k + 1] = alone[0][0];
    y[k + 1] = alone[1][0];
    z[k + 1] = alone[2][0];
  }
  got.low = low;
  got.high = high;
  got.steady = steady;
  return got;
}

NodeRange node_range_sse2(const NodeColumns& c, const char* text, int64_t a, int64_t b) {
  return node_range<SsePair>(c, text, a, b);
}
#if defined(VARNIX_FIXED_AVX2)
[[gnu::target("avx2"), gnu::flatten]] NodeRange node_range_avx2(const NodeColumns& c, const char* text, int64_t a,
                                                                int64_t b) {
  return node_range<Avx2Pair>(c, text, a, b);
}
#else
NodeRange node_range_avx2(const NodeColumns& c, const char* text, int64_t a, int64_t b) {
  return node_range_sse2(c, text, a, b);
}
#endif

// The node records, from the stream's position: one section, read whole or in pieces
// (read_fixed_pieces) and cut where it stands. *p_out takes the line end length. 0, 1 or 3.
int read_node_records(std::FILE* file, int groups, int* p_out) {
  const int n = fidap_nnodes;
  const bool flat = fidap_ncoord_blocks == 2;
  int width = flat ? 50 : 70;
  if (flat) {
    // A 2-D file may carry a third coordinate field, which is not used.
    const off_t at = ftello(file);
    char line[FIDAP_LINE_CAP];
    if (fidap_read_line(file, line) == 0 && std::strcspn(line, "\n") > 60) {
      width = 70;
      fidap_ncoord_cols = 3;
    }
    if (fseeko(file, at, SEEK_SET) != 0) return 3;
  }
  const int p = extra_chars(file, width - 1);
  if (p == 0) return 3;
  *p_out = p;
  set_model_is_2d(flat ? 1 : 0);
  first_z = 0.0f;
  const int64_t stride = width + p;
  const int64_t bytes = stride * n;
  // The header's count sizes nothing the file cannot hold.
  const int64_t left = bytes_left(file);
  if (left < 0 || bytes - 1 > left) {
    out("Error reading coords\n");
    return 3;
  }
  FidapNodeList& m = fidap_nodes;
  const size_t entries = static_cast<size_t>(n) + 1;
  if (D1CALLOC(m.x, entries, "readfidap_geom") < 0 || D1CALLOC(m.y, entries, "readfidap_geom") < 0 ||
      D1CALLOC(m.z, entries, "readfidap_geom") < 0 || D1CALLOC(m.ids, entries, "readfidap_geom") < 0)
    return 1;
  reserve_sections(file, bytes, groups, p);
  const int cols = fidap_ncoord_cols;
  float* x = m.x.data();
  float* y = m.y.data();
  float* z = m.z.data();
  int32_t* ids = m.ids.data();
  // The id range is taken as the records are cut, and whether each id is the first one
  // plus its record's place: a range is in order when id - place is one value throughout,
  // and the ranges together when that value is the same in all.
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  int64_t shift = 0;
  bool in_order = true, shift_known = false;
  std::mutex lock;
  const NodeColumns to{x, y, z, ids, stride, cols == 3 && !flat};
  const int r = read_fixed_pieces(file, bytes, stride, n, [&](const char* text, int64_t a, int64_t b) {
    const NodeRange got = fixed_avx2() ? node_range_avx2(to, text, a, b) : node_range_sse2(to, text, a, b);
    std::lock_guard<std::mutex> hold(lock);
    lo = std::min(lo, got.low);
    hi = std::max(hi, got.high);
    in_order = in_order && got.steady && (!shift_known || shift == got.first_shift);
    shift = got.first_shift;
    shift_known = true;
  });
  if (r != 0) {
    out(r == 1 ? "Error getting Cbuf\n" : "Error reading coords\n");
    return r;
  }
  // The first node sets the extents, every later one widens them.
  float* e = model_extents;
  e[0] = e[1] = x[1];
  e[2] = e[3] = y[1];
  e[4] = e[5] = z[1];
  widen_model_extents(x + 1, y + 1, z + 1, n);
  for (int k = 10000; k <= n; k += 10000) std::printf("[Nodes processed... %d]\r", k);
  std::printf("[Nodes processed... %d]\n", n);
  return map_node_ids(n, lo, hi, in_order);
}

// The header up to the node records. 0, 1, 2 or 3; *groups takes the group count.
int read_header(std::FILE* file, const char* name, int* groups) {
  char line[FIDAP_LINE_CAP];
  char words[5][HEADER_LINE_CAP];
  if (fidap_read_line(file, line) != 0 || split_words5(line, words) < 2 || std::strcmp(words[1], "FIDAP") != 0) {
    out("Not a fidap file!\n");
    return 2;
  }
  for (int l = 0; l < 2; ++l) {
    if (fidap_read_line(file, line) != 0) return 3;
    drop_line_end(line);
    std::snprintf(Gen_desc[static_cast<size_t>(l)].data(), kDescCap, "%.81s", line);
    desc_string(Gen_desc[static_cast<size_t>(l)].data(), 0, l, 1);
  }
  if (fidap_read_line(file, line) != 0 || fidap_read_line(file, line) != 0) return 3;
  set_node_id_mode(IDS_GIVEN, 0);
  set_element_id_mode(IDS_GIVEN, 0);
  int nodes = 0, elements = 0, dirs = 0, comps = 0;
  *groups = 0;
  if (fidap_read_line(file, line) != 0 ||
      std::sscanf(line, "%d%d%d%d%d", &nodes, &elements, groups, &dirs, &comps) != 5)
    return 3;
  // Counts size the node list, the group tables and every value block: each must be one
  // the layout can hold.
  if (nodes < 1 || *groups < 1 || (dirs != 2 && dirs != 3) || comps < 1) {
    std::printf("The FIDAP header's counts cannot be read: %d nodes, %d groups, %d directions, %d components\n", nodes,
                *groups, dirs, comps);
    return 3;
  }
  fidap_nnodes = nodes;
  fidap_ncoord_cols = fidap_ncoord_blocks = dirs;
  fidap_nvel_comps = comps;
  char header[HEADER_LINE_CAP];
  for (int l = 0; l < 6; ++l) {
    if (read_header_line(file, header) != 0) return 3;
    int a = 0, b = 0, c = 0, d = 0;
    if (l == 1 && std::sscanf(header, "%d%d%d%d", &a, &b, &c, &d) >= 3) fidap_free_surface = c;
  }
  if (single_file_table(name, kDescLines) != 0) return 1;
  if (read_header_line(file, header) != 0 || split_words5(header, words) < 2 ||
      std::strcmp(words[1], "COORDINATES") != 0)
    return 3;
  return 0;
}

}  // namespace

int fidap_read_line(std::FILE* file, char line[FIDAP_LINE_CAP]) {
  if (std::fgets(line, FIDAP_LINE_CAP, file) == nullptr) {
    line[0] = '\0';
    return -1;
  }
  const size_t len = std::strlen(line);
  if (len == FIDAP_LINE_CAP - 1 && line[len - 1] != '\n') {
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
    }
  }
  return 0;
}

int readfidap_geom(const char* name, int) {
  fidap_loaded = 0;
  set_geometry_change(NO_CHANGE);
  for (int& s : part_slot_map) s = -1;
  fidap_free_surface = 0;
  fidap_nnodes = fidap_ncoord_cols = fidap_ncoord_blocks = fidap_nvel_comps = 0;
  fidap_entity_count = 0;
  fidap_entity_table.clear();
  fidap_forget_nodes();
  char path[PATH_CAP];
  std::snprintf(path, sizeof path, "%s", name);
  FidapFile file(make_data_path(path) < 0 || std::strlen(path) >= FIDAP_PATH_CAP ? nullptr : std::fopen(path, "rb"));
  if (!file) {
    std::printf("Can't open %s file.\n", path);
    return 2;
  }
  std::snprintf(fidap_file_path, sizeof fidap_file_path, "%.254s", path);
  element_count_summary = ElementCountSummary{};
  Array2<char>().swap(Gen_desc);
  if (D2CALLOC(Gen_desc, kDescLines, kDescCap, "readfidap_geom") < 0) return 1;
  int groups = 0;
  if (int r = read_header(file.get(), name, &groups); r != 0) return r;
  num_global_nodes = fidap_nnodes;
  int p = 0;
  int status = read_node_records(file.get(), groups, &p);
  if (status == 0) status = find_element_groups(file.get());
  if (status != 0) {
    fidap_forget_nodes();
    return status;
  }
  status = fidap_scan_element_groups(file.get(), groups, p);
  if (status == 0) status = fidap_create_entity_parts(file.get(), groups);
  Array1<int32_t>().swap(Group_to_entity);
  Array1<int32_t>().swap(Group_to_extpart);
  if (status == 0) {
    ElementCountSummary& s = element_count_summary;
    s.used = 0;
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
      if (s.count[t] > 0) ++s.used;
  }
  if (fidap_nodes.hashed) hash_reset_mark(0);
  fidap_forget_nodes();
  file.reset();
  fidap_loaded = 1;
  if (status != 0) return status;
  return read_fidap_variables() == 1 ? 0 : 3;
}

}  // namespace varnix
