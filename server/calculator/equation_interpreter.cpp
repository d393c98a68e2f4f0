#include "server/calculator/equation_interpreter.h"

#include <cmath>
#include <cstdio>

#include "server/calculator/recipes.h"
#include "server/calculator/values_at_steps.h"
#include "server/kernels/element_values.h"
#include "server/store/data_set.h"
#include "server/store/block_model.h"
#include "server/store/element_types.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

EquationState& st = equation_state;

bool time_kind(int kind) {
  return kind == OPERAND_SCALAR_TIME || kind == OPERAND_VECTOR_TIME || kind == OPERAND_CONSTANT_TIME;
}

int time_table(int kind) {
  return kind == OPERAND_SCALAR_TIME ? TIME_SLOTS_SCALAR : kind == OPERAND_VECTOR_TIME ? TIME_SLOTS_VECTOR
                                                                                      : TIME_SLOTS_CONSTANT;
}

// The variable behind an operand: its own source, or the variable of its time slot; -1
// when the source names nothing it may read.
int operand_variable(const equation_operand& o) {
  if (time_kind(o.operand_kind)) {
    const int t = time_table(o.operand_kind);
    if (o.source < 0 || o.source >= st.time_slot_counts[static_cast<size_t>(t)]) return -1;
    return st.time_slots[static_cast<size_t>(t)][0][static_cast<size_t>(o.source)];
  }
  return o.source;
}

// The operand index of a time-slot operand in the values-at-other-steps tables.
int time_operand_index(const equation_operand& o) {
  const int t = time_table(o.operand_kind);
  return st.time_slots[static_cast<size_t>(t)][2][static_cast<size_t>(o.source)];
}

// Every source is checked before anything is read: a variable defined and of its kind.
bool source_usable(const equation_operand& o) {
  if (o.operand_kind == OPERAND_LITERAL || o.operand_kind == OPERAND_COORDS) return true;
  const int v = operand_variable(o);
  const FVAR* f = var_entry(v);
  if (f == nullptr || !f->defined) return false;
  switch (o.operand_kind) {
    case OPERAND_SCALAR:
    case OPERAND_SCALAR_TIME: return f->type == SCALAR;
    case OPERAND_VECTOR:
    case OPERAND_VECTOR_TIME: return f->type == VECTOR;
    default: return f->type == CONSTANT;
  }
}

const PVAR* values_of(const PART& p, int v) {
  return v >= 0 && static_cast<size_t>(v) < p.va.size() ? p.va[static_cast<size_t>(v)].get() : nullptr;
}

// Node value of a scalar (component -1) or vector component; undef_value when missing.
float node_value(const PART& p, int v, int node, int component) {
  const PVAR* pv = values_of(p, v);
  if (pv == nullptr || !pv->rn || node < 0) return undef_value;
  const size_t n = static_cast<size_t>(node);
  if (component < 0) return n < pv->rn->sca.size() ? pv->rn->sca[n] : undef_value;
  return n < pv->rn->vec.size() ? pv->rn->vec[n][static_cast<size_t>(component)] : undef_value;
}

float elem_value(const PART& p, int v, int type, int element, int component) {
  const PVAR* pv = values_of(p, v);
  if (pv == nullptr || !pv->re || type < 0 || type >= NUM_ELEMENT_TYPES || element < 0) return undef_value;
  const PVAR_ELEM_BLOCK& b = pv->re->type[static_cast<size_t>(type)];
  if (component < 0) return element < b.sca.rows && b.sca.cols > 0 ? b.sca[element][0] : undef_value;
  return element < b.vec.rows && b.vec.cols > 0 ? b.vec[element][0][static_cast<size_t>(component)] : undef_value;
}

float coord_value(const PART& p, int node, int component) {
  if (!p.coords || p.coords->size() < 3 || node < 0) return undef_value;
  const Array1<float>& x = (*p.coords)[static_cast<size_t>(component)];
  return static_cast<size_t>(node) < x.size() ? x[static_cast<size_t>(node)] : undef_value;
}

