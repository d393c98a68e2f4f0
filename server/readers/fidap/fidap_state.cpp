/*
 * Holds the variables that the reader's modules share, turns a file's node ids into sequence
 * numbers and puts everything back to its start state. A lookup depends on the form the node list
 * was left in, so it finds nothing once the list has been released.
 */
#include "server/readers/fidap/fidap_state.h"

#include "server/store/hash_tables.h"

namespace varnix {

char fidap_file_path[FIDAP_PATH_CAP] = {};
int fidap_nnodes = 0;
int fidap_ncoord_cols = 0;
int fidap_ncoord_blocks = 0;
int fidap_nvel_comps = 0;
int fidap_free_surface = 0;
int64_t fidap_results_start = 0;
int64_t fidap_step1_size = 0;
int64_t fidap_step_size = 0;
int64_t fidap_con_size = 0;
int fidap_coord_block = -1;
FidapBlock fidap_blocks[FIDAP_MAX_BLOCKS];
int fidap_entity_count = 0;
std::vector<FidapEntity> fidap_entity_table;
Array1<int32_t> Group_to_entity;
Array1<int32_t> Group_to_extpart;
int fidap_loaded = 0;
std::FILE* fidap_cached_file = nullptr;
FidapNodeList fidap_nodes;

// The order matters: ids in order have no table to consult. With lowest id 5 and ten nodes, id 7
// gives 3 and id 15 gives 0.
int fidap_node_sequence(int32_t id) {
  const FidapNodeList& n = fidap_nodes;
  if (n.in_order) return fidap_sequence_in_order(fidap_nnodes, n.lowest_id, id);
  if (!n.hashed) return fidap_sequence_by_id(n.by_id.data(), static_cast<int64_t>(n.by_id.size()), n.lowest_id, id);
  int value = 0;
  return id >= 0 && hash_lookup_int(id, 0, &value) == 1 ? value : 0;
}

void fidap_forget_nodes() { fidap_nodes = FidapNodeList{}; }

void fidap_reset() {
  if (fidap_cached_file != nullptr) std::fclose(fidap_cached_file);
  fidap_cached_file = nullptr;
  fidap_file_path[0] = '\0';
  fidap_nnodes = fidap_ncoord_cols = fidap_ncoord_blocks = fidap_nvel_comps = fidap_free_surface = 0;
  fidap_results_start = fidap_step1_size = fidap_step_size = fidap_con_size = 0;
  fidap_coord_block = -1;
  for (FidapBlock& b : fidap_blocks) b = FidapBlock{};
  fidap_entity_count = 0;
  fidap_entity_table.clear();
  // Swapping with an empty temporary gives up the storage as well as the contents.
  Array1<int32_t>().swap(Group_to_entity);
  Array1<int32_t>().swap(Group_to_extpart);
  fidap_loaded = 0;
  fidap_forget_nodes();
}

}  // namespace varnix
