// The movie and Pelko 4 readers' own scratch arrays: nine grow-only kinds, each made on
// first use, grown when a read needs more and reused otherwise, by the same rules as the
// shared scratch pool. While the geometry changes over time a release keeps the array, so
// that one time step's read hands its arrays to the next.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/core/alloc.h"

namespace varnix {

enum Pelko4Kind : int {
  P4_TCOORDS = 0,        // node coordinates, rows of x, y, z (row i - 1 for node i)
  P4_POLY_PART_IDS = 1,  // polygon part ids
  P4_CONN = 2,           // the polygon node list, later the solid face list
  P4_ELEM_SIDES = 3,     // movie: node count of element e at index e
  P4_PART_LIMITS = 4,    // movie: first and last element of each part
  P4_MOVIE_CONN = 5,     // movie: the connectivity list
  P4_TYPE_COUNTS = 6,    // per file part, the elements of each type
  P4_POLY_RECS = 7,      // poly_rec
  P4_SOLID_RECS = 8,     // solid_rec
  PELKO4_KINDS = 9,
};

// One polygon: its file part (0 none), node count (0 for an invalid polygon), whether it
// is a face of a solid, whether it gives no element, and where its 0-based node list
// stands in the bank buffer.
struct poly_rec {
  uint32_t part : 12 = 0;
  uint32_t nodes : 4 = 0;
  uint32_t in_solid : 1 = 0;
  uint32_t ignored : 1 = 0;
  uint32_t spare : 14 = 0;
  uint32_t bank_index = 0;
};
static_assert(sizeof(poly_rec) == 8);

// Whether the polygon is an element of its own: in a part, neither a solid's face nor
// ignored.
inline bool gives_element(const poly_rec& r) { return !r.in_solid && !r.ignored && r.part != 0; }

// One solid: its file part, face count (0: gives no element), element type code, whether
// its faces lie in several parts (it is then put in part 1), and where its 0-based face
// list stands in the bank buffer.
struct solid_rec {
  int32_t part = 0;
  uint32_t faces : 4 = 0;
  uint32_t type : 4 = 0;
  uint32_t mixed : 1 = 0;
  uint32_t spare : 23 = 0;
  uint32_t bank_index = 0;
};
static_assert(sizeof(solid_rec) == 12);

// Per file part, the element count of each element type code 0..14.
struct type_count_row {
  int32_t n[15] = {};
};

struct pelko4_cache_set {
  FastArray2<float> tcoords;      // 0
  Array1<int32_t> ints[5];        // 1..5
  Array1<type_count_row> counts;  // 6
  Array1<poly_rec> polys;         // 7
  Array1<solid_rec> solids;       // 8
};
extern pelko4_cache_set pelko4_cache;

// Makes the kind hold at least rows entries (kind 0: rows x cols floats); a non-zero
// zero_fill clears the asked entries. 1; -1 on failure (rows of 0, or memory: the error
// blocks are printed and the kind is left empty); 0 for a kind outside 0..8.
int pelko4_temp_array(int kind, int rows, int cols, int zero_fill);
// Releases the kind, unless the geometry changes over time.
void pelko4_temp_array_free(int kind);
// The int array of kinds 1 to 5.
inline int32_t* pelko4_ints(int kind) { return pelko4_cache.ints[kind - 1].data(); }

// The most a reset keeps of each of the readers' scratch stores (the cache's blocks, the
// banks, the ordered nodes). Keeping spares the next read of a like model its page work;
// past this a reset lets the blocks go, so that a very large model does not hold its
// scratch after the data set is gone.
inline constexpr size_t PELKO4_KEEP_MAX_BYTES = size_t{128} << 20;

// Every kind empty, whatever the change mode. The blocks are kept, up to
// PELKO4_KEEP_MAX_BYTES in all: a later request of a kind that its kept block holds takes
// that block back, cut to the size asked, as a reused array (cleared only with zero_fill).
void pelko4_cache_reset();

}  // namespace varnix
