// The FIDAP reader's module state: the neutral file's path and header counts, where its
// results section and steps lie, the block table that the value reads seek by, the
// entities of the element groups, the node list of a geometry read in progress and the
// handle kept open for queries over time. Every FIDAP module reads and writes it here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "server/core/alloc.h"

namespace varnix {

inline constexpr int FIDAP_PATH_CAP = 255;
// The block table holds the blocks of the first step; its size is fixed by the archive's
// section layout.
inline constexpr int FIDAP_MAX_BLOCKS = 100;
inline constexpr int FIDAP_BLOCK_NAME_CAP = 80;
// Registration of variables stops here (the block table is smaller, so it never does).
inline constexpr int FIDAP_MAX_VARIABLE_RECORDS = 300;
inline constexpr int FIDAP_ENTITY_NAME_CAP = 24;
// Entity names are compared on this many characters.
inline constexpr int FIDAP_ENTITY_COMPARE = 20;
inline constexpr int FIDAP_ENTITY_TYPES = 15;
// Nodes per element of the widest record the group layout describes.
inline constexpr int FIDAP_MAX_ELEMENT_NODES = 27;

// Block kinds of the results section, by the start of their header line.
enum FidapBlockKind : int {
  FIDAP_NO_BLOCK = -1,
  FIDAP_VEL = 0,
  FIDAP_PR = 1,
  FIDAP_TE = 2,
  FIDAP_COO = 3,
  FIDAP_TURB_K = 4,
  FIDAP_TURB_D = 5,
  FIDAP_DE = 6,
  FIDAP_SP = 7,
  FIDAP_SC = 8,
  FIDAP_VEC = 9,
};
inline constexpr int FIDAP_BLOCK_KINDS = 10;

// One value block of the first step. Offsets are bytes to the block's first value line:
// step 1's from the start of the results section, step 2's from the start of the second
// step (-1 when no second step holds the block).
struct FidapBlock {
  int32_t kind = FIDAP_NO_BLOCK;
  char name[FIDAP_BLOCK_NAME_CAP] = {};
  int32_t present = 0;
  int64_t step2_offset = 0;
  int64_t step1_offset = 0;
};

struct FidapEntity {
  char name[FIDAP_ENTITY_NAME_CAP] = {};
  int32_t counts[FIDAP_ENTITY_TYPES] = {};
};

extern char fidap_file_path[FIDAP_PATH_CAP];
extern int fidap_nnodes;
// Coordinate fields per node line: the direction count, or 3 for a 2-D file with three.
extern int fidap_ncoord_cols;
// The direction count of the header: sub-blocks of a coordinates block.
extern int fidap_ncoord_blocks;
// Values per node of a velocity or vector block.
extern int fidap_nvel_comps;
extern int fidap_free_surface;
extern int64_t fidap_results_start;
extern int64_t fidap_step1_size;
extern int64_t fidap_step_size;
extern int64_t fidap_con_size;
// Index of the coordinates block in fidap_blocks, -1 for none.
extern int fidap_coord_block;
extern FidapBlock fidap_blocks[FIDAP_MAX_BLOCKS];
// Records of the entity table in use; the table grows with the file's entities.
extern int fidap_entity_count;
extern std::vector<FidapEntity> fidap_entity_table;
// By group number 1..: the group's entity index (-1 for a group of no entity) and the part
// number of its entity; kept during the geometry read.
extern Array1<int32_t> Group_to_entity;
extern Array1<int32_t> Group_to_extpart;
// 1 once a geometry read has passed its element groups, or after a restore.
extern int fidap_loaded;
extern std::FILE* fidap_cached_file;

// The node list of a geometry read in progress (1-based by sequence number in the node
// records): coordinates, the file's node ids, and the way back from an id to its first
// node (a table by id while the ids are compact, else hash table 0).
struct FidapNodeList {
  Array1<float> x, y, z;
  Array1<int32_t> ids;
  Array1<int32_t> by_id;
  int32_t lowest_id = 0;
  bool hashed = false;
  // Ids that rise by one from lowest_id in record order, as most files number their
  // nodes: the sequence number follows from the id and no table is made.
  bool in_order = false;
};
extern FidapNodeList fidap_nodes;

// The sequence number of the first node of a file node id; 0 when no node has it.
int fidap_node_sequence(int32_t id);
// The same from a table by id (entry id - lowest, `span` entries), as the list keeps it
// while its ids are compact.
inline int fidap_sequence_by_id(const int32_t* by_id, int64_t span, int64_t lowest, int32_t id) {
  const int64_t at = static_cast<int64_t>(id) - lowest;
  return at >= 0 && at < span ? by_id[at] : 0;
}
// The same for ids in order: `count` nodes numbered from `lowest`.
inline int fidap_sequence_in_order(int64_t count, int64_t lowest, int32_t id) {
  const int64_t at = static_cast<int64_t>(id) - lowest;
  return at >= 0 && at < count ? static_cast<int>(at + 1) : 0;
}
// Releases the node list.
void fidap_forget_nodes();

// A neutral file opened by a read, closed when the read is done.
struct FidapFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FidapFile = std::unique_ptr<std::FILE, FidapFileCloser>;

// Puts the module back to its start state (the cached handle closed).
void fidap_reset();

}  // namespace varnix
