#include "server/store/hash_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/archive_frame.h"
#include "server/store/hash_storage.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class HashTables : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
};

TEST_F(HashTables, CreationMakesOddBucketsAndHandsRecordsOutFromTheTop) {
  ASSERT_NE(init_hash_table(0, 1000, 3), nullptr);
  const hash_state& h = hash_tables[0];
  EXPECT_EQ(h.bucket_count, 1001);
  EXPECT_EQ(h.record_count, 1001);
  EXPECT_EQ(h.pool_length, 3003);
  EXPECT_EQ(h.free_top, 1000);
  EXPECT_EQ(h.marker, -1);
  EXPECT_EQ(hash_temp_arrays[0].table[500], -1);
  EXPECT_EQ(hash_pop_record(0), 1000 * 3);
  EXPECT_EQ(hash_pop_record(0), 999 * 3);
  ASSERT_NE(init_hash_table(1, 7, 4), nullptr);
  EXPECT_EQ(hash_tables[1].bucket_count, 7);
}

TEST_F(HashTables, PoolGrowsByATenthOrAtLeastTenRecords) {
  struct Case {
    int size, records, growth;
  } cases[] = {{1000, 1001, 100}, {50, 51, 10}};
  for (const Case& c : cases) {
    ASSERT_NE(init_hash_table(2, c.size, 3), nullptr);
    for (int i = 0; i < c.records; ++i) ASSERT_GE(hash_pop_record(2), 0);
    EXPECT_EQ(hash_tables[2].free_top, -1);
    const int old_pool = hash_tables[2].pool_length;
    EXPECT_EQ(hash_pop_record(2), old_pool + (c.growth - 1) * 3);
    EXPECT_EQ(hash_tables[2].record_count, c.records + c.growth);
    EXPECT_EQ(hash_tables[2].pool_length, (c.records + c.growth) * 3);
    EXPECT_EQ(hash_tables[2].free_top, c.growth - 2);
    EXPECT_EQ(hash_pop_record(2), old_pool + (c.growth - 2) * 3);
  }
}

// The whole table, state and arrays as far as the state reaches, for comparing two builds.
std::vector<int32_t> table_image(int t) {
  const hash_state& h = hash_tables[t];
  const hash_storage_set& s = hash_temp_arrays[t];
  std::vector<int32_t> image = {h.record_count, h.record_length, h.free_top, h.pool_length, h.bucket_count, h.marker};
  image.insert(image.end(), s.table.begin(), s.table.begin() + h.bucket_count);
  image.insert(image.end(), s.mem.begin(), s.mem.begin() + h.pool_length);
  image.insert(image.end(), s.avail.begin(), s.avail.begin() + h.record_count);
  return image;
}

