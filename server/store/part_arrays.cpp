/*
 * Allocates, grows, shares, clears and releases the arrays of a part record, picked by an integer
 * kind. A call packs its arguments into a Request, passes the checks, and is sent by kind to the
 * routine for blocks, single lists, paired lists, row arrays or the search record. These routines
 * keep the larger of the held and the asked size, so a capacity is read back from the array
 * itself. Two holders may share one array, so a change in place first takes a private copy. A
 * failed allocation drops the array and returns -1: the old contents do not survive it.
 */
#include "server/store/part_arrays.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "server/core/error.h"
#include "server/store/element_types.h"

namespace varnix {

// Each entry owns its record and is null until one is stored there. The extra element makes
// MAXPART itself a valid slot.
std::array<std::unique_ptr<PALLOC>, MAXPART + 1> Palloc;

namespace {

// Indexed directly by PartArrayKind, so the order must follow the enumerators: entry 16 is
// SRCHG_A, entry 23 is BORDMATCH. The fixed size rejects a surplus name at compile time, but a
// missing one would leave a null pointer at the end.
constexpr const char* kKindNames[NUM_PART_ARRAY_KINDS] = {
    "MAPCOR",  "ELECON",    "ELEMAPC",      "ELEMAPT",   "ELEBORD",      "ELEFEAT",      "ELEID",        "PCOORD",
    "NODEID",  "BORDMAP",   "BORDMAP_ELEM", "FEATMAP",   "FEATMAP_ELEM", "UNDEV_COORDS", "UNDEV_SNORMS", "UNDEV_VERTEX",
    "SRCHG_A", "IBLANKING", "IJK_GRID",     "IJK_RGRID", "CONTRIB_FPN",  "FNODE_MAP",    "FELEM_MAP",    "BORDMATCH",
};

// How many entries the index of a kind may take (0: the kind takes no index).
int index_limit(int kind) {
  switch (kind) {
    case ELECON:
    case ELEMAPC:
    case ELEMAPT:
    case ELEID: return NUM_ELEMENT_TYPES;
    case ELEBORD: return NUM_BORDER_TYPES;
    case ELEFEAT: return NUM_FEATURE_TYPES;
    case IJK_GRID:
    case IJK_RGRID: return 3;
    // Callers read 0 as "do not look at the index", so a new indexed kind must be given a case
    // here or its index goes unchecked.
    default: return 0;
  }
}

// The first row stands for all of them, which holds as long as the rows have one common length;
// alloc_rows asks for them that way and inpart_share_coords checks it.
int row_cap(const Array2<float>& a) { return a.empty() ? 0 : static_cast<int>(a[0].size()); }

// Both range tests lean on the enumerators being consecutive: kinds 1 to 5 are blocks, and 13 to
// 15 join PCOORD as row arrays. Renumbering the enum changes what they select.
bool is_block_kind(int kind) { return kind >= ELECON && kind <= ELEFEAT; }
bool is_row_array_kind(int kind) { return kind == PCOORD || (kind >= UNDEV_COORDS && kind <= UNDEV_VERTEX); }

// The array's own message after a failed allocation step. sub picks, for the search
// record, the record (0), `elems` (1) or `qxyz` (2).
void array_message(const char* who, int kind, int index, int slot, int rows, bool grow, int sub) {
  // snprintf cuts a longer text to 111 characters and the terminator, so the buffer cannot
  // overflow.
  char m[112];
  // The growth wording is not the same for every kind; some cases below replace it with their own
  // spelling.
  const char* a = grow ? "Reallocating" : "Allocating";
  switch (kind) {
    case ELECON: std::snprintf(m, sizeof m, "%s Parts[%d]->ele_con[%d]", a, slot, index); break;
    case ELEMAPC:
      std::snprintf(m, sizeof m, "%s Parts[%d]->ele_map_c[%d]", grow ? "ReAllocating" : a, slot, index);
      break;
    case ELEMAPT: std::snprintf(m, sizeof m, "%s Parts[%d]->ele_map_t[%d]", a, slot, index); break;
    case ELEBORD: std::snprintf(m, sizeof m, "%s Parts[%d]->ele_con_border[%d]", a, slot, index); break;
    case ELEFEAT: std::snprintf(m, sizeof m, "%s Parts[%d]->ele_con_feature[%d]", a, slot, index); break;
    case ELEID: std::snprintf(m, sizeof m, "%s Parts[%d]->eleid[%d]", a, slot, index); break;
    case PCOORD: std::snprintf(m, sizeof m, "%s Parts[%d]->coords", a, slot); break;
    case NODEID: std::snprintf(m, sizeof m, "%s Parts[%d]->nodeid", a, slot); break;
    case BORDMAP: std::snprintf(m, sizeof m, "%s Parts[%d]->border_map", a, slot); break;
    case BORDMAP_ELEM: std::snprintf(m, sizeof m, "%s Parts[%d]->elem_border_parent_el*", a, slot); break;
    case FEATMAP: std::snprintf(m, sizeof m, "%s Parts[%d]->feature_map", a, slot); break;
    case FEATMAP_ELEM: std::snprintf(m, sizeof m, "%s Parts[%d]->elem_feature_parent_el*", a, slot); break;
    case UNDEV_COORDS: std::snprintf(m, sizeof m, "%s Parts[%d]->undev_coords", a, slot); break;
    case UNDEV_SNORMS: std::snprintf(m, sizeof m, "%s Parts[%d]->undev_snorms", a, slot); break;
    case UNDEV_VERTEX: std::snprintf(m, sizeof m, "%s Parts[%d]->undev_vertex", a, slot); break;
    case SRCHG_A:
      std::snprintf(m, sizeof m, "%s Parts[%d]->srchg%s", a, slot, sub == 1 ? "->elems" : sub == 2 ? "->qxyz" : "");
      break;
    case IBLANKING: std::snprintf(m, sizeof m, "%s Parts[%d]->iblank", a, slot); break;
    case IJK_GRID:
      std::snprintf(m, sizeof m, "%s Parts[%d]->ijk[%d].grid", grow ? "ReAllocating" : a, slot, index);
      break;
    case IJK_RGRID:
      std::snprintf(m, sizeof m, "%s Parts[%d]->ijk[%d].rgrid", grow ? "ReAllocating" : a, slot, index);
      break;
    case FNODE_MAP:
      std::snprintf(m, sizeof m, "%s Parts[%d]->fnode_map by row=%d", grow ? "Re-allocating" : a, slot, rows);
      break;
    case BORDMATCH: std::snprintf(m, sizeof m, "%s Parts[%d]->border_match", a, slot); break;
    default: std::snprintf(m, sizeof m, "%s Parts[%d]", a, slot); break;
  }
  report_error(who, __FILE__, __LINE__, ERR_MEMORY, m);
}

// One request on its way from a public entry point to the routine for its kind. The kind decides
// what the sizes mean: a list takes rows as its entry count and ignores cols, while a neighbour
// map has sides as rows and elements as cols. who is a bare pointer kept for error reports, so it
// must outlive the request; the callers here pass string literals.
struct Request {
  const char* who;
  int slot, kind, index, rows, cols, zero;
  // A skin request reports only the allocator's own block, under the array's name.
  bool skin = false;
  // The caller writes every asked cell before one is read: a fresh array is not zeroed
  // (a reused one is cleared as zero asks).
  bool whole = false;
  void fail(bool grow, int sub = 0) const {
    if (!skin) array_message(who, kind, index, slot, rows, grow, sub);
  }
};

// A shared array (second time level) that is about to change in place gets its own
// copy, so the other level keeps its values.
template <class A>
bool make_private(SharedArray<A>& f) {
  // An array with a single holder is changed where it is, so it costs no memory and does not ask
  // for an injected failure.
  if (!f.shared()) return true;
  try {
    if (alloc_injected_failure()) throw std::bad_alloc();
    f.writable();
    return true;
  } catch (const std::bad_alloc&) {
    // The field still refers to the shared array at this point. Callers must not write to it after
    // false; they drop the field and report.
    return false;
  }
}

// These overload pairs let one allocation routine serve an array held through SharedArray and one
// held directly; the SharedArray form is the more specialised and wins where both match. This form
// dereferences, so the array must exist.
template <class A>
A& field_of(SharedArray<A>& f) {
  return *f;
}
template <class A>
A& field_of(A& f) {
  return f;
}
template <class A>
bool present(const SharedArray<A>& f) {
  // A holder can be set and still refer to an empty array. Both cases count as absent, so the
  // allocators treat them as a first allocation.
  return static_cast<bool>(f) && !f->empty();
}
template <class A>
bool present(const A& f) {
  return !f.empty();
}
template <class A>
void drop(SharedArray<A>& f) {
  f.reset();
}
template <class A>
void drop(A& f) {
  // The temporary takes over the old storage and frees it at the end of the statement.
  A().swap(f);
}
template <class T>
void drop(FastArray2<T>& f) {
  f.clear();
}
template <class A>
A& fresh(SharedArray<A>& f) {
  return f.make();
}
template <class A>
A& fresh(A& f) {
  return f;
}
template <class A>
bool make_private(A&) {
  // A directly held array has no second holder, so there is nothing to copy and this cannot fail.
  return true;
}

template <class T>
void zero_rect(FastArray2<T>& a, int rows, int cols) {
  // Clamping to the array's own extent keeps the fill inside the block even when the request is
  // larger in one direction.
  rows = std::min(rows, a.rows);
  cols = std::min(cols, a.cols);
  for (int r = 0; r < rows; ++r) std::fill(a[r], a[r] + cols, T{});
}

// Connectivity-like blocks (kinds 1, 4, 5): capacity in rows. A request wider than the
// block re-strides it, so rows never run into each other; old rows keep their values.
// Neighbour maps (kinds 2, 3): capacity in columns; a larger request is made anew and
// zeroed, since their builder always fills them afresh.
template <class F>
int alloc_block(F& f, const Request& q) {
  using A = std::remove_reference_t<decltype(field_of(f))>;
  // Decides two things further down: how far a row is cleared, and whether old rows are carried
  // into a larger block.
  const bool maps = q.kind == ELEMAPC || q.kind == ELEMAPT;
  try {
    if (!present(f)) {
      A& a = fresh(f);
      if (D2FASTCALLOC(a, q.rows, q.cols, q.who) < 0) {
        drop(f);
        q.fail(false);
        return -1;
      }
      return 1;
    }
  } catch (const std::bad_alloc&) {
    // When fresh throws, the helper has not run and has reported nothing, so its message is issued
    // here ahead of the array's own. The branch above needs only the latter.
    drop(f);
    detail::alloc_failed(std::source_location::current(), q.who, "D2FASTCALLOC(row*col) memory allocation failed.");
    q.fail(false);
    return -1;
  }
  A& old = field_of(f);
  // Both dimensions must fit. A held block of 100 x 4 serves a request of 50 x 3 as it stands,
  // with its stride of 4, so callers must step by the array's cols and not by the number they
  // asked for.
  if (q.rows <= old.rows && q.cols <= old.cols) {
    if (q.zero) {
      if (!make_private(f)) {
        drop(f);
        detail::alloc_failed(std::source_location::current(), q.who,
                             "D2FASTREALLOC(ptemp) memory reallocation failed.");
        q.fail(true);
        return -1;
      }
      // The reference is taken again because make_private may have given the field another array;
      // writing through old could then reach the other holder's values.
      A& a = field_of(f);
      // The maps are filled per side row, so each asked row is cleared over the asked
      // elements; a connectivity row is cleared over its whole stride.
      zero_rect(a, q.rows, maps ? q.cols : a.cols);
    }
    return 1;
  }
  A grown;
  // Each dimension takes its own maximum, so growing one does not shrink the other: 100 x 4 held
  // and 50 x 8 asked gives 100 x 8.
  if (D2FASTREALLOC(grown, std::max(q.rows, old.rows), std::max(q.cols, old.cols), q.who) < 0) {
    drop(f);
    q.fail(true);
    return -1;
  }
  if (!maps) {
    // Rows are copied one at a time because the strides differ: going from 4 to 8 columns, row 1
    // moves from cell 4 to cell 8. This has to happen before the field is reassigned, since old
    // refers to the array it replaces.
    for (int r = 0; r < old.rows; ++r) std::copy(old[r], old[r] + old.cols, grown[r]);
    if (q.zero) zero_rect(grown, q.rows, grown.cols);
  }
  try {
    // This path needs no make_private: the old block is only read and then replaced, not written
    // in place.
    fresh(f) = std::move(grown);
  } catch (const std::bad_alloc&) {
    drop(f);
    q.fail(true);
    return -1;
  }
  return 1;
}

// 1-D kinds: capacity in entries; growth keeps the old entries and zeroes the new ones.
template <class F>
int alloc_1d(F& f, const Request& q) {
  using A = std::remove_reference_t<decltype(field_of(f))>;
  try {
    if (!present(f)) {
      A& a = fresh(f);
      const size_t n = static_cast<size_t>(q.rows);
      if ((q.whole ? D1ALLOC_WHOLE(a, n, q.who) : D1CALLOC(a, n, q.who)) < 0) {
        drop(f);
        q.fail(false);
        return -1;
      }
      return 1;
    }
    // A private copy is taken only if the list will grow or be cleared. A request that already
    // fits leaves the sharing intact.
    if (static_cast<size_t>(q.rows) > field_of(f).size() || q.zero) {
      if (!make_private(f)) throw std::bad_alloc();
    }
  } catch (const std::bad_alloc&) {
    // Tells the two sources of the exception apart: a first allocation leaves the field absent, a
    // failed private copy leaves it present. It must be read before drop, which makes the field
    // absent in both cases.
    const bool grow = present(f);
    drop(f);
    detail::alloc_failed(std::source_location::current(), q.who,
                         grow ? "D1REALLOC memory reallocation failed." : "D1CALLOC memory allocation failed.");
    q.fail(grow);
    return -1;
  }
  A& a = field_of(f);
  if (static_cast<size_t>(q.rows) > a.size()) {
    if (D1REALLOC(a, static_cast<size_t>(q.rows), q.who) < 0) {
      drop(f);
      q.fail(true);
      return -1;
    }
  }
  // Clears the asked entries and no more: with 100 held and 40 asked, entries 0 to 39 become zero
  // and 40 to 99 keep their values.
  if (q.zero) std::fill(a.begin(), a.begin() + q.rows, typename A::value_type{});
  return 1;
}

// Ids: a request the array holds already changes no entry, so numbers a build left
// pending stay so; any other is served on the written array.
int alloc_1d(PartIds& f, const Request& q) {
  if (!f.empty() && static_cast<size_t>(q.rows) <= f.size() && !q.zero) return 1;
  // Noted before the call, because after a successful allocation the list is no longer empty and a
  // first allocation could not be told from growth.
  const bool taken = f.empty();
  const int r = alloc_1d(f.array(), q);
  if (r > 0 && taken) f.mark_fresh();
  return r;
}
void drop(PartIds& f) { f.release(); }

// Row arrays (coordinates, undeveloped surface): capacity in columns.
template <class F>
int alloc_rows(F& f, const Request& q) {
  using A = Array2<float>;
  try {
    if (!present(f)) {
      A& a = fresh(f);
      const size_t rows = static_cast<size_t>(q.rows), cols = static_cast<size_t>(q.cols);
      if ((q.whole ? D2ALLOC_WHOLE(a, rows, cols, q.who) : D2CALLOC(a, rows, cols, q.who)) < 0) {
        drop(f);
        q.fail(false);
        return -1;
      }
      return 1;
    }
  } catch (const std::bad_alloc&) {
    drop(f);
    detail::alloc_failed(std::source_location::current(), q.who, "D2CALLOC(cols) memory allocation failed.");
    q.fail(false);
    return -1;
  }
  // Read as a number before any private copy or growth, so the comparison below does not depend on
  // which array the field refers to later.
  const size_t cap = row_cap(field_of(f));
  const size_t rows = std::max(field_of(f).size(), static_cast<size_t>(q.rows));
  const size_t cols = std::max(cap, static_cast<size_t>(q.cols));
  // Holding 3 x 101, a request for 3 x 51 changes nothing, while 3 x 201 grows the rows to 201
  // columns. A shared array is copied before either growth or clearing.
  const bool grow = rows > field_of(f).size() || cols > cap;
  if ((grow || q.zero) && !make_private(f)) {
    drop(f);
    detail::alloc_failed(std::source_location::current(), q.who, "D2REALLOC(cols) memory reallocation failed.");
    q.fail(true);
    return -1;
  }
  // Taken after make_private, so the growth and the clearing act on this part's own copy.
  A& a = field_of(f);
  if (grow) {
    if (D2REALLOC(a, rows, cols, q.who) < 0) {
      drop(f);
      q.fail(true);
      return -1;
    }
  }
  if (q.zero)
    for (int r = 0; r < q.rows; ++r)
      std::fill(a[static_cast<size_t>(r)].begin(), a[static_cast<size_t>(r)].begin() + q.cols, 0.0f);
  return 1;
}

// The search record with its two arrays, under one capacity in entries.
int alloc_srchg(SharedArray<SRCHG>& f, const Request& q) {
  const size_t n = static_cast<size_t>(q.rows);
  // Only a null record is built from nothing. The record and its two arrays are made in three
  // steps, and a failure in any of them drops the whole record, so no half-built one is left
  // behind.
  if (!f) {
    try {
      if (alloc_injected_failure()) throw std::bad_alloc();
      f.make();
    } catch (const std::bad_alloc&) {
      f.reset();
      detail::alloc_failed(std::source_location::current(), q.who, "D1CALLOC memory allocation failed.");
      q.fail(false, 0);
      return -1;
    }
    if (D1CALLOC(f->elems, n, q.who) < 0) {
      f.reset();
      q.fail(false, 1);
      return -1;
    }
    if (D2CALLOC(f->qxyz, 2, n, q.who) < 0) {
      f.reset();
      q.fail(false, 2);
      return -1;
    }
    return 1;
  }
  // The size of elems speaks for both arrays, since they are created and grown to the same n.
  const bool grow = n > f->elems.size();
  if (grow || q.zero) {
    try {
      if (!make_private(f)) throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
      f.reset();
      detail::alloc_failed(std::source_location::current(), q.who, "D1REALLOC memory reallocation failed.");
      q.fail(true, 1);
      return -1;
    }
  }
  if (grow) {
    if (D1REALLOC(f->elems, n, q.who) < 0) {
      f.reset();
      q.fail(true, 1);
      return -1;
    }
    // If this second step fails, elems is already larger than qxyz. Dropping the whole record
    // keeps the shared capacity true.
    if (D2REALLOC(f->qxyz, 2, n, q.who) < 0) {
      f.reset();
      q.fail(true, 2);
      return -1;
    }
  }
  if (q.zero) {
    std::fill(f->elems.begin(), f->elems.begin() + q.rows, SRCH_ELEM{});
    for (auto& row : f->qxyz) std::fill(row.begin(), row.begin() + q.rows, 0u);
  }
  return 1;
}

// Two parallel 1-D arrays under one capacity: both grow to the same count, and a failure
// of either drops both.
template <class A, class B>
int alloc_pair(A& a, B& b, const Request& q) {
  // alloc_1d has already dropped the list it failed on, so only the partner remains to be dropped.
  if (alloc_1d(a, q) < 0) {
    drop(b);
    return -1;
  }
  if (alloc_1d(b, q) < 0) {
    drop(a);
    return -1;
  }
  return 1;
}

// Uses index without testing it, so the caller must have checked it against the kind's range
// first.
int alloc_on_record(PART& p, const Request& q) {
  const size_t i = static_cast<size_t>(q.index);
  switch (q.kind) {
    case ELECON: return alloc_block(p.ele_con[i], q);
    case ELEMAPC: return alloc_block(p.ele_map_c[i], q);
    case ELEMAPT: return alloc_block(p.ele_map_t[i], q);
    case ELEBORD: return alloc_block(p.ele_con_border[i], q);
    case ELEFEAT: return alloc_block(p.ele_con_feature[i], q);
    case ELEID: return alloc_1d(p.eleid[i], q);
    // The generation changes before the allocation and whatever its outcome, so copies gathered
    // earlier are retaken even when the request fitted or failed.
    case PCOORD: part_coords_changed(p); return alloc_rows(p.coords, q);
    case NODEID: return alloc_1d(p.nodeid, q);
    case BORDMAP: return alloc_1d(p.border_map, q);
    case BORDMAP_ELEM: return alloc_pair(p.elem_border_parent_el, p.elem_border_parent_type, q);
    case FEATMAP: return alloc_1d(p.feature_map, q);
    case FEATMAP_ELEM: return alloc_pair(p.elem_feature_parent_el, p.elem_feature_parent_type, q);
    case UNDEV_COORDS: return alloc_rows(p.undev_coords, q);
    case UNDEV_SNORMS: return alloc_rows(p.undev_snorms, q);
    case UNDEV_VERTEX: return alloc_rows(p.undev_vertex, q);
    case SRCHG_A: return alloc_srchg(p.srchg, q);
    case IBLANKING: return alloc_1d(p.iblank, q);
    case IJK_GRID: return alloc_1d(p.ijk[i].grid, q);
    case IJK_RGRID: return alloc_1d(p.ijk[i].rgrid, q);
    case FNODE_MAP:
      // Both fields are reset on every request, even one that fits, so nothing they said about the
      // earlier contents carries over to what the caller writes next.
      p.fnode_map_identity = false;
      p.fnode_map_run = -1;
      return alloc_1d(p.fnode_map, q);
    case BORDMATCH: return alloc_1d(p.border_match, q);
    default: return 1;
  }
}

// The checks every request passes before anything is allocated.
int check_request(const Request& q) {
  // Must come first, because the kind indexes the name table just below.
  if (q.kind < 0 || q.kind >= NUM_PART_ARRAY_KINDS) {
    report_errorf(q.who, __FILE__, __LINE__, ERR_INVALID_OPTION, "Unknown part array kind %d", q.kind);
    return -1;
  }
  const char* name = kKindNames[q.kind];
  if (q.rows <= 0) {
    report_errorf(q.who, __FILE__, __LINE__, ERR_INVALID_OPTION, "%s row <= 0", name);
    return -1;
  }
  // No array is allocated for these kinds. The 0 makes alloc_in_part answer 1 without allocating;
  // a row count of zero or less has still been refused above.
  if (q.kind == MAPCOR || q.kind == CONTRIB_FPN || q.kind == FELEM_MAP) return 0;
  if ((is_block_kind(q.kind) || is_row_array_kind(q.kind)) && q.cols <= 0) {
    report_errorf(q.who, __FILE__, __LINE__, ERR_INVALID_OPTION, "%s col <= 0", name);
    return -1;
  }
  const int lim = index_limit(q.kind);
  if (lim > 0 && (q.index < 0 || q.index >= lim)) {
    report_errorf(q.who, __FILE__, __LINE__, ERR_INVALID_OPTION, "%s index %d out of range", name, q.index);
    return -1;
  }
  // The product is formed in 64 bits: 50000 x 50000 is 2500000000, above the int limit of
  // 2147483647, and would overflow before it could be compared. Kinds without columns count their
  // rows alone.
  const long long cells =
      static_cast<long long>(q.rows) * (is_block_kind(q.kind) || is_row_array_kind(q.kind) ? q.cols : 1);
  if (cells > INT_MAX) {
    report_errorf(q.who, __FILE__, __LINE__, ERR_INVALID_OPTION, "%s row*col too large", name);
    return -1;
  }
  return 1;
}

}  // namespace

const char* part_array_kind_name(int kind) {
  // An unknown kind gives a null pointer, which the caller must test before printing it.
  return kind >= 0 && kind < NUM_PART_ARRAY_KINDS ? kKindNames[kind] : nullptr;
}

namespace {
// The common path of both public allocators: find the part, check the request, then allocate. The
// part is looked up first, so an undefined slot is reported even when the kind is wrong too.
int alloc_in_part(int slot, const Request& q) {
  PART* p = part_at(slot);
  if (p == nullptr) {
    report_errorf(q.who, __FILE__, __LINE__, ERR_INVALID_TYPE, "Undefined Part[%d]", slot);
    return -1;
  }
  const int ok = check_request(q);
  if (ok <= 0) return ok < 0 ? -1 : 1;
  return alloc_on_record(*p, q);
}
}  // namespace

int inpart_alloc(int slot, int kind, int index, int rows, int cols, int zero) {
  return alloc_in_part(slot, Request{"inpart_alloc", slot, kind, index, rows, cols, zero});
}

int inpart_alloc_whole(int slot, int kind, int index, int rows, int cols) {
  // zero stays 1 so that a reused array is cleared, while whole lets a fresh list or row array
  // skip zeroing. The block kinds and the search record do not look at whole.
  return alloc_in_part(slot, Request{"inpart_alloc", slot, kind, index, rows, cols, 1, false, true});
}

namespace {
// Gives field the array `from` in place of the one request q would take and fill with
// the same cells: counted, and failing, as that allocation (block_message is its
// helper's message).
template <class A>
int share_array(SharedArray<A>& field, const SharedArray<A>& from, const Request& q, const char* block_message) {
  if (check_request(q) < 0) return -1;
  try {
    // Asked once, although no cells are allocated, so that an injected failure can strike here as
    // it would in the allocation this replaces.
    if (alloc_injected_failure()) throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
    field.reset();
    detail::alloc_failed(std::source_location::current(), q.who, block_message);
    q.fail(false);
    return -1;
  }
  // From here on the field and the source refer to one array; make_private splits them before this
  // allocator changes it.
  field.share_from(from);
  return 1;
}
}  // namespace

int inpart_share_elements(int slot, int type, const SharedArray<FastArray2<int32_t>>& rows) {
  PART* p = part_at(slot);
  // The slot and type tests stand first because the later ones dereference the part and index by
  // type. A 0 leaves the part as it was, and no error is reported.
  if (p == nullptr || type < 0 || type >= NUM_ELEMENT_TYPES || !rows || rows->empty() ||
      rows->cols != nodes_per_element[type] || present(p->ele_con[type]))
    return 0;
  return share_array(p->ele_con[type], rows, Request{"inpart_alloc", slot, ELECON, type, rows->rows, rows->cols, 1},
                     "D2FASTCALLOC(row*col) memory allocation failed.");
}

int inpart_share_coords(int slot, const SharedArray<Array2<float>>& rows) {
  PART* p = part_at(slot);
  if (p == nullptr || !rows || rows->size() != 3 || present(p->coords)) return 0;
  const size_t n = (*rows)[0].size();
  // Three rows of one length are required, with at least two entries, which is one node plus the
  // extra entry. The int test protects the cast below; check_request then bounds all three rows
  // together, so 800000000 entries each, 2400000000 cells, gives -1.
  if (n < 2 || n > static_cast<size_t>(INT_MAX) || (*rows)[1].size() != n || (*rows)[2].size() != n) return 0;
  const int r = share_array(p->coords, rows, Request{"inpart_alloc", slot, PCOORD, 0, 3, static_cast<int>(n), 1},
                            "D2CALLOC(cols) memory allocation failed.");
  // Runs on success and failure alike, since share_array may have set or reset the coordinates.
  part_coords_changed(*p);
  return r;
}

namespace {
// The name a skin array's failure block carries.
const char* skin_array_name(int kind) {
  switch (kind) {
    case ELECON: return "ele_con";
    case ELEMAPC: return "ele_map_c";
    case ELEMAPT: return "ele_map_t";
    case PCOORD: return "coords:skinpart_alloc";
    default: return "srchg->elems";
  }
}

// Whether a skin array already has room for the request (its capacity, in the unit the
// kind counts, covers it), so that a zero size can still be served.
bool skin_request_fits(const PART& s, int kind, int type, int a, int b) {
  const size_t t = static_cast<size_t>(type);
  switch (kind) {
    // With 500 x 4 held, a request of 0 x 4 fits and is served; with no block held the same
    // request is refused.
    case ELECON: return s.ele_con[t] && s.ele_con[t]->rows > 0 && a <= s.ele_con[t]->rows && b <= s.ele_con[t]->cols;
    case ELEMAPC:
      return s.ele_map_c[t] && s.ele_map_c[t]->cols > 0 && b <= s.ele_map_c[t]->cols && a <= s.ele_map_c[t]->rows;
    case ELEMAPT:
      return s.ele_map_t[t] && s.ele_map_t[t]->cols > 0 && b <= s.ele_map_t[t]->cols && a <= s.ele_map_t[t]->rows;
    case PCOORD:
      return s.coords && row_cap(*s.coords) > 0 && b <= row_cap(*s.coords) &&
             static_cast<size_t>(a) <= s.coords->size();
    case SRCHG_A: return s.srchg && !s.srchg->elems.empty() && static_cast<size_t>(a) <= s.srchg->elems.size();
    default: return false;
  }
}
}  // namespace

// Also known as alloc_part_table: the one allocator of a skin record's arrays.
int skinpart_alloc(PART* record, int slot, int kind, int type, int a, int b, int zero) {
  if (record == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_TYPE, "Undefined Part[%d]", slot);
    return -1;
  }
  // Other kinds leave before their sizes are looked at, so they get 0 even with negative
  // arguments.
  if (kind != ELECON && kind != ELEMAPC && kind != ELEMAPT && kind != PCOORD && kind != SRCHG_A) return 0;
  if ((kind == ELECON || kind == ELEMAPC || kind == ELEMAPT) && (type < 0 || type >= NUM_ELEMENT_TYPES)) {
    VARNIX_ERRORF(ERR_INVALID_OPTION, "%s index %d out of range", kKindNames[kind], type);
    return -1;
  }
  // max keeps the bound on a in force when b is 0, as it may be for the search record, whose size
  // is a alone.
  if (a < 0 || b < 0 || static_cast<long long>(a) * std::max(b, 1) > INT_MAX) {
    VARNIX_ERRORF(ERR_INVALID_OPTION, "%s row*col too large", kKindNames[kind]);
    return -1;
  }
  // The last value sets skin, which silences the array's own message; reports then carry the name
  // given here as who.
  const Request q{skin_array_name(kind), slot, kind, type, a, b, zero, true};
  // A zero size is served only by an array that is already large enough.
  if (a == 0 || (b == 0 && kind != SRCHG_A)) return skin_request_fits(*record, kind, type, a, b) ? 1 : -1;
  // check_request is not called on this path; the kind, type and size tests above take its place.
  return alloc_on_record(*record, q);
}

