#include "server/calculator/part_normals.h"

#include "server/elements/element_normals.h"
#include "server/store/block_model.h"
#include "server/store/option_values.h"
#include "server/store/variables.h"

namespace varnix {

void part_elem_normals(int v, PART* part, int slot) {
  FVAR* f = var_entry(v);
  if (f == nullptr || part == nullptr || part_at(slot) != part || f->type != VECTOR || v < 0 ||
      static_cast<size_t>(v) >= part->va.size() || !part->va[static_cast<size_t>(v)] ||
      !part->va[static_cast<size_t>(v)]->re)
    return;
  PVAR& pv = *part->va[static_cast<size_t>(v)];
  // Element e of type t gets its normal, or the undefined value where it has none.
  auto store = [&](int t, int e, bool has_normal) {
    FastArray2<VEC3>& rows = pv.re->type[static_cast<size_t>(t)].vec;
    if (e >= rows.rows || rows.cols < 1) return;
    VEC3& out = rows[e][0];
    float n[3];
    if (has_normal && elem_normal(slot, t, e, 0, n, 0) == 0) {
      out = {n[0], n[1], n[2]};
      pv.has_defined = 1;
      return;
    }
    out = {undef_value, undef_value, undef_value};
    pv.has_undefined = 1;
    f->any_undef = 1;
  };
  if (part->structured_kind == 0) {
    for (int t = TRIA3; t <= QUAD8; ++t)
      for (int e = 0; e < part->num_elems[t]; ++e) store(t, e, true);
    return;
  }
  if (part->cell_type != QUAD4 || part->num_elems[QUAD4] == 0) return;
  // A blanked cell has no normal: it is undefined rather than a zero vector that would
  // pass for one.
  for (int i = 0; i < part->num_cells; ++i) {
    int nodes[8];
    store(QUAD4, i, block_elem_nodes(slot, QUAD4, i, nodes, 0) == 1);
  }
}

}  // namespace varnix
