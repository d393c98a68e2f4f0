#include "server/store/block_parts.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "server/core/error.h"
#include "server/core/loops.h"
#include "server/core/platform_memory.h"
#include "server/store/block_model.h"
#include "server/store/classification.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/iblanking.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"

namespace varnix {

// A build runs in three passes, each a function below:
//   begin_block_part        the ranges are checked, the axis selections made (each axis
//                           keeps min, min + step, ... below max, then max itself) and
//                           the node arrays sized;
//   scatter_block_component per coordinate, the selected nodes taken from the block's
//                           array, k outermost and i innermost, so that part node
//                           n = (r_k c_j + r_j) c_i + r_i + 1 (r the places in the
//                           selections, c their counts); the first pass also takes the
//                           node ids, the file node map and the iblank values;
//   finish_block_cells      the cell type (bar2, quad4 or hexa8 by the axes with two or
//                           more nodes), the counts and ids, and on an iblanked block the
//                           shape code of every cell from its corners' iblank classes,
//                           its state by the part's selection, and the shown count.

int take_part_slot(int wanted, int old, int create, int* number) {
  if (!create) {
    int num = old;
    check_part_number(&num);
    if (num >= 0) {
      int slot = -1;
      reset_part(num, &slot);
      if (slot >= 0) {
        *number = num;
        return slot;
      }
    }
    // The old part is gone: the part is made anew under the number it asked for.
    wanted = old;
  }
  if (part_count >= MAXPART) {
    std::printf("TRYING TO EXCEEDED MAXPART (%d)\n", MAXPART);
    return -1;
  }
  const bool wanted_valid = wanted >= 1 && wanted <= MAX_PART_NUMBER;
  const int wanted_entry = wanted_valid ? used_part_numbers[wanted] : -1;
  int num = wanted;
  // The part of the number, if any, is deleted below, so a file part may keep its label
  // even when the client has not sent its table of free numbers.
  if (alloc_part_number_replacing(&num) < 0) return -1;
  if (part_slot(num) >= 0) {
    int gone = -1;
    delete_part(num, &gone);
    used_part_numbers[num] = num;
  }
  const int slot = part_count;
  if (parts_alloc(slot) < 0) {
    // The number's entry goes back to what it was: a number handed out from the free
    // ones is free again, a kept one stays as the table had it.
    used_part_numbers[num] = num == wanted && wanted_valid ? wanted_entry : -1;
    return -1;
  }
  part_slot_map[num] = slot;
  ++part_count;
  *number = num;
  return slot;
}

void set_block_part_identity(int slot, int number, int file_block, int structured_kind, int iblank_select) {
  PART* p = part_at(slot);
  if (p == nullptr) return;
  p->gui_part_num = number;
  p->file_lab_num = static_cast<uint32_t>(file_block) & 0x7fffu;
  p->file_seq_num = static_cast<uint32_t>(file_block) & 0x7fffu;
  p->from_block = 1;
  p->part_type = part_type_code::MODEL;
  p->dimension_state = 0;
  p->elem_maps_built = 0;
  p->normal_cached = 0;
  p->structured_kind = structured_kind;
  p->iblank_select = iblank_select;
  if (ORIG* o = Origs[static_cast<size_t>(slot)].get()) o->structured_kind = structured_kind;
}

bool block_ranges_fit(const int dims[3], const int r9[BLOCK_RANGE_VALUES]) {
  for (int a = 0; a < 3; ++a) {
    const int mn = r9[3 * a], mx = r9[3 * a + 1], st = r9[3 * a + 2];
    if (mn < 0 || mx < mn || mx >= dims[a] || st < 1) {
      std::printf("error: block range %d..%d step %d is not within the %d planes of axis %d\n", mn + 1, mx + 1, st,
                  dims[a], a);
      return false;
    }
  }
  return true;
}

namespace {

// begin_block_part; with zero_records false, iblank records kept from an earlier build are
// left as they were (new ones are zero), for a build that writes them whole or zeroes them.
int begin_part(int slot, const BlockPartShape& shape, bool zero_records) {
  PART* p = part_at(slot);
  if (p == nullptr || !block_ranges_fit(shape.dims, shape.ranges)) return ERR_BAD_PART;
  const int* r = shape.ranges;
  if (block_set_orig_index_maps(slot, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], shape.keep_orig ? 1 : 0) <
      0)
    return ERR_MEMORY;
  const int nn = p->nnode;
  const int zero = shape.zero_fill ? 1 : 0;
  const bool sub = block_is_subrange(slot) != 0;
  bool adopt = !sub;
  for (Array1<float>* row : shape.adopt_rows)
    adopt = adopt && row != nullptr && row->size() == static_cast<size_t>(nn) + 1;
  if (adopt) {
    try {
      if (alloc_injected_failure()) throw std::bad_alloc();
      Array2<float> rows(3);
      for (int c = 0; c < 3; ++c) rows[static_cast<size_t>(c)].swap(*shape.adopt_rows[c]);
      p->coords.make().swap(rows);
    } catch (const std::bad_alloc&) {
      VARNIX_ERROR_NAMED("begin_block_part - coords", ERR_MEMORY, "D2CALLOC(cols) memory allocation failed.");
      return ERR_MEMORY;
    }
    part_coords_changed(*p);
  } else if (inpart_alloc(slot, PCOORD, 0, 3, nn + 1, zero) < 0) {
    return ERR_MEMORY;
  }
  // Ids and the file node map are written whole by the scatter; the ids of a whole block
  // are numbers it leaves pending, so their pages are taken only once they are read.
  if (shape.node_ids) {
    std::optional<PlatLazyPages> lazy;
    if (!sub) lazy.emplace();
    if (inpart_alloc(slot, NODEID, 0, nn + 1, 0, 0) < 0) return ERR_MEMORY;
  }
  if (sub) {
    if (inpart_alloc(slot, FNODE_MAP, 0, nn + 1, 0, 0) < 0) return ERR_MEMORY;
    p->loaded = 1;
  }
  // Per node its value (1-based) and per cell (0-based) its code share the records.
  // Records shared with another part are made the part's own here either way, so that a
  // copy that cannot be had fails the build at this point as ever.
  const bool zero_blank = zero_records || (p->iblank && p->iblank.shared());
  Array1<IBLANK_REC>* given = shape.adopt_records;
  const bool handed = shape.iblanked && given != nullptr && !given->empty();
  // Handed records hold the block's values, which the build is not given again.
  if (handed && (sub || given->size() != static_cast<size_t>(nn) + 1)) return ERR_BAD_PART;
  if (handed && !p->iblank) {
    // Counted as the allocation it stands for.
    try {
      if (alloc_injected_failure()) throw std::bad_alloc();
      p->iblank.make().swap(*given);
    } catch (const std::bad_alloc&) {
      p->iblank.reset();
      VARNIX_ERROR_NAMED("begin_block_part - iblank", ERR_MEMORY, "D1CALLOC memory allocation failed.");
      return ERR_MEMORY;
    }
  } else if (shape.iblanked && inpart_alloc(slot, IBLANKING, 0, nn + 1, 0, zero_blank ? 1 : 0) < 0) {
    return ERR_MEMORY;
  } else if (handed) {
    std::copy(given->begin(), given->end(), p->iblank.writable().begin());
  }
  return 0;
}

// The records of nodes 0..nnode zeroed, as begin_block_part leaves them.
void zero_node_records(PART& p) {
  if (!p.iblank) return;
  Array1<IBLANK_REC>& rec = p.iblank.writable();
  std::fill(rec.begin(), rec.begin() + std::min(rec.size(), static_cast<size_t>(p.nnode) + 1), IBLANK_REC{});
}

}  // namespace

