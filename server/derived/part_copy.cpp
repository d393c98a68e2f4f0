/*
 * Builds one part's data out of another's, either as a whole copy or one value at a time. A whole
 * copy starts at copy_one_part_to_another, which finds or makes the target slot, and goes on in
 * copy_part_internal, which runs the header, block records, elements, element values and nodes in
 * that order. The order matters because values are allocated for the counts the earlier steps set.
 * Both value steps mark a shared `carried` table, and what is left unmarked at the end is freed
 * from the target. CarriedVariables offers the same bookkeeping to builders that assemble a part
 * from pieces of several parents, with the undefined value wherever a parent gives nothing.
 */
#include "server/derived/part_copy.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "server/core/error.h"
#include "server/store/block_model.h"
#include "server/store/classification.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// Copies one cell if both indices are in range, and otherwise touches nothing and returns false.
// The sign is tested before the cast to size_t, because a negative index would turn into a huge
// unsigned one.
template <class A>
bool copy_at(const A& from, int f, A& to, int t) {
  if (f < 0 || t < 0 || static_cast<size_t>(f) >= from.size() || static_cast<size_t>(t) >= to.size()) return false;
  to[static_cast<size_t>(t)] = from[static_cast<size_t>(f)];
  return true;
}
// Overload for row-and-column storage, where the index is a row and the value sits in column 0. An
// array with rows but no columns has no cell to copy, hence the test on cols.
template <class T>
bool copy_at(const FastArray2<T>& from, int f, FastArray2<T>& to, int t) {
  if (f < 0 || t < 0 || f >= from.rows || t >= to.rows || from.cols < 1 || to.cols < 1) return false;
  to[t][0] = from[f][0];
  return true;
}

// The variable's type picks the one array that is copied; a type other than the three named here
// copies nothing and gives false, which callers read as "no value".
bool copy_nodes(const PVAR_NODES& from, int fn, PVAR_NODES& to, int tn, int type) {
  switch (type) {
    case SCALAR: return copy_at(from.sca, fn, to.sca, tn);
    case VECTOR: return copy_at(from.vec, fn, to.vec, tn);
    case TENSOR: return copy_at(from.ten, fn, to.ten, tn);
    default: return false;
  }
}
// Both element types are checked before they index the per-type blocks; the element indices
// themselves are checked later, in copy_at.
bool copy_elems(const PVAR_ELEMS& from, int ft, int fi, PVAR_ELEMS& to, int tt, int ti, int type) {
  if (ft < 0 || ft >= NUM_ELEMENT_TYPES || tt < 0 || tt >= NUM_ELEMENT_TYPES) return false;
  const PVAR_ELEM_BLOCK& a = from.type[static_cast<size_t>(ft)];
  PVAR_ELEM_BLOCK& b = to.type[static_cast<size_t>(tt)];
  switch (type) {
    case SCALAR: return copy_at(a.sca, fi, b.sca, ti);
    case VECTOR: return copy_at(a.vec, fi, b.vec, ti);
    case TENSOR: return copy_at(a.ten, fi, b.ten, ti);
    default: return false;
  }
}

// The failed step's message under the copy's own name; its error number is the result.
int copy_failed(const char* message) {
  report_error("copy_part_internal", __FILE__, __LINE__, ERR_MEMORY, message);
  return ERR_MEMORY;
}

// The description of the copy: the given text, or the developed copy's source text with
// "-DEV", both cut to the 80-character field with its terminator.
void copy_description(PART& to, const PART& from, int developed, const char* text) {
  // strnlen stops at the field's end, so a source text without a terminator is not read past it.
  // The 5 characters held back are "-DEV" and the terminator: in an 80-character field a
  // 79-character source is cut to 75, and 75 + 4 + 1 fills the field exactly.
  if (developed) {
    const int n = static_cast<int>(strnlen(from.description, sizeof from.description));
    std::snprintf(to.description, sizeof to.description, "%.*s-DEV",
                  std::min(n, static_cast<int>(sizeof to.description) - 5), from.description);
  } else {
    // A null text gives an empty description.
    std::snprintf(to.description, sizeof to.description, "%s", text != nullptr ? text : "");
  }
}

