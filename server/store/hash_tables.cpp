#include "server/store/hash_tables.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "server/core/archive_frame.h"
#include "server/core/error.h"
#include "server/store/hash_storage.h"
#include "server/store/scratch_pool.h"

namespace varnix {

hash_state hash_tables[4] = {};

namespace {

// Word index of the chain link in each family's layout.
constexpr int NEXT_VALUE = 2;
constexpr int NEXT_PAIR = 3;
constexpr int NEXT_TAGGED = 3;
constexpr int NEXT_TAGGED_PAIR = 4;
constexpr int NEXT_KEYED3 = 4;
constexpr int NEXT_TRIPLE = 3;
constexpr int NEXT_TWO_LEVEL = 4;
constexpr int NEXT_OWNERS = 5;

bool valid_table(int t) { return t >= 0 && t < HASH_TABLE_COUNT; }

// A table while it is kept as runs of consecutive keys (hash_make_values for the value
// family, hash_make_two_level for table 3): the runs in the order they were added, and by
// first key for the searches. The table's state block already holds what the records will
// leave in it; its storage is empty. A run's last value is the value family's value, or
// the sub-keyed family's second value.
struct KeyRun {
  int32_t first_key;
  int32_t count;
  int32_t sub_key;
  int32_t value1;
  long long first_value;
};
struct DeferredRuns {
  bool pending = false;
  int size = 0;
  int record_length = 0;
  std::vector<KeyRun> runs;
  std::vector<KeyRun> by_key;
};
DeferredRuns deferred_runs[HASH_TABLE_COUNT];

// Lays out the records of a table kept as runs, as their inserts would have.
void settle_runs(int t);

// A table is usable while its storage covers its state: a table whose storage was
// released ("free_geom_temps") or whose creation failed fails every operation until it
// is created again, instead of reading storage it no longer has.
[[gnu::always_inline]] inline bool usable(int t, int next_word) {
  if (!valid_table(t)) return false;
  if (deferred_runs[t].pending) [[unlikely]]
    settle_runs(t);
  const hash_state& h = hash_tables[t];
  const hash_storage_set& s = hash_temp_arrays[t];
  return h.bucket_count > 0 && h.record_length > next_word && s.table.size() >= static_cast<size_t>(h.bucket_count) &&
         s.mem.size() >= static_cast<size_t>(h.pool_length) && s.avail.size() >= static_cast<size_t>(h.record_count);
}

void init_failed(int t, const char* what, const char* second) {
  char msg[96];
  std::snprintf(msg, sizeof msg, what, t);
  report_error("init_hash_table", __FILE__, __LINE__, error_state, msg);
  std::perror(msg);
  if (second) report_error("init_hash_table", __FILE__, __LINE__, error_state, second);
  hash_temp_free(t);
  hash_tables[t] = hash_state{};
}

// A table's arrays and the top of its free stack held apart from the globals for one walk
// or a run of them: the stores into the records then cannot be taken to change them, so a
// run keeps them in registers. put_back writes the top back into the table's state.
struct TableView {
  int t;
  int32_t* head;
  int32_t* mem;
  const int32_t* avail;
  int32_t top;
  explicit TableView(int table)
      : t(table),
        head(hash_temp_arrays[table].table.data()),
        mem(hash_temp_arrays[table].mem.data()),
        avail(hash_temp_arrays[table].avail.data()),
        top(hash_tables[table].free_top) {}
  void put_back() const { hash_tables[t].free_top = top; }
  // A free record's pool offset: off the stack, or through the growth path when the pool
  // is full (which may move the pool and the stack); -1 when it cannot grow.
  int take() {
    if (top >= 0) return avail[top--];
    put_back();
    const int off = hash_pop_record(t);
    top = hash_tables[t].free_top;
    mem = hash_temp_arrays[t].mem.data();
    avail = hash_temp_arrays[t].avail.data();
    return off;
  }
};

// One key's walk of the keyed families, on a usable table: the first record of the
// bucket's chain that `match` accepts (1, *found set to it); otherwise, with insert, a
// record filled by `fill` linked at the chain's end (0); -1 when no record can be taken.
template <class Match, class Fill>
[[gnu::always_inline]] inline int chain_walk(TableView& v, uint32_t bucket, int insert, int next_word, Match match,
                                             Fill fill, int32_t** found) {
  int last = -1;
  for (int off = v.head[bucket]; off != -1; off = v.mem[off + next_word]) {
    if (match(v.mem + off)) {
      *found = v.mem + off;
      return 1;
    }
    last = off;
  }
  if (!insert) return 0;
  const int off = v.take();
  if (off < 0) return -1;
  int32_t* r = v.mem + off;
  fill(r);
  r[next_word] = -1;
  if (last == -1) v.head[bucket] = off;
  else v.mem[last + next_word] = off;
  return 0;
}

// The keyed families share one walk: the first record that `match` accepts is copied
// out (1); otherwise, with insert, a record filled by `fill` is linked at the end (0).
template <class Match, class Out, class Fill>
int keyed_lookup(int t, int key, int insert, int next_word, Match match, Out out, Fill fill) {
  if (key < 0 || !usable(t, next_word)) return -1;
  int32_t* r = nullptr;
  TableView v(t);
  const int st =
      chain_walk(v, static_cast<uint32_t>(key % hash_tables[t].bucket_count), insert, next_word, match, fill, &r);
  v.put_back();
  if (st == 1) out(r);
  return st;
}

// key % buckets for a key of 0..2^31-1 without a division: the remainder's fraction of the
// bucket count, taken in 64 bits, times the count (exact for every 32-bit key and count).
struct BucketOf {
  uint64_t inverse;
  uint32_t buckets;
  explicit BucketOf(uint32_t n) : inverse(UINT64_MAX / n + 1), buckets(n) {}
  uint32_t operator()(int32_t key) const {
    const uint64_t fraction = inverse * static_cast<uint32_t>(key);
    return static_cast<uint32_t>((static_cast<unsigned __int128>(fraction) * buckets) >> 64);
  }
};

// Inserts count keys one after another as keyed_lookup(t, key_of(i), 1, ...) would, the
// table's checks made once: the index of the first key whose insert failed (a negative
// key where skip_negative is off, an unusable table, no record to take), -1 when none did.
template <class KeyOf, class Match, class Fill>
long insert_run(int t, long count, int next_word, bool skip_negative, KeyOf key_of, Match match, Fill fill) {
  if (!usable(t, next_word)) {
    for (long i = 0; i < count; ++i)
      if (!skip_negative || key_of(i) >= 0) return i;
    return -1;
  }
  const BucketOf bucket_of(static_cast<uint32_t>(hash_tables[t].bucket_count));
  TableView v(t);
  for (long i = 0; i < count; ++i) {
    const int32_t key = key_of(i);
    if (key < 0) {
      if (skip_negative) continue;
      v.put_back();
      return i;
    }
    int32_t* found = nullptr;
    if (chain_walk(
            v, bucket_of(key), 1, next_word, [&](const int32_t* r) { return match(r, i); },
            [&](int32_t* r) { fill(r, i); }, &found) < 0) {
      v.put_back();
      return i;
    }
  }
  v.put_back();
  return -1;
}

const KeyRun* run_holding(int t, int key);

int value_lookup(int t, int key, int insert, int* value) {
  if (!insert && key >= 0 && valid_table(t) && deferred_runs[t].pending) {
    const KeyRun* r = run_holding(t, key);
    if (r != nullptr) *value = static_cast<int32_t>(r->first_value + (key - r->first_key));
    return r != nullptr ? 1 : 0;
  }
  return keyed_lookup(
      t, key, insert, NEXT_VALUE, [&](const int32_t* r) { return r[0] == key; },
      [&](const int32_t* r) { *value = r[1]; },
      [&](int32_t* r) {
        r[0] = key;
        r[1] = *value;
      });
}

int unique_triple(int t, int key, int a, int b) {
  int rc = keyed_lookup(
      t, key, 1, NEXT_TRIPLE, [&](const int32_t* r) { return r[0] == key && r[1] == a && r[2] == b; },
      [](const int32_t*) {},
      [&](int32_t* r) {
        r[0] = key;
        r[1] = a;
        r[2] = b;
      });
  if (rc < 0) return -1;
  return rc == 1 ? 0 : 1;
}

}  // namespace

int32_t* init_hash_table(int table, int size, int record_length) {
  if (!valid_table(table)) return nullptr;
  deferred_runs[table] = DeferredRuns{};
  const long long buckets = size % 2 == 0 ? static_cast<long long>(size) + 1 : size;
  const long long pool = buckets * record_length;
  if (size < 0 || record_length < 1 || pool > INT32_MAX) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Hash table %d cannot hold %d records of %d ints.", table, size, record_length);
    hash_temp_free(table);
    hash_tables[table] = hash_state{};
    return nullptr;
  }
  hash_state& h = hash_tables[table];
  h.bucket_count = static_cast<int32_t>(buckets);
  h.record_count = h.bucket_count;
  h.record_length = record_length;
  h.free_top = h.bucket_count - 1;
  h.pool_length = static_cast<int32_t>(pool);
  h.marker = -1;
  // The bucket heads and the free stack are written whole below: clearing them first
  // would only write them twice.
  if (hash_temp_alloc(T_HASH_TABLE, h.bucket_count, table, 0) < 0) {
    init_failed(table, "Allocating T_HASH_TABLE for table %d", nullptr);
    return nullptr;
  }
  if (hash_temp_alloc(T_HASH_MEM, h.pool_length, table, 1) < 0) {
    init_failed(table, "Allocating T_HASH_MEM for table %d", "Allocating T_HASH_MEM");
    return nullptr;
  }
  if (hash_temp_alloc(T_HASH_AVAIL, h.bucket_count, table, 0) < 0) {
    init_failed(table, "Allocating T_HASH_AVAIL for %d", "Allocating T_HASH_AVAIL");
    return nullptr;
  }
  hash_storage_set& s = hash_temp_arrays[table];
  for (int i = 0; i < h.bucket_count; ++i) {
    s.table[i] = -1;
    s.avail[i] = i * record_length;
  }
  return s.table.data();
}

