/*
 * Evaluates a compiled equation over constants, or over the nodes or elements of a part. Operands,
 * instructions, registers and time slots live in one shared parser state. The time slots must be
 * numbered by setup_time_operands, and the operands then accepted by prepare_operands, before
 * anything is evaluated. From there blocks of values are loaded into register rows, the
 * instructions run over those rows in list order, and the result row is stored in the arrays of
 * the result variable. A value that cannot be had travels as undef_value through the arithmetic
 * and also raises equation_undefined.
 */
#include "server/calculator/equation_interpreter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "server/calculator/recipes.h"
#include "server/calculator/values_at_steps.h"
#include "server/kernels/element_values.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// Alias of the one parser state. Loading writes its register_source, and single evaluations also
// write its registers, so two evaluations must not run at the same time.
EquationState& st = equation_state;

// For these kinds the source is a position in a time slot table, not a variable number, so it has
// to go through operand_variable before it is used as one.
bool time_kind(int kind) {
  return kind == OPERAND_SCALAR_TIME || kind == OPERAND_VECTOR_TIME || kind == OPERAND_CONSTANT_TIME;
}

// A kind that is neither scalar nor vector time falls to the constant table, so ask only once
// time_kind has said yes.
int time_table(int kind) {
  return kind == OPERAND_SCALAR_TIME   ? TIME_SLOTS_SCALAR
         : kind == OPERAND_VECTOR_TIME ? TIME_SLOTS_VECTOR
                                       : TIME_SLOTS_CONSTANT;
}

// The variable behind an operand: its own source, or the variable of its time slot; -1
// when the source names nothing it may read.
int operand_variable(const equation_operand& o) {
  if (time_kind(o.operand_kind)) {
    const int t = time_table(o.operand_kind);
    if (o.source < 0 || o.source >= st.time_slot_counts[static_cast<size_t>(t)]) return -1;
    // Row 0 of a slot table holds the variable, row 1 what is handed to nvc_open_files beside it,
    // and row 2 the operand index given by setup_time_operands.
    return st.time_slots[static_cast<size_t>(t)][0][static_cast<size_t>(o.source)];
  }
  return o.source;
}

// The operand index of a time-slot operand in the values-at-other-steps tables.
int time_operand_index(const equation_operand& o) {
  // The source is not range checked here: the operand must already have passed operand_variable,
  // and setup_time_operands must have filled row 2.
  const int t = time_table(o.operand_kind);
  return st.time_slots[static_cast<size_t>(t)][2][static_cast<size_t>(o.source)];
}

// Every source is checked before anything is read: a variable defined and of its kind.
bool source_usable(const equation_operand& o) {
  // Literals and coordinates name no variable, so there is nothing to look up.
  if (o.operand_kind == OPERAND_LITERAL || o.operand_kind == OPERAND_COORDS) return true;
  const int v = operand_variable(o);
  const FVAR* f = var_entry(v);
  if (f == nullptr || !f->defined) return false;
  // Scalars and vectors sit in separate arrays (sca and vec), so an operand whose kind disagrees
  // with its variable's type would be read from the wrong one.
  switch (o.operand_kind) {
    case OPERAND_SCALAR:
    case OPERAND_SCALAR_TIME: return f->type == SCALAR;
    case OPERAND_VECTOR:
    case OPERAND_VECTOR_TIME: return f->type == VECTOR;
    default: return f->type == CONSTANT;
  }
}

// The table is indexed by variable number and may be shorter than that number; null means the part
// has no values for the variable.
const PVAR* values_of(const PART& p, int v) {
  return v >= 0 && static_cast<size_t>(v) < p.va.size() ? p.va[static_cast<size_t>(v)].get() : nullptr;
}

// Node value of a scalar (component -1) or vector component; undef_value when missing.
float node_value(const PART& p, int v, int node, int component) {
  const PVAR* pv = values_of(p, v);
  if (pv == nullptr || !pv->rn || node < 0) return undef_value;
  // The node number indexes the arrays directly and numbering starts at 1, so the value of node 5
  // is sca[5]. A component of 0 or more is not range checked and must stay within 0 to 2.
  const size_t n = static_cast<size_t>(node);
  if (component < 0) return n < pv->rn->sca.size() ? pv->rn->sca[n] : undef_value;
  return n < pv->rn->vec.size() ? pv->rn->vec[n][static_cast<size_t>(component)] : undef_value;
}