// Axis records, iblank, free axes and the shown iblank value of a block copied as a block.
int copy_block_records(int target_slot, PART& to, const PART& from) {
  to.cell_type = from.cell_type;
  to.num_cells = from.num_cells;
  to.num_cell_elems = from.num_cell_elems;
  // The four numbers of each axis are copied first because they size the two arrays below: grid
  // has `count` entries, while rgrid is indexed up to `max` and so has max + 1. With count 4 and
  // max 10 that is 4 and 11 entries.
  for (int a = 0; a < 3; ++a) {
    const IJK_AXIS& s = from.ijk[a];
    IJK_AXIS& d = to.ijk[a];
    d.min = s.min;
    d.max = s.max;
    d.step = s.step;
    d.count = s.count;
    if (s.count > 0) {
      if (inpart_alloc(target_slot, IJK_GRID, a, s.count, 0, 0) < 0)
        return copy_failed("Allocating new part's IJK_GRID");
      auto& g = d.grid.writable();
      // Zeroing comes before the copy because the source array may be absent or shorter than the
      // count; the entries it doesn't reach then read 0.
      std::fill(g.begin(), g.begin() + s.count, 0);
      if (s.grid)
        std::copy_n(s.grid->begin(), std::min<size_t>(s.grid->size(), static_cast<size_t>(s.count)), g.begin());
    }
    if (s.max + 1 > 0) {
      if (inpart_alloc(target_slot, IJK_RGRID, a, s.max + 1, 0, 0) < 0)
        return copy_failed("Allocating new part's IJK_RGRID");
      auto& r = d.rgrid.writable();
      std::fill(r.begin(), r.begin() + s.max + 1, 0);
      if (s.rgrid)
        std::copy_n(s.rgrid->begin(), std::min<size_t>(s.rgrid->size(), static_cast<size_t>(s.max) + 1), r.begin());
    }
  }
  // Only kind 2 has iblank records here. There is one more record than there are nodes, and a
  // source without the array gives records that are all zero.
  if (from.structured_kind == 2) {
    const int n = from.nnode + 1;
    if (inpart_alloc(target_slot, IBLANKING, 0, n, 0, 0) < 0) return copy_failed("Allocating new part's IBLANKING");
    auto& ib = to.iblank.writable();
    std::fill(ib.begin(), ib.begin() + n, IBLANK_REC{0, 0});
    if (from.iblank)
      std::copy_n(from.iblank->begin(), std::min<size_t>(from.iblank->size(), static_cast<size_t>(n)), ib.begin());
  }
  to.free_axes[0] = from.free_axes[0];
  to.free_axes[1] = from.free_axes[1];
  to.iblank_select = from.iblank_select;
  return 0;
}

