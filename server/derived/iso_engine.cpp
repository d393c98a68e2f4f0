#include "server/derived/iso_engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>
#include <span>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "server/core/error.h"
#include "server/core/platform_pool.h"
#include "server/derived/iso_block.h"
#include "server/derived/iso_cells.h"
#include "server/derived/iso_files.h"
#include "server/derived/iso_tables.h"
#include "server/derived/iso_vars.h"
#include "server/derived/isonodes.h"
#include "server/derived/plane_cut.h"
#include "server/derived/plane_frames.h"
#include "server/store/averaging.h"
#include "server/store/block_model.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"

namespace varnix {

/*
 * The isosurface engine. Given source parts, a scalar field at their nodes and an iso
 * value per part, it appends the surface where the field equals the value to a new part.
 * Per source part it runs four passes:
 *
 *   1. cells    make the part's iso-cell working set current: the one in memory when it
 *               is this part's, variable's and field's and still current; else the part's
 *               temporary iso file when that is current (the working set being left is
 *               saved to its own file first); else a rebuild (iso_cells.cpp).
 *   2. window   narrow the cells, ordered by their smallest corner value, to those whose
 *               minimum lies in [v - R, v], R the widest cell, by two bisections from the
 *               previous window: only these can hold v.
 *   3. cut      each window cell whose range holds v, taken in ascending cell number so
 *               that neighbours follow each other, is classified by its corner values
 *               into a case of its shape (BAR, TRI, QUA, TET, PYR, PEN, HEX) and cut by
 *               that case's row of the shape's table (iso_tables.cpp): a point on each
 *               crossed edge, the points joined into the row's polygons. Each point becomes
 *               an isonode through the isonode hash: an interior point is keyed by its
 *               edge (smaller node first), a point at a node by that node alone, so every
 *               element cutting the same edge or reaching the same node shares one new
 *               node. In normal mode a polygon stored already under its smallest isonode
 *               is not stored again, and collapsed polygons are dropped (isonodes.cpp).
 *   4. gather   isonodes become nodes after those the part has, each polygon one n-sided
 *               element plus its triangles (realtime: triangles only, which the hexa
 *               cut writes as it stores the polygons and the gather takes), and the active
 *               variables follow (iso_vars.cpp); a large surface is written on the pool,
 *               each task its own rows, placed beforehand by counting (see the gather).
 *
 * Storage for a cell is reserved from its shape's largest case before it is cut, never per
 * point; every list only grows and lives on to the next call, and so does the working
 * set, so the same part cut again at another value costs the window and the cut only.
 */

namespace {

void grow_failed(int slot, int type) { VARNIX_ERRORF(ERR_MEMORY, "Alloc'ing part[%d]->ele_con[%d]", slot, type); }

// The cells of the window whose range holds the value, in ascending cell number: cut in
// that order, neighbouring cells follow each other, so their corner values and the
// isonodes they share are still at hand. A wide window is gathered through a bitmap of
// the part's cells, a narrow one sorted; both give the same list. On one thread the
// bitmap has a summary, a bit per word of it, so that a window of a few thousand cells
// reads the words it marked and not every word of a large part.
Array1<int32_t> window_list;
Array1<uint64_t> window_marks;
Array1<uint64_t> window_summary;

constexpr size_t PARALLEL_WINDOW_MIN = 65536;  // window entries below which one thread gathers

// The bits set in a word, counted inline: built without popcnt, the builtin is a call
// into the runtime library for every word of the bitmap.
inline long marked_bits(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<long>((x * 0x0101010101010101ull) >> 56);
}

// The wide gather on the pool: tasks mark the holding cells of their share of the window
// (an atomic or, as shares mark the same words), then each task lists the cells of its
// share of the bitmap at the place a prefix sum of the shares' counts gives it.
int window_cells_on_pool(int lo, int hi, float iso, int total, size_t words) {
  const int tasks = plat_pool_size() * 4;
  const long span = static_cast<long>(hi) - lo + 1;
  plat_parallel_for(tasks, [&](int t) {
    const int end = lo + static_cast<int>(span * (t + 1) / tasks);
    for (int i = lo + static_cast<int>(span * t / tasks); i < end; ++i) {
      const Isocell& c = isocells[static_cast<size_t>(i)];
      if (c.cell < 0 || c.cell >= total || !(c.min <= iso && iso <= c.max)) continue;
      std::atomic_ref<uint64_t>(window_marks[static_cast<size_t>(c.cell) >> 6])
          .fetch_or(uint64_t{1} << (c.cell & 63), std::memory_order_relaxed);
    }
  });
  std::array<long, 4 * PLAT_POOL_MAX + 1> at{};
  auto word_begin = [&](int t) { return words * static_cast<size_t>(t) / static_cast<size_t>(tasks); };
  plat_parallel_for(tasks, [&](int t) {
    long n = 0;
    for (size_t w = word_begin(t); w < word_begin(t + 1); ++w) n += marked_bits(window_marks[w]);
    at[static_cast<size_t>(t) + 1] = n;
  });
  for (int t = 0; t < tasks; ++t) at[static_cast<size_t>(t) + 1] += at[static_cast<size_t>(t)];
  plat_parallel_for(tasks, [&](int t) {
    size_t n = static_cast<size_t>(at[static_cast<size_t>(t)]);
    for (size_t w = word_begin(t); w < word_begin(t + 1); ++w) {
      uint64_t bits = window_marks[w];
      if (bits == 0) continue;
      window_marks[w] = 0;
      while (bits != 0) {
        window_list[n++] = static_cast<int32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
        bits &= bits - 1;
      }
    }
  });
  return static_cast<int>(at[static_cast<size_t>(tasks)]);
}

// A window left marked for a two-pass cut to list: its cells are in the bitmap and the
// first window_pending_words words of its summary, not yet in the list (0: none is).
size_t window_pending_words = 0;

// The marked cells listed in ascending order, both levels of the bitmap left cleared as
// the next window expects them. With `Tell`, `listed` is told how many cells the list
// holds as each chunk of a two-pass cut fills, so that first passes start on the chunks
// listed while the rest is listed.
template <bool Tell>
int list_marked_window(size_t summary_words, std::atomic<int>* listed, int chunk) {
  int n = 0, told = chunk;
  for (size_t sw = 0; sw < summary_words; ++sw) {
    uint64_t marked = window_summary[sw];
    if (marked == 0) continue;
    window_summary[sw] = 0;
    while (marked != 0) {
      const size_t w = sw * 64 + static_cast<size_t>(__builtin_ctzll(marked));
      marked &= marked - 1;
      uint64_t bits = window_marks[w];
      window_marks[w] = 0;
      while (bits != 0) {
        window_list[static_cast<size_t>(n++)] =
            static_cast<int32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
        bits &= bits - 1;
      }
      if (Tell && n >= told) {
        listed->store(n, std::memory_order_release);
        told = n + chunk;
      }
    }
  }
  if (Tell) listed->store(n, std::memory_order_release);
  return n;
}

// The window in window_list, listed now when it was left marked.
void finish_window() {
  const size_t words = window_pending_words;
  window_pending_words = 0;
  if (words > 0) list_marked_window<false>(words, nullptr, 0);
}

// The window's cells that hold the value, in window_list; their count. With `defer` a
// window gathered through the one-thread bitmap is left marked (window_pending_words) for
// list_marked_window, its count taken as the bits are set.
int window_cells(int lo, int hi, float iso, bool defer) {
  // One a cut that failed left marked is cleared first, as this window's marks and count
  // must be its own.
  finish_window();
  const int total = isocell_map_count > 0 ? Isocell_map[static_cast<size_t>(isocell_map_count) - 1].cumulative : 0;
  const size_t span = hi >= lo ? static_cast<size_t>(hi - lo) + 1 : 0;
  if (window_list.size() < span && D1REALLOC(window_list, span, "create_isopolys") < 0) return -1;
  int n = 0;
  // A window already in ascending cell number (the plane clip's straight path hands its
  // crossed cells so) is the list as it stands: taken in one pass, without the bitmap or
  // the sort. A working set's window, ordered by smallest value, shows a step down
  // within its first few cells and goes the long way.
  for (int i = lo, last = -1; i <= hi; ++i) {
    const Isocell& c = isocells[static_cast<size_t>(i)];
    if (c.cell < 0 || c.cell >= total || !(c.min <= iso && iso <= c.max)) continue;
    if (c.cell <= last) {
      n = -1;
      break;
    }
    window_list[static_cast<size_t>(n++)] = last = c.cell;
  }
  if (n >= 0) return n;
  n = 0;
  // A bitmap scan reads a word per 64 cells; a sort costs some twenty steps per cell.
  const bool wide = span * 1024 >= static_cast<size_t>(total);
  const size_t words = (static_cast<size_t>(total) + 63) / 64;
  if (wide && window_marks.size() < words && D1CALLOC(window_marks, words, "create_isopolys") < 0) return -1;
  if (wide && span >= PARALLEL_WINDOW_MIN && plat_pool_size() > 1)
    return window_cells_on_pool(lo, hi, iso, total, words);
  const size_t summary_words = (words + 63) / 64;
  if (wide && window_summary.size() < summary_words && D1CALLOC(window_summary, summary_words, "create_isopolys") < 0)
    return -1;
  // The window's cells come by smallest value, so their words of the bitmap are all over
  // it, and the bitmap of a large part overflows the nearer caches: then each word is asked
  // for some cells ahead (one that fits them is at hand, and asking costs). The lists'
  // places are held in locals (a store to a word could otherwise be one to their holders).
  uint64_t* const marks = window_marks.data();
  uint64_t* const summary = window_summary.data();
  const Isocell* const window = isocells.data();
  constexpr int MARKS_AHEAD = 64;
  constexpr size_t MARKS_AT_HAND = size_t{1} << 16;  // words (512 KB)
  const bool ask = wide && words > MARKS_AT_HAND;
  for (int i = lo; i <= hi; ++i) {
    if (ask && hi - i >= MARKS_AHEAD) {
      const uint32_t ahead = static_cast<uint32_t>(window[static_cast<size_t>(i) + MARKS_AHEAD].cell);
      if (ahead < static_cast<uint32_t>(total)) __builtin_prefetch(marks + (ahead >> 6), 1);
    }
    const Isocell& c = window[static_cast<size_t>(i)];
    if (c.cell < 0 || c.cell >= total || !(c.min <= iso && iso <= c.max)) continue;
    if (wide) {
      const size_t w = static_cast<size_t>(c.cell) >> 6;
      const uint64_t bit = uint64_t{1} << (c.cell & 63);
      if (defer) n += (marks[w] & bit) == 0 ? 1 : 0;
      marks[w] |= bit;
      summary[w >> 6] |= uint64_t{1} << (w & 63);
    } else {
      window_list[static_cast<size_t>(n++)] = c.cell;
    }
  }
  if (!wide) {
    std::sort(window_list.begin(), window_list.begin() + n);
    return n;
  }
  if (defer) {
    window_pending_words = summary_words;
    return n;
  }
  return list_marked_window<false>(summary_words, nullptr, 0);
}

// The element, corners and corner values of window cells, for the serial and the parallel
// cut alike.
class WindowCells {
 public:
  WindowCells(const PART& p, int slot, int field_var) : p_(p), slot_(slot), f_(iso_node_field(p, field_var)) {
    block_ = p.structured_kind != 0;
    plain_hexa_ = p.structured_kind == 1 && p.cell_type == HEXA8;
    I_ = p.ijk[0].count;
    J_ = p.ijk[1].count;
    IJ_ = I_ * J_;
    layer_ = (I_ - 1) * (J_ - 1);
    for (int k = 0; k < isocell_map_count; ++k) {
      const int type = Isocell_map[static_cast<size_t>(k)].type;
      const iso_etype_info* info = iso_etype_of(type);
      Entry& e = map_[k];
      e.type = type;
      e.first = k == 0 ? 0 : Isocell_map[static_cast<size_t>(k) - 1].cumulative;
      e.end = Isocell_map[static_cast<size_t>(k)].cumulative;
      e.corners = info ? info->corners : 0;
      e.shape = info ? info->shape : -1;
      // Rows lie one after another in the block: addressed straight, not through the
      // row pointers, whose own load would wait on memory too.
      const FastArray2<int32_t>* con = block_ || !p.ele_con[type] ? nullptr : p.ele_con[type].get();
      e.con = con != nullptr && !con->block.empty() ? con->block.data() : nullptr;
      e.cols = con != nullptr ? con->cols : 0;
    }
    block_info_ = block_ ? iso_etype_of(p.cell_type) : nullptr;
    corners_ahead_ = p.nnode > kCachedNodes;
  }
  bool ok() const { return f_.base != nullptr; }
  int nodes() const { return p_.nnode; }
  const PART& part() const { return p_; }

