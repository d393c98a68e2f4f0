// Boundary parts of iblanked blocks: the list of boundary names the readers register for
// the iblank values that mark boundaries ("get bnd list"), and the unstructured parts that
// gather, from a list of blocks, the cells, faces and edges carrying one such value ("bnd part").
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "server/core/alloc.h"
#include "server/store/part_table.h"

namespace varnix {

// The boundary names with their iblank values: bnd_count entries in use out of
// bnd_capacity entries of Bnd_list (16-byte NUL-terminated names) and Bnd_map.
inline constexpr int BND_NAME_BYTES = 16;
inline constexpr int BND_GROW_STEP = 100;
using bnd_name = std::array<char, BND_NAME_BYTES>;
extern int bnd_count;
extern int bnd_capacity;
extern Array1<bnd_name> Bnd_list;
extern Array1<int> Bnd_map;

// The part type of a boundary part.
inline constexpr int BND_PART_TYPE = 22;

// Registers an iblank value under the name the reader's format gives it (the reader
// family's boundary_name_format; nullptr when the family does not list the value). 0
// (also for a value already listed or one not listed), 1 when the list cannot be allocated.
int check_bnd_list(int value, const char* format);
// Empties the list; the next check_bnd_list allocates it afresh.
void reset_bnd_list();

// Handlers of "get bnd list" and "bnd part".
void send_bnd_list();
void bnd_part();

// Builds (or rebuilds into the part's slot) the boundary part `number` from n block parts
// for boundary entry `entry`. 0 on success, 1 when no part slot can be had, the error
// number when a value block cannot be allocated.
int make_bnd_iblanked_part(int n, const int* parts, int number, int entry);

// The recipe words of a boundary part (kind BND_PART_TYPE): its own number and its boundary
// list entry, iparam 0-1 of its created-part recipe. The pair works on the recipe's iparam
// words, since the recipe record stands above this floor: "bnd part" packs the words it
// registers, the recompute engine unpacks the recipe's words to rebuild the part.
inline constexpr int BND_RECIPE_WORDS = 2;
struct BndRecipe {
  int32_t number = 0;  // iparam[0]
  int32_t entry = 0;   // iparam[1]
};
// Writes the words into the first BND_RECIPE_WORDS of iparam (nothing when it is shorter);
// the other words stay as they are.
void pack_bnd_iblanked(const BndRecipe& b, std::span<int32_t> iparam);
// The words of iparam; zeros when it is shorter than BND_RECIPE_WORDS.
BndRecipe unpack_bnd_iblanked(std::span<const int32_t> iparam);

// Gathers one block's cells, faces and edges of the value into the target and, in pass 1,
// its nodes, ids and values. 0, or the error number.
int make_single_bnd_iblanked_part(PART* source, int source_slot, PART* target, int target_slot, int value, int pass);
// The element pass over the cells of one block. 0, or the error number.
int new_iblanked_elements(PART* target, PART* source, int target_slot, int source_slot, int cells, int cell_type,
                          int value, int pass);
// Adds what the work slot gathered from one block to the boundary part (pass 0: counts;
// pass 1: nodes and elements after those already there). 0.
int merge_bnd_block(PART* work, PART* part, int pass);

}  // namespace varnix