// Rows of an unstructured source, type by type, with their ids where the source has them.
int copy_unstructured_elements(int target_slot, PART& to, const PART& from, ORIG* orig) {
  const bool ids = element_ids_in_use();
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    const int n = std::max(from.num_elems[t], 0);
    // The count stays 0 until the rows and ids are in place, so a failed allocation leaves a type
    // that claims no elements instead of one with unfilled rows.
    to.num_elems[t] = 0;
    if (orig) orig->num_elems[t] = 0;
    if (n == 0) continue;
    const FastArray2<int32_t>* src = from.ele_con[t].get();
    // A source row wider than its type (an n-sided row with more corners) is kept whole.
    const int cols = std::max(nodes_per_element[t], src != nullptr ? src->cols : 0);
    if (inpart_alloc(target_slot, ELECON, t, n, cols, 1) < 0)
      return copy_failed("Allocating new part's unstructured ELECON");
    FastArray2<int32_t>& dst = to.ele_con[t].writable();
    // Bounded by the rows the source really has as well as by its count, since the two are
    // separate fields and may differ.
    if (src != nullptr)
      for (int e = 0; e < n && e < src->rows; ++e) std::copy_n((*src)[e], std::min(src->cols, cols), dst[e]);
    // Ids are copied only if ids are in use and the source has some for this type. Elements past
    // the end of a shorter id array get -1.
    const Array1<int32_t>& from_ids = from.eleid[t];
    if (ids && !from_ids.empty()) {
      if (inpart_alloc(target_slot, ELEID, t, n, 0, 0) < 0)
        return copy_failed("Allocating new part's unstructured ELEID");
      for (int e = 0; e < n; ++e)
        to.eleid[t][static_cast<size_t>(e)] =
            static_cast<size_t>(e) < from_ids.size() ? from_ids[static_cast<size_t>(e)] : -1;
    } else {
      // A target slot that is being reused may still hold ids of its former elements, which would
      // be read as ids of the new ones.
      inpart_dealloc(target_slot, ELEID, t);
    }
    to.num_elems[t] = n;
    if (orig) orig->num_elems[t] = n;
  }
  return 0;
}

// The present cells of a block source as explicit elements of its cell type, in cell
// order; `cells` gets the cell each element came from. A copy that stays a block keeps
// the ids by cell, as its source reads them; an unstructured (developed) copy numbers
// them with its elements.
int copy_block_elements(int source_slot, int target_slot, PART& to, const PART& from, bool as_block, ORIG* orig,
                        std::vector<int>* cells) {
  // All elements of a block are of its one cell type, so the counts and ids of the other types are
  // cleared. A cell type outside the table gives a copy without elements, and that counts as
  // success.
  const int t = from.cell_type;
  for (int k = 0; k < NUM_ELEMENT_TYPES; ++k) {
    to.num_elems[k] = 0;
    if (orig) orig->num_elems[k] = 0;
    if (k != t) inpart_dealloc(target_slot, ELEID, k);
  }
  if (t < 0 || t >= NUM_ELEMENT_TYPES) return 0;
  const int m = std::max(from.num_elems[t], 0);
  if (m == 0) {
    inpart_dealloc(target_slot, ELEID, t);
    return 0;
  }
  const int width = nodes_per_element[t];
  if (inpart_alloc(target_slot, ELECON, t, m, width, 1) < 0)
    return copy_failed("Allocating new part's structured ELECON");
  const Array1<int32_t>& from_ids = from.eleid[t];
  const bool ids = element_ids_in_use() && !from_ids.empty();
  // The id array is sized by how it will be indexed. For a block of 10 cells of which 7 are
  // present, a copy that stays a block gets 10 ids, one for each cell, and a developed copy gets
  // 7, one for each element row.
  const int id_rows = as_block ? std::max(from.num_cells, 0) : m;
  if (ids && id_rows > 0) {
    if (inpart_alloc(target_slot, ELEID, t, id_rows, 0, 0) < 0)
      return copy_failed("Allocating new part's structured ELEID");
  } else {
    inpart_dealloc(target_slot, ELEID, t);
  }
  // A cell beyond the source's id array has the id -1.
  auto id_of = [&](int cell) {
    return cell >= 0 && static_cast<size_t>(cell) < from_ids.size() ? from_ids[static_cast<size_t>(cell)] : -1;
  };
  if (ids && as_block)
    for (int c = 0; c < id_rows; ++c) to.eleid[t][static_cast<size_t>(c)] = id_of(c);
  // Walks the cells in order and packs the present ones into consecutive rows. If cell 2 of 6 is
  // absent, rows 0 to 4 come from cells 0, 1, 3, 4 and 5, and `cells` holds just those numbers,
  // which copy_element_values needs later to find each row's value. The buffer of 8 requires a
  // cell type with at most 8 corners.
  FastArray2<int32_t>& dst = to.ele_con[t].writable();
  int k = 0;
  int nodes[8];
  cells->clear();
  // The `k < m` test keeps the writes inside the m rows allocated above, even if more cells than
  // that turn out to be present.
  for (int c = 0; c < from.num_cells && k < m; ++c) {
    if (block_elem_nodes(source_slot, t, c, nodes, 0) != 1) continue;
    std::copy_n(nodes, width, dst[k]);
    if (ids && !as_block) to.eleid[t][static_cast<size_t>(k)] = id_of(c);
    cells->push_back(c);
    ++k;
  }
  // Set from the rows actually written, which may be fewer than the source's own count m.
  to.num_elems[t] = k;
  if (orig) orig->num_elems[t] = k;
  return 0;
}

