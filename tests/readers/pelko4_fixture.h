// The movie and Pelko 4 test models and the state their readers start from: a data folder,
// the data type, every part number free and the time sets made.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/native/data_paths.h"
#include "server/store/active_parts.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/pelko4_writer.h"
#include "tests/support/reset.h"

namespace varnix::test {

inline void prepare_pelko4_state(const std::string& dir, int type) {
  reset_all_state();
  std::snprintf(data_dir, PATH_CAP, "%s", dir.c_str());
  data_type = type;
  for (int& u : used_part_numbers) u = -1;
  alloc_init_tsets(0, TSET_DATA);
  alloc_init_tsets(1, TSET_DATA);
  set_all_parts_active();
}

inline const PART& part_numbered(int number) {
  const PART* p = part_at(part_slot(number));
  EXPECT_NE(p, nullptr) << "no part " << number;
  static const PART none;
  return p != nullptr ? *p : none;
}

// An element's row as file node numbers.
inline std::vector<int> file_row(const PART& p, int type, int e) {
  std::vector<int> row;
  for (int c = 0; c < nodes_per_element[type]; ++c)
    row.push_back(p.fnode_map[static_cast<size_t>(p.ele_con[type][e][c])]);
  return row;
}

// What a part holds, in a form two reads can be compared by: its identity, its nodes with
// their coordinates, and every element as file nodes.
inline std::string part_signature(const PART& p) {
  std::string s = std::string(p.description) + " #" + std::to_string(p.gui_part_num) + " lab " +
                  std::to_string(p.file_lab_num) + " seq " + std::to_string(p.file_seq_num) + " nodes " +
                  std::to_string(p.nnode);
  for (int i = 1; i <= p.nnode; ++i) {
    char n[96];
    std::snprintf(n, sizeof n, " %d:(%g,%g,%g)", p.fnode_map[static_cast<size_t>(i)],
                  p.coords[0][static_cast<size_t>(i)], p.coords[1][static_cast<size_t>(i)],
                  p.coords[2][static_cast<size_t>(i)]);
    s += n;
  }
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
    for (int e = 0; e < p.num_elems[t]; ++e) {
      s += std::string(" ") + element_type_table[t].keyword + "#" + std::to_string(p.eleid[t][static_cast<size_t>(e)]);
      for (int n : file_row(p, t, e)) s += " " + std::to_string(n);
    }
  return s;
}

inline std::string table_signature() {
  std::string s;
  for (int slot = 0; slot < part_count; ++slot) s += part_signature(*part_at(slot)) + "\n";
  return s;
}

// A 3 x 2 grid of nodes (z = 0): two quads in part 1, a triangle fan and a bar in part 2.
//   4 5 6
//   1 2 3
inline std::vector<Xyz> grid_nodes(double z = 0.0) {
  return {{0, 0, z}, {1, 0, z}, {2, 0, z}, {0, 1, z}, {1, 1, z}, {2, 1, z}};
}

// A unit cube's nodes: 1..4 the bottom counter-clockwise from (0,0,0), 5..8 above them.
inline std::vector<Xyz> cube_nodes() {
  return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
}
// Its six faces, each outward, the bottom first (listed clockwise seen from above).
inline std::vector<std::vector<int>> cube_faces() {
  return {{1, 4, 3, 2}, {5, 6, 7, 8}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 4, 8, 7}, {4, 1, 5, 8}};
}

}  // namespace varnix::test
