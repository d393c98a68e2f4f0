/*
 * Resolves a part and its variables to checked storage, so that kernels can read inputs and write
 * a result by node or by element. A Target is built on the result variable first, which fixes the
 * location, the value width and the count of elements per type; inputs are then bound against
 * those. A failed check clears the shared ok_ flag, and later bind calls then return an unbound
 * Input. Flags gathered while writing reach the variable tables when the Target is destroyed.
 */
#include "server/kernels/kernel_frame.h"

#include "server/core/error.h"
#include "server/store/block_model.h"

namespace varnix::kernels {

namespace {

int type_width(int type) { return type == SCALAR ? 1 : (type == VECTOR ? 3 : 9); }

// Rows of element type t in a value block of the given width, 0 when the block is absent.
int block_rows(const PVAR_ELEM_BLOCK& b, int width) {
  // A block without columns counts as having no rows, so its row count alone is never taken as
  // proof of storage.
  if (width == 1) return b.sca.cols > 0 ? b.sca.rows : 0;
  if (width == 3) return b.vec.cols > 0 ? b.vec.rows : 0;
  return b.ten.cols > 0 ? b.ten.rows : 0;
}

// The node block of a width, with its size in cells.
size_t node_cells(const PVAR_NODES& n, int width) {
  return width == 1 ? n.sca.size() : (width == 3 ? n.vec.size() : n.ten.size());
}

int kind_width(int kind) { return kind == ELEM_VALUE_SCALAR ? 1 : (kind == ELEM_VALUE_VECTOR ? 3 : 9); }

// Null for a negative index or one past the part's table; the entry itself may also be null, so
// callers test the result.
const PVAR* pvar_of(const PART& p, int v) {
  if (v < 0 || static_cast<size_t>(v) >= p.va.size()) return nullptr;
  return p.va[static_cast<size_t>(v)].get();
}

}  // namespace

void unphysical(const char* kernel, const char* message) { VARNIX_ERROR_NAMED(kernel, ERR_INVALID_OPTION, message); }

// Tries the slot derived from the part number first, then the special slot, then scans the table.
// Each hit is confirmed by comparing pointers, because a slot found by number may hold a different
// PART. Returns -1 when the part is in none of them.
int slot_of(const PART* part) {
  if (part == nullptr) return -1;
  const int s = part_slot(part->gui_part_num);
  if (s >= 0 && Parts[static_cast<size_t>(s)].get() == part) return s;
  if (Parts[SPECIAL_SLOT].get() == part) return SPECIAL_SLOT;
  for (int k = 0; k < part_count && k < MAXPART; ++k)
    if (Parts[static_cast<size_t>(k)].get() == part) return k;
  return -1;
}

// A structured part has cells of a single type, so asking for any other type gives 0 and num_elems
// is not consulted.
int kernel_elem_count(const PART& p, int t) {
  if (p.structured_kind != 0) return t == p.cell_type ? p.num_cells : 0;
  return p.num_elems[t];
}

// Every early return skips the assignment to ok_, so the Target becomes usable only after its
// variable, slot, type and storage have been checked.
Target::Target(int v, PART* part, int type) : part_(part), width_(type_width(type)) {
  f_ = var_entry(v);
  slot_ = slot_of(part);
  if (f_ == nullptr || part == nullptr || slot_ < 0 || f_->type != type) return;
  pv_ = part->va.size() > static_cast<size_t>(v) ? part->va[static_cast<size_t>(v)].get() : nullptr;
  if (pv_ == nullptr) return;
  location_ = static_cast<int>(f_->vref);
  undef_aware_ = f_->any_undef != 0;
  // Nodes are numbered from 1 and cell 0 is spare, so a part with 8 nodes needs 9 cells.
  const size_t need = static_cast<size_t>(part->nnode) + 1;
  if (location_ == PER_NODE) {
    ok_ = part->nnode <= 0 || (pv_->rn && node_cells(*pv_->rn, width_) >= need);
    if (ok_ && part->nnode > 0) {
      PVAR_NODES& n = *pv_->rn;
      // Flattens the node block to plain floats: node i starts at i * width_, so node 4 of a
      // vector starts at float 12.
      node_cells_ = width_ == 1 ? n.sca.data() : (width_ == 3 ? n.vec.data()->data() : n.ten.data()->data());
    }
    return;
  }
  if (location_ != PER_ELEM || !pv_->re) return;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    const int n = kernel_elem_count(*part, t);
    // A type the result has no room for is left alone rather than written past.
    count_[t] = n > 0 && block_rows(pv_->re->type[static_cast<size_t>(t)], width_) >= n ? n : 0;
  }
  ok_ = true;
}