// Element values of the carried variables: type by type for an unstructured source; for a
// block source every cell's value when the copy stays a block, else the present cells'
// values in the order of the copy's elements.
int copy_element_values(int target_slot, PART& to, const PART& from, bool as_block, const std::vector<int>& cells,
                        std::vector<char>* carried) {
  int status = 0;
  // The callback returns false to stop the walk at the first failed allocation; `status` carries
  // the error out, because the walk itself only reports that it was stopped.
  for_each_carried_on(&from, PER_ELEM, [&](int v, int type) {
    // The target's element counts must already be set, since the values are allocated to fit them.
    if (inpvar_alloc(target_slot, 0, v, PER_ELEM, 0) < 0) {
      status = copy_failed("Allocating new part's variable PER_ELEM");
      return false;
    }
    (*carried)[static_cast<size_t>(v)] = 1;
    const PVAR& a = *values_of(&from, v);
    PVAR& b = *values_of(&to, v);
    copy_pvar_header(a, b);
    // Three ways to pair the indices: an unstructured source keeps type and row; a block copied as
    // a block goes by cell number, absent cells included; a developed copy reads at the cell
    // number and writes at the row. With cells = {0, 1, 3}, the value of cell 3 lands in element
    // 2.
    if (from.structured_kind == 0) {
      for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
        for (int e = 0; e < from.num_elems[t]; ++e) copy_elem_value(a, t, e, b, t, e, type);
    } else if (as_block) {
      for (int c = 0; c < from.num_cells; ++c) copy_elem_value(a, from.cell_type, c, b, from.cell_type, c, type);
    } else {
      for (size_t k = 0; k < cells.size(); ++k)
        copy_elem_value(a, from.cell_type, cells[k], b, from.cell_type, static_cast<int>(k), type);
    }
    return true;
  });
  return status;
}

