/*
 * Allocates, grows, frees and queries the value blocks that a part and its skin hold for one
 * variable. Allocation checks the variable and the capacity record, creates the PVAR on demand,
 * then grows node arrays and element blocks through the typed allocators, which share two
 * templates. Capacities live outside the PVAR, in Palloc for parts and Salloc for skins, so
 * allocating and freeing must keep both sides in step. The scratch field variable at index 0 uses
 * the same path, but is redefined first when its type or location changes. The query functions
 * read the variable table and the records without allocating.
 */
#include "server/store/pvar.h"

#include <algorithm>
#include <cstring>

#include "server/core/error.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/store_hooks.h"
#include "server/store/time_sets.h"
#include "server/store/var_pointers.h"
#include "server/store/variables.h"

namespace varnix {

// While this is not 0, inpvar_alloc_field redefines the field variable even if its type and
// location already match the request.
int field_var_reset = 1;

namespace {

// Node arrays: grown to the cells asked, keeping the old cells; the caller's array is
// untouched when the allocation fails. A fresh array is zeroed unless the caller writes
// it whole and it holds no cells beyond those asked (which nobody would write).
template <class T>
int alloc_per_node(Array1<T>* a, int required, int capacity, int zero, const char* first, const char* growth,
                   bool whole) {
  if (required < 0) required = 0;
  if (a->empty()) {
    const size_t n = static_cast<size_t>(std::max(required, capacity));
    if (n == 0) return 1;
    Array1<T> fresh;
    // With required 101 and capacity 101 the caller's write covers the whole array, so clearing is
    // skipped. With capacity 150, cells 101 to 149 would stay unwritten, so the array is zeroed
    // even when whole is set.
    const bool unfilled = whole && n == static_cast<size_t>(required);
    if ((unfilled ? D1ALLOC_WHOLE(fresh, n) : D1CALLOC(fresh, n)) < 0) {
      VARNIX_ERROR_NAMED("alloc_per_node", ERR_MEMORY, first);
      return -1;
    }
    a->swap(fresh);
    return 1;
  }
  const size_t have = a->size();
  if (zero) std::fill(a->begin(), a->end(), T{});
  // Either test may hold while the array is already large enough, for example after its capacity
  // was set to 0; n then equals have and nothing moves. With 101 cells held and 121 required, the
  // first 101 are copied and cells 101 to 120 stay zero.
  if (static_cast<size_t>(required) > have || required > capacity) {
    const size_t n = std::max(static_cast<size_t>(required), have);
    if (n == have) return 1;
    Array1<T> grown;
    if (D1CALLOC(grown, n) < 0) {
      VARNIX_ERROR_NAMED("alloc_per_node", ERR_MEMORY, growth);
      return -1;
    }
    std::copy(a->begin(), a->end(), grown.begin());
    a->swap(grown);
  }
  return 1;
}

// Element blocks: one contiguous block with row pointers; growth keeps each old row in
// its place and zeroes the new cells.
template <class T>
int alloc_per_elem(FastArray2<T>* b, int rows, int rows_cap, int cols, int cols_cap, int zero, const char* first,
                   const char* growth) {
  // A row capacity below 1 means the old cells are not worth keeping: a block that is large enough
  // is reused in place, and a smaller one is replaced without copying. Only the path further down
  // preserves values.
  if (b->empty() || rows_cap < 1) {
    const int r = std::max(rows, rows_cap), c = std::max(cols, cols_cap);
    if (r <= 0 || c <= 0) return 1;
    if (!b->empty() && b->rows >= r && b->cols >= c) {
      if (zero) std::fill(b->block.begin(), b->block.end(), T{});
      return 1;
    }
    FastArray2<T> fresh;
    if (D2FASTCALLOC(fresh, r, c) < 0) {
      VARNIX_ERROR_NAMED("alloc_per_elem", ERR_MEMORY, first);
      return -1;
    }
    *b = std::move(fresh);
    return 1;
  }
  if (zero) std::fill(b->block.begin(), b->block.end(), T{});
  // Each dimension takes the larger of old and new, so a request with fewer rows but more columns
  // cannot cut off existing rows.
  const int r = std::max(rows, b->rows), c = std::max(cols, b->cols);
  if (r == b->rows && c == b->cols) return 1;
  FastArray2<T> grown;
  if (D2FASTCALLOC(grown, r, c) < 0) {
    VARNIX_ERROR_NAMED("alloc_per_elem", ERR_MEMORY, growth);
    return -1;
  }
  // Copying goes row by row because a new column count changes the stride. Growing from 1 to 9
  // columns moves the cell of row 3 from flat position 3 to 27, so one flat copy would scatter the
  // values.
  for (int i = 0; i < b->rows; ++i) std::copy((*b)[i], (*b)[i] + b->cols, grown[i]);
  *b = std::move(grown);
  return 1;
}

// The part record and the capacity record of a pass (skin 0 the part, 1 its skin).
struct Pass {
  PART* rec;
  VAR_CAPS* caps;
};

// Both pointers are borrowed from the part table and the capacity tables. An empty slot gives two
// nulls; a part without a skin gives a null rec in the skin pass, so callers test rec before using
// caps.
Pass pass_of(int slot, int skin) {
  PART* p = part_at(slot);
  if (p == nullptr) return {nullptr, nullptr};
  if (skin) return {p->skin.get(), Salloc[static_cast<size_t>(slot)].get()};
  return {p, Palloc[static_cast<size_t>(slot)].get()};
}

// The va and vb arrays of all element types must reach v, even if the caller touches only one set.
// A negative v turns into a huge index and fails the first test.
bool caps_cover(const VAR_CAPS& c, int v) {
  const size_t i = static_cast<size_t>(v);
  if (i >= c.num_nodes_va.size() || i >= c.num_nodes_vb.size()) return false;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
    if (i >= c.num_elems_va[t].size() || i >= c.num_enods_va[t].size() || i >= c.num_elems_vb[t].size() ||
        i >= c.num_enods_vb[t].size())
      return false;
  return true;
}

// Keeps only the member of the variable's type, so a record redefined at another cell
// size holds no stale block of the old size.
void keep_node_type(PVAR_NODES& n, int type) {
  // Swapping with an empty temporary releases the storage, where merely clearing the cells would
  // keep it allocated.
  if (type != SCALAR) Array1<float>().swap(n.sca);
  if (type != VECTOR) Array1<VEC3>().swap(n.vec);
  if (type != TENSOR) Array1<TEN9>().swap(n.ten);
}
void keep_elem_type(PVAR_ELEM_BLOCK& b, int type) {
  if (type != SCALAR) b.sca.clear();
  if (type != VECTOR) b.vec.clear();
  if (type != TENSOR) b.ten.clear();
}

// Returns -2 for a type that has no node block, apart from -1 for failed memory, so that
// inpvar_alloc can report the two differently. Members of other types are dropped before anything
// is allocated.
int grow_nodes(PVAR_NODES& n, int type, int required, int capacity, int zero, bool whole) {
  keep_node_type(n, type);
  switch (type) {
    case SCALAR: return alloc_sca_per_node(&n.sca, required, capacity, zero, whole);
    case VECTOR: return alloc_vec_per_node(&n.vec, required, capacity, zero, whole);
    case TENSOR: return alloc_ten_per_node(&n.ten, required, capacity, zero, whole);
    default: return -2;
  }
}
int grow_elems(PVAR_ELEM_BLOCK& b, int type, int rows, int rows_cap, int cols, int cols_cap, int zero) {
  // A block whose columns change shape is rebuilt: rows keep their index, never their cells.
  keep_elem_type(b, type);
  switch (type) {
    case SCALAR: return alloc_sca_per_elem(&b.sca, rows, rows_cap, cols, cols_cap, zero);
    case VECTOR: return alloc_vec_per_elem(&b.vec, rows, rows_cap, cols, cols_cap, zero);
    case TENSOR: return alloc_ten_per_elem(&b.ten, rows, rows_cap, cols, cols_cap, zero);
    default: return -2;
  }
}
// The type -99 is meant to match none of the three codes, so all members are released.
void clear_node_members(PVAR_NODES& n) { keep_node_type(n, -99); }
void clear_elem_members(PVAR_ELEM_BLOCK& b) { keep_elem_type(b, -99); }

// Rows of element type t on a record: a block's cells are indexed by cell number, so its
// cell type gets one row per cell, present or not.
int elem_rows(const PART& p, int t) {
  // A block with 450 present cells out of 500 gets 500 rows for its cell type; sizing by num_elems
  // would leave the last cell numbers outside the array.
  int rows = p.num_elems[t];
  if (p.structured_kind != 0 && t == p.cell_type) rows = std::max(rows, p.num_cells);
  return rows;
}

}  // namespace

int alloc_sca_per_node(Array1<float>* a, int required, int capacity, int zero, bool whole) {
  return alloc_per_node(a, required, capacity, zero, "Allocating (*sca)", "ReAllocating (*sca)", whole);
}
int alloc_vec_per_node(Array1<VEC3>* a, int required, int capacity, int zero, bool whole) {
  return alloc_per_node(a, required, capacity, zero, "Allocating (*vec)", "ReAllocating (*vec)", whole);
}
int alloc_ten_per_node(Array1<TEN9>* a, int required, int capacity, int zero, bool whole) {
  return alloc_per_node(a, required, capacity, zero, "Allocating (*ten)", "ReAllocating (*ten)", whole);
}
int alloc_sca_per_elem(FastArray2<float>* b, int rows, int rows_cap, int cols, int cols_cap, int zero) {
  return alloc_per_elem(b, rows, rows_cap, cols, cols_cap, zero, "Allocating (*sca)", "ReAllocating (*sca)");
}
int alloc_vec_per_elem(FastArray2<VEC3>* b, int rows, int rows_cap, int cols, int cols_cap, int zero) {
  return alloc_per_elem(b, rows, rows_cap, cols, cols_cap, zero, "Allocating (*vec)", "ReAllocating (*vec)");
}
int alloc_ten_per_elem(FastArray2<TEN9>* b, int rows, int rows_cap, int cols, int cols_cap, int zero) {
  return alloc_per_elem(b, rows, rows_cap, cols, cols_cap, zero, "Allocating (*ten)", "ReAllocating (*ten)");
}

// With skin 0 the loop handles the part and then its skin, so the two records stay allocated
// alike; otherwise it handles the skin alone. Returns 1 or -1. A failure in the skin pass leaves
// the blocks already allocated on the part in place.
int inpvar_alloc(int slot, int skin, int v, int mask, int zero, NodesWritten written) {
  const FVAR* f = var_entry(v);
  if (f == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_TYPE, "Undefined variable %d", v);
    return -1;
  }
  if (f->type == CONSTANT) {
    VARNIX_ERROR(ERR_INVALID_TYPE, "Constant variables do not need allocating");
    return -1;
  }
  const size_t vi = static_cast<size_t>(v);
  for (int which = skin ? 1 : 0; which <= 1; ++which) {
    const Pass ps = pass_of(slot, which);
    if (ps.rec == nullptr) {
      // A missing part is an error when the part itself is asked for, while a null record in the
      // skin pass just ends the work with success.
      if (which == 0) {
        VARNIX_ERRORF(ERR_INVALID_TYPE, "Undefined Part[%d]", slot);
        return -1;
      }
      break;
    }
    PART& rec = *ps.rec;
    if (ps.caps == nullptr || vi >= rec.va.size() || !caps_cover(*ps.caps, v)) {
      VARNIX_ERRORF(ERR_INVALID_TYPE, "Variable %d beyond the part's value table", v);
      return -1;
    }
    VAR_CAPS& caps = *ps.caps;
    auto& pv = rec.va[vi];
    if (!pv) {
      try {
        pv = std::make_unique<PVAR>();
      } catch (const std::bad_alloc&) {
        VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
        VARNIX_ERROR(ERR_MEMORY, "Allocating (*pvar)");
        return -1;
      }
    }
    // Location masks accumulate over calls and sit one bit up, because bit 0 is the averaged mark:
    // PER_NODE, 4, becomes 8.
    pv->flags |= (static_cast<uint32_t>(mask) & 0xFFu) << 1;
    // Marks the record as holding no loaded values, also when it is being reused.
    pv->time = -1.0f;
    // Measured parts take the complex flag from meas and others from modl, so one variable can
    // need imaginary blocks on some parts only.
    const bool cplx = (rec.part_type == part_type_code::MEASURED ? f->meas : f->modl).complex != 0;
    try {
      if ((mask & PER_NODE) && rec.nnode > 0) {
        if (!pv->rn) pv->rn = std::make_unique<PVAR_NODES>();
        if (cplx && !pv->in) pv->in = std::make_unique<PVAR_NODES>();
        int& cap = caps.num_nodes_va[vi];
        // Node numbers start at 1 and index the array directly, so 100 nodes need 101 cells.
        const int need = rec.nnode + 1;
        // Only the pass's own record is written by the caller, never its skin's.
        const bool own = which == (skin ? 1 : 0);
        int r = grow_nodes(*pv->rn, f->type, need, cap, zero, own && written == NodesWritten::real);
        if (r == -2) {
          VARNIX_ERROR(ERR_INVALID_TYPE, "Invalid variable type per node");
          return -1;
        }
        // The capacity is still the old one here, so the imaginary array is sized by the same
        // numbers as the real one. It is raised only after both have succeeded.
        if (r > 0 && cplx) r = grow_nodes(*pv->in, f->type, need, cap, zero, own && written == NodesWritten::imag);
        // Real and imaginary arrays are dropped together and the capacity returns to 0, so a later
        // call starts from a first allocation instead of trusting a size that no longer exists.
        if (r < 0) {
          clear_node_members(*pv->rn);
          if (pv->in) clear_node_members(*pv->in);
          cap = 0;
          return -1;
        }
        cap = std::max(cap, need);
      }
      if (mask & (PER_ELEM | PER_ENOD)) {
        if (!pv->re) pv->re = std::make_unique<PVAR_ELEMS>();
        if (cplx && !pv->ie) pv->ie = std::make_unique<PVAR_ELEMS>();
        for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
          const int rows = elem_rows(rec, t);
          if (rows == 0) continue;
          // Element-node values win when both element masks are set, as they share one block. An
          // 8-node element then gets 9 columns, with column 0 extra, while plain element values
          // use a single column.
          const int cols = (mask & PER_ENOD) ? nodes_per_element[t] + 1 : 1;
          int& rcap = caps.num_elems_va[t][vi];
          int& ccap = caps.num_enods_va[t][vi];
          int r = grow_elems(pv->re->type[t], f->type, rows, rcap, cols, ccap, zero);
          if (r == -2) {
            VARNIX_ERROR(ERR_INVALID_TYPE, "Invalid variable type per element");
            return -1;
          }
          if (r > 0 && cplx) r = grow_elems(pv->ie->type[t], f->type, rows, rcap, cols, ccap, zero);
          // Only the failing element type is cleared; types handled earlier in the loop keep their
          // blocks and matching capacities.
          if (r < 0) {
            clear_elem_members(pv->re->type[t]);
            if (pv->ie) clear_elem_members(pv->ie->type[t]);
            rcap = ccap = 0;
            return -1;
          }
          rcap = std::max(rcap, rows);
          ccap = std::max(ccap, cols);
        }
      }
    } catch (const std::bad_alloc&) {
      VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
      return -1;
    }
    pv->flags &= ~PVAR_AVERAGED;
    if (skin) break;
  }
  return 1;
}