// Same component convention as node_value, but the element is 0-based within its type and its
// value is in column 0 of its row.
float elem_value(const PART& p, int v, int type, int element, int component) {
  const PVAR* pv = values_of(p, v);
  if (pv == nullptr || !pv->re || type < 0 || type >= NUM_ELEMENT_TYPES || element < 0) return undef_value;
  const PVAR_ELEM_BLOCK& b = pv->re->type[static_cast<size_t>(type)];
  if (component < 0) return element < b.sca.rows && b.sca.cols > 0 ? b.sca[element][0] : undef_value;
  return element < b.vec.rows && b.vec.cols > 0 ? b.vec[element][0][static_cast<size_t>(component)] : undef_value;
}

float coord_value(const PART& p, int node, int component) {
  // All three axes must be present even when only one is asked for; the component then indexes
  // them unchecked.
  if (!p.coords || p.coords->size() < 3 || node < 0) return undef_value;
  const Array1<float>& x = (*p.coords)[static_cast<size_t>(component)];
  return static_cast<size_t>(node) < x.size() ? x[static_cast<size_t>(node)] : undef_value;
}

// The operand is the index handed out by setup_time_operands, not the position in a time slot
// table.
float time_value(int operand, int slot, int index, int type, int component) {
  float value = 0.0f;
  // A value the step files cannot give is undefined, never a 0 that passes for data.
  return nvc_pointer_getvalue(operand, slot, index, type, component, &value) == 0 ? value : undef_value;
}

// The local node (1-based) or element of id n on one part; false when the part lacks it
// or holds no ids. Only the listed parts are searched, in list order.
bool node_of_id(const PART& p, int id, int* node) {
  // Ids are held at 1 to nnode, so a part of 5 nodes needs 6 entries; with fewer the part counts
  // as having no ids.
  if (p.nodeid.size() < static_cast<size_t>(p.nnode) + 1) return false;
  for (int i = 1; i <= p.nnode; ++i)
    if (p.nodeid[static_cast<size_t>(i)] == id) return *node = i, true;
  return false;
}

// Finds the first element carrying the id, going through the types in order up to HEXA20. The
// element returned is 0-based within its type, unlike nodes. The outputs are left alone when
// nothing is found.
bool element_of_id(const PART& p, int id, int* type, int* element) {
  if (Element_Labels == IDS_OFF || Ignore_element != 0) return false;
  for (int t = 0; t <= HEXA20; ++t) {
    const auto& ids = p.eleid[static_cast<size_t>(t)];
    // A type without a full set of ids is passed over, and the search goes on with the next type.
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
  // Coordinates have no variable behind them, so per_elem stays false and their id is looked up
  // among the nodes.
  const FVAR* f = o.operand_kind == OPERAND_COORDS ? nullptr : var_entry(v);
  const bool per_elem = f != nullptr && f->vref == PER_ELEM;
  for (int k = 0; k < part_count; ++k) {
    const int number = part_list[k];
    // The number indexes part_slot_map on the next line, so one out of range has to be skipped
    // first.
    if (number < 0 || number >= MAXPART) continue;
    const int slot = part_slot_map[number];
    const PART* p = part_at(slot);
    if (p == nullptr) continue;
    int node = 0, type = 0, element = 0;
    if (per_elem ? !element_of_id(*p, o.index, &type, &element) : !node_of_id(*p, o.index, &node)) continue;
    // Scalars get component -1, which sends the readers to the scalar arrays. The time reader has
    // no such convention and is given 0 instead.
    const int c = o.operand_kind == OPERAND_SCALAR || o.operand_kind == OPERAND_SCALAR_TIME ? -1 : o.component;
    if (o.operand_kind == OPERAND_COORDS) *out = coord_value(*p, node, o.component);
    else if (time_kind(o.operand_kind))
      *out = time_value(time_operand_index(o), slot, per_elem ? element : node, type, c < 0 ? 0 : c);
    else *out = per_elem ? elem_value(*p, v, type, element, c) : node_value(*p, v, node, c);
    // Finding the id ends the search even if the value there is undef_value; later parts are not
    // tried for a better one.
    return true;
  }
  return false;
}

// A variable at another step for one element: its own value, or the mean of its node
// values; an element whose nodes cannot be had is undefined here, not 0.
float time_elem_value(const equation_operand& o, int slot, int element, int type, int component) {
  bool missing = false;
  const int kind = o.operand_kind == OPERAND_SCALAR_TIME ? ELEM_VALUE_SCALAR_TIME : ELEM_VALUE_VECTOR_TIME;
  // What is passed here is the time slot, not a variable number; the time kind tells
  // elem_var_value how to take it.
  const float x = elem_var_value(slot, o.source, element, type, component, kind, &missing);
  return missing ? undef_value : x;
}

bool undefined_step(int v) { return get_tspan_cur_step(v, 0) == undef_value; }

// The vector behind an argument register of cross, dot or rms, read through its operand.
void read_vector(int r, int slot, int index, int type, int location, double out[3], bool* undef) {
  *undef = false;
  // The argument register doubles as an index into the operand table. A register past the
  // operands, such as a temporary holding an earlier result, has no operand behind it and gives an
  // undefined vector.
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
    // One missing component makes the whole vector undefined. The marker is still copied into out,
    // so callers must go by the flag and not by the numbers.
    if (x == undef_value) *undef = true;
    out[c] = x;
  }
}

}  // namespace