float time_value(int operand, int slot, int index, int type, int component) {
  float value = 0.0f;
  // A value the step files cannot give is undefined, never a 0 that passes for data.
  return nvc_pointer_getvalue(operand, slot, index, type, component, &value) == 0 ? value : undef_value;
}

// The local node (1-based) or element of id n on one part; false when the part lacks it
// or holds no ids. Only the listed parts are searched, in list order.
bool node_of_id(const PART& p, int id, int* node) {
  if (p.nodeid.size() < static_cast<size_t>(p.nnode) + 1) return false;
  for (int i = 1; i <= p.nnode; ++i)
    if (p.nodeid[static_cast<size_t>(i)] == id) return *node = i, true;
  return false;
}

bool element_of_id(const PART& p, int id, int* type, int* element) {
  if (Element_Labels == IDS_OFF || Ignore_element != 0) return false;
  for (int t = 0; t <= HEXA20; ++t) {
    const auto& ids = p.eleid[static_cast<size_t>(t)];
    if (ids.size() < static_cast<size_t>(p.num_elems[t])) continue;
    for (int e = 0; e < p.num_elems[t]; ++e)
      if (ids[static_cast<size_t>(e)] == id) return *type = t, *element = e, true;
  }
  return false;
}

// The value of the operand's variable at the node or element of id n on the first listed
// part that has it; false when none does.
bool value_by_id(const equation_operand& o, int part_count, const int* part_list, float* out) {
  const int v = operand_variable(o);
  const FVAR* f = o.operand_kind == OPERAND_COORDS ? nullptr : var_entry(v);
  const bool per_elem = f != nullptr && f->vref == PER_ELEM;
  for (int k = 0; k < part_count; ++k) {
    const int number = part_list[k];
    if (number < 0 || number >= MAXPART) continue;
    const int slot = part_slot_map[number];
    const PART* p = part_at(slot);
    if (p == nullptr) continue;
    int node = 0, type = 0, element = 0;
    if (per_elem ? !element_of_id(*p, o.index, &type, &element) : !node_of_id(*p, o.index, &node)) continue;
    const int c = o.operand_kind == OPERAND_SCALAR || o.operand_kind == OPERAND_SCALAR_TIME ? -1 : o.component;
    if (o.operand_kind == OPERAND_COORDS)
      *out = coord_value(*p, node, o.component);
    else if (time_kind(o.operand_kind))
      *out = time_value(time_operand_index(o), slot, per_elem ? element : node, type, c < 0 ? 0 : c);
    else
      *out = per_elem ? elem_value(*p, v, type, element, c) : node_value(*p, v, node, c);
    return true;
  }
  return false;
}

// A variable at another step for one element: its own value, or the mean of its node
// values; an element whose nodes cannot be had is undefined here, not 0.
float time_elem_value(const equation_operand& o, int slot, int element, int type, int component) {
  bool missing = false;
  const int kind = o.operand_kind == OPERAND_SCALAR_TIME ? ELEM_VALUE_SCALAR_TIME : ELEM_VALUE_VECTOR_TIME;
  const float x = elem_var_value(slot, o.source, element, type, component, kind, &missing);
  return missing ? undef_value : x;
}

bool undefined_step(int v) { return get_tspan_cur_step(v, 0) == undef_value; }

// The vector behind an argument register of cross, dot or rms, read through its operand.
void read_vector(int r, int slot, int index, int type, int location, double out[3], bool* undef) {
  *undef = false;
  const equation_operand* o = r >= 0 && r < st.operand_count ? st.operands[static_cast<size_t>(r)] : nullptr;
  const PART* p = part_at(slot);
  for (int c = 0; c < 3; ++c) {
    float x = undef_value;
    if (o != nullptr && p != nullptr) {
      if (o->operand_kind == OPERAND_VECTOR)
        x = location == PER_NODE ? node_value(*p, o->source, index, c)
                                 : parse_get_elem_var_value(slot, o->source, index, type, c, ELEM_VALUE_VECTOR);
      else if (o->operand_kind == OPERAND_COORDS)
        x = location == PER_NODE ? coord_value(*p, index, c) : elem_mean_of_nodes(slot, index, type, c);
      else if (o->operand_kind == OPERAND_VECTOR_TIME)
        x = location == PER_NODE ? time_value(time_operand_index(*o), slot, index, type, c)
                                 : time_elem_value(*o, slot, index, type, c);
    }
    if (x == undef_value) *undef = true;
    out[c] = x;
  }
}

}  // namespace