namespace {

// Adds a tenth of the pool (at least 10 records) to the pool and the free stack, the new
// records stacked in pool order; false (the table as it was) when either array cannot grow.
bool grow_pool(int table) {
  hash_state& h = hash_tables[table];
  hash_storage_set& s = hash_temp_arrays[table];
  long long growth = h.record_count / 10;
  if (growth < 10) growth = 10;
  const long long new_count = h.record_count + growth;
  const long long new_pool = new_count * h.record_length;
  if (new_pool > INT32_MAX || hash_temp_alloc(T_HASH_MEM, static_cast<int>(new_pool), table, 0) < 0) {
    std::printf("E> Error reallocating hash table memory\n");
    std::fflush(stdout);
    return false;
  }
  if (hash_temp_alloc(T_HASH_AVAIL, static_cast<int>(new_count), table, 0) < 0) {
    std::printf("E> Error reallocating hash table avail stack\n");
    std::fflush(stdout);
    return false;
  }
  for (int i = 0; i < growth; ++i) s.avail[i] = h.pool_length + i * h.record_length;
  h.free_top = static_cast<int32_t>(growth - 1);
  h.record_count = static_cast<int32_t>(new_count);
  h.pool_length = static_cast<int32_t>(new_pool);
  return true;
}

}  // namespace

