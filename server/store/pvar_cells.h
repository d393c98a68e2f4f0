// Checked reads of one value cell of a variable's `PVAR` blocks: the floats of one node
// (1, 3 or 9 by the variable's type) or of one element's first column, or nullptr when
// the blocks do not hold that cell. Readers that index by a node or element of a part go
// through these, so values that do not cover the part are never read past.
#pragma once

#include "server/store/pvar.h"
#include "server/store/variables.h"

namespace varnix {

inline const float* pvar_node_cell(const PVAR_NODES* v, int type, int node) {
  if (v == nullptr || node < 0) return nullptr;
  const size_t n = static_cast<size_t>(node);
  if (type == VECTOR) return n < v->vec.size() ? v->vec[n].data() : nullptr;
  if (type == TENSOR) return n < v->ten.size() ? v->ten[n].data() : nullptr;
  return n < v->sca.size() ? &v->sca[n] : nullptr;
}

inline const float* pvar_elem_cell(const PVAR_ELEMS* v, int type, int elem_type, int element) {
  if (v == nullptr || element < 0 || elem_type < 0 || elem_type >= NUM_ELEMENT_TYPES) return nullptr;
  const PVAR_ELEM_BLOCK& b = v->type[static_cast<size_t>(elem_type)];
  if (type == VECTOR) return element < b.vec.rows && b.vec.cols > 0 ? b.vec[element][0].data() : nullptr;
  if (type == TENSOR) return element < b.ten.rows && b.ten.cols > 0 ? b.ten[element][0].data() : nullptr;
  return element < b.sca.rows && b.sca.cols > 0 ? &b.sca[element][0] : nullptr;
}

// Entry v of a part's value table (va or vb), or nullptr.
inline PVAR* pvar_of(const std::vector<std::unique_ptr<PVAR>>& table, int v) {
  return v >= 0 && static_cast<size_t>(v) < table.size() ? table[static_cast<size_t>(v)].get() : nullptr;
}

}  // namespace varnix
