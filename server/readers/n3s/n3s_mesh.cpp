#include "server/readers/n3s/n3s_mesh.h"

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "server/core/utils.h"
#include "server/native/file_parts.h"
#include "server/native/part_coords.h"
#include "server/readers/fixed_columns.h"
#include "server/readers/fixed_columns_avx2.h"
#include "server/readers/n3s/n3s_fields.h"
#include "server/readers/n3s/n3s_mesh_cuts.h"
#include "server/readers/n3s/n3s_state.h"
#include "server/store/element_types.h"
#include "server/store/scratch_pool.h"

/*
 * The mesh file: comment lines (first character 'C' or 'c'), the node records, in version-3
 * files comment lines and a second node section (number, colour, partner), comment lines
 * and the element records. Block mode reads each section with one read and cuts every
 * record at the same offsets, so all records of a section must have the first one's
 * length; line mode reads a line at a time and takes lines of any length. Both modes store
 * into the model arrays first and then check, in one pass, every value that later indexes
 * something (node numbers, partners, colours, codes), so a bad file is refused before any
 * of its values is used.
 */

namespace varnix {

namespace {

using namespace n3s_mesh_detail;

constexpr int kOlderNodeWidth = 82;
// Nodes of the widest element record (hexa20).
constexpr int kMostNodes = 20;

struct KindRow {
  int code;
  int type;
  const char* text;
};
const KindRow kKinds[] = {
    {9, QUAD8, "9    8-node quad  (P2)"},           {10, QUAD4, "10   4-node quad  (P1)"},
    {11, HEXA8, "11   8-node hexa  (P1)"},          {12, HEXA20, "12  20-node hexa  (P2)"},
    {13, TRIA3, "13   3-node tria  (P1)"},          {14, TRIA6, "14   6-node tria  (P2)"},
    {17, TETRA4, "17   4-node tetra (P1)"},         {18, TETRA10, "18  10-node tetra (P2)"},
    {20, TETRA10, "20  10-node tetra (P1 iso P2)"}, {21, TRIA6, "21   6-node tria  (P1 iso P2)"},
};

// Characters of an element record before its line end, by edition.
int element_width(int type) {
  if (n3s_version3) return type == TRIA3 || type == TRIA6 ? 52 : 80;
  switch (type) {
    case TRIA3: return 29;
    case TRIA6: return 47;
    case QUAD4:
    case TETRA4: return 35;
    case QUAD8:
    case HEXA8: return 59;
    case TETRA10: return 71;
    default: return 77;  // hexa20's first line
  }
}

// Mid-side slot: its two vertex slots (1-based), by element type.
struct Edge {
  int mid, a, b;
};
int p1_edges(int type, const Edge** edges) {
  static const Edge tria6[] = {{4, 1, 2}, {5, 2, 3}, {6, 3, 1}};
  static const Edge quad8[] = {{5, 1, 2}, {6, 2, 3}, {7, 3, 4}, {8, 4, 1}};
  static const Edge tetra10[] = {{5, 1, 2}, {6, 2, 3}, {7, 3, 1}, {8, 4, 1}, {9, 4, 2}, {10, 4, 3}};
  static const Edge hexa20[] = {{9, 1, 2},  {10, 2, 3}, {11, 3, 4}, {12, 4, 1}, {13, 5, 6}, {14, 6, 7},
                                {15, 7, 8}, {16, 8, 5}, {17, 5, 1}, {18, 6, 2}, {19, 7, 3}, {20, 8, 4}};
  switch (type) {
    case TRIA6: *edges = tria6; return 3;
    case QUAD8: *edges = quad8; return 4;
    case TETRA10: *edges = tetra10; return 6;
    case HEXA20: *edges = hexa20; return 12;
    default: *edges = nullptr; return 0;
  }
}

}  // namespace

bool n3s_read_line(std::FILE* file, char (&line)[N3S_LINE_CAP + 16]) {
  std::memset(line, ' ', sizeof line);
  line[sizeof line - 1] = '\0';
  if (std::fgets(line, N3S_LINE_CAP, file) == nullptr) return false;
  const size_t len = std::strlen(line);
  if (len == N3S_LINE_CAP - 1 && line[len - 1] != '\n') {
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
    }
  }
  line[len] = ' ';
  return true;
}

