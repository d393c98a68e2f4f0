// The pool of typed, grow-only scratch arrays (`temp_arrays`, kinds 0 to 32), the border
// and feature marks and normals (`feature_temp_array`), and the readers' shared character
// buffer `Cbuf`, with the scratch-array allocation rules. The commands that release groups
// of kinds are scratch_commands.h's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/core/alloc.h"

namespace varnix {

// Kind numbers. Kinds 3 to 5 are the hash-table storage (one set per hash table,
// server/store/hash_storage.h); kinds 25 and 31 have no user but exist.
enum : int {
  T_COORD = 0,  // 2-D float, rows x cols
  T_NEWID = 1,
  T_NID = 2,
  T_HASH_TABLE = 3,
  T_HASH_MEM = 4,
  T_HASH_AVAIL = 5,
  T_SCAL5 = 6,
  T_SCAL3 = 7,
  T_SCAL4 = 8,
  T_TMPELECON = 9,
  T_SCAL = 10,
  T_SCAL7 = 11,
  T_SCAL8 = 12,
  T_SCAL6 = 13,
  T_SCAL2 = 14,
  T_GCOORD = 15,
  T_SCLR = 16,
  T_VCTR = 17,
  T_FLINT = 18,
  T_DCOMP1 = 19,
  T_DCOMP2 = 20,
  T_DCOMP3 = 21,
  T_DCOMP4 = 22,
  T_DCOMP5 = 23,
  T_DCOMP6 = 24,
  T_UNUSED25 = 25,
  T_INT1 = 26,
  T_INT2 = 27,
  T_INT3 = 28,
  T_INT4 = 29,
  T_INT5 = 30,
  T_UNUSED31 = 31,
  T_SHORT1 = 32,
  TEMP_ARRAY_KINDS = 33,
};

// One node of the global node list (T_GCOORD), 1-based.
struct gcoord_rec {
  float x, y, z;
};
static_assert(sizeof(gcoord_rec) == 12);

// A scalar value per node or element (T_SCLR).
struct sclr_rec {
  float v;
};
static_assert(sizeof(sclr_rec) == 4);

// A vector value per node or element (T_VCTR).
struct vctr_rec {
  float v[3];
};
static_assert(sizeof(vctr_rec) == 12);

// A 16-bit field followed by a 32-bit field (kind 31).
struct short_int_rec {
  int16_t s;
  int32_t i;
};
static_assert(sizeof(short_int_rec) == 8);

// A 32-bit word that its user reads as an int or as a float (T_FLINT).
union flint_word {
  int32_t i;
  float f;
};
static_assert(sizeof(flint_word) == 4);

// The pool. Each member's size() is the capacity of its kind (0 when empty); kind 0
// keeps its row and column capacities in rows / cols and is addressed through its
// row pointers, whose stride is the column capacity.
struct temp_array_set {
  FastArray2<float> coord;         // 0  T_COORD
  Array1<int32_t> newid;           // 1  T_NEWID
  Array1<int32_t> nid;             // 2  T_NID
  Array1<float> scal5;             // 6  T_SCAL5
  Array1<float> scal3;             // 7  T_SCAL3
  Array1<float> scal4;             // 8  T_SCAL4
  Array1<int32_t> tmpelecon;       // 9  T_TMPELECON
  Array1<float> scal;              // 10 T_SCAL
  Array1<float> scal7;             // 11 T_SCAL7
  Array1<float> scal8;             // 12 T_SCAL8
  Array1<float> scal6;             // 13 T_SCAL6
  Array1<float> scal2;             // 14 T_SCAL2
  Array1<gcoord_rec> gcoord;       // 15 T_GCOORD
  Array1<sclr_rec> sclr;           // 16 T_SCLR
  Array1<vctr_rec> vctr;           // 17 T_VCTR
  Array1<flint_word> flint;        // 18 T_FLINT
  Array1<double> dcomp[6];         // 19..24 T_DCOMP1..T_DCOMP6
  Array1<int32_t> unused25;        // 25
  Array1<int32_t> int_[5];         // 26..30 T_INT1..T_INT5
  Array1<short_int_rec> unused31;  // 31
  Array1<int16_t> short1;          // 32 T_SHORT1
};
extern temp_array_set temp_arrays;

// The readers' character buffer: `bytes` always holds capacity + 1 bytes when not empty.
struct cbuf_t {
  Array1<char> bytes;
  int capacity = 0;
  char* data() { return bytes.data(); }
};
extern cbuf_t Cbuf;

// Makes the kind hold at least rows elements (1-D; cols ignored) or rows x cols cells
// (kind 0); a non-zero zero_fill clears the requested range. 1 on success, -1 on
// failure (error 1; a failed allocation leaves the kind empty). A negative count, a
// kind outside 0..32 or a hash kind (3..5) gives -1 and changes nothing.
int temp_array_alloc(int kind, int rows, int cols, int zero_fill);
// Releases the kind's array; an empty kind or a kind outside the pool stays as it is.
void temp_array_free(int kind);
// Capacity of a kind in elements (kind 0: cells); 0 when empty or not a pool kind.
long temp_array_capacity(int kind);
// Makes Cbuf hold at least count characters plus one byte. 1 or -1.
int TA_D1_CHAR(int count);

// Back to the start state (every kind and Cbuf empty).
void scratch_pool_reset();

// ---- The border and feature scratch arrays (`feature_temp_array`) ------------------------
// Kind 0: one mark per part node (1 for a feature node); the border builder uses it too.
extern Array1<int32_t> F_flag;
// Kind 1: per part node its feature-local (or border-local) number.
extern Array1<int32_t> F_tran;
// Kinds 2 and 3: per face type slot (0 tria3, 1 tria6, 2 quad4, 3 quad8) one unit normal
// (a row of 3 floats) per border face, or per own 2-D element. N-sided elements use slot 0
// of F_regnorm, the quad cells of a structured block slot 2.
inline constexpr int FEATURE_NORMAL_SLOTS = 4;
extern FastArray2<float> F_bordnorm[FEATURE_NORMAL_SLOTS];
extern FastArray2<float> F_regnorm[FEATURE_NORMAL_SLOTS];

// Makes the array of the kind (and member slot 0..3 for kinds 2 and 3) hold at least count
// entries, keeping its contents; zero_fill clears all of them, otherwise entries gained by
// growing an int array are zero. 1, or -1 (error block tagged "TA_D1" or "TA_D2FAST", the
// array dropped) for a count of 0, a failed allocation, or a kind or member outside range.
int feature_temp_array(int kind, int member, int count, int zero_fill);

// The 2-D rule (kind 0): a block of exactly rows x cols cells; rows or cols of 0 fail, an
// empty array is allocated zeroed, a growth in either direction re-strides to exactly the
// asked shape keeping the leading cells flat (all cleared with zero_fill), a smaller shape
// only clears the asked cells with zero_fill. 1 or -1 (the array then empty).
int scratch_grow_2d(FastArray2<float>& a, int rows, int cols, int zero_fill, const char* form);

// The 1-D scratch-array rule on one array, shared with the hash-table storage:
// n = 0 fails, an empty array is allocated zeroed, a larger n grows it exactly (new
// elements zero, all zero with zero_fill), a smaller n only clears the first n with
// zero_fill. `form` is the tag the error blocks carry.
template <class T>
int scratch_grow_1d(Array1<T>& a, long n, int zero_fill, const char* form) {
  if (n < 0) {
    VARNIX_ERROR_NAMED(form, ERR_MEMORY, "Allocating negative memory");
    return -1;
  }
  if (n == 0) {
    VARNIX_ERROR_NAMED(form, ERR_MEMORY, "Allocating zero memory");
    return -1;
  }
  const size_t want = static_cast<size_t>(n);
  if (a.empty()) {
    if (D1CALLOC(a, want, form) < 0) {
      VARNIX_ERROR_NAMED(form, ERR_MEMORY, "Allocating (type*) memory");
      return -1;
    }
    return 1;
  }
  if (want > a.size()) {
    if (D1REALLOC(a, want, form) < 0) {
      VARNIX_ERROR_NAMED(form, ERR_MEMORY, "ReAllocating (type*) memory");
      return -1;
    }
    if (zero_fill)
      for (auto& e : a) e = T{};
    return 1;
  }
  if (zero_fill)
    for (size_t i = 0; i < want; ++i) a[i] = T{};
  return 1;
}

}  // namespace varnix