int time_slot_variable(int kind, int time_slot) {
  const int t = kind == ELEM_VALUE_SCALAR_TIME ? TIME_SLOTS_SCALAR : TIME_SLOTS_VECTOR;
  if (time_slot < 0 || time_slot >= std::min(st.time_slot_counts[static_cast<size_t>(t)], EQUATION_TIME_SLOTS))
    return -1;
  return st.time_slots[static_cast<size_t>(t)][0][static_cast<size_t>(time_slot)];
}

float time_slot_value(int kind, int time_slot, int slot, int index, int type, int component) {
  if (time_slot_variable(kind, time_slot) < 0) return undef_value;
  const int t = kind == ELEM_VALUE_SCALAR_TIME ? TIME_SLOTS_SCALAR : TIME_SLOTS_VECTOR;
  return time_value(st.time_slots[static_cast<size_t>(t)][2][static_cast<size_t>(time_slot)], slot, index, type,
                    component);
}

void setup_time_operands() {
  int total = 0;
  for (int k = 0; k < 4; ++k) total += st.time_slot_counts[static_cast<size_t>(k)];
  if (nvc_pointer_init(total) != 0) {
    std::printf("An error has occured calling nvc_pointer_init\n");
    return;
  }
  static const char* const kWhat[] = {"SCALAR", "VECTOR", "CONSTANT"};
  static const int kKind[] = {SCALAR, VECTOR, CONSTANT};
  int index = 0;
  for (int t = 0; t < 3; ++t) {
    time_slot_table& tab = st.time_slots[static_cast<size_t>(t)];
    const int count = std::min(st.time_slot_counts[static_cast<size_t>(t)], EQUATION_TIME_SLOTS);
    for (int s = 0; s < count; ++s) {
      tab[2][static_cast<size_t>(s)] = index;
      if (nvc_open_files(index, kKind[t], tab[0][static_cast<size_t>(s)], tab[1][static_cast<size_t>(s)]) != 0)
        std::printf("Error in setting up nvc_pointer_setup for %s %d\n", kWhat[t], s);
      ++index;
    }
  }
}

int prepare_operands(int part_count, const int* part_list) {
  for (int r = 0; r < st.operand_count; ++r) {
    const equation_operand* o = st.operands[static_cast<size_t>(r)];
    if (o == nullptr || o->reg < 0 || o->reg >= EQUATION_REGISTERS) return 8;
    st.register_source[static_cast<size_t>(o->reg)] = o->source;
    if (!source_usable(*o)) return 8;
    const int kind = o->operand_kind;
    const int v = operand_variable(*o);
    if (kind != OPERAND_LITERAL && kind != OPERAND_COORDS && undefined_step(v)) return 8;
    if (o->value_type != -1) continue;
    float& reg = st.registers[static_cast<size_t>(o->reg)];
    switch (kind) {
      case OPERAND_LITERAL: reg = o->literal; break;
      case OPERAND_CONSTANT: {
        const FVAR& f = *var_entry(v);
        if (f.origin == ORIGIN_COMPUTED && static_cast<size_t>(v) < How_NCV_var.size() &&
            How_NCV_var[static_cast<size_t>(v)]) {
          reg = How_NCV_var[static_cast<size_t>(v)]->stored_value;
        } else {
          reg = undef_value;
          if (f.modl.r) reg = f.modl.r->vc_val;
          if (f.meas.r) reg = f.meas.r->vc_val;
        }
        break;
      }
      case OPERAND_CONSTANT_TIME: reg = time_value(time_operand_index(*o), 0, 0, 0, 0); break;
      default: {
        if (kind == OPERAND_COORDS && undefined_step(-1)) return 8;
        if (!value_by_id(*o, part_count, part_list, &reg))
          return kind == OPERAND_SCALAR || kind == OPERAND_SCALAR_TIME ? 10 : kind == OPERAND_COORDS ? 12 : 11;
        break;
      }
    }
  }
  return 0;
}

