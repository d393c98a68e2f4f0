// The Abaqus geometry entry ("read geom" for data type 8): opens the results file, reads
// its header into the data set's description lines, scans the model once, finds the
// element sets (in the results file, or in the ".dat" listing of older releases) and
// builds the parts at once: one holding every element, or one per element set and
// surface. Owns the paths, the release number, the largest element label and the sets;
// fills the node label map (hash table 2) and the element label map (hash table 3).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "server/native/data_paths.h"

namespace varnix {

inline constexpr int ABQ_MAX_SETS = 4999;
inline constexpr int ABQ_SET_NAME_CAP = 11;

struct AbaqusElemSet {
  char name[ABQ_SET_NAME_CAP] = {};
  std::vector<int32_t> members;  // element labels, in the order given
};

struct AbaqusElemSets {
  int count = 0;
  std::vector<AbaqusElemSet> sets;
};

extern char abaqus_fil_path[PATH_CAP];
extern char abaqus_dat_name[PATH_CAP];  // the listing's name as formed from the given name
extern char abaqus_dat_path[PATH_CAP];  // and as full path
extern float abaqus_version;
// Largest label of a supported element met by a model scan; never lowered.
extern int abaqus_max_elem_label;
extern AbaqusElemSets abaqus_elem_sets;
// Stored offset of the first record 2000 (the first increment), -1 when the scan met none.
extern long long abaqus_first_increment;

// "read geom": 0 the parts were built; 2 the file does not open; 7 the first block's
// framing failed or the element sets cannot be read; the builder's 1 (memory, hash
// table, part number), 2 (a set list) or 5 (no nodes or elements, a node without record).
int read_abaqus(const char* name, int reset);
// The model scan: counts nodes and supported elements and keeps what the builders use.
// 1, or -1 after a read error (the counts are kept).
int abaqus_count_model(int* nodes, int* elements);
int abaqus_build_parts();
// 0 sets found, 1 none, 2 a bad set record or no memory.
int abaqus_fil_element_sets();
// From the open listing: 0 sets found, 1 none, 2 the listing ended inside the sets.
int abaqus_dat_element_sets(std::FILE* listing);
int get_single_geometry();
int get_multiple_geometry();
// The internal element type of an Abaqus type name, or -1 after the message.
int abaqus_element_type(int label, const char* name);
// Model node index (1-based, in node record order) of a node label; 0 when none.
int abaqus_node_index(int label);
// Whether the node map built last takes each label 1..n to itself (the model's n nodes
// labelled 1..n in order): mapping labels of 1..n then changes nothing.
bool abaqus_node_map_is_identity();
// Replaces each of the count node labels at q by its model node index, in order; the
// position of the first label without a node (it and the ones after it left as they
// are), or -1 when every label was replaced.
long abaqus_map_node_labels(int32_t* q, long count);

void abaqus_geometry_reset();
// Every Abaqus module back to its start state (the file closed).
void abaqus_reset();

}  // namespace varnix
