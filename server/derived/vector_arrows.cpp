/*
 * Answers one client request with chunks of arrows closed by a 0 count. vector_arrows reads the
 * request, finds the part and picks either the walk over nodes or the one over element centres;
 * both hand finished arrows to one Chunks object, which does the sending. A chunk is not sent with
 * a count of 0, so that value is free to mark the end. The node walk takes variable values
 * straight from the part, while the element walk reads them from shared scratch arrays refilled
 * for each element.
 */
#include "server/derived/vector_arrows.h"

#include <cmath>
#include <cstdint>

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/derived/created_parts.h"
#include "server/derived/element_centres.h"
#include "server/elements/element_normals.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// location 2 asks for element centres, anything else for nodes. value_kind selects the colouring
// source: 0 a scalar variable, 1 a vector variable, 2 the position before displacement. projection
// is 0 for the whole vector, 1 for its normal part, 2 for its tangential part and 3 for both, sent
// as two arrows.
struct ArrowRequest {
  int location = 0, number = 0, arrow = 0, displacement = -1;
  float factor = 0.0f;
  int want_values = 0, magnitude = 0;
  float scale[3] = {1, 1, 1};
  int value_kind = 0, value_var = 0, representation = 0, projection = 0;
  float offset = 0.0f, fraction = 1.0f;
};

// The order of these reads is the wire format. The items carry no tags, so moving a line would put
// values into the wrong fields.
void receive(int link, ArrowRequest* q) {
  ccrint(link, 1, &q->location);
  ccrint(link, 1, &q->number);
  ccrint(link, 1, &q->arrow);
  ccrint(link, 1, &q->displacement);
  ccrflt(link, 1, &q->factor);
  ccrint(link, 1, &q->want_values);
  ccrint(link, 1, &q->magnitude);
  for (float& s : q->scale) ccrflt(link, 1, &s);
  ccrint(link, 1, &q->value_kind);
  ccrint(link, 1, &q->value_var);
  ccrint(link, 1, &q->representation);
  ccrint(link, 1, &q->projection);
  ccrflt(link, 1, &q->offset);
  ccrflt(link, 1, &q->fraction);
}

// True when the part holds v as a variable of `type`, at nodes when node values are asked.
bool holds(const PART& p, int v, int type, bool node_values) {
  const FVAR* f = var_entry(v);
  int loc = -1;
  return v >= 1 && f != nullptr && f->type == type && var_on_part(&p, v, &loc) && (!node_values || loc == PER_NODE);
}

// The arrows held for the next chunk, sent at 100 and at the end.
struct Chunks {
  explicit Chunks(int l) : link(l) {}
  int link;
  FastArray2<float> base, vec;
  Array1<float> values;
  int held = 0;

  void add(const float b[3], const float v[3], float value) {
    for (int k = 0; k < 3; ++k) {
      base[held][k] = b[k];
      vec[held][k] = v[k];
    }
    values[static_cast<size_t>(held)] = value;
    // Flushing as soon as the arrays are full keeps held below ARROW_CHUNK on entry, so the writes
    // above stay in bounds.
    if (++held == ARROW_CHUNK) flush();
  }
  void flush() {
    // An empty flush must send nothing, since a count of 0 would read as the end of the stream.
    if (held == 0) return;
    ccsint(link, held);
    ccsfl2_packed(link, rows_of_three(base), held, 3);
    ccsfl2_packed(link, rows_of_three(vec), held, 3);
    ccsfar(link, values.data(), held);
    held = 0;
  }
};

// The colouring value from a scalar, a vector or a position.
float arrow_value(const ArrowRequest& q, float scalar, const float* vector, const float* xyz) {
  if (q.value_kind == 0) return scalar;
  if (q.value_kind != 1 && q.value_kind != 2) return 0.0f;
  const float* x = q.value_kind == 1 ? vector : xyz;
  if (x == nullptr) return 0.0f;
  // The marker is tested before scaling or squaring, which would turn it into an ordinary-looking
  // number.
  if (x[0] == undef_value) return undef_value;
  if (!q.magnitude) return x[0] + x[1] + x[2];
  const float a = q.scale[0] * x[0], b = q.scale[1] * x[1], c = q.scale[2] * x[2];
  return std::sqrt(a * a + b * b + c * c);
}

