/*
 * Prepares the record of a clip part and moves variable values from source parts into it. A
 * builder takes a slot from clip_part_record, lets carry_clip_vars allocate the values and list
 * the variables by node or element, then reads with source_clip_value and writes with
 * put_clip_value. The calls share the part table and the variables' value blocks, so the
 * allocation must come before any write: a write to a missing cell is dropped silently.
 */
#include "server/derived/clip_values.h"

#include <algorithm>
#include <cstring>

#include "server/core/error.h"
#include "server/derived/iso_engine.h"
#include "server/store/option_values.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/pvar_cells.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// The cell of one value (real or imaginary block), or nullptr.
float* cell(PVAR* pv, bool imaginary, int type, bool node, int etype, int at) {
  if (pv == nullptr) return nullptr;
  // Nodes and elements, real and imaginary, are four separate blocks. `etype` matters for elements
  // alone, so node callers may pass 0.
  if (node) return const_cast<float*>(pvar_node_cell(imaginary ? pv->in.get() : pv->rn.get(), type, at));
  return const_cast<float*>(pvar_elem_cell(imaginary ? pv->ie.get() : pv->re.get(), type, etype, at));
}

// Floats an undefined value fills: every component, nine for a tensor.
int full_width(int type) { return type == VECTOR ? 3 : type == TENSOR ? 9 : 1; }

// A variable keeps separate complex flags for measured and model parts, so the answer depends on
// the part as well as the variable.
bool complex_on(const PART& p, const FVAR& f) {
  return (p.part_type == part_type_code::MEASURED ? f.meas : f.modl).complex != 0;
}

}  // namespace

// Returns the slot, or -1 when no new one can be had. An existing part is reset and reused, so its
// old contents are gone after this call.
int clip_part_record(int number, int part_type, const char* description) {
  int slot = part_slot(number);
  if (slot < 0) {
    if ((slot = new_derived_part_slot(number)) < 0) return -1;
    reset_part_settings(slot);
  } else {
    int s = -1;
    reset_part(number, &s);
  }
  PART& p = *Parts[static_cast<size_t>(slot)];
  p.gui_part_num = number;
  p.file_lab_num = 0;
  p.file_seq_num = 0;
  p.structured_kind = 0;
  p.cell_type = 0;
  p.num_cells = 0;
  p.num_cell_elems = 0;
  p.part_type = part_type;
  p.dimension_state = 1;
  // A rebuilt part keeps its name: reset_part cleared it.
  std::memset(p.description, 0, sizeof p.description);
  // Copying one byte less than the array, after clearing it, keeps a long description terminated.
  std::strncpy(p.description, description, sizeof p.description - 1);
  return slot;
}

int carry_clip_vars(int slot, int realtime, int variable, CarriedVars* out) {
  out->node_vars.clear();
  out->elem_vars.clear();
  std::vector<int> list;
  if (!realtime) {
    // The lists are brought up to date before they are read. If that fails without setting
    // error_state, ERR_COUNT_MISMATCH is returned, so the caller cannot mistake the failure for
    // the 0 of success.
    if (vars_cinch_into_lists(0) < 0) return error_state != 0 ? error_state : ERR_COUNT_MISMATCH;
    const std::pair<const Array1<int>*, int> lists[3] = {
        {&Vsum.scalis, Vsum.numlissca}, {&Vsum.veclis, Vsum.numlisvec}, {&Vsum.tenlis, Vsum.numlisten}};
    for (const auto& [l, n] : lists)
      for (int i = 0; i < n && i < static_cast<int>(l->size()); ++i) list.push_back((*l)[static_cast<size_t>(i)]);
  } else if (variable >= 0) {
    const FVAR* f = var_entry(variable);
    if (f != nullptr && f->type != CONSTANT && f->active) list.push_back(variable);
  }
  for (int v : list) {
    const FVAR* f = var_entry(v);
    if (f == nullptr || (f->type != SCALAR && f->type != VECTOR && f->type != TENSOR)) continue;
    const int loc = static_cast<int>(f->vref);
    // A failure here leaves `out` with the variables handled so far, so its lists are complete
    // only when the return is 0.
    if (inpvar_alloc(slot, 0, v, loc, 0) < 0) return ERR_MEMORY;
    if (loc == PER_NODE) out->node_vars.push_back(v);
    if (loc == PER_ELEM) out->elem_vars.push_back(v);
  }
  return 0;
}

// The number of floats callers exchange per value: 6 for a tensor, although its cell is 9 wide
// (see full_width). An unknown variable counts as 1.
int clip_value_width(int v) {
  const FVAR* f = var_entry(v);
  return f == nullptr ? 1 : f->type == VECTOR ? 3 : f->type == TENSOR ? 6 : 1;
}

void put_clip_value(int slot, int v, bool node, int etype, int at, const float* real, const float* imag) {
  PART* p = part_at(slot);
  const FVAR* f = var_entry(v);
  PVAR* pv = values_of(p, v);
  if (p == nullptr || f == nullptr || pv == nullptr) return;
  const bool cplx = complex_on(*p, *f) && f->type != TENSOR;
  float* re = cell(pv, false, f->type, node, etype, at);
  float* im = cplx ? cell(pv, true, f->type, node, etype, at) : nullptr;
  if (re == nullptr) return;
  // The first component decides for the whole value. An undefined tensor fills all 9 floats, while
  // a defined one writes 6. The two flags are set and never cleared here, so a part can end up
  // with both.
  if (real == nullptr || real[0] == undef_value) {
    std::fill(re, re + full_width(f->type), undef_value);
    if (im != nullptr) std::fill(im, im + full_width(f->type), undef_value);
    pv->has_undefined = 1;
    return;
  }
  const int width = clip_value_width(v);
  std::copy(real, real + width, re);
  if (im != nullptr && imag != nullptr) std::copy(imag, imag + width, im);
  pv->has_defined = 1;
}

void move_clip_node_value(int slot, int v, int from, int to) {
  PART* p = part_at(slot);
  const FVAR* f = var_entry(v);
  PVAR* pv = values_of(p, v);
  if (p == nullptr || f == nullptr || pv == nullptr || from == to) return;
  // Copies the full 9 floats of a tensor so that an undefined fill moves whole. The source cell
  // keeps its value and the defined flags do not change.
  const int width = full_width(f->type);
  for (bool imaginary : {false, true}) {
    const float* a = cell(pv, imaginary, f->type, true, 0, from);
    float* b = cell(pv, imaginary, f->type, true, 0, to);
    if (a != nullptr && b != nullptr) std::copy(a, a + width, b);
  }
}

bool source_clip_value(int slot, int v, bool node, int etype, int at, float* real, float* imag) {
  PART* p = part_at(slot);
  const FVAR* f = var_entry(v);
  int loc = -1;
  if (p == nullptr || f == nullptr || !var_on_part(p, v, &loc)) return false;
  PVAR* pv = values_of(p, v);
  const float* re = cell(pv, false, f->type, node, etype, at);
  if (re == nullptr) return false;
  const int width = clip_value_width(v);
  // An undefined value is copied as it stands and still returns true; put_clip_value recognises it
  // by its first component. `real` and `imag` need room for clip_value_width(v) floats, and `imag`
  // is zeroed when there is no imaginary part.
  std::copy(re, re + width, real);
  const float* im = complex_on(*p, *f) ? cell(pv, true, f->type, node, etype, at) : nullptr;
  if (im != nullptr) std::copy(im, im + width, imag);
  else std::fill(imag, imag + width, 0.0f);
  return true;
}

}  // namespace varnix
