// Block parts built straight in the store for the block, iblanking and classification tests.
#pragma once

#include "server/store/block_model.h"
#include "server/store/classification.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"

namespace varnix::test {

// A new block part of I x J x K nodes (whole ranges, step 1) at coordinates (i, j, k)
// scaled by 1; with iblank records (all 1) when iblanked. Returns its slot.
inline int make_block_part(int number, int I, int J, int K, bool iblanked = false) {
  const int slot = part_count;
  if (parts_alloc(slot) < 0) return -1;
  ++part_count;
  part_slot_map[number] = slot;
  PART& p = *Parts[static_cast<size_t>(slot)];
  p.gui_part_num = number;
  p.structured_kind = iblanked ? 2 : 1;
  p.iblank_select = 1;
  if (block_set_orig_index_maps(slot, 0, I - 1, 1, 0, J - 1, 1, 0, K - 1, 1, 0) < 0) return -1;
  classify_block_dimension(slot);
  int type = 0, cells = 0, existing = 0;
  block_reduced_dims(slot, &type, &cells, &existing, 0, 0);
  p.cell_type = type;
  p.num_cells = cells;
  p.num_cell_elems = cells;
  p.num_elems[type] = cells;
  if (inpart_alloc(slot, PCOORD, 0, 3, p.nnode + 1, 1) < 0) return -1;
  for (int k = 0, n = 1; k < K; ++k)
    for (int j = 0; j < J; ++j)
      for (int i = 0; i < I; ++i, ++n) {
        (*p.coords)[0][static_cast<size_t>(n)] = static_cast<float>(i);
        (*p.coords)[1][static_cast<size_t>(n)] = static_cast<float>(j);
        (*p.coords)[2][static_cast<size_t>(n)] = static_cast<float>(k);
      }
  if (iblanked) {
    if (inpart_alloc(slot, IBLANKING, 0, p.nnode + 1, 1, 1) < 0) return -1;
    for (auto& r : *p.iblank) r.value = 1;
  }
  return slot;
}

}  // namespace varnix::test