int begin_block_part(int slot, const BlockPartShape& shape) { return begin_part(slot, shape, true); }

// The rules of the ids a build leaves pending (PartIds::Rule): the numbers 1, 2, ... in
// order (nodes from entry 1, cells from entry 0); a node's number, or -1 where its value
// is drop; a cell's number, or -1 where it is absent. Each is one store an entry over
// unaliased pointers, a loop the compiler vectorises.
void number_in_order(int32_t* __restrict ids, const IBLANK_REC*, int count, int32_t) {
  for_blocks(count, [&](int i) { ids[i] = i + 1; });
}

namespace {

void number_kept_nodes(int32_t* __restrict ids, const IBLANK_REC* __restrict rec, int count, int32_t drop) {
  for_iblank_records(rec, count,
                     [&](int t, int32_t value, uint32_t) { ids[t] = (t + 1) | -static_cast<int32_t>(value == drop); });
}
void number_shown_cells(int32_t* __restrict ids, const IBLANK_REC* __restrict rec, int count, int32_t) {
  for_iblank_records(rec, count, [&](int m, int32_t, uint32_t code) {
    ids[m] = (m + 1) | -static_cast<int32_t>((code & CELL_STATE_MASK) == CELL_ABSENT);
  });
}

}  // namespace

void scatter_block_component(PART& p, int c, const float* values, const int32_t* iblank, const BlockPartShape& shape) {
  const int ic = p.ijk[0].count, jc = p.ijk[1].count, kc = p.ijk[2].count;
  if (ic <= 0 || jc <= 0 || kc <= 0 || !p.ijk[0].grid || !p.ijk[1].grid || !p.ijk[2].grid) return;
  float* xyz = p.coords.writable()[static_cast<size_t>(c)].data();
  // Rows handed over by the reader already hold the values where the part wants them.
  const bool copy = xyz + 1 != values;
  const bool first = c == 0;
  const bool want_ids = first && shape.node_ids && !p.nodeid.empty();
  int32_t* map = first && !p.fnode_map.empty() ? p.fnode_map.data() : nullptr;
  IBLANK_REC* blank = first && shape.iblanked && iblank != nullptr && p.iblank ? p.iblank.writable().data() : nullptr;
  const bool track = c == 2 && shape.track_z;
  const int32_t* gi = p.ijk[0].grid->data();
  // A selection of consecutive i planes copies whole rows.
  const bool run = gi[ic - 1] - gi[0] == ic - 1;
  const long long I = shape.dims[0], J = shape.dims[1];
  // A selection of every node of the block (part node t is file node t, the selections
  // being increasing) is taken in single passes over all the nodes rather than row by row.
  if (run && ic == I && jc == J && kc == shape.dims[2]) {
    const int nn = ic * jc * kc;
    if (copy) std::copy(values, values + nn, xyz + 1);
    for (int t = 1; track && t <= nn && (model_is_2d != 0 || first_z == FIRST_Z_UNSET); ++t) note_model_z(xyz[t]);
    if (want_ids) p.nodeid.write_later(1, nn, number_in_order, {}, 0);
    if (map != nullptr) for_blocks(nn, [&](int t) { map[t + 1] = t + 1; });
    if (blank != nullptr) put_iblank_field<false>(blank + 1, iblank, nn);
    return;
  }
  int32_t* ids = want_ids ? p.nodeid.data() : nullptr;
  size_t t = 1;
  for (int kk = 0; kk < kc; ++kk) {
    const long long k = (*p.ijk[2].grid)[static_cast<size_t>(kk)];
    for (int jj = 0; jj < jc; ++jj, t += static_cast<size_t>(ic)) {
      const long long j = (*p.ijk[1].grid)[static_cast<size_t>(jj)];
      // File node f - 1 of plane i = 0 of this row.
      const long long row = (J * k + j) * I;
      if (copy && run) {
        std::copy(values + row + gi[0], values + row + gi[0] + ic, xyz + t);
      } else if (copy) {
        for (int ii = 0; ii < ic; ++ii) xyz[t + static_cast<size_t>(ii)] = values[row + gi[ii]];
      }
      if (track && (model_is_2d != 0 || first_z == FIRST_Z_UNSET))
        for (int ii = 0; ii < ic; ++ii) note_model_z(xyz[t + static_cast<size_t>(ii)]);
      if (!first) continue;
      // Part node t + ii is file node row + gi[ii] + 1.
      const int32_t f0 = static_cast<int32_t>(row + 1);
      if (run) {
        const int32_t g0 = f0 + gi[0];
        if (ids != nullptr) for_blocks(ic, [&](int ii) { ids[t + static_cast<size_t>(ii)] = g0 + ii; });
        if (map != nullptr) for_blocks(ic, [&](int ii) { map[t + static_cast<size_t>(ii)] = g0 + ii; });
        if (blank != nullptr) put_iblank_field<false>(blank + t, iblank + row + gi[0], ic);
        continue;
      }
      if (ids != nullptr) for_blocks(ic, [&](int ii) { ids[t + static_cast<size_t>(ii)] = f0 + gi[ii]; });
      if (map != nullptr) for_blocks(ic, [&](int ii) { map[t + static_cast<size_t>(ii)] = f0 + gi[ii]; });
      if (blank != nullptr)
        for (int ii = 0; ii < ic; ++ii) blank[t + static_cast<size_t>(ii)].value = iblank[row + gi[ii]];
    }
  }
}

