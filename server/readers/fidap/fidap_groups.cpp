#include "server/readers/fidap/fidap_groups.h"

#include <sys/types.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "server/core/error.h"
#include "server/native/data_files.h"
#include "server/native/file_parts.h"
#include "server/readers/fidap/fidap_state.h"
#include "server/readers/fixed_columns.h"
#include "server/readers/fixed_columns_avx2.h"
#include "server/readers/used_nodes.h"
#include "server/store/classification.h"
#include "server/store/element_types.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"

/*
 * A group is a header line of ten words (the integers group number, element count, nodes
 * per element, geometry code and element kind in words 2, 4, 6, 8 and 10), an "ENTITY" line
 * whose third word names the entity, then one record per element: lines of 8-character
 * fields, the first line led by the element id, every further line by 8 ignored
 * characters, nine node ids to a full line.
 */

namespace varnix {

namespace {

using ::varnix::reader_text::out;

// The file position of the node order table of a pair: entry j is the 1-based place of the
// record's j-th node in the connectivity row, 0 drops the node.
struct NodeOrder {
  int nodes, geometry;
  std::vector<int> place;
};
const NodeOrder kNodeOrders[] = {
    {8, 1, {1, 5, 2, 6, 3, 7, 4, 8}},
    {9, 1, {1, 5, 2, 6, 3, 7, 4, 8, 0}},
    {6, 2, {1, 4, 2, 5, 3, 6}},
    {7, 2, {1, 4, 2, 5, 3, 6, 0}},
    {8, 3, {1, 2, 4, 3, 5, 6, 8, 7}},
    {20, 3, {1, 9, 2, 12, 10, 4, 11, 3, 17, 18, 20, 19, 5, 13, 6, 16, 14, 8, 15, 7}},
    {27, 3, {1, 9, 2, 12, 0, 10, 4, 11, 3, 17, 0, 18, 0, 0, 0, 20, 0, 19, 5, 13, 6, 16, 0, 14, 8, 15, 7}},
    {18, 4, {1, 0, 2, 0, 0, 3, 0, 0, 0, 0, 0, 0, 4, 0, 5, 0, 0, 6}},
    {10, 5, {1, 5, 2, 7, 6, 3, 8, 9, 10, 4}},
};

const std::vector<int>* node_order(int nodes, int geometry) {
  for (const NodeOrder& o : kNodeOrders)
    if (o.nodes == nodes && o.geometry == geometry) return &o.place;
  return nullptr;
}

int lines_per_record(int nodes) { return nodes < 10 ? 1 : (nodes < 19 ? 2 : 3); }

struct GroupHeader {
  int count = 0, nodes = 0, geometry = 0;
  char entity[FIDAP_ENTITY_NAME_CAP] = {};
};

// The third word of a line, cut to what an entity name keeps.
void third_word(const char* line, char* name) {
  const char* p = line;
  for (int w = 0; w < 3; ++w) {
    while (*p == ' ' || *p == '\t') ++p;
    const char* start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    if (w == 2) {
      const size_t n = std::min<size_t>(static_cast<size_t>(p - start), FIDAP_ENTITY_NAME_CAP - 1);
      std::memcpy(name, start, n);
      name[n] = '\0';
    }
  }
}

// A group's header and entity lines. 0 or 3, told unless quiet.
int read_group_header(std::FILE* file, int g, GroupHeader* h, bool quiet = false) {
  char line[HEADER_LINE_CAP];
  char words[FIDAP_WORD_SLOTS][FIDAP_WORD_CAP];
  if (read_header_line(file, line) != 0 || split_words10(line, words) < FIDAP_WORD_SLOTS) {
    if (!quiet) std::printf("Error reading the header of element group %d\n", g);
    return 3;
  }
  h->count = std::atoi(words[3]);
  h->nodes = std::atoi(words[5]);
  h->geometry = std::atoi(words[7]);
  if (read_header_line(file, line) != 0 || split_words10(line, words) < 1 || std::strcmp(words[0], "ENTITY") != 0) {
    if (!quiet) std::printf("Element group %d has no ENTITY line\n", g);
    return 3;
  }
  third_word(line, h->entity);
  // The record layout knows one to 27 nodes; a count below 0 sizes nothing.
  if (h->count < 0 || h->nodes < 1 || h->nodes > FIDAP_MAX_ELEMENT_NODES) {
    if (!quiet) std::printf("Element group %d: %d elements of %d nodes cannot be read\n", g, h->count, h->nodes);
    return 3;
  }
  return 0;
}

// The marks of the used-nodes pass, kept while one read maps its parts.
UsedNodeMarks node_marks;
// The node records' line end, by which the first pass computed its skips; the second pass
// skips the same way.
int node_line_end = 1;

// Whether the connectivity read turned node ids into sequence numbers as it went, and the
// earliest cell of each part's element type whose id names no node (left as the id).
bool ids_mapped_on_read = false;
struct UnmappedCell {
  int slot, type;
  int64_t cell;
};
std::vector<UnmappedCell> unmapped_cells;

// Groups are read in order and each appends to its type's rows, so the first cell noted
// for a part's type is its earliest.
void note_unmapped_cell(int slot, int type, int64_t cell) {
  for (const UnmappedCell& u : unmapped_cells)
    if (u.slot == slot && u.type == type) return;
  unmapped_cells.push_back({slot, type, cell});
}

const UnmappedCell* unmapped_cell(int slot, int type) {
  for (const UnmappedCell& u : unmapped_cells)
    if (u.slot == slot && u.type == type) return &u;
  return nullptr;
}

// Records of one line whose four or eight node fields all go to the row, in place or with
// each four's last two swapped (a hexa8 record), are cut a row at a time in vector registers:
// the fields converted four at a time, the ids in order turned into sequence numbers in the
// same registers, the row stored whole. A record with any field of another form or any id
// without a node goes to the general path, which gives the same row.
enum class RowShape { General, Fours, FoursSwapped };

RowShape row_shape(int n, int npe, int lines, int kept, const int* cell_of) {
  if (lines != 1 || kept != n || npe != n || (n != 4 && n != 8)) return RowShape::General;
  bool same = true, swapped = true;
  for (int k = 0; k < n; ++k) {
    same &= cell_of[k] == k;
    swapped &= cell_of[k] == (k % 4 < 2 ? k : k ^ 1);
  }
  return same ? RowShape::Fours : (swapped ? RowShape::FoursSwapped : RowShape::General);
}

#if defined(__SSE2__)
// The node ids of v as sequence numbers, ids in order from `base` (`count` nodes, so that
// base + count <= 2^31 and an id's distance from base wraps into the range only when it
// is in it). False when an id names no node.
[[gnu::always_inline]] inline bool in_order_sequences(__m128i* v, __m128i base, __m128i count_biased) {
  const __m128i at = _mm_sub_epi32(*v, base);
  const __m128i inside = _mm_cmplt_epi32(_mm_xor_si128(at, _mm_set1_epi32(INT32_MIN)), count_biased);
  if (_mm_movemask_epi8(inside) != 0xFFFF) return false;
  *v = _mm_add_epi32(at, _mm_set1_epi32(1));
  return true;
}

// The row of one such record (the node fields 8 characters after its start). False, with
// the row possibly written in part, when the general path must cut it.
template <int N, bool Swapped, bool InOrder>
[[gnu::always_inline]] inline bool row_in_registers(const char* rec, int32_t* row, __m128i base, __m128i count_biased) {
  static_assert(N == 4 || N == 8);
  for (int h = 0; h < N / 4; ++h) {
    __m128i v;
    if (!fixed_detail::four_int8(rec + 8 + 32 * h, &v)) return false;
    if constexpr (Swapped) v = _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 1, 0));
    if (InOrder && !in_order_sequences(&v, base, count_biased)) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * h), v);
  }
  return true;
}