int hash_pop_record(int table) {
  if (!usable(table, 0)) return -1;
  hash_state& h = hash_tables[table];
  if (h.free_top < 0 && !grow_pool(table)) return -1;
  return hash_temp_arrays[table].avail[h.free_top--];
}

void hash_push_record(int offset, int table) {
  if (!usable(table, 0)) return;
  hash_state& h = hash_tables[table];
  // A stack already full means the record was given back twice; taking it again would
  // write past the stack.
  if (h.free_top + 1 >= h.record_count || offset < 0 || offset >= h.pool_length) return;
  hash_temp_arrays[table].avail[++h.free_top] = offset;
}

void hash_reset_mark(int table) {
  if (valid_table(table)) hash_tables[table].marker = -1;
}
void hash_set_mark(int table, int value) {
  if (valid_table(table)) hash_tables[table].marker = value;
}
int hash_get_mark(int table) { return valid_table(table) ? hash_tables[table].marker : -1; }

int hash_lookup_int(int key, int insert, int* value) { return value_lookup(0, key, insert, value); }
int hash_lookup_int_var(int key, int insert, int* value) { return value_lookup(0, key, insert, value); }
int hash_lookup_int_copy(int key, int insert, int* value) { return value_lookup(0, key, insert, value); }
int hash_lookup_int_t1(int key, int insert, int* value) { return value_lookup(1, key, insert, value); }
int hash_lookup_int_t2(int key, int insert, int* value) { return value_lookup(2, key, insert, value); }
int hash_lookup_int_t2_var(int key, int insert, int* value) { return value_lookup(2, key, insert, value); }

