#include "server/derived/iso_tables.h"

#include <cstddef>

#include "server/core/utils.h"  // machine_epsilon
#include "server/store/element_types.h"

namespace varnix {

/*
 * Case tables. A case index sets bit i for each case node at or above the iso value (an
 * "in-node"); the row of that index lists the cut points (each on an edge from an in-node
 * to an out-node) as the corners of the case's polygons.
 *
 * The surface shapes (BAR, TRI, QUA) and the TET and PYR tables are written out below as
 * they are defined, in the form "in-out in-out ... / next polygon". The PEN and HEX tables
 * are built at compile time by the rule the TET and PYR tables obey:
 *   1. the cut edges are the shape's edges whose two nodes differ in their bit;
 *   2. on each face the cut points are joined in pairs: walking the face's boundary with
 *      its outward normal towards the eye, the point where the walk leaves the in-nodes is
 *      joined to the point where it entered them, so every in-node arc is cut off by its
 *      own segment (in-nodes on a diagonal of a quadrilateral face stay apart, the
 *      out-nodes connect across the face);
 *   3. each closed loop of segments is one polygon, kept whole;
 *   4. with the segments run from the leaving point to the entering point, the polygon's
 *      right-hand normal points toward the in-nodes.
 * The same builder run on the TET and PYR shapes reproduces their written tables (up to
 * the start corner and the order of polygons), which the tests check.
 */

namespace {

// "a-b a-b / a-b ..." into a row: digits name case nodes, "/" starts the next polygon.
constexpr iso_case_row parse_row(const char* s) {
  iso_case_row r{};
  int poly = 0;
  bool any = false;
  for (const char* p = s; *p != '\0'; ++p) {
    if (*p == '/') {
      ++poly;
    } else if (*p >= '0' && *p <= '9') {
      const int a = *p - '0';
      p += 2;  // past "-"
      const int b = *p - '0';
      r.edge[r.npoints][0] = static_cast<uint8_t>(a);
      r.edge[r.npoints][1] = static_cast<uint8_t>(b);
      ++r.npoints;
      ++r.corners[poly];
      any = true;
    }
  }
  r.npolys = static_cast<uint8_t>(any ? poly + 1 : 0);
  return r;
}

template <std::size_t N>
constexpr std::array<iso_case_row, N> parse_table(const char* const (&rows)[N]) {
  std::array<iso_case_row, N> t{};
  for (std::size_t i = 0; i < N; ++i) t[i] = parse_row(rows[i]);
  return t;
}

constexpr const char* kBarRows[4] = {"", "0-1", "1-0", ""};
constexpr const char* kTriRows[8] = {"", "0-1 0-2", "1-0 1-2", "0-2 1-2", "2-1 2-0", "0-1 2-1", "1-0 2-0", ""};
constexpr const char* kQuaRows[16] = {
    "",        "0-1 0-3", "1-0 1-2",           "0-3 1-2", "2-1 2-3", "0-1 2-1 / 0-3 2-3", "1-0 2-3", "2-3 0-3",
    "3-2 3-0", "0-1 3-2", "1-0 3-0 / 3-2 1-2", "3-2 1-2", "2-1 3-0", "0-1 2-1",           "1-0 3-0", ""};
constexpr const char* kTetRows[16] = {"",
                                      "0-1 0-2 0-3",
                                      "1-0 1-3 1-2",
                                      "0-2 0-3 1-3 1-2",
                                      "2-1 2-3 2-0",
                                      "0-1 2-1 2-3 0-3",
                                      "1-0 1-3 2-3 2-0",
                                      "2-3 0-3 1-3",
                                      "3-2 3-1 3-0",
                                      "0-1 0-2 3-2 3-1",
                                      "1-0 3-0 3-2 1-2",
                                      "0-2 3-2 1-2",
                                      "2-1 3-1 3-0 2-0",
                                      "0-1 2-1 3-1",
                                      "1-0 3-0 2-0",
                                      ""};
constexpr const char* kPyrRows[32] = {
    "",
    "0-1 0-4 0-3",
    "1-4 1-0 1-2",
    "1-4 0-4 0-3 1-2",
    "2-4 2-1 2-3",
    "0-1 0-4 0-3 / 2-4 2-1 2-3",
    "1-4 1-0 2-3 2-4",
    "1-4 0-4 0-3 2-3 2-4",
    "3-4 3-2 3-0",
    "0-1 0-4 3-4 3-2",
    "1-4 1-0 1-2 / 3-4 3-2 3-0",
    "1-4 0-4 3-4 3-2 1-2",
    "2-4 2-1 3-0 3-4",
    "0-1 0-4 3-4 2-4 2-1",
    "1-4 1-0 3-0 3-4 2-4",
    "1-4 0-4 3-4 2-4",
    "4-0 4-1 4-2 4-3",
    "0-1 4-1 4-2 4-3 0-3",
    "4-0 1-0 1-2 4-2 4-3",
    "1-2 4-2 4-3 0-3",
    "4-0 4-1 2-1 2-3 4-3",
    "0-1 4-1 2-1 2-3 4-3 0-3",
    "4-0 1-0 2-3 4-3",
    "2-3 4-3 0-3",
    "4-0 4-1 4-2 3-2 3-0",
    "0-1 4-1 4-2 3-2",
    "4-0 1-0 1-2 4-2 3-2 3-0",
    "1-2 4-2 3-2",
    "4-0 4-1 2-1 3-0",
    "0-1 4-1 2-1",
    "4-0 1-0 3-0",
    "",
};

constexpr auto kBar = parse_table(kBarRows);
constexpr auto kTri = parse_table(kTriRows);
constexpr auto kQua = parse_table(kQuaRows);
constexpr auto kTet = parse_table(kTetRows);
constexpr auto kPyr = parse_table(kPyrRows);

// ---- the volume rule ------------------------------------------------------------------

// A volume shape in case nodes: positions (the element's nodes at their usual places,
// mapped through the node order), edges, and faces as node cycles in either direction.
struct VolumeShape {
  int nodes;
  float xyz[8][3];
  int nedges;
  int edges[12][2];
  int nfaces;
  int face_size[6];
  int faces[6][4];
};

// Case node i of the tetrahedron is element corner 3, 0, 1, 2 (corners 0, 1, 2
// counterclockwise seen from corner 3).
constexpr VolumeShape kTetShape = {
    4,
    {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
    6,
    {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}},
    4,
    {3, 3, 3, 3},
    {{1, 2, 3}, {0, 1, 2}, {0, 2, 3}, {0, 3, 1}},
};
// Base 0..3 counterclockwise seen from the apex 4.
constexpr VolumeShape kPyrShape = {
    5,
    {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}},
    8,
    {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {0, 4}, {1, 4}, {2, 4}, {3, 4}},
    5,
    {4, 3, 3, 3, 3},
    {{0, 1, 2, 3}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}},
};
// Case nodes 0..5 are element corners 0, 3, 4, 1, 5, 2 (0, 1, 2 counterclockwise seen from
// 3, 4, 5, which stand above them).
constexpr VolumeShape kPenShape = {
    6,
    {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {0, 1, 1}, {0, 1, 0}},
    9,
    {{0, 1}, {0, 3}, {0, 5}, {1, 2}, {1, 4}, {2, 3}, {2, 4}, {3, 5}, {4, 5}},
    5,
    {4, 4, 4, 3, 3},
    {{0, 3, 2, 1}, {3, 5, 4, 2}, {5, 0, 1, 4}, {0, 3, 5}, {1, 2, 4}},
};
// Case node i at (i & 1, (i >> 1) & 1, (i >> 2) & 1).
constexpr VolumeShape kHexShape = {
    8,
    {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}},
    12,
    {{0, 1}, {0, 2}, {0, 4}, {1, 3}, {1, 5}, {2, 3}, {2, 6}, {3, 7}, {4, 5}, {4, 6}, {5, 7}, {6, 7}},
    6,
    {4, 4, 4, 4, 4, 4},
    {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}},
};