// A kind other than ELEM_VALUE_SCALAR_TIME is looked up in the vector table. The count is capped
// at the table's width, and -1 stands for a slot outside it.
int time_slot_variable(int kind, int time_slot) {
  const int t = kind == ELEM_VALUE_SCALAR_TIME ? TIME_SLOTS_SCALAR : TIME_SLOTS_VECTOR;
  if (time_slot < 0 || time_slot >= std::min(st.time_slot_counts[static_cast<size_t>(t)], EQUATION_TIME_SLOTS))
    return -1;
  return st.time_slots[static_cast<size_t>(t)][0][static_cast<size_t>(time_slot)];
}

float time_slot_value(int kind, int time_slot, int slot, int index, int type, int component) {
  // This check also bounds the slot for the read of row 2 below.
  if (time_slot_variable(kind, time_slot) < 0) return undef_value;
  const int t = kind == ELEM_VALUE_SCALAR_TIME ? TIME_SLOTS_SCALAR : TIME_SLOTS_VECTOR;
  return time_value(st.time_slots[static_cast<size_t>(t)][2][static_cast<size_t>(time_slot)], slot, index, type,
                    component);
}

// Numbers the time slots consecutively across the three tables and opens the files for each. With
// 2 scalar, 1 vector and 1 constant slots, the scalars get 0 and 1, the vector 2 and the constant
// 3.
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
      // A failed open is only reported. The index still moves on, so the slots after it keep
      // distinct numbers.
      if (nvc_open_files(index, kKind[t], tab[0][static_cast<size_t>(s)], tab[1][static_cast<size_t>(s)]) != 0)
        std::printf("Error in setting up nvc_pointer_setup for %s %d\n", kWhat[t], s);
      ++index;
    }
  }
}