// Inserting a run of keys at once leaves the table as the keyed lookups called one by one
// leave it (records, chains, free stack, growth), and stops where they fail: dense,
// shuffled, repeated, negative and large keys, tables that must grow, buckets of every size.
TEST_F(HashTables, RunsOfInsertsLeaveTheTableAsSingleInsertsDo) {
  std::mt19937 rng(58);
  struct Case {
    const char* what;
    int size;
    std::vector<int32_t> keys;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, int size, auto key_of, int n) {
    Case c{what, size, {}};
    for (int i = 0; i < n; ++i) c.keys.push_back(key_of(i));
    cases.push_back(c);
  };
  add(
      "dense from 1", 5000, [](int i) { return i + 1; }, 5000);
  add(
      "shuffled", 3001, [&](int) { return static_cast<int32_t>(rng() % 20000); }, 3000);
  add(
      "repeats and negatives", 200, [&](int i) { return i % 7 == 0 ? -i : static_cast<int32_t>(rng() % 50); }, 900);
  add(
      "large keys, a pool that grows", 10, [&](int) { return static_cast<int32_t>(rng() & 0x7fffffff); }, 700);
  add(
      "one bucket", 1, [](int i) { return 3 * i; }, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const long n = static_cast<long>(c.keys.size());
    // The value family: table 2, values first + i.
    ASSERT_NE(init_hash_table(2, c.size, 3), nullptr);
    for (long i = 0; i < n; ++i) {
      int value = static_cast<int>(i) + 7;
      ASSERT_FALSE(hash_lookup_int_t2_var(c.keys[static_cast<size_t>(i)], 1, &value) < 0 &&
                   c.keys[static_cast<size_t>(i)] >= 0);
    }
    const std::vector<int32_t> one_by_one = table_image(2);
    ASSERT_NE(init_hash_table(2, c.size, 3), nullptr);
    EXPECT_EQ(hash_insert_values(2, c.keys.data(), n, 7), -1);
    EXPECT_EQ(table_image(2), one_by_one);
    // The sub-keyed family: table 3, a sub-key and a first value, then a second run.
    std::vector<int32_t> keys = c.keys;
    for (int32_t& k : keys) k = k < 0 ? -k : k;
    ASSERT_NE(init_hash_table(3, c.size, 5), nullptr);
    for (int run = 0; run < 2; ++run)
      for (long i = 0; i < n; ++i) {
        int count = 0, sub[1] = {run}, v1[1] = {4 + run}, v2[1] = {static_cast<int>(i)};
        ASSERT_GE(hash_lookup_two_level(keys[static_cast<size_t>(i)], 1, &count, sub, v1, v2), 0);
      }
    const std::vector<int32_t> two_level = table_image(3);
    ASSERT_NE(init_hash_table(3, c.size, 5), nullptr);
    for (int run = 0; run < 2; ++run) EXPECT_EQ(hash_insert_two_level(keys.data(), n, run, 4 + run, 0), -1);
    EXPECT_EQ(table_image(3), two_level);
  }
  // Where a single insert fails, the run stops at that key: a negative key in the
  // sub-keyed family, a pool that cannot grow, a table not made.
  ASSERT_NE(init_hash_table(3, 10, 5), nullptr);
  const int32_t with_negative[] = {4, 5, -1, 6};
  EXPECT_EQ(hash_insert_two_level(with_negative, 4, 0, 0, 0), 2);
  // Storage made afresh, so that the growth must allocate.
  hash_storage_reset();
  ASSERT_NE(init_hash_table(2, 3, 3), nullptr);
  const int32_t five[] = {1, 2, 3, 4, 5};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  alloc_fail_after(1);
  const long stopped = hash_insert_values(2, five, 5, 0);
  alloc_fail_after(0);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(stopped, 3);
  int value = 0;
  EXPECT_EQ(hash_lookup_int_t2(3, 0, &value), 1);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(hash_lookup_int_t2(4, 0, &value), 0);
  hash_tables_reset();
  hash_storage_reset();
  EXPECT_EQ(hash_insert_values(2, with_negative, 4, 0), 0);
  const int32_t negatives[] = {-3, -4};
  EXPECT_EQ(hash_insert_values(2, negatives, 2, 0), -1);
}

// The storage of a table made again is reused, not cleared first: every bucket head and
// the whole free stack must still be those of a new table, whether it shrinks or grows.
TEST_F(HashTables, TableMadeAgainOverUsedStorageStartsEmpty) {
  for (int size : {40, 10, 60}) {
    ASSERT_NE(init_hash_table(2, size, 3), nullptr);
    const hash_state& h = hash_tables[2];
    const auto& s = hash_temp_arrays[2];
    for (int b = 0; b < h.bucket_count; ++b) ASSERT_EQ(s.table[b], -1) << size << " bucket " << b;
    for (int r = 0; r < h.record_count; ++r) ASSERT_EQ(s.avail[r], 3 * r) << size << " record " << r;
    int v = 0;
    for (int key = 0; key < 2 * size; ++key) EXPECT_EQ(hash_lookup_int_t2(key, 0, &v), 0) << size << " key " << key;
    std::vector<int32_t> keys;
    for (int key = 0; key < size + 20; ++key) keys.push_back(key * 7 + 1);
    ASSERT_EQ(hash_insert_values(2, keys.data(), static_cast<long>(keys.size()), 1), -1);
  }
}

TEST_F(HashTables, PushedRecordIsTakenNext) {
  ASSERT_NE(init_hash_table(0, 4, 3), nullptr);
  int a = hash_pop_record(0);
  hash_pop_record(0);
  hash_push_record(a, 0);
  EXPECT_EQ(hash_pop_record(0), a);
}