// The faces turned so that each runs counterclockwise seen from outside the shape.
constexpr VolumeShape outward_faces(VolumeShape s) {
  float c[3] = {0, 0, 0};
  for (int i = 0; i < s.nodes; ++i)
    for (int a = 0; a < 3; ++a) c[a] += s.xyz[i][a] / static_cast<float>(s.nodes);
  for (int f = 0; f < s.nfaces; ++f) {
    const int n = s.face_size[f];
    float nrm[3] = {0, 0, 0}, fc[3] = {0, 0, 0};
    for (int j = 0; j < n; ++j) {
      const float* p = s.xyz[s.faces[f][j]];
      const float* q = s.xyz[s.faces[f][(j + 1) % n]];
      nrm[0] += (p[1] - q[1]) * (p[2] + q[2]);
      nrm[1] += (p[2] - q[2]) * (p[0] + q[0]);
      nrm[2] += (p[0] - q[0]) * (p[1] + q[1]);
      for (int a = 0; a < 3; ++a) fc[a] += p[a] / static_cast<float>(n);
    }
    const float out = nrm[0] * (fc[0] - c[0]) + nrm[1] * (fc[1] - c[1]) + nrm[2] * (fc[2] - c[2]);
    if (out < 0) {
      for (int j = 0; j < n / 2; ++j) {
        const int t = s.faces[f][j];
        s.faces[f][j] = s.faces[f][n - 1 - j];
        s.faces[f][n - 1 - j] = t;
      }
    }
  }
  return s;
}