// Releases one record, from va for set 0 or vb for set 1. A missing part, skin or record counts as
// success, so callers can sweep over slots without testing first.
int inpvar_free(int slot, int skin, int v, int set) {
  if (set != 0 && set != 1) {
    VARNIX_ERROR(ERR_INVALID_TYPE, "Invalid PVAR declaration");
    return -1;
  }
  const Pass ps = pass_of(slot, skin);
  if (ps.rec == nullptr || v < 0) return 1;
  auto& table = set == 0 ? ps.rec->va : ps.rec->vb;
  const size_t vi = static_cast<size_t>(v);
  if (vi >= table.size() || !table[vi]) return 1;
  PVAR& pv = *table[vi];
  // Capacities go back to 0 along with the blocks, since a leftover value would describe storage
  // that is gone. If the capacity record does not reach v, the values are still released.
  if (ps.caps != nullptr && caps_cover(*ps.caps, v)) {
    VAR_CAPS& c = *ps.caps;
    (set == 0 ? c.num_nodes_va : c.num_nodes_vb)[vi] = 0;
    if (pv.re || pv.ie) {
      for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
        (set == 0 ? c.num_elems_va : c.num_elems_vb)[t][vi] = 0;
        (set == 0 ? c.num_enods_va : c.num_enods_vb)[t][vi] = 0;
      }
    }
  }
  // The hook must run before the reset, because the record's list of temporary iso files is
  // destroyed with it.
  if (store_hooks.delete_isofiles_var) store_hooks.delete_isofiles_var(slot, v);
  table[vi].reset();
  return 1;
}

