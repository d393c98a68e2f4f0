// Variables with values on block parts, for the boundary-part and sweep tests: a defined,
// active variable registered in the table, and value fillers for node and cell values.
#pragma once

#include <functional>

#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/variables.h"
#include "tests/support/reset.h"

namespace varnix::test {

// Registers variable v (type SCALAR, VECTOR, TENSOR or CONSTANT; location PER_NODE or
// PER_ELEM) as defined and active. Call before the parts are made, so their value tables
// cover it.
inline void make_active_var(int v, int type, int location, int origin = ORIGIN_MODEL) {
  vars_alloc_slot(v, 1);
  FVAR& f = *Vars[static_cast<size_t>(v)];
  f.defined = 1;
  f.active = 1;
  f.type = type;
  f.vref = static_cast<uint32_t>(location);
  f.origin = static_cast<uint32_t>(origin);
  f.tens_ncomp = type == TENSOR ? 6 : 0;
  if (Vsum.numvars < v) Vsum.numvars = v;
}

// Gives the part in the slot node values of scalar variable v: value(node).
// The start of a block-part test: everything reset, case data without node ids, and two
// active scalars, 1 per node and 2 per element.
inline void reset_with_two_active_scalars() {
  reset_all_state();
  data_type = DATA_TYPE_CASE;
  Node_Labels = IDS_OFF;
  make_active_var(1, SCALAR, PER_NODE);
  make_active_var(2, SCALAR, PER_ELEM);
}

inline void fill_node_scalar(int slot, int v, const std::function<float(int)>& value) {
  inpvar_alloc(slot, 0, v, PER_NODE, 1);
  PART& p = *Parts[static_cast<size_t>(slot)];
  auto& a = p.va[static_cast<size_t>(v)]->rn->sca;
  for (int n = 1; n <= p.nnode; ++n) a[static_cast<size_t>(n)] = value(n);
}

// Gives the block in the slot cell values of scalar variable v, by cell number: value(cell).
inline void fill_cell_scalar(int slot, int v, const std::function<float(int)>& value) {
  inpvar_alloc(slot, 0, v, PER_ELEM, 1);
  PART& p = *Parts[static_cast<size_t>(slot)];
  auto& b = p.va[static_cast<size_t>(v)]->re->type[static_cast<size_t>(p.cell_type)].sca;
  for (int e = 0; e < p.num_cells && e < b.rows; ++e) b[e][0] = value(e);
}

}  // namespace varnix::test