// The flags are only ever raised here, never cleared, so values set before this Target existed
// stay in force. They become visible to others only once the Target goes out of scope.
Target::~Target() {
  if (pv_ == nullptr) return;
  if (defined_) pv_->has_defined = 1;
  if (undefined_) pv_->has_undefined = 1;
  if (var_undefined_) f_->any_undef = 1;
}

// A negative v marks an optional input: it comes back unbound and leaves ok_ alone. Any other
// input that cannot be bound clears ok_ and so fails the whole Target.
Input Target::bind(int v, int kind) {
  Input in;
  if (v < 0 || !ok_) return in;
  in.v = v;
  const FVAR* f = var_entry(v);
  const PVAR* pv = f != nullptr ? pvar_of(*part_, v) : nullptr;
  const int width = kind_width(kind);
  if (pv == nullptr) {
    ok_ = false;
    return in;
  }
  in.location = static_cast<int>(f->vref);
  const size_t need = static_cast<size_t>(part_->nnode) + 1;
  if (in.location == PER_NODE) {
    // Read at the nodes: for a per-element result, averaged over each element.
    if (part_->nnode > 0 && (!pv->rn || node_cells(*pv->rn, width) < need)) {
      ok_ = false;
      return in;
    }
    if (pv->rn) {
      in.sca = pv->rn->sca.data();
      in.vec = pv->rn->vec.data();
      in.ten = pv->rn->ten.data();
    }
    if (location_ == PER_ELEM) {
      need_nodes_ = true;
      // Only the first input that needs averaging sets the reported kind; later ones leave it
      // unchanged.
      if (report_kind_ < 0) report_kind_ = kind;
    }
    return in;
  }
  // A per-element input can only feed a per-element result.
  if (in.location != PER_ELEM || location_ != PER_ELEM || !pv->re) {
    ok_ = false;
    return in;
  }
  // Only types the result will write are checked. With count_ 10 and 8 input rows the bind fails,
  // while a type whose count_ is 0 may lack input rows altogether.
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
    if (count_[t] > 0 && block_rows(pv->re->type[static_cast<size_t>(t)], width) < count_[t]) {
      ok_ = false;
      return in;
    }
  in.re = pv->re.get();
  return in;
}

// The mandatory form of bind: a negative v clears ok_ first, so bind returns an unbound Input.
Input Target::need(int v, int kind) {
  if (v < 0) ok_ = false;
  return bind(v, kind);
}

// For inputs that are read cell by cell alongside the result, so no averaging is offered and a
// differing location is a failure. With imag set, the imaginary storage must pass the same size
// checks as the real one.
Input Target::bind_same_location(int v, int width, bool imag) {
  Input in;
  if (v < 0) ok_ = false;
  if (!ok_) return in;
  in.v = v;
  const FVAR* f = var_entry(v);
  const PVAR* pv = f != nullptr ? pvar_of(*part_, v) : nullptr;
  if (pv == nullptr || static_cast<int>(f->vref) != location_) {
    ok_ = false;
    return in;
  }
  in.location = location_;
  const size_t need = static_cast<size_t>(part_->nnode) + 1;
  if (location_ == PER_NODE) {
    if (part_->nnode <= 0) return in;
    const bool re_ok = pv->rn && node_cells(*pv->rn, width) >= need;
    const bool im_ok = !imag || (pv->in && node_cells(*pv->in, width) >= need);
    if (!re_ok || !im_ok) {
      ok_ = false;
      return in;
    }
    in.sca = pv->rn->sca.data();
    in.vec = pv->rn->vec.data();
    if (imag) {
      in.isca = pv->in->sca.data();
      in.ivec = pv->in->vec.data();
    }
    return in;
  }
  if (!pv->re || (imag && !pv->ie)) {
    ok_ = false;
    return in;
  }
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    if (count_[t] == 0) continue;
    if (block_rows(pv->re->type[static_cast<size_t>(t)], width) < count_[t] ||
        (imag && block_rows(pv->ie->type[static_cast<size_t>(t)], width) < count_[t])) {
      ok_ = false;
      return in;
    }
  }
  in.re = pv->re.get();
  in.ie = imag ? pv->ie.get() : nullptr;
  return in;
}