TEST_F(HashTables, KeysOfOneBucketAreFoundInInsertionOrder) {
  ASSERT_NE(init_hash_table(0, 10, 3), nullptr);  // 11 buckets
  int v = 100;
  EXPECT_EQ(hash_lookup_int(5, 1, &v), 0);
  v = 200;
  EXPECT_EQ(hash_lookup_int(16, 1, &v), 0);
  v = 0;
  EXPECT_EQ(hash_lookup_int(5, 0, &v), 1);
  EXPECT_EQ(v, 100);
  EXPECT_EQ(hash_lookup_int(16, 0, &v), 1);
  EXPECT_EQ(v, 200);
  const auto& s = hash_temp_arrays[0];
  int first = s.table[5];
  EXPECT_EQ(s.mem[first], 5);
  EXPECT_EQ(s.mem[s.mem[first + 2]], 16);
  EXPECT_EQ(s.mem[s.mem[first + 2] + 2], -1);
}

TEST_F(HashTables, FindValuesReplacesKeysUpToTheFirstOneNotHeld) {
  ASSERT_NE(init_hash_table(2, 10, 3), nullptr);  // 11 buckets: 5, 16 and 27 share one
  for (int key : {5, 16, 27, 3}) {
    int v = 10 * key;
    ASSERT_EQ(hash_lookup_int_t2(key, 1, &v), 0);
  }
  const int free_top = hash_tables[2].free_top;
  struct Case {
    std::vector<int32_t> keys;
    long result;
    std::vector<int32_t> after;
  } cases[] = {
      {{27, 5, 3, 16, 27}, -1, {270, 50, 30, 160, 270}},
      {{16, 3, 38, 5}, 2, {160, 30, 38, 5}},  // 38 falls in the shared bucket, past its chain
      {{5, -16, 3}, 1, {50, -16, 3}},
      {{4}, 0, {4}},
      {{}, -1, {}},
  };
  for (Case& c : cases) {
    EXPECT_EQ(hash_find_values(2, c.keys.data(), static_cast<long>(c.keys.size())), c.result);
    EXPECT_EQ(c.keys, c.after);
  }
  EXPECT_EQ(hash_tables[2].free_top, free_top);
  // A table never created holds nothing: the first key is the one missing.
  int32_t key = 5;
  EXPECT_EQ(hash_find_values(1, &key, 1), 0);
  EXPECT_EQ(key, 5);
}

TEST_F(HashTables, ValueFamilyLookupWithoutInsertChangesNothing) {
  using Fn = int (*)(int, int, int*);
  struct Case {
    Fn fn;
    int table;
  } cases[] = {{hash_lookup_int, 0},    {hash_lookup_int_var, 0}, {hash_lookup_int_copy, 0},
               {hash_lookup_int_t1, 1}, {hash_lookup_int_t2, 2},  {hash_lookup_int_t2_var, 2}};
  for (const Case& c : cases) {
    test::reset_all_state();
    ASSERT_NE(init_hash_table(c.table, 10, 3), nullptr);
    int v = 9;
    EXPECT_EQ(c.fn(7, 0, &v), 0);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(hash_tables[c.table].free_top, 10);
    EXPECT_EQ(c.fn(7, 1, &v), 0);
    v = 0;
    EXPECT_EQ(c.fn(7, 0, &v), 1);
    EXPECT_EQ(v, 9);
  }
}

TEST_F(HashTables, PairTaggedAndKeyedFamiliesMatchOnTheirWholeKey) {
  ASSERT_NE(init_hash_table(1, 10, 4), nullptr);
  for (int k : {3, 14, 25}) {
    int a = k * 10, b = k * 100;
    EXPECT_EQ(hash_lookup_int_pair_t1(k, 1, &a, &b), 0);
  }
  for (int k : {3, 14, 25}) {
    int a = 0, b = 0;
    EXPECT_EQ(hash_lookup_int_pair_t1(k, 0, &a, &b), 1);
    EXPECT_EQ(a, k * 10);
    EXPECT_EQ(b, k * 100);
  }

  ASSERT_NE(init_hash_table(0, 10, 5), nullptr);
  int v = 1;
  EXPECT_EQ(hash_lookup_int_tagged(4, 1, &v, 7), 0);
  v = 2;
  EXPECT_EQ(hash_lookup_int_tagged(4, 1, &v, 8), 0);  // another tag: a second record
  v = 0;
  EXPECT_EQ(hash_lookup_int_tagged(4, 0, &v, 8), 1);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(hash_lookup_int_tagged(4, 0, &v, 9), 0);

  ASSERT_NE(init_hash_table(0, 10, 5), nullptr);
  int a = 5, b = 6;
  EXPECT_EQ(hash_lookup_int_tagged_pair(4, 1, &a, &b, 1), 0);
  a = b = 0;
  EXPECT_EQ(hash_lookup_int_tagged_pair(4, 0, &a, &b, 2), 0);
  EXPECT_EQ(hash_lookup_int_tagged_pair(4, 0, &a, &b, 1), 1);
  EXPECT_EQ(a * 10 + b, 56);

  ASSERT_NE(init_hash_table(0, 10, 5), nullptr);
  v = 3;
  EXPECT_EQ(hash_lookup_int_keyed3(4, 1, &v, 10, 20), 0);
  EXPECT_EQ(hash_lookup_int_keyed3(4, 0, &v, 10, 21), 0);
  v = 0;
  EXPECT_EQ(hash_lookup_int_keyed3(4, 0, &v, 10, 20), 1);
  EXPECT_EQ(v, 3);
}

