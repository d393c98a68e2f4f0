/*
 * Takes the first usable volume element, forms three edge vectors from its first node and returns
 * the sign of their triple product. Whenever no element, coordinates or valid node numbers are
 * available the answer is 1.
 */
#include "server/elements/part_orientation.h"

#include <cstdio>

#include "server/store/block_model.h"
#include "server/store/element_types.h"
#include "server/store/part_table.h"

namespace varnix {

int skin_direction(int slot) {
  const PART* p = part_at(slot);
  if (p == nullptr || !p->coords || p->coords->size() < 3) return 1;
  int nodes[8] = {};
  // 0-based corners: the first node and its three edge neighbours in a hexahedron, nodes 2, 4 and
  // 5. For a pyramid the last one is the apex.
  int picks[4] = {0, 1, 3, 4};
  bool found = false;
  if (p->structured_kind != 0) {
    if (p->num_cell_elems == 0) {
      std::printf("PROB: Trouble determining direction for skin on part %d\n", p->gui_part_num);
      return 1;
    }
    for (int c = 0; c < p->num_cells && !found; ++c) found = block_elem_nodes(slot, HEXA8, c, nodes, 0) == 1;
  } else {
    for (int t : {TETRA4, TETRA10, HEXA8, HEXA20, PENTA6, PENTA15, PYRAMID5, PYRAMID13}) {
      if (p->num_elems[t] <= 0 || !p->ele_con[t] || p->ele_con[t]->rows < 1) continue;
      const int32_t* row = (*p->ele_con[t])[0];
      for (int k = 0; k < nodes_per_element[t] && k < 8; ++k) nodes[k] = row[k];
      // With a triangular base the neighbours are nodes 2, 3 and 4. All picks are corner nodes, so
      // the first 8 nodes suffice for the higher-order types.
      if (t == TETRA4 || t == TETRA10 || t == PENTA6 || t == PENTA15) picks[2] = 2, picks[3] = 3;
      found = true;
      break;
    }
  }
  if (!found) return 1;
  const Array2<float>& xyz = *p->coords;
  double q[4][3];
  for (int k = 0; k < 4; ++k) {
    const int n = nodes[picks[k]];
    if (n < 1 || n > p->nnode) return 1;
    for (int a = 0; a < 3; ++a) q[k][a] = xyz[static_cast<size_t>(a)][static_cast<size_t>(n)];
  }
  double e1[3], e2[3], e3[3];
  for (int a = 0; a < 3; ++a) {
    e1[a] = q[1][a] - q[0][a];
    e2[a] = q[2][a] - q[0][a];
    e3[a] = q[3][a] - q[0][a];
  }
  // (e1 x e2) . e3: edges along +x, +y and +z give 1, and reversing the third gives -1. A flat
  // element gives 0 and counts as right-handed.
  const double s = (e1[1] * e2[2] - e1[2] * e2[1]) * e3[0] + (e1[2] * e2[0] - e1[0] * e2[2]) * e3[1] +
                   (e1[0] * e2[1] - e1[1] * e2[0]) * e3[2];
  // This store winds every border face counter-clockwise seen from outside a right-handed
  // element, so such an element's faces already point out.
  return s >= 0.0 ? 1 : -1;
}

}  // namespace varnix