  struct Cell {
    int type, elem, shape, corners;
    int nodes[ISO_MAX_CORNERS];
    float values[ISO_MAX_CORNERS];
  };

  // Cell `number`; false for a cell that cannot be cut. `entry` walks the map forward
  // (cells come in ascending order).
  bool get(int number, int* entry, Cell* c) const {
    if (block_) {
      if (block_info_ == nullptr) return false;
      c->type = p_.cell_type;
      c->elem = number;
      c->corners = block_info_->corners;
      c->shape = block_info_->shape;
      if (plain_hexa_) {
        // Whole cells of a block without iblanking, numbered i fastest.
        const int b = base(number);
        const int list[8] = {b + IJ_, b + IJ_ + I_, b + IJ_ + I_ + 1, b + IJ_ + 1, b, b + I_, b + I_ + 1, b + 1};
        std::copy(list, list + 8, c->nodes);
      } else if (block_elem_nodes(slot_, c->type, number, c->nodes, 0) != 1) {
        return false;
      }
    } else {
      const Entry& e = entry_of(number, entry);
      if (e.con == nullptr || e.shape < 0) return false;
      c->type = e.type;
      c->elem = number - e.first;
      c->corners = e.corners;
      c->shape = e.shape;
      const int32_t* row = e.row(c->elem);
      for (int k = 0; k < ISO_MAX_CORNERS; ++k) c->nodes[k] = k < e.corners ? row[k] : 0;
    }
    for (int k = 0; k < c->corners; ++k) c->values[k] = f_.at(c->nodes[k]);
    return true;
  }

  // The connectivity row of element cell `number` when it is cut as a hexa over a field
  // of stride 1 (its corners and values read in place), else nullptr; its type and
  // element number.
  const int32_t* hexa_row(int number, int* entry, int* type, int* elem) const {
    if (block_ || f_.stride != 1) return nullptr;
    const Entry& e = entry_of(number, entry);
    if (e.con == nullptr || e.shape != ISO_HEX) return nullptr;
    *type = e.type;
    *elem = number - e.first;
    return e.row(*elem);
  }
  const float* field() const { return f_.base; }
  // Whether every cell is cut as a hexa from its row (hexa_row gives each one).
  bool all_hexa_rows() const {
    if (block_ || f_.stride != 1) return false;
    for (int k = 0; k < isocell_map_count; ++k)
      if (map_[k].end > map_[k].first && (map_[k].con == nullptr || map_[k].shape != ISO_HEX)) return false;
    return true;
  }
  // Whether the corners of cells ahead are asked for, or only their rows: a part whose
  // node values fit a cache keeps the corners of the window's cells at hand, and their
  // prefetches cost more than they save (a plane through 10^6 hexa is cut some 10% faster
  // without them, through 8 10^6 some 20% slower).
  bool corners_ahead() const { return corners_ahead_; }
  void prefetch_row(int number, int entry) const {
    if (block_) return;
    const Entry& e = entry_of(number, &entry);
    if (e.con != nullptr) __builtin_prefetch(e.row(number - e.first));
  }

  // The cut waits on memory, not on arithmetic: the corner values (and the hash buckets
  // of their nodes) of a cell a few places ahead are asked for before they are needed;
  // for elements the connectivity row of one further ahead too. Forced inline: g++ takes
  // a function whose only effect is a prefetch for one without effects and drops its calls.
  // `Lookup` the isonodes' table the cut asks: none, the hash's buckets or the node heads.
  enum class Lookup { none, hash, heads };
  template <Lookup L>
  [[gnu::always_inline]] void prefetch(int number, int further, int entry) const {
    auto lookup = [](int node) {
      if constexpr (L == Lookup::hash) isonode_hash_prefetch(node);
      else if constexpr (L == Lookup::heads) isonode_head_prefetch(node);
    };
    if (plain_hexa_) {
      const int b = base(number);
      for (int off : {0, I_, IJ_, IJ_ + I_}) {
        __builtin_prefetch(f_.base + static_cast<size_t>(b + off) * f_.stride);
        lookup(b + off);
        lookup(b + off + 1);
      }
      return;
    }
    if (block_) return;
    int k = entry;
    const Entry& e = entry_of(number, &k);
    if (further >= 0) {
      const Entry& e2 = entry_of(further, &k);
      if (e2.con != nullptr) __builtin_prefetch(e2.row(further - e2.first));
    }
    if (e.con == nullptr) return;
    const int32_t* row = e.row(number - e.first);
    for (int q = 0; q < e.corners; ++q) {
      __builtin_prefetch(f_.base + static_cast<size_t>(row[q]) * f_.stride);
      lookup(row[q]);
    }
  }

 private:
  struct Entry {
    int type = 0, first = 0, end = 0, corners = 0, shape = -1, cols = 0;
    const int32_t* con = nullptr;
    const int32_t* row(int elem) const { return con + static_cast<size_t>(elem) * static_cast<size_t>(cols); }
  };
  int base(int cell) const {
    const int k = cell / layer_, j = (cell % layer_) / (I_ - 1);
    return cell + j + k * (I_ + J_ - 1) + 1;
  }
  const Entry& entry_of(int number, int* entry) const {
    while (*entry < isocell_map_count - 1 && number >= map_[*entry].end) ++*entry;
    return map_[*entry];
  }