long hash_find_values(int table, int32_t* keys, long count) {
  if (count <= 0) return -1;
  if (valid_table(table) && table != 3 && deferred_runs[table].pending) {
    for (long i = 0; i < count; ++i) {
      const KeyRun* r = run_holding(table, keys[i]);
      if (r == nullptr) return i;
      keys[i] = static_cast<int32_t>(r->first_value + (keys[i] - r->first_key));
    }
    return -1;
  }
  if (!usable(table, NEXT_VALUE)) return 0;
  const int32_t buckets = hash_tables[table].bucket_count;
  const int32_t* head = hash_temp_arrays[table].table.data();
  const int32_t* mem = hash_temp_arrays[table].mem.data();
  for (long i = 0; i < count; ++i) {
    const int32_t key = keys[i];
    if (key < 0) return i;
    int32_t off = head[key % buckets];
    while (off != -1 && mem[off] != key) off = mem[off + NEXT_VALUE];
    if (off == -1) return i;
    keys[i] = mem[off + 1];
  }
  return -1;
}

namespace {

template <class KeyOf>
long insert_value_run(int table, long count, long long first_value, KeyOf key_of) {
  if (count <= 0) return -1;
  return insert_run(
      table, count, NEXT_VALUE, true, key_of, [&](const int32_t* r, long i) { return r[0] == key_of(i); },
      [&](int32_t* r, long i) {
        r[0] = key_of(i);
        r[1] = static_cast<int32_t>(first_value + i);
      });
}

}  // namespace

long hash_insert_values(int table, const int32_t* keys, long count, int first_value) {
  return insert_value_run(table, count, first_value, [keys](long i) { return keys[i]; });
}