// Coordinates, ids, the file node map and the node values of the carried variables.
int copy_nodes_of(int target_slot, PART& to, const PART& from, std::vector<char>* carried) {
  // Nodes are numbered from 1, so each per-node array has n + 1 entries and entry 0 is not a node.
  const int n = to.nnode;
  if (inpart_alloc(target_slot, PCOORD, 0, 3, n + 1, 1) < 0) return copy_failed("Allocating new part's PRTCOORD");
  Array2<float>& xyz = to.coords.writable();
  if (from.coords)
    for (size_t a = 0; a < 3 && a < from.coords->size(); ++a) {
      const Array1<float>& row = (*from.coords)[a];
      // `last` is one past the final index that both rows have. With n = 4 and a source row of 5
      // entries, entries 1 to 4 are copied; a source row of 0 or 1 entries holds no node and is
      // skipped.
      const size_t last = std::min(row.size(), static_cast<size_t>(n) + 1);
      if (last > 1) std::copy(row.begin() + 1, row.begin() + static_cast<long>(last), xyz[a].begin() + 1);
    }
  // When ids are not in use, any left over in a reused target are released. When they are, nodes
  // past the end of the source's array get -1.
  if (node_ids_in_use()) {
    if (inpart_alloc(target_slot, NODEID, 0, n + 1, 0, 0) < 0) return copy_failed("Allocating new part's NODEID");
    for (int i = 1; i <= n; ++i)
      to.nodeid[static_cast<size_t>(i)] =
          static_cast<size_t>(i) < from.nodeid.size() ? from.nodeid[static_cast<size_t>(i)] : -1;
  } else {
    inpart_dealloc(target_slot, NODEID, 0);
  }
  to.loaded = from.loaded;
  if (from.loaded && !from.fnode_map.empty()) {
    if (inpart_alloc(target_slot, FNODE_MAP, 0, n + 1, 0, 0) < 0) return copy_failed("Allocating new part's FNODE_MAP");
    // Filled with -1 first, so that nodes beyond a shorter source map don't keep an arbitrary
    // entry. Unlike the coordinates, this copy includes entry 0.
    std::fill(to.fnode_map.begin(), to.fnode_map.begin() + n + 1, -1);
    std::copy_n(from.fnode_map.begin(), std::min(from.fnode_map.size(), static_cast<size_t>(n) + 1),
                to.fnode_map.begin());
    to.fnode_map_identity = from.fnode_map_identity;
    to.fnode_map_run = from.fnode_map_run;
  } else {
    inpart_dealloc(target_slot, FNODE_MAP, 0);
  }
  int status = 0;
  // Relies on to.nnode being set by the caller, since it sizes these values. As with the element
  // values, a variable is marked carried only once its allocation has succeeded.
  for_each_carried_on(&from, PER_NODE, [&](int v, int type) {
    if (inpvar_alloc(target_slot, 0, v, PER_NODE, 0) < 0) {
      status = copy_failed("Allocating new part's nodal variable");
      return false;
    }
    (*carried)[static_cast<size_t>(v)] = 1;
    const PVAR& a = *values_of(&from, v);
    PVAR& b = *values_of(&to, v);
    copy_pvar_header(a, b);
    for (int i = 1; i <= n; ++i) copy_node_value(a, i, b, i, type);
    return true;
  });
  return status;
}

}  // namespace

// Also answers nullptr for an index with no entry, so callers can loop over variable numbers
// without checking each one first.
const FVAR* carried_variable(int v) {
  const FVAR* f = var_entry(v);
  return f != nullptr && f->active && f->type != CONSTANT ? f : nullptr;
}

// The result tells only about the real value. The imaginary one is copied if both sides have it,
// and its own outcome is ignored, so true doesn't promise that an imaginary value was written.
bool copy_node_value(const PVAR& from, int fn, PVAR& to, int tn, int type) {
  if (!from.rn || !to.rn || !copy_nodes(*from.rn, fn, *to.rn, tn, type)) return false;
  if (from.in && to.in) copy_nodes(*from.in, fn, *to.in, tn, type);
  return true;
}

// Same rule as copy_node_value: the real value decides the result, and the imaginary one follows
// if both sides have it.
bool copy_elem_value(const PVAR& from, int ft, int fi, PVAR& to, int tt, int ti, int type) {
  if (!from.re || !to.re || !copy_elems(*from.re, ft, fi, *to.re, tt, ti, type)) return false;
  if (from.ie && to.ie) copy_elems(*from.ie, ft, fi, *to.ie, tt, ti, type);
  return true;
}

// The mask 0x1FF covers bits 0 to 8. A target of 0x601 and a source of 0x803 give 0x600 | 0x003 =
// 0x603: the target keeps its bits 9 and 10, and the source's bit 11 is not taken over.
void copy_pvar_header(const PVAR& from, PVAR& to) {
  to.flags = (to.flags & ~0x1FFu) | (from.flags & 0x1FFu);
  to.has_defined = from.has_defined;
  to.has_undefined = from.has_undefined;
  to.time = from.time;
}

// Variables are numbered from 1, so entry 0 is skipped. An index past the end of `carried` counts
// as not carried; a table that is too short therefore frees values and doesn't keep them.
void drop_uncarried_values(int slot, const std::vector<char>& carried) {
  PART* p = part_at(slot);
  if (p == nullptr) return;
  for (size_t v = 1; v < p->va.size(); ++v)
    if (p->va[v] && (v >= carried.size() || !carried[v])) inpvar_free(slot, 0, static_cast<int>(v), 0);
}