  const PART& p_;
  int slot_;
  NodeField f_;
  bool block_ = false, plain_hexa_ = false;
  int I_ = 0, J_ = 0, IJ_ = 0, layer_ = 1;
  Entry map_[ISOCELL_MAP_MAX];
  const iso_etype_info* block_info_ = nullptr;
  bool corners_ahead_ = true;
  static constexpr int kCachedNodes = 1 << 21;
};

constexpr int AHEAD = 12;

// Room in the lists for `points` more isonodes and `polys` more polygons of `conn` corners.
int reserve_lists(int points, int polys, int conn) {
  if (isonode_link_target < isonode_count + points + 1) {
    isonode_link_target = std::max(isonode_link_target + iso_grow_step, isonode_count + points + 1);
    if (static_cast<int>(isonode_links.size()) < isonode_link_target + 1) {
      const size_t want = std::max(isonode_links.size() + static_cast<size_t>(iso_grow_step),
                                   static_cast<size_t>(isonode_link_target) + 1);
      if (D1REALLOC(isonode_links, want, "Realloc Iso-node Hash Memory") < 0) {
        std::fprintf(stderr, "E>create_isopolys:\n  Isonode Hash Memory D1REALLOC failed at %d \n",
                     static_cast<int>(want));
        return -1;
      }
    }
  }
  if (static_cast<int>(isonodes.size()) < isonode_count + points + 1) {
    const int want = std::max(static_cast<int>(isonodes.size()) + iso_grow_step, isonode_count + points + 1);
    if (alloc_isonode_list(want) < 0) {
      VARNIX_ERROR(ERR_MEMORY, "ReAllocating Isonode list");
      return -1;
    }
  }
  if (static_cast<int>(isopolys.size()) < isopoly_count + polys + 2) {
    const size_t want =
        static_cast<size_t>(std::max(static_cast<int>(isopolys.size()) + iso_grow_step, isopoly_count + polys + 2));
    if (D1REALLOC(isopolys, want, "create_isopolys") < 0) {
      std::fprintf(stderr, "E>create_isopolys:\n  Isopolys reallocation failed beyond %d \n", static_cast<int>(want));
      return -1;
    }
  }
  if (static_cast<int>(isoconn.size()) < isoconn_count + conn) {
    const size_t want =
        static_cast<size_t>(std::max(static_cast<int>(isoconn.size()) + 4 * iso_grow_step, isoconn_count + conn));
    if (D1REALLOC(isoconn, want, "create_isoconns") < 0) {
      std::fprintf(stderr, "E>create_isopolys:\n  Isoconns reallocation failed beyond %d \n", static_cast<int>(want));
      return -1;
    }
  }
  return 1;
}

// Hexas cut as one run: room is reserved and the lists' counters loaded once for them.
constexpr int HEXA_RUN = 64;

template <WindowCells::Lookup L>
int cut_cells(int realtime, int keep_parent, const WindowCells& cells, int count, float iso) {
  finish_window();
  int entry = 0;
  WindowCells::Cell c;
  HexaRowCell run[HEXA_RUN];
  int in_run = 0;
  auto cut_run = [&] {
    if (in_run == 0) return 1;
    const int kmax = iso_shape[ISO_HEX].max_points, pmax = iso_shape[ISO_HEX].max_polys;
    if (reserve_lists(in_run * kmax, in_run * pmax, in_run * kmax) < 0 ||
        (keep_parent && iso_parent_room(in_run * pmax) < 0))
      return -1;
    // A cell's triangles number at most its points. Without room the run writes none,
    // and the gather cuts the polygons itself.
    const bool tris = realtime && isotri_room(in_run * kmax) > 0;
    lookup_hexa_rows_by_node(realtime, keep_parent, iso, run, in_run, cells.field(), tris, cells.corners_ahead());
    in_run = 0;
    return 1;
  };
  for (int w = 0; w < count; ++w) {
    if (!cells.corners_ahead() && w + 2 * AHEAD < count)
      cells.prefetch_row(window_list[static_cast<size_t>(w + 2 * AHEAD)], entry);
    if (cells.corners_ahead() && w + AHEAD < count)
      cells.prefetch<L>(window_list[static_cast<size_t>(w + AHEAD)],
                        w + 2 * AHEAD < count ? window_list[static_cast<size_t>(w + 2 * AHEAD)] : -1, entry);
    if constexpr (L == WindowCells::Lookup::heads) {
      int type = 0, elem = 0;
      if (const int32_t* row = cells.hexa_row(window_list[static_cast<size_t>(w)], &entry, &type, &elem)) {
        run[in_run++] = {row, type, elem};
        if (in_run == HEXA_RUN && cut_run() < 0) return -1;
        continue;
      }
      // Cells are cut in window order: the run before this one.
      if (cut_run() < 0) return -1;
    }
    if (!cells.get(window_list[static_cast<size_t>(w)], &entry, &c)) continue;
    // Room for the shape's largest case before the cell is cut.
    const int kmax = iso_shape[c.shape].max_points;
    if (reserve_lists(kmax, iso_shape[c.shape].max_polys, kmax) < 0) return -1;
    const int done =
        L == WindowCells::Lookup::heads
            ? lookup_isopolys_by_node(realtime, keep_parent, c.type, c.elem, c.shape, iso, c.nodes, c.values)
            : lookup_isopolys(realtime, keep_parent, c.type, c.elem, c.shape, iso, c.nodes, c.values);
    if (done < 0) return -1;
  }
  return cut_run();
}

/*
 * The isonodes' coordinates on the source part: node first + fraction * (second - first)
 * on each axis, for isonodes from + 1 .. to, written to out[a][k] for those past
 * `coords_from` only; each blend's values (as task r of a gather), and the node ids
 * id_base + k when `ids` is given, for all of them. The source rows are asked for this many
 * isonodes ahead: an isonode costs a few nanoseconds once its rows are at hand, and 16
 * ahead left the reads waiting on them.
 *
 * The three axes go in one pass over the isonodes, each isonode's six source reads asked
 * for together: the reads wait on memory (a surface's rows of a large part are far more
 * than the caches hold), and six lines in flight an isonode keep more of them under way
 * than an axis a pass, which also read the isonode list three times.
 */
constexpr int NODES_AHEAD = 32;
void gather_node_range(int from, int to, int coords_from, const Array2<float>& sxyz, float* const out[3],
                       std::span<IsoNodeBlend> blends, int r, int32_t* ids, int id_base) {
  const float u = undef_value;
  const float* x = sxyz[0].data();
  const float* y = sxyz[1].data();
  const float* z = sxyz[2].data();
  for (int k = std::max(from, coords_from) + 1; k <= to; ++k) {
    if (k + NODES_AHEAD <= to) {
      const ISONODE_LIST& ahead = isonodes[static_cast<size_t>(k) + NODES_AHEAD];
      __builtin_prefetch(x + ahead.first);
      __builtin_prefetch(x + ahead.second);
      __builtin_prefetch(y + ahead.first);
      __builtin_prefetch(y + ahead.second);
      __builtin_prefetch(z + ahead.first);
      __builtin_prefetch(z + ahead.second);
    }
    const ISONODE_LIST& nd = isonodes[static_cast<size_t>(k)];
    const size_t a = static_cast<size_t>(nd.first), b = static_cast<size_t>(nd.second);
    out[0][k] = x[a] + (x[b] - x[a]) * nd.fraction;
    out[1][k] = y[a] + (y[b] - y[a]) * nd.fraction;
    out[2][k] = z[a] + (z[b] - z[a]) * nd.fraction;
  }
  if (blends.empty() && ids == nullptr) return;
  for (int k = from + 1; k <= to; ++k) {
    if (k + NODES_AHEAD <= to) {
      const ISONODE_LIST& ahead = isonodes[static_cast<size_t>(k) + NODES_AHEAD];
      for (const IsoNodeBlend& b : blends) {
        __builtin_prefetch(b.from + static_cast<size_t>(ahead.first) * static_cast<size_t>(b.stride));
        __builtin_prefetch(b.from + static_cast<size_t>(ahead.second) * static_cast<size_t>(b.stride));
      }
    }
    const ISONODE_LIST& nd = isonodes[static_cast<size_t>(k)];
    if (ids != nullptr) ids[k] = id_base + k;
    iso_blend_node(blends, k, nd.first, nd.second, nd.fraction, r, u);
  }
}

/*
 * What a two-pass cut gathers beside its stores: lanes of the source's node values, each
 * blended along every isonode's edge into isonode_lanes[l][k] as the gather would blend
 * it: the three coordinate rows, then each float of the blends iso_generate expects
 * (cut_blends, set for the cut of one source part). Isonodes 1..isonode_lanes_count of
 * the last cut are gathered (0: none, as after any other cut); the gather copies them.
 */
struct GatherLane {
  const float* from;
  int stride;
};
std::vector<IsoNodeBlend> cut_blends;
std::vector<GatherLane> gather_lanes;
std::vector<std::vector<float>> isonode_lanes;
std::vector<float*> lane_rows;  // isonode_lanes' data
int isonode_lanes_count = 0;

// The isonodes a chunk's store made, from before + 1 on: each from the first of the
// chunk's distinct points whose isonode is the next one (store_hexa_cut_points numbers
// them so), its edge and fraction those the isonode records hold. The isonode records
// themselves are not read: the caller is writing them further on.
void gather_chunk_lanes(const IsoCutPoint* distinct, const int32_t* number, int distinct_count, int before) {
  const size_t lanes = gather_lanes.size();
  const GatherLane* lane = gather_lanes.data();
  float* const* out = lane_rows.data();
  int next = before + 1;
  for (int u = 0; u < distinct_count; ++u) {
    if (u + NODES_AHEAD < distinct_count) {
      const IsoCutPoint& ahead = distinct[u + NODES_AHEAD];
      for (size_t l = 0; l < lanes; ++l) {
        __builtin_prefetch(lane[l].from + static_cast<size_t>(ahead.a) * static_cast<size_t>(lane[l].stride));
        __builtin_prefetch(lane[l].from + static_cast<size_t>(ahead.b) * static_cast<size_t>(lane[l].stride));
      }
    }
    if (number[u] != next) continue;
    const IsoCutPoint& q = distinct[u];
    const size_t k = static_cast<size_t>(next++);
    for (size_t l = 0; l < lanes; ++l) {
      const float x1 = lane[l].from[static_cast<size_t>(q.a) * static_cast<size_t>(lane[l].stride)];
      const float x2 = lane[l].from[static_cast<size_t>(q.b) * static_cast<size_t>(lane[l].stride)];
      out[l][k] = x1 + (x2 - x1) * q.t;
    }
  }
}

/*
 * The hexa cut in two passes, for a window of hexa rows with the pool at hand. The window
 * is cut into chunks; the first pass of a chunk (its rows, corner values, case and points:
 * most of the cut's loads and arithmetic) needs nothing of any other chunk, the second
 * (the isonodes and polygons, numbered in window order) needs the chunks before it. The
 * caller runs the second pass over the chunks in order while the workers run first passes
 * ahead of it; a chunk no worker has taken yet when the caller reaches it the caller takes
 * itself, and one a worker is still on it cuts again. So the caller never waits on a
 * worker within the cut, and the lists come out as the one-pass cut writes them.
 *
 * A window gathered through the bitmap is listed within the run, by the caller (or the
 * first thread to need it): the workers wake while it is listed, and each first pass
 * waits only until its own chunk's cells are in the list.
 *
 * A worker with no first pass left takes the chunks the caller has stored so far, one at
 * a time, while the caller stores further on; the caller takes the last chunks itself. In
 * realtime with triangles, on a run of POLYGON_WORKERS workers or more, the caller only
 * numbers a chunk's points (and moves the lists' counts past its polygons, known from the
 * first pass): the worker that takes the chunk writes its polygons, triangles and parents
 * at those places. Each worker also gathers the lanes
 * of the chunk's new isonodes. A chunk's new isonodes are read from its distinct points
 * and their numbers, not from the isonode list, whose lines the caller is writing. The
 * gather after the cut then copies them and need not read the source's rows. The caller
 * grows the lists a slice writes (and the lanes, sized as the isonode list) only with the
 * slices closed and none in hand.
 */
constexpr int TWO_PASS_MIN = 2048;                   // window cells below which the one-pass cut serves
constexpr int TWO_PASS_CELLS = ISO_HEXA_PASS_CELLS;  // cells per chunk
// Pauses the caller waits on a worker's chunk, about a chunk's first pass.
constexpr int TWO_PASS_WAIT = 512;
// Idle polls after which a gathering worker gives up its processor for a moment, to a
// caller that may have lost it.
constexpr int GATHER_YIELD = 64;
// Workers a run wakes from which they also write a realtime chunk's polygons: with two
// the drag is slower than with the caller's whole store, with four about even.
constexpr int POLYGON_WORKERS = 4;

}  // namespace

int iso_two_pass_wait = TWO_PASS_WAIT;
int iso_polygon_workers = POLYGON_WORKERS;

namespace {

struct HexaChunk {
  std::vector<HexaRowCell> rows;
  std::vector<HexaCutCell> cut;
  std::vector<uint16_t> local;        // the points' places among the distinct ones
  std::vector<IsoCutPoint> distinct;  // those, in the order met
  std::vector<int32_t> number;        // their isonodes, written by the store
  HexaCutCounts counts{};
};
std::vector<HexaChunk> hexa_chunks;
HexaChunk hexa_caller_chunk;
// Per chunk: 0 free, 1 taken, 2 its first pass done.
std::vector<std::atomic<int>> hexa_chunk_state;
// Per chunk, written by the caller as it stores the chunk, what is left to a gathering
// thread: the isonodes made before it, or -1 for a chunk the caller stored from its own
// copy and gathered itself; whether its polygons are left to write, and their places.
struct HexaChunkLeft {
  int before = -1;
  bool polygons = false;
  HexaPolygonsAt at{};
};
std::vector<HexaChunkLeft> hexa_chunk_left;

inline void spin_pause() {
#if defined(__SSE2__)
  _mm_pause();
#endif
}

int cut_hexa_two_pass(int realtime, int keep_parent, const WindowCells& cells, int count, float iso) {
  const int chunks = (count + TWO_PASS_CELLS - 1) / TWO_PASS_CELLS;
  try {
    if (static_cast<int>(hexa_chunks.size()) < chunks) {
      hexa_chunks.resize(static_cast<size_t>(chunks));
      std::vector<std::atomic<int>>(static_cast<size_t>(chunks)).swap(hexa_chunk_state);
      hexa_chunk_left.resize(static_cast<size_t>(chunks));
    }
    for (int ch = -1; ch < chunks; ++ch) {
      HexaChunk& h = ch < 0 ? hexa_caller_chunk : hexa_chunks[static_cast<size_t>(ch)];
      h.rows.resize(TWO_PASS_CELLS);
      h.cut.resize(TWO_PASS_CELLS);
      h.local.resize(static_cast<size_t>(TWO_PASS_CELLS) * ISO_MAX_POINTS);
      h.distinct.resize(h.local.size());
      h.number.resize(h.local.size());
      if (ch >= 0) hexa_chunk_state[static_cast<size_t>(ch)].store(0, std::memory_order_relaxed);
    }
  } catch (const std::bad_alloc&) {
    return cut_cells<WindowCells::Lookup::heads>(realtime, keep_parent, cells, count, iso);
  }
  // Into chunk h: its own, or the caller's copy.
  auto first_pass_into = [&](HexaChunk& h, int ch) {
    const int begin = ch * TWO_PASS_CELLS, end = std::min(count, begin + TWO_PASS_CELLS);
    int entry = 0;
    for (int w = begin; w < end; ++w) {
      HexaRowCell& c = h.rows[static_cast<size_t>(w - begin)];
      c.row = cells.hexa_row(window_list[static_cast<size_t>(w)], &entry, &c.type, &c.elem);
    }
    h.counts = iso_hexa_cut_points(iso, h.rows.data(), end - begin, cells.field(), h.cut.data(), h.local.data(),
                                   h.distinct.data());
  };
  auto first_pass = [&](int ch) {
    first_pass_into(hexa_chunks[static_cast<size_t>(ch)], ch);
    hexa_chunk_state[static_cast<size_t>(ch)].store(2, std::memory_order_release);
  };
  auto take = [&](int ch) {
    int free = 0;
    return hexa_chunk_state[static_cast<size_t>(ch)].compare_exchange_strong(free, 1, std::memory_order_acquire);
  };
  // The gather beside the stores: chunks 0..stored - 1 are stored, 0..claimed - 1 handed
  // out, a chunk a slice; `users` counts the threads in a slice. The slices are closed
  // while the caller grows the lists they write; the lanes are left out for good when the
  // coordinates cannot be held (the polygons are still written).
  auto size_lanes = [] {
    try {
      for (auto& v : isonode_lanes)
        if (v.size() < isonodes.size()) v.resize(isonodes.size());
      for (size_t l = 0; l < isonode_lanes.size(); ++l) lane_rows[l] = isonode_lanes[l].data();
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  };
  auto start_lanes = [&] {
    const Array2<float>* sxyz = cells.part().coords.get();
    if (sxyz == nullptr || sxyz->size() < 3) return false;
    try {
      gather_lanes.clear();
      for (int a = 0; a < 3; ++a) gather_lanes.push_back({(*sxyz)[static_cast<size_t>(a)].data(), 1});
      for (const IsoNodeBlend& b : cut_blends)
        for (int c = 0; c < b.floats; ++c) gather_lanes.push_back({b.from + c, b.stride});
      if (isonode_lanes.size() < gather_lanes.size()) isonode_lanes.resize(gather_lanes.size());
      lane_rows.resize(isonode_lanes.size());
    } catch (const std::bad_alloc&) {
      return false;
    }
    return size_lanes();
  };
  const std::thread::id caller = std::this_thread::get_id();
  // Each on a line of its own: the caller's, the workers', and the flags both read.
  struct alignas(64) Line {
    std::atomic<int> n{0};
  };
  Line stored_chunks, claimed, users;
  struct alignas(64) Flags {
    std::atomic<bool> open{true}, lanes, stored{false};
  } flags;
  flags.lanes.store(start_lanes());
  std::atomic<bool>& open = flags.open;
  std::atomic<bool>& stored = flags.stored;
  bool gathering = flags.lanes.load();
  auto gather_chunk = [](const HexaChunk& h, int before) {
    gather_chunk_lanes(h.distinct.data(), h.number.data(), h.counts.distinct, before);
  };
  // A chunk stored and not yet handed out: its polygons written when they are left, and
  // its isonodes gathered; false when there is none (or the lists are closed). Only a
  // thread that sees one enters the count of users.
  auto gather_slice = [&] {
    int from = claimed.n.load(std::memory_order_relaxed);
    if (from >= stored_chunks.n.load(std::memory_order_acquire)) return false;
    bool took = false;
    users.n.fetch_add(1);
    if (open.load()) {
      const int upto = stored_chunks.n.load(std::memory_order_acquire);
      while (from < upto && !took) {
        if (claimed.n.compare_exchange_weak(from, from + 1, std::memory_order_relaxed)) {
          const HexaChunkLeft& left = hexa_chunk_left[static_cast<size_t>(from)];
          const HexaChunk& h = hexa_chunks[static_cast<size_t>(from)];
          if (left.polygons)
            write_hexa_cut_polygons(keep_parent, h.rows.data(), h.cut.data(), h.counts.cells, h.local.data(),
                                    h.number.data(), left.at);
          if (left.before >= 0 && flags.lanes.load(std::memory_order_relaxed)) gather_chunk(h, left.before);
          took = true;
        }
      }
    }
    users.n.fetch_sub(1, std::memory_order_release);
    return took;
  };
  // Whether room for a chunk moves a list a slice writes: the polygons', the triangles',
  // the parents' (as reserve_lists, isotri_room and iso_parent_room grow them), and the
  // lanes, sized as the isonode list (a distinct point makes one isonode at most).
  auto lists_move = [&](const HexaCutCounts& n) {
    const size_t polys = static_cast<size_t>(isopoly_count) + static_cast<size_t>(n.polys) + 2;
    const size_t conn = static_cast<size_t>(isoconn_count) + static_cast<size_t>(n.points);
    const size_t tris = 3 * (static_cast<size_t>(isotri_count) + static_cast<size_t>(n.points));
    const long parents = static_cast<long>(polys);
    return (gathering && isonodes.size() < static_cast<size_t>(isonode_count) + static_cast<size_t>(n.distinct) + 1) ||
           isopolys.size() < polys || isoconn.size() < conn || (realtime && isotris.size() < tris) ||
           (keep_parent && (temp_array_capacity(T_NID) < parents || temp_array_capacity(T_SHORT1) < parents));
  };
  // Room for a chunk's stores, and whether its triangles are written; the lists closed
  // and their slices drained first when one moves.
  auto reserve_chunk = [&](const HexaCutCounts& n, bool* tris) {
    const bool moves = lists_move(n);
    if (moves) {
      open.store(false);
      while (users.n.load() != 0) spin_pause();
    }
    int r = reserve_lists(n.distinct, n.polys, n.points);
    if (r >= 0 && keep_parent) r = iso_parent_room(n.polys);
    // A cell's triangles number at most its points, as in the one-pass cut.
    *tris = r >= 0 && realtime && isotri_room(n.points) > 0;
    if (moves) {
      if (gathering && !size_lanes()) {
        gathering = false;
        flags.lanes.store(false);
      }
      open.store(true);
    }
    return r;
  };
  // A window left marked is listed within the run, by the first thread to need it (the
  // caller, but for a run whose workers took every task before it took one); first passes
  // wait for their chunk's cells only.
  const size_t pending = window_pending_words;
  window_pending_words = 0;
  Line listed, listing;
  listed.n.store(pending ? 0 : count);
  listing.n.store(pending ? 0 : 1);
  auto wait_listed = [&](int upto) {
    if (listed.n.load(std::memory_order_acquire) >= upto) return;
    if (listing.n.exchange(1) == 0) list_marked_window<true>(pending, &listed.n, TWO_PASS_CELLS);
    for (int idle = 0; listed.n.load(std::memory_order_acquire) < upto;)
      if (++idle % GATHER_YIELD == 0) std::this_thread::yield();
      else spin_pause();
  };
  auto first_pass_listed = [&](int ch) {
    wait_listed(std::min(count, (ch + 1) * TWO_PASS_CELLS));
    if (take(ch)) first_pass(ch);
  };
  std::atomic<int> cursor{0};
  std::atomic<bool> caller_done{false};
  int result = 1;
  // The workers the run wakes, as the pool counts them (one a processor beside the
  // caller's), and whether they are enough to write the polygons too.
  const int workers = std::min(plat_pool_size(), static_cast<int>(plat_processor_count())) - 1;
  const bool workers_write = workers >= iso_polygon_workers;
  auto second_pass = [&] {
    wait_listed(count);
    for (int ch = 0; ch < chunks; ++ch) {
      std::atomic<int>& state = hexa_chunk_state[static_cast<size_t>(ch)];
      if (take(ch)) first_pass(ch);
      // While a worker is on this chunk, the caller takes first passes further on, then
      // waits a little; a worker still on it after that (it may have lost its processor)
      // the caller does not wait for, but cuts the chunk again into its own copy: the pass
      // gives the same either way.
      for (int spin = 0; spin < iso_two_pass_wait && state.load(std::memory_order_acquire) != 2; ++spin) {
        const int ahead = cursor.load(std::memory_order_relaxed) < chunks ? cursor.fetch_add(1) : chunks;
        if (ahead < chunks && take(ahead)) first_pass(ahead);
        else spin_pause();
      }
      if (result < 0) continue;
      const bool done = iso_two_pass_wait >= 0 && state.load(std::memory_order_acquire) == 2;
      if (!done) first_pass_into(hexa_caller_chunk, ch);
      HexaChunk& h = done ? hexa_chunks[static_cast<size_t>(ch)] : hexa_caller_chunk;
      const HexaCutCounts& n = h.counts;
      bool tris = false;
      if (reserve_chunk(n, &tris) < 0) {
        result = -1;
        continue;
      }
      const int before = isonode_count;
      HexaChunkLeft& left = hexa_chunk_left[static_cast<size_t>(ch)];
      // Realtime with triangles and workers enough, the caller only numbers a chunk's
      // points and moves the counts past its polygons; a gathering thread writes them.
      left.polygons = done && tris && workers_write;
      if (left.polygons) {
        number_hexa_cut_points(h.distinct.data(), n.distinct, h.number.data());
        left.at = {isoconn_count, isopoly_count, isotri_count};
        isoconn_count += n.points;
        isopoly_count += n.polys;
        isotri_count += n.tris;
        isotri_polys += n.polys;
        isopolys[static_cast<size_t>(isopoly_count) + 1].start = isoconn_count;
      } else {
        store_hexa_cut_points(realtime, keep_parent, h.rows.data(), h.cut.data(), n.cells, h.local.data(),
                              h.distinct.data(), n.distinct, h.number.data(), tris);
      }
      // The caller's own copy is cut again by the next chunk it cuts: gathered now.
      if (!done && gathering) gather_chunk(h, before);
      left.before = done ? before : -1;
      stored_chunks.n.store(ch + 1, std::memory_order_release);
    }
    stored.store(true, std::memory_order_release);
    while (gather_slice()) {
    }
  };
  plat_parallel_for(plat_pool_size(), [&](int) {
    if (std::this_thread::get_id() == caller && !caller_done.exchange(true)) {
      second_pass();
      return;
    }
    for (int ch = cursor.fetch_add(1); ch < chunks; ch = cursor.fetch_add(1)) first_pass_listed(ch);
    // Then every worker the run woke takes stored chunks behind the caller's stores, as a
    // realtime chunk's polygons and lanes cost a thread more than its numbering costs the
    // caller (a run held to fewer processors wakes fewer workers, so none spins on the
    // caller's): the caller is in its pass (a worker that finds it not yet there leaves)
    // and ends it without waiting on a worker.
    if (!caller_done.load()) return;
    for (int idle = 0; !stored.load(std::memory_order_acquire);)
      if (gather_slice()) idle = 0;
      else if (++idle % GATHER_YIELD == 0) std::this_thread::yield();
      else spin_pause();
    while (gather_slice()) {
    }
  });
  // The caller took no task (the workers took them all first): every chunk is ready.
  if (!caller_done.load()) second_pass();
  // Every slice handed out has been gathered: the workers have left the run.
  isonode_lanes_count = result >= 0 && gathering && claimed.n.load() == chunks ? isonode_count : 0;
  return result;
}

// Whether a window of `count` cells is cut in two passes when the node heads serve.
bool takes_two_passes(const WindowCells& cells, int count) {
  return count >= TWO_PASS_MIN && plat_pool_size() > 1 && cells.all_hexa_rows();
}

// One thread's cut: its isonodes found by their first node, through a table over the
// part's nodes (kept from cut to cut), or through the hash when that table cannot be had.
// With the pool, a window of hexa rows is cut in two passes.
int cut_serial(int realtime, int keep_parent, const WindowCells& cells, int count, float iso) {
  if (isonode_heads_room(cells.nodes()) > 0) {
    if (takes_two_passes(cells, count)) return cut_hexa_two_pass(realtime, keep_parent, cells, count, iso);
    return cut_cells<WindowCells::Lookup::heads>(realtime, keep_parent, cells, count, iso);
  }
  // The only cut that reads the hash's buckets: cleared here, not for every cut.
  clear_isonode_hash_table();
  return cut_cells<WindowCells::Lookup::hash>(realtime, keep_parent, cells, count, iso);
}

/*
 * The parallel cut. The window's cells are split into runs in ascending order; each task
 * cuts its run alone, keeping its cut points in a table of its own (in the order it first
 * met them) and its polygons over those points. Then the runs are merged on the pool as
 * the serial cut would have met them: a point keeps the number of its first meeting, a
 * polygon is stored, dropped or found repeated in the same order, so the part comes out
 * byte for byte as the serial cut makes it. The tasks read the part and write only their
 * own run.
 */
uint64_t point_key(const IsoCutPoint& q) {
  return ((static_cast<uint64_t>(static_cast<uint32_t>(q.a)) << 32) | static_cast<uint32_t>(q.b)) + 1;
}

struct RunCut {
  std::vector<IsoCutPoint> points;
  std::vector<uint64_t> keys;  // open addressing: key + 1 (0 empty)
  std::vector<int32_t> ids;
  std::vector<int32_t> conn;  // local point ids, polygons after each other
  std::vector<uint8_t> corners, shape;
  std::vector<int16_t> type;
  std::vector<int32_t> elem;
  bool failed = false;

  void clear(size_t expected) {
    points.clear();
    conn.clear();
    corners.clear();
    shape.clear();
    type.clear();
    elem.clear();
    size_t cap = 64;
    while (cap < 2 * expected) cap *= 2;
    keys.assign(cap, 0);
    ids.assign(cap, 0);
  }
  int local(const IsoCutPoint& q) {
    const uint64_t key = point_key(q);
    if (2 * (points.size() + 1) > keys.size()) grow();
    const size_t h = slot(key);
    if (keys[h] == key) return ids[h];
    keys[h] = key;
    ids[h] = static_cast<int32_t>(points.size());
    points.push_back(q);
    return ids[h];
  }
  // The run's own number of the point of that key, or -1 when the run did not meet it.
  int find(uint64_t key) const {
    const size_t h = slot(key);
    return keys[h] == key ? ids[h] : -1;
  }
  // The bucket holding the key, or the empty one where it would go.
  size_t slot(uint64_t key) const {
    const size_t mask = keys.size() - 1;
    size_t h = ((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (keys[h] != 0 && keys[h] != key) h = (h + 1) & mask;
    return h;
  }
  void grow() {
    std::vector<uint64_t> old_keys;
    std::vector<int32_t> old_ids;
    old_keys.swap(keys);
    old_ids.swap(ids);
    keys.assign(old_keys.size() * 2, 0);
    ids.assign(old_keys.size() * 2, 0);
    const size_t mask = keys.size() - 1;
    for (size_t i = 0; i < old_keys.size(); ++i) {
      if (old_keys[i] == 0) continue;
      size_t h = ((old_keys[i] * 0x9E3779B97F4A7C15ull) >> 20) & mask;
      while (keys[h] != 0) h = (h + 1) & mask;
      keys[h] = old_keys[i];
      ids[h] = old_ids[i];
    }
  }
};
std::vector<RunCut> run_cuts;

/*
 * The merge on the pool. The plain store (realtime) keeps every polygon as it comes, so only
 * the isonode numbers tie the runs together: a point is numbered where the serial cut
 * first meets it, in the first run that has it, in that run's order. The points' keys are
 * dealt to shards by hash; each shard goes through the runs in order and finds, for every
 * point of its keys, the run and place that met it first (a realtime cut finds them by
 * first node instead, below, in one pass). Each run then ranks the points
 * it met first, a prefix sum of their counts gives each run its first isonode number, and
 * each run writes its isonodes and polygons at its place. The isonode hash is not filled:
 * nothing reads it after the cut, and the next cut clears it.
 */
constexpr int MERGE_SHARD_BITS = 6;
constexpr int MERGE_SHARDS = 1 << MERGE_SHARD_BITS;

// A shard's keys, each with the run and place that met it first.
struct MergeShard {
  std::vector<uint64_t> keys;  // open addressing: key (0 empty)
  std::vector<int32_t> run, place;
};
std::vector<MergeShard> merge_shards;

// Per run of the merge: its points dealt by shard, the first meeting of each
// point (its run and place there, or -1 for its own), and its own points' ranks.
struct RunMerge {
  std::vector<int32_t> shard_at, by_shard;
  std::vector<int32_t> first_run, first_place, rank, number;
  // The normal merge's: the polygons in the filtered store's form (over isonode numbers,
  // none for a collapsed one), dealt by shard of their smallest isonode; which are kept,
  // the next kept one under the same smallest isonode, and how many are kept.
  std::vector<int32_t> form, form_at, poly_shard_at, poly_by_shard;
  std::vector<uint8_t> kept;
  std::vector<int64_t> next;
  int fresh = 0, isonode_offset = 0, poly_offset = 0, conn_offset = 0;
  int kept_polys = 0, kept_corners = 0;
};
std::vector<RunMerge> run_merges;

/*
 * The realtime merge by first node. A point is met by several runs only where their cells
 * share it, so a table over the part's nodes names, for each first node, the earliest run
 * with a point there; a point whose first node no earlier run took is new in its run
 * without any search, and only the others are looked for in the point tables of the runs
 * from that earliest one on. The table is the isonode heads' (idle while the runs cut, and
 * any entry passes for stale in the one-thread cut), never cleared: a tag has its top bit
 * set, above every isonode number that cut leaves, and the cut that wrote it above the
 * run, so an older cut's entry is smaller than any of this one's; a run keeps the larger
 * tag, the earlier run.
 */
uint32_t node_first_cut = 0;
constexpr int FIRST_RUN_BITS = 6;
constexpr uint32_t FIRST_RUN_MASK = (1u << FIRST_RUN_BITS) - 1;
constexpr uint32_t FIRST_RUN_TOP = 1u << 31;
static_assert(4 * PLAT_POOL_MAX <= static_cast<int>(FIRST_RUN_MASK) + 1);

// The table sized for the part's nodes and a new cut's tag; false without room.
bool start_node_first_runs(int nodes) {
  if (isonode_heads_room(nodes) < 0) return false;
  if (++node_first_cut > ((FIRST_RUN_TOP - 1) >> FIRST_RUN_BITS)) {
    std::fill(isonode_heads.begin(), isonode_heads.end(), 0);
    node_first_cut = 1;
  }
  return true;
}

uint32_t node_first_entry(int node) { return static_cast<uint32_t>(isonode_heads[static_cast<size_t>(node)]); }

void mark_node_first_runs(const RunCut& rc, int r) {
  const uint32_t tag = FIRST_RUN_TOP | (node_first_cut << FIRST_RUN_BITS) | (FIRST_RUN_MASK - static_cast<uint32_t>(r));
  for (const IsoCutPoint& q : rc.points) {
    std::atomic_ref<int32_t> entry(isonode_heads[static_cast<size_t>(q.a)]);
    int32_t seen = entry.load(std::memory_order_relaxed);
    while (static_cast<uint32_t>(seen) < tag &&
           !entry.compare_exchange_weak(seen, static_cast<int32_t>(tag), std::memory_order_relaxed)) {
    }
  }
}

// Each point of run r: the run and place that met it first (-1: this one), and the rank
// of the run's own among them.
void first_meetings_by_node(int r) {
  const RunCut& rc = run_cuts[static_cast<size_t>(r)];
  RunMerge& rm = run_merges[static_cast<size_t>(r)];
  const size_t n = rc.points.size();
  rm.first_run.resize(n);
  rm.first_place.resize(n);
  rm.rank.resize(n);
  int fresh = 0;
  for (size_t i = 0; i < n; ++i) {
    const IsoCutPoint& q = rc.points[i];
    const int from = static_cast<int>(FIRST_RUN_MASK - (node_first_entry(q.a) & FIRST_RUN_MASK));
    int first = -1, place = 0;
    for (int t = from; t < r && first < 0; ++t)
      if ((place = run_cuts[static_cast<size_t>(t)].find(point_key(q))) >= 0) first = t;
    rm.first_run[i] = first;
    rm.first_place[i] = first < 0 ? 0 : place;
    if (first < 0) rm.rank[i] = fresh++;
  }
  rm.fresh = fresh;
}

int merge_pooled(int realtime, int keep_parent, int runs, bool by_node);

// Window cells below which one thread cuts. The pooled cut does about three times the
// serial cut's work (each run's own point table, then the merge's passes) in a dozen pool
// runs: a plane through 10^6 hexa (13 000 crossed cells) is cut faster on the caller, a
// sphere's 31 000 faster on the pool.
constexpr int PARALLEL_CUT_MIN = 16384;
// Cells per run: small enough that a cut of a few tens of thousands of cells (a plane
// through a mesh) still gives every thread several runs, which evens out their ends.
constexpr int RUN_CELLS = 1024;

int cut_parallel(int realtime, int keep_parent, const WindowCells& cells, int count, float iso) {
  finish_window();
  const int runs = static_cast<int>(std::clamp<long>(count / RUN_CELLS, 1, plat_pool_size() * 4));
  try {
    if (static_cast<int>(run_cuts.size()) < runs) run_cuts.resize(static_cast<size_t>(runs));
  } catch (const std::bad_alloc&) {
    return cut_serial(realtime, keep_parent, cells, count, iso);
  }
  const bool by_node = realtime && start_node_first_runs(cells.nodes());
  auto begin = [&](int r) { return static_cast<int>(static_cast<long>(count) * r / runs); };
  plat_parallel_for(runs, [&](int r) {
    RunCut& rc = run_cuts[static_cast<size_t>(r)];
    try {
      rc.failed = false;
      rc.clear(static_cast<size_t>(begin(r + 1) - begin(r)) * 2);
      int entry = 0;
      WindowCells::Cell c;
      IsoCutPoint pts[ISO_MAX_POINTS];
      const int end = begin(r + 1);
      for (int w = begin(r); w < end; ++w) {
        if (w + AHEAD < end)
          cells.prefetch<WindowCells::Lookup::none>(
              window_list[static_cast<size_t>(w + AHEAD)],
              w + 2 * AHEAD < end ? window_list[static_cast<size_t>(w + 2 * AHEAD)] : -1, entry);
        if (!cells.get(window_list[static_cast<size_t>(w)], &entry, &c)) continue;
        const int k = iso_cut_points(c.shape, iso, c.nodes, c.values, pts);
        const iso_case_row& row = iso_case(c.shape)[k];
        int ids[ISO_MAX_POINTS];
        for (int j = 0; j < row.npoints; ++j) ids[j] = rc.local(pts[j]);
        for (int q = 0, at = 0; q < row.npolys; at += row.corners[q], ++q) {
          rc.conn.insert(rc.conn.end(), ids + at, ids + at + row.corners[q]);
          rc.corners.push_back(row.corners[q]);
          rc.shape.push_back(static_cast<uint8_t>(c.shape));
          rc.type.push_back(static_cast<int16_t>(c.type));
          rc.elem.push_back(c.elem);
        }
      }
      if (by_node) mark_node_first_runs(rc, r);
    } catch (const std::bad_alloc&) {
      rc.failed = true;
    }
  });
  for (int r = 0; r < runs; ++r)
    if (run_cuts[static_cast<size_t>(r)].failed) {
      VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
      return -1;
    }
  return merge_pooled(realtime, keep_parent, runs, by_node);
}

void deal_to_shards(const RunCut& rc, RunMerge& rm) {
  const size_t n = rc.points.size();
  rm.shard_at.assign(MERGE_SHARDS + 1, 0);
  rm.by_shard.resize(n);
  std::vector<uint8_t> shard(n);
  for (size_t i = 0; i < n; ++i) {
    shard[i] = static_cast<uint8_t>((point_key(rc.points[i]) * 0x9E3779B97F4A7C15ull) >> (64 - MERGE_SHARD_BITS));
    ++rm.shard_at[shard[i] + 1];
  }
  for (int h = 0; h < MERGE_SHARDS; ++h) rm.shard_at[h + 1] += rm.shard_at[h];
  std::vector<int32_t> at(rm.shard_at.begin(), rm.shard_at.end() - 1);
  for (size_t i = 0; i < n; ++i) rm.by_shard[static_cast<size_t>(at[shard[i]]++)] = static_cast<int32_t>(i);
  rm.first_run.assign(n, -1);
  rm.first_place.resize(n);
}

void first_meetings(int h, int runs) {
  MergeShard& ms = merge_shards[static_cast<size_t>(h)];
  size_t want = 0;
  for (int r = 0; r < runs; ++r) {
    const RunMerge& rm = run_merges[static_cast<size_t>(r)];
    want += static_cast<size_t>(rm.shard_at[h + 1] - rm.shard_at[h]);
  }
  size_t cap = 64;
  while (cap < 2 * want) cap *= 2;
  ms.keys.assign(cap, 0);
  ms.run.resize(cap);
  ms.place.resize(cap);
  const size_t mask = cap - 1;
  for (int r = 0; r < runs; ++r) {
    const RunCut& rc = run_cuts[static_cast<size_t>(r)];
    RunMerge& rm = run_merges[static_cast<size_t>(r)];
    for (int32_t j = rm.shard_at[h]; j < rm.shard_at[h + 1]; ++j) {
      const int32_t i = rm.by_shard[static_cast<size_t>(j)];
      const uint64_t key = point_key(rc.points[static_cast<size_t>(i)]);
      size_t b = ((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
      while (ms.keys[b] != 0 && ms.keys[b] != key) b = (b + 1) & mask;
      if (ms.keys[b] == 0) {
        ms.keys[b] = key;
        ms.run[b] = r;
        ms.place[b] = i;
      } else {
        rm.first_run[static_cast<size_t>(i)] = ms.run[b];
        rm.first_place[static_cast<size_t>(i)] = ms.place[b];
      }
    }
  }
}

// A run's points numbered: those it met first become isonodes at its place, the others
// take the number given where they were met first.
void number_run(int r) {
  const RunCut& rc = run_cuts[static_cast<size_t>(r)];
  RunMerge& rm = run_merges[static_cast<size_t>(r)];
  const size_t n = rc.points.size();
  rm.number.resize(n);
  for (size_t i = 0; i < n; ++i) {
    if (rm.first_run[i] < 0) {
      rm.number[i] = rm.isonode_offset + rm.rank[i] + 1;
      isonodes[static_cast<size_t>(rm.number[i])] = {rc.points[i].a, rc.points[i].b, rc.points[i].t, 0};
    } else {
      const RunMerge& first = run_merges[static_cast<size_t>(rm.first_run[i])];
      rm.number[i] = first.isonode_offset + first.rank[static_cast<size_t>(rm.first_place[i])] + 1;
    }
  }
}

// Isopoly p of the merged part starts at isoconn entry `at`, from the cell (type, elem).
void place_polygon(int keep_parent, int p, int at, const RunCut& rc, size_t q) {
  isopolys[static_cast<size_t>(p)] = {0, at};
  if (keep_parent) {
    temp_arrays.short1[static_cast<size_t>(p)] = rc.type[q];
    temp_arrays.nid[static_cast<size_t>(p)] = rc.elem[q];
  }
}

void write_plain_run(int keep_parent, int r) {
  const RunCut& rc = run_cuts[static_cast<size_t>(r)];
  const RunMerge& rm = run_merges[static_cast<size_t>(r)];
  int p = rm.poly_offset, at = rm.conn_offset;
  for (size_t q = 0, c = 0; q < rc.corners.size(); c += rc.corners[q], ++q) {
    place_polygon(keep_parent, ++p, at, rc, q);
    for (int j = 0; j < rc.corners[q]; ++j)
      isoconn[static_cast<size_t>(at++)] = rm.number[static_cast<size_t>(rc.conn[c + static_cast<size_t>(j)])];
  }
}

/*
 * The normal merge on the pool adds the filtered store's choice to the numbering: a
 * polygon is dropped when it collapses or when one kept before it, in the serial cut's
 * order, under the same smallest isonode repeats it. Each run puts its polygons in the
 * store's form over the merged numbers and deals them to shards by their smallest isonode;
 * each shard goes through the runs in order and builds, per isonode of its own, the chain
 * of kept polygons exactly as the store builds it. Then each run counts its kept polygons,
 * a prefix sum places them, and each run writes them. Polygons are named by run and place
 * while the shards work, as their numbers are not known yet. The chains serve only while
 * the polygons are chosen, so they are not written into the lists: their links are left
 * clear (the serial store's stay set, but nothing reads a chain after its cut, and every
 * isonode and polygon of the next cut starts with its own link clear).
 */
constexpr int64_t NO_POLYGON = -1;
int64_t polygon_id(int r, size_t q) { return (static_cast<int64_t>(r) << 32) | static_cast<int64_t>(q); }
const RunMerge& polygon_run(int64_t id) { return run_merges[static_cast<size_t>(id >> 32)]; }
size_t polygon_place(int64_t id) { return static_cast<size_t>(id & 0xFFFFFFFF); }
// The first kept polygon under each isonode, while the shards work.
std::vector<int64_t> merge_heads;

uint8_t polygon_shard(int smallest) {
  return static_cast<uint8_t>((static_cast<uint64_t>(smallest) * 0x9E3779B97F4A7C15ull) >> (64 - MERGE_SHARD_BITS));
}

void form_run(int r) {
  const RunCut& rc = run_cuts[static_cast<size_t>(r)];
  RunMerge& rm = run_merges[static_cast<size_t>(r)];
  const size_t polys = rc.corners.size();
  rm.form.clear();
  rm.form.reserve(rc.conn.size());
  rm.form_at.resize(polys + 1);
  rm.poly_shard_at.assign(MERGE_SHARDS + 1, 0);
  int corner[ISO_MAX_POINTS], order[ISO_MAX_POINTS];
  for (size_t q = 0, c = 0; q < polys; c += rc.corners[q], ++q) {
    const int n = rc.corners[q];
    for (int j = 0; j < n; ++j) corner[j] = rm.number[static_cast<size_t>(rc.conn[c + static_cast<size_t>(j)])];
    const int m = iso_polygon_order(rc.shape[q], corner, n, order);
    rm.form_at[q] = static_cast<int32_t>(rm.form.size());
    for (int j = 0; j < m; ++j) rm.form.push_back(corner[order[j]]);
    if (m > 0) ++rm.poly_shard_at[polygon_shard(corner[order[0]]) + 1];
  }
  rm.form_at[polys] = static_cast<int32_t>(rm.form.size());
  for (int h = 0; h < MERGE_SHARDS; ++h) rm.poly_shard_at[h + 1] += rm.poly_shard_at[h];
  rm.poly_by_shard.resize(static_cast<size_t>(rm.poly_shard_at[MERGE_SHARDS]));
  std::vector<int32_t> at(rm.poly_shard_at.begin(), rm.poly_shard_at.end() - 1);
  for (size_t q = 0; q < polys; ++q)
    if (rm.form_at[q + 1] > rm.form_at[q])
      rm.poly_by_shard[static_cast<size_t>(at[polygon_shard(rm.form[static_cast<size_t>(rm.form_at[q])])]++)] =
          static_cast<int32_t>(q);
  rm.next.assign(polys, NO_POLYGON);
  rm.kept.assign(polys, 0);
  // Each isonode is new in one run only, which clears its chain.
  for (size_t i = 0; i < rm.number.size(); ++i)
    if (rm.first_run[i] < 0) merge_heads[static_cast<size_t>(rm.number[i])] = NO_POLYGON;
}

void keep_first_polygons(int h, int runs) {
  for (int r = 0; r < runs; ++r) {
    RunMerge& rm = run_merges[static_cast<size_t>(r)];
    for (int32_t j = rm.poly_shard_at[h]; j < rm.poly_shard_at[h + 1]; ++j) {
      const size_t q = static_cast<size_t>(rm.poly_by_shard[static_cast<size_t>(j)]);
      const int* poly = rm.form.data() + rm.form_at[q];
      const int m = rm.form_at[q + 1] - rm.form_at[q];
      int64_t& head = merge_heads[static_cast<size_t>(poly[0])];
      int64_t last = NO_POLYGON;
      bool repeated = false;
      for (int64_t s = head; s != NO_POLYGON && !repeated; s = polygon_run(s).next[polygon_place(s)]) {
        last = s;
        const RunMerge& o = polygon_run(s);
        const size_t sq = polygon_place(s);
        repeated = iso_polygon_repeats(o.form.data() + o.form_at[sq], o.form_at[sq + 1] - o.form_at[sq], poly, m);
      }
      if (repeated) continue;
      rm.kept[q] = 1;
      if (last == NO_POLYGON) head = polygon_id(r, q);
      else run_merges[static_cast<size_t>(last >> 32)].next[polygon_place(last)] = polygon_id(r, q);
    }
  }
}

void count_kept(int r) {
  RunMerge& rm = run_merges[static_cast<size_t>(r)];
  rm.kept_polys = rm.kept_corners = 0;
  for (size_t q = 0; q < rm.kept.size(); ++q)
    if (rm.kept[q]) {
      ++rm.kept_polys;
      rm.kept_corners += rm.form_at[q + 1] - rm.form_at[q];
    }
}

void write_filtered_run(int keep_parent, int r) {
  const RunCut& rc = run_cuts[static_cast<size_t>(r)];
  const RunMerge& rm = run_merges[static_cast<size_t>(r)];
  int p = rm.poly_offset, at = rm.conn_offset;
  for (size_t q = 0; q < rm.kept.size(); ++q) {
    if (!rm.kept[q]) continue;
    place_polygon(keep_parent, ++p, at, rc, q);
    for (int32_t k = rm.form_at[q]; k < rm.form_at[q + 1]; ++k)
      isoconn[static_cast<size_t>(at++)] = rm.form[static_cast<size_t>(k)];
  }
}

int merge_pooled(int realtime, int keep_parent, int runs, bool by_node) {
  bool ok = true;
  try {
    if (static_cast<int>(run_merges.size()) < runs) run_merges.resize(static_cast<size_t>(runs));
    if (merge_shards.size() < MERGE_SHARDS) merge_shards.resize(MERGE_SHARDS);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  std::vector<char> failed(static_cast<size_t>(std::max(runs, MERGE_SHARDS)), ok ? 0 : 1);
  auto on_pool = [&](int count, auto&& pass) {
    if (!ok) return;
    plat_parallel_for(count, [&](int t) {
      try {
        pass(t);
      } catch (const std::bad_alloc&) {
        failed[static_cast<size_t>(t)] = 1;
      }
    });
    ok = std::find(failed.begin(), failed.end(), 1) == failed.end();
  };
  auto out_of_memory = [] {
    VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return -1;
  };
  if (by_node) {
    on_pool(runs, first_meetings_by_node);
  } else {
    on_pool(runs, [&](int r) { deal_to_shards(run_cuts[static_cast<size_t>(r)], run_merges[static_cast<size_t>(r)]); });
    on_pool(MERGE_SHARDS, [&](int h) { first_meetings(h, runs); });
    on_pool(runs, [&](int r) {
      RunMerge& rm = run_merges[static_cast<size_t>(r)];
      rm.rank.resize(rm.first_run.size());
      int k = 0;
      for (size_t i = 0; i < rm.first_run.size(); ++i)
        if (rm.first_run[i] < 0) rm.rank[i] = k++;
      rm.fresh = k;
    });
  }
  if (!ok) return out_of_memory();
  long points = 0, polys = 0, corners = 0;
  for (int r = 0; r < runs; ++r) {
    RunMerge& rm = run_merges[static_cast<size_t>(r)];
    const RunCut& rc = run_cuts[static_cast<size_t>(r)];
    rm.isonode_offset = static_cast<int>(points);
    rm.poly_offset = static_cast<int>(polys);
    rm.conn_offset = static_cast<int>(corners);
    points += rm.fresh;
    polys += static_cast<long>(rc.corners.size());
    corners += static_cast<long>(rc.conn.size());
  }
  // Room for every polygon: the filtered store keeps at most that many.
  if (points > INT32_MAX - 2 || polys > INT32_MAX - 2 || corners > INT32_MAX - 2 ||
      reserve_lists(static_cast<int>(points), static_cast<int>(polys), static_cast<int>(corners)) < 0 ||
      (keep_parent && iso_parent_room(static_cast<int>(polys)) < 0))
    return -1;
  if (!realtime) try {
      if (merge_heads.size() < static_cast<size_t>(points) + 1) merge_heads.resize(static_cast<size_t>(points) + 1);
    } catch (const std::bad_alloc&) {
      return out_of_memory();
    }
  if (realtime) {
    // A run's rows take only its own points' numbers.
    on_pool(runs, [&](int r) {
      number_run(r);
      write_plain_run(keep_parent, r);
    });
  } else {
    on_pool(runs, number_run);
    on_pool(runs, form_run);
    on_pool(MERGE_SHARDS, [&](int h) { keep_first_polygons(h, runs); });
    on_pool(runs, count_kept);
    polys = corners = 0;
    for (int r = 0; r < runs && ok; ++r) {
      RunMerge& rm = run_merges[static_cast<size_t>(r)];
      rm.poly_offset = static_cast<int>(polys);
      rm.conn_offset = static_cast<int>(corners);
      polys += rm.kept_polys;
      corners += rm.kept_corners;
    }
    on_pool(runs, [&](int r) { write_filtered_run(keep_parent, r); });
  }
  if (!ok) return out_of_memory();
  isonode_count = static_cast<int>(points);
  isopoly_count = static_cast<int>(polys);
  isoconn_count = static_cast<int>(corners);
  isopolys[static_cast<size_t>(polys) + 1].start = isoconn_count;
  return 1;
}

}  // namespace

int create_isopolys(int realtime, int keep_parent, int slot, int field_var, int lo, int hi, int span, float iso) {
  const PART* p = part_at(slot);
  if (p == nullptr) return -1;
  const int n = span + 29;
  const int m = n % 2 == 0 ? n + 1 : n;
  // The buckets are sized here and cleared only by the cut that reads them.
  if (init_isonode_hash_memry(m) < 0 || size_isonode_hash_table(m) < 0) return -1;
  if (start_iso_lists(n) < 0) return -1;

  const WindowCells cells(*p, slot, field_var);
  if (!cells.ok()) return 1;
  // A window the two-pass cut will take is listed within its pool run, so that the
  // workers wake while it is listed and start on its first chunks as they fill.
  const int count = window_cells(lo, hi, iso, cells.all_hexa_rows() && plat_pool_size() > 1);
  if (count < 0) return -1;
  // Each cut below lists a window left marked before it reads it (finish_window); a block,
  // which the edge cut takes, is never left marked (all_hexa_rows holds for no block).
  // A block's cells are cut with their isonodes looked up by edge, not hashed.
  const int by_edge = iso_block_cut_cells(slot, field_var, keep_parent, realtime, iso, window_list.data(), count);
  if (by_edge != 0) return by_edge;
  if (count >= PARALLEL_CUT_MIN && plat_pool_size() > 1) return cut_parallel(realtime, keep_parent, cells, count, iso);
  return cut_serial(realtime, keep_parent, cells, count, iso);
}

int iso_part_polys(int slot, int field_var, int keep_parent, int realtime, float iso) {
  isonode_lanes_count = 0;
  const PART* p = part_at(slot);
  if (p == nullptr) return -1;
  const int kind = slot < PART_SETTINGS_SLOTS ? part_settings.iso_field_kind[slot] : -1;
  const bool stale = iso_cells_stale(slot, field_var) != 0;
  // A block cut once in normal mode needs no working set: the row passes find its cells
  // from the nodes. Realtime drags keep building one, and a current one still serves.
  if (stale && !realtime && iso_block_rows && iso_block_served(*p, field_var)) {
    const int r = iso_block_polys(slot, field_var, keep_parent, realtime, iso);
    if (r != 0) return r;
  }
  if (stale) {
    // The working set being left goes to its own file first, when it has none yet.
    const int cached = iso_cache_part >= 0 ? part_slot(iso_cache_part) : -1;
    if (cached >= 0 && iso_cache_var != -1 && isofile_wanted(cached, iso_cache_var, iso_cache_kind) &&
        io_tmp_isofile(0, cached, iso_cache_var, iso_cache_kind) != 0)
      return -1;
    isocell_map_count = 0;
    if (isofile_usable(slot, field_var, kind)) {
      if (io_tmp_isofile(1, slot, field_var, kind) != 0) return -1;
    } else if (const int straight = plane_cut_polys(slot, field_var, keep_parent, realtime, iso); straight != 0) {
      // A plane field just written is cut once: straight from the field, no working set.
      return straight;
    } else {
      isocell_map_count = 0;
      if (create_isolists(slot, field_var, iso) < 0) {
        iso_forget_cells(0);
        return -1;
      }
      last_iso = iso - max_cell_range;
      isocell_lo = isocell_hi = 0;
    }
  }
  iso_cache_part = p->gui_part_num;
  iso_cache_var = field_var;
  iso_cache_kind = kind;
  if (update_tmpisofile_attr(slot, field_var) < 0) return -1;
  if (N_isocells == 0) {
    isonode_count = 0;
    isopoly_count = 0;
    last_iso = iso;
    return 1;
  }
  if (iso_window(iso) == 0) return 0;
  if (create_isopolys(realtime, keep_parent, slot, field_var, isocell_lo, isocell_hi, span_count, iso) < 0) return -1;
  last_iso = iso;
  return 1;
}

namespace {

// Normal mode: the header of the new part from its sources.
int prep_iso_node_hist(int tool_bits, int count, const int* parts) {
  int state = 0;
  for (int i = 0; i < count; ++i)
    if (const PART* s = part_at(part_slot(parts[i]))) state |= s->dimension_state;
  const int tool = tool_bits >> 1;
  if (tool == 1 || tool == 2) state = 1;
  if (state == 0) state = 2;
  return state;
}

// The element values of a part that keep_parent needs: the field's own, or else the first
// active scalar, vector, then tensor with element values on the part.
bool wants_parents(const PART& s, int field_var) {
  int loc = -1;
  if (var_on_part(&s, field_var, &loc) && loc == PER_ELEM) return true;
  const std::pair<const Array1<int>*, int> lists[3] = {
      {&Vsum.scalis, Vsum.numlissca}, {&Vsum.veclis, Vsum.numlisvec}, {&Vsum.tenlis, Vsum.numlisten}};
  for (const auto& [list, n] : lists)
    for (int i = 0; i < n && i < static_cast<int>(list->size()); ++i)
      if (var_on_part(&s, (*list)[static_cast<size_t>(i)], &loc) && loc == PER_ELEM) return true;
  return false;
}

int grow_elems(int slot, PART& t, int type, int add) {
  if (add <= 0) return 1;
  if (inpart_alloc(slot, ELECON, type, t.num_elems[type] + add, element_type_table[type].nodes, 0) < 0) {
    grow_failed(slot, type);
    return -1;
  }
  return 1;
}

// The polygon's corner points, in the plane frame: false when they miss the plane.
bool polygon_on_plane(const PART& t, int base, int poly, const float rect[4], const float frame[4][4]) {
  const int b = isopolys[static_cast<size_t>(poly)].start, e = isopolys[static_cast<size_t>(poly) + 1].start;
  float pts[ISO_MAX_POLY_CORNERS][3];
  const int n = std::min(e - b, ISO_MAX_POLY_CORNERS);
  for (int j = 0; j < n; ++j) {
    const int node = base + isoconn[static_cast<size_t>(b + j)];
    for (int a = 0; a < 3; ++a) pts[j][a] = (*t.coords)[static_cast<size_t>(a)][static_cast<size_t>(node)];
  }
  return transform_points_to_plane(n, pts, rect[0], rect[1], rect[2], rect[3], frame) == 0;
}

// The rows of the tria3 block, read once: the rows written are ints, and the block's
// own counts could be among them as far as the compiler knows.
struct TriangleRows {
  int32_t* data;
  size_t cols;
  explicit TriangleRows(FastArray2<int32_t>* con)
      : data(con != nullptr ? con->block.data() : nullptr), cols(con != nullptr ? static_cast<size_t>(con->cols) : 0) {}
};

// The triangles of polygon `poly` as rows `row` on of the tria3 block (grown for them
// when there are any); their count.
[[gnu::always_inline]] inline int put_triangles(const TriangleRows& rows, const isopoly_rec* polys, const int32_t* conn,
                                                int row, int base, int poly) {
  const int b = polys[poly].start;
  return put_poly_triangles(conn + b, polys[poly + 1].start - b, base, rows.data + static_cast<size_t>(row) * rows.cols,
                            rows.cols);
}

/*
 * The gather. Every isonode, polygon and row of the new part has its place before any is
 * written: isonode k is node base + k, and the polygons, cut into chunks in order, count
 * first the rows each chunk makes (on the pool); a prefix sum of the counts gives each
 * chunk the first row of every type it writes. Then each chunk writes its own rows, and
 * the carried values follow the same layout, so the part is the one a single thread
 * writes, byte for byte. A small surface is one chunk, gathered on the caller.
 */
IsoGatherLayout gather_layout;
// The node variables the gather blends, kept from build to build.
std::vector<IsoNodeBlend> node_blends;

// Whether the realtime cut left every polygon's triangles in its list, in polygon order:
// a gather of one chunk, keeping every polygon, takes them instead of cutting the
// polygons again.
bool cut_made_triangles(int realtime, bool finite, int chunks) {
  return realtime && !finite && chunks == 1 && isotri_polys == isopoly_count;
}

// The cut's triangles as rows `row` on of the tria3 block, their nodes after `base`. A
// block of its own that takes them as they stand, from its first row, takes the list
// itself (its rows all of the list's room), and the list its old block: nothing is copied.
// The list then holds no triangle of this cut.
void copy_cut_triangles(SharedArray<FastArray2<int32_t>>& block, const TriangleRows& rows, int row, int base) {
  if (rows.cols == 3 && base == 0 && row == 0 && !block.shared() && isotris.size() % 3 == 0 &&
      isotris.size() / 3 <= static_cast<size_t>(INT32_MAX)) {
    FastArray2<int32_t>& tri = *block;
    tri.block.swap(isotris);
    tri.rows = static_cast<int>(tri.block.size() / 3);
    isotri_count = isotri_polys = 0;
    return;
  }
  const int32_t* from = isotris.data();
  int32_t* to = rows.data + static_cast<size_t>(row) * rows.cols;
  if (rows.cols == 3 && base == 0) {
    std::copy(from, from + 3 * static_cast<size_t>(isotri_count), to);
    return;
  }
  for (int k = 0; k < isotri_count; ++k, from += 3, to += rows.cols) {
    to[0] = base + from[0];
    to[1] = base + from[1];
    to[2] = base + from[2];
  }
}

// The isonodes' coordinates (and ids) and the blended node values, each task its own
// range of nodes; the lanes gathered during the cut are copied.
void gather_nodes(PART& t, const PART& s, int base, std::vector<IsoNodeBlend>& blends) {
  auto& xyz = t.coords.writable();
  const auto& sxyz = *s.coords;
  const int gathered = std::min(isonode_lanes_count, isonode_count);
  isonode_lanes_count = 0;
  float* const out[3] = {xyz[0].data() + base, xyz[1].data() + base, xyz[2].data() + base};
  // The tasks are handed the ids' array, never the part's holder of it.
  int32_t* ids = debug_node_ids ? t.nodeid.data() + base : nullptr;
  // The blends whose lanes were gathered go first, each with its first lane; the others
  // are blended here.
  std::vector<int> first_lane;
  size_t copied = 0;
  if (gathered > 0 && gathered == isonode_count) try {
      for (size_t j = 0; j < blends.size(); ++j) {
        const IsoNodeBlend& b = blends[j];
        for (size_t l = 3; l + static_cast<size_t>(b.floats) <= gather_lanes.size() && !b.undef; ++l)
          if (gather_lanes[l].from == b.from && gather_lanes[l].stride == b.stride) {
            std::swap(blends[copied++], blends[j]);
            first_lane.push_back(static_cast<int>(l));
            break;
          }
      }
    } catch (const std::bad_alloc&) {
      copied = 0;
    }
  const std::span<IsoNodeBlend> rest =
      std::span<IsoNodeBlend>(blends).subspan(first_lane.size() == copied ? copied : 0);
  const size_t kept = blends.size() - rest.size();
  // Without blends or ids left the gathered isonodes need no pass of their own.
  const int skip = rest.empty() && ids == nullptr ? gathered : 0;
  const int tasks = iso_gather_tasks(isonode_count);
  plat_parallel_for(tasks, [&](int r) {
    const int from = iso_task_begin(isonode_count, r, tasks), to = iso_task_begin(isonode_count, r + 1, tasks);
    const int upto = std::min(to, gathered);
    for (int a = 0; a < 3 && from < upto; ++a)
      std::copy(lane_rows[static_cast<size_t>(a)] + from + 1, lane_rows[static_cast<size_t>(a)] + upto + 1,
                out[a] + from + 1);
    for (size_t j = 0; j < kept && from < upto; ++j) {
      IsoNodeBlend& b = blends[j];
      for (int c = 0; c < b.floats; ++c) {
        const float* lane = lane_rows[static_cast<size_t>(first_lane[j] + c)];
        float* to_value = b.to + static_cast<size_t>(b.base) * static_cast<size_t>(b.stride) + c;
        for (int k = from + 1; k <= upto; ++k)
          to_value[static_cast<size_t>(k) * static_cast<size_t>(b.stride)] = lane[k];
      }
      b.seen[2 * static_cast<size_t>(r)] = 1;
    }
    gather_node_range(std::max(from, std::min(skip, to)), to, gathered, sxyz, out, rest, r, ids, base);
  });
  iso_join_blends(blends, tasks);
}

// The layout of the polygons' rows: per chunk, the n-sided, bar2 and tria3 rows it
// makes, summed into each chunk's first rows; for a finite plane also which polygons lie
// on it (the nodes are gathered already). The counts are the rows the part grows by. 1, or
// -1 when the layout cannot be stored.
int lay_out_polygons(const PART& t, int realtime, bool finite, int base, const float rect[4], const float frame[4][4]) {
  IsoGatherLayout& L = gather_layout;
  const int chunks = iso_gather_tasks(isopoly_count);
  try {
    L.chunks = chunks;
    for (std::vector<int>* v : {&L.poly, &L.ns, &L.bar, &L.tri}) v->assign(static_cast<size_t>(chunks) + 1, 0);
    if (finite) L.kept.assign(static_cast<size_t>(isopoly_count) + 1, 0);
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return -1;
  }
  if (cut_made_triangles(realtime, finite, chunks)) {
    // The one chunk's rows are the cut's triangles, counted as they were made.
    L.poly[0] = 1;
    L.poly[1] = isopoly_count + 1;
    L.tri[1] = isotri_count;
    return 1;
  }
  plat_parallel_for(chunks, [&](int ch) {
    const size_t x = static_cast<size_t>(ch);
    const int first = iso_task_begin(isopoly_count, ch, chunks) + 1,
              end = iso_task_begin(isopoly_count, ch + 1, chunks);
    int ns = 0, bars = 0, tris = 0;
    for (int q = first; q <= end; ++q) {
      if (finite) {
        const bool on_plane = polygon_on_plane(t, base, q, rect, frame);
        L.kept[static_cast<size_t>(q)] = on_plane ? 1 : 0;
        if (!on_plane) continue;
      }
      const int n = isopolys[static_cast<size_t>(q) + 1].start - isopolys[static_cast<size_t>(q)].start;
      const int made = poly_tri_table[std::min(n, ISO_MAX_POLY_CORNERS)].count;
      if (realtime) {
        tris += made;
        continue;
      }
      ++ns;
      if (n == 2) ++bars;
      else tris += made;
    }
    L.poly[x] = first;
    L.ns[x + 1] = ns;
    L.bar[x + 1] = bars;
    L.tri[x + 1] = tris;
  });
  L.poly[static_cast<size_t>(chunks)] = isopoly_count + 1;
  for (size_t x = 0; x < static_cast<size_t>(chunks); ++x) {
    L.ns[x + 1] += L.ns[x];
    L.bar[x + 1] += L.bar[x];
    L.tri[x + 1] += L.tri[x];
  }
  return 1;
}

// The polygons' rows in the layout: each chunk its own n-sided, bar2 and tria3 rows
// (realtime: tria3 only), after the rows the part held before.
void gather_polygons(PART& t, int realtime, bool finite, int base) {
  const IsoGatherLayout& L = gather_layout;
  const int had_ns = t.num_elems[NSIDED], had_bar = t.num_elems[BAR2], had_tri = t.num_elems[TRIA3];
  // A surface of no polygon grew no block of a type: there is none to bind to.
  FastArray2<int32_t>* ns = L.ns[static_cast<size_t>(L.chunks)] > 0 ? t.ele_con[NSIDED].get() : nullptr;
  FastArray2<int32_t>* bar = L.bar[static_cast<size_t>(L.chunks)] > 0 ? t.ele_con[BAR2].get() : nullptr;
  FastArray2<int32_t>* tri = L.tri[static_cast<size_t>(L.chunks)] > 0 ? t.ele_con[TRIA3].get() : nullptr;
  const TriangleRows tri_rows(tri);
  const isopoly_rec* polys = isopolys.data();
  const int32_t* conn = isoconn.data();
  if (tri != nullptr && cut_made_triangles(realtime, finite, L.chunks)) {
    copy_cut_triangles(t.ele_con[TRIA3], tri_rows, had_tri, base);
    t.num_elems[TRIA3] += L.tri[1];
    return;
  }
  plat_parallel_for(L.chunks, [&](int ch) {
    const size_t x = static_cast<size_t>(ch);
    int at_ns = had_ns + L.ns[x], at_bar = had_bar + L.bar[x], at_tri = had_tri + L.tri[x];
    for (int q = L.poly[x]; q < L.poly[x + 1]; ++q) {
      if (finite && L.kept[static_cast<size_t>(q)] == 0) continue;
      if (realtime) {
        at_tri += put_triangles(tri_rows, polys, conn, at_tri, base, q);
        continue;
      }
      const int b = polys[q].start, n = polys[q + 1].start - b;
      int32_t* row = (*ns)[at_ns++];
      row[0] = n;
      for (int j = 0; j < n; ++j) row[1 + j] = base + conn[b + j];
      // The places past the corners are cleared: a rebuilt part's rows would otherwise
      // keep an earlier surface's corners there, and the stored part would depend on the
      // surfaces built before it.
      for (int j = n; j < NSIDED_MAX_SIDES - 1; ++j) row[1 + j] = 0;
      if (n == 2) {
        int32_t* r = (*bar)[at_bar++];
        r[0] = base + conn[b];
        r[1] = base + conn[b + 1];
      } else {
        at_tri += put_triangles(tri_rows, polys, conn, at_tri, base, q);
      }
    }
  });
  t.num_elems[TRIA3] += L.tri[static_cast<size_t>(L.chunks)];
  if (!realtime) {
    t.num_elems[NSIDED] += L.ns[static_cast<size_t>(L.chunks)];
    t.num_elems[BAR2] += L.bar[static_cast<size_t>(L.chunks)];
  }
}

}  // namespace

int new_derived_part_slot(int number) {
  if (number < 1 || number > MAX_PART_NUMBER || part_count >= MAXPART) {
    VARNIX_ERRORF(ERR_TABLE_LIMIT, "No part slot for part %d", number);
    return -1;
  }
  const int slot = part_count;
  if (parts_alloc(slot) < 0) return -1;
  part_slot_map[number] = slot;
  ++part_count;
  return slot;
}

int iso_generate(int realtime, int tool_bits, const float plane[3][3], int count, const int* parts, int number,
                 int field_var, int source_var, const float* iso_values) {
  int slot = part_slot(number);
  if (slot < 0 && (slot = new_derived_part_slot(number)) < 0) return -1;
  {
    PART& t = *Parts[static_cast<size_t>(slot)];
    t.structured_kind = 0;
  }
  const bool finite = realtime && (tool_bits & ISO_TOOL_FINITE) != 0;
  float rect[4] = {0, 0, 0, 0};
  float frame[4][4] = {};
  if (realtime) {
    if (finite && plane_frame_matrix(plane[0], plane[1], plane[2], &rect[0], &rect[1], &rect[2], &rect[3], frame) < 0)
      return -1;
    Parts[static_cast<size_t>(slot)]->dimension_state = 2;
  } else {
    PART& t = *Parts[static_cast<size_t>(slot)];
    t.dimension_state = prep_iso_node_hist(tool_bits, count, parts);
    t.file_lab_num = 0;
    t.file_seq_num = 0;
    t.from_block = 0;
    t.sweep_source_lab = -1;
  }

  for (int ip = 0; ip < count; ++ip) {
    const int src = part_slot(parts[ip]);
    PART* s = part_at(src);
    int loc = -1;
    if (s == nullptr || !var_on_part(s, field_var, &loc) || s->nnode <= 0) continue;
    const bool keep_parent = wants_parents(*s, field_var);
    if (keep_parent && loc == PER_ELEM) {
      const PVAR* pv = s->va[static_cast<size_t>(field_var)].get();
      if (!pv->rn || (pv->flags & PVAR_AVERAGED) == 0) {
        if (pvar_ave_nodes_from_shared_elems(src, field_var) < 0) {
          VARNIX_ERROR(error_state != 0 ? error_state : ERR_INVALID_ARGUMENT, "Averaging nodes from elems");
          return -1;
        }
      }
    }
    const float iso = iso_values[ip];
    // The active variables' lists, carried onto the part after the cut.
    const std::pair<const Array1<int>*, int> var_lists[3] = {
        {&Vsum.scalis, Vsum.numlissca}, {&Vsum.veclis, Vsum.numlisvec}, {&Vsum.tenlis, Vsum.numlisten}};
    // The node values the gather will blend, for a cut on the pool to gather beside it.
    cut_blends.clear();
    for (const auto& [list, n] : var_lists)
      if (n != 0) iso_node_blend_sources(src, n, list->data(), source_var, &cut_blends);
    const int r = iso_part_polys(src, field_var, keep_parent ? 1 : 0, realtime, iso);
    cut_blends.clear();
    if (r < 0) return -1;
    if (r == 0 || isonode_count == 0) continue;

    PART& t = *Parts[static_cast<size_t>(slot)];
    ORIG& o = *Origs[static_cast<size_t>(slot)];
    // Nodes: isonode k becomes node base + k on its edge.
    const int base = t.nnode;
    t.nnode += isonode_count;
    if (inpart_alloc(slot, PCOORD, 0, 3, t.nnode + 1, 0) < 0) {
      VARNIX_ERRORF(ERR_MEMORY, "inpart_alloc'ing part[%d]->coords\n", slot);
      return -1;
    }
    if (debug_node_ids && inpart_alloc(slot, NODEID, 0, t.nnode + 1, 1, 0) < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating NODEID for isosurface part");
      return -1;
    }
    // The node variables first: those blended from the source's values are written with
    // the coordinates, in the one pass over the isonodes.
    // The active variables of one location (PER_NODE or PER_ELEM) carried onto the part.
    auto carry = [&](int location, std::vector<IsoNodeBlend>* blends) {
      for (const auto& [list, n] : var_lists)
        if (n != 0 && update_isovars(realtime, finite ? 1 : 0, src, slot, n, list->data(), source_var, iso,
                                     gather_layout, location, blends) != 0)
          return -1;
      return 0;
    };
    node_blends.clear();
    if (carry(PER_NODE, &node_blends) != 0) return -1;
    gather_nodes(t, *s, base, node_blends);
    if (!realtime && grow_elems(slot, t, NSIDED, isopoly_count) < 0) {
      VARNIX_ERRORF(ERR_MEMORY, " Alloc'ing part[%d]->ele_con[%d]", slot, NSIDED);
      return -1;
    }
    if (lay_out_polygons(t, realtime, finite, base, rect, frame) < 0) return -1;
    // The layout's counts are the rows the polygons make, in either mode.
    const IsoGatherLayout& L = gather_layout;
    if (grow_elems(slot, t, BAR2, L.bar[static_cast<size_t>(L.chunks)]) < 0 ||
        grow_elems(slot, t, TRIA3, L.tri[static_cast<size_t>(L.chunks)]) < 0)
      return -1;
    gather_polygons(t, realtime, finite, base);
    if (carry(PER_ELEM, nullptr) != 0) return -1;
    o.nnode += isonode_count;
    o.num_elems[TRIA3] = t.num_elems[TRIA3];
    if (!realtime) {
      o.num_elems[BAR2] = t.num_elems[BAR2];
      o.num_elems[NSIDED] = t.num_elems[NSIDED];
    }
    isopoly_count = 0;
    isoconn_count = 0;
    isonode_count = 0;
  }
  PART& t = *Parts[static_cast<size_t>(slot)];
  t.nsided_as_polygons = realtime ? 0 : 1;
  t.num_border_nodes = 0;
  t.num_feature_nodes = 0;
  reset_part_settings(slot);
  return 1;
}

void iso_reset() {
  free_isonode_list();
  free_isopoly_list();
  free_isoconn_list();
  free_isonode_hash();
  Array1<int32_t>().swap(window_list);
  Array1<uint64_t>().swap(window_marks);
  Array1<uint64_t>().swap(window_summary);
  std::vector<RunCut>().swap(run_cuts);
  std::vector<HexaChunk>().swap(hexa_chunks);
  hexa_caller_chunk = HexaChunk();
  std::vector<IsoNodeBlend>().swap(cut_blends);
  std::vector<GatherLane>().swap(gather_lanes);
  std::vector<std::vector<float>>().swap(isonode_lanes);
  std::vector<float*>().swap(lane_rows);
  isonode_lanes_count = 0;
  std::vector<std::atomic<int>>().swap(hexa_chunk_state);
  iso_two_pass_wait = TWO_PASS_WAIT;
  iso_polygon_workers = POLYGON_WORKERS;
  window_pending_words = 0;
  std::vector<RunMerge>().swap(run_merges);
  std::vector<MergeShard>().swap(merge_shards);
  std::vector<int64_t>().swap(merge_heads);
  node_first_cut = 0;
  gather_layout = IsoGatherLayout();
  std::vector<IsoNodeBlend>().swap(node_blends);
  iso_block_reset();
  iso_forget_cells(1);
  iso_grow_step = 0;
}

}  // namespace varnix