namespace {

// The code word every cell takes when the selection keeps everything: all corners count as
// normal, so every cell is whole, whatever its iblank values.
uint32_t whole_cell_code(int cell_type) {
  const int code = cell_type == HEXA8 ? shape_code(1, 0, 0) : cell_type == QUAD4 ? 9 : 11;
  return ((static_cast<uint32_t>(code) << 2) & CELL_SHAPE_MASK) | static_cast<uint32_t>(CELL_FULL);
}

// The ids of the nodes whose iblank value is `drop` become -1. Each id is or-ed with all
// ones or with zero, a store every node over unaliased pointers: a loop the compiler
// vectorises.
void drop_node_ids(int32_t* __restrict ids, const IBLANK_REC* __restrict rec, int count, int32_t drop) {
  for_iblank_records(rec, count,
                     [&](int t, int32_t value, uint32_t) { ids[t] |= -static_cast<int32_t>(value == drop); });
}

// What the scatter writes of the nodes of a part of the whole block at step 1 (part node
// n is file node n) besides the coordinates: the node ids (left pending) and the iblank
// values.
void put_whole_block_nodes(PART& p, const int32_t* values, const BlockPartShape& shape) {
  const int nn = p.nnode;
  if (shape.node_ids && !p.nodeid.empty()) p.nodeid.write_later(1, nn, number_in_order, {}, 0);
  if (shape.iblanked && p.iblank) put_iblank_field<false>(p.iblank.writable().data() + 1, values, nn);
}

// finish_block_cells; with deferred (the iblank values of a part of the whole block at
// step 1 whose scatter left its node ids and values unwritten, and whose records were not
// zeroed when it was sized), the walk of a hexa lattice writes them whole as it codes the
// cells, and any other way zeroes the records and writes them first.
int finish_cells(int slot, const BlockPartShape& shape, const int32_t* deferred) {
  PART* p = part_at(slot);
  if (p == nullptr) return ERR_BAD_PART;
  auto put_deferred = [&] {
    if (deferred != nullptr) {
      zero_node_records(*p);
      put_whole_block_nodes(*p, deferred, shape);
    }
    deferred = nullptr;
  };
  const int nn = p->nnode;
  // The cell type and count follow from the free axes, so these must describe the new
  // ranges first: a rebuilt part still holds the cleared axes of reset_part, which would
  // count cells over the wrong axis pair.
  classify_block_dimension(slot);
  int cell_type = 0, cells = 0, kept = 0;
  if (block_reduced_dims(slot, &cell_type, &cells, &kept, 0, 0) < 0) return put_deferred(), ERR_BAD_PART;
  p->cell_type = cell_type;
  p->num_cells = cells;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) p->num_elems[t] = 0;
  p->num_elems[cell_type] = cells;
  classify_part_dimension(slot);
  const bool numbered = shape.element_ids && cells > 0;
  // Cells are numbered 1, 2, ...; on a block whose selection drops cells the numbers are
  // those of the cells not absent, left once the codes are known. Either way they are
  // written on first use, so their pages are taken only then.
  const bool coded = shape.iblanked && p->iblank_select != 2;
  auto number_cells = [&] { p->eleid[cell_type].write_later(0, cells, number_in_order, {}, 0); };
  if (numbered) {
    const PlatLazyPages lazy;
    if (inpart_alloc(slot, ELEID, cell_type, cells, 0, 0) < 0) return put_deferred(), ERR_MEMORY;
    if (!coded) number_cells();
  }
  if (!coded) put_deferred();
  if (!shape.iblanked) return 0;
  if (inpart_alloc(slot, IBLANKING, 0, std::max(nn, cells) + 1, 0, 0) < 0) {
    put_deferred();
    if (numbered) number_cells();
    return ERR_MEMORY;
  }
  Array1<IBLANK_REC>& blank = p->iblank.writable();
  if (p->iblank_select == 2) {
    const uint32_t word = whole_cell_code(cell_type);
    IBLANK_REC* rec = blank.data();
    for_blocks(cells,
               [&](int m) { rec[m].cell_code = (rec[m].cell_code & ~(CELL_SHAPE_MASK | CELL_STATE_MASK)) | word; });
    p->num_cell_elems = cells;
    return 0;
  }
  const int32_t drop = p->iblank_select == 1 ? 0 : 1;
  const bool node_ids = shape.node_ids && !p->nodeid.empty();
  // The ids are left to the records once these are final (the rule takes a share of them,
  // so that a later change of the records leaves it the ones it was given). The nodes'
  // numbers in order, pending, are those of a whole block; any others are written now.
  bool in_order = node_ids && deferred != nullptr;
  auto number_from_records = [&](bool shown_cells) {
    if (in_order) p->nodeid.write_later(1, nn, number_kept_nodes, p->iblank, drop);
    if (numbered && shown_cells) p->eleid[cell_type].write_later(0, cells, number_shown_cells, p->iblank, 0);
    else if (numbered) number_cells();
  };
  if (deferred != nullptr && block_codes_by_lattice(slot, deferred)) return number_from_records(true), 0;
  put_deferred();
  in_order = node_ids && p->nodeid.pending(number_in_order, nn);
  if (node_ids && !in_order) drop_node_ids(p->nodeid.data() + 1, blank.data() + 1, nn, drop);
  // The codes the reader wrote with the records serve where the selection codes by their
  // rule. The coding also sets the shown cell count (num_elems of the cell type).
  const bool given =
      shape.records_rule >= 0 && block_take_lattice_codes(slot, shape.records_rule, shape.records_existing);
  if (!given && block_assign_cell_codes(slot) < 0) return number_from_records(false), ERR_BAD_PART;
  number_from_records(true);
  return 0;
}

}  // namespace