namespace {

// A scalar cell is a plain float, while vector and tensor cells are arrays whose components must
// all be set. The choice is made at compile time because a float has no fill().
template <class T>
void set_undefined(T& cell) {
  if constexpr (std::is_same_v<T, float>) {
    cell = undef_value;
  } else {
    cell.fill(undef_value);
  }
}
// Takes the same bounds as copy_at, so a cell that copy_at could not write for being out of range
// is quietly left alone here too.
template <class A>
void undefined_at(A& a, int i) {
  if (i >= 0 && static_cast<size_t>(i) < a.size()) set_undefined(a[static_cast<size_t>(i)]);
}
template <class T>
void undefined_at(FastArray2<T>& a, int i) {
  if (i >= 0 && i < a.rows && a.cols > 0) set_undefined(a[i][0]);
}
template <class A>
void all_undefined(A& a) {
  for (auto& cell : a) set_undefined(cell);
}
// Marks only the real value; an imaginary block, if there is one, keeps what it had.
void undefined_node(PVAR& pv, int k, int type) {
  if (!pv.rn) return;
  if (type == SCALAR) undefined_at(pv.rn->sca, k);
  if (type == VECTOR) undefined_at(pv.rn->vec, k);
  if (type == TENSOR) undefined_at(pv.rn->ten, k);
}
void undefined_elem(PVAR& pv, int t, int k, int type) {
  if (!pv.re || t < 0 || t >= NUM_ELEMENT_TYPES) return;
  PVAR_ELEM_BLOCK& b = pv.re->type[static_cast<size_t>(t)];
  if (type == SCALAR) undefined_at(b.sca, k);
  if (type == VECTOR) undefined_at(b.vec, k);
  if (type == TENSOR) undefined_at(b.ten, k);
}

}  // namespace

// Goes through all three arrays of each record, whatever the variable's type is, so the caller
// need not pass it. Blocks that aren't allocated are skipped.
void set_values_undefined(PVAR& pv) {
  for (PVAR_NODES* n : {pv.rn.get(), pv.in.get()}) {
    if (n == nullptr) continue;
    all_undefined(n->sca);
    all_undefined(n->vec);
    all_undefined(n->ten);
  }
  for (PVAR_ELEMS* e : {pv.re.get(), pv.ie.get()}) {
    if (e == nullptr) continue;
    for (PVAR_ELEM_BLOCK& b : e->type) {
      all_undefined(b.sca.block);
      all_undefined(b.vec.block);
      all_undefined(b.ten.block);
    }
  }
}

// Can be called again, as it starts from empty lists. The table has numvars + 1 entries so that
// variable numbers index it directly.
void CarriedVariables::collect(const std::vector<const PART*>& parents) {
  node_vars.clear();
  elem_vars.clear();
  carried.assign(static_cast<size_t>(std::max(Vsum.numvars, 0)) + 1, 0);
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = carried_variable(v);
    if (f == nullptr) continue;
    for (const PART* p : parents) {
      // The first parent that holds the variable decides its location, and the break keeps it from
      // being listed twice. If parent A holds variable 3 per node and parent B holds it per
      // element, 3 goes into node_vars only, and pieces taken from B get the undefined value.
      int loc = -1;
      if (!var_on_part(p, v, &loc)) continue;
      (loc == PER_NODE ? node_vars : elem_vars).push_back({v, f->type});
      carried[static_cast<size_t>(v)] = 1;
      break;
    }
  }
}

// Stops at the first failure; variables allocated before it stay on the part.
int CarriedVariables::allocate(int slot, int location) const {
  for (const Var& x : location == PER_NODE ? node_vars : elem_vars)
    if (inpvar_alloc(slot, 0, x.v, location, 1) < 0) return -1;
  return 1;
}