#if defined(VARNIX_FIXED_AVX2)
// Hexa8 rows (each four's last two swapped) in 256-bit registers: the record's 64 node
// characters in two vectors, checked, folded by byte multiply-adds and put in the row's
// order by one permutation.
template <bool InOrder>
struct WideRows {
  static constexpr bool kWide = true;
  [[gnu::target("avx2")]] static uint32_t digits(__m256i v) {
    const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(d, _mm256_set1_epi8(9)), _mm256_set1_epi8(9))));
  }
  [[gnu::target("avx2")]] static uint32_t blanks(__m256i v) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' '))));
  }
  // Pairs of digits, then fours: [hi, lo] of each field of eight.
  [[gnu::target("avx2")]] static __m256i fours(__m256i v) {
    const __m256i pairs = _mm256_maddubs_epi16(_mm256_and_si256(v, _mm256_set1_epi8(0x0F)), _mm256_set1_epi16(0x010A));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
  }
  [[gnu::target("avx2")]] static bool cut(const char* rec, int32_t* row, __m128i base, __m128i count_biased) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rec + 8));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rec + 40));
    if (!fixed_detail::blanks_then_digits(digits(a), blanks(a), 0xFFFFFFFFu) ||
        !fixed_detail::blanks_then_digits(digits(b), blanks(b), 0xFFFFFFFFu))
      return false;
    const __m256i eights = _mm256_madd_epi16(_mm256_packs_epi32(fours(a), fours(b)), _mm256_set1_epi32(0x0001'2710));
    __m256i v = _mm256_permutevar8x32_epi32(eights, _mm256_setr_epi32(0, 1, 5, 4, 2, 3, 7, 6));
    if constexpr (InOrder) {
      const __m256i at = _mm256_sub_epi32(v, _mm256_broadcastsi128_si256(base));
      const __m256i inside = _mm256_cmpgt_epi32(_mm256_broadcastsi128_si256(count_biased),
                                                _mm256_xor_si256(at, _mm256_set1_epi32(INT32_MIN)));
      if (_mm256_movemask_epi8(inside) != -1) return false;
      v = _mm256_add_epi32(at, _mm256_set1_epi32(1));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), v);
    return true;
  }
};
#endif