void inpart_dealloc(int slot, int kind, int index) {
  PART* p = part_at(slot);
  if (p == nullptr) return;
  const int lim = index_limit(kind);
  if (lim > 0 && (index < 0 || index >= lim)) return;
  // For a kind without an index this may convert an arbitrary number, but i is then not used.
  const size_t i = static_cast<size_t>(index);
  switch (kind) {
    case ELECON: p->ele_con[i].reset(); break;
    case ELEMAPC: p->ele_map_c[i].reset(); break;
    case ELEMAPT: p->ele_map_t[i].reset(); break;
    case ELEBORD: p->ele_con_border[i].clear(); break;
    case ELEFEAT: p->ele_con_feature[i].clear(); break;
    case ELEID: drop(p->eleid[i]); break;
    case PCOORD:
      p->coords.reset();
      // A release counts as a change too, so a copy of the old coordinates no longer matches the
      // part.
      part_coords_changed(*p);
      break;
    case NODEID: drop(p->nodeid); break;
    case BORDMAP: drop(p->border_map); break;
    case BORDMAP_ELEM:
      drop(p->elem_border_parent_el);
      drop(p->elem_border_parent_type);
      break;
    case FEATMAP: drop(p->feature_map); break;
    case FEATMAP_ELEM:
      drop(p->elem_feature_parent_el);
      drop(p->elem_feature_parent_type);
      break;
    case UNDEV_COORDS: drop(p->undev_coords); break;
    case UNDEV_SNORMS: drop(p->undev_snorms); break;
    case UNDEV_VERTEX: drop(p->undev_vertex); break;
    case SRCHG_A: p->srchg.reset(); break;
    case IBLANKING: p->iblank.reset(); break;
    case IJK_GRID: p->ijk[i].grid.reset(); break;
    case IJK_RGRID: p->ijk[i].rgrid.reset(); break;
    case FNODE_MAP:
      drop(p->fnode_map);
      p->fnode_map_identity = false;
      p->fnode_map_run = -1;
      break;
    case BORDMATCH: drop(p->border_match); break;
    default: break;
  }
}

