// The file-part table that "read geom" offers the client and every reader fills: one
// record per part of the file (`Pbuild`, `Extpn_to_filepn`), the model extents, the global
// node count, the description lines and the element count summary "dataset info" sends.
#pragma once

#include "server/core/alloc.h"

namespace varnix {

// One part of the file as the index pass found it (record 0 unused).
struct PBUILD {
  int file_lab_num = 0;
  char description[80] = {};
  int kind = 0;              // structured_kind: 0 unstructured, 1 block, 2 iblanked block
  int elem_counts[16] = {};  // per element type; a block keeps i, j, k in the first three
  int iblank_class = 3;      // 0 all blanked, 1 none blanked, 2 both, 3 not known
  int nnodes = 0;
  int block_layout = 0;
  int coord_offset = 0;
};

// The per-element-type summary "dataset info" sends.
inline constexpr int ELEMENT_SUMMARY_SLOTS = 200;
struct ElementCountSummary {
  char name[ELEMENT_SUMMARY_SLOTS][30];
  int count[ELEMENT_SUMMARY_SLOTS];
  int used;
  int total;
};

// A part label is kept in a 15-bit field of the part record.
inline constexpr int MAX_FILE_LABEL = 32767;
inline constexpr int GEN_DESC_ROWS = 6;
inline constexpr int GEN_DESC_ROWS_COBALT = 8;
inline constexpr int GEN_DESC_CAP = 82;

extern int file_part_count;
extern int max_file_lab_num;
extern Array1<PBUILD> Pbuild;
extern Array1<int> Extpn_to_filepn;
extern Array2<char> Gen_desc;
extern int num_global_nodes;
extern int block_node_total;
extern float model_extents[6];  // x min, x max, y min, y max, z min, z max
extern ElementCountSummary element_count_summary;

// Counts the offered file parts' elements by type into element_count_summary.
void geom_element_type_summary();
// Node count i x j x k of a block part's record; -1 when a size is below 1 or the
// product does not fit an int.
long block_record_nodes(const PBUILD& b);
// i x j x k of block sizes of 0 or more, computed without overflow; -1 when a size is
// negative or the product passes the nodes a part can hold (three coordinates per node
// in an int count).
long block_node_product(long i, long j, long k);
// The part numbers of a new index: the slot map keeps only the parts the store still
// holds, and the block dimension lists (Idim, Jdim, Kdim) start over.
void restart_part_numbers();
// 1 when "read geom" offers file part record s to the client: its part number lies in
// 1..4999 (and in 1..max_file_lab_num) and names this record. A part numbered 0 (common
// in files of other tools), one above 4999, or the earlier of two parts of one number
// stays in the index, so the variable files that list it still index, but is neither
// offered nor counted by "dataset info". 0 otherwise.
int file_part_offered(int s);
// Warns of every record of the index that is not offered, naming its part number.
void warn_parts_not_offered();
// The i, j, k sizes of file block file_seq_num in Pbuild; 1, or -1 when not known.
int file_block_ijk(int file_seq_num, int dims[3]);

// Empties the table.
void file_parts_reset();

}  // namespace varnix