namespace {

bool read_line(std::FILE* file, char (&line)[N3S_LINE_CAP + 16]) { return n3s_read_line(file, line); }

bool is_comment(const char* line) { return line[0] == 'C' || line[0] == 'c'; }

// Passes over comment lines; with store, each is kept in the next Gen_desc line (from the
// first). The file is left at the first line that is not a comment.
void skip_comments(std::FILE* file, bool store) {
  char line[N3S_LINE_CAP + 16];
  size_t l = 0;
  for (;;) {
    const off_t at = ftello(file);
    if (!read_line(file, line)) return;
    if (!is_comment(line)) {
      fseeko(file, at, SEEK_SET);
      return;
    }
    if (!store || l >= Gen_desc.size()) continue;
    line[std::strcspn(line, "\r\n")] = '\0';
    if (!n3s_version3) line[0] = ' ';
    char* dst = Gen_desc[l++].data();
    trim_char(line, dst, ' ', GEN_DESC_CAP);
  }
}

// The record length (line end included) of a block of records from the stream's position:
// the first line's length when every record is that long.
// With `first`, its first kOlderNodeWidth characters are kept there (zeros past the file).
int measure_first_line(std::FILE* file, int* text_len, char* first = nullptr) {
  const off_t at = ftello(file);
  char head[kOlderNodeWidth] = {};
  const size_t got = std::fread(head, 1, sizeof head, file);
  fseeko(file, at, SEEK_SET);
  const void* lf = std::memchr(head, '\n', got);
  const int with_end = lf != nullptr ? static_cast<int>(static_cast<const char*>(lf) - head) + 1 : kOlderNodeWidth;
  int text = lf != nullptr ? with_end - 1 : kOlderNodeWidth;
  if (text > 0 && head[text - 1] == '\r') --text;
  *text_len = text;
  if (first != nullptr) std::memcpy(first, head, sizeof head);
  return with_end;
}

int bad_value(const char* what, long value, long record) {
  std::printf("N3S mesh: %s %ld in record %ld is out of range\n", what, value, record);
  return 2;
}

int short_section(const char* what) {
  std::printf("N3S mesh: the file ends inside the %s\n", what);
  return 3;
}

// Block mode cuts every record of a section at the columns of its layout: a first record
// shorter than them would have its fields cut from the next record, and the last record's
// from past the section. 3 after the message, else 0.
int short_records(const char* what, int text, int columns) {
  if (text >= columns) return 0;
  std::printf("N3S mesh: the %s records of %d characters are shorter than their %d columns of fields\n", what, text,
              columns);
  return 3;
}

int records_hold_fields(std::FILE* file, const char* what, int columns) {
  int text = 0;
  measure_first_line(file, &text);
  return short_records(what, text, columns);
}

// Bytes of one element record in block mode (an older hexa20's two lines), line ends
// included.
int64_t element_stride() {
  const int type = n3s_elem_type;
  return type == HEXA20 && !n3s_version3 ? 142 + 2 * n3s_eol_len : element_width(type) + n3s_eol_len;
}
int64_t element_section_bytes() { return element_stride() * n3s_nelem; }

// Block mode reads the sections one after another into Cbuf, which lets a buffer too small
// for the next section go and takes a fresh one: taken at once at what the largest section
// needs (never more than the file holds; a piece when the sections are read in pieces),
// the sections share one buffer. A buffer that cannot be had is left to the reads, which
// ask for their own sizes.
void reserve_sections(int64_t node_bytes, int64_t file_size) {
  int64_t largest = std::max(node_bytes, element_section_bytes());
  if (n3s_version3) largest = std::max<int64_t>(largest, (25 + n3s_eol_len) * static_cast<int64_t>(n3s_nnode));
  reserve_fixed_sections(fixed_piece_bytes(std::min(largest, file_size)));
}

// The result of a section's read (read_fixed_records): 0, else 3 after its message.
int read_failed(int r, const char* what) {
  if (r == 1) std::fputs("Error getting Cbuf\n", stdout);
  if (r != 0) return r == 1 ? 3 : short_section(what);
  return 0;
}

// Slots of the codes an edition's node records carry: the older edition's rows keep 0 in
// slots 8 to 20.
int code_slots() { return n3s_version3 ? 20 : 7; }

NodeRows node_rows() { return NodeRows{Nodes[0], Nodes[1], Nodes[2], Bc.block.data(), Bc.cols, Nodcol.data()}; }

// Older edition: each record's node number and periodic partner stored in order (the
// partner under the number), and the P1 numbering of the records marked '-' when the
// results need it, over records first..last-1 (0-based) after those before them; *p1
// carries the numbering on. A bad value stops it with its message.
template <class Cut>
int place_older_records(int64_t first, int64_t last, Cut&& cut, N3sMeshScratch& s, int* p1) {
  const int n = n3s_nnode;
  for (int64_t r = first; r < last; ++r) {
    const int k = static_cast<int>(r + 1);
    int32_t number = 0, partner = 0;
    bool mark = false;
    cut(r, &number, &partner, &mark);
    if (number < 1 || number > n) return bad_value("node number", number, k);
    if (partner < 0 || partner > n) return bad_value("periodic partner", partner, k);
    s.nper[static_cast<size_t>(number)] = partner;
    if (mark) {
      ++*p1;
      if (n3s_has_p1_vars) P1[k][0] = *p1;
    }
  }
  return 0;
}

template <int D>
bool older_node_range_sse2(const OlderNodeCut& c, const char* base, int64_t a, int64_t b, RangeCodes& rc) {
  return older_node_range<SseFields, D>(c, base, a, b, rc);
}

// Block mode, older edition: the node section read for the cut (read_fixed_records).
int older_nodes_block(std::FILE* file, N3sMeshScratch& s, CodeUse& use) {
  int text = 0;
  char head[kOlderNodeWidth] = {};
  const int width = measure_first_line(file, &text, head);
  // The coordinates end at column 73; the partner field after them may be empty.
  if (int r = short_records("node", text, 73); r != 0) return r;
  const OlderNumbers numbers{width == kOlderNodeWidth ? 7 : width - n3s_eol_len - 73};
  const int64_t n = n3s_nnode;
  reserve_sections(static_cast<int64_t>(width) * n, s.file_size);
  // Records numbered in order with partners in range store their partner as they are cut;
  // any other record, or a P1 numbering to make, sends the section through the serial
  // pass, which stores every record again in order and names the first bad value.
  std::atomic<bool> in_order{true};
  FixedRecords section;
  // The loop is compiled for the decimals of the first record's x.
  const int decimals = n3s_point_decimals<10>(head + 43);
  const OlderNodeCut cut{node_rows(), numbers, s.nper.data(), n, width};
  const int r = read_fixed_records(file, n, width, &section, [&](const char* base, int64_t a, int64_t b) {
    n3s_with_decimals(decimals, [&]<int D>() {
      RangeCodes rc;
      bool ordered = false;
      if constexpr (kVectorReals<10, D>)
        ordered = fixed_avx2() ? older_node_range_avx2<D>(cut, base, a, b, rc)
                               : older_node_range_sse2<D>(cut, base, a, b, rc);
      else ordered = older_node_range_sse2<D>(cut, base, a, b, rc);
      rc.join(use);
      if (!ordered) in_order.store(false, std::memory_order_relaxed);
    });
  });
  if (r != 0) return read_failed(r, "node section");
  if (in_order.load() && !n3s_has_p1_vars) return 0;
  int p1 = 0, bad = 0;
  const int again = reread_fixed_records(section, [&](const char* base, int64_t a, int64_t b) {
    if (bad != 0) return;
    auto cut = [&](int64_t k, int32_t* number, int32_t* partner, bool* mark) {
      numbers(base + (k - a) * width, number, partner, mark);
    };
    bad = place_older_records(a, b, cut, s, &p1);
  });
  return again != 0 ? read_failed(again, "node section") : bad;
}

// Line mode, older edition.
int older_nodes_lines(std::FILE* file, N3sMeshScratch& s, CodeUse& use) {
  const size_t cells = static_cast<size_t>(n3s_nnode) + 1;
  Array1<int32_t> numbers, partners;
  Array1<uint8_t> marks;
  if (D1CALLOC(numbers, cells, "readn3s_geom_records") < 0 || D1CALLOC(partners, cells, "readn3s_geom_records") < 0 ||
      D1CALLOC(marks, cells, "readn3s_geom_records") < 0)
    return 3;
  char line[N3S_LINE_CAP + 16];
  RangeCodes rc;
  for (int k = 1; k <= n3s_nnode; ++k) {
    skip_comments(file, true);
    if (!read_line(file, line)) return short_section("node section");
    int c[7] = {}, colour = 0, partner = 0, number = 0;
    char xs[11] = {}, ys[11] = {}, zs[11] = {};
    const int got = std::sscanf(line, "%*c%d%d%d%d%d%d%d%d%*18c%d%*c%10c%10c%10c%d", &number, &c[0], &c[1], &c[2],
                                &c[3], &c[4], &c[5], &c[6], &colour, xs, ys, zs, &partner);
    if (got < 12) {
      std::printf("N3S mesh: node record %d cannot be read\n", k);
      return 3;
    }
    const size_t i = static_cast<size_t>(k);
    marks[i] = line[0] == '-';
    numbers[i] = number;
    for (int d = 0; d < 7; ++d) Bc[k][d + 1] = c[d];
    rc.note(Bc[k], 7);
    rc.note_colour(Nodcol[i] = colour);
    Nodes[0][i] = static_cast<float>(scan_real(xs, 10));
    Nodes[1][i] = static_cast<float>(scan_real(ys, 10));
    Nodes[2][i] = static_cast<float>(scan_real(zs, 10));
    partners[i] = got == 13 ? partner : 0;
  }
  rc.join(use);
  int p1 = 0;
  return place_older_records(
      0, n3s_nnode,
      [&](int64_t r, int32_t* number, int32_t* partner, bool* mark) {
        const size_t at = static_cast<size_t>(r + 1);
        *number = numbers[at];
        *partner = partners[at];
        *mark = marks[at] != 0;
      },
      s, &p1);
}

template <int D>
void v3_node_range_sse2(const NodeRows& to, const char* base, int64_t stride, int64_t a, int64_t b, bool with_z,
                        RangeCodes& rc) {
  v3_node_range<SseFields, D>(to, base, stride, a, b, with_z, rc);
}

// Block mode, version 3: the first node section.
int v3_nodes_block(std::FILE* file, int ndim, int64_t file_size, CodeUse& use) {
  int text = 0;
  char head[kOlderNodeWidth] = {};
  measure_first_line(file, &text, head);
  const int width = ndim >= 3 || text > 67 ? 80 : 67;
  if (int r = short_records("node", text, width); r != 0) return r;
  const int64_t stride = width + n3s_eol_len;
  const int64_t n = n3s_nnode;
  reserve_sections(stride * n, file_size);
  const NodeRows to = node_rows();
  const int decimals = n3s_point_decimals<13>(head + 41);
  FixedRecords section;
  const int r = read_fixed_records(file, n, stride, &section, [&](const char* base, int64_t a, int64_t b) {
    n3s_with_decimals(decimals, [&]<int D>() {
      RangeCodes rc;
      if (kVectorReals<13, D> && fixed_avx2()) {
        if constexpr (kVectorReals<13, D>) v3_node_range_avx2<D>(to, base, stride, a, b, ndim >= 3, rc);
      } else {
        v3_node_range_sse2<D>(to, base, stride, a, b, ndim >= 3, rc);
      }
      rc.join(use);
    });
  });
  return read_failed(r, "node section");
}

// Line mode, version 3: the same columns, cut from each line. (Free-format scans would run a
// one-digit code of the last 2-character field into the first 1-character one.)
int v3_nodes_lines(std::FILE* file, int ndim, CodeUse& use) {
  char line[N3S_LINE_CAP + 16];
  const NodeRows to = node_rows();
  RangeCodes rc;
  for (int k = 1; k <= n3s_nnode; ++k) {
    skip_comments(file, true);
    if (!read_line(file, line)) return short_section("node section");
    line[std::strcspn(line, "\r\n")] = ' ';
    cut_v3_node(line, to, k, ndim >= 3, rc);
  }
  rc.join(use);
  return 0;
}

// Version 3, the second node section: colour and partner stored under the node number,
// record by record in order, over records first..last-1 (0-based). A bad value stops it
// with its message.
template <class Cut>
int place_second_records(int64_t first, int64_t last, Cut&& cut, N3sMeshScratch& s) {
  for (int64_t k = first; k < last; ++k) {
    int32_t number = 0, colour = 0, partner = 0;
    cut(k, &number, &colour, &partner);
    if (number < 1 || number > n3s_nnode) return bad_value("node number", number, k + 1);
    if (colour < 0 || colour >= N3S_MAX_COLORS) return bad_value("colour", colour, k + 1);
    if (partner < 0 || partner > n3s_nnode) return bad_value("periodic partner", partner, k + 1);
    Nodcol[static_cast<size_t>(number)] = colour;
    s.nper[static_cast<size_t>(number)] = partner;
  }
  return 0;
}

int v3_second_section(std::FILE* file, N3sMeshScratch& s) {
  const int64_t n = n3s_nnode;
  if (!painfull_n3s) {
    skip_comments(file, false);
    if (int r = records_hold_fields(file, "second node section's", 25); r != 0) return r;
    const int64_t stride = 25 + n3s_eol_len;
    // Records that stand in node order with values in range are stored as they are cut, a
    // range at a time; any other record sends the section through the serial pass, which
    // stores every record again in order and names the first bad value.
    std::atomic<bool> in_order{true};
    int32_t* colours = Nodcol.data();
    int32_t* partners = s.nper.data();
    FixedRecords section;
    const int r = read_fixed_records(file, n, stride, &section, [&](const char* base, int64_t a, int64_t b) {
      bool ordered = false;
      if constexpr (kVectorSecond)
        ordered = fixed_avx2() ? second_range_avx2(base, stride, a, b, colours, partners)
                               : second_range<SseFields>(base, stride, a, b, colours, partners);
      else ordered = second_range<SseFields>(base, stride, a, b, colours, partners);
      if (!ordered) in_order.store(false, std::memory_order_relaxed);
    });
    if (r != 0) return read_failed(r, "second node section");
    if (in_order.load()) return 0;
    int bad = 0;
    const int again = reread_fixed_records(section, [&](const char* base, int64_t a, int64_t b) {
      if (bad != 0) return;
      auto cut = [&](int64_t k, int32_t* number, int32_t* colour, int32_t* partner) {
        cut_second(base + (k - a) * stride, number, colour, partner);
      };
      bad = place_second_records(a, b, cut, s);
    });
    return again != 0 ? read_failed(again, "second node section") : bad;
  }
  Array1<int32_t> rows;
  if (D1CALLOC(rows, static_cast<size_t>(3 * n), "readn3s_geom_records") < 0) return 3;
  char line[N3S_LINE_CAP + 16];
  for (int64_t k = 0; k < n; ++k) {
    skip_comments(file, false);
    int v[3] = {};
    if (!read_line(file, line) || std::sscanf(line, "%d%d%d", &v[0], &v[1], &v[2]) != 3)
      return short_section("second node section");
    for (int j = 0; j < 3; ++j) rows[static_cast<size_t>(3 * k + j)] = v[j];
  }
  const int32_t* row = rows.data();
  return place_second_records(
      0, n,
      [row](int64_t k, int32_t* number, int32_t* colour, int32_t* partner) {
        *number = row[3 * k];
        *colour = row[3 * k + 1];
        *partner = row[3 * k + 2];
      },
      s);
}

// Where node j (0-based) of an element record stands from the record's start and the slot
// of the row it goes to, worked out once for the section. An older hexa20's nodes from 12
// on stand on its second line, which block mode reads on from the first.
struct ElementLayout {
  int npe = 0;
  int field_at[kMostNodes] = {};
  int slot_of[kMostNodes] = {};
};

ElementLayout element_layout(int type, int npe, bool hexa20) {
  ElementLayout l;
  l.npe = npe;
  const int* order = n3s_version3 ? nullptr : older_order(type);
  for (int j = 0; j < npe; ++j) {
    l.field_at[j] = n3s_version3 ? 10 + 7 * j : (hexa20 && j >= 11 ? 77 + n3s_eol_len + 11 + 6 * (j - 11) : 11 + 6 * j);
    l.slot_of[j] = order != nullptr ? order[j] : j + 1;
  }
  return l;
}

// Cuts one element record by the layout: its colour, and its nodes into their slots of the
// row; `second` is the second line of an older hexa20 read line by line.
template <bool V3>
[[gnu::always_inline]] inline void cut_element(const ElementLayout& l, const char* rec, int32_t* row, int32_t* colour,
                                               const char* second = nullptr) {
  constexpr int W = V3 ? 7 : 6;
  *colour = V3 ? scan_int(rec + 8, 2) : scan_int(rec + 6, 4);
  for (int j = 0; j < l.npe; ++j) {
    const char* field = second != nullptr && j >= 11 ? second + 11 + 6 * (j - 11) : rec + l.field_at[j];
    row[l.slot_of[j]] = scan_int(field, W);
  }
}

template <int Type, bool V3>
void element_range_sse2(const char* base, int64_t stride, int64_t a, int64_t b, int32_t* rows, int64_t cols,
                        int32_t* colours, ElementTally& t, uint8_t* used) {
  element_range<SseFields, Type, V3>(base, stride, a, b, rows, cols, colours, t, used);
}

}  // namespace

