#include "server/store/hash_storage.h"

#include <algorithm>

#include "server/store/scratch_pool.h"

namespace varnix {

hash_storage_set hash_temp_arrays[HASH_TABLE_COUNT];

namespace {

Array1<int32_t>* storage_of(int kind, int table) {
  if (table < 0 || table >= HASH_TABLE_COUNT) return nullptr;
  switch (kind) {
    case T_HASH_TABLE: return &hash_temp_arrays[table].table;
    case T_HASH_MEM: return &hash_temp_arrays[table].mem;
    case T_HASH_AVAIL: return &hash_temp_arrays[table].avail;
    default: return nullptr;
  }
}

}  // namespace

int hash_temp_alloc(int kind, int count, int table, int zero_fill) {
  Array1<int32_t>* a = storage_of(kind, table);
  if (!a) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "No hash storage of kind %d for table %d.", kind, table);
    return -1;
  }
  if (count > 0 && !a->empty() && static_cast<size_t>(count) > a->size()) {
    // Grow into a fresh array and swap it in only when it is complete: a record pool
    // that cannot grow must keep the records its chains already link.
    Array1<int32_t> grown;
    if (D1REALLOC(grown, static_cast<size_t>(count), "TA_D1") < 0) {
      VARNIX_ERROR_NAMED("TA_D1", ERR_MEMORY, "ReAllocating (type*) memory");
      return -1;
    }
    if (!zero_fill) std::copy(a->begin(), a->end(), grown.begin());
    a->swap(grown);
    return 1;
  }
  return scratch_grow_1d(*a, count, zero_fill, "TA_D1");
}

void hash_temp_free(int table) {
  if (table < 0 || table >= HASH_TABLE_COUNT) return;
  hash_temp_arrays[table] = hash_storage_set();
}

void hash_storage_reset() {
  for (auto& s : hash_temp_arrays) s = hash_storage_set();
}

}  // namespace varnix