// An arrow vector whose first component is undefined is undefined in all three.
void vector_of(const float* v, float out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = v[0] == undef_value ? undef_value : v[k];
}

void node_arrows(const ArrowRequest& q, const PART& p, Chunks& out) {
  const bool displaced = holds(p, q.displacement, VECTOR, true);
  const PVAR& arrow = *values_of(&p, q.arrow);
  const PVAR* disp = displaced ? values_of(&p, q.displacement) : nullptr;
  const PVAR* scalar = q.value_kind == 0 && holds(p, q.value_var, SCALAR, true) ? values_of(&p, q.value_var) : nullptr;
  const PVAR* vector = q.value_kind == 1 && holds(p, q.value_var, VECTOR, true) ? values_of(&p, q.value_var) : nullptr;
  uint32_t state = THINNING_SEED;
  for (int i = 1; i <= p.nnode; ++i) {
    // The thinning test comes before the range test, so the state passes through the nodes in
    // order, including those skipped below for want of data.
    if (!thinning_keeps(q.fraction, &state)) continue;
    const size_t n = static_cast<size_t>(i);
    // Node data is indexed from 1, so an array needs nnode + 1 rows to cover the part. A node past
    // the end of either array gets no arrow.
    if (!p.coords || n >= (*p.coords)[0].size() || n >= arrow.rn->vec.size()) continue;
    const float xyz[3] = {(*p.coords)[0][n], (*p.coords)[1][n], (*p.coords)[2][n]};
    float base[3] = {xyz[0], xyz[1], xyz[2]};
    if (disp != nullptr && n < disp->rn->vec.size())
      for (int k = 0; k < 3; ++k) base[k] += q.factor * disp->rn->vec[n][static_cast<size_t>(k)];
    float v[3];
    vector_of(arrow.rn->vec[n].data(), v);
    float value = 0.0f;
    if (q.want_values) {
      const float s = scalar != nullptr && n < scalar->rn->sca.size() ? scalar->rn->sca[n] : 0.0f;
      const float* w = vector != nullptr && n < vector->rn->vec.size() ? vector->rn->vec[n].data() : nullptr;
      value = arrow_value(q, s, w, xyz);
    }
    out.add(base, v, value);
  }
}