// Checks the operands in order and loads those that hold one value for the whole evaluation.
// Returns 0 when all pass, 8 for an unusable operand, and 10, 11 or 12 when the id of a scalar,
// vector or coordinate operand is on none of the listed parts. The first failure ends the work,
// with earlier registers already loaded.
int prepare_operands(int part_count, const int* part_list) {
  for (int r = 0; r < st.operand_count; ++r) {
    const equation_operand* o = st.operands[static_cast<size_t>(r)];
    // Comes before the writes indexed by reg below. load_block and registers_used follow these
    // operand pointers without a null check, so they rely on this one.
    if (o == nullptr || o->reg < 0 || o->reg >= EQUATION_REGISTERS) return 8;
    st.register_source[static_cast<size_t>(o->reg)] = o->source;
    if (!source_usable(*o)) return 8;
    const int kind = o->operand_kind;
    const int v = operand_variable(*o);
    if (kind != OPERAND_LITERAL && kind != OPERAND_COORDS && undefined_step(v)) return 8;
    // A value_type of -1 marks a single value for the whole evaluation. The others change with the
    // node or element and are left to load_block.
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
          // For a constant that is not computed the order decides: undefined to begin with, then
          // the modl value if there is one, then the meas value, which wins when both exist.
          reg = undef_value;
          if (f.modl.r) reg = f.modl.r->vc_val;
          if (f.meas.r) reg = f.meas.r->vc_val;
        }
        break;
      }
      case OPERAND_CONSTANT_TIME: reg = time_value(time_operand_index(*o), 0, 0, 0, 0); break;
      // What remains is a scalar, vector or coordinate taken at one given node or element id, the
      // same number wherever the equation is evaluated.
      default: {
        // Coordinates have no variable to ask about, so the step is tested with -1 in place of a
        // variable number.
        if (kind == OPERAND_COORDS && undefined_step(-1)) return 8;
        if (!value_by_id(*o, part_count, part_list, &reg))
          return kind == OPERAND_SCALAR || kind == OPERAND_SCALAR_TIME ? 10 : kind == OPERAND_COORDS ? 12 : 11;
        break;
      }
    }
  }
  return 0;
}