TEST_F(HashTables, UniqueTripleAddsOnlyNewTriples) {
  ASSERT_NE(init_hash_table(1, 10, 4), nullptr);
  EXPECT_EQ(hash_add_unique_triple_t1(2, 3, 4), 1);
  EXPECT_EQ(hash_add_unique_triple_t1(2, 3, 4), 0);
  EXPECT_EQ(hash_add_unique_triple_t1(2, 5, 4), 1);
  EXPECT_EQ(hash_tables[1].free_top, 10 - 2);
  ASSERT_NE(init_hash_table(0, 10, 4), nullptr);
  EXPECT_EQ(hash_add_unique_triple(2, 3, 4), 1);
  EXPECT_EQ(hash_add_unique_triple(2, 3, 4), 0);
}

TEST_F(HashTables, SubKeyedFindAddAndSearch) {
  ASSERT_NE(init_hash_table(3, 10, 5), nullptr);
  int count = 0;
  for (int sub : {7, 3, 9}) {
    int sk[1] = {sub}, v1[1] = {sub * 2}, v2[1] = {sub * 3};
    EXPECT_EQ(hash_lookup_two_level(12, 1, &count, sk, v1, v2), 0);
  }
  int sk[4] = {3, 0, 0, 0}, v1[4] = {}, v2[4] = {};
  EXPECT_EQ(hash_lookup_two_level(12, 1, &count, sk, v1, v2), 1);
  EXPECT_EQ(v1[0], 6);
  EXPECT_EQ(v2[0], 9);

  sk[0] = -1;
  EXPECT_EQ(hash_lookup_two_level(12, 0, &count, sk, v1, v2), 1);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(sk[0] * 100 + sk[1] * 10 + sk[2], 739);
  EXPECT_EQ(v2[2], 27);

  sk[0] = 9;
  EXPECT_EQ(hash_lookup_two_level(12, 0, &count, sk, v1, v2), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(v1[0], 18);
  sk[0] = 4;
  EXPECT_EQ(hash_lookup_two_level(12, 0, &count, sk, v1, v2), 0);
  EXPECT_EQ(count, 0);

  // Arrays too small for every record of the key are refused, not overrun.
  int small_sk[2] = {-1, 0}, small_v1[2], small_v2[2];
  EXPECT_EQ(hash_lookup_two_level(12, 0, &count, small_sk, small_v1, small_v2), -1);
  EXPECT_EQ(count, 2);
}

TEST_F(HashTables, OwnersCollectOtherOwnersOrAddTheRecord) {
  ASSERT_NE(init_hash_table(1, 10, 6), nullptr);
  const int pair[2] = {1, 2};
  int count = -1, owners[4], values[4];
  EXPECT_EQ(hash_collect_matches_t1(5, 10, 100, pair, &count, owners, values), 0);
  EXPECT_EQ(count, 0);
  // Same owner: not a match, so the record is added again.
  EXPECT_EQ(hash_collect_matches_t1(5, 10, 101, pair, &count, owners, values), 0);
  EXPECT_EQ(hash_tables[1].free_top, 8);
  EXPECT_EQ(hash_collect_matches_t1(5, 20, 200, pair, &count, owners, values), 1);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(owners[0], 10);
  EXPECT_EQ(values[0], 100);
  EXPECT_EQ(values[1], 101);
  EXPECT_EQ(hash_tables[1].free_top, 8);
  const int other[2] = {1, 3};
  EXPECT_EQ(hash_collect_matches_t1(5, 20, 200, other, &count, owners, values), 0);
}

TEST_F(HashTables, InsertThatCannotGrowFailsDistinctlyAndKeepsContents) {
  ASSERT_NE(init_hash_table(0, 0, 3), nullptr);  // one bucket, one record
  int v = 11;
  ASSERT_EQ(hash_lookup_int(1, 1, &v), 0);
  alloc_fail_after(1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  v = 22;
  EXPECT_EQ(hash_lookup_int(2, 1, &v), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("E> Error reallocating hash table memory\n"),
            std::string::npos);
  testing::internal::GetCapturedStderr();
  v = 0;
  EXPECT_EQ(hash_lookup_int(1, 0, &v), 1);
  EXPECT_EQ(v, 11);
  EXPECT_EQ(hash_lookup_int(2, 0, &v), 0);
  // The stack's growth failing is reported by its own line.
  alloc_fail_after(2);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  v = 44;
  EXPECT_EQ(hash_lookup_int(3, 1, &v), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("E> Error reallocating hash table avail stack\n"),
            std::string::npos);
  testing::internal::GetCapturedStderr();
  // Once memory is back the table grows and goes on.
  v = 33;
  EXPECT_EQ(hash_lookup_int(2, 1, &v), 0);
  EXPECT_EQ(hash_lookup_int(1, 0, &v), 1);
  EXPECT_EQ(v, 11);
}

TEST_F(HashTables, FailedCreationReportsAndLeavesTheTableUnusable) {
  struct Case {
    int fail_at;
    const char* first;
    const char* second;
  } cases[] = {{1, "Allocating T_HASH_TABLE for table 2", nullptr},
               {2, "Allocating T_HASH_MEM for table 2", "\nAllocating T_HASH_MEM\n"},
               {3, "Allocating T_HASH_AVAIL for 2", "\nAllocating T_HASH_AVAIL\n"}};
  for (const Case& c : cases) {
    test::reset_all_state();
    alloc_fail_after(c.fail_at);
    testing::internal::CaptureStderr();
    EXPECT_EQ(init_hash_table(2, 10, 3), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("E> init_hash_table()"), std::string::npos) << err;
    EXPECT_NE(err.find(c.first), std::string::npos) << err;
    if (c.second) {
      EXPECT_NE(err.find(c.second), std::string::npos) << err;
    }
    int v = 1;
    EXPECT_EQ(hash_lookup_int_t2(1, 1, &v), -1);
    EXPECT_EQ(hash_pop_record(2), -1);
  }
}

TEST_F(HashTables, MarksAndOutOfDomainArguments) {
  ASSERT_NE(init_hash_table(0, 4, 3), nullptr);
  hash_set_mark(0, 17);
  EXPECT_EQ(hash_get_mark(0), 17);
  hash_reset_mark(0);
  EXPECT_EQ(hash_get_mark(0), -1);
  int v = 1;
  EXPECT_EQ(hash_lookup_int(-4, 1, &v), -1);
  EXPECT_EQ(init_hash_table(4, 10, 3), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(init_hash_table(0, -1, 3), nullptr);
  EXPECT_EQ(init_hash_table(1, 10, 0), nullptr);
  EXPECT_EQ(init_hash_table(1, 2000000000, 4), nullptr);
  testing::internal::GetCapturedStderr();
  // A table created too short for a family is refused by that family.
  ASSERT_NE(init_hash_table(0, 4, 2), nullptr);
  EXPECT_EQ(hash_lookup_int(1, 1, &v), -1);
}

// ---- "hash_data" ------------------------------------------------------------------------

std::vector<unsigned char> file_bytes(FILE* f) {
  std::vector<unsigned char> out;
  std::rewind(f);
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<unsigned char>(c));
  std::rewind(f);
  return out;
}

FILE* file_of(const std::vector<unsigned char>& bytes) {
  FILE* f = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

TEST_F(HashTables, HashDataOfNeverCreatedTablesIsTwelveBytes) {
  FILE* f = std::tmpfile();
  ASSERT_EQ(hash_data(f, BACKUP_SAVE), 1);
  std::vector<unsigned char> b = file_bytes(f);
  ASSERT_EQ(b.size(), 12u);
  float version;
  std::memcpy(&version, b.data(), 4);
  EXPECT_EQ(version, 8.0f);
  EXPECT_EQ(b[4] | b[5] | b[6] | b[7] | b[8] | b[9] | b[10] | b[11], 0);
  EXPECT_EQ(hash_data(f, 7), 1);  // other modes do nothing
  std::fclose(f);
}

TEST_F(HashTables, HashDataRoundTripsTables2And3AndLeavesAbsentOnesAlone) {
  ASSERT_NE(init_hash_table(2, 4, 3), nullptr);
  for (int k = 0; k < 12; ++k) {  // forces a growth
    int v = k * 7;
    ASSERT_EQ(hash_lookup_int_t2(k, 1, &v), 0);
  }
  ASSERT_NE(init_hash_table(0, 4, 3), nullptr);
  FILE* f = std::tmpfile();
  ASSERT_EQ(hash_data(f, BACKUP_SAVE), 1);
  const hash_state saved = hash_tables[2];
  EXPECT_EQ(file_bytes(f).size(), 4u + 4 + 24 + 4u * (saved.bucket_count + saved.pool_length + saved.record_count) + 4);

  test::reset_all_state();
  ASSERT_NE(init_hash_table(3, 2, 5), nullptr);
  int sk[1] = {1}, v1[1] = {2}, v2[1] = {3}, count = 0;
  ASSERT_EQ(hash_lookup_two_level(9, 1, &count, sk, v1, v2), 0);
  ASSERT_EQ(hash_data(f, BACKUP_RESTORE), 1);
  EXPECT_EQ(std::memcmp(&hash_tables[2], &saved, sizeof saved), 0);
  for (int k = 0; k < 12; ++k) {
    int v = -1;
    ASSERT_EQ(hash_lookup_int_t2(k, 0, &v), 1);
    EXPECT_EQ(v, k * 7);
  }
  // Table 3 was absent in the archive: it keeps what it held.
  EXPECT_EQ(hash_lookup_two_level(9, 1, &count, sk, v1, v2), 1);
  std::fclose(f);
}

// Twice: the archive of tables 2 and 3 as they stand into seen, then the result of add.
template <class Add>
void archive_and_add_twice(std::vector<int>& seen, Add add) {
  for (int pass = 0; pass < 2; ++pass) {
    FILE* f = std::tmpfile();
    EXPECT_EQ(hash_data(f, BACKUP_SAVE), 1);
    const std::vector<unsigned char> b = file_bytes(f);
    std::fclose(f);
    seen.insert(seen.end(), b.begin(), b.end());
    seen.push_back(add());
  }
}

// Table 3 made from lists of keys answers every search, keeps the mark and writes the
// archive exactly as the table made record by record does, before and after an add that
// lays its records out: runs of consecutive labels (kept as runs, no storage taken until
// then) and lists that are not (overlapping, shuffled, too many for the buckets, a
// negative key: records at once).
TEST_F(HashTables, TwoLevelListsAnswerAsTheirInsertsDo) {
  auto run = [](int32_t first, int n) {
    std::vector<int32_t> keys;
    for (int i = 0; i < n; ++i) keys.push_back(first + i);
    return keys;
  };
  auto join = [](std::vector<int32_t> a, const std::vector<int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<int32_t> shuffled = run(1, 60);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  struct Case {
    const char* what;
    int size;
    std::vector<std::vector<int32_t>> lists;
    bool kept_as_runs;
  };
  const std::vector<Case> cases = {
      {"one run from 1", 500, {run(1, 500)}, true},
      {"a run per list", 451, {run(1, 300), {}, run(301, 150)}, true},
      {"runs with gaps, out of order", 200, {join(run(100, 100), run(0, 50)), run(60, 21)}, true},
      {"labels up to the largest", 9, {run(INT32_MAX - 5, 6), run(0, 2)}, true},
      {"lists that overlap", 300, {run(1, 100), run(50, 100)}, false},
      {"shuffled", 60, {shuffled}, false},
      {"more keys than buckets", 10, {run(1, 30)}, false},
      {"a negative key", 20, {{3, 4, -1, 5}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<two_level_list> lists;
    for (size_t l = 0; l < c.lists.size(); ++l)
      lists.push_back({c.lists[l].data(), static_cast<long>(c.lists[l].size()), static_cast<int>(l % 2),
                       static_cast<int>(l) + 3, 10 * static_cast<int>(l)});
    std::vector<int> probes = {-1, 0, 1, 2, INT32_MAX};
    for (const auto& keys : c.lists)
      for (int32_t k : keys) probes.insert(probes.end(), {k - 1, k, k == INT32_MAX ? k : k + 1});
    // Every search of every probe, then the mark, the archive, an add and the archive again.
    auto observe = [&]() {
      std::vector<int> seen;
      for (int key : probes)
        for (int sub : {-1, 0, 1}) {
          int count = 0, sk[4] = {sub}, v1[4] = {}, v2[4] = {};
          seen.insert(seen.end(), {hash_lookup_two_level(key, 0, &count, sk, v1, v2), count, sk[0], v1[0], v2[0]});
        }
      hash_set_mark(3, 42);
      archive_and_add_twice(seen, [] {
        int count = 0, sk[1] = {1}, v1[1] = {8}, v2[1] = {9};
        return hash_lookup_two_level(2, 1, &count, sk, v1, v2);
      });
      return seen;
    };
    test::reset_all_state();
    ASSERT_NE(init_hash_table(3, c.size, 5), nullptr);
    int status = 0;
    for (const two_level_list& l : lists)
      if (hash_insert_two_level(l.keys, l.count, l.sub_key, l.value1, l.first_value2) >= 0) status = -1;
    const std::vector<int> one_by_one = observe();

    test::reset_all_state();
    ASSERT_NE(init_hash_table(3, 7, 5), nullptr);  // a table made before is replaced
    int count = 0, sk[1] = {0}, v1[1] = {0}, v2[1] = {0};
    ASSERT_EQ(hash_lookup_two_level(1, 1, &count, sk, v1, v2), 0);
    EXPECT_EQ(hash_make_two_level(c.size, 5, lists), status);
    EXPECT_EQ(hash_temp_arrays[3].mem.empty(), c.kept_as_runs);
    EXPECT_EQ(observe(), one_by_one);
  }
}

// The same for the value family (table 2): single searches, a run of finds, the mark and
// the archive before and after an add, for keys kept as runs and for keys that are not
// (repeated, shuffled, negative, too many for the buckets).
TEST_F(HashTables, ValueListAnswersAsItsInsertsDo) {
  auto run = [](int32_t first, int n) {
    std::vector<int32_t> keys;
    for (int i = 0; i < n; ++i) keys.push_back(first + i);
    return keys;
  };
  std::vector<int32_t> gaps = run(40, 30), shuffled = run(0, 50);
  gaps.insert(gaps.end(), {5, 6, 7, INT32_MAX});
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  struct Case {
    const char* what;
    int size;
    std::vector<int32_t> keys;
    bool kept_as_runs;
  };
  const std::vector<Case> cases = {
      {"labels 1..n", 400, run(1, 400), true},          {"runs with gaps, out of order", 40, gaps, true},
      {"a repeated label", 30, {1, 2, 3, 2, 4}, false}, {"shuffled", 50, shuffled, false},
      {"a negative label", 30, {1, 2, -5, 3}, false},   {"more keys than buckets", 5, run(1, 20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> probes = {-1, 0, 1, INT32_MAX};
    for (int32_t k : c.keys) probes.insert(probes.end(), {k - 1, k, k == INT32_MAX ? k : k + 1});
    auto observe = [&]() {
      std::vector<int> seen;
      for (int32_t key : probes) {
        int value = -7;
        seen.insert(seen.end(), {hash_lookup_int_t2(key, 0, &value), value});
      }
      // Every key held first, then the probes: the find stops at the first one not held.
      std::vector<int32_t> found;
      for (int32_t k : c.keys)
        if (k >= 0) found.push_back(k);
      found.insert(found.end(), probes.begin(), probes.end());
      seen.push_back(static_cast<int>(hash_find_values(2, found.data(), static_cast<long>(found.size()))));
      seen.insert(seen.end(), found.begin(), found.end());
      hash_set_mark(2, 5);
      archive_and_add_twice(seen, [] {
        int value = 99;
        return hash_lookup_int_t2(INT32_MAX - 1, 1, &value);
      });
      return seen;
    };
    const long n = static_cast<long>(c.keys.size());
    test::reset_all_state();
    ASSERT_NE(init_hash_table(2, c.size, 3), nullptr);
    const int status = hash_insert_values(2, c.keys.data(), n, 1) >= 0 ? -1 : 0;
    const std::vector<int> one_by_one = observe();

    test::reset_all_state();
    ASSERT_NE(init_hash_table(2, 9, 3), nullptr);  // a table made before is replaced
    int value = 3;
    ASSERT_EQ(hash_lookup_int_t2(1, 1, &value), 0);
    EXPECT_EQ(hash_make_values(2, c.size, 3, c.keys.data(), n, 1), status);
    EXPECT_EQ(hash_temp_arrays[2].mem.empty(), c.kept_as_runs);
    EXPECT_EQ(observe(), one_by_one);
  }
}

class HashDataDamage : public HashTables {
 protected:
  std::vector<unsigned char> good;
  void SetUp() override {
    HashTables::SetUp();
    ASSERT_NE(init_hash_table(2, 4, 3), nullptr);
    for (int k = 0; k < 3; ++k) {
      int v = k;
      ASSERT_EQ(hash_lookup_int_t2(k, 1, &v), 0);
    }
    FILE* f = std::tmpfile();
    ASSERT_EQ(hash_data(f, BACKUP_SAVE), 1);
    good = file_bytes(f);
    std::fclose(f);
  }
  void put_int(std::vector<unsigned char>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }
  // The restore is refused and table 2 stays as it was.
  void expect_refused(const std::vector<unsigned char>& bytes) {
    test::reset_all_state();
    ASSERT_NE(init_hash_table(2, 1, 3), nullptr);
    int v = 55;
    ASSERT_EQ(hash_lookup_int_t2(100, 1, &v), 0);
    FILE* f = file_of(bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(hash_data(f, BACKUP_RESTORE), -1);
    testing::internal::GetCapturedStderr();
    std::fclose(f);
    EXPECT_EQ(hash_tables[2].bucket_count, 1);
    v = 0;
    EXPECT_EQ(hash_lookup_int_t2(100, 0, &v), 1);
    EXPECT_EQ(v, 55);
  }
};

// Offsets: 0 version, 4 flag, 8 state (record_count, record_length, free_top,
// pool_length, bucket_count, marker), 32 buckets (5), 52 pool (15 ints), 112 stack.
TEST_F(HashDataDamage, TruncatedArchiveIsRefusedAtEveryLength) {
  for (size_t len : {size_t{0}, size_t{3}, size_t{6}, size_t{20}, size_t{40}, size_t{100}, good.size() - 1}) {
    std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<long>(len));
    expect_refused(cut);
  }
}

TEST_F(HashDataDamage, HostileCountsAndOffsetsAreRefused) {
  struct Case {
    size_t at;
    int32_t value;
  } cases[] = {
      {4, 5},             // presence flag
      {8, 0x7fffffff},    // record_count
      {12, 1},            // record_length shorter than a value record
      {16, 9},            // free_top beyond the stack
      {20, 16},           // pool_length that does not match
      {24, 0x40000000},   // bucket_count far beyond the file
      {24, -3},           // negative bucket_count
      {32, 7},            // bucket offset not on a record
      {32, 300},          // bucket offset outside the pool
      {52 + 4 * 14, 12},  // link of the last record back into another chain
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bad = good;
    put_int(bad, c.at, c.value);
    SCOPED_TRACE(c.at);
    expect_refused(bad);
  }
}

TEST_F(HashDataDamage, ChainThatLoopsIsRefused) {
  std::vector<unsigned char> bad = good;
  // Make the record at offset 12 link to itself; find a bucket that starts at it.
  put_int(bad, 52 + 4 * (12 + 2), 12);
  put_int(bad, 32, 12);
  expect_refused(bad);
}

TEST(FaceKeys, ThreeSmallestDistinctNodesAscendingQuadThirdNegated) {
  int key[3];
  const int a[4] = {7, 3, 3, 9};
  sort_face_nodes(4, a, key);
  EXPECT_EQ((std::vector<int>{key[0], key[1], key[2]}), (std::vector<int>{3, 7, -9}));
  const int b[3] = {5, 2, 8};
  sort_face_nodes(3, b, key);
  EXPECT_EQ((std::vector<int>{key[0], key[1], key[2]}), (std::vector<int>{2, 5, 8}));
}

}  // namespace
}  // namespace varnix