int finish_block_cells(int slot, const BlockPartShape& shape) { return finish_cells(slot, shape, nullptr); }

int build_block_part(int slot, const BlockPartShape& shape, const float* const xyz[3], const int32_t* iblank) {
  // The records of a rebuilt part are zeroed only once it is known that the walk will not
  // write them whole.
  const bool may_defer = shape.iblanked && iblank != nullptr;
  if (int r = begin_part(slot, shape, !may_defer); r != 0) return r;
  PART* p = part_at(slot);
  // A part of the whole block that codes its cells leaves its node ids and iblank values
  // to the walk that codes them, which reads the values once for all three.
  const bool defer = may_defer && p->iblank && (p->iblank_select == 0 || p->iblank_select == 1) &&
                     block_is_subrange(slot) == 0 && shape.dims[0] >= 2 && shape.dims[1] >= 2 && shape.dims[2] >= 2;
  if (may_defer && !defer) zero_node_records(*p);
  BlockPartShape coords = shape;
  if (defer) coords.node_ids = coords.iblanked = false;
  for (int c = 0; c < 3; ++c) scatter_block_component(*p, c, xyz[c], defer ? nullptr : iblank, coords);
  return finish_cells(slot, shape, defer ? iblank : nullptr);
}

}  // namespace varnix
