// What the Abaqus model scan keeps for the part builders of one "read geom": the nodes,
// the supported elements and surface facets by internal type, the surfaces, the element
// set records and the heading, in file order. Private to the geometry files of the reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "server/core/alloc.h"
#include "server/readers/abaqus/abaqus_geometry.h"
#include "server/store/element_types.h"

namespace varnix {

// Elements of one internal type: their labels and node labels (nodes_per_element a row).
struct AbaqusTypeList {
  Array1<int32_t> labels;
  Array1<int32_t> conn;
  int count = 0;
  // Per lane of four, the largest node label of the rows pushed less 1, taken unsigned (a
  // label of 0 or below counts as the largest), its top bit flipped so that a signed
  // compare orders it.
  int32_t reach[4] = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
  static int32_t reach_of(int32_t label) {
    return static_cast<int32_t>((static_cast<uint32_t>(label) - 1u) ^ 0x80000000u);
  }
  // Whether every node label of the rows pushed lies in 1..last (last at least 1).
  bool labels_within(int32_t last) const {
    for (int32_t r : reach)
      if (r > reach_of(last)) return false;
    return true;
  }
  // Appends one element (its node labels, missing ones 0); false when memory fails.
  bool push(int type, int32_t label, const int32_t* nodes, int given);
  // The same with node k's label given by node(k), for k below given.
  template <class Node>
  bool push_with(int type, int32_t label, int given, Node node);
  // The same for a record that holds every node of the row: node k's label is the first 4
  // bytes of the k-th 8-byte word at words, reversed when swap is set.
  bool push_words(int type, int32_t label, const unsigned char* words, bool swap);
  // Room for entry n of the labels and the row after it; false when memory fails.
  bool room_for(int type);
  // Appends the element's label: the row to fill (nodes_per_element ints), or null when
  // memory fails.
  int32_t* take_row(int type, int32_t label) {
    const int npe = nodes_per_element[type];
    // The arrays grow only when the element's entry or the last cell of its row is missing.
    const size_t row_end = (static_cast<size_t>(count) + 1) * static_cast<size_t>(npe);
    if ((labels.size() <= static_cast<size_t>(count) || conn.size() < row_end) && !room_for(type)) return nullptr;
    labels[static_cast<size_t>(count)] = label;
    int32_t* row = conn.data() + static_cast<size_t>(count) * npe;
    ++count;
    return row;
  }
};

template <class Node>
bool AbaqusTypeList::push_with(int type, int32_t label, int given, Node node) {
  int32_t* row = take_row(type, label);
  if (row == nullptr) return false;
  const int npe = nodes_per_element[type];
  // The reach in a local: the row's stores could otherwise be taken to change it, and each
  // node would wait on the last one's store of it.
  int32_t most = reach[0];
  for (int k = 0; k < npe; ++k) {
    const int32_t n = k < given ? node(k) : 0;
    row[k] = n;
    most = std::max(most, reach_of(n));
  }
  reach[0] = most;
  return true;
}

struct AbaqusSurface {
  char name[ABQ_SET_NAME_CAP] = {};
  int dimension = 0;
  int announced = 0;
  bool after_first_2001 = false;
  std::vector<int32_t> facets;  // underlying element labels, typed or not
};

struct AbaqusModel {
  int nodes = 0;
  Array1<int32_t> label;  // 1-based node records
  Array1<float> x, y, z;
  AbaqusTypeList elems[NUM_ELEMENT_TYPES];
  int elems_before_2001[NUM_ELEMENT_TYPES] = {};
  AbaqusTypeList facets[NUM_ELEMENT_TYPES];  // labels: the underlying element's
  std::vector<AbaqusSurface> surfaces;
  std::vector<AbaqusElemSet> fil_sets;  // set records before the first 2001
  bool fil_sets_bad = false;
  bool memory_failed = false;
  char type_name[NUM_ELEMENT_TYPES][31] = {};  // first Abaqus name met per internal type
  char heading[81] = {};
  bool has_heading = false;
};

extern AbaqusModel abaqus_model;

// The part builders' shared steps.
// Hash table 2 from the model's node labels, 1-based, one per model node (and the dense map
// when labels are compact). 0 or 1.
int abaqus_build_node_map(const int32_t* labels);
// The element type summary entry of a type, counted n times more; facet names "Surface facets".
void abaqus_count_type(int type, long n, const char* name);
// Heading of the model into description line 3, Q_files line 3 and description string 4.
void abaqus_store_heading();

}  // namespace varnix