namespace {

template <class KeyOf>
long insert_two_level_run(long count, int sub_key, int value1, long long first_value2, KeyOf key_of) {
  if (count <= 0) return -1;
  return insert_run(
      3, count, NEXT_TWO_LEVEL, false, key_of,
      [&](const int32_t* r, long i) { return r[0] == key_of(i) && r[1] == sub_key; },
      [&](int32_t* r, long i) {
        r[0] = key_of(i);
        r[1] = sub_key;
        r[2] = value1;
        r[3] = static_cast<int32_t>(first_value2 + i);
      });
}

void settle_runs(int t) {
  // Taken out first: the build below goes through the checks that brought it here.
  const DeferredRuns d = std::move(deferred_runs[t]);
  deferred_runs[t] = DeferredRuns{};
  const int32_t marker = hash_tables[t].marker;
  if (init_hash_table(t, d.size, d.record_length) == nullptr) return;
  for (const KeyRun& r : d.runs) {
    auto key_of = [&r](long i) { return static_cast<int32_t>(r.first_key + i); };
    if (t == 3) insert_two_level_run(r.count, r.sub_key, r.value1, r.first_value, key_of);
    else insert_value_run(t, r.count, r.first_value, key_of);
  }
  hash_tables[t].marker = marker;
}

// Table t kept as the runs of the lists when every key is non-negative, the keys are few
// runs of consecutive labels that no two share, and they fit the table without growing
// it: false (nothing changed) otherwise.
bool defer_runs(int t, int size, int record_length, int next_word, std::span<const two_level_list> lists) {
  if (size < 0 || record_length <= next_word) return false;
  const long long buckets = size % 2 == 0 ? static_cast<long long>(size) + 1 : size;
  if (buckets * record_length > INT32_MAX) return false;
  // More runs than this and the records are cheaper than the runs.
  const size_t most_runs = 16 + static_cast<size_t>(buckets / 64);
  DeferredRuns d;
  long long total = 0;
  try {
    for (const two_level_list& l : lists) {
      if (l.count <= 0) continue;
      total += l.count;
      if (total > buckets) return false;
      for (long i = 0; i < l.count;) {
        const int32_t first = l.keys[i];
        if (first < 0) return false;
        long j = i + 1;
        while (j < l.count && static_cast<long long>(l.keys[j]) == first + static_cast<long long>(j - i)) ++j;
        if (d.runs.size() == most_runs) return false;
        d.runs.push_back({first, static_cast<int32_t>(j - i), l.sub_key, l.value1, l.first_value2 + i});
        i = j;
      }
    }
    d.by_key = d.runs;
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::sort(d.by_key.begin(), d.by_key.end(),
            [](const KeyRun& a, const KeyRun& b) { return a.first_key < b.first_key; });
  for (size_t k = 1; k < d.by_key.size(); ++k)
    if (static_cast<long long>(d.by_key[k - 1].first_key) + d.by_key[k - 1].count > d.by_key[k].first_key) return false;
  // The records of the table made before are dropped, as making it afresh would drop them.
  hash_temp_free(t);
  const int32_t b = static_cast<int32_t>(buckets);
  hash_tables[t] = hash_state{b, record_length, static_cast<int32_t>(b - 1 - total), b * record_length, b, -1};
  d.pending = true;
  d.size = size;
  d.record_length = record_length;
  deferred_runs[t] = std::move(d);
  return true;
}

// The run of a table kept as runs that holds a key (at most one does), or null.
const KeyRun* run_holding(int t, int key) {
  const std::vector<KeyRun>& runs = deferred_runs[t].by_key;
  auto after = std::upper_bound(runs.begin(), runs.end(), key, [](int k, const KeyRun& r) { return k < r.first_key; });
  if (key < 0 || after == runs.begin()) return nullptr;
  const KeyRun& r = *(after - 1);
  return static_cast<long long>(key) < static_cast<long long>(r.first_key) + r.count ? &r : nullptr;
}

// A search of a table 3 kept as runs.
int deferred_two_level_search(int key, int sub, int* count, std::span<int> sub_keys, std::span<int> values1,
                              std::span<int> values2) {
  const KeyRun* r = run_holding(3, key);
  if (r == nullptr || (sub != -1 && r->sub_key != sub)) return 0;
  sub_keys[0] = r->sub_key;
  values1[0] = r->value1;
  values2[0] = static_cast<int32_t>(r->first_value + (key - r->first_key));
  *count = 1;
  return 1;
}

}  // namespace

long hash_insert_two_level(const int32_t* keys, long count, int sub_key, int value1, int first_value2) {
  return insert_two_level_run(count, sub_key, value1, first_value2, [keys](long i) { return keys[i]; });
}

int hash_make_values(int table, int size, int record_length, const int32_t* keys, long count, int first_value) {
  const two_level_list list{keys, count, 0, 0, first_value};
  if (valid_table(table) && table != 3 && defer_runs(table, size, record_length, NEXT_VALUE, std::span(&list, 1)))
    return 0;
  if (init_hash_table(table, size, record_length) == nullptr) return -1;
  return hash_insert_values(table, keys, count, first_value) >= 0 ? -1 : 0;
}

int hash_make_two_level(int size, int record_length, std::span<const two_level_list> lists) {
  if (defer_runs(3, size, record_length, NEXT_TWO_LEVEL, lists)) return 0;
  if (init_hash_table(3, size, record_length) == nullptr) return -1;
  for (const two_level_list& l : lists)
    if (hash_insert_two_level(l.keys, l.count, l.sub_key, l.value1, l.first_value2) >= 0) return -1;
  return 0;
}

int hash_lookup_int_pair_t1(int key, int insert, int* value1, int* value2) {
  return keyed_lookup(
      1, key, insert, NEXT_PAIR, [&](const int32_t* r) { return r[0] == key; },
      [&](const int32_t* r) {
        *value1 = r[1];
        *value2 = r[2];
      },
      [&](int32_t* r) {
        r[0] = key;
        r[1] = *value1;
        r[2] = *value2;
      });
}

int hash_lookup_int_tagged(int key, int insert, int* value, int tag) {
  return keyed_lookup(
      0, key, insert, NEXT_TAGGED, [&](const int32_t* r) { return r[0] == key && r[2] == tag; },
      [&](const int32_t* r) { *value = r[1]; },
      [&](int32_t* r) {
        r[0] = key;
        r[1] = *value;
        r[2] = tag;
      });
}

int hash_lookup_int_tagged_pair(int key, int insert, int* value1, int* value2, int tag) {
  return keyed_lookup(
      0, key, insert, NEXT_TAGGED_PAIR, [&](const int32_t* r) { return r[0] == key && r[1] == tag; },
      [&](const int32_t* r) {
        *value1 = r[2];
        *value2 = r[3];
      },
      [&](int32_t* r) {
        r[0] = key;
        r[1] = tag;
        r[2] = *value1;
        r[3] = *value2;
      });
}

int hash_lookup_int_keyed3(int key, int insert, int* value, int key2, int key3) {
  return keyed_lookup(
      0, key, insert, NEXT_KEYED3, [&](const int32_t* r) { return r[0] == key && r[2] == key2 && r[3] == key3; },
      [&](const int32_t* r) { *value = r[1]; },
      [&](int32_t* r) {
        r[0] = key;
        r[1] = *value;
        r[2] = key2;
        r[3] = key3;
      });
}

int hash_add_unique_triple(int key, int a, int b) { return unique_triple(0, key, a, b); }
int hash_add_unique_triple_t1(int key, int a, int b) { return unique_triple(1, key, a, b); }

int hash_lookup_two_level(int key, int mode, int* count, std::span<int> sub_keys, std::span<int> values1,
                          std::span<int> values2) {
  const size_t room = std::min({sub_keys.size(), values1.size(), values2.size()});
  if (room == 0) return -1;
  if (mode != 0) {
    const int sub = sub_keys[0];
    return keyed_lookup(
        3, key, 1, NEXT_TWO_LEVEL, [&](const int32_t* r) { return r[0] == key && r[1] == sub; },
        [&](const int32_t* r) {
          sub_keys[0] = r[1];
          values1[0] = r[2];
          values2[0] = r[3];
        },
        [&](int32_t* r) {
          r[0] = key;
          r[1] = sub;
          r[2] = values1[0];
          r[3] = values2[0];
        });
  }
  *count = 0;
  const int sub = sub_keys[0];
  if (key >= 0 && deferred_runs[3].pending)
    return deferred_two_level_search(key, sub, count, sub_keys, values1, values2);
  if (key < 0 || !usable(3, NEXT_TWO_LEVEL)) return -1;
  const hash_state& h = hash_tables[3];
  const hash_storage_set& s = hash_temp_arrays[3];
  for (int off = s.table[key % h.bucket_count]; off != -1; off = s.mem[off + NEXT_TWO_LEVEL]) {
    const int32_t* r = &s.mem[off];
    if (r[0] != key || (sub != -1 && r[1] != sub)) continue;
    if (static_cast<size_t>(*count) >= room) return -1;
    sub_keys[*count] = r[1];
    values1[*count] = r[2];
    values2[*count] = r[3];
    ++*count;
    if (sub != -1) break;
  }
  return *count > 0 ? 1 : 0;
}

int hash_collect_matches_t1(int key, int owner, int value, const int pair[2], int* count, std::span<int> owners,
                            std::span<int> values) {
  *count = 0;
  if (key < 0 || !usable(1, NEXT_OWNERS)) return -1;
  hash_state& h = hash_tables[1];
  hash_storage_set& s = hash_temp_arrays[1];
  const int bucket = key % h.bucket_count;
  const size_t room = std::min(owners.size(), values.size());
  int last = -1;
  for (int off = s.table[bucket]; off != -1; off = s.mem[off + NEXT_OWNERS]) {
    const int32_t* r = &s.mem[off];
    if (r[0] == key && r[1] == pair[0] && r[2] == pair[1] && r[3] != owner) {
      if (static_cast<size_t>(*count) >= room) return -1;
      owners[*count] = r[3];
      values[*count] = r[4];
      ++*count;
    }
    last = off;
  }
  if (*count > 0) return 1;
  const int off = hash_pop_record(1);
  if (off < 0) return -1;
  int32_t* r = &s.mem[off];
  r[0] = key;
  r[1] = pair[0];
  r[2] = pair[1];
  r[3] = owner;
  r[4] = value;
  r[5] = -1;
  if (last == -1) s.table[bucket] = off;
  else s.mem[last + NEXT_OWNERS] = off;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Section "hash_data": float 8.0, then for table 2 and table 3 a flag and, when it is 1,
// the state block, the bucket array, the record pool and the whole free stack.

namespace {

int bkup_fail() {
  std::perror("hash_bkup:");
  return -1;
}

int damaged(int t, const char* why) {
  std::fprintf(stderr, "hash_bkup: table %d in the archive is damaged (%s).\n", t, why);
  return -1;
}

bool valid_offset(const hash_state& h, int32_t off) {
  return off >= 0 && off < h.pool_length && off % h.record_length == 0;
}

int save_table(FILE* f, int t) {
  const hash_state& h = hash_tables[t];
  const hash_storage_set& s = hash_temp_arrays[t];
  // A table whose storage is gone holds nothing to keep; it is written as absent.
  if (h.bucket_count <= 0 || !usable(t, 0)) return arc_write_int(f, 0) < 0 ? bkup_fail() : 1;
  const int32_t words[6] = {h.record_count, h.record_length, h.free_top, h.pool_length, h.bucket_count, h.marker};
  if (arc_write_int(f, 1) < 0 || arc_write_ints(f, words, 6) < 0 ||
      arc_write_ints(f, s.table.data(), static_cast<size_t>(h.bucket_count)) < 0 ||
      arc_write_ints(f, s.mem.data(), static_cast<size_t>(h.pool_length)) < 0 ||
      arc_write_ints(f, s.avail.data(), static_cast<size_t>(h.record_count)) < 0)
    return bkup_fail();
  return 1;
}

struct restored_table {
  bool present = false;
  hash_state state{};
  hash_storage_set storage;
};

// Reads one table into fresh arrays and checks every count and every offset against
// the table; nothing replaces a table in memory until the whole section has been read.
int restore_table(FILE* f, int t, int next_word, restored_table& out) {
  int32_t flag;
  if (arc_read_int(f, &flag) < 0) return bkup_fail();
  if (flag == 0) return 1;
  if (flag != 1) return damaged(t, "bad presence flag");
  int32_t w[6];
  if (arc_read_ints(f, w, 6) < 0) return bkup_fail();
  hash_state h{w[0], w[1], w[2], w[3], w[4], w[5]};
  if (h.bucket_count < 1 || h.record_count < 1 || h.record_length <= next_word ||
      static_cast<long long>(h.record_count) * h.record_length != h.pool_length || h.free_top < -1 ||
      h.free_top >= h.record_count)
    return damaged(t, "inconsistent state block");
  const long long words = static_cast<long long>(h.bucket_count) + h.pool_length + h.record_count;
  const long left = arc_bytes_left(f);
  if (left < 0 || words * 4 > left) return damaged(t, "sizes beyond the end of the file");

  hash_storage_set fresh;
  if (D1CALLOC(fresh.table, static_cast<size_t>(h.bucket_count), "TA_D1") < 0 ||
      D1CALLOC(fresh.mem, static_cast<size_t>(h.pool_length), "TA_D1") < 0 ||
      D1CALLOC(fresh.avail, static_cast<size_t>(h.record_count), "TA_D1") < 0) {
    VARNIX_ERROR_NAMED("TA_D1", ERR_MEMORY, "Allocating (type*) memory");
    return -1;
  }
  if (arc_read_ints(f, fresh.table.data(), fresh.table.size()) < 0 ||
      arc_read_ints(f, fresh.mem.data(), fresh.mem.size()) < 0 ||
      arc_read_ints(f, fresh.avail.data(), fresh.avail.size()) < 0)
    return bkup_fail();

  // Every chain must stay inside the pool and visit each record at most once, or a
  // later lookup would read outside the pool or never end.
  std::vector<char> seen(static_cast<size_t>(h.record_count), 0);
  for (int b = 0; b < h.bucket_count; ++b) {
    for (int32_t off = fresh.table[b]; off != -1; off = fresh.mem[off + next_word]) {
      if (!valid_offset(h, off)) return damaged(t, "chain leaves the pool");
      char& mark = seen[static_cast<size_t>(off / h.record_length)];
      if (mark) return damaged(t, "chains share a record");
      mark = 1;
    }
  }
  for (int i = 0; i <= h.free_top; ++i)
    if (!valid_offset(h, fresh.avail[i])) return damaged(t, "free stack leaves the pool");

  out.present = true;
  out.state = h;
  out.storage = std::move(fresh);
  return 1;
}

}  // namespace

int hash_data(FILE* file, int mode) {
  if (mode == BACKUP_SAVE) {
    if (arc_write_float(file, BACKUP_VERSION) < 0) return bkup_fail();
    if (save_table(file, 2) < 0 || save_table(file, 3) < 0) return -1;
    return 1;
  }
  if (mode == BACKUP_RESTORE) {
    float version;
    if (arc_read_float(file, &version) < 0) return bkup_fail();
    restored_table t2, t3;
    if (restore_table(file, 2, NEXT_VALUE, t2) < 0 || restore_table(file, 3, NEXT_TWO_LEVEL, t3) < 0) return -1;
    if (t2.present) deferred_runs[2] = DeferredRuns{};
    if (t3.present) deferred_runs[3] = DeferredRuns{};
    for (auto [t, r] : {std::pair{2, &t2}, std::pair{3, &t3}}) {
      if (!r->present) continue;
      hash_tables[t] = r->state;
      hash_temp_arrays[t] = std::move(r->storage);
    }
    return 1;
  }
  return 1;
}

void init_block_node_hash(int size) {
  if (init_hash_table(1, size, 4) == nullptr) std::fputs("E> Error setting up hash table\n", stdout);
}

void sort_face_nodes(int count, const int* nodes, int key[3]) {
  key[0] = key[1] = key[2] = 0;
  if (count != 3 && count != 4) return;
  int v[4];
  for (int i = 0; i < count; ++i) v[i] = nodes[i];
  std::sort(v, v + count);
  int k = 0;
  for (int i = 0; i < count && k < 3; ++i)
    if (k == 0 || v[i] != key[k - 1]) key[k++] = v[i];
  if (count == 4 && key[2] > 0) key[2] = -key[2];
}

void hash_tables_reset() {
  for (auto& h : hash_tables) h = hash_state{};
  for (DeferredRuns& d : deferred_runs) d = DeferredRuns{};
}

}  // namespace varnix
