/*
 * Keeps typed scratch arrays in global state and reuses their storage between requests.
 * Allocation, release and capacity of the 1-D kinds pass through one switch from kind number to
 * array, which hands a generic callback the array and its error tag; the 2-D kind 0 is handled
 * ahead of that switch. The feature arrays take a separate path with a stricter rule: a refused
 * count drops the array instead of leaving it as it was.
 */
#include "server/store/scratch_pool.h"

#include <algorithm>

namespace varnix {

temp_array_set temp_arrays;
cbuf_t Cbuf;

namespace {

// Calls f(array, form) with the 1-D array of the kind; -1 for kind 0, the hash kinds
// and numbers outside the pool.
template <class F>
int with_1d_kind(int kind, F&& f) {
  temp_array_set& t = temp_arrays;
  switch (kind) {
    case T_NEWID: return f(t.newid, "TA_D1");
    case T_NID: return f(t.nid, "TA_D1");
    case T_SCAL5: return f(t.scal5, "TA_D1");
    case T_SCAL3: return f(t.scal3, "TA_D1");
    case T_SCAL4: return f(t.scal4, "TA_D1");
    case T_TMPELECON: return f(t.tmpelecon, "TA_D1");
    case T_SCAL: return f(t.scal, "TA_D1");
    case T_SCAL7: return f(t.scal7, "TA_D1");
    case T_SCAL8: return f(t.scal8, "TA_D1");
    case T_SCAL6: return f(t.scal6, "TA_D1");
    case T_SCAL2: return f(t.scal2, "TA_D1");
    case T_GCOORD: return f(t.gcoord, "TA_D1_SLOOP");
    case T_SCLR: return f(t.sclr, "TA_D1_STR");
    case T_VCTR: return f(t.vctr, "TA_D1_SLOOP");
    case T_FLINT: return f(t.flint, "TA_D1");
    case T_DCOMP1:
    case T_DCOMP2:
    case T_DCOMP3:
    case T_DCOMP4:
    case T_DCOMP5:
    // The index relies on the six kind numbers being consecutive: T_DCOMP4 is 22, so it selects
    // dcomp[22 - 19], the fourth array. The T_INT kinds below work the same way.
    case T_DCOMP6: return f(t.dcomp[kind - T_DCOMP1], "TA_D1");
    case T_UNUSED25: return f(t.unused25, "TA_D1");
    case T_INT1:
    case T_INT2:
    case T_INT3:
    case T_INT4:
    case T_INT5: return f(t.int_[kind - T_INT1], "TA_D1");
    case T_UNUSED31: return f(t.unused31, "TA_D1_STR");
    case T_SHORT1: return f(t.short1, "TA_D1");
    default: return -1;
  }
}

}  // namespace

int scratch_grow_2d(FastArray2<float>& a, int rows, int cols, int zero_fill, const char* form) {
  // A refused shape returns before the array is touched, so its contents and capacity survive; a
  // failed growth further down empties it.
  if (rows < 0 || cols < 0) {
    VARNIX_ERROR_NAMED(form, ERR_MEMORY, "Allocating negative memory");
    return -1;
  }
  if (rows == 0 || cols == 0) {
    VARNIX_ERROR_NAMED(form, ERR_MEMORY, "Allocating zero memory");
    return -1;
  }
  if (a.empty() || a.rows == 0 || a.cols == 0) {
    if (D2FASTCALLOC(a, rows, cols, form) < 0) {
      VARNIX_ERROR_NAMED(form, ERR_MEMORY, "Allocating (type*) memory");
      return -1;
    }
    return 1;
  }
  // One dimension too small is enough to reshape, and the other may shrink with it: a 10 x 3 block
  // asked for 4 x 6 becomes 4 x 6 and keeps min(10, 4) * min(3, 6) = 12 cells. Since those move
  // flat, a changed column count puts old values at other row and column positions: old cell (1,
  // 0) lands at (0, 3).
  if (rows > a.rows || cols > a.cols) {
    FastArray2<float> fresh;
    if (D2FASTREALLOC(fresh, rows, cols, form) < 0) {
      a.clear();
      VARNIX_ERROR_NAMED(form, ERR_MEMORY, "ReAllocating (type*) memory");
      return -1;
    }
    // The leading cells move flat, in block order, as the old layout held them.
    size_t keep = static_cast<size_t>(std::min(a.rows, rows)) * static_cast<size_t>(std::min(a.cols, cols));
    std::copy_n(a.block.begin(), keep, fresh.block.begin());
    a = std::move(fresh);
    if (zero_fill) std::fill(a.block.begin(), a.block.end(), 0.0f);
    return 1;
  }
  // Cleared row by row because the stride is the column capacity, which may exceed cols; cells
  // outside the asked shape keep their values.
  if (zero_fill)
    for (int r = 0; r < rows; ++r) std::fill_n(a[r], cols, 0.0f);
  return 1;
}

int temp_array_alloc(int kind, int rows, int cols, int zero_fill) {
  if (kind == T_COORD) return scratch_grow_2d(temp_arrays.coord, rows, cols, zero_fill, "TA_D2FAST");
  int rc = with_1d_kind(kind, [&](auto& a, const char* form) { return scratch_grow_1d(a, rows, zero_fill, form); });
  // A growth that failed also arrives here as -1 but has reported itself already, so the extra
  // block is kept for numbers the switch does not know.
  if (rc == -1 && (kind < 0 || kind >= TEMP_ARRAY_KINDS || (kind >= T_HASH_TABLE && kind <= T_HASH_AVAIL)))
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Scratch array kind %d is not a pool kind.", kind);
  return rc;
}

void temp_array_free(int kind) {
  if (kind == T_COORD) {
    temp_arrays.coord.clear();
    return;
  }
  with_1d_kind(kind, [](auto& a, const char*) {
    // Swapping with an empty temporary gives the storage back, and the capacity then reads 0.
    // Pointers taken from the array earlier must not be used afterwards.
    std::remove_reference_t<decltype(a)>().swap(a);
    return 1;
  });
}

long temp_array_capacity(int kind) {
  if (kind == T_COORD) return static_cast<long>(temp_arrays.coord.block.size());
  long cap = 0;
  with_1d_kind(kind, [&](auto& a, const char*) {
    cap = static_cast<long>(a.size());
    return 1;
  });
  return cap;
}

int TA_D1_CHAR(int count) {
  if (count < 0) {
    VARNIX_ERROR_NAMED("TA_D1_CHAR", ERR_MEMORY, "Allocating negative memory");
    return -1;
  }
  if (count == 0) {
    VARNIX_ERROR_NAMED("TA_D1_CHAR", ERR_MEMORY, "Allocating zero memory");
    return -1;
  }
  // The extra byte is not counted in capacity: a request for 80 allocates 81 bytes and records 80,
  // and a later request for 60 changes nothing.
  const size_t want = static_cast<size_t>(count) + 1;
  if (Cbuf.bytes.empty() || Cbuf.capacity == 0) {
    if (D1CALLOC(Cbuf.bytes, want, "TA_D1_CHAR") < 0) {
      Cbuf.capacity = 0;
      VARNIX_ERROR_NAMED("TA_D1_CHAR", ERR_MEMORY, "Allocating (type*) memory");
      return -1;
    }
    Cbuf.capacity = count;
    return 1;
  }
  if (count > Cbuf.capacity) {
    if (D1REALLOC(Cbuf.bytes, want, "TA_D1_CHAR") < 0) {
      // A capacity of 0 sends the next call down the first-allocation path, whatever is left in
      // bytes.
      Cbuf.capacity = 0;
      VARNIX_ERROR_NAMED("TA_D1_CHAR", ERR_MEMORY, "ReAllocating (type*) memory");
      return -1;
    }
    Cbuf.capacity = count;
  }
  return 1;
}

// ---- The border and feature scratch arrays ----------------------------------------------

Array1<int32_t> F_flag;
Array1<int32_t> F_tran;
FastArray2<float> F_bordnorm[FEATURE_NORMAL_SLOTS];
FastArray2<float> F_regnorm[FEATURE_NORMAL_SLOTS];

namespace {

// Rows are always 3 floats wide, so only the row count is compared. A negative count is treated
// like zero: it is reported and the array is cleared, so a caller that ignores the -1 finds no
// stale normals.
int fa_kind_grow(FastArray2<float>& a, int count, int zero_fill) {
  if (count <= 0) {
    VARNIX_ERROR_NAMED("TA_D2FAST", ERR_MEMORY, "Allocating zero memory");
    a.clear();
    return -1;
  }
  if (a.empty()) {
    if (D2FASTCALLOC(a, count, 3, "TA_D2FAST") < 0) {
      VARNIX_ERROR_NAMED("TA_D2FAST", ERR_MEMORY, "Allocating (type*) memory");
      return -1;
    }
    return 1;
  }
  if (count > a.rows) {
    if (D2FASTREALLOC(a, count, 3, "TA_D2FAST") < 0) {
      VARNIX_ERROR_NAMED("TA_D2FAST", ERR_MEMORY, "ReAllocating (type*) memory");
      return -1;
    }
  }
  // Clears the whole block, including rows beyond count that an earlier, larger request left
  // behind.
  if (zero_fill)
    for (auto& v : a.block) v = 0.0f;
  return 1;
}

int int_kind_grow(Array1<int32_t>& a, int count, int zero_fill) {
  // The shared rule keeps the array on a zero count; this module drops it, so that a
  // caller never works on an array it was told it did not get.
  const int r = scratch_grow_1d(a, count, zero_fill, "TA_D1");
  if (r < 0) {
    Array1<int32_t>().swap(a);
    return -1;
  }
  if (zero_fill) std::fill(a.begin(), a.end(), 0);  // clears all, not only the count asked
  return 1;
}

}  // namespace

int feature_temp_array(int kind, int member, int count, int zero_fill) {
  switch (kind) {
    case 0: return int_kind_grow(F_flag, count, zero_fill);
    case 1: return int_kind_grow(F_tran, count, zero_fill);
    case 2:
    case 3:
      // A bad member, like an unknown kind, returns -1 without an error block and leaves the
      // arrays alone. Kinds 0 and 1 ignore member.
      if (member < 0 || member >= FEATURE_NORMAL_SLOTS) return -1;
      return fa_kind_grow(kind == 2 ? F_bordnorm[member] : F_regnorm[member], count, zero_fill);
    default: return -1;
  }
}

void scratch_pool_reset() {
  temp_arrays = temp_array_set();
  Cbuf = cbuf_t();
  Array1<int32_t>().swap(F_flag);
  Array1<int32_t>().swap(F_tran);
  for (auto& a : F_bordnorm) a.clear();
  for (auto& a : F_regnorm) a.clear();
}

}  // namespace varnix