void load_operand_values(int slot, int index, int component, int type, int location) {
  const PART* p = part_at(slot);
  for (int r = 0; r < st.operand_count; ++r) {
    const equation_operand& o = *st.operands[static_cast<size_t>(r)];
    if (o.value_type != 0 && o.value_type != 1) continue;
    const int c = o.value_type == 1 ? component : o.component;
    float x = undef_value;
    const bool node = location == PER_NODE;
    switch (o.operand_kind) {
      case OPERAND_SCALAR:
        x = node ? node_value(*p, o.source, index, -1)
                 : parse_get_elem_var_value(slot, o.source, index, type, 0, ELEM_VALUE_SCALAR);
        break;
      case OPERAND_VECTOR:
        x = node ? node_value(*p, o.source, index, c)
                 : parse_get_elem_var_value(slot, o.source, index, type, c, ELEM_VALUE_VECTOR);
        break;
      case OPERAND_COORDS: x = node ? coord_value(*p, index, c) : elem_mean_of_nodes(slot, index, type, c); break;
      case OPERAND_SCALAR_TIME:
        x = node ? time_value(time_operand_index(o), slot, index, type, 0)
                 : time_elem_value(o, slot, index, type, 0);
        break;
      case OPERAND_VECTOR_TIME:
        x = node ? time_value(time_operand_index(o), slot, index, type, c)
                 : time_elem_value(o, slot, index, type, c);
        break;
      default: break;
    }
    st.registers[static_cast<size_t>(o.reg)] = x;
  }
}

int execute_instructs(int slot, int index, int component, int type, int location) {
  int status = 0;
  float* R = st.registers.data();
  const float U = undef_value;
  for (int k = 0; k < st.instruction_count; ++k) {
    const equation_instruction& in = *st.instructions[static_cast<size_t>(k)];
    const float a = R[in.arg_a];
    const float b = in.arg_count == 2 ? R[in.arg_b] : 0.0f;
    const double da = a, db = b;
    bool undef = a == U || (in.arg_count == 2 && b == U);
    double y = 0.0;
    switch (in.opcode) {
      case OP_SQRT: undef = undef || da < 0; y = std::sqrt(da); break;
      case OP_SIN: y = std::sin(da); break;
      case OP_COS: y = std::cos(da); break;
      case OP_TAN: y = std::tan(da); break;
      case OP_ASIN: undef = undef || std::fabs(da) > 1; y = std::asin(da); break;
      case OP_ACOS: undef = undef || std::fabs(da) > 1; y = std::acos(da); break;
      case OP_ATAN: y = std::atan(da); break;
      case OP_ABS: y = std::fabs(da); break;
      case OP_POW: undef = undef || (da < 0 && std::fabs(db) < 1); y = std::pow(da, db); break;
      case OP_MUL: y = da * db; break;
      case OP_DIV: undef = undef || db == 0; y = undef ? 0 : da / db; break;
      case OP_ADD: y = da + db; break;
      case OP_SUB: y = in.arg_count == 2 ? da - db : -da; break;
      case OP_CROSS: {
        double A[3], B[3];
        bool ua = false, ub = false;
        read_vector(in.arg_a, slot, index, type, location, A, &ua);
        read_vector(in.arg_b, slot, index, type, location, B, &ub);
        const int j = component;
        if (j == 0) y = A[1] * B[2] - B[1] * A[2];
        else if (j == 1) y = B[0] * A[2] - A[0] * B[2];
        else y = A[0] * B[1] - B[0] * A[1];
        undef = ua || ub;
        break;
      }
      case OP_DOT:
      case OP_RMS: {
        double A[3], B[3] = {0, 0, 0};
        bool ua = false, ub = false;
        read_vector(in.arg_a, slot, index, type, location, A, &ua);
        if (in.opcode == OP_DOT) read_vector(in.arg_b, slot, index, type, location, B, &ub);
        undef = component == 0 && (ua || ub);
        if (component != 0) y = 0;
        else if (in.opcode == OP_DOT) y = A[0] * B[0] + A[1] * B[1] + A[2] * B[2];
        else y = std::sqrt(A[0] * A[0] + A[1] * A[1] + A[2] * A[2]);
        break;
      }
      case OP_EXP: y = std::exp(da); break;
      case OP_LOG: undef = undef || da <= 0; y = undef ? 0 : std::log(da); break;
      case OP_LOG10: undef = undef || da <= 0; y = undef ? 0 : std::log10(da); break;
      default: status = 13; continue;
    }
    if (undef) {
      R[in.result] = U;
      equation_undefined = 1;
    } else {
      R[in.result] = static_cast<float>(y);
    }
  }
  return status;
}