void element_arrows(const ArrowRequest& q, int slot, const PART& p, int rep, Chunks& out) {
  // Variables are numbered from 1, hence the extra entry. Vector variable n takes three entries
  // from 3 * n: number 4 sits at 12, 13 and 14.
  const int vars = Vsum.numvars + 1;
  if (temp_array_alloc(T_SCAL, vars, 0, 0) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating scalcenter");
    return;
  }
  if (temp_array_alloc(T_SCAL2, 3 * vars, 0, 0) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating veccenter");
    return;
  }
  const float* scal = temp_arrays.scal.data();
  const float* vec = temp_arrays.scal2.data();
  const bool displaced = holds(p, q.displacement, VECTOR, false);
  const bool value_vector = holds(p, q.value_var, VECTOR, false);
  const bool value_scalar = holds(p, q.value_var, SCALAR, false);
  uint32_t state = THINNING_SEED;
  visit_element_set(slot, rep, [&](int t, int e) {
    if (!thinning_keeps(q.fraction, &state)) return;
    float centre[3];
    element_center_values(slot, t, e, centre, temp_arrays.scal2.data(), temp_arrays.scal.data(), rep);
    float base[3] = {centre[0], centre[1], centre[2]};
    if (displaced)
      for (int k = 0; k < 3; ++k) base[k] += q.factor * vec[3 * q.displacement + k];
    float v[3];
    vector_of(vec + 3 * q.arrow, v);
    float value = 0.0f;
    if (q.want_values)
      value = arrow_value(q, value_scalar ? scal[q.value_var] : 0.0f, value_vector ? vec + 3 * q.value_var : nullptr,
                          centre);
    float normal[3] = {0, 0, 0};
    bool has_normal = false;
    // Runs at most once per element: here when there is an offset, otherwise further down when a
    // projection needs the normal.
    auto get_normal = [&] { has_normal = elem_normal(slot, t, e, rep == 1 ? 1 : 0, normal, t == NSIDED ? 1 : 0) == 0; };
    if (q.offset != 0.0f) {
      get_normal();
      // The offset follows the element's own normal, before it may be flipped towards the vector.
      // Without a normal the base point stays where it is.
      if (has_normal)
        for (int k = 0; k < 3; ++k) base[k] += q.offset * normal[k];
    }
    const bool surface = (t >= FIRST_2D_TYPE && t <= LAST_2D_TYPE) || t == NSIDED;
    if (q.projection == 0 || !surface) {
      out.add(base, v, value);
      return;
    }
    if (q.offset == 0.0f) get_normal();
    if (!has_normal) return;
    // Turning the normal to the vector's side makes d non-negative. For v = (3, 0, 4) and normal
    // (0, 0, -1) the normal becomes (0, 0, 1), d is 4, the tangential part (3, 0, 0) and the
    // normal part (0, 0, 4).
    if (v[0] * normal[0] + v[1] * normal[1] + v[2] * normal[2] < 0.0f)
      for (float& c : normal) c = -c;
    const double length = std::sqrt(static_cast<double>(v[0] * v[0]) + static_cast<double>(v[1] * v[1]) +
                                    static_cast<double>(v[2] * v[2]));
    if (length <= 1e-6) return;
    const float along = static_cast<float>(length);
    const float d = ((v[0] / along) * normal[0] + (v[1] / along) * normal[1] + (v[2] / along) * normal[2]) * along;
    if (q.projection == 2 || q.projection == 3) {
      const float tangential[3] = {v[0] - d * normal[0], v[1] - d * normal[1], v[2] - d * normal[2]};
      out.add(base, tangential, value);
    }
    if (q.projection == 1 || q.projection == 3) {
      const float normal_part[3] = {d * normal[0], d * normal[1], d * normal[2]};
      out.add(base, normal_part, value);
    }
  });
}

}  // namespace

void vector_arrows() {
  const int link = client_connection;
  ArrowRequest q;
  receive(link, &q);
  const int slot = part_slot(q.number);
  const PART* p = part_at(slot);
  const bool at_nodes = q.location != 2;
  if (p == nullptr || !holds(*p, q.arrow, VECTOR, at_nodes)) {
    ccsint(link, 0);
    return;
  }
  int rep = q.representation;
  // The element walk alone uses rep. A measured part gets 3 whatever was asked; otherwise a
  // request of 0 becomes 3 or 1 by dimension_state, and a non-zero request stands.
  if (p->part_type == part_type_code::MEASURED || (p->dimension_state != 0 && rep == 0)) rep = 3;
  else if (p->dimension_state == 0 && rep == 0) rep = 1;
  // The stream ends with its closing 0 whatever fails on the way.
  Chunks out(link);
  if (D2FASTCALLOC(out.base, ARROW_CHUNK, 3, "vector_arrows-1") >= 0 &&
      D2FASTCALLOC(out.vec, ARROW_CHUNK, 3, "vector_arrows-2") >= 0 &&
      D1CALLOC(out.values, ARROW_CHUNK, "vector_arrows") >= 0) {
    if (at_nodes) node_arrows(q, *p, out);
    else element_arrows(q, slot, *p, rep, out);
    // Chunks has no destructor that flushes, so a last partial chunk would be lost without this
    // call.
    out.flush();
  }
  ccsint(link, 0);
}

}  // namespace varnix
