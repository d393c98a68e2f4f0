// The Pelko 4 polygons and solids turned into their compact records: each polygon's node
// list and each solid's face list moved into the bank buffer, every list checked, each
// solid typed by the node counts of its faces and given the part of its faces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "server/core/alloc.h"
#include "server/readers/used_nodes.h"

namespace varnix {

// The polygons of poly_part_ids and poly_conn (cache kinds 1 and 2) into the poly_rec
// array, and the elements they give counted in the type counts (kind 6) by file part and
// type. 0, or 1 when memory fails.
// A file without solids keeps each polygon's list where it stands in the polygon node
// list, as read (1-based, its last entry negated), and bank_index is its place there:
// only the solids' face lists need the lists after that list's array is reused.
// pelko4_lead_begin comes first, before the polygon node list is read.
int pelko4_polygons();
// The leading plain quads of a polygon list kept in place, checked as the list is read so
// that each piece is checked while it is in the cache: begun before the list is read (with
// `reversed`, the list stands in the file's byte order: a binary file under the swapbytes
// option), then taken after each piece with the count of entries read so far. The pass
// stops at the first block that is not all plain quads; pelko4_polygons goes on from
// there. The polygon part ids and the largest part id are read before.
//
// With `rows_ahead`, when the list holds four entries a polygon and every part id names a
// part, the pass also writes each piece's quads, while the piece is in the cache, into a
// block of rows per file part sized by its ids (the rows a part's connectivity would get,
// relative to the lowest node of its first quad), which the part takes when it is made.
// Without the memory for them the rows are left to the part setup.
void pelko4_lead_begin(bool reversed, bool rows_ahead = false);
void pelko4_lead_take(int64_t entries);

// With the rows written ahead, and before any of the polygon node list is taken: the list
// read straight into the rows of the parts, a run of one part id at a time, in pieces of
// about `piece` entries that read(dst, count) reads (false when the file fails), each
// piece taken in place by the pass over the leading plain quads while it is in the cache.
// 1 when every polygon is a plain quad: the pass has taken them all, the rows hold them,
// and the polygon node list array was never written. 0 when the rows are not written
// ahead, or a polygon is not a plain quad: the list must then be read from its start as
// without the rows (pelko4_lead_begin again). -1 when read fails.
int pelko4_read_rows_ahead(size_t piece, const std::function<bool(int32_t*, size_t)>& read);

// The span of a part's rows, how many quads they hold and whether they run as a
// structured surface's quads do (quad_chains_hold).
struct PartRowSpan {
  EntrySpan span;
  int quads = 0;
  bool chained = true;
};
// The polygons [0, end) whose rows the pass wrote ahead; 0 when it wrote none.
int pelko4_rows_ahead_end();
// The rows written ahead for file part `part`: their span, count and chains (nullptr when
// it has none).
const PartRowSpan* pelko4_rows_ahead_span(int part);
// The rows written ahead for file part `part`, all of them when its span says so
// (nullptr when it has none).
const int32_t* pelko4_rows_ahead(int part);
// The block of rows of file part `part` moved into *into when it has `rows` rows; false
// otherwise (*into unchanged).
bool pelko4_adopt_rows_ahead(int part, int rows, FastArray2<int32_t>* into);
// Every block of rows written ahead let go.
void pelko4_rows_ahead_drop();

// The end of the run of part ids equal to ids[from] among ids[from, end) (from < end).
int pelko4_run_end(const int32_t* ids, int from, int end);
// The same for the polygon part ids, taken from the runs the rows written ahead were
// counted by while there are any.
int pelko4_part_run_end(const int32_t* ids, int from, int end);
// A run of plain quads' lists as read (1-based, the last entry negated, in the file's byte
// order when `reversed`) into their rows less base, the lowest and highest entry written
// taken into *span.
void quad_rows(const int32_t* __restrict list, int32_t* __restrict rows, long quads, bool reversed, int32_t base,
               EntrySpan* span);
// The polygon node list that holds the polygons' lists in place; nullptr when they are in
// the bank buffer.
const int32_t* pelko4_lists_in_place();
// The entries of the lists in place below this index are in the file's byte order still.
int64_t pelko4_lists_reversed_below();
// While the lists stay in place: the polygons before the first that is not a plain quad
// (four nodes of 1 to the node count, the last negated, a part id of 1 to 4095). Their
// records are not written (polygon j of them is the quad at entry 4 j, in the part its id
// names); 0 when the lists are in the bank.
int pelko4_plain_lead();
// The lowest and highest node the leading plain quads of file part `part` name (lo > hi:
// none).
EntrySpan pelko4_lead_span(int part);
// The solids of solid_faces (kind 2) into the solid_rec array; their faces are marked
// (and leave the type counts). 0, or 1 when memory fails.
int pelko4_solids();

}  // namespace varnix
