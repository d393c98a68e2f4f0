// Parts and variables made straight in the store for the benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "server/core/utils.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/variables.h"

namespace varnix::bench {

// A defined, active variable of the type and location, or -1.
inline int variable(int type, int location) {
  const int v = vars_new_slot(0, 0);
  if (v < 0) return -1;
  FVAR& f = *Vars[static_cast<size_t>(v)];
  f.type = type;
  f.vref = static_cast<uint32_t>(location);
  f.defined = 1;
  f.active = 1;
  return v;
}

// Part slot `slot`, numbered slot + 1 and loaded, with nnode nodes and no arrays yet.
inline bool make_part(int slot, int nnode) {
  if (parts_alloc(slot) < 0) return false;
  part_count = slot + 1;
  part_slot_map[slot + 1] = slot;
  PART& p = *Parts[static_cast<size_t>(slot)];
  p.gui_part_num = slot + 1;
  p.loaded = 1;
  p.nnode = nnode;
  return true;
}

// The globals a benchmark's data set starts from: the epsilons, an undefined value no
// datum takes, a solid model whose geometry does not change.
inline void start_state() {
  compute_machine_epsilons();
  set_undef_value(-1.2345e-10f);
  set_model_is_2d(0);
  set_geometry_change(NO_CHANGE);
}

// A hexa8 part as VTK takes it: 0-based points (three floats each), the node values of
// scalar v, and the cells' point ids in VTK's order (ours list the face at the larger z
// first, VTK's the lower one).
inline void vtk_hexa_arrays(const PART& p, int v, std::vector<float>* xyz, std::vector<float>* f,
                            std::vector<int>* conn) {
  for (int n = 1; n <= p.nnode; ++n) {
    for (size_t a = 0; a < 3; ++a) xyz->push_back((*p.coords)[a][static_cast<size_t>(n)]);
    f->push_back(p.va[static_cast<size_t>(v)]->rn->sca[static_cast<size_t>(n)]);
  }
  static const int order[8] = {4, 7, 6, 5, 0, 3, 2, 1};
  for (int e = 0; e < p.num_elems[HEXA8]; ++e)
    for (int j : order) conn->push_back((*p.ele_con[HEXA8])[e][j] - 1);
}

}  // namespace varnix::bench
