// Cutting one element at one iso value: the shared cut-edge records (`ISONODE_LIST`,
// numbered from 1, also borrowed by the sever engine and the seam cutter), the isonode
// hash that shares them between elements, the isopolys and their isoconn corners, the
// parent lists, and the grow-only allocators of all of them.
#pragma once

#include <cstdint>

#include "server/core/alloc.h"
#include "server/derived/iso_tables.h"

namespace varnix {

// One cut point: first + fraction * (second - first) on the source part; a point at a
// node is (node, node, 0). `chain` is the first isopoly stored with this isonode as its
// smallest corner (0 none).
struct ISONODE_LIST {
  int32_t first;
  int32_t second;
  float fraction;
  int32_t chain;
};
static_assert(sizeof(ISONODE_LIST) == 16);

// Link k of the hash holds isonode k; link 0 ends every chain.
struct isonode_link {
  int32_t isonode;
  int32_t next;
};

// Isopoly p spans isoconn entries [start(p), start(p + 1)); `chain` is the next isopoly
// stored under the same smallest isonode (0 none).
struct isopoly_rec {
  int32_t chain;
  int32_t start;
};

// The lists; each Array1's size() is its capacity. Records 0 are never used.
extern Array1<ISONODE_LIST> isonodes;
extern int isonode_count;
extern Array1<int32_t> isonode_buckets;  // m buckets, m odd
extern int isonode_bucket_count;
extern Array1<isonode_link> isonode_links;
extern int isonode_link_target;
extern Array1<isopoly_rec> isopolys;
extern int isopoly_count;
extern Array1<int32_t> isoconn;
extern int isoconn_count;
// The step the lists grow by within one part's build.
extern int iso_grow_step;
// Realtime: the triangles of the polygons, made by the hexa row cut and the block's serial
// cut as they store them (three isonodes each, as the gather would cut them from the
// polygons), so that the gather takes them instead (copied, or the list's block handed to
// the part for its tria3 block, the list taking the part's old one). `isotri_polys` counts
// the polygons whose triangles are in the list: the list serves only while it equals
// isopoly_count (every polygon of the cut came from that cut). Emptied with the other lists.
extern Array1<int32_t> isotris;
extern int isotri_count;
extern int isotri_polys;
// Room for `tris` more triangles. 1, or -1 (the list is then left as it was).
int isotri_room(int tris);

// The bucket of a first node: a scrambled by a multiplicative hash, then scaled into the
// m buckets by a multiply and shift, without a division. The node numbers of a cut through a
// lattice step evenly, and a plain a mod m gathers such steps into long chains.
inline uint32_t isonode_bucket_of(int a) {
  const uint32_t h = static_cast<uint32_t>(a) * 0x9E3779B1u;
  return static_cast<uint32_t>((static_cast<uint64_t>(h) * static_cast<uint32_t>(isonode_bucket_count)) >> 32);
}
// Asks for the bucket a first node will be looked up in.
inline void isonode_hash_prefetch(int a) { __builtin_prefetch(isonode_buckets.data() + isonode_bucket_of(a)); }

// The isonodes by their first node, for a cut over a part's own nodes: entry a is the last
// isonode made with first node a, the others of a linked behind it through their hash
// links. An entry is this cut's when it names an isonode of this cut whose first node is a
// (the first isonode of a node made in a cut writes its entry, so an older entry can never
// pass), and the table is never cleared. It finds the isonodes the hash finds: the same
// numbers in the same order. The pooled realtime cut borrows it for its runs' tags, which
// are negative as entries and so pass for stale here.
extern Array1<int32_t> isonode_heads;
// Room for first nodes 0..nodes. 1, or -1 (no error block: the caller takes the hash).
int isonode_heads_room(int nodes);
inline void isonode_head_prefetch(int a) { __builtin_prefetch(isonode_heads.data() + a); }

// Allocators: 1, or -1 after the error blocks (error 1); a failed list is left absent.
int init_isonode_hash_memry(int n);  // n + 1 zeroed link records
int init_isonode_hash_table(int n);  // n buckets, all cleared
int alloc_isonode_list(int n);       // room for isonodes 1..n
int init_isopoly_list(int n);        // n + 2 records, chain links cleared
int init_isoconn_list(int n);        // n entries
// init_isonode_hash_table in two steps: the n buckets sized (their entries left as they
// are), then the current buckets cleared, before the first lookup in them.
int size_isonode_hash_table(int n);
void clear_isonode_hash_table();
// The three lists emptied and sized for n isonodes and polygons (4n corners), growing by
// n / 2. 1, or -1.
int start_iso_lists(int n);
void free_isonode_hash();
void free_isonode_list();
void free_isopoly_list();
void free_isoconn_list();

// A cut point in its key form: an interior point by its smaller node first with t from
// it; a point at a node as (node, node, 0).
struct IsoCutPoint {
  int a, b;
  float t;
};
IsoCutPoint iso_canonical_point(int a, int b, int at_a, int at_b, float t);
// The isonode of a point in key form, found or added (room reserved by the caller).
int isonode_find_or_add(const IsoCutPoint& q);
// The cut points of one element (connectivity-row order of its corners) in key form, in
// the order of the case's polygons' corners; the case index.
int iso_cut_points(int shape, float iso, const int* nodes, const float* values, IsoCutPoint* out);

// The isonode of a cut point on the edge (a, b) at fraction t from a, found or added.
// A point at a node is keyed (node, node, 0) and matches only points at that node; an
// interior point is keyed by its smaller node first and matches only points of its edge.
// Writes the isonode number; returns 1.
int isonode_hash_insert(int a, int b, int at_a, int at_b, float t, int* isonode);

// Cuts one element: corner node numbers and values in connectivity-row order, the shape's
// corner count of each. The plain store (realtime) keeps every polygon of the case as it
// comes; the filtered store drops repeated corners, collapsed polygons and polygons stored
// already. 1, or -1 when a parent list cannot grow.
int lookup_isopolys(int realtime, int keep_parent, int parent_type, int parent_elem, int shape, float iso,
                    const int* nodes, const float* values);
// The same cut with its isonodes found through `isonode_heads` (room made for every corner
// node) instead of the hash; the same lists.
int lookup_isopolys_by_node(int realtime, int keep_parent, int parent_type, int parent_elem, int shape, float iso,
                            const int* nodes, const float* values);
// The same cut of a hexa (or the corners of a hexa20) from its connectivity row and the
// field's values at nodes (field[node], stride 1), without a copy of either.
int lookup_hexa_by_node(int realtime, int keep_parent, int parent_type, int parent_elem, float iso, const int32_t* row,
                        const float* field);
// A hexa of a run cut by lookup_hexa_rows_by_node: its connectivity row and element.
struct HexaRowCell {
  const int32_t* row;
  int type, elem;
};
// lookup_hexa_by_node over `count` cells in order, the lists' counters kept in locals
// across them: the caller has reserved room for each cell's largest case, in the parent
// lists too when they are kept. Realtime with `tris` set: the polygons' triangles are
// written to `isotris` too (room for each cell's largest case reserved by the caller).
// `corners_ahead`: the corners' values and node heads of cells ahead are asked for (a
// part whose nodes overflow the caches; one whose nodes fit keeps them at hand).
void lookup_hexa_rows_by_node(int realtime, int keep_parent, float iso, const HexaRowCell* cells, int count,
                              const float* field, bool tris = false, bool corners_ahead = true);
// The same cut in two passes, so that the first, which reads the rows and the field and
// places the points, can be shared out, while the second, which finds their isonodes and
// stores the polygons, runs in order on one thread. The first pass hands the second only
// what it needs, packed, as the two run on different processors and every byte handed
// over crosses between their caches: a cut hexa's place among the pass's cells and its
// case index; each point's place among the distinct points, in the order met; the
// distinct points themselves.
inline constexpr int ISO_HEXA_PASS_CELLS = 256;  // cells a first pass takes at most
struct HexaCutCell {
  uint8_t at, case_index;
};
static_assert(ISO_HEXA_PASS_CELLS <= 256 && ISO_HEXA_PASS_CELLS * ISO_MAX_POINTS <= 65536);
struct HexaCutCounts {
  int cells, points, polys, distinct, tris;  // tris: the realtime store's triangles
};
// The first pass over `count` cells (at most ISO_HEXA_PASS_CELLS): the cut ones written
// to `out` (room for count); `local` gets each point's place among the distinct points
// (room for ISO_MAX_POINTS a cell), `distinct` each distinct point (as much room), in the
// order met; the counts written. A point is distinct unless the run met it before, as far
// as a small table of the run's recent points tells: a point met again that the table
// missed is distinct twice, and the second pass finds its one isonode for both.
HexaCutCounts iso_hexa_cut_points(float iso, const HexaRowCell* cells, int count, const float* field, HexaCutCell* out,
                                  uint16_t* local, IsoCutPoint* distinct);
// The second: lookup_hexa_rows_by_node's stores for the cut cells of a first pass over
// `rows`, in order (room reserved by the caller as there). Each distinct point is looked
// up once, in the order met, which numbers new isonodes as the one-pass cut does, and its
// isonode written to `number` (room for distinct_count); every point takes its distinct
// point's isonode. A distinct point that makes a new isonode is the first whose number is
// one past those made before it, so the isonodes' edges can be read back from `distinct`.
void store_hexa_cut_points(int realtime, int keep_parent, const HexaRowCell* rows, const HexaCutCell* cells, int count,
                           const uint16_t* local, const IsoCutPoint* distinct, int distinct_count, int32_t* number,
                           bool tris = false);
// The same store, realtime with triangles, in two halves that may run on different
// threads: the numbering, in order on one thread (isonode_count moves), and the polygons'
// and triangles' writes from the places `from` gives, which move no count, leave each
// polygon's end to the record after it (the caller writes the last one), and may run for
// different chunks at once (room reserved beforehand).
struct HexaPolygonsAt {
  int conn, polys, tris;  // the chunk's first isoconn entry, the isopolys and triangles before it
};
void number_hexa_cut_points(const IsoCutPoint* distinct, int distinct_count, int32_t* number);
void write_hexa_cut_polygons(int keep_parent, const HexaRowCell* rows, const HexaCutCell* cells, int count,
                             const uint16_t* local, const int32_t* number, const HexaPolygonsAt& from);
// The filtered store's form of a polygon of n corners: from its first smallest corner
// once around, runs of one isonode collapsed. Writes the kept corners' places in c to
// `order` and returns their count, or 0 for a collapsed polygon (shape: the element's).
int iso_polygon_order(int shape, const int* c, int n, int* order);
// True when a stored polygon (in that form) is the polygon `poly` of m corners again,
// either way round: the filtered store keeps only the first of the two.
bool iso_polygon_repeats(const int32_t* stored, int stored_corners, const int* poly, int m);
// Room in the parent lists for `polys` more isopolys. 1, or -1.
int iso_parent_room(int polys);
// The two stores of one cut case over its isonodes (case order).
void store_isopolys(int keep_parent, int parent_type, int parent_elem, int shape, int case_index,
                    const int* case_isonodes);
void store_isopolys_filtered(int keep_parent, int parent_type, int parent_elem, int shape, int case_index,
                             const int* case_isonodes);

}  // namespace varnix
