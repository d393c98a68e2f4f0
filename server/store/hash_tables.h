// The four shared integer hash tables (`hash_tables`, 0 to 3): non-negative int keys to
// fixed-length int records chained per bucket, records handed out through a free stack,
// the lookup families their users share, and the archive section "hash_data".
// Their storage arrays are hash_storage.h's.
//
// Who owns which table. A table belongs to its user from its init_hash_table until the
// next user creates it again, so users that keep contents across calls into other
// modules must each have a table nobody else creates in between:
//   0  short-lived builders that finish with the table before they return: the clip and
//      id-map helpers that use the table-0 families. Nothing may keep records in table 0 across a call.
//   1  border matching (build_border_match, inside a border build) and shared boundary
//      removal (remove_group_boundaries, which creates it after its border builds).
//   2  the readers' node-id map, kept between part builds and archived by "hash_data";
//      no part-store builder creates table 2, so building borders keeps the map. A
//      reader whose map needs more than table 2 may not fall back on table 0.
//   3  the sub-keyed family (hash_lookup_two_level), archived by "hash_data".
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

namespace varnix {

// The six-int state block of a table, in archive order.
struct hash_state {
  int32_t record_count;   // records the pool holds
  int32_t record_length;  // ints per record
  int32_t free_top;       // top entry of the free stack; -1 when empty
  int32_t pool_length;    // record_count * record_length
  int32_t bucket_count;   // always odd
  int32_t marker;         // spare word; -1 after creation and hash_reset_mark
};
static_assert(sizeof(hash_state) == 24);

extern hash_state hash_tables[4];

// Creates the table afresh (size made odd; as many records as buckets); returns its
// bucket array, or nullptr on failure (the table is then left empty).
int32_t* init_hash_table(int table, int size, int record_length);
// Pool offset of a free record, growing the pool by a tenth (at least 10 records) when
// none is free; -1 when the pool cannot grow (the table keeps its records).
int hash_pop_record(int table);
// Gives back a record that is linked nowhere any more.
void hash_push_record(int offset, int table);
void hash_reset_mark(int table);
void hash_set_mark(int table, int value);
int hash_get_mark(int table);

// Keyed lookups. Result 1: found, values copied out. 0: not found; with insert set a
// record with the key and the given values was linked at the chain's end. -1: the
// table is not usable, the key is negative, or the record to add could not be taken.
// value family: records (key, value, next)
int hash_lookup_int(int key, int insert, int* value);         // table 0
int hash_lookup_int_var(int key, int insert, int* value);     // table 0
int hash_lookup_int_copy(int key, int insert, int* value);    // table 0
int hash_lookup_int_t1(int key, int insert, int* value);      // table 1
int hash_lookup_int_t2(int key, int insert, int* value);      // table 2
int hash_lookup_int_t2_var(int key, int insert, int* value);  // table 2
// Replaces each of keys[0..count-1] by its value in the value-family table, as the
// lookups above find it, inserting nothing: -1, or the index of the first key the table
// does not hold (the keys before it replaced), 0 when the table is not usable. It only
// reads the table, so callers may run it over disjoint slices at once.
long hash_find_values(int table, int32_t* keys, long count);
// Inserts keys[0..count-1] with the values first_value, first_value + 1, ... into a
// value-family table, as hash_lookup_int_*(key, 1, &value) called for each in turn
// would (a key the table holds keeps its record; a negative key is passed over), the
// table's checks made once: -1, or the index of the first key that could not go in (the
// keys before it inserted).
long hash_insert_values(int table, const int32_t* keys, long count, int first_value);
// The value-family table made afresh (init_hash_table(table, size, record_length)) and
// keys[0..count-1] inserted with hash_insert_values: 0, or -1 when the table could not be
// made or a key could not go in. Keys that are a few ascending runs of consecutive labels,
// none given twice, keep the table as those runs, as hash_make_two_level below does.
int hash_make_values(int table, int size, int record_length, const int32_t* keys, long count, int first_value);
// value pair: (key, value 1, value 2, next), table 1
int hash_lookup_int_pair_t1(int key, int insert, int* value1, int* value2);
// tagged value: (key, value, tag, next), table 0
int hash_lookup_int_tagged(int key, int insert, int* value, int tag);
// tagged pair: (key, tag, value 1, value 2, next), table 0
int hash_lookup_int_tagged_pair(int key, int insert, int* value1, int* value2, int tag);
// triple-keyed value: (key, value, second key, third key, next), table 0
int hash_lookup_int_keyed3(int key, int insert, int* value, int key2, int key3);

// unique triple (key, a, b, next): 0 when the triple exists, 1 when it was added, -1
// when it could not be added.
int hash_add_unique_triple(int key, int a, int b);     // table 0
int hash_add_unique_triple_t1(int key, int a, int b);  // table 1

// sub-keyed (key, sub-key, value 1, value 2, next), table 3. Mode non-zero: find the
// record of (key, sub_keys[0]) into element 0, or add it (0). Mode 0: search; with
// sub_keys[0] == -1 every record of the key goes out in chain order. More records than
// the arrays hold gives -1.
int hash_lookup_two_level(int key, int mode, int* count, std::span<int> sub_keys, std::span<int> values1,
                          std::span<int> values2);

// Adds (keys[i], sub_key, value1, first_value2 + i) for each key in turn, as mode
// non-zero above would: -1, or the index of the first key that could not go in (negative,
// the table not usable, no record to take), the keys before it added.
long hash_insert_two_level(const int32_t* keys, long count, int sub_key, int value1, int first_value2);

// Keys to add to table 3 by hash_make_two_level: (keys[i], sub_key, value1, first_value2 + i).
struct two_level_list {
  const int32_t* keys;
  long count;
  int sub_key;
  int value1;
  int first_value2;
};
// Table 3 made afresh (init_hash_table(3, size, record_length)) and each list added in
// turn with hash_insert_two_level: 0, or -1 when the table could not be made or a key
// could not go in. When the keys are a few ascending runs of consecutive labels, none
// given twice, the table is kept as those runs: searches answer from them and the records
// are laid out, exactly as the inserts would have laid them, only once the table itself
// is needed (an add, a record taken or given back, the archive).
int hash_make_two_level(int size, int record_length, std::span<const two_level_list> lists);

// owners (key, c1, c2, owner, value, next), table 1: every record of (key, c1, c2) with
// another owner goes out (result 1); without one the record is added (result 0).
int hash_collect_matches_t1(int key, int owner, int value, const int pair[2], int* count, std::span<int> owners,
                            std::span<int> values);

// Archive section "hash_data": tables 2 and 3. 1 or -1.
int hash_data(FILE* file, int mode);

// Hash table 1 set up for the faces of one block: size buckets, 4-int records.
void init_block_node_hash(int size);
// The key of a face of 3 or 4 nodes: its three smallest distinct node numbers, ascending,
// the third negated for a quad face (so a triangle and a quad never share a key); zeros
// for any other count.
void sort_face_nodes(int count, const int* nodes, int key[3]);

void hash_tables_reset();

}  // namespace varnix
