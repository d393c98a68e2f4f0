// The user-defined reader's module state and its geometry summary for "read geom": the
// library's part list (ids, kinds, block cell types), the file part table, the data set
// files and description lines, the global node count and the model extents over nodes
// and blocks; and the read of one block's coordinate component or iblank values.
#pragma once

#include <vector>

namespace varnix {

inline constexpr int USERD_PARTS_CAP = 5000;
// Above this many global nodes the id map lives in hash table 0, else in table 2.
inline constexpr int USERD_BIG_MODEL_NODES = 2000000;

// By 0-based place in the library's list: the part id and the library's part type.
extern std::vector<int> Part_list;
extern std::vector<int> Part_types;
extern int num_unstr_parts;
extern int num_block_parts;
extern int model_num_parts;
// Cell type of each block part by 0-based place: hexa8, quad4, bar2 or point.
extern int block_cell_type[USERD_PARTS_CAP];
// The global coordinates (scratch kind 15) and node ids with their map are loaded.
extern int global_coords_loaded;
extern int global_ids_loaded;

// The geometry entry of "read geom" for data type 11: 0; 14 no time step defined; 3 the
// library failed or gave counts that cannot be; 1 memory.
int userd_geometry_summary(const char* name, int flag);
// The library's part list into Pbuild and Extpn_to_filepn (flag 1 first read, 0 a
// re-read): 0, 1 memory, 3 the library failed or gave an impossible part.
int load_userd_part_build_info(int flag);
// The model extents over the global nodes and every block: 0, 1 or 3.
int userd_model_extents();
// i x j x k of block part `pos` (1-based), sizes below 2 counted as 1; 0 for no block.
int userd_block_node_count(int pos);
// Component c of block `pos` into T_SCAL (node b at index b): 0, 1 or 3.
int get_userd_block_data(int pos, int component);
// The same into values[b - 1], which holds the block's i x j x k nodes.
int get_userd_block_data_into(int pos, int component, float* values);
// The iblank values of an iblanked block `pos` into T_NEWID (node b at b - 1): 0 (also
// for a block without iblanking), 1 or 3.
int get_userd_block_data_iblanking(int pos);

void userd_geometry_reset();

// The name format of an iblank value in the boundary-name list.
const char* userd_boundary_name(int value);

}  // namespace varnix
