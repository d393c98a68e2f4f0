// Small parts built straight in the part store for tests: nodes with coordinates, then
// element rows per type, in the store's own arrays.
#pragma once

#include <array>
#include <vector>

#include "server/store/part_arrays.h"
#include "server/store/part_table.h"

namespace varnix::test {

// A new part carrying `number` with room for `nodes` nodes (their coordinates zero, for
// the caller to write); returns its slot.
inline int new_test_part(int number, int nodes, int dimension_state = 1) {
  const int slot = part_count;
  if (parts_alloc(slot) < 0) return -1;
  ++part_count;
  part_slot_map[number] = slot;
  PART& p = *Parts[static_cast<size_t>(slot)];
  p.gui_part_num = number;
  p.loaded = 1;
  p.dimension_state = dimension_state;
  p.nnode = nodes;
  if (inpart_alloc(slot, PCOORD, 0, 3, p.nnode + 1, 1) < 0) return -1;
  return slot;
}

// A new part carrying `number`, with its nodes (1-based in the store); returns its slot.
inline int make_test_part(int number, const std::vector<std::array<float, 3>>& xyz, int dimension_state = 1) {
  const int slot = new_test_part(number, static_cast<int>(xyz.size()), dimension_state);
  if (slot < 0) return -1;
  PART& p = *Parts[static_cast<size_t>(slot)];
  for (int n = 1; n <= p.nnode; ++n)
    for (int a = 0; a < 3; ++a) (*p.coords)[a][static_cast<size_t>(n)] = xyz[static_cast<size_t>(n - 1)][a];
  return slot;
}

// Appends rows of one element type (n-sided rows start with their node count).
inline void add_test_elems(int slot, int type, const std::vector<std::vector<int>>& rows) {
  PART& p = *Parts[static_cast<size_t>(slot)];
  const int first = p.num_elems[type];
  const int total = first + static_cast<int>(rows.size());
  inpart_alloc(slot, ELECON, type, total, element_type_table[type].nodes, 0);
  for (size_t i = 0; i < rows.size(); ++i) {
    int32_t* r = (*p.ele_con[type])[first + static_cast<int>(i)];
    for (size_t j = 0; j < rows[i].size(); ++j) r[j] = rows[i][j];
  }
  p.num_elems[type] = total;
}

}  // namespace varnix::test