namespace {

// Evaluation runs over blocks of consecutive nodes or elements: every operand is loaded
// for the whole block, then each instruction runs over the block in one tight loop, so the
// dispatch on the opcode and the operand kind is paid once per block, not once per value.
// The values of the block are independent of one another, so the results are those of the
// value-by-value run. Register r of the block's n-th value is regs[r * stride + n]; one
// node or element is a block of one over the parser state's own registers.
constexpr int kBlock = 512;

// A view over registers owned elsewhere. The stride is the distance between rows and may exceed
// count: the last block of a part is short, yet its rows stay kBlock apart. With a stride of 512,
// value 10 of register 3 is at 3 * 512 + 10 = 1546.
struct Block {
  float* regs;
  int stride;
  int count;
  int slot;
  int first;  // the first node (1-based) or element (within its type)
  int type;
  int location;
  int component;  // of the vector result being computed
  float* row(int r) const { return regs + static_cast<ptrdiff_t>(r) * stride; }
};

// Values [first, first + count) of one operand into its row: straight from the arrays
// where the part holds them, else one by one through the readers of single values.
void load_operand_row(const Block& b, const PART& p, const equation_operand& o, int c) {
  float* out = b.row(o.reg);
  const int n = b.count;
  const size_t first = static_cast<size_t>(b.first);
  // One past the last index read. A first block of 512 nodes covers 1 to 512, so the array must
  // hold 513 entries for the direct copy. A shorter array takes the slow path, where only the
  // values beyond its end become undefined.
  const size_t end = first + static_cast<size_t>(n);
  const bool node = b.location == PER_NODE;
  switch (o.operand_kind) {
    case OPERAND_SCALAR:
      if (node) {
        const PVAR* pv = values_of(p, o.source);
        if (pv != nullptr && pv->rn && pv->rn->sca.size() >= end) {
          std::copy_n(&pv->rn->sca[first], n, out);
        } else {
          for (int k = 0; k < n; ++k) out[k] = node_value(p, o.source, b.first + k, -1);
        }
      } else {
        for (int k = 0; k < n; ++k)
          out[k] = parse_get_elem_var_value(b.slot, o.source, b.first + k, b.type, 0, ELEM_VALUE_SCALAR);
      }
      break;
    case OPERAND_VECTOR:
      if (node) {
        const PVAR* pv = values_of(p, o.source);
        if (pv != nullptr && pv->rn && pv->rn->vec.size() >= end) {
          const auto* v = &pv->rn->vec[first];
          for (int k = 0; k < n; ++k) out[k] = v[k][static_cast<size_t>(c)];
        } else {
          for (int k = 0; k < n; ++k) out[k] = node_value(p, o.source, b.first + k, c);
        }
      } else {
        for (int k = 0; k < n; ++k)
          out[k] = parse_get_elem_var_value(b.slot, o.source, b.first + k, b.type, c, ELEM_VALUE_VECTOR);
      }
      break;
    case OPERAND_COORDS:
      if (node) {
        if (p.coords && p.coords->size() >= 3 && (*p.coords)[static_cast<size_t>(c)].size() >= end) {
          std::copy_n(&(*p.coords)[static_cast<size_t>(c)][first], n, out);
        } else {
          for (int k = 0; k < n; ++k) out[k] = coord_value(p, b.first + k, c);
        }
      } else {
        // An element has no coordinate of its own, so the mean over its nodes stands in for it.
        for (int k = 0; k < n; ++k) out[k] = elem_mean_of_nodes(b.slot, b.first + k, b.type, c);
      }
      break;
    case OPERAND_SCALAR_TIME:
    case OPERAND_VECTOR_TIME: {
      // A scalar has no component, so 0 is passed whichever component of the result is being
      // computed.
      const int cc = o.operand_kind == OPERAND_SCALAR_TIME ? 0 : c;
      for (int k = 0; k < n; ++k)
        out[k] = node ? time_value(time_operand_index(o), b.slot, b.first + k, b.type, cc)
                      : time_elem_value(o, b.slot, b.first + k, b.type, cc);
      break;
    }
    // Other kinds have no value per node or element to read here.
    default: std::fill_n(out, n, undef_value); break;
  }
}

// Fills the operand rows of a block. It dereferences the operands unchecked, so prepare_operands
// must have returned 0 first.
void load_block(const Block& b) {
  const PART* p = part_at(b.slot);
  // When the block lies over the state's own registers, the single values are already in place and
  // need no copy.
  const bool own = b.regs == st.registers.data();
  for (int r = 0; r < st.operand_count; ++r) {
    const equation_operand& o = *st.operands[static_cast<size_t>(r)];
    st.register_source[static_cast<size_t>(o.reg)] = o.source;
    if (o.value_type == -1) {
      // Loaded once per evaluation into the parser state's registers; a block takes copies.
      if (!own) std::fill_n(b.row(o.reg), b.count, st.registers[static_cast<size_t>(o.reg)]);
      continue;
    }
    if (o.value_type != 0 && o.value_type != 1) continue;
    // Filling with the marker keeps values of an earlier block from being taken for this one's.
    if (p == nullptr || (b.location != PER_NODE && b.location != PER_ELEM)) {
      std::fill_n(b.row(o.reg), b.count, undef_value);
      continue;
    }
    // A value_type of 1 follows the component of the result being computed, while 0 keeps the
    // operand's own. In the pass for component 2, a whole vector loads its third component, but an
    // operand fixed to component 0 still loads its first.
    load_operand_row(b, *p, o, o.value_type == 1 ? b.component : o.component);
  }
}

// One instruction of one argument over the block: f(a, &undefined) gives the result.
template <class F>
bool run_unary(const float* A, float* R, int n, F f) {
  // The result row may be the argument row itself, since each value is read before its place is
  // written.
  const float U = undef_value;
  bool any = false;
  for (int k = 0; k < n; ++k) {
    const float a = A[k];
    // f runs even for an undefined argument and its result is then dropped. It must therefore add
    // its own condition to the flag, not overwrite it.
    bool u = a == U;
    const double y = f(static_cast<double>(a), &u);
    R[k] = u ? U : static_cast<float>(y);
    any |= u;
  }
  return any;
}

// The counterpart for two arguments: the result is undefined if either argument is, or if f says
// so. The return value tells whether that happened anywhere in the block.
template <class F>
bool run_binary(const float* A, const float* B, float* R, int n, F f) {
  const float U = undef_value;
  bool any = false;
  for (int k = 0; k < n; ++k) {
    const float a = A[k], b = B[k];
    bool u = a == U || b == U;
    const double y = f(static_cast<double>(a), static_cast<double>(b), &u);
    R[k] = u ? U : static_cast<float>(y);
    any |= u;
  }
  return any;
}

// Cross, dot and rms read the vectors behind their argument registers at each value.
bool run_vector_op(const equation_instruction& in, const Block& b, float* R) {
  const float U = undef_value;
  const int j = b.component;
  bool any = false;
  for (int k = 0; k < b.count; ++k) {
    const int index = b.first + k;
    double A[3], B[3] = {0, 0, 0};
    bool ua = false, ub = false;
    read_vector(in.arg_a, b.slot, index, b.type, b.location, A, &ua);
    // OP_RMS has one argument, so the second vector stays zero and its flag false.
    if (in.opcode != OP_RMS) read_vector(in.arg_b, b.slot, index, b.type, b.location, B, &ub);
    double y;
    bool u;
    if (in.opcode == OP_CROSS) {
      // Only component j is worked out in each pass. For (1,0,0) and (0,1,0) the passes give 0, 0
      // and then 1 * 1 - 0 * 0 = 1.
      y = j == 0 ? A[1] * B[2] - B[1] * A[2] : j == 1 ? B[0] * A[2] - A[0] * B[2] : A[0] * B[1] - B[0] * A[1];
      u = ua || ub;
    } else {
      // Dot and rms yield one number, placed in component 0, with 0 in the others; so only
      // component 0 can be undefined. The dot of (1,2,3) and (4,5,6) gives 32, then 0 and 0.
      // OP_RMS gives the vector's length: (3,4,0) yields 5.
      u = j == 0 && (ua || ub);
      y = j != 0                ? 0.0
          : in.opcode == OP_DOT ? A[0] * B[0] + A[1] * B[1] + A[2] * B[2]
                                : std::sqrt(A[0] * A[0] + A[1] * A[1] + A[2] * A[2]);
    }
    R[k] = u ? U : static_cast<float>(y);
    any |= u;
  }
  return any;
}

// Runs the instructions in list order, which matters because later ones read the registers that
// earlier ones wrote. The operand rows must have been loaded for this same block.
int execute_block(const Block& b) {
  int status = 0;
  const int n = b.count;
  for (int i = 0; i < st.instruction_count; ++i) {
    const equation_instruction& in = *st.instructions[static_cast<size_t>(i)];
    const float* A = b.row(in.arg_a);
    const float* B = b.row(in.arg_b);
    float* R = b.row(in.result);
    bool undef = false;
    switch (in.opcode) {
      case OP_SQRT:
        // A negative argument is flagged as undefined; the square root is still taken, and
        // run_unary discards it.
        undef = run_unary(A, R, n, [](double a, bool* u) {
          *u = *u || a < 0;
          return std::sqrt(a);
        });
        break;
      case OP_SIN: undef = run_unary(A, R, n, [](double a, bool*) { return std::sin(a); }); break;
      case OP_COS: undef = run_unary(A, R, n, [](double a, bool*) { return std::cos(a); }); break;
      case OP_TAN: undef = run_unary(A, R, n, [](double a, bool*) { return std::tan(a); }); break;
      case OP_ASIN:
        // Arguments outside -1 to 1 have no arc sine, so they are flagged as undefined.
        undef = run_unary(A, R, n, [](double a, bool* u) {
          *u = *u || std::fabs(a) > 1;
          return std::asin(a);
        });
        break;
      case OP_ACOS:
        undef = run_unary(A, R, n, [](double a, bool* u) {
          *u = *u || std::fabs(a) > 1;
          return std::acos(a);
        });
        break;
      case OP_ATAN: undef = run_unary(A, R, n, [](double a, bool*) { return std::atan(a); }); break;
      case OP_ABS: undef = run_unary(A, R, n, [](double a, bool*) { return std::fabs(a); }); break;
      case OP_EXP: undef = run_unary(A, R, n, [](double a, bool*) { return std::exp(a); }); break;
      case OP_LOG:
        // Zero and negative arguments are flagged before the logarithm is taken; the 0.0 is a
        // filler that run_unary replaces with the marker.
        undef = run_unary(A, R, n, [](double a, bool* u) { return (*u = *u || a <= 0) ? 0.0 : std::log(a); });
        break;
      case OP_LOG10:
        undef = run_unary(A, R, n, [](double a, bool* u) { return (*u = *u || a <= 0) ? 0.0 : std::log10(a); });
        break;
      case OP_POW:
        // A negative base with an exponent strictly between -1 and 1 is undefined: -8 to the 0.5
        // is flagged, while -8 to the 2 gives 64.
        undef = run_binary(A, B, R, n, [](double a, double x, bool* u) {
          *u = *u || (a < 0 && std::fabs(x) < 1);
          return std::pow(a, x);
        });
        break;
      case OP_MUL: undef = run_binary(A, B, R, n, [](double a, double x, bool*) { return a * x; }); break;
      case OP_DIV:
        // The divisor is tested first, so a division by zero becomes undefined and not an
        // infinity.
        undef = run_binary(A, B, R, n, [](double a, double x, bool* u) { return (*u = *u || x == 0) ? 0.0 : a / x; });
        break;
      case OP_ADD: undef = run_binary(A, B, R, n, [](double a, double x, bool*) { return a + x; }); break;
      case OP_SUB:
        // The same opcode serves the minus sign: without a second argument it negates the first.
        undef = in.arg_count == 2 ? run_binary(A, B, R, n, [](double a, double x, bool*) { return a - x; })
                                  : run_unary(A, R, n, [](double a, bool*) { return -a; });
        break;
      case OP_CROSS:
      case OP_DOT:
      case OP_RMS: undef = run_vector_op(in, b, R); break;
      // An unknown opcode sets the status and leaves its result row as it was. The continue
      // belongs to the loop, so the remaining instructions still run.
      default: status = 13; continue;
    }
    // Raised here but not cleared, so it stays set for the instructions and blocks that follow.
    if (undef) equation_undefined = 1;
  }
  return status;
}

// The highest register the equation names, plus one: the rows a block needs.
int registers_used(int result_register) {
  // Starting from the result register covers an equation that is a single operand and has no
  // instructions. If the highest register is 7, 8 rows are needed.
  int top = result_register;
  for (int r = 0; r < st.operand_count; ++r) top = std::max(top, st.operands[static_cast<size_t>(r)]->reg);
  for (int i = 0; i < st.instruction_count; ++i) {
    const equation_instruction& in = *st.instructions[static_cast<size_t>(i)];
    top = std::max({top, in.arg_a, in.arg_b, in.result});
  }
  return std::min(top, EQUATION_REGISTERS - 1) + 1;
}

}  // namespace