// The shape a range's loop is compiled for: the general path alone, or a row in registers
// first.
struct GeneralRows {
  static constexpr bool kWide = false;
};
template <int N, bool Swapped, bool InOrder>
struct RegisterRows {
  static constexpr bool kWide = false;
  static bool cut(const char* rec, int32_t* row, __m128i base, __m128i count_biased) {
    return row_in_registers<N, Swapped, InOrder>(rec, row, base, count_biased);
  }
};

// Calls run with the loop shape for the group's rows: in registers when the rows have such
// a shape and their ids are mapped in order or not at all (ids in a table are looked up on
// the general path).
template <class Run>
void with_row_shape(RowShape shape, int n, bool mapping, bool in_order, Run&& run) {
  if (shape == RowShape::General || (mapping && !in_order)) return run(GeneralRows{});
#if defined(VARNIX_FIXED_AVX2)
  if (shape == RowShape::FoursSwapped && fixed_avx2()) return mapping ? run(WideRows<true>{}) : run(WideRows<false>{});
#endif
  if (shape == RowShape::FoursSwapped) {
    if (mapping) return run(RegisterRows<8, true, true>{});
    return run(RegisterRows<8, true, false>{});
  }
  if (n == 4) {
    if (mapping) return run(RegisterRows<4, false, true>{});
    return run(RegisterRows<4, false, false>{});
  }
  if (mapping) return run(RegisterRows<8, false, true>{});
  return run(RegisterRows<8, false, false>{});
}
#else
struct GeneralRows {
  static constexpr bool kWide = false;
};
template <class Run>
void with_row_shape(RowShape, int, bool, bool, Run&& run) {
  run(GeneralRows{});
}
#endif

// What a group's records are cut into: the kept fields and their row cells, the record
// layout, and how node ids become sequence numbers.
struct RowCut {
  int node[FIDAP_MAX_ELEMENT_NODES] = {}, cell[FIDAP_MAX_ELEMENT_NODES] = {};
  int fields = 0, per_row = 0, all = 0;
  int64_t row0 = 0, step = 0, next_line = 0, count = 0, entries = 0, base = 0;
  const int32_t* table = nullptr;
  bool ordered = false, mapping = false;
  int32_t* rows = nullptr;
  int32_t* ids = nullptr;
};

