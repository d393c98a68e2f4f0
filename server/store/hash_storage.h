// The storage of the four shared hash tables: per table the bucket array (T_HASH_TABLE),
// the record pool (T_HASH_MEM) and the free-record stack (T_HASH_AVAIL), allocated under
// the scratch-array rules. What the tables keep in them is hash_tables.h's.
#pragma once

#include <cstdint>

#include "server/core/alloc.h"

namespace varnix {

inline constexpr int HASH_TABLE_COUNT = 4;

// size() of each array is its capacity in ints (0 when released).
struct hash_storage_set {
  Array1<int32_t> table;  // T_HASH_TABLE
  Array1<int32_t> mem;    // T_HASH_MEM
  Array1<int32_t> avail;  // T_HASH_AVAIL
};
extern hash_storage_set hash_temp_arrays[HASH_TABLE_COUNT];

// Makes the (table, kind) array hold at least count ints; zero_fill clears the first
// count. 1 on success, -1 on failure (error 1). A failed growth of an array that
// already holds ints keeps them, so a table whose pool could not grow stays as it was;
// a failed first allocation leaves the array empty. A kind other than 3..5 or a table
// outside 0..3 gives -1 and allocates nothing.
int hash_temp_alloc(int kind, int count, int table, int zero_fill);
// Releases the three arrays of one table; its bookkeeping is left alone.
void hash_temp_free(int table);

void hash_storage_reset();

}  // namespace varnix
