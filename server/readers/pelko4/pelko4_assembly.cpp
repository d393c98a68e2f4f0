#include "server/readers/pelko4/pelko4_assembly.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "server/core/loops.h"
#include "server/readers/pelko4/bank_buffer.h"
#include "server/readers/pelko4/element_lists.h"
#include "server/readers/pelko4/pelko4_records.h"
#include "server/readers/pelko4/pelko4_state.h"
#include "server/readers/pelko4/scratch_cache.h"
#include "server/readers/pelko4/solid_order.h"
#include "server/readers/used_nodes.h"
#include "server/store/element_types.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"

namespace varnix {

namespace {

// The ordered nodes of solid s; SOLID_ORDERED, SOLID_OPEN or SOLID_NO_LIST.
int order_solid(int s, int32_t nodes[20]) {
  switch (pelko4_cache.solids[static_cast<size_t>(s)].type) {
    case TETRA4: return pelko4_elem_a(s, nodes);
    case TETRA10: return pelko4_elem_b(s, nodes);
    case PENTA6: return pelko4_elem_c(s, nodes);
    case HEXA8: return pelko4_elem_d(s, nodes);
    default: return pelko4_elem_e(s, nodes);
  }
}

// The nodes of every solid as its count ordered them, solid s at row s of ordered_width
// entries: ordering a solid from its faces is the costliest step of a solid model, and the
// build takes the result instead of ordering again. The block is kept from one read to the
// next (and over a reset, up to PELKO4_KEEP_MAX_BYTES); only the rows of ordered solids are read.
Array1<int32_t> ordered_nodes;
int ordered_width = 0;

// The quad rows the read wrote ahead for file part p, taken by the part in slot: their
// block adopted when the part has no quad rows yet, else copied into its own. 1, or -1
// when memory fails.
int take_rows_ahead(int slot, PART& part, int p, int rows) {
  SharedArray<FastArray2<int32_t>>& con = part.ele_con[QUAD4];
  if (!con || con->empty()) {
    try {
      FastArray2<int32_t> adopted;
      if (pelko4_adopt_rows_ahead(p, rows, &adopted)) {
        con.make() = std::move(adopted);
        return 1;
      }
    } catch (const std::bad_alloc&) {
      con.reset();
    }
  }
  if (inpart_alloc(slot, ELECON, QUAD4, rows, 4, 1) < 0) return -1;
  FastArray2<int32_t> ahead;
  if (pelko4_adopt_rows_ahead(p, rows, &ahead))
    std::copy(ahead.block.begin(), ahead.block.end(), con.writable().block.begin());
  return 1;
}

// The slot of the part that takes the next element of type t of file part p, that row in
// *row. -1 when a part or its arrays cannot be made.
int place(int p, bool by_solid, int first, int t, int* row) {
  int slot = -1;
  if (file_part_map[p] >= 0) {
    slot = part_slot(file_part_map[p]);
  } else {
    int number = -1;
    if (pelko4_choose_part_number(p, first, prev_file_part_map[p], &number) != 0) return -1;
    file_part_map[p] = number;
    if (p > file_part_hi) file_part_hi = p;
    slot = part_slot(number);
    if (part_at(slot) == nullptr) {
      slot = part_count;
      if (parts_alloc(slot) < 0) return -1;
      char desc[32];
      std::snprintf(desc, sizeof desc, "Part %d", p);
      start_model_part(slot, number, p, desc, sizeof desc);
      PART& made = *Parts[static_cast<size_t>(slot)];
      made.file_seq_num = by_solid ? static_cast<uint32_t>(p) : 0u;
      made.dimension_state = by_solid ? 0 : 1;
      if (pelko4_note_made_part(number) != 0) return -1;
    } else {
      pelko4_reset_part(number, &slot);
    }
    Parts[static_cast<size_t>(slot)]->geom_time = get_tspan_cur_step(0, 0);
  }
  PART* part = part_at(slot);
  if (part == nullptr) return -1;
  *row = part->num_elems[t]++;
  ++Origs[static_cast<size_t>(slot)]->num_elems[t];
  if (*row == 0) {
    const int rows = pelko4_cache.counts[static_cast<size_t>(p - 1)].n[t];
    if (t == QUAD4 && pelko4_rows_ahead_end() > 0) return take_rows_ahead(slot, *part, p, rows) < 0 ? -1 : slot;
    if (inpart_alloc(slot, ELECON, t, rows, nodes_per_element[t], 1) < 0) return -1;
  }
  return slot;
}

// Where the elements go, one after the other: the part and the connectivity rows of the
// last (file part, type) are kept, so that place()'s lookups are made only when either
// changes; a file lists the elements of one part together.
struct ElementSink {
  bool by_solid = false;
  int first = 0;
  int part_id = -1, type = -1, width = 0;
  PART* part = nullptr;
  ORIG* orig = nullptr;
  int slot = -1;
  int32_t* rows = nullptr;
  // The element counts of the kept (part, type) run in locals, put back in the part at a
  // change and at the end: counting in the part makes every element wait on the store
  // of the one before.
  int next_row = 0, added = 0;

