// The iso-cell working set of one part, variable and field: one record per cell with the
// smallest and largest field value at its corners, ordered by the smallest, and the window
// of cells whose range can hold the iso value, narrowed from the previous window by
// bisection. Only one working set lives in memory; the cache keys name whose it is.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "server/core/alloc.h"

namespace varnix {

struct Isocell {
  int32_t cell;  // running number over the map's types, a block's cell index, -1 absent
  float min;
  float max;
};
static_assert(sizeof(Isocell) == 12);

// Entry k covers the cell numbers from the previous entry's cumulative count (0 for the
// first) up to its own count - 1.
struct isocell_map_entry {
  int32_t type;
  int32_t cumulative;
};
static_assert(sizeof(isocell_map_entry) == 8);
inline constexpr int ISOCELL_MAP_MAX = 14;

// The working set.
extern std::array<isocell_map_entry, ISOCELL_MAP_MAX> Isocell_map;
extern int isocell_map_count;     // 0: the map is not built
extern Array1<Isocell> isocells;  // capacity = size()
extern int N_isocells;
extern int isocells_sorted;
extern int isocell_lo, isocell_hi;
extern float last_iso;
extern float max_cell_range;
extern float field_max;
extern int span_count;
extern int iso_cache_part, iso_cache_var, iso_cache_kind;

// The stretch of each element type that the run [b, e) of running cell numbers crosses,
// in map order: fn(type, first, lo, hi) for the running numbers lo..hi-1, `first` being
// the running number of the type's first cell.
template <class Fn>
void for_each_map_stretch(long b, long e, Fn&& fn) {
  for (int k = 0; k < isocell_map_count; ++k) {
    const long first = k == 0 ? 0 : Isocell_map[static_cast<size_t>(k) - 1].cumulative;
    const long last = Isocell_map[static_cast<size_t>(k)].cumulative;
    const long lo = std::max(b, first), hi = std::min(e, last);
    if (lo < hi) fn(Isocell_map[static_cast<size_t>(k)].type, first, lo, hi);
  }
}

struct PART;
// The first component of a variable's node values on a part (the scalar, a vector's x, a
// tensor's first component): at(node) for nodes 1..nnode; base null when there are none.
struct NodeField {
  const float* base = nullptr;
  int stride = 1;
  float at(int node) const { return base[static_cast<size_t>(node) * static_cast<size_t>(stride)]; }
};
NodeField iso_node_field(const PART& p, int v);

// The map of an element part: its element types bar2 .. hexa20 that have cells, with
// their running counts. The number of cells.
long isocell_map_elems(const PART& p);

// Builds the working set of the part in the slot for field variable v: the map (unless
// one is there), a record per cell, the flat and undefined cells dropped, sorted. Sets
// max_cell_range, field_max and span_count (cells holding iso). 1, or -1.
int create_isolists(int slot, int v, float iso);
// Room for n iso-cells. 1, or -1 (error 1).
int init_isocell_lists(int n);
// One record per cell of the map, and field_max.
void fill_isocells_block(int slot, int v);
void fill_isocells_elems(int slot, int v);
// Orders the list by minimum (insertion sort up to 20 cells, Shell sort up to 1000, a
// quicksort above, a radix sort on the worker pool from 65536) and sets isocells_sorted.
// A quicksort that runs out of its stack is finished by a plain sort. Returns 1.
int sort_isocells();
void insertion_sort_isocells(int n, Isocell* list);
void shell_sort_isocells(int n, Isocell* list);
// -1 when its explicit stack (isocell_qstack_limit entries, at most 64) overflows.
int quick_sort_isocells(int n, Isocell* list);
// The quicksort's stack room; tests lower it to reach the overflow.
extern int isocell_qstack_limit;

// Bisections over the sorted list within (lo, hi]: the last position whose minimum is
// below key (isocell_below) or at most key (isocell_upto), else lo.
int isocell_below(int lo, int hi, double key);
int isocell_upto(int lo, int hi, double key);
// Narrows isocell_lo .. isocell_hi to iso value v from the previous window and sets
// last_iso. 0 when no cell can hold v (above field_max or below the first minimum).
int iso_window(float v);

// Bytes the current working set takes: its list and, for a list sorted by the radix sort,
// the second buffer of the same length.
size_t iso_working_set_bytes();

// Forgets the working set: cache keys -1, map, list count and sorted flag 0; with the free
// flag the list's storage goes too.
void iso_forget_cells(int free_flag);

}  // namespace varnix