// Must hold before imaginary cells of the result are addressed, since the cell accessors
// dereference that storage unchecked.
bool Target::has_imaginary() const {
  if (!ok_) return false;
  if (location_ == PER_NODE)
    return part_->nnode <= 0 || (pv_->in && node_cells(*pv_->in, width_) >= static_cast<size_t>(part_->nnode) + 1);
  if (!pv_->ie) return false;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
    if (count_[t] > 0 && block_rows(pv_->ie->type[static_cast<size_t>(t)], width_) < count_[t]) return false;
  return true;
}

float* Target::imag_node_cell(const NodeAt& at) const {
  PVAR_NODES& n = *pv_->in;
  const size_t i = static_cast<size_t>(at.i);
  if (width_ == 1) return n.sca.data() + i;
  if (width_ == 3) return n.vec[i].data();
  return n.ten[i].data();
}

float* Target::cell(const ElemAt& at, bool imag) const {
  PVAR_ELEM_BLOCK& b = (imag ? *pv_->ie : *pv_->re).type[static_cast<size_t>(at.t)];
  if (width_ == 1) return b.sca[at.j];
  if (width_ == 3) return b.vec[at.j][0].data();
  return b.ten[at.j][0].data();
}

// Any width other than 1 is read through the vector pointer, so this serves scalars and vectors,
// not tensors.
const float* Target::in_cell(const Input& in, const NodeAt& at, bool imag) const {
  const size_t i = static_cast<size_t>(at.i);
  if (imag) return width_ == 1 ? in.isca + i : in.ivec[i].data();
  return width_ == 1 ? in.sca + i : in.vec[i].data();
}

const float* Target::in_cell(const Input& in, const ElemAt& at, bool imag) const {
  const PVAR_ELEM_BLOCK& b = (imag ? *in.ie : *in.re).type[static_cast<size_t>(at.t)];
  if (width_ == 1) return b.sca[at.j];
  return b.vec[at.j][0].data();
}

// Marks the rest of the result undefined from a stopping point on. Per node, t is ignored and
// nodes from to nnode are marked. Per element, stopping at type 2, element 5 marks elements 5
// onward of type 2, then all elements of the later types; earlier types are untouched.
void Target::undefine_from(int t, int from) {
  if (!ok_) return;
  if (location_ == PER_NODE) {
    for (int i = from; i <= part_->nnode; ++i)
      undef(NodeAt{i, node_cells_ + static_cast<size_t>(i) * static_cast<size_t>(width_)});
  } else {
    undefine_type_from(t, from);
    for (int u = t + 1; u < NUM_ELEMENT_TYPES; ++u) undefine_type_from(u, 0);
  }
  if (undefined_) var_undefined_ = true;
}

void Target::undefine_type_from(int t, int from) {
  if (!ok_ || location_ != PER_ELEM) return;
  for (int j = from; j < count_[t]; ++j) undef(ElemAt{t, j});
  if (undefined_) var_undefined_ = true;
}

// Averages one coordinate over the element's nodes, so fetch_nodes must have filled the entry
// first.
float Target::coord(const ElemAt& at, int k) const {
  const Array1<float>& x = (*part_->coords)[static_cast<size_t>(k)];
  return mean_over_nodes(at.nodes, at.count, false, 0.0f, [&](int n) { return x[static_cast<size_t>(n)]; });
}

// Node numbers are range-checked here because they index the coordinate and value arrays directly.
// On failure the entry's nodes and count keep their previous values. On success nodes may point
// into the entry's own buffer, so it must not outlive the entry.
bool Target::fetch_nodes(ElemAt* at) const {
  const int32_t* nodes = nullptr;
  int count = 0;
  // A block cell's nodes are computed into the entry's own buffer.
  if (element_nodes(slot_, at->t, at->j, at->buffer, &count, &nodes) < 0 || count < 1) return false;
  for (int k = 0; k < count; ++k)
    if (nodes[k] < 1 || nodes[k] > part_->nnode) return false;
  at->nodes = nodes;
  at->count = count;
  return true;
}

}  // namespace varnix::kernels