  ElementSink(bool solids, int first_read) : by_solid(solids), first(first_read) {}
  ElementSink(const ElementSink&) = delete;
  ElementSink& operator=(const ElementSink&) = delete;
  ~ElementSink() { put_back(); }

  // The row of the next element of type t of file part p; nullptr when a part or its
  // arrays cannot be made. Forced inline, the change of part out of line.
  [[gnu::always_inline]] int32_t* next(int p, int t) {
    if (p != part_id || t != type || part == nullptr) return change(p, t);
    const int row = next_row++;
    ++added;
    return rows + static_cast<size_t>(row) * static_cast<size_t>(width);
  }

  // The rows of the next k elements (k >= 1) of type t of file part p, one after the other
  // in the part's block.
  int32_t* next_rows(int p, int t, int k) {
    int32_t* rows_of = next(p, t);
    if (rows_of != nullptr) {
      next_row += k - 1;
      added += k - 1;
    }
    return rows_of;
  }

  void put_back() {
    if (part != nullptr) {
      part->num_elems[type] = next_row;
      orig->num_elems[type] += added;
    }
    part = nullptr;
    orig = nullptr;
    added = 0;
  }

  // The first element after a change of part or type, placed through place().
  [[gnu::noinline]] int32_t* change(int p, int t) {
    put_back();
    int row = 0;
    slot = place(p, by_solid, first, t, &row);
    if (slot < 0) return nullptr;
    part_id = p;
    type = t;
    part = Parts[static_cast<size_t>(slot)].get();
    orig = Origs[static_cast<size_t>(slot)].get();
    FastArray2<int32_t>& con = part->ele_con[t].writable();
    rows = con.block.data();
    width = con.cols;
    next_row = row + 1;
    return rows + static_cast<size_t>(row) * static_cast<size_t>(width);
  }
};

// The polygons before the first that is not a plain quad, their lists in place: each run
// of one part goes into its rows at once, the span of each part's rows kept by slot. When
// they are every polygon, each part's rows are written relative to the span of its nodes
// (the lowest becomes 1), a block at a time, and checked while in the cache for the
// chains of a structured surface, which prove that the part uses every node of its span.
// 0, or 1 when a part cannot be made.
int lead_quads(ElementSink& sink, const int32_t* lists, int lead, bool reversed, PartRowSpans* spans) {
  const int32_t* ids = pelko4_ints(P4_POLY_PART_IDS);
  const bool every = lead == pelko4_npoly;
  constexpr int kBlock = 512;
  // The quads before ahead_end stand in their rows already, with their spans and chains.
  const int ahead_end = pelko4_rows_ahead_end();
  for (int j = 0; j < lead;) {
    const int32_t part = ids[j];
    const int end = pelko4_part_run_end(ids, j, lead);
    int32_t* rows = sink.next_rows(part, QUAD4, end - j);
    if (rows == nullptr) return 1;
    if (spans->size() <= static_cast<size_t>(sink.slot)) spans->resize(static_cast<size_t>(sink.slot) + 1);
    PartRowSpan& s = (*spans)[static_cast<size_t>(sink.slot)];
    const int32_t* list = lists + 4 * static_cast<int64_t>(j);
    if (!every) {
      quad_rows(list, rows, end - j, reversed, 0, &s.span);
      s.quads += end - j;
      j = end;
      continue;
    }
    const PartRowSpan* ahead = pelko4_rows_ahead_span(part);
    if (ahead == nullptr) {
      s.span.base = pelko4_lead_span(part).lo - 1;
    } else if (s.quads == 0) {
      s.span = ahead->span;
      s.chained = ahead->chained;
    }
    // The quads of this run written ahead; the rest are written and checked here.
    const int done = ahead == nullptr ? 0 : std::clamp(ahead_end - j, 0, end - j);
    // The part's rows from its first, which this run's chains go on from.
    const int32_t* part_rows = rows - 4 * static_cast<int64_t>(s.quads);
    for (int b0 = done; b0 < end - j; b0 += kBlock) {
      const int n = std::min(kBlock, end - j - b0);
      quad_rows(list + 4 * static_cast<int64_t>(b0), rows + 4 * static_cast<int64_t>(b0), n, reversed, s.span.base,
                &s.span);
      const long at = s.quads + b0;
      if (s.chained) s.chained = quad_chains_hold(part_rows, std::max(at - 1, 0L), at + n);
    }
    s.quads += end - j;
    s.span.covered = s.chained && quad_chains_cover(part_rows, s.quads);
    j = end;
  }
  return 0;
}

}  // namespace

void pelko4_ordered_release() { ordered_width = 0; }

void pelko4_ordered_reset() {
  pelko4_ordered_release();
  if (ordered_nodes.size() * sizeof(int32_t) > PELKO4_KEEP_MAX_BYTES) Array1<int32_t>().swap(ordered_nodes);
}

int pelko4_count_elements() {
  clear_type_summary();
  pelko4_ordered_release();
  for (int s = 0; s < pelko4_nsolid; ++s) {
    const solid_rec& r = pelko4_cache.solids[static_cast<size_t>(s)];
    if (r.faces != 0) ordered_width = std::max(ordered_width, nodes_per_element[r.type]);
  }
  const size_t ordered_cells = static_cast<size_t>(pelko4_nsolid) * static_cast<size_t>(ordered_width);
  if (ordered_width > 0 && ordered_nodes.size() < ordered_cells) {
    Array1<int32_t>().swap(ordered_nodes);
    if (D1CALLOC(ordered_nodes, ordered_cells, "pelko4_count_elements") < 0) {
      ordered_width = 0;
      return 1;
    }
  }
  for (int s = 0; s < pelko4_nsolid; ++s) {
    solid_rec& r = pelko4_cache.solids[static_cast<size_t>(s)];
    if (r.faces == 0) continue;
    int32_t nodes[20];
    const int o = order_solid(s, nodes);
    if (o == SOLID_NO_LIST) {
      pelko4_ordered_release();
      return 1;
    }
    if (o == SOLID_OPEN) {
      std::printf("Solid %d with %d faces is invalid.\n", s + 1, static_cast<int>(r.faces));
      r.faces = 0;
      continue;
    }
    int32_t* keep = ordered_nodes.data() + static_cast<size_t>(s) * static_cast<size_t>(ordered_width);
    for (int c = 0; c < nodes_per_element[r.type]; ++c) keep[c] = nodes[c];
  }
  // The polygons were counted as their records were made; the solids join them here. The
  // summary takes each type once, from the parts' counts.
  type_count_row* counts = pelko4_cache.counts.data();
  for (int s = 0; s < pelko4_nsolid; ++s) {
    const solid_rec& r = pelko4_cache.solids[static_cast<size_t>(s)];
    if (r.faces == 0) continue;
    ++counts[r.part - 1].n[r.type];
  }
  constexpr int kTypes = static_cast<int>(std::size(type_count_row{}.n));
  int by_type[kTypes] = {};
  for (int p = 0; p < pelko4_max_part; ++p)
    for (int t = 0; t < kTypes; ++t) by_type[t] += counts[p].n[t];
  for (int t = 0; t < kTypes; ++t) count_in_summary(t, by_type[t]);
  close_type_summary();
  return 0;
}

int pelko4_build_elements(int first) {
  ElementSink sink(true, first);
  int status = 0;
  for (int s = 0; s < pelko4_nsolid; ++s) {
    const solid_rec& r = pelko4_cache.solids[static_cast<size_t>(s)];
    if (r.faces == 0) continue;
    const int t = static_cast<int>(r.type);
    int32_t* dst = ordered_width >= nodes_per_element[t] ? sink.next(r.mixed ? 1 : r.part, t) : nullptr;
    if (dst == nullptr) {
      status = 1;
      break;
    }
    const int32_t* nodes = ordered_nodes.data() + static_cast<size_t>(s) * static_cast<size_t>(ordered_width);
    for (int c = 0; c < nodes_per_element[t]; ++c) dst[c] = nodes[c] + 1;
  }
  pelko4_ordered_release();
  return status;
}

int pelko4_part_setup(int first, PartRowSpans* spans) {
  spans->clear();
  ElementSink sink(false, first);
  const poly_rec* polys = pelko4_cache.polys.data();
  // The bank that held the last list: the lists stand in the banks in polygon order, so
  // nearly every one is found in it by a subtraction, without the division of bankbuf_at.
  // Lists kept in place stand in one array that holds them all.
  const int32_t* in_place = pelko4_lists_in_place();
  int64_t bank_lo = 0, bank_hi = in_place != nullptr ? INT64_MAX : 0;
  const int32_t* bank_ints = in_place;
  const int64_t reversed_below = pelko4_lists_reversed_below();
  // Lists in place are as read (1-based, the last entry negated, the first ones perhaps in
  // the file's byte order); the bank's are 0-based.
  // The leading plain quads have no records: they stand as read, all of them in the file's
  // byte order or none.
  const int lead = pelko4_plain_lead();
  // Rows written ahead serve only a read whose polygons are all leading plain quads.
  if (lead < pelko4_npoly) pelko4_rows_ahead_drop();
  const int led = lead > 0 ? lead_quads(sink, in_place, lead, reversed_below > 0, spans) : 0;
  pelko4_rows_ahead_drop();
  if (led != 0) return 1;
  // Polygons past the leading quads would add rows the spans have not met.
  if (lead < pelko4_npoly) spans->clear();
  auto polygons = [&]<bool AS_READ>(std::bool_constant<AS_READ>) {
    for (int j = lead; j < pelko4_npoly; ++j) {
      const poly_rec& r = polys[j];
      if (!gives_element(r)) continue;
      const int k = static_cast<int>(r.nodes);
      const int64_t at = r.bank_index;
      if (at < bank_lo || at >= bank_hi || bank_ints == nullptr) {
        const int32_t* found = bankbuf_at(at);
        if (found == nullptr) return 1;
        const int64_t size = bankbuf.bank_size;
        bank_lo = at - at % size;
        bank_hi = bank_lo + size;
        bank_ints = found - (at - bank_lo);
      }
      const int32_t* list = bank_ints + (at - bank_lo);
      int32_t* dst = sink.next(static_cast<int>(r.part), k == 4 ? QUAD4 : boundary_list_type(k));
      if (dst == nullptr) return 1;
      if (k == 4) {
        // Read whole before the row is written: the compiler cannot know that the bank and
        // the rows do not overlap, and moves the four at once.
        int32_t a = list[0], b = list[1], c = list[2], d = list[3];
        if (AS_READ && at < reversed_below) {
          a = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(a)));
          b = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(b)));
          c = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(c)));
          d = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(d)));
        }
        dst[0] = AS_READ ? a : a + 1;
        dst[1] = AS_READ ? b : b + 1;
        dst[2] = AS_READ ? c : c + 1;
        dst[3] = AS_READ ? -d : d + 1;
        continue;
      }
      // Only plain quads stand before the first reversed entry: every other list is in
      // this host's order.
      const int* order = boundary_list_order(k);
      for (int o = 0; o < k; ++o) dst[o] = AS_READ ? std::abs(list[order[o]]) : list[order[o]] + 1;
    }
    return 0;
  };
  return in_place != nullptr ? polygons(std::true_type{}) : polygons(std::false_type{});
}

}  // namespace varnix
