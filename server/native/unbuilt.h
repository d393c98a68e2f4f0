// Native-format names that other modules already use while the geometry readers that
// own them are not built yet. Each entry says what it does not do yet.
#pragma once

#include <cstdio>

#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/file_sets.h"

namespace varnix {

// UNBUILT: no geometry reader maintains it yet; it keeps its start value 1 (every node
// read so far has the same z) until a test or a reader changes it.
extern int model_is_2d;

// The case reader's and file sets' names live with their owners (case_file.h,
// data_files.h, file_sets.h).
// UNBUILT: no geometry index pass counts the file's parts yet.
extern int file_part_count;

// Sets Max_fsize_mb to the start value of the file-size limit (2^31 bytes in millions).
void set_max_file_size_limit();

// UNBUILT: the geometry index pass is not built; the summary it keeps for "dataset info"
// holds its start values (all zero) until a reader or a test fills it.
inline constexpr int ELEMENT_SUMMARY_SLOTS = 200;
struct ElementCountSummary {
  char name[ELEMENT_SUMMARY_SLOTS][30];
  int count[ELEMENT_SUMMARY_SLOTS];
  int used;
  int total;
};
extern ElementCountSummary element_count_summary;
extern float model_extents[6];     // x min, x max, y min, y max, z min, z max
extern int num_global_nodes;       // nodes of the model's unstructured coordinates
extern int block_node_total;       // sum of i x j x k over the structured blocks
extern int cobalt_part_node_count; // nodes of the unstructured parts of a Cobalt file

// UNBUILT: archive section "measured_data": keeps only its version word (see
// archive_placeholder_section); the module's state is not saved or restored yet.
int measured_data(FILE* file, int mode);
// UNBUILT: archive section "geom_data": keeps only its version word (see
// archive_placeholder_section); the module's state is not saved or restored yet.
int geom_data(FILE* file, int mode);

}  // namespace varnix
