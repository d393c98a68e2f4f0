// Building parts from a geometry file of editions 5 and 6: the global node list held
// between builds with its id map, unstructured parts with compact local numbering, block
// parts over a stepped sub-range with an iblank choice, the commands "create varnix
// parts" and "stop varnix parts", and the conversion between part numbering schemes.
#pragma once

#include <cstdio>
#include <vector>

namespace varnix {

// 1 while the id map (hash table 2) of the global node list is valid.
extern int node_id_hash_built;
// The next element id handed out when element ids are assigned.
extern int next_element_id;
// Part numbers of the parts the last create_varnix_parts made or rebuilt, in build order.
extern std::vector<int> built_part_numbers;

// Id maps of more nodes than this are not kept from one build command to the next.
inline constexpr int NODE_HASH_KEEP_LIMIT = 2000000;
// Nine range values per block: i min, i max, i step, j ..., k ... (0-based, max inclusive).
inline constexpr int BLOCK_RANGE_VALUES = 9;

// Handlers of "create varnix parts" and "stop varnix parts".
void varnix_part_builder();
void stop_varnix_parts();

int create_varnix_parts(int ucount, const int* uparts, const int* uold, int bcount, const int* bparts, const int* bold,
                        const int* imin, const int* imax, const int* istep, const int* jmin, const int* jmax,
                        const int* jstep, const int* kmin, const int* kmax, const int* kstep, const int* iblank_sel,
                        int create, std::FILE* stream, int step);
int load_varnix_global_nodes(std::FILE* stream);
int load_varnix_unstructured_part(std::FILE* stream, int slot, int file_part, int create);
int load_varnix_block_part(std::FILE* stream, int slot, int file_part, int create, const int ranges[BLOCK_RANGE_VALUES]);
int get_varnix_block_data_iblanking(std::FILE* stream, int file_part);
int convert_part_num(const char* from, int number, const char* to);
int block_node_count(int file_part, int mode);
void init_block_node_hash(int size);
void sort_face_nodes(int count, const int* nodes, int key[3]);

void part_builder_reset();

}  // namespace varnix