float evaluate_constant_equation(int, int result_register, int* status) {
  *status = execute_instructs(0, 0, 0, 0, PER_NODE);
  return equation_undefined ? undef_value : st.registers[static_cast<size_t>(result_register)];
}

float evaluate_equation_on_part(int slot, int result_type, int result_register, int result_variable, int location,
                                int* status) {
  *status = 0;
  const FVAR* f = var_entry(result_variable);
  PART* p = part_at(slot);
  if (f == nullptr || p == nullptr) return 0.0f;
  inpvar_alloc(slot, 0, result_variable, static_cast<int>(f->vref), 0);
  PVAR* pv = static_cast<size_t>(result_variable) < p->va.size() ? p->va[static_cast<size_t>(result_variable)].get()
                                                                  : nullptr;
  if (pv == nullptr) return 0.0f;
  const int ncomp = result_type == VECTOR ? 3 : 1;
  const float& result = st.registers[static_cast<size_t>(result_register)];
  auto run = [&](int index, int j, int type, int loc) {
    load_operand_values(slot, index, j, type, loc);
    const int s = execute_instructs(slot, index, j, type, loc);
    if (s != 0) *status = s;
    if (equation_undefined) pv->has_undefined = 1;
  };
  if (location == PER_NODE && pv->rn) {
    for (int i = 1; i <= p->nnode; ++i)
      for (int j = 0; j < ncomp; ++j) {
        run(i, j, 0, PER_NODE);
        if (result_type == VECTOR) {
          if (static_cast<size_t>(i) < pv->rn->vec.size()) pv->rn->vec[static_cast<size_t>(i)][static_cast<size_t>(j)] = result;
        } else if (static_cast<size_t>(i) < pv->rn->sca.size()) {
          pv->rn->sca[static_cast<size_t>(i)] = result;
        }
      }
  } else if (location == PER_ELEM && pv->re) {
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      PVAR_ELEM_BLOCK& b = pv->re->type[static_cast<size_t>(t)];
      for (int e = 0; e < p->num_elems[t]; ++e)
        for (int j = 0; j < ncomp; ++j) {
          run(e, j, t, PER_ELEM);
          if (result_type == VECTOR) {
            if (e < b.vec.rows && b.vec.cols > 0) b.vec[e][0][static_cast<size_t>(j)] = result;
          } else if (e < b.sca.rows && b.sca.cols > 0) {
            b.sca[e][0] = result;
          }
        }
    }
  }
  return 0.0f;
}

float elem_mean_of_nodes(int slot, int element, int type, int component) {
  const PART* p = part_at(slot);
  if (p == nullptr || type < 0 || type >= NUM_ELEMENT_TYPES || element < 0 || element >= p->num_elems[type] ||
      !p->ele_con[type] || !p->coords)
    return undef_value;
  const auto& con = *p->ele_con[type];
  if (element >= con.rows) return undef_value;
  const int32_t* row = con[element];
  int count = element_type_table[type].nodes;
  if (type == NUM_ELEMENT_TYPES - 1) {
    count = row[0];
    ++row;
  }
  if (count < 1 || count + (type == NUM_ELEMENT_TYPES - 1 ? 1 : 0) > con.cols) return undef_value;
  const Array1<float>& x = (*p->coords)[static_cast<size_t>(component)];
  double sum = 0;
  for (int k = 0; k < count; ++k) {
    if (row[k] < 0 || static_cast<size_t>(row[k]) >= x.size()) return undef_value;
    sum += x[static_cast<size_t>(row[k])];
  }
  return static_cast<float>(sum / count);
}

}  // namespace varnix