// Records a..b-1 (text holding record a) into their rows, by the loop compiled for Shape.
// The earliest cell whose id names no node, or -1.
template <class Shape>
[[gnu::always_inline]] inline int64_t cut_rows(const RowCut& c, const char* text, int64_t a, int64_t b) {
  // Copies the stores into the rows cannot alias, so the loop keeps them in registers.
  int node[FIDAP_MAX_ELEMENT_NODES], cell[FIDAP_MAX_ELEMENT_NODES];
  const int fields = c.fields, per_row = c.per_row, all = c.all, first_line = std::min(c.all, 9);
  const int64_t row0 = c.row0, step = c.step, next_line = c.next_line, count = c.count, entries = c.entries,
                base = c.base;
  const int32_t* table = c.table;
  const char* const from = text;
  const bool ordered = c.ordered, mapping = c.mapping;
  int32_t* const to_rows = c.rows;
  int32_t* const to_ids = c.ids;
  std::copy(c.node, c.node + fields, node);
  std::copy(c.cell, c.cell + fields, cell);
  int64_t miss = -1;
#if defined(__SSE2__)
  const __m128i base_lanes = _mm_set1_epi32(static_cast<int32_t>(base));
  const __m128i count_biased = _mm_set1_epi32(static_cast<int32_t>(count) ^ INT32_MIN);
#endif
  // The record's fields, a line at a time: the element id, then node j at 1 + j.
  int32_t got[1 + FIDAP_MAX_ELEMENT_NODES];
  for (int64_t e = a; e < b; ++e) {
    const char* rec = from + (e - a) * step;
    const int64_t r = row0 + e;
    int32_t* row = to_rows + r * per_row;
#if defined(__SSE2__)
    if constexpr (!std::is_same_v<Shape, GeneralRows>) {
      if (Shape::cut(rec, row, base_lanes, count_biased)) {
        to_ids[r] = scan_int(rec, 8);
        continue;
      }
    }
#endif
    fixed_int8_fields(rec, 1 + first_line, got);
    for (int j = 9; j < all; j += 9)
      fixed_int8_fields(rec + (j / 9) * next_line + 8, std::min(all - j, 9), got + 1 + j);
    to_ids[r] = got[0];
    if (!mapping) {
      for (int k = 0; k < fields; ++k) row[cell[k]] = got[1 + node[k]];
      continue;
    }
    for (int k = 0; k < fields; ++k) {
      const int32_t id = got[1 + node[k]];
      const int seq =
          ordered ? fidap_sequence_in_order(count, base, id) : fidap_sequence_by_id(table, entries, base, id);
      row[cell[k]] = seq != 0 ? seq : id;
      if (seq == 0 && (miss < 0 || r * per_row + cell[k] < miss)) miss = r * per_row + cell[k];
    }
  }
  return miss;
}

#if defined(VARNIX_FIXED_AVX2)
// cut_rows compiled for AVX2, for the wide shapes.
template <class Shape>
[[gnu::target("avx2")]] int64_t cut_wide_rows(const RowCut& c, const char* text, int64_t a, int64_t b) {
  return cut_rows<Shape>(c, text, a, b);
}
#endif

int64_t file_bytes(std::FILE* file) {
  const off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(file);
  return fseeko(file, here, SEEK_SET) == 0 ? static_cast<int64_t>(end) : -1;
}

// Seeks over a group's records, which must lie in the file (its last line may lack the
// line end). 0 or 3.
int skip_records(std::FILE* file, int g, const GroupHeader& h, int p, int64_t total) {
  const int64_t bytes = static_cast<int64_t>(h.count) * fidap_record_bytes(h.nodes, p);
  const off_t here = ftello(file);
  if (here < 0 || (bytes > 0 && here + bytes - 1 > total) ||
      fseeko(file, static_cast<off_t>(here + bytes), SEEK_SET) != 0) {
    std::printf("The elements of group %d run past the end of the file\n", g);
    return 3;
  }
  return 0;
}

}  // namespace

int split_words10(const char* line, char words[FIDAP_WORD_SLOTS][FIDAP_WORD_CAP]) {
  for (int i = 0; i < FIDAP_WORD_SLOTS; ++i) std::memset(words[i], 0, FIDAP_WORD_CAP);
  int n = 0;
  const char* p = line;
  while (n < FIDAP_WORD_SLOTS) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    std::memcpy(words[n++], start, std::min<size_t>(static_cast<size_t>(p - start), FIDAP_WORD_CAP - 1));
  }
  return n;
}

int fidap_element_type(int geometry, int nodes) {
  switch (geometry) {
    case 0: return nodes == 2 ? BAR2 : (nodes == 3 ? BAR3 : -1);
    case 1: return nodes == 4 ? QUAD4 : (nodes == 8 || nodes == 9 ? QUAD8 : -1);
    case 2: return nodes == 3 ? TRIA3 : (nodes == 6 || nodes == 7 ? TRIA6 : -1);
    case 3: return nodes == 8 ? HEXA8 : (nodes == 20 || nodes == 27 ? HEXA20 : -1);
    case 4: return nodes == 6 || nodes == 18 ? PENTA6 : -1;
    case 5: return nodes == 4 ? TETRA4 : (nodes == 10 ? TETRA10 : -1);
    default: return -1;
  }
}

