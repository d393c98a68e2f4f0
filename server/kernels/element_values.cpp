/*
 * Reads one variable at one element for the calculator kernels, through a single lookup that the
 * public wrapper repeats without its flag. A request is first checked for part, type, element and
 * component, then answered from the element's own row if the variable is per element. Otherwise
 * the element's nodes are fetched and checked, and the values there are averaged in float.
 * Requests for other time steps follow the same path but read through the shared time_slot_reads
 * callbacks, which must be filled beforehand.
 */
#include "server/kernels/element_values.h"

#include "server/core/error.h"
#include "server/store/block_model.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"

namespace varnix {

TimeSlotReads time_slot_reads;

namespace {

constexpr const char* kName = "parse_get_elem_var_value";

// Entries of one element's value by kind: a scalar, a vector, a tensor cell.
int kind_width(int kind) {
  switch (kind) {
    case ELEM_VALUE_SCALAR: return 1;
    case ELEM_VALUE_VECTOR:
    case ELEM_VALUE_COORD: return 3;
    case ELEM_VALUE_TENSOR: return 9;
    default: return 0;
  }
}

// The element's own value of a per-element variable; undef_value when the part holds no
// such row (the caller sized nothing, so nothing may be read).
float own_value(const PVAR& pv, int type, int element, int component, int kind) {
  if (!pv.re) return undef_value;
  const PVAR_ELEM_BLOCK& b = pv.re->type[static_cast<size_t>(type)];
  // The value sits in column 0, so a block with rows but no columns is refused too. Type and
  // element are not tested for negative values here; elem_var_value has done that.
  if (kind == ELEM_VALUE_SCALAR) return element < b.sca.rows && b.sca.cols > 0 ? b.sca[element][0] : undef_value;
  if (kind == ELEM_VALUE_VECTOR)
    return element < b.vec.rows && b.vec.cols > 0 ? b.vec[element][0][static_cast<size_t>(component)] : undef_value;
  return element < b.ten.rows && b.ten.cols > 0 ? b.ten[element][0][static_cast<size_t>(component)] : undef_value;
}

bool nodes_within(const int* nodes, int count, int nnode) {
  // An empty list must fail, since the mean divides by count.
  if (count < 1) return false;
  for (int k = 0; k < count; ++k)
    if (nodes[k] < 1 || nodes[k] > nnode) return false;
  return true;
}

}  // namespace

void report_missing_element_nodes(int kind) {
  constexpr int kMissing = 15;
  switch (kind) {
    case ELEM_VALUE_SCALAR:
      report_problem(kName, __FILE__, __LINE__, kMissing, "Loading invalid iblanked element node indices for SCALAR");
      break;
    case ELEM_VALUE_VECTOR:
      VARNIX_ERROR_NAMED(kName, kMissing, "Loading invalid iblanked element node indices for VECTOR");
      break;
    case ELEM_VALUE_COORD:
      VARNIX_ERROR_NAMED(kName, kMissing, "Loading invalid iblanked element node indices for COORDS");
      break;
    case ELEM_VALUE_TENSOR:
      VARNIX_ERROR_NAMED(kName, kMissing, "Loading invalid iblanked element node indices for TENSOR");
      break;
    case ELEM_VALUE_SCALAR_TIME:
      VARNIX_ERROR_NAMED(kName, kMissing, "Loading invalid ibanked element node indices for SCALAR_TIME");
      break;
    default:
      VARNIX_ERROR_NAMED(kName, kMissing, "Loading invalid iblanked element node indices for VECTOR_TIME");
      break;
  }
}

// A rejected request or absent data gives undef_value with *missing false; only unusable nodes
// give 0 with *missing true.
float elem_var_value(int slot, int v, int element, int type, int component, int kind, bool* missing) {
  *missing = false;
  if (kind == ELEM_VALUE_NONE) return 0.0f;
  const PART* p = part_at(slot);
  const bool timed = kind == ELEM_VALUE_SCALAR_TIME || kind == ELEM_VALUE_VECTOR_TIME;
  if (kind == ELEM_VALUE_SCALAR_TIME) component = 0;
  // kind_width knows nothing of the timed kinds and would give 0, which the next test rejects. A
  // vector thus takes components 0..2, and component 3 reads as undefined.
  const int width = timed ? 3 : kind_width(kind);
  if (p == nullptr || type < 0 || type >= NUM_ELEMENT_TYPES || element < 0 || width == 0 || component < 0 ||
      component >= width)
    return undef_value;
  const PVAR* pv = nullptr;
  const TimeSlotReads& t = time_slot_reads;
  if (timed) {
    const FVAR* f = t.variable != nullptr && t.value != nullptr ? var_entry(t.variable(kind, v)) : nullptr;
    if (f == nullptr) return undef_value;
    // A per-element variable returns before the node lookup, so a blanked cell reports no error
    // for it.
    if (f->vref == PER_ELEM) return t.value(kind, v, slot, element, type, component);
  } else if (kind != ELEM_VALUE_COORD) {
    // Element centres skip this block: v is ignored and pv stays null, so their branch below must
    // return before pv is used.
    const FVAR* f = var_entry(v);
    if (f == nullptr || static_cast<size_t>(v) >= p->va.size() || !p->va[static_cast<size_t>(v)]) return undef_value;
    pv = p->va[static_cast<size_t>(v)].get();
    if (f->vref == PER_ELEM) return own_value(*pv, type, element, component, kind);
  }
  int buffer[8];
  int count = 0;
  const int32_t* nodes = nullptr;
  // The range check lets the getters below index by node number without testing it.
  if (element_nodes(slot, type, element, buffer, &count, &nodes) < 0 || !nodes_within(nodes, count, p->nnode)) {
    report_missing_element_nodes(kind);
    *missing = true;
    return 0.0f;
  }
  if (timed)
    return mean_over_nodes(nodes, count, true, undef_value,
                           [&](int n) { return t.value(kind, v, slot, n, 0, component); });
  // Node numbers start at 1 and entry 0 is unused: with nnode 8, arrays need 9 entries.
  const size_t need = static_cast<size_t>(p->nnode) + 1;
  const size_t c = static_cast<size_t>(component);
  if (kind == ELEM_VALUE_COORD) {
    if (!p->coords || p->coords->size() < 3 || (*p->coords)[c].size() < need) return undef_value;
    const Array1<float>& x = (*p->coords)[c];
    return mean_over_nodes(nodes, count, false, undef_value, [&](int n) { return x[static_cast<size_t>(n)]; });
  }
  const PVAR_NODES* rn = pv->rn.get();
  if (rn == nullptr) return undef_value;
  if (kind == ELEM_VALUE_SCALAR) {
    if (rn->sca.size() < need) return undef_value;
    return mean_over_nodes(nodes, count, true, undef_value, [&](int n) { return rn->sca[static_cast<size_t>(n)]; });
  }
  if (kind == ELEM_VALUE_VECTOR) {
    if (rn->vec.size() < need) return undef_value;
    // Only the requested component is tested: y values 1, 2, 3, 6 give 3 even where some x is
    // undefined.
    return mean_over_nodes(nodes, count, true, undef_value, [&](int n) { return rn->vec[static_cast<size_t>(n)][c]; });
  }
  if (rn->ten.size() < need) return undef_value;
  return mean_over_nodes(nodes, count, true, undef_value, [&](int n) { return rn->ten[static_cast<size_t>(n)][c]; });
}

float parse_get_elem_var_value(int slot, int v, int element, int type, int component, int kind) {
  bool missing = false;
  return elem_var_value(slot, v, element, type, component, kind, &missing);
}

}  // namespace varnix
