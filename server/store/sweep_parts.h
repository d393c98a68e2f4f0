// Sweep parts: a sweep part is a sub-range (with steps) cut out of a block part, with its
// nodes, iblanking and values copied and its element values averaged from the source cells
// it covers.
#pragma once

namespace varnix {

// The part type of a sweep part.
inline constexpr int SWEEP_PART_TYPE = 10;

// One sweep request. Ranges are 0-based plane indices of the source's file block (max
// inclusive); steps count planes of the source's range.
struct SWEEP_REQUEST {
  int number = 0;  // the sweep part's number
  int source = 0;  // the source block's part number
  int imin = 0, imax = 0;
  int jmin = 0, jmax = 0;
  int kmin = 0, kmax = 0;
  int istep = 1, jstep = 1, kstep = 1;
  int new_part = 1;  // 1 when the number names no part yet
  int one_var = 0;   // 1: copy only variable `var` instead of every active one
  int var = 0;
};

// Builds or rebuilds the sweep part. 0 on success, 1 when a part slot or a value block
// cannot be allocated, 5 when the source names no block or the range does not fall on the
// source's planes.
int extract_sweep_part(const SWEEP_REQUEST& request);
// Fills the sweep part's per-element values of variable v with the means of the source cells.
void copy_sweep_elem_values(int source_slot, int sweep_slot, int v);
// The mean, over the source cells between the lowest and highest corner of sweep cell q, of
// component `component` of variable v; 0.0 for an absent cell.
float sweep_elem_mean(int source_slot, int sweep_slot, int q, int v, int component);

}  // namespace varnix