constexpr int edge_index(const VolumeShape& s, int a, int b) {
  for (int e = 0; e < s.nedges; ++e)
    if ((s.edges[e][0] == a && s.edges[e][1] == b) || (s.edges[e][0] == b && s.edges[e][1] == a)) return e;
  return -1;
}

constexpr iso_case_row rule_row(const VolumeShape& s, int c) {
  iso_case_row r{};
  auto in = [&](int node) { return ((c >> node) & 1) != 0; };
  int next[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  for (int f = 0; f < s.nfaces; ++f) {
    const int n = s.face_size[f];
    int ev_edge[4] = {0, 0, 0, 0};
    bool ev_exit[4] = {false, false, false, false};
    int nev = 0;
    for (int j = 0; j < n; ++j) {
      const int u = s.faces[f][j], w = s.faces[f][(j + 1) % n];
      if (in(u) == in(w)) continue;
      ev_edge[nev] = edge_index(s, u, w);
      ev_exit[nev] = in(u);
      ++nev;
    }
    // Each leaving point joins the entering point just before it on the walk.
    for (int k = 0; k < nev; ++k)
      if (ev_exit[k]) next[ev_edge[k]] = ev_edge[(k + nev - 1) % nev];
  }
  bool seen[12] = {};
  for (int e = 0; e < s.nedges; ++e) {
    if (next[e] < 0 || seen[e]) continue;
    int count = 0;
    for (int x = e; !seen[x]; x = next[x]) {
      seen[x] = true;
      const int a = s.edges[x][0], b = s.edges[x][1];
      r.edge[r.npoints][0] = static_cast<uint8_t>(in(a) ? a : b);
      r.edge[r.npoints][1] = static_cast<uint8_t>(in(a) ? b : a);
      ++r.npoints;
      ++count;
    }
    r.corners[r.npolys++] = static_cast<uint8_t>(count);
  }
  return r;
}

template <std::size_t N>
constexpr std::array<iso_case_row, N> rule_table(const VolumeShape& shape) {
  const VolumeShape s = outward_faces(shape);
  std::array<iso_case_row, N> t{};
  for (std::size_t c = 0; c < N; ++c) t[c] = rule_row(s, static_cast<int>(c));
  return t;
}

constexpr auto kPen = rule_table<64>(kPenShape);
constexpr auto kHex = rule_table<256>(kHexShape);
constexpr auto kTetRule = rule_table<16>(kTetShape);
constexpr auto kPyrRule = rule_table<32>(kPyrShape);

template <std::size_t N>
constexpr int max_points(const std::array<iso_case_row, N>& t) {
  int m = 0;
  for (const auto& r : t) m = r.npoints > m ? r.npoints : m;
  return m;
}
template <std::size_t N>
constexpr int max_polys(const std::array<iso_case_row, N>& t) {
  int m = 0;
  for (const auto& r : t) m = r.npolys > m ? r.npolys : m;
  return m;
}

// The shape table's largest counts are those of the tables themselves.
static_assert(max_points(kBar) == 1 && max_polys(kBar) == 1);
static_assert(max_points(kTri) == 2 && max_polys(kTri) == 1);
static_assert(max_points(kQua) == 4 && max_polys(kQua) == 2);
static_assert(max_points(kTet) == 4 && max_polys(kTet) == 1);
static_assert(max_points(kPyr) == 6 && max_polys(kPyr) == 2);
static_assert(max_points(kPen) == 7 && max_polys(kPen) == 2);
static_assert(max_points(kHex) == 12 && max_polys(kHex) == 4);

constexpr poly_tri_entry tri_entry(int n) {
  poly_tri_entry e{};
  if (n == 1) {
    e.count = 1;  // (0, 0, 0)
    return e;
  }
  if (n == 2) {
    e.count = 1;
    e.tri[0][1] = 1;
    e.tri[0][2] = 1;
    return e;
  }
  if (n < 3) return e;
  // Zig-zag order 1, 0, 2, n-1, 3, n-2, ...: every three consecutive corners form one
  // triangle.
  int order[ISO_MAX_POLY_CORNERS] = {};
  order[0] = 1;
  order[1] = 0;
  int lo = 2, hi = n - 1;
  for (int k = 2; k < n; ++k) order[k] = (k % 2 == 0) ? lo++ : hi--;
  e.count = n - 2;
  for (int t = 0; t < n - 2; ++t) {
    int a = order[t], b = order[t + 1], c = order[t + 2];
    if (a > b) {
      const int x = a;
      a = b;
      b = x;
    }
    if (b > c) {
      const int x = b;
      b = c;
      c = x;
    }
    if (a > b) {
      const int x = a;
      a = b;
      b = x;
    }
    e.tri[t][0] = static_cast<uint8_t>(a);
    e.tri[t][1] = static_cast<uint8_t>(b);
    e.tri[t][2] = static_cast<uint8_t>(c);
  }
  return e;
}

constexpr std::array<poly_tri_entry, ISO_MAX_POLY_CORNERS + 1> make_tri_table() {
  std::array<poly_tri_entry, ISO_MAX_POLY_CORNERS + 1> t{};
  for (int n = 0; n <= ISO_MAX_POLY_CORNERS; ++n) t[static_cast<std::size_t>(n)] = tri_entry(n);
  return t;
}
constexpr auto kTriTable = make_tri_table();
static_assert(kTriTable[6].tri[1][0] == 0 && kTriTable[6].tri[1][1] == 2 && kTriTable[6].tri[1][2] == 5);

}  // namespace