// Keeps a null entry for each variable the parent lacks at that location, so position i here
// matches position i in node_vars or elem_vars. A Source must be made after collect() and is
// outdated once collect() runs again. It points at the parent's own records, so it must not
// outlive them.
CarriedVariables::Source CarriedVariables::source(const PART& parent) const {
  Source s;
  auto held = [&](const Var& x, int location) -> const PVAR* {
    int loc = -1;
    return var_on_part(&parent, x.v, &loc) && loc == location ? values_of(&parent, x.v) : nullptr;
  };
  for (const Var& x : node_vars) s.node.push_back(held(x, PER_NODE));
  for (const Var& x : elem_vars) s.elem.push_back(held(x, PER_ELEM));
  return s;
}

// Gives node k of the part the values of the parent's node q. When the copy fails, whether for
// want of a source record or a cell, the target is set to undefined, so no earlier value remains
// there as if it belonged to this node.
void CarriedVariables::node(const Source& from, int q, PART& part, int k) const {
  for (size_t i = 0; i < node_vars.size(); ++i) {
    PVAR* to = values_of(&part, node_vars[i].v);
    if (to == nullptr) continue;
    if (from.node[i] == nullptr || !copy_node_value(*from.node[i], q, *to, k, node_vars[i].type))
      undefined_node(*to, k, node_vars[i].type);
  }
}

// Element counterpart of node(): `type` and `index` name the parent's element, `t` and `k` the
// part's.
void CarriedVariables::elem(const Source& from, int type, int index, PART& part, int t, int k) const {
  for (size_t i = 0; i < elem_vars.size(); ++i) {
    PVAR* to = values_of(&part, elem_vars[i].v);
    if (to == nullptr) continue;
    if (from.elem[i] == nullptr || !copy_elem_value(*from.elem[i], type, index, *to, t, k, elem_vars[i].type))
      undefined_elem(*to, t, k, elem_vars[i].type);
  }
}

// Call this after the last node() and elem(), because the scan looks at the values as they stand.
void CarriedVariables::finish(int slot) const {
  drop_uncarried_values(slot, carried);
  for (const auto* list : {&node_vars, &elem_vars})
    for (const Var& x : *list) scan_part_var_defined(slot, x.v);
}

// The target must already have values for a variable to receive one; nothing is allocated here.
// The two flags change only if the value was really copied, and they are replaced by the source's,
// not merged with the target's.
void ext_elem_pvars(const PART* source, int st, int si, PART* target, int tt, int ti) {
  if (source == nullptr || target == nullptr) return;
  for_each_carried_on(source, PER_ELEM, [&](int v, int type) {
    const PVAR* from = values_of(source, v);
    PVAR* to = values_of(target, v);
    if (to != nullptr && copy_elem_value(*from, st, si, *to, tt, ti, type)) {
      to->has_defined = from->has_defined;
      to->has_undefined = from->has_undefined;
    }
    return true;
  });
}

