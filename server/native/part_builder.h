// Building parts from a geometry file of editions 5 and 6: the global node list held
// between builds with its id map, unstructured parts with compact local numbering, block
// parts over a stepped sub-range with an iblank choice, the commands "create varnix
// parts" and "stop varnix parts", and the conversion between part numbering schemes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "server/store/block_parts.h"

namespace varnix {

struct PART;

// 1 while the id map (hash table 2) of the global node list is valid.
extern int node_id_hash_built;
// The next element id handed out when element ids are assigned.
extern int next_element_id;
// Part numbers of the parts the last create_varnix_parts made or rebuilt, in build order.
extern std::vector<int> built_part_numbers;

// Id maps of more nodes than this are not kept from one build command to the next.
inline constexpr int NODE_HASH_KEEP_LIMIT = 2000000;

// True when every value of v[0..n) lies in 1..top: a connectivity run holds only node
// numbers of the part (top 0: no value does). Vector code, for millions of values.
bool all_in_range(const int32_t* v, long n, uint32_t top);

// Handlers of "create varnix parts" and "stop varnix parts".
void varnix_part_builder();
void stop_varnix_parts();

int create_varnix_parts(int ucount, const int* uparts, const int* uold, int bcount, const int* bparts, const int* bold,
                        const int* imin, const int* imax, const int* istep, const int* jmin, const int* jmax,
                        const int* jstep, const int* kmin, const int* kmax, const int* kstep, const int* iblank_sel,
                        int create, std::FILE* stream, int step);
int load_varnix_global_nodes(std::FILE* stream);
int load_varnix_unstructured_part(std::FILE* stream, int slot, int file_part, int create);
int load_varnix_block_part(std::FILE* stream, int slot, int file_part, int create,
                           const int ranges[BLOCK_RANGE_VALUES]);
int get_varnix_block_data_iblanking(std::FILE* stream, int file_part);
int convert_part_num(const char* from, int number, const char* to);
int block_node_count(int file_part, int mode);

// The steps both geometry readers (editions 5/6 and Cobalt) take the same way when they
// turn a file part into a server part.
// The file part record (`Pbuild` index) of a part label when its kind is kind_lo..kind_hi, else 0.
int built_part_record(int label, int kind_lo, int kind_hi);
// The identity of a new part from its file record s (the build time is the caller's).
void set_part_fields(PART& p, int number, int s, bool block);
void drop_built_part(int number);
// After a part's load: a failed one (status not 0) is dropped and true returned; a loaded
// one is dropped when drop_empty, else listed in built_part_numbers.
bool settle_built_part(int number, int status, bool drop_empty);

void part_builder_reset();

}  // namespace varnix