// Redefines the scratch variable without allocating values. Success returns FIELD_VAR, which is 0,
// so callers must test for a negative result and not for zero. A given src makes the slot complex
// and lends its frequency.
int vars_merge_field(int type, int location, const FVAR* src) {
  if (type == CONSTANT || location == PER_CASE) {
    VARNIX_ERROR(ERR_INVALID_OPTION, "Constant and PER_CASE are invalid field options");
    return -1;
  }
  if (vars_init_slot(FIELD_VAR, src != nullptr ? 1 : 0, 0, 1) < 0) return -1;
  FVAR* f = var_entry(FIELD_VAR);
  if (f == nullptr) return -1;
  f->defined = 1;
  f->active = 0;
  f->origin = ORIGIN_FIELD;
  f->vref = static_cast<uint32_t>(location) & 0xFu;
  f->type = type;
  std::memset(f->name, 0, sizeof f->name);
  std::strcpy(f->name, "Field Variable");
  f->modl.tset = static_cast<uint32_t>(geom_tset_ids[0]) & 0x1FFu;
  if (src != nullptr) f->modl.freq = src->modl.freq;
  return FIELD_VAR;
}

// A change from scalar to vector at the nodes, for example, frees this record's old field values,
// redefines the variable and then allocates. With type and location unchanged, the definition
// stays and the blocks are reused.
int inpvar_alloc_field(int slot, int skin, int type, int location, const FVAR* src, int zero) {
  const FVAR* f = var_entry(FIELD_VAR);
  if (field_var_reset || f == nullptr || f->type != type || static_cast<int>(f->vref) != location) {
    field_var_reset = 0;
    const Pass ps = pass_of(slot, skin);
    if (ps.rec != nullptr && !ps.rec->va.empty() && ps.rec->va[0] && inpvar_free(slot, skin, FIELD_VAR, 0) < 0)
      return -1;
    if (vars_merge_field(type, location, src) < 0) return -1;
  }
  return inpvar_alloc(slot, skin, FIELD_VAR, location, zero) < 0 ? -1 : 1;
}