int n3s_kind_type(int code, const char** text) {
  for (const KindRow& k : kKinds)
    if (k.code == code) {
      if (text != nullptr) *text = k.text;
      return k.type;
    }
  return -1;
}

bool n3s_type_has_midside(int type) { return type == TRIA6 || type == QUAD8 || type == TETRA10 || type == HEXA20; }

int readn3s_geom_records(std::FILE* file, N3sMeshScratch& s) {
  const int n = n3s_nnode;
  skip_comments(file, true);
  int r = 0;
  CodeUse use;
  if (!n3s_version3) {
    r = painfull_n3s ? older_nodes_lines(file, s, use) : older_nodes_block(file, s, use);
    if (r != 0) return r;
  } else {
    r = painfull_n3s ? v3_nodes_lines(file, s.ndim, use) : v3_nodes_block(file, s.ndim, s.file_size, use);
    if (r != 0) return r;
  }
  // The cuts noted the codes in use and whether any code or colour is out of range. Only a
  // file that has a bad value is walked again in order, to name the first one.
  if (use.bad.load()) {
    for (int k = 1; k <= n; ++k) {
      const int32_t* codes = Bc[k];
      for (int d = 1; d <= 20; ++d)
        if (codes[d] < 0 || codes[d] > N3S_MAX_CODE) return bad_value("boundary code", codes[d], k);
      if (!n3s_version3 && (Nodcol[static_cast<size_t>(k)] < 0 || Nodcol[static_cast<size_t>(k)] >= N3S_MAX_COLORS))
        return bad_value("colour", Nodcol[static_cast<size_t>(k)], k);
    }
  }
  for (int d = 1; d <= 20; ++d) {
    // The older edition's rows hold 0 in the slots its records do not carry.
    const uint32_t used = d > code_slots() ? 1u : use.used[d].load(std::memory_order_relaxed);
    for (int code = 0; code <= N3S_MAX_CODE; ++code)
      if (used & (1u << code)) s.bc_flags[d][code] = 1;
  }
  float* e = model_extents;
  e[0] = e[1] = Nodes[0][1];
  e[2] = e[3] = Nodes[1][1];
  e[4] = e[5] = Nodes[2][1];
  widen_model_extents(Nodes[0] + 1, Nodes[1] + 1, Nodes[2] + 1, n);
  if (n3s_version3) return v3_second_section(file, s);
  return 0;
}

