// The record cuts of the mesh file's node and element sections: the loops that cut a range
// of records into the model arrays and note or check what they stored. n3s_mesh.cpp builds
// each loop in its one-field form; n3s_mesh_avx2.cpp builds, apart, the loops whose fields
// have a vector form, so that the two sources compile side by side.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "server/readers/fixed_columns.h"
#include "server/readers/fixed_columns_avx2.h"
#include "server/readers/n3s/n3s_fields.h"
#include "server/readers/n3s/n3s_state.h"
#include "server/store/element_types.h"

namespace varnix {

namespace n3s_mesh_detail {

// File position p (0-based) of an older record goes to slot order[p] (1-based).
constexpr int kTria3Order[] = {1, 2, 3};
constexpr int kTria6Order[] = {1, 4, 2, 5, 3, 6};
constexpr int kQuad4Order[] = {1, 3, 2, 4};
constexpr int kQuad8Order[] = {1, 5, 2, 6, 3, 7, 4, 8};
constexpr int kTetra10Order[] = {1, 3, 2, 4, 7, 6, 5, 10, 9, 8};
constexpr int kHexa8Order[] = {1, 2, 4, 3, 5, 6, 8, 7};
constexpr int kHexa20Order[] = {1, 9, 2, 12, 10, 4, 11, 3, 17, 18, 20, 19, 5, 13, 6, 16, 14, 8, 15, 7};
constexpr const int* older_order(int type) {
  switch (type) {
    case TRIA3: return kTria3Order;
    case TRIA6: return kTria6Order;
    case QUAD4:
    case TETRA4: return kQuad4Order;
    case QUAD8: return kQuad8Order;
    case TETRA10: return kTetra10Order;
    case HEXA8: return kHexa8Order;
    case HEXA20: return kHexa20Order;
    default: return nullptr;
  }
}

// The boundary codes in use, per slot as bits, and whether any code (or an older file's
// colour) is out of range: noted by the node cuts as they store the codes, a range of
// records at a time, and joined, so that no second pass reads the codes back.
struct CodeUse {
  std::atomic<uint32_t> used[N3S_CODE_SLOTS] = {};
  std::atomic<bool> bad{false};
};

// A row of codes all zero is noted once for the range, not code by code.
struct RangeCodes {
  uint32_t bits[N3S_CODE_SLOTS] = {};
  bool out = false;
  bool zero_row = false;
  void note(const int32_t* codes, int slots) {
    for (int d = 1; d <= slots; ++d) {
      const uint32_t c = static_cast<uint32_t>(codes[d]);
      out |= c > static_cast<uint32_t>(N3S_MAX_CODE);
      bits[d] |= 1u << (c & 31u);
    }
  }
  void note_colour(int32_t colour) { out |= static_cast<uint32_t>(colour) >= static_cast<uint32_t>(N3S_MAX_COLORS); }
  void join(CodeUse& use) const {
    for (int d = 1; d <= 20; ++d) use.used[d].fetch_or(bits[d] | (zero_row ? 1u : 0u), std::memory_order_relaxed);
    if (out) use.bad.store(true, std::memory_order_relaxed);
  }
};

// The destinations of the node cuts, taken once: the arrays' own fields would be read
// again after every store, which may alias them.
struct NodeRows {
  float *x, *y, *z;
  int32_t* codes;
  int64_t code_cols;
  int32_t* colours;
  int32_t* at(int64_t i) const { return codes + i * code_cols; }
};

// The mark, node number and partner of an older node record.
struct OlderNumbers {
  int partner_width;
  [[gnu::always_inline]] void operator()(const char* rec, int32_t* number, int32_t* partner, bool* mark) const {
    *mark = rec[0] == '-';
    *number = scan_int(rec + 1, 6);
    *partner = partner_width > 0 ? scan_int(rec + 73, partner_width) : 0;
  }
};

// The cuts' vector forms, where the machine has AVX2: a node's coordinates from three
// point-form fields of W characters side by side (two with Three false), for the decimals
// the loop is compiled for (false when the fields are left to the one-field conversions),
// an element record of type Type cut, checked and stored (element: what it did), and a
// record of version 3's second node section (second: false when left to cut_second). They
// take point-form reals of 1 to 8 integer characters and 1 or more decimals, the older
// edition's eight six-character node numbers and version 3's tria3; loops of any other form
// are compiled once, without a vector form (compiled twice they would only cost build
// time). Built without the vector forms, no loop takes them.
#if defined(VARNIX_FIXED_AVX2)
template <int W, int D>
constexpr bool kVectorReals = D >= 1 && W - 1 - D >= 1 && W - 1 - D <= 8;
template <int Type, bool V3>
constexpr bool kVectorElement = V3 ? Type == TRIA3 : nodes_per_element[Type] == 8;
constexpr bool kVectorSecond = true;
#else
template <int W, int D>
constexpr bool kVectorReals = false;
template <int Type, bool V3>
constexpr bool kVectorElement = false;
constexpr bool kVectorSecond = false;
#endif

// The field each slot of an older record of eight nodes of type Type takes: slot i + 1
// field older_take<Type>()[i].
template <int Type>
constexpr std::array<int, 8> older_take() {
  std::array<int, 8> take{};
  for (int j = 0; j < 8; ++j) take[static_cast<size_t>(older_order(Type)[j] - 1)] = j;
  return take;
}

// What an element's vector form did with record rec: nothing (its fields have another
// form); cut, the nodes in t[1..npe] (and version 3's colour in *colour), for the
// one-field checks; or stored, the nodes in range and, a hexa8, not degenerate, so that
// row[0..npe-1] holds them as the checks would leave them and only the colour is left to
// check (version 3's in *colour).
enum class ElementCut { none, cut, stored };

struct SseFields {
  template <int W, int D, bool Three>
  [[gnu::always_inline]] static bool reals(const char*, float*, float*, float*) {
    return false;
  }
  template <int Type, bool V3>
  [[gnu::always_inline]] static ElementCut element(const char*, int32_t*, int32_t*, int32_t*) {
    return ElementCut::none;
  }
  template <int W, int D, bool Three>
  [[gnu::always_inline]] static bool reals_pair(const char*, const char*, float*, float*, float*) {
    return false;
  }
  [[gnu::always_inline]] static bool second(const char*, int32_t*, int32_t*, int32_t*) { return false; }
  [[gnu::always_inline]] static bool older_numbers(const char*, int32_t*, int32_t*, int32_t*) { return false; }
};

// What the older edition's node cut stores into, and how its records are laid out.
struct OlderNodeCut {
  NodeRows to;
  OlderNumbers numbers;
  int32_t* partners;
  int64_t n;
  int width;
};

// Older records a..b-1 (record a at base) cut into their rows, their codes noted in rc;
// whether each is numbered in its place with its partner in range (stored as it is cut,
// over the zeroed partners, when it is not 0), until the first that is not.
template <class Fields, int D>
[[gnu::always_inline]] inline bool older_node_range(const OlderNodeCut& c, const char* base, int64_t a, int64_t b,
                                                    RangeCodes& rc) {
  const NodeRows& to = c.to;
  // The number, colour and partner in one vector where the partner has its full width.
  const bool seven = c.numbers.partner_width == 7;
  bool ordered = true;
  // Whether this record's coordinates were stored with the last one's.
  bool paired = false;
  for (int64_t k = a; k < b; ++k) {
    const char* rec = base + (k - a) * c.width;
    const int64_t i = k + 1;
    // The rows are zero as allocated: a node on no boundary leaves its row as it is.
    if (n3s_zero_codes<7, 2>(rec + 7)) {
      rc.zero_row = true;
    } else {
      int32_t* codes = to.at(i);
      for (int d = 0; d < 7; ++d) codes[d + 1] = scan_int(rec + 7 + 2 * d, 2);
      rc.note(codes, 7);
    }
    int32_t number = 0, partner = 0, colour = 0;
    const bool numbers = seven && Fields::older_numbers(rec, &number, &colour, &partner);
    if (!numbers) colour = scan_int(rec + 39, 3);
    rc.note_colour(to.colours[i] = colour);
    if (paired) paired = false;
    else if (k + 1 < b &&
             Fields::template reals_pair<10, D, true>(rec + 43, rec + c.width + 43, &to.x[i], &to.y[i], &to.z[i]))
      paired = true;
    else if (!Fields::template reals<10, D, true>(rec + 43, &to.x[i], &to.y[i], &to.z[i]))
      n3s_point_reals3<10, D>(rec + 43, &to.x[i], &to.y[i], &to.z[i]);
    if (!ordered) continue;
    bool mark = false;
    if (!numbers) c.numbers(rec, &number, &partner, &mark);
    ordered = number == i && partner >= 0 && partner <= c.n;
    // The partners are zero as allocated: most nodes have none, and their pages are never
    // taken.
    if (ordered && partner != 0) c.partners[i] = partner;
  }
  return ordered;
}

// The codes of a version-3 node record: ten of 2 characters, ten of 1.
[[gnu::always_inline]] inline void cut_v3_codes(const char* rec, const NodeRows& to, int64_t i, RangeCodes& rc) {
  if (n3s_zero_codes<10, 2>(rec + 10) && n3s_zero_codes<10, 1>(rec + 30)) {
    rc.zero_row = true;
  } else {
    int32_t* codes = to.at(i);
    for (int d = 0; d < 10; ++d) codes[d + 1] = scan_int(rec + 10 + 2 * d, 2);
    for (int d = 0; d < 10; ++d) codes[d + 11] = scan_int(rec + 30 + d, 1);
    rc.note(codes, 20);
  }
}

// One version-3 node record: its codes, then x, y (and z) in fields of 13 from column 42.
template <int D = 0, class Fields = SseFields>
[[gnu::always_inline]] inline void cut_v3_node(const char* rec, const NodeRows& to, int64_t i, bool with_z,
                                               RangeCodes& rc) {
  cut_v3_codes(rec, to, i, rc);
  if (with_z ? Fields::template reals<13, D, true>(rec + 41, &to.x[i], &to.y[i], &to.z[i])
             : Fields::template reals<13, D, false>(rec + 41, &to.x[i], &to.y[i], nullptr)) {
    if (!with_z) to.z[i] = 0.0f;
    return;
  }
  to.x[i] = static_cast<float>(n3s_point_real<13, D>(rec + 41));
  to.y[i] = static_cast<float>(n3s_point_real<13, D>(rec + 54));
  to.z[i] = with_z ? static_cast<float>(n3s_point_real<13, D>(rec + 67)) : 0.0f;
}

// Version-3 records a..b-1 (record a at base, `stride` bytes apart) cut into their rows.
template <class Fields, int D>
[[gnu::always_inline]] inline void v3_node_range(const NodeRows& to, const char* base, int64_t stride, int64_t a,
                                                 int64_t b, bool with_z, RangeCodes& rc) {
  for (int64_t k = a; k < b; ++k) {
    const char* rec = base + (k - a) * stride;
    const int64_t i = k + 1;
    // Two records' coordinates at a time where both have the vector form.
    if (k + 1 < b &&
        (with_z
             ? Fields::template reals_pair<13, D, true>(rec + 41, rec + stride + 41, &to.x[i], &to.y[i], &to.z[i])
             : Fields::template reals_pair<13, D, false>(rec + 41, rec + stride + 41, &to.x[i], &to.y[i], nullptr))) {
      if (!with_z) to.z[i] = to.z[i + 1] = 0.0f;
      cut_v3_codes(rec, to, i, rc);
      cut_v3_codes(rec + stride, to, i + 1, rc);
      ++k;
      continue;
    }
    cut_v3_node<D, Fields>(rec, to, i, with_z, rc);
  }
}

// A record of version 3's second node section: node number, colour and partner.
[[gnu::always_inline]] inline void cut_second(const char* rec, int32_t* number, int32_t* colour, int32_t* partner) {
  *number = scan_int(rec, 10);
  *colour = scan_int(rec + 10, 5);
  *partner = scan_int(rec + 15, 10);
}

// Second-section records a..b-1 (record a at base, `stride` bytes apart) that stand in
// node order with values in range, their colours and partners stored under their numbers
// as they are cut (a partner over the zeroed partners only when it is not 0); false at the
// first that does not.
template <class Fields>
[[gnu::always_inline]] inline bool second_range(const char* base, int64_t stride, int64_t a, int64_t b,
                                                int32_t* colours, int32_t* partners) {
  const int32_t n = n3s_nnode;
  for (int64_t k = a; k < b; ++k) {
    const char* rec = base + (k - a) * stride;
    int32_t number = 0, colour = 0, partner = 0;
    if (!Fields::second(rec, &number, &colour, &partner)) cut_second(rec, &number, &colour, &partner);
    if (number != k + 1 || colour < 0 || colour >= N3S_MAX_COLORS || partner < 0 || partner > n) return false;
    colours[number] = colour;
    if (partner != 0) partners[number] = partner;
  }
  return true;
}

// What the element checks found over a range of records: the colours in use, the prisms
// made, and the first bad value (its row, 1-based; -1 for none). The last colour noted is
// kept apart: records of one colour run on, and a bit set record by record would make
// each record wait for the last one's store.
struct ElementTally {
  uint64_t colours[(N3S_MAX_COLORS + 63) / 64] = {};
  int32_t last_colour = -1;
  int64_t prisms = 0;
  int64_t bad_at = -1;
  const char* what = nullptr;
  long value = 0;
  void fail(int64_t row, const char* w, long v) {
    bad_at = row;
    what = w;
    value = v;
  }
  void join(const ElementTally& t) {
    for (size_t i = 0; i < std::size(colours); ++i) colours[i] |= t.colours[i];
    prisms += t.prisms;
    if (t.bad_at > 0 && (bad_at < 0 || t.bad_at < bad_at)) fail(t.bad_at, t.what, t.value);
  }
};

// The colour's check of element row e: false when it is out of range.
[[gnu::always_inline]] inline bool check_colour(int64_t e, int32_t colour, ElementTally& tally) {
  if (colour == tally.last_colour) return true;
  if (colour < 0 || colour >= N3S_MAX_COLORS) {
    tally.fail(e, "element colour", colour);
    return false;
  }
  tally.colours[colour / 64] |= uint64_t{1} << (colour % 64);
  tally.last_colour = colour;
  return true;
}

// The checks of element row e and the degenerate hexa8 test: a hexa8 with two pairs of
// its nodes the same is stored as the prism of its six distinct ones.
// NPE, when not 0, is npe known where the loop is compiled.
// The row's nodes stand in t[1..npe] and its colour in `colour`.
template <int NPE = 0>
[[gnu::always_inline]] inline void check_element(int64_t e, int32_t colour, int32_t* t, int npe, int type,
                                                 ElementTally& tally) {
  if constexpr (NPE != 0) npe = NPE;
  if (!check_colour(e, colour, tally)) return;
  // One test for the row; the node it names is looked for only in a row that fails it.
  const uint32_t nodes = static_cast<uint32_t>(n3s_nnode);
  bool out = false;
  for (int j = 1; j <= npe; ++j) out |= static_cast<uint32_t>(t[j]) - 1u >= nodes;
  if (out)
    for (int j = 1; j <= npe; ++j)
      if (t[j] < 1 || t[j] > n3s_nnode) return tally.fail(e, "element node", t[j]);
  if (type != HEXA8) return;
  const int32_t t1 = t[1], t2 = t[2], t3 = t[3], t4 = t[4], t5 = t[5], t6 = t[6], t7 = t[7], t8 = t[8];
  int32_t prism[6];
  if (t5 == t6 && t7 == t8) prism[0] = t1, prism[1] = t5, prism[2] = t2, prism[3] = t4, prism[4] = t8, prism[5] = t3;
  else if (t1 == t2 && t3 == t4)
    prism[0] = t1, prism[1] = t5, prism[2] = t6, prism[3] = t3, prism[4] = t8, prism[5] = t7;
  else if (t5 == t8 && t6 == t7)
    prism[0] = t1, prism[1] = t4, prism[2] = t5, prism[3] = t2, prism[4] = t3, prism[5] = t6;
  else if (t1 == t4 && t2 == t3)
    prism[0] = t1, prism[1] = t8, prism[2] = t5, prism[3] = t2, prism[4] = t7, prism[5] = t6;
  else if (t1 == t2 && t5 == t6)
    prism[0] = t1, prism[1] = t3, prism[2] = t4, prism[3] = t5, prism[4] = t7, prism[5] = t8;
  else if (t3 == t4 && t7 == t8)
    prism[0] = t1, prism[1] = t2, prism[2] = t3, prism[3] = t5, prism[4] = t6, prism[5] = t7;
  else return;
  for (int j = 0; j < 6; ++j) t[j + 1] = prism[j];
  t[7] = t[8] = 0;
  ++tally.prisms;
}

// One-line records of type Type whose node count NPE and slot order are known where the
// loop is compiled: a record is cut into a row of its own, checked there (a degenerate
// hexa8 made a prism) and stored once, its slot k at row[k - 1].
template <int Type, int NPE, bool V3, class Fields = SseFields>
[[gnu::always_inline]] inline void cut_and_check_record(const char* rec, int64_t e, int32_t* row, int32_t* colour,
                                                        ElementTally& tally) {
  constexpr int W = V3 ? 7 : 6;
  constexpr const int* kOrder = V3 ? nullptr : older_order(Type);
  auto slot = [](int j) constexpr { return kOrder != nullptr ? kOrder[j] : j + 1; };
  int32_t t[NPE + 1];
  int32_t c = V3 ? 0 : scan_int(rec + 6, 4);
  const char* fields = rec + (V3 ? 10 : 11);
  ElementCut vector = ElementCut::none;
  if constexpr (kVectorElement<Type, V3>) vector = Fields::template element<Type, V3>(rec, t, row, &c);
  if (vector == ElementCut::stored) {
    *colour = c;
    check_colour(e, c, tally);
    return;
  }
  if (vector == ElementCut::none) {
    if constexpr (V3) c = scan_int(rec + 8, 2);
    bool plain = false;
    if constexpr (W * NPE <= 64) plain = n3s_plain_fields<W, NPE>(fields);
    if (plain) {
      [&]<int... J>(std::integer_sequence<int, J...>) { ((t[slot(J)] = n3s_plain_field<W>(fields, J)), ...); }
      (std::make_integer_sequence<int, NPE>{});
    } else {
      for (int j = 0; j < NPE; ++j) t[slot(j)] = scan_int(fields + W * j, W);
    }
  }
  *colour = c;
  check_element<NPE>(e, c, t, NPE, Type, tally);
  std::memcpy(row, t + 1, NPE * sizeof(int32_t));
}

// Notes nodes v[0..count-1] of rows that passed their checks in `used`, a byte a mesh node
// (byte 0 takes a prism's empty slots), while the rows are in cache: the whole mesh's part
// then needs no second pass over the rows to learn that every node is used. Ranges cut
// side by side may name one node, so each note is atomic (a plain byte load and store);
// a node already noted, as most are in a mesh whose elements share nodes, is only read.
inline void note_used_nodes(uint8_t* used, const int32_t* v, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    std::atomic_ref<uint8_t> note(used[static_cast<uint32_t>(v[i])]);
    if (note.load(std::memory_order_relaxed) == 0) note.store(1, std::memory_order_relaxed);
  }
}

// Records a..b-1 of type Type (record a at base, `stride` bytes apart) cut and checked into
// their rows (record r's at rows + r * cols, cols its node count), until the first bad
// one, their nodes noted in used. The notes follow each batch of rows apart: in the cut's
// loop a byte store may alias anything, and would have the loop load its state again.
template <class Fields, int Type, bool V3>
[[gnu::always_inline]] inline void element_range(const char* base, int64_t stride, int64_t a, int64_t b, int32_t* rows,
                                                 int64_t cols, int32_t* colours, ElementTally& t, uint8_t* used) {
  constexpr int NPE = nodes_per_element[Type];
  constexpr int64_t kBatch = 256;
  for (int64_t first = a; first < b && t.bad_at < 0; first += kBatch) {
    const int64_t last = std::min(b, first + kBatch);
    int64_t e = first;
    for (; e < last && t.bad_at < 0; ++e)
      cut_and_check_record<Type, NPE, V3, Fields>(base + (e - a) * stride, e + 1, rows + e * cols, colours + e + 1, t);
    const int64_t good = t.bad_at >= 0 ? e - 1 : e;
    note_used_nodes(used, rows + first * cols, (good - first) * cols);
  }
}

// The loops of the vector forms, built in n3s_mesh_avx2.cpp for the forms kVectorReals and
// kVectorElement take, and called only where fixed_avx2() holds. The target is declared
// here, with the templates: on a template's definition alone g++ drops it, and the loop
// would be compiled without AVX2 and call each record's vector cuts out of line.
#if defined(VARNIX_FIXED_AVX2)
#define VARNIX_N3S_AVX2_LOOP [[gnu::target("avx2")]]
#else
#define VARNIX_N3S_AVX2_LOOP
#endif
template <int D>
VARNIX_N3S_AVX2_LOOP bool older_node_range_avx2(const OlderNodeCut& c, const char* base, int64_t a, int64_t b,
                                                RangeCodes& rc);
template <int D>
VARNIX_N3S_AVX2_LOOP void v3_node_range_avx2(const NodeRows& to, const char* base, int64_t stride, int64_t a, int64_t b,
                                             bool with_z, RangeCodes& rc);
VARNIX_N3S_AVX2_LOOP bool second_range_avx2(const char* base, int64_t stride, int64_t a, int64_t b, int32_t* colours,
                                            int32_t* partners);
template <int Type, bool V3>
VARNIX_N3S_AVX2_LOOP void element_range_avx2(const char* base, int64_t stride, int64_t a, int64_t b, int32_t* rows,
                                             int64_t cols, int32_t* colours, ElementTally& t, uint8_t* used);

}  // namespace n3s_mesh_detail

}  // namespace varnix