int var_location(int v, int* location) {
  *location = -1;
  const FVAR* f = var_entry(v);
  if (f == nullptr) return 0;
  *location = static_cast<int>(f->vref);
  return 1;
}

namespace {
int on_table(const std::vector<std::unique_ptr<PVAR>>& table, int v, int* location) {
  // The location is filled before the other tests, so a caller gets it even when the part has no
  // values; it is -1 for an unknown variable.
  if (!var_location(v, location)) return 0;
  const FVAR* f = var_entry(v);
  if (f->type == CONSTANT || static_cast<size_t>(v) >= table.size() || !table[static_cast<size_t>(v)]) return 0;
  const PVAR& pv = *table[static_cast<size_t>(v)];
  // Only the block matching the variable's own location counts. Other locations, PER_ENOD among
  // them, give 0 even if the record exists.
  if (*location == PER_NODE) return pv.rn ? 1 : 0;
  if (*location == PER_ELEM) return pv.re ? 1 : 0;
  return 0;
}
}  // namespace

int var_on_part(const PART* part, int v, int* location) {
  if (part == nullptr) {
    var_location(v, location);
    return 0;
  }
  return on_table(part->va, v, location);
}

int var_on_part_vb(const PART* part, int v, int* location) {
  if (part == nullptr) {
    var_location(v, location);
    return 0;
  }
  return on_table(part->vb, v, location);
}