int readn3s_geom_elements(std::FILE* file, N3sMeshScratch& s) {
  const int type = n3s_elem_type;
  // The kinds table names no type of more nodes than hexa20.
  const int npe = std::min(nodes_per_element[type], kMostNodes);
  const int64_t n = n3s_nelem;
  const bool hexa20 = type == HEXA20 && !n3s_version3;
  const int width = element_width(type);
  const int64_t stride = element_stride();
  const bool v3 = n3s_version3 != 0;
  const ElementLayout layout = element_layout(type, npe, hexa20);
  // Element e's row (1-based e) at rows + (e - 1) * cols, its slot k at [k - 1].
  int32_t* const rows = Elements.data();
  const int64_t cols = npe;
  int32_t* const colours = Elemcol.data();
  // Each element is checked and, a degenerate hexa8, made a prism as soon as its row is
  // cut, a range of records at a time: the first bad value of each range is kept, and the
  // earliest of them is the one the message names, as a pass in order would find it.
  ElementTally tally;
  std::mutex joining;
  // The nodes the rows name, a byte each, noted as each row is cut.
  Array1<uint8_t> used_nodes;
  if (D1CALLOC(used_nodes, static_cast<size_t>(n3s_nnode) + 1, "readn3s_geom - used nodes") < 0) return 1;
  uint8_t* const used = used_nodes.data();
  if (!painfull_n3s) {
    skip_comments(file, false);
    if (int r = records_hold_fields(file, "element", hexa20 ? 77 : width); r != 0) return r;
    // One-line records are cut and checked by a loop compiled for their type.
    int read = 0;
    auto records = [&]<int Type, bool V3>() {
      FixedRecords section;
      read = read_fixed_records(file, n, stride, &section, [&](const char* base, int64_t a, int64_t b) {
        ElementTally t;
        if constexpr (Type != 0) {
          if (kVectorElement<Type, V3> && fixed_avx2()) {
            if constexpr (kVectorElement<Type, V3>)
              element_range_avx2<Type, V3>(base, stride, a, b, rows, cols, colours, t, used);
          } else {
            element_range_sse2<Type, V3>(base, stride, a, b, rows, cols, colours, t, used);
          }
        } else {
          for (int64_t e = a; e < b && t.bad_at < 0; ++e) {
            int32_t row[kMostNodes + 1];
            cut_element<V3>(layout, base + (e - a) * stride, row, colours + e + 1);
            check_element(e + 1, colours[e + 1], row, npe, type, t);
            std::memcpy(rows + e * cols, row + 1, static_cast<size_t>(npe) * sizeof(int32_t));
            if (t.bad_at < 0) note_used_nodes(used, row + 1, npe);
          }
        }
        const std::lock_guard<std::mutex> hold(joining);
        tally.join(t);
      });
    };
    auto with_edition = [&]<int Type>() {
      v3 ? records.template operator()<Type, true>() : records.template operator()<Type, false>();
    };
    switch (hexa20 ? 0 : type) {
      case TRIA3: with_edition.template operator()<TRIA3>(); break;
      case TRIA6: with_edition.template operator()<TRIA6>(); break;
      case QUAD4: with_edition.template operator()<QUAD4>(); break;
      case TETRA4: with_edition.template operator()<TETRA4>(); break;
      case QUAD8: with_edition.template operator()<QUAD8>(); break;
      case HEXA8: with_edition.template operator()<HEXA8>(); break;
      case TETRA10: with_edition.template operator()<TETRA10>(); break;
      default: with_edition.template operator()<0>(); break;
    }
    if (read != 0) return read_failed(read, "element section");
  } else {
    char line[N3S_LINE_CAP + 16], second[N3S_LINE_CAP + 16];
    int32_t row[kMostNodes + 1];
    for (int64_t e = 0; e < n; ++e) {
      skip_comments(file, false);
      if (!read_line(file, line)) return short_section("element section");
      if (hexa20 && !read_line(file, second)) return short_section("element section");
      if (!n3s_version3) {
        // The node fields follow the number, the colour and one character.
        int at = 0;
        if (std::sscanf(line, "%*d%*d%*1c%n", &at) < 0 || at <= 0 || at > 11) at = 11;
        char shifted[N3S_LINE_CAP + 16];
        std::memset(shifted, ' ', sizeof shifted);
        std::memcpy(shifted, line, 11);
        std::memcpy(shifted + 11, line + at, sizeof line - static_cast<size_t>(at));
        cut_element<false>(layout, shifted, row, colours + e + 1, hexa20 ? second : nullptr);
      } else {
        cut_element<true>(layout, line, row, colours + e + 1);
      }
      std::memcpy(rows + e * cols, row + 1, static_cast<size_t>(npe) * sizeof(int32_t));
    }
    for (int64_t e = 0; e < n && tally.bad_at < 0; ++e) {
      std::memcpy(row + 1, rows + e * cols, static_cast<size_t>(npe) * sizeof(int32_t));
      check_element(e + 1, colours[e + 1], row, npe, type, tally);
      std::memcpy(rows + e * cols, row + 1, static_cast<size_t>(npe) * sizeof(int32_t));
      if (tally.bad_at < 0) note_used_nodes(used, row + 1, npe);
    }
  }
  if (tally.bad_at > 0) return bad_value(tally.what, tally.value, static_cast<long>(tally.bad_at));
  int used_count = 0;
  for (int i = 1; i <= n3s_nnode; ++i) used_count += used[i];
  for (int c = 0; c < N3S_MAX_COLORS; ++c)
    if (tally.colours[c / 64] >> (c % 64) & 1u) {
      s.colact[c] = 1;
      s.colour_bound = std::max(s.colour_bound, c + 1);
    }
  n3s_prism_count = n3s_used_count_prisms = static_cast<int>(tally.prisms);
  n3s_used_node_count = used_count;
  if (!n3s_has_p1_vars) return 0;
  const Edge* edges = nullptr;
  const int m = p1_edges(type, &edges);
  const int vertices = type == TRIA6 ? 3 : type == TETRA10 ? 4 : 0;
  for (int64_t e = 1; e <= n; ++e) {
    const int32_t* t = Elements[static_cast<int>(e)];
    if (n3s_version3) {
      for (int j = 0; j < vertices; ++j) s.tempp1[static_cast<size_t>(t[j])] = 1;
      for (int q = 0; q < m; ++q) {
        P1[t[edges[q].mid - 1]][0] = -t[edges[q].a - 1];
        P1[t[edges[q].mid - 1]][1] = -t[edges[q].b - 1];
      }
    } else {
      for (int q = 0; q < m; ++q) {
        P1[t[edges[q].mid - 1]][0] = P1[t[edges[q].a - 1]][0];
        P1[t[edges[q].mid - 1]][1] = P1[t[edges[q].b - 1]][0];
      }
    }
  }
  return 0;
}

}  // namespace varnix
