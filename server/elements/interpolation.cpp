/*
 * Reads variable values at a located point into fixed-size records. interp_vars_in_element builds
 * one PointSampler for the point; each listed variable then goes through interp_record, which
 * picks element or node mode from where the variable is stored and has Sampler::take fetch the
 * value. Weights are 1-based and node lists 0-based, so w[k] belongs to nodes[k - 1].
 */
#include "server/elements/interpolation.h"

#include "server/elements/point_in_element.h"
#include "server/store/option_values.h"
#include "server/store/pvar_cells.h"
#include "server/store/variables.h"

namespace varnix {

// Gathers at level 0. A refused element or type code gives n = 0, which the weighted mode of take
// reports as kMissing.
ElementNodeList element_node_list(PART* p, int element, int type) {
  ElementNodeList l;
  const int n = gather_element_nodes(p, 0, element, type, l.nodes, nullptr);
  l.n = n > 0 ? n : 0;
  return l;
}

// kMissing returns early and leaves the zeros written here; kUndefined falls through to the fill
// at the end. Only a cell's first component is compared with undef_value and stands for the whole
// cell.
int Sampler::take(const PVAR* pv, bool imaginary, int type, int width, float* out) const {
  for (int c = 0; c < width; ++c) out[c] = 0.0f;
  if (pv == nullptr) return kMissing;
  int r = kHeld;
  if (mode == ELEMENT) {
    const float* cell = pvar_elem_cell(imaginary ? pv->ie.get() : pv->re.get(), type, etype, element);
    if (cell == nullptr) return kMissing;
    if (cell[0] == undef_value) r = kUndefined;
    else
      for (int c = 0; c < width; ++c) out[c] = cell[c];
  } else if (mode == NODE) {
    const float* cell = pvar_node_cell(imaginary ? pv->in.get() : pv->rn.get(), type, node);
    if (cell == nullptr) return kMissing;
    if (cell[0] == undef_value) r = kUndefined;
    else
      for (int c = 0; c < width; ++c) out[c] = cell[c];
  } else {
    const PVAR_NODES* v = imaginary ? pv->in.get() : pv->rn.get();
    if (list->n == 0) return kMissing;
    // All nodes must have a cell before the first term is added, so a kMissing return leaves no
    // partial sum in out.
    for (int k = 1; k <= list->n; ++k)
      if (pvar_node_cell(v, type, list->nodes[k - 1]) == nullptr) return kMissing;
    for (int k = 1; k <= list->n && r == kHeld; ++k) {
      const float* cell = pvar_node_cell(v, type, list->nodes[k - 1]);
      // locate_in_element sets the weights to undef_value when it meets undefined node values. A
      // partial sum left by this break is overwritten below.
      if (w[1] == undef_value || cell[0] == undef_value) {
        r = kUndefined;
        break;
      }
      // Each term is a float value times a double weight, the sum kept in float.
      for (int c = 0; c < width; ++c) out[c] = static_cast<float>(out[c] + static_cast<double>(cell[c]) * w[k]);
    }
  }
  if (r == kUndefined)
    for (int c = 0; c < width; ++c) out[c] = undef_value;
  return r;
}

PointSampler::PointSampler(PART* p, int element, int type, const double* w, int flags) {
  if (flags & (LOC_NODE | LOC_ENOD)) list = element_node_list(p, element, type);
  // s.list points into this same object, so a copy's sampler would still refer to the source's
  // list; hence the deleted copy operations. w is borrowed and must outlive the sampler.
  s.list = &list;
  s.w = w;
  s.etype = type;
  s.element = element;
}

int sampled_width(int type) { return type == VECTOR ? 3 : type == TENSOR ? 6 : 1; }

bool sampler_for(int location, int flags, Sampler::Mode point_mode, Sampler* s) {
  if (location == PER_NODE && (flags & LOC_NODE)) {
    s->mode = point_mode;
    return true;
  }
  if (location == PER_ELEM && (flags & LOC_ELEM)) {
    s->mode = Sampler::ELEMENT;
    return true;
  }
  return false;
}

namespace {

// One interpolation record: real components at out[0..width-1], imaginary ones (when the
// variable has them and the record has room) at out[width..].
void interp_record(PART* p, int v, int kind, const Sampler& base, int flags, float* out, int size) {
  for (int c = 0; c < size; ++c) out[c] = 0.0f;
  int location = -1;
  const FVAR* f = var_entry(v);
  if (v == -1 || f == nullptr || f->type != kind || !var_on_part(p, v, &location)) return;
  Sampler s = base;
  if (!sampler_for(location, flags, base.mode, &s)) return;
  const int width = sampled_width(kind);
  const PVAR* pv = pvar_of(p->va, v);
  s.take(pv, false, kind, width, out);
  // A scalar has width 1 in a record of 2, so its imaginary part lands in out[1]; a vector's lands
  // in out[3..5]. A tensor fills all 6 floats, leaving no room for one.
  if (size > width && f->modl.complex) s.take(pv, true, kind, width, out + width);
}

}  // namespace

void interp_vars_in_element(int slot, int element, int type, const double* w, int flags, int nscalars,
                            const int* scalars, ScalarRecord* scalar_records, int nvectors, const int* vectors,
                            VectorRecord* vector_records, int ntensors, const int* tensors,
                            TensorRecord* tensor_records) {
  PART* p = part_at(slot);
  if (p == nullptr) return;
  const PointSampler ps(p, element, type, w, flags);
  for (int i = 0; i < nscalars; ++i) interp_record(p, scalars[i], SCALAR, ps.s, flags, scalar_records[i].data(), 2);
  for (int i = 0; i < nvectors; ++i) interp_record(p, vectors[i], VECTOR, ps.s, flags, vector_records[i].data(), 6);
  for (int i = 0; i < ntensors; ++i) interp_record(p, tensors[i], TENSOR, ps.s, flags, tensor_records[i].data(), 6);
}

}  // namespace varnix
