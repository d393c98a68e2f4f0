// Parts and variables made straight in the store for the benchmarks.
#pragma once

#include <cstdint>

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

}  // namespace varnix::bench