int64_t fidap_record_bytes(int nodes, int p) {
  int64_t bytes = static_cast<int64_t>(nodes / 9) * (80 + p);
  if (nodes % 9 != 0) bytes += 8 + 8 * (nodes % 9) + p;
  return bytes;
}

int64_t fidap_largest_group_section(std::FILE* file, int groups, int p) {
  const off_t first = ftello(file);
  const int64_t total = file_bytes(file);
  int64_t largest = 0;
  if (first < 0 || total < 0) return 0;
  for (int g = 1; g <= groups; ++g) {
    GroupHeader h;
    if (read_group_header(file, g, &h, true) != 0) break;
    const int64_t bytes = static_cast<int64_t>(h.count) * fidap_record_bytes(h.nodes, p);
    const off_t here = ftello(file);
    if (here < 0 || here + bytes - 1 > total || fseeko(file, static_cast<off_t>(here + bytes), SEEK_SET) != 0) break;
    if (fidap_element_type(h.geometry, h.nodes) >= 0) largest = std::max(largest, bytes);
  }
  return fseeko(file, first, SEEK_SET) == 0 ? std::min(largest, total) : 0;
}

int fidap_scan_element_groups(std::FILE* file, int groups, int p) {
  const off_t first = ftello(file);
  const int64_t total = file_bytes(file);
  if (first < 0 || total < 0) return 3;
  // Every group takes two lines at least: the header's count sizes no table the file
  // cannot fill.
  if (groups > (total - first) / 2) {
    std::printf("The FIDAP header names %d element groups, more than the file holds\n", groups);
    return 3;
  }
  Array1<int32_t>().swap(Group_to_entity);
  Array1<int32_t>().swap(Group_to_extpart);
  if (D1CALLOC(Group_to_entity, static_cast<size_t>(groups) + 1, "Group_to_entity") < 0) {
    VARNIX_ERROR_NAMED("Group_to_entity", ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return 1;
  }
  if (D1CALLOC(Group_to_extpart, static_cast<size_t>(groups) + 1, "Group_to_extpart") < 0) {
    VARNIX_ERROR_NAMED("Group_to_extpart", ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return 1;
  }
  for (int32_t& e : Group_to_entity) e = -1;
  node_line_end = p;
  for (int g = 1; g <= groups; ++g) {
    GroupHeader h;
    if (int r = read_group_header(file, g, &h); r != 0) return r;
    if (int r = skip_records(file, g, h, p, total); r != 0) return r;
    if (int r = fidap_entity_group(h.entity, h.count, h.geometry, h.nodes, g); r != 0) return r;
  }
  fidap_results_start = ftello(file);
  return fseeko(file, first, SEEK_SET) == 0 ? 0 : 3;
}

int fidap_entity_group(const char* name, int count, int geometry, int nodes, int g) {
  const int type = fidap_element_type(geometry, nodes);
  if (type < 0) return 0;
  ElementCountSummary& s = element_count_summary;
  std::snprintf(s.name[type], sizeof s.name[type], "%s", element_type_table[type].keyword);
  // The records lie in the file, so the counts stay far below the int range.
  s.count[type] += count;
  s.total += count;
  int e = -1;
  if (fidap_entities == 1) {
    for (int k = 0; k < fidap_entity_count && e < 0; ++k)
      if (std::strncmp(fidap_entity_table[static_cast<size_t>(k)].name, name, FIDAP_ENTITY_COMPARE) == 0) e = k;
  }
  if (e >= 0) {
    fidap_entity_table[static_cast<size_t>(e)].counts[type] += count;
  } else {
    FidapEntity rec;
    std::snprintf(rec.name, sizeof rec.name, "%s", name);
    rec.counts[type] = count;
    try {
      fidap_entity_table.push_back(rec);
    } catch (const std::bad_alloc&) {
      VARNIX_ERROR_NAMED("fidap_entity_table", ERR_MEMORY, "D1REALLOC memory reallocation failed.");
      return 1;
    }
    e = fidap_entity_count++;
  }
  Group_to_entity[static_cast<size_t>(g)] = e;
  return 0;
}

int fidap_create_entity_parts(std::FILE* file, int groups) {
  // The numbers of the parts made here: a part deleted for a number moves the later slots.
  std::vector<int> made;
  for (int i = 0; i < fidap_entity_count; ++i) {
    const FidapEntity& ent = fidap_entity_table[static_cast<size_t>(i)];
    if (std::none_of(std::begin(ent.counts), std::end(ent.counts), [](int32_t c) { return c > 0; })) continue;
    int number = i + 1;
    if (alloc_part_number_replacing(&number) < 0) return 1;
    int gone = -1;
    delete_part(number, &gone);
    const int slot = part_count;
    if (parts_alloc(slot) < 0) return 1;
    // The description keeps at most 49 characters of the entity's name.
    start_model_part(slot, number, i + 1, ent.name, 50);
    PART& p = *Parts[static_cast<size_t>(slot)];
    p.geom_time = get_tspan_cur_step(0, 0);
    ORIG& o = *Origs[static_cast<size_t>(slot)];
    try {
      made.push_back(number);
    } catch (const std::bad_alloc&) {
      return 1;
    }
    for (int t = 0; t < FIDAP_ENTITY_TYPES; ++t) {
      o.num_elems[t] = ent.counts[t];
      if (ent.counts[t] <= 0) continue;
      if (inpart_alloc(slot, ELECON, t, ent.counts[t], nodes_per_element[t], 1) < 0 ||
          inpart_alloc(slot, ELEID, t, ent.counts[t], 0, 1) < 0)
        return 1;
    }
    for (int g = 1; g <= groups; ++g)
      if (Group_to_entity[static_cast<size_t>(g)] == i) Group_to_extpart[static_cast<size_t>(g)] = number;
  }
  if (int r = fidap_read_connectivity(file, groups); r != 0) return r;
  int r = 0;
  for (int number : made)
    if ((r = fidap_map_node_ids(part_slot(number))) != 0) break;
  node_marks = UsedNodeMarks{};
  unmapped_cells.clear();
  return r;
}

int fidap_read_connectivity(std::FILE* file, int groups) {
  const int p = node_line_end;
  const int64_t total = file_bytes(file);
  ids_mapped_on_read = !fidap_nodes.hashed;
  unmapped_cells.clear();
  for (int g = 1; g <= groups; ++g) {
    GroupHeader h;
    if (read_group_header(file, g, &h) != 0) return 3;
    const int type = fidap_element_type(h.geometry, h.nodes);
    if (type < 0) {
      if (skip_records(file, g, h, p, total) != 0) return 3;
      continue;
    }
    const int slot = part_slot(Group_to_extpart[static_cast<size_t>(g)]);
    PART* part = part_at(slot);
    if (part == nullptr) return 3;
    const int n = h.nodes;
    const int lines = lines_per_record(n);
    const int64_t width = 8 * static_cast<int64_t>(n) + 8 * lines;
    const int q = extra_chars(file, lines == 1 ? 8 * n + 7 : 79);
    if (q == 0) return 3;
    const int first_row = part->num_elems[type];
    // The rows were sized by the first pass over the same headers.
    if (!part->ele_con[type] || static_cast<int64_t>(first_row) + h.count > part->ele_con[type]->rows ||
        static_cast<int64_t>(first_row) + h.count > static_cast<int64_t>(part->eleid[type].size()))
      return 3;
    const int64_t stride = width + static_cast<int64_t>(lines) * q;
    if (h.count == 0) continue;
    const std::vector<int>* order = node_order(n, h.geometry);
    const int npe = nodes_per_element[type];
    // The record's fields that are kept: where each stands and the row cell it goes to,
    // worked out once for the group.
    int node_of[FIDAP_MAX_ELEMENT_NODES], cell_of[FIDAP_MAX_ELEMENT_NODES];
    int kept = 0;
    for (int j = 0; j < n; ++j) {
      const int at = order != nullptr ? (*order)[static_cast<size_t>(j)] - 1 : j;
      if (at < 0) continue;
      node_of[kept] = j;
      cell_of[kept++] = at;
    }
    const int64_t line_step = 80 + q;
    FastArray2<int32_t>& con = part->ele_con[type].writable();
    int32_t* rows = con.block.data();
    int32_t* ids = part->eleid[type].data();
    // Unless the ids are in the hash table, each node id becomes its node's sequence number
    // as it is read (from the id itself when the ids are in order, else from the table); an
    // id without a node stays as it stands and the earliest such cell is kept for the report.
    const FidapNodeList& m = fidap_nodes;
    const int32_t* by_id = m.by_id.data();
    const int64_t span = static_cast<int64_t>(m.by_id.size()), lowest = m.lowest_id;
    const bool map_now = !m.hashed, in_order = m.in_order;
    const int64_t nodes = fidap_nnodes;
    int64_t first_miss = -1;
    std::mutex lock;
    const RowShape shape = row_shape(n, npe, lines, kept, cell_of);
    RowCut cut;
    std::copy(node_of, node_of + kept, cut.node);
    std::copy(cell_of, cell_of + kept, cut.cell);
    cut.fields = kept;
    cut.per_row = npe;
    cut.all = n;
    cut.row0 = first_row;
    cut.step = stride;
    cut.next_line = line_step;
    cut.count = nodes;
    cut.entries = span;
    cut.base = lowest;
    cut.table = by_id;
    cut.ordered = in_order;
    cut.mapping = map_now;
    cut.rows = rows;
    cut.ids = ids;
    // The records a..b-1, text holding record a.
    auto cut_records = [&](const char* text, int64_t a, int64_t b) {
      int64_t miss = -1;
      with_row_shape(shape, n, map_now, in_order, [&](auto rows_shape) {
        using Shape = decltype(rows_shape);
#if defined(VARNIX_FIXED_AVX2)
        if constexpr (Shape::kWide) {
          miss = cut_wide_rows<Shape>(cut, text, a, b);
          return;
        }
#endif
        miss = cut_rows<Shape>(cut, text, a, b);
      });
      if (miss >= 0) {
        std::lock_guard<std::mutex> hold(lock);
        if (first_miss < 0 || miss < first_miss) first_miss = miss;
      }
    };
    if (const int r = read_fixed_pieces(file, stride * h.count, stride, h.count, cut_records); r != 0) {
      out(r == 1 ? "Error getting Cbuf\n" : "Error reading connectivities\n");
      return 3;
    }
    if (first_miss >= 0) note_unmapped_cell(slot, type, first_miss);
    for (int64_t r = first_row + 10000 - (first_row + 10000) % 10000 - 1; r < first_row + h.count; r += 10000)
      std::printf("[Type %s Elements read... %d]\r", element_type_table[type].keyword, static_cast<int>(r + 1));
    part->num_elems[type] = first_row + h.count;
  }
  return 0;
}

int fidap_map_node_ids(int slot) {
  PART* p = part_at(slot);
  if (p == nullptr || slot < 0 || p->gui_part_num < 0 || p->gui_part_num >= MAXPART ||
      part_slot_map[p->gui_part_num] != slot)
    return 5;
  for (int t = 0; t < FIDAP_ENTITY_TYPES; ++t) {
    if (p->num_elems[t] == 0 || !p->ele_con[t]) continue;
    const int npe = nodes_per_element[t];
    const int64_t cells = static_cast<int64_t>(p->num_elems[t]) * npe;
    int32_t* q = p->ele_con[t].writable().block.data();
    // Ids in a table were mapped as the rows were read; ids kept in the hash table are
    // looked up here, on this thread, up to the first without a node.
    int64_t c = -1;
    if (ids_mapped_on_read) {
      if (const UnmappedCell* u = unmapped_cell(slot, t)) c = u->cell;
    } else {
      for (int64_t i = 0; i < cells && c < 0; ++i) {
        const int seq = fidap_node_sequence(q[i]);
        if (seq == 0) c = i;
        else q[i] = seq;
      }
    }
    if (c >= 0) {
      const int64_t j = c / npe, k = c % npe;
      std::printf("*** node id: %d has no corresponding node ****\n", q[c]);
      std::printf(" Occurred in part: %d\n", p->gui_part_num);
      std::printf("          in element type: %s\n", element_type_table[t].keyword);
      std::printf("          in location %d of internal element number: %d\n", static_cast<int>(k + 1),
                  static_cast<int>(j + 1));
      if (static_cast<size_t>(j) < p->eleid[t].size())
        std::printf("          which is element id: %d\n\n", p->eleid[t][static_cast<size_t>(j)]);
      return 5;
    }
  }
  if (!node_marks.prepare(fidap_nnodes)) return 1;
  const FidapNodeList& m = fidap_nodes;
  const ModelNodeList model{m.x.data(), m.y.data(), m.z.data(), m.ids.data(), fidap_nnodes};
  if (int r = compact_part_nodes(slot, model, node_marks); r != 0) return r == ERR_MEMORY ? 1 : 5;
  p->loaded = 1;
  classify_part_dimension(slot);
  return 0;
}

}  // namespace varnix