// With a stride and count of 1, row r is simply st.registers[r], so the loaded values land where
// execute_instructs looks for them. Call it first, with the same arguments.
void load_operand_values(int slot, int index, int component, int type, int location) {
  load_block(Block{st.registers.data(), 1, 1, slot, index, type, location, component});
}

// The position is needed even though the registers are loaded, because cross, dot and rms read
// their vectors again through the operands.
int execute_instructs(int slot, int index, int component, int type, int location) {
  return execute_block(Block{st.registers.data(), 1, 1, slot, index, type, location, component});
}

// Nothing is loaded here: the registers must already hold what prepare_operands put there. The
// zeros passed on only fill the place of a node and part. The result register is not range
// checked.
float evaluate_constant_equation(int, int result_register, int* status) {
  *status = execute_instructs(0, 0, 0, 0, PER_NODE);
  return equation_undefined ? undef_value : st.registers[static_cast<size_t>(result_register)];
}

// The results go into the arrays of the result variable, and the return value is 0 on each path.
// *status keeps the last nonzero status of a block; it also stays 0 when an early return leaves
// nothing evaluated.
float evaluate_equation_on_part(int slot, int result_type, int result_register, int result_variable, int location,
                                int* status) {
  *status = 0;
  const FVAR* f = var_entry(result_variable);
  PART* p = part_at(slot);
  if (f == nullptr || p == nullptr) return 0.0f;
  // Must come before the lookup below, which expects the part's entry for the result variable to
  // exist by then.
  inpvar_alloc(slot, 0, result_variable, static_cast<int>(f->vref), 0);
  PVAR* pv =
      static_cast<size_t>(result_variable) < p->va.size() ? p->va[static_cast<size_t>(result_variable)].get() : nullptr;
  if (pv == nullptr || result_register < 0 || result_register >= EQUATION_REGISTERS) return 0.0f;
  const int ncomp = result_type == VECTOR ? 3 : 1;
  // Allocated once per part, outside the loops over the values.
  std::vector<float> regs(static_cast<size_t>(registers_used(result_register)) * kBlock);
  // One block at each component; `store` puts the k-th result where it belongs.
  auto run = [&](int first, int count, int type, int loc, auto store) {
    // Operands are loaded again for each component, because whole vectors follow j. The results
    // are stored before the next pass overwrites the same rows.
    for (int j = 0; j < ncomp; ++j) {
      const Block b{regs.data(), kBlock, count, slot, first, type, loc, j};
      load_block(b);
      if (const int s = execute_block(b); s != 0) *status = s;
      if (equation_undefined) pv->has_undefined = 1;
      const float* result = b.row(result_register);
      for (int k = 0; k < count; ++k) store(k, j, result[k]);
    }
  };
  if (location == PER_NODE && pv->rn) {
    PVAR_NODES& rn = *pv->rn;
    // Nodes run from 1 to nnode inclusive. With 1000 nodes the first block starts at 1 with 512
    // values and the second at 513 with 1000 - 513 + 1 = 488.
    for (int first = 1; first <= p->nnode; first += kBlock) {
      const int count = std::min(kBlock, p->nnode - first + 1);
      if (result_type == VECTOR) {
        // Results for nodes beyond the end of the result array are dropped, not written.
        const size_t have = rn.vec.size();
        run(first, count, 0, PER_NODE, [&](int k, int j, float x) {
          if (static_cast<size_t>(first + k) < have) rn.vec[static_cast<size_t>(first + k)][static_cast<size_t>(j)] = x;
        });
      } else {
        const size_t have = rn.sca.size();
        run(first, count, 0, PER_NODE, [&](int k, int, float x) {
          if (static_cast<size_t>(first + k) < have) rn.sca[static_cast<size_t>(first + k)] = x;
        });
      }
    }
  } else if (location == PER_ELEM && pv->re) {
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      PVAR_ELEM_BLOCK& eb = pv->re->type[static_cast<size_t>(t)];
      // Elements count from 0 within each type, so 600 of them make a block at 0 with 512 values
      // and one at 512 with 88.
      for (int first = 0; first < p->num_elems[t]; first += kBlock) {
        const int count = std::min(kBlock, p->num_elems[t] - first);
        run(first, count, t, PER_ELEM, [&](int k, int j, float x) {
          const int e = first + k;
          if (result_type == VECTOR) {
            if (e < eb.vec.rows && eb.vec.cols > 0) eb.vec[e][0][static_cast<size_t>(j)] = x;
          } else if (e < eb.sca.rows && eb.sca.cols > 0) {
            eb.sca[e][0] = x;
          }
        });
      }
    }
  }
  return 0.0f;
}

// Averages one coordinate over the nodes of an element. A single node that cannot be read makes
// the result undefined, since a mean over the rest would be a different point.
float elem_mean_of_nodes(int slot, int element, int type, int component) {
  const PART* p = part_at(slot);
  if (p == nullptr || type < 0 || type >= NUM_ELEMENT_TYPES || element < 0 || element >= p->num_elems[type] ||
      !p->ele_con[type] || !p->coords)
    return undef_value;
  const auto& con = *p->ele_con[type];
  if (element >= con.rows) return undef_value;
  const int32_t* row = con[element];
  int count = element_type_table[type].nodes;
  // In the last element type the node count varies and leads each row. A row of 3, 7, 8, 9 means
  // three nodes, 7, 8 and 9, and stepping the pointer leaves row[0] at the first node.
  if (type == NUM_ELEMENT_TYPES - 1) {
    count = row[0];
    ++row;
  }
  // Rejects an empty element, which would divide by zero, and a count that runs past the row. The
  // leading count takes a column too, so three nodes of the last type need four columns.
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
