#include "server/derived/isonodes.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "server/core/error.h"
#include "server/core/utils.h"  // machine_epsilon
#include "server/derived/iso_tables.h"
#include "server/store/scratch_pool.h"

namespace varnix {

Array1<ISONODE_LIST> isonodes;
int isonode_count = 0;
Array1<int32_t> isonode_buckets;
int isonode_bucket_count = 0;
Array1<isonode_link> isonode_links;
int isonode_link_target = 0;
Array1<int32_t> isonode_heads;
Array1<isopoly_rec> isopolys;
int isopoly_count = 0;
Array1<int32_t> isoconn;
int isoconn_count = 0;
int iso_grow_step = 0;
Array1<int32_t> isotris;
int isotri_count = 0;
int isotri_polys = 0;

namespace {

// First allocation zeroed, later growth keeping what is there; the named block and the
// trailing line on failure.
template <class T>
int grow_list(Array1<T>& a, size_t want, const char* calloc_name, const char* realloc_name, const char* fn,
              const char* calloc_line, const char* realloc_line) {
  if (a.empty()) {
    if (D1CALLOC(a, want, calloc_name) < 0) {
      std::fprintf(stderr, "E>%s:\n", fn);
      std::fprintf(stderr, calloc_line, static_cast<int>(want));
      return -1;
    }
    return 1;
  }
  if (a.size() < want && D1REALLOC(a, want, realloc_name) < 0) {
    std::fprintf(stderr, "E>%s:\n", fn);
    std::fprintf(stderr, realloc_line, static_cast<int>(want));
    return -1;
  }
  return 1;
}

}  // namespace

int init_isonode_hash_memry(int n) {
  return grow_list(isonode_links, static_cast<size_t>(n) + 1, "Init Calloc Isonode Hash Memory",
                   "Init Realloc Isonode Hash Memory", "init_isonode_hash_memry",
                   "  Init Isonode Hash Memory D1CALLOC failed at %d\n",
                   "  Init Isonode Hash Memory D1REALLOC failed at %d\n");
}

int size_isonode_hash_table(int n) {
  if (grow_list(isonode_buckets, static_cast<size_t>(n), "Init Calloc Isonode Hash Table",
                "Init Realloc Isonode Hash Table", "init_isonode_hash_table",
                "  Init Isonode Hash Table D1CALLOC failed at %d\n",
                "  Init Isonode Hash Table D1REALLOC failed at %d\n") < 0)
    return -1;
  isonode_bucket_count = n;
  isonode_link_target = n;
  return 1;
}

void clear_isonode_hash_table() {
  std::fill(isonode_buckets.begin(), isonode_buckets.begin() + isonode_bucket_count, 0);
}

int init_isonode_hash_table(int n) {
  if (size_isonode_hash_table(n) < 0) return -1;
  clear_isonode_hash_table();
  return 1;
}

int alloc_isonode_list(int n) {
  const size_t want = static_cast<size_t>(n) + 1;
  if (isonodes.empty()) {
    if (D1CALLOC(isonodes, want, "alloc_isonode_list") < 0) {
      VARNIX_ERRORF(ERR_MEMORY, "Allocating (ISONODE_LIST*) Isonodes by %d", static_cast<int>(want));
      return -1;
    }
    return 1;
  }
  if (isonodes.size() < want && D1REALLOC(isonodes, want, "alloc_isonode_list") < 0) {
    VARNIX_ERRORF(ERR_MEMORY, "ReAllocating (ISONODE_LIST*) Isonodes by %d", static_cast<int>(want));
    return -1;
  }
  return 1;
}

namespace {

// Room for isopolys 1..n and the end record, what is there kept.
int size_isopoly_list(int n) {
  const size_t want = static_cast<size_t>(n) + 2;
  if (isopolys.empty()) {
    if (D1CALLOC(isopolys, want, "Init Calloc Isopoly List") < 0) {
      std::fprintf(stderr, "E>init_isopoly_list:\n");
      std::fprintf(stderr, "  Init Isopolys List D1CALLOC failed at %d \n", static_cast<int>(want));
      return -1;
    }
  } else if (isopolys.size() < want && D1REALLOC(isopolys, want, "Init Realloc Isopolys List") < 0) {
    std::fprintf(stderr, "E>init_isopoly_list:\n");
    std::fprintf(stderr, "  Init Isopolys List D1REALLOC failed at %d\n", static_cast<int>(want));
    return -1;
  }
  return 1;
}

}  // namespace

int init_isopoly_list(int n) {
  if (size_isopoly_list(n) < 0) return -1;
  for (auto& r : isopolys) r.chain = 0;
  return 1;
}

int init_isoconn_list(int n) {
  return grow_list(isoconn, static_cast<size_t>(n), "Init Calloc Isoconns List", "Init Realloc Isoconns List",
                   "init_isoconn_list", "  Init Isoconns List D1CALLOC failed at %d \n",
                   "  Init Isoconns List D1REALLOC failed at %d\n");
}

int start_iso_lists(int n) {
  iso_grow_step = n / 2;
  isonode_count = 0;
  if (alloc_isonode_list(n) < 0) return -1;
  isopoly_count = 0;
  // Sized, not cleared: each polygon clears its own chain link as it is stored, so a list
  // grown by a large surface once costs a small cut nothing.
  if (size_isopoly_list(n) < 0) return -1;
  isoconn_count = 0;
  if (init_isoconn_list(4 * n) < 0) return -1;
  isopolys[1].start = 0;
  isotri_count = isotri_polys = 0;
  return 1;
}

int isotri_room(int tris) {
  const size_t want = 3 * (static_cast<size_t>(isotri_count) + static_cast<size_t>(tris));
  if (isotris.size() >= want) return 1;
  try {
    isotris.resize(std::max(want, 2 * isotris.size()));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 1;
}

int isonode_heads_room(int nodes) {
  const size_t want = static_cast<size_t>(nodes) + 1;
  if (isonode_heads.size() >= want) return 1;
  // Any entry passes for stale, so a grown table needs no copy of the old one.
  try {
    Array1<int32_t>().swap(isonode_heads);
    isonode_heads.resize(want);
  } catch (const std::bad_alloc&) {
    return -1;  // the hash serves instead
  }
  return 1;
}

void free_isonode_hash() {
  Array1<int32_t>().swap(isonode_buckets);
  Array1<isonode_link>().swap(isonode_links);
  Array1<int32_t>().swap(isonode_heads);
  isonode_bucket_count = 0;
  isonode_link_target = 0;
}
void free_isonode_list() {
  Array1<ISONODE_LIST>().swap(isonodes);
  isonode_count = 0;
}
void free_isopoly_list() {
  Array1<isopoly_rec>().swap(isopolys);
  isopoly_count = 0;
}
void free_isoconn_list() {
  Array1<int32_t>().swap(isoconn);
  isoconn_count = 0;
  Array1<int32_t>().swap(isotris);
  isotri_count = isotri_polys = 0;
}

namespace {

// The lists' counters of a run of cuts, held in locals: as globals they are reloaded after
// every int store into the lists, which the compiler cannot tell apart from them.
struct IsoCounts {
  int nodes, polys, conn, tris, tri_polys;
};
IsoCounts load_counts() { return {isonode_count, isopoly_count, isoconn_count, isotri_count, isotri_polys}; }
void save_counts(const IsoCounts& n) {
  isonode_count = n.nodes;
  isopoly_count = n.polys;
  isoconn_count = n.conn;
  isotri_count = n.tris;
  isotri_polys = n.tri_polys;
}

// The cut's hot steps, inlined into the per-cell loop below and behind the named entry
// points: a cell's few points and polygons cost less than the calls between them.
[[gnu::always_inline]] inline IsoCutPoint canonical_point(int a, int b, int at_a, int at_b, float t) {
  // As selects, not branches: which way an edge of a cut cell runs is a coin toss.
  const bool swap = (at_a == 0) & ((at_b != 0) | (a > b));
  const int lo = swap ? b : a, hi = swap ? a : b;
  const float u = swap ? 1.0f - t : t;
  // A point at a node is the node itself, whichever edge reached it.
  const bool at = (swap ? at_b : at_a) != 0;
  return {lo, at ? lo : hi, at ? 0.0f : u};
}

[[gnu::always_inline]] inline int find_or_add(IsoCounts& n, const IsoCutPoint& q) {
  // Chains are ordered by first node, so the walk stops at the first larger one.
  int32_t* link = &isonode_buckets[isonode_bucket_of(q.a)];
  while (*link != 0) {
    const ISONODE_LIST& rec = isonodes[static_cast<size_t>(*link)];
    if (rec.first > q.a) break;
    if (rec.first == q.a && rec.second == q.b) return *link;
    link = &isonode_links[static_cast<size_t>(*link)].next;
  }
  const int k = ++n.nodes;
  isonode_links[static_cast<size_t>(k)] = {k, *link};
  *link = k;
  isonodes[static_cast<size_t>(k)] = {q.a, q.b, q.t, 0};
  return k;
}

[[gnu::always_inline]] inline int find_or_add_by_node(IsoCounts& n, const IsoCutPoint& q) {
  int32_t& head = isonode_heads[static_cast<size_t>(q.a)];
  int h = head;
  if (h < 1 || h > n.nodes || isonodes[static_cast<size_t>(h)].first != q.a) h = 0;
  for (int k = h; k != 0; k = isonode_links[static_cast<size_t>(k)].next)
    if (isonodes[static_cast<size_t>(k)].second == q.b) return k;
  const int k = ++n.nodes;
  isonode_links[static_cast<size_t>(k)] = {k, h};
  head = k;
  isonodes[static_cast<size_t>(k)] = {q.a, q.b, q.t, 0};
  return k;
}

// A hexa case's triangles over its points, as a realtime store cuts its polygons (polygon
// by polygon, as put_poly_triangles does): one run of corners a cell, not one a polygon.
struct HexCaseTriangles {
  uint8_t count;
  uint8_t at[3 * ISO_MAX_POINTS];
};
// The hexa's cases over its connectivity row: the case index of each mask of corners at
// or above a value (bit k for row corner k), each case's points as pairs of row corners,
// so that a cut hexa finds its case from two vector compares and its edges without going
// through the corner order, and each case's triangles.
struct HexRowCases {
  uint8_t index_of_mask[256];
  uint8_t in[256][ISO_MAX_POINTS], out[256][ISO_MAX_POINTS];
  HexCaseTriangles tris[256];
};
HexRowCases hex_row_cases() {
  HexRowCases h{};
  const int* order = iso_node_order[ISO_HEX];
  for (int m = 0; m < 256; ++m) {
    int c = 0;
    for (int i = 0; i < 8; ++i)
      if ((m >> order[i]) & 1) c |= 1 << i;
    h.index_of_mask[m] = static_cast<uint8_t>(c);
  }
  const iso_case_row* rows = iso_case(ISO_HEX);
  for (int c = 0; c < iso_shape[ISO_HEX].cases; ++c) {
    for (int j = 0; j < rows[c].npoints; ++j) {
      h.in[c][j] = static_cast<uint8_t>(order[rows[c].edge[j][0]]);
      h.out[c][j] = static_cast<uint8_t>(order[rows[c].edge[j][1]]);
    }
    h.tris[c].count = static_cast<uint8_t>(case_triangle_points(rows[c], h.tris[c].at));
  }
  return h;
}
const HexRowCases kHexRow = hex_row_cases();

// iso_case_index for a hexa's eight corner values, the same rule in two compares of four.
[[gnu::always_inline]] inline int hex_case_index(float iso, const float* values) {
#if defined(__SSE2__)
  // Loaded one by one: the values were just stored so, and a wide load of narrow stores
  // waits for them to reach the cache.
  const __m128 v0 = _mm_setr_ps(values[0], values[1], values[2], values[3]);
  const __m128 v1 = _mm_setr_ps(values[4], values[5], values[6], values[7]);
  const __m128 lo = _mm_set1_ps(iso - machine_epsilon);
  int m = _mm_movemask_ps(_mm_cmpge_ps(v0, lo)) | (_mm_movemask_ps(_mm_cmpge_ps(v1, lo)) << 4);
  if (m == 255) {
    const __m128 hi = _mm_set1_ps(iso + machine_epsilon);
    m = _mm_movemask_ps(_mm_cmpgt_ps(v0, hi)) | (_mm_movemask_ps(_mm_cmpgt_ps(v1, hi)) << 4);
  }
  return kHexRow.index_of_mask[m];
#else
  return iso_case_index(ISO_HEX, iso, values);
#endif
}

// The cut point on the edge from row corner a (in) to b (out), in key form.
[[gnu::always_inline]] inline IsoCutPoint edge_point(float iso, const int* nodes, const float* values, int a, int b) {
  const float eps = machine_epsilon;
  float t = (iso - values[a]) / (values[b] - values[a]);
  int at_a = 0, at_b = 0;
  if (t <= eps) {
    t = 0.0f;
    at_a = 1;
  } else if (t > 1.0f || 1.0f - t <= eps) {
    t = 1.0f;
    at_b = 1;
  }
  return canonical_point(nodes[a], nodes[b], at_a, at_b, t);
}

[[gnu::always_inline]] inline void hex_points(int c, int np, float iso, const int* nodes, const float* v,
                                              IsoCutPoint* out) {
  const uint8_t* in = kHexRow.in[c];
  const uint8_t* to = kHexRow.out[c];
  for (int j = 0; j < np; ++j) {
    const IsoCutPoint q = edge_point(iso, nodes, v, in[j], to[j]);
    // The two nodes in one store: a point read back at once (its key, or the whole
    // record) is then served from that store, not held until the stores reach the cache.
    const uint64_t key = static_cast<uint32_t>(q.a) | static_cast<uint64_t>(static_cast<uint32_t>(q.b)) << 32;
    static_assert(offsetof(IsoCutPoint, b) == offsetof(IsoCutPoint, a) + sizeof(int32_t));
    std::memcpy(&out[j].a, &key, sizeof key);
    out[j].t = q.t;
  }
}

[[gnu::always_inline]] inline const iso_case_row& cut_points(int shape, float iso, const int* nodes,
                                                             const float* values, IsoCutPoint* out, int* case_index) {
  if (shape == ISO_HEX) {
    const int c = hex_case_index(iso, values);
    const iso_case_row& row = iso_case(ISO_HEX)[c];
    hex_points(c, row.npoints, iso, nodes, values, out);
    *case_index = c;
    return row;
  }
  const int c = iso_case_index(shape, iso, values);
  const iso_case_row& row = iso_case(shape)[c];
  const int* order = iso_node_order[shape];
  for (int j = 0; j < row.npoints; ++j)
    out[j] = edge_point(iso, nodes, values, order[row.edge[j][0]], order[row.edge[j][1]]);
  *case_index = c;
  return row;
}

}  // namespace

IsoCutPoint iso_canonical_point(int a, int b, int at_a, int at_b, float t) {
  return canonical_point(a, b, at_a, at_b, t);
}

int isonode_find_or_add(const IsoCutPoint& q) {
  IsoCounts n = load_counts();
  const int k = find_or_add(n, q);
  save_counts(n);
  return k;
}

int isonode_hash_insert(int a, int b, int at_a, int at_b, float t, int* isonode) {
  *isonode = isonode_find_or_add(iso_canonical_point(a, b, at_a, at_b, t));
  return 1;
}

int iso_cut_points(int shape, float iso, const int* nodes, const float* values, IsoCutPoint* out) {
  int c = 0;
  cut_points(shape, iso, nodes, values, out, &c);
  return c;
}

namespace {

bool volume_shape(int shape) { return shape >= ISO_TET; }

void record_parent(int keep_parent, int p, int parent_type, int parent_elem) {
  if (!keep_parent) return;
  temp_arrays.short1[static_cast<size_t>(p)] = static_cast<int16_t>(parent_type);
  temp_arrays.nid[static_cast<size_t>(p)] = parent_elem;
}

// Appends one polygon of n corners; its number.
[[gnu::always_inline]] inline int append_polygon(IsoCounts& c, int keep_parent, int parent_type, int parent_elem,
                                                 const int* corners, int n) {
  const int p = ++c.polys;
  isopolys[static_cast<size_t>(p)] = {0, c.conn};
  record_parent(keep_parent, p, parent_type, parent_elem);
  int32_t* to = isoconn.data() + c.conn;
  for (int j = 0; j < n; ++j) to[j] = corners[j];
  c.conn += n;
  isopolys[static_cast<size_t>(p) + 1].start = c.conn;
  return p;
}

[[gnu::always_inline]] inline int polygon_order(int shape, const int* c, int n, int* order) {
  // From the first smallest corner once around, runs of one isonode collapsed.
  int start = 0;
  for (int j = 1; j < n; ++j)
    if (c[j] < c[start]) start = j;
  int m = 0;
  for (int j = 0, at = start; j < n; ++j, at = at + 1 == n ? 0 : at + 1)
    if (m == 0 || c[at] != c[order[m - 1]]) order[m++] = at;
  while (m > 1 && (c[order[m - 1]] == c[order[0]] || c[order[m - 1]] == c[order[m - 2]])) --m;
  if (m < 2 || (m == 2 && volume_shape(shape))) return 0;
  return m;
}

[[gnu::always_inline]] inline void filtered_store(IsoCounts& counts, int keep_parent, int parent_type, int parent_elem,
                                                  int shape, const int* c, int n) {
  int order[ISO_MAX_POINTS];
  const int m = polygon_order(shape, c, n, order);
  if (m == 0) return;
  int poly[ISO_MAX_POINTS];
  for (int j = 0; j < m; ++j) poly[j] = c[order[j]];
  // A polygon stored already (the same cycle either way round) under the same smallest
  // isonode is not stored twice: two elements sharing a face on the value both give it.
  int last = 0;
  for (int s = isonodes[static_cast<size_t>(poly[0])].chain; s != 0; s = isopolys[static_cast<size_t>(s)].chain) {
    last = s;
    const int b = isopolys[static_cast<size_t>(s)].start;
    if (iso_polygon_repeats(isoconn.data() + b, isopolys[static_cast<size_t>(s) + 1].start - b, poly, m)) return;
  }
  const int p = append_polygon(counts, keep_parent, parent_type, parent_elem, poly, m);
  if (last == 0) isonodes[static_cast<size_t>(poly[0])].chain = p;
  else isopolys[static_cast<size_t>(last)].chain = p;
}

}  // namespace

int iso_polygon_order(int shape, const int* c, int n, int* order) { return polygon_order(shape, c, n, order); }

bool iso_polygon_repeats(const int32_t* stored, int stored_corners, const int* poly, int m) {
  if (stored_corners != m) return false;
  bool same = true;
  for (int j = 1; j < m && same; ++j) same = stored[j] == poly[j] || stored[j] == poly[m - j];
  return same;
}

void store_isopolys(int keep_parent, int parent_type, int parent_elem, int shape, int case_index,
                    const int* case_isonodes) {
  const iso_case_row& row = iso_case(shape)[case_index];
  IsoCounts n = load_counts();
  for (int q = 0, k = 0; q < row.npolys; k += row.corners[q], ++q)
    append_polygon(n, keep_parent, parent_type, parent_elem, case_isonodes + k, row.corners[q]);
  save_counts(n);
}

void store_isopolys_filtered(int keep_parent, int parent_type, int parent_elem, int shape, int case_index,
                             const int* case_isonodes) {
  const iso_case_row& row = iso_case(shape)[case_index];
  IsoCounts n = load_counts();
  for (int q = 0, k = 0; q < row.npolys; k += row.corners[q], ++q)
    filtered_store(n, keep_parent, parent_type, parent_elem, shape, case_isonodes + k, row.corners[q]);
  save_counts(n);
}

int iso_parent_room(int polys) {
  const long need = static_cast<long>(isopoly_count) + polys + 2;
  const int want = std::max(isopoly_count + iso_grow_step, static_cast<int>(need));
  if (need > temp_array_capacity(T_NID) && temp_array_alloc(T_NID, want, 0, 0) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating T_NID for parent part element info");
    return -1;
  }
  if (need > temp_array_capacity(T_SHORT1) && temp_array_alloc(T_SHORT1, want, 0, 0) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating T_SHORT1 for parent part type info");
    return -1;
  }
  return 1;
}

namespace {

// The isonodes of a case's points found (or added), then its polygons stored (room in the
// parent lists made by the caller); realtime with `tris` (a hexa case's), the polygons'
// triangles too, after the list's others, as the gather would cut them.
// `pts[j]` is point j: a list of them, or a cell's points made as they are asked for.
// Without `ends` a plain store leaves the start past each polygon to the next polygon's
// record, which the one that writes them all writes itself.
template <class Find, class Points, bool Ends = true>
[[gnu::always_inline]] inline void store_points(Find find, IsoCounts& n, int realtime, int keep_parent, int parent_type,
                                                int parent_elem, int shape, const iso_case_row& row, const Points& pts,
                                                const HexCaseTriangles* tris = nullptr) {
  if (realtime) {
    // The plain store keeps the case's polygons as they come: their corners are the
    // points in order, found straight into the corner list (room for them is reserved).
    int32_t* to = isoconn.data() + n.conn;
    for (int j = 0; j < row.npoints; ++j) to[j] = find(n, pts[j]);
    for (int q = 0; q < row.npolys; ++q) {
      const int p = ++n.polys;
      isopolys[static_cast<size_t>(p)] = {0, n.conn};
      record_parent(keep_parent, p, parent_type, parent_elem);
      n.conn += row.corners[q];
      if constexpr (Ends) isopolys[static_cast<size_t>(p) + 1].start = n.conn;
    }
    if (tris != nullptr) {
      // All the case's triangles in one run, not a run per polygon.
      int32_t* out = isotris.data() + 3 * static_cast<size_t>(n.tris);
      for (int k = 0; k < 3 * tris->count; ++k) out[k] = to[tris->at[k]];
      n.tris += tris->count;
      n.tri_polys += row.npolys;
    }
    return;
  }
  int found[ISO_MAX_POINTS];
  for (int j = 0; j < row.npoints; ++j) found[j] = find(n, pts[j]);
  for (int q = 0, k = 0; q < row.npolys; k += row.corners[q], ++q)
    filtered_store(n, keep_parent, parent_type, parent_elem, shape, found + k, row.corners[q]);
}

template <class Find>
[[gnu::always_inline]] inline int lookup_with(Find find, int realtime, int keep_parent, int parent_type,
                                              int parent_elem, int shape, float iso, const int* nodes,
                                              const float* values) {
  IsoCutPoint pts[ISO_MAX_POINTS];
  int c = 0;
  const iso_case_row& row = cut_points(shape, iso, nodes, values, pts, &c);
  if (row.npoints == 0) return 1;
  if (keep_parent && iso_parent_room(row.npolys) < 0) return -1;
  IsoCounts n = load_counts();
  store_points(find, n, realtime, keep_parent, parent_type, parent_elem, shape, row, &pts[0]);
  save_counts(n);
  return 1;
}

auto by_hash = [](IsoCounts& n, const IsoCutPoint& q) { return find_or_add(n, q); };
auto by_node = [](IsoCounts& n, const IsoCutPoint& q) { return find_or_add_by_node(n, q); };

}  // namespace

int lookup_isopolys(int realtime, int keep_parent, int parent_type, int parent_elem, int shape, float iso,
                    const int* nodes, const float* values) {
  return lookup_with(by_hash, realtime, keep_parent, parent_type, parent_elem, shape, iso, nodes, values);
}

namespace {

// How many cells ahead of its cut a hexa's corners are asked for (its row twice as many),
// and how many points ahead of its lookup a point's node head.
constexpr int kHexaAhead = 4;
constexpr int kPointsAhead = 8;

// Each hexa of the run with cut points, in order: fn(i, case index, its case row, its
// connectivity row, its corner values). With `ahead_corners` the corners of cells ahead
// are asked for, and with `Heads` their node heads too.
template <bool Heads, class Fn>
[[gnu::always_inline]] inline void for_each_cut_hexa(float iso, const HexaRowCell* cells, int count, const float* field,
                                                     bool ahead_corners, Fn fn) {
  float values[2][8];
  auto case_of = [&](int i, float* v) {
    const int32_t* row = cells[i].row;
    for (int k = 0; k < 8; ++k) v[k] = field[row[k]];
    return hex_case_index(iso, v);
  };
  int next_case = count > 0 ? case_of(0, values[0]) : 0;
  for (int i = 0; i < count; ++i) {
    const int32_t* row = cells[i].row;
    // A cell's cut is one chain of loads (its row, then its corners' values and node
    // heads) that the next cell's cannot overlap: the row of a cell further ahead and the
    // corners of one nearer are asked for while this one is cut. The caller's prefetch of
    // the rows, made as the run was gathered, has often left the nearest cache by then.
    if (i + 2 * kHexaAhead < count) __builtin_prefetch(cells[i + 2 * kHexaAhead].row);
    if (ahead_corners && i + kHexaAhead < count) {
      // Corners 0, 1, 4 and 5 of a lattice's hexa start the four node pairs the cell spans.
      const int32_t* ahead = cells[i + kHexaAhead].row;
      for (int k : {0, 1, 4, 5}) {
        __builtin_prefetch(field + ahead[k]);
        if constexpr (Heads) isonode_head_prefetch(ahead[k]);
      }
    }
    // This cell's case was found a cell ago; the next one's is found before this one is
    // stored, so that its chain of loads (row, corner values, case) runs beside the stores.
    const int c = next_case;
    const float* v = values[i & 1];
    if (i + 1 < count) next_case = case_of(i + 1, values[(i + 1) & 1]);
    const iso_case_row& r = iso_case(ISO_HEX)[c];
    if (r.npoints == 0) continue;
    fn(i, c, r, row, v);
  }
}

// A hexa's case points, each made as the store asks for it: the store finds a point's
// isonode as soon as it is made, and a cell's points are not written to a list and read
// back, nor walked in two loops whose ends each depend on the case.
struct HexCasePoints {
  float iso;
  const int* nodes;
  const float* values;
  const uint8_t *in, *out;
  [[gnu::always_inline]] IsoCutPoint operator[](int j) const { return edge_point(iso, nodes, values, in[j], out[j]); }
};

}  // namespace

void lookup_hexa_rows_by_node(int realtime, int keep_parent, float iso, const HexaRowCell* cells, int count,
                              const float* field, bool tris, bool corners_ahead) {
  IsoCounts n = load_counts();
  auto store = [&](int i, int c, const iso_case_row& r, const int32_t* row, const float* v) {
    const HexCasePoints pts{iso, row, v, kHexRow.in[c], kHexRow.out[c]};
    if (tris) store_points(by_node, n, 1, keep_parent, cells[i].type, cells[i].elem, ISO_HEX, r, pts, &kHexRow.tris[c]);
    else store_points(by_node, n, realtime, keep_parent, cells[i].type, cells[i].elem, ISO_HEX, r, pts);
  };
  for_each_cut_hexa<true>(iso, cells, count, field, corners_ahead, store);
  save_counts(n);
}

namespace {

// A thread's recent points of a first pass, by a hash of their key: a point found here was
// met before in the same run (its stamp); one that is not may still have been, and is then
// looked up again, which finds the same isonode.
struct RecentPoints {
  struct Entry {
    int32_t a, b, place;
    uint32_t stamp;
  };
  static constexpr int kBits = 10;
  Entry at[1 << kBits];
  uint32_t stamp;
};
thread_local RecentPoints recent_points{};

[[gnu::always_inline]] inline RecentPoints::Entry& recent_entry(RecentPoints& r, const IsoCutPoint& q) {
  const uint32_t h = static_cast<uint32_t>(q.a) * 0x9E3779B1u + static_cast<uint32_t>(q.b) * 0x85EBCA77u;
  return r.at[h >> (32 - RecentPoints::kBits)];
}

}  // namespace

HexaCutCounts iso_hexa_cut_points(float iso, const HexaRowCell* cells, int count, const float* field, HexaCutCell* out,
                                  uint16_t* local, IsoCutPoint* distinct) {
  HexaCutCounts n{};
  RecentPoints& recent = recent_points;
  if (++recent.stamp == 0) {
    for (RecentPoints::Entry& e : recent.at) e.stamp = 0;
    recent.stamp = 1;
  }
  const uint32_t stamp = recent.stamp;
  // A cell's points are cut into a buffer of the thread's own; only the distinct ones
  // are written out.
  auto place = [&](int i, int c, const iso_case_row& r, const int32_t* row, const float* v) {
    IsoCutPoint p[ISO_MAX_POINTS];
    hex_points(c, r.npoints, iso, row, v, p);
    out[n.cells++] = {static_cast<uint8_t>(i), static_cast<uint8_t>(c)};
    for (int j = 0; j < r.npoints; ++j) {
      const IsoCutPoint& q = p[j];
      RecentPoints::Entry& e = recent_entry(recent, q);
      if (e.stamp == stamp && e.a == q.a && e.b == q.b) {
        local[n.points++] = static_cast<uint16_t>(e.place);
        continue;
      }
      e = {q.a, q.b, n.distinct, stamp};
      distinct[n.distinct] = q;
      local[n.points++] = static_cast<uint16_t>(n.distinct++);
    }
    n.polys += r.npolys;
    n.tris += kHexRow.tris[c].count;
  };
  for_each_cut_hexa<false>(iso, cells, count, field, true, place);
  return n;
}

namespace {

[[gnu::always_inline]] inline void number_points(IsoCounts& n, const IsoCutPoint* distinct, int distinct_count,
                                                 int32_t* number) {
  for (int u = 0; u < distinct_count; ++u) {
    // The node heads of points ahead, as the one-pass cut asks for its corners' heads.
    if (u + kPointsAhead < distinct_count) isonode_head_prefetch(distinct[u + kPointsAhead].a);
    number[u] = find_or_add_by_node(n, distinct[u]);
  }
}

// The polygons (and with `tris` the triangles) of a first pass's cut cells over their
// distinct points' isonodes, from the places in n on.
template <bool Ends>
[[gnu::always_inline]] inline void store_cut_cells(IsoCounts& n, int realtime, int keep_parent, bool tris,
                                                   const HexaRowCell* rows, const HexaCutCell* cells, int count,
                                                   const uint16_t* local, const int32_t* number) {
  auto found = [number](IsoCounts&, uint16_t u) { return number[u]; };
  using Found = decltype(found);
  const uint16_t* at = local;
  for (int i = 0; i < count; ++i) {
    const HexaCutCell& c = cells[i];
    const HexaRowCell& cell = rows[c.at];
    const iso_case_row& r = iso_case(ISO_HEX)[c.case_index];
    if (tris)
      store_points<Found, const uint16_t*, Ends>(found, n, 1, keep_parent, cell.type, cell.elem, ISO_HEX, r, at,
                                                 &kHexRow.tris[c.case_index]);
    else
      store_points<Found, const uint16_t*, Ends>(found, n, realtime, keep_parent, cell.type, cell.elem, ISO_HEX, r, at);
    at += r.npoints;
  }
}

}  // namespace

void number_hexa_cut_points(const IsoCutPoint* distinct, int distinct_count, int32_t* number) {
  IsoCounts n = load_counts();
  number_points(n, distinct, distinct_count, number);
  save_counts(n);
}

void write_hexa_cut_polygons(int keep_parent, const HexaRowCell* rows, const HexaCutCell* cells, int count,
                             const uint16_t* local, const int32_t* number, const HexaPolygonsAt& from) {
  IsoCounts n{0, from.polys, from.conn, from.tris, 0};
  store_cut_cells<false>(n, 1, keep_parent, true, rows, cells, count, local, number);
}

void store_hexa_cut_points(int realtime, int keep_parent, const HexaRowCell* rows, const HexaCutCell* cells, int count,
                           const uint16_t* local, const IsoCutPoint* distinct, int distinct_count, int32_t* number,
                           bool tris) {
  IsoCounts n = load_counts();
  number_points(n, distinct, distinct_count, number);
  store_cut_cells<true>(n, realtime, keep_parent, tris, rows, cells, count, local, number);
  save_counts(n);
}

int lookup_hexa_by_node(int realtime, int keep_parent, int parent_type, int parent_elem, float iso, const int32_t* row,
                        const float* field) {
  if (keep_parent && iso_parent_room(iso_shape[ISO_HEX].max_polys) < 0) return -1;
  const HexaRowCell cell{row, parent_type, parent_elem};
  lookup_hexa_rows_by_node(realtime, keep_parent, iso, &cell, 1, field);
  return 1;
}

int lookup_isopolys_by_node(int realtime, int keep_parent, int parent_type, int parent_elem, int shape, float iso,
                            const int* nodes, const float* values) {
  switch (shape) {
    case ISO_HEX:
      return lookup_with(by_node, realtime, keep_parent, parent_type, parent_elem, ISO_HEX, iso, nodes, values);
    case ISO_TET:
      return lookup_with(by_node, realtime, keep_parent, parent_type, parent_elem, ISO_TET, iso, nodes, values);
    default: return lookup_with(by_node, realtime, keep_parent, parent_type, parent_elem, shape, iso, nodes, values);
  }
}

}  // namespace varnix