namespace {
template <class A>
int size_of(const SharedArray<A>& f) {
  return f ? static_cast<int>(f->size()) : 0;
}
template <class A>
int size_of(const A& f) {
  return static_cast<int>(f.size());
}
template <class T>
int rows_of(const SharedArray<FastArray2<T>>& f) {
  return f ? f->rows : 0;
}
template <class T>
int cols_of(const SharedArray<FastArray2<T>>& f) {
  return f ? f->cols : 0;
}
}  // namespace

// Reads the array sizes and changes nothing. The unit follows the kind: a 6 x 1000 neighbour map
// gives 1000, a 1000 x 4 connectivity block gives 1000 as well.
int inpart_capacity(const PART* p, int kind, int index) {
  if (p == nullptr) return -1;
  const int lim = index_limit(kind);
  if (lim > 0 && (index < 0 || index >= lim)) return -1;
  const size_t i = static_cast<size_t>(index);
  switch (kind) {
    case ELECON: return rows_of(p->ele_con[i]);
    case ELEMAPC: return cols_of(p->ele_map_c[i]);
    case ELEMAPT: return cols_of(p->ele_map_t[i]);
    case ELEBORD: return p->ele_con_border[i].rows;
    case ELEFEAT: return p->ele_con_feature[i].rows;
    case ELEID: return size_of(p->eleid[i]);
    case PCOORD: return p->coords ? row_cap(*p->coords) : 0;
    case NODEID: return size_of(p->nodeid);
    case BORDMAP: return size_of(p->border_map);
    // The first list answers for the pair, as alloc_pair brings both to the same count.
    case BORDMAP_ELEM: return size_of(p->elem_border_parent_el);
    case FEATMAP: return size_of(p->feature_map);
    case FEATMAP_ELEM: return size_of(p->elem_feature_parent_el);
    case UNDEV_COORDS: return row_cap(p->undev_coords);
    case UNDEV_SNORMS: return row_cap(p->undev_snorms);
    case UNDEV_VERTEX: return row_cap(p->undev_vertex);
    case SRCHG_A: return p->srchg ? static_cast<int>(p->srchg->elems.size()) : 0;
    case IBLANKING: return size_of(p->iblank);
    case IJK_GRID: return size_of(p->ijk[i].grid);
    case IJK_RGRID: return size_of(p->ijk[i].rgrid);
    case FNODE_MAP: return size_of(p->fnode_map);
    case BORDMATCH: return size_of(p->border_match);
    // Known kinds with no array in the record answer 0, which keeps them apart from the -1 of an
    // unknown kind.
    case MAPCOR:
    case CONTRIB_FPN:
    case FELEM_MAP: return 0;
    default: return -1;
  }
}

void part_coords_changed(PART& record) {
  // One counter for all parts: a part made later in the same slot never meets a copy
  // taken from its predecessor's coordinates.
  static uint64_t last_generation = 0;
  // Incremented before use, so the first generation handed out is 1.
  record.coords_generation = ++last_generation;
}

}  // namespace varnix