int copy_part_internal(int source_slot, int target_slot, int number, int developed, const char* description) {
  PART* from_p = part_at(source_slot);
  PART* to_p = part_at(target_slot);
  // Copying a slot onto itself is refused, because the steps below zero the target's counts before
  // they read the source's.
  if (from_p == nullptr || to_p == nullptr || from_p == to_p) {
    report_errorf("copy_part_internal", __FILE__, __LINE__, ERR_BAD_PART, "No part in slot %d to copy into slot %d",
                  source_slot, target_slot);
    return ERR_BAD_PART;
  }
  const PART& from = *from_p;
  PART& to = *to_p;
  // May be null, so every use tests it. When it exists, its kind and counts are kept equal to the
  // target's.
  ORIG* orig = Origs[static_cast<size_t>(target_slot)].get();
  // Decides how ids and element values are numbered further down: by cell if true, by element row
  // if a block is being developed.
  const bool as_block = from.structured_kind != 0 && !developed;

  // 1. Header.
  to.gui_part_num = number;
  to.file_lab_num = from.file_lab_num;
  to.file_seq_num = from.file_seq_num;
  to.from_block = from.from_block;
  to.sweep_source_lab = from.sweep_source_lab;
  to.part_type = from.part_type;
  to.nsided_as_polygons = from.nsided_as_polygons;
  copy_description(to, from, developed, description);
  // 2. Structured data of a block copied as a block.
  to.structured_kind = developed ? 0 : from.structured_kind;
  if (orig) orig->structured_kind = to.structured_kind;
  if (as_block) {
    if (const int r = copy_block_records(target_slot, to, from)) return r;
  }
  // 3. Classification and settings.
  to.dimension_state = from.dimension_state;
  // The element lists are about to be replaced, so maps of the target's former elements must not
  // pass as current.
  to.elem_maps_built = 0;
  to.nsided_maps_built = 0;
  std::copy(std::begin(from.feature_params), std::end(from.feature_params), to.feature_params);
  to.periodic_info.frame = from.periodic_info.frame;
  to.periodic_info.second = from.periodic_info.second;
  // 4. Elements, by how the source holds them.
  std::vector<int> cells;
  // `cells` stays empty for an unstructured source, whose values are matched by type and row and
  // don't need it.
  if (from.structured_kind == 0) {
    if (const int r = copy_unstructured_elements(target_slot, to, from, orig)) return r;
  } else if (const int r = copy_block_elements(source_slot, target_slot, to, from, as_block, orig, &cells)) {
    return r;
  }
  // 5. Element values.
  std::vector<char> carried(static_cast<size_t>(std::max(Vsum.numvars, 0)) + 1, 0);
  // Must follow step 4, which sets the element counts and fills `cells`.
  if (const int r = copy_element_values(target_slot, to, from, as_block, cells, &carried)) return r;
  // 6. No border or feature lines until they are built for the copy.
  to.num_border_nodes = 0;
  to.num_feature_nodes = 0;
  std::fill(std::begin(to.num_border_elems), std::end(to.num_border_elems), 0);
  std::fill(std::begin(to.num_feature_elems), std::end(to.num_feature_elems), 0);
  to.geom_time = from.geom_time;
  // Set before step 7, which sizes the coordinates, ids and node values by it. A negative source
  // count becomes 0.
  to.nnode = std::max(from.nnode, 0);
  if (orig) orig->nnode = to.nnode;
  // 7. Nodes.
  if (to.nnode != 0) {
    // Without nodes this step is skipped, so no per-node variable gets marked, and any such values
    // left in the target are freed just below.
    if (const int r = copy_nodes_of(target_slot, to, from, &carried)) return r;
  }
  // Runs last because both value steps add to `carried`; any earlier and it would free node values
  // still to be counted.
  drop_uncarried_values(target_slot, carried);
  return 0;
}

int copy_one_part_to_another(int source_number, int new_number, int developed, const char* description) {
  const int source_slot = part_slot(source_number);
  // Everything is checked before the table is changed, so a refused call leaves all parts as they
  // were.
  if (part_at(source_slot) == nullptr || new_number < 1 || new_number > MAX_PART_NUMBER ||
      new_number == source_number) {
    VARNIX_ERRORF(ERR_BAD_PART, "Cannot copy part %d into part %d", source_number, new_number);
    return -1;
  }
  int slot = part_slot(new_number);
  if (slot < 0) {
    slot = part_count;
    // The table limit is tested first, so a full table never reaches parts_alloc. The number is
    // mapped and the count raised only after the allocation has succeeded.
    if (part_count >= MAXPART || parts_alloc(slot) < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating a new part");
      return -1;
    }
    part_slot_map[new_number] = slot;
    ++part_count;
  } else {
    // The number already has a part, which is reset and its slot used again. The slot is passed by
    // address, and the copy goes into whichever slot the variable holds after the call.
    reset_part(new_number, &slot);
  }
  if (copy_part_internal(source_slot, slot, new_number, developed, description) != 0) {
    VARNIX_ERROR(ERR_MEMORY, "Coping the old-to-new internal part struct");
    return -1;
  }
  return 1;
}

}  // namespace varnix
