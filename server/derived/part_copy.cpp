#include "server/derived/part_copy.h"

#include "server/store/variables.h"

namespace varnix {

namespace {

template <class T>
bool copy_cell(const FastArray2<T>& from, int fi, FastArray2<T>& to, int ti) {
  if (fi < 0 || ti < 0 || fi >= from.rows || ti >= to.rows || from.cols < 1 || to.cols < 1) return false;
  to[ti][0] = from[fi][0];
  return true;
}

}  // namespace

void ext_elem_pvars(const PART* source, int st, int si, PART* target, int tt, int ti) {
  if (source == nullptr || target == nullptr || st < 0 || st >= NUM_ELEMENT_TYPES || tt < 0 ||
      tt >= NUM_ELEMENT_TYPES)
    return;
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = var_entry(v);
    if (f == nullptr || !f->active || f->type == CONSTANT) continue;
    const size_t vi = static_cast<size_t>(v);
    if (vi >= source->va.size() || !source->va[vi] || !source->va[vi]->re) continue;
    if (vi >= target->va.size() || !target->va[vi] || !target->va[vi]->re) continue;
    const PVAR& from = *source->va[vi];
    PVAR& to = *target->va[vi];
    const PVAR_ELEM_BLOCK& fb = from.re->type[static_cast<size_t>(st)];
    PVAR_ELEM_BLOCK& tb = to.re->type[static_cast<size_t>(tt)];
    bool copied = false;
    if (f->type == SCALAR)
      copied = copy_cell(fb.sca, si, tb.sca, ti);
    else if (f->type == VECTOR)
      copied = copy_cell(fb.vec, si, tb.vec, ti);
    else if (f->type == TENSOR)
      copied = copy_cell(fb.ten, si, tb.ten, ti);
    if (!copied) continue;
    to.has_defined = from.has_defined;
    to.has_undefined = from.has_undefined;
    if (from.ie && to.ie) {
      const PVAR_ELEM_BLOCK& fi = from.ie->type[static_cast<size_t>(st)];
      PVAR_ELEM_BLOCK& tj = to.ie->type[static_cast<size_t>(tt)];
      if (f->type == SCALAR)
        copy_cell(fi.sca, si, tj.sca, ti);
      else if (f->type == VECTOR)
        copy_cell(fi.vec, si, tj.vec, ti);
      else
        copy_cell(fi.ten, si, tj.ten, ti);
    }
  }
}

}  // namespace varnix