int var_active_on_part(int slot, int v, int* location) {
  // Index 0, the field variable, is excluded. This return and the next leave *location untouched,
  // so the caller should set it beforehand.
  if (v < 1) return 0;
  const FVAR* f = var_entry(v);
  if (f == nullptr || !f->defined || !f->active) return 0;
  return var_on_part(part_at(slot), v, location);
}

// Looks at the modl flag alone, whereas inpvar_alloc uses meas for measured parts.
int var_is_complex(int v) {
  const FVAR* f = var_entry(v);
  if (f == nullptr || !f->modl.complex) return 0;
  return f->defined ? 1 : 0;
}

int anyundef_vars(int count, const int* list) {
  int any = 0;
  for (int i = 0; i < count; ++i) {
    const FVAR* f = var_entry(list[i]);
    if (f != nullptr && f->any_undef) any = 1;
  }
  return any;
}

void pvar_undef_status(int slot, int v, int* has_undefined, int* has_defined) {
  *has_undefined = 0;
  *has_defined = 0;
  const PART* p = part_at(slot);
  if (p == nullptr) return;
  const float step = get_tspan_cur_step(v, p->part_type == part_type_code::MEASURED ? 1 : 0);
  // An undefined time step makes the whole variable undefined on the part, whatever an earlier
  // load left in the record. Without a part or a record, both results stay 0.
  if (step == undef_value) {
    *has_undefined = 1;
    return;
  }
  if (v < 0 || static_cast<size_t>(v) >= p->va.size() || !p->va[static_cast<size_t>(v)]) return;
  *has_undefined = p->va[static_cast<size_t>(v)]->has_undefined;
  *has_defined = p->va[static_cast<size_t>(v)]->has_defined;
}