const iso_etype_info iso_etype_row[ISO_ETYPE_ROWS] = {
    {2, ISO_BAR}, {2, ISO_BAR}, {3, ISO_TRI}, {3, ISO_TRI}, {4, ISO_QUA}, {4, ISO_QUA}, {4, ISO_TET},
    {4, ISO_TET}, {5, ISO_PYR}, {5, ISO_PYR}, {6, ISO_PEN}, {6, ISO_PEN}, {8, ISO_HEX}, {8, ISO_HEX},
};

const iso_etype_info* iso_etype_of(int element_type) {
  if (element_type < BAR2 || element_type > HEXA20) return nullptr;
  return &iso_etype_row[element_type - 1];
}

const poly_tri_entry poly_tri_table[ISO_MAX_POLY_CORNERS + 1] = {
    kTriTable[0], kTriTable[1], kTriTable[2], kTriTable[3],  kTriTable[4],  kTriTable[5],  kTriTable[6],
    kTriTable[7], kTriTable[8], kTriTable[9], kTriTable[10], kTriTable[11], kTriTable[12], kTriTable[13],
};

const iso_case_row* const iso_case_tables[ISO_SHAPES] = {kBar.data(), kTri.data(), kQua.data(), kTet.data(),
                                                         kPyr.data(), kPen.data(), kHex.data()};

const iso_case_row* iso_rule_case_table(int shape) {
  switch (shape) {
    case ISO_TET: return kTetRule.data();
    case ISO_PYR: return kPyrRule.data();
    case ISO_PEN: return kPen.data();
    case ISO_HEX: return kHex.data();
    default: return nullptr;
  }
}

}  // namespace varnix