// Frees both time levels of either the part or its skin, so emptying a part completely takes two
// calls.
int inpvar_free_part(int slot, int which) {
  PART* p = part_at(slot);
  if (p == nullptr) return 1;
  PART* rec = which == 1 ? p->skin.get() : p;
  if (rec == nullptr) return 1;
  // The two tables may differ in length, so the loop runs to the longer one and checks each index
  // against its own table.
  const int top = static_cast<int>(std::max(rec->va.size(), rec->vb.size()));
  for (int v = 0; v < top; ++v) {
    if (static_cast<size_t>(v) < rec->va.size() && rec->va[static_cast<size_t>(v)] &&
        inpvar_free(slot, which, v, 0) < 0)
      return -1;
    if (static_cast<size_t>(v) < rec->vb.size() && rec->vb[static_cast<size_t>(v)] &&
        inpvar_free(slot, which, v, 1) < 0)
      return -1;
  }
  return 1;
}

int vars_free_var_values(int v) {
  if (v < 0) return 1;
  for (int slot = 0; slot < part_count && slot < MAXPART; ++slot) {
    if (part_at(slot) == nullptr) continue;
    // A deleted variable's index is handed out again: both time levels must go.
    for (int skin = 0; skin <= 1; ++skin)
      for (int set = 0; set <= 1; ++set)
        if (inpvar_free(slot, skin, v, set) < 0) return -1;
  }
  return 1;
}

// Releases no values; it only makes the next inpvar_alloc_field call define the field variable
// afresh.
void pvar_reset() { field_var_reset = 1; }

}  // namespace varnix
