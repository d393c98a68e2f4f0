#include "server/calculator/equation_command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/calculator/calc_frame.h"
#include "server/calculator/computed_order.h"
#include "server/calculator/equation_interpreter.h"
#include "server/calculator/recipes.h"
#include "server/calculator/values_at_steps.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/span_setup.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

constexpr const char* kName = "compute_equation";

void send(int x) { ccsint(client_connection, x); }

int slot_of(int number) { return number >= 0 && number < MAXPART ? part_slot(number) : -1; }

// The variable's current single value: a computed constant's stored value, else its
// value record's.
float constant_value(int v) {
  const FVAR* f = var_entry(v);
  if (f == nullptr) return 0.0f;
  if (static_cast<size_t>(v) < How_NCV_var.size() && How_NCV_var[static_cast<size_t>(v)])
    return How_NCV_var[static_cast<size_t>(v)]->stored_value;
  float x = 0.0f;
  if (f->modl.r) x = f->modl.r->vc_val;
  if (f->meas.r) x = f->meas.r->vc_val;
  return x;
}

// The parser state's records handed to the record, replacing what it held.
void keep_in_record(equation_record& r) {
  EquationState& st = equation_state;
  for (auto& p : r.instructions) p.reset();
  for (auto& p : r.operands) p.reset();
  for (size_t k = 0; k < st.own_instructions.size() && k < r.instructions.size(); ++k)
    r.instructions[k] = std::move(st.own_instructions[k]);
  for (size_t k = 0; k < st.own_operands.size() && k < r.operands.size(); ++k)
    r.operands[k] = std::move(st.own_operands[k]);
  st.own_instructions.clear();
  st.own_operands.clear();
  r.instruction_count = st.instruction_count;
  r.operand_count = st.operand_count;
  r.time_slots = st.time_slots;
  r.time_slot_counts = st.time_slot_counts;
}

}  // namespace

int restore_equation(int slot, int* result_register, int* result_type) {
  if (slot < 0 || slot >= EQUATION_SLOTS || !equation_table[static_cast<size_t>(slot)]) return -1;
  const equation_record& r = *equation_table[static_cast<size_t>(slot)];
  if (!equation_record_valid(r)) return -1;
  EquationState& st = equation_state;
  equation_state_clear();
  for (int k = 0; k < EQUATION_MAX_INSTRUCTIONS; ++k)
    st.instructions[static_cast<size_t>(k)] = r.instructions[static_cast<size_t>(k)].get();
  for (int k = 0; k < EQUATION_MAX_OPERANDS; ++k)
    st.operands[static_cast<size_t>(k)] = r.operands[static_cast<size_t>(k)].get();
  st.instruction_count = r.instruction_count;
  st.operand_count = r.operand_count;
  st.time_slots = r.time_slots;
  st.time_slot_counts = r.time_slot_counts;
  *result_register = r.result_register;
  *result_type = r.result_type;
  setup_time_operands();
  // The parts the equation was made on, kept by its recipe: where [n] ids are searched.
  const compute_recipe* rec = static_cast<size_t>(r.result_variable) < How_NCV_var.size() && r.result_variable >= 0
                                  ? How_NCV_var[static_cast<size_t>(r.result_variable)].get()
                                  : nullptr;
  const int n = rec ? std::min<int>(rec->part_count, static_cast<int>(rec->part_list.size())) : 0;
  const int code = prepare_operands(n, rec && n > 0 ? rec->part_list.data() : nullptr);
  // An id not found is as undefined as a variable without a step: no stale register runs.
  if (code != 0) equation_undefined = 1;
  return 0;
}

// "compute equation" runs in five passes, each answering the client as it goes, and each
// ending the command when it has sent the last reply the client waits for:
//   receive    the part list, the text and, for a named equation, the name check;
//   translate  the target, variable names to numbers, the syntax and the time references;
//   compile    the operands and the register program, with the result's description;
//   keep       for a kept equation, its slot and, for a new result, the variable;
//   evaluate   on the parts (or as a constant) and the final replies.
namespace {

struct EquationCommand {
  std::vector<int> parts;
  int n = 0;
  std::string text;
  int name_flag = 0;
  char name[calc::NAME_ROOM] = {};
  int target = -1, target_type = 0;
  bool target_ok = false;
  EquationText t;
  int location = PER_NODE, var_count = 0;
  std::vector<int> var_list;
  int subscript = 0;
  int invariant = 0;
  int result_type = -1, result_register = 0;
  bool kept = false;
  int v = -1;
  int slot = -1;
};

// Drops what the parser holds and closes the step files of its time operands.
void abandon_equation() {
  nvc_close_files();
  equation_state_clear();
}

bool receive_equation(EquationCommand& c) {
  if (!calc::receive_int(&c.n)) return false;
  if (c.n > MAXPART) c.n = -1;
  if (c.n < 0) {
    // A count no part list can hold is refused as an allocation would be.
    send(-1);
    return false;
  }
  send(1);
  if (c.n > 0) {
    c.parts.assign(static_cast<size_t>(MAXPART), -1);
    calc::Request rq;
    int count = 0;
    if (!calc::receive_array(rq, c.parts.data(), MAXPART, &count)) return false;
    c.parts.resize(static_cast<size_t>(count));
    c.n = count;
  }
  char raw[EQUATION_TEXT_ROOM + 2];
  int length = 0;
  if (!calc::receive_cut_string(raw, sizeof raw, &length)) return false;
  c.text.assign(raw, static_cast<size_t>(std::max(length, 0)));
  c.text = c.text.c_str();
  while (!c.text.empty() && c.text.back() == '\n') c.text.pop_back();
  if (!calc::receive_int(&c.name_flag)) return false;
  if (c.name_flag == 0) return true;
  int nl = 0;
  if (!calc::receive_cut_string(c.name, sizeof c.name, &nl)) return false;
  // A name already given to a variable the equation reads is refused.
  EquationText copy;
  copy.assign(c.text);
  int loc = PER_NODE, cnt = 0;
  std::vector<int> ignored;
  change_variable_name_to_number(copy, &loc, &cnt, &ignored);
  for (int i = 1; i <= std::min(Vsum.numvars, MAX_MAXVARS - 1); ++i) {
    const FVAR* f = var_entry(i);
    if (f == nullptr || !f->defined || c.name[0] == '\0' || std::strncmp(f->name, c.name, sizeof f->name) != 0)
      continue;
    char token[16];
    std::snprintf(token, sizeof token, "@%.3d", i);
    if (copy.s.find(token) != std::string::npos) {
      send(1);
      return false;
    }
  }
  send(0);
  return true;
}

bool translate_equation(EquationCommand& c) {
  if (!calc::receive_int(&c.target) || !calc::receive_int(&c.target_type)) return false;
  const FVAR* tf = c.target == -1 ? nullptr : var_entry(c.target);
  c.target_ok = c.target == -1 || (tf != nullptr && tf->defined && tf->type == c.target_type);
  equation_state_clear();
  equation_state.time_slot_counts.fill(0);
  if (c.target != -1 && c.target_ok) computed_order_add(c.target_type, c.target);

  c.t.assign(c.text);
  const int rc = change_variable_name_to_number(c.t, &c.location, &c.var_count, &c.var_list);
  if (rc == 28 || rc == EQUATION_TEXT_TOO_LONG) {
    send(1);
    return false;
  }
  if (rc == 29) {
    send(2);
    return false;
  }
  send(0);
  remove_blanks(c.t);
  lowercase_function_names(c.t);
  if (check_equation_syntax(c.t, &c.subscript) < 0) {
    send(1);
    return false;
  }
  send(0);
  const int tr = resolve_time_references(c.t);
  send(tr);
  if (tr != 1) return false;
  EquationState& st = equation_state;
  if (st.time_slot_counts[0] + st.time_slot_counts[1] + st.time_slot_counts[2] + st.time_slot_counts[3] > 0) {
    // Time operands are read from the data set's files: model parts only.
    for (int number : c.parts) {
      const PART* p = part_at(slot_of(number));
      if (p != nullptr && p->part_type != part_type_code::MODEL) {
        send(1);
        return false;
      }
    }
    setup_time_operands();
    send(0);
  }
  return true;
}

bool compile_equation_text(EquationCommand& c) {
  remove_blanks(c.t);
  std::string s = c.t.s;
  strip_outer_parens(s);
  int status = 0;
  c.invariant = collect_operands(s, &status);
  int compile_status = 0;
  if (status == 0) compile_status = compile_equation(s, &c.result_type, &c.result_register);
  send(c.result_type);
  send(c.n);
  send(c.subscript);
  send(status);
  const bool named = c.name_flag != 0 && c.name[0] != '\0';
  if ((!named && c.result_type >= 0) || !c.target_ok || (c.target != -1 && c.target_type != c.result_type) ||
      (c.result_type >= 0 && c.n == 0) || (c.subscript && c.n == 0) || status != 0) {
    abandon_equation();
    return false;
  }
  send(compile_status);
  if (compile_status != 0) {
    abandon_equation();
    return false;
  }
  return true;
}

// A new result variable of the equation: its record, its place in the order and the
// counts, its recipe and its name. -1 when none can be had.
int new_equation_variable(const EquationCommand& c) {
  int v = vars_new_slot(0, 0);
  if (v >= 0 && v >= MAX_RECIPES) v = -1;
  if (v == -1) return -1;
  {
    FVAR& f = *Vars[static_cast<size_t>(v)];
    f.type = c.result_type;
    f.defined = 1;
    f.active = 1;
    f.origin = ORIGIN_COMPUTED;
    f.vref = static_cast<uint32_t>(c.result_type == CONSTANT ? PER_CASE : c.location) & 0xFu;
    if (compose_var_tset(0, c.var_count, c.var_list.data(), v) != 0) {
      VARNIX_ERROR_NAMED(kName, error_state, "Composing variable time set");
      f.defined = 0;
      f.active = 0;
      return -1;
    }
  }
  computed_order_add(c.result_type, v);
  if (c.result_type == SCALAR) ++Vsum.numcmpsca, ++Vsum.numactsca;
  else if (c.result_type == VECTOR) ++Vsum.numcmpvec, ++Vsum.numactvec;
  else ++Vsum.numcmpcon, ++Vsum.numactcon;
  auto& rec = How_NCV_var[static_cast<size_t>(v)];
  if (!rec) alloc_compute_recipe(v, c.result_type);
  if (rec) {
    if (c.result_type == CONSTANT) rec->equation_mark = 1;
    rec->compute_type = 22;
    rec->part_count = c.n;
    rec->part_list = c.parts;
  }
  FVAR& f = *Vars[static_cast<size_t>(v)];
  if (c.name[0] != '\0') {
    copy_text(f.name, sizeof f.name, c.name);
  } else {
    std::memset(f.name, 0, sizeof f.name);
    std::snprintf(f.name, sizeof f.name, "math_constant_%d", v);
  }
  return v;
}

bool keep_equation(EquationCommand& c) {
  c.kept = c.name_flag != 0;
  c.v = c.target;
  if (!c.kept) {
    send(0);
  } else {
    c.slot = find_equation_record(c.result_type, c.target);
    if (c.target == -1 && c.slot >= 0) c.slot = -1;  // a new variable takes a fresh slot
    if (c.slot < 0) c.slot = c.target == -1 ? find_equation_record(c.result_type, -1) : -1;
    if (c.slot < 0) {
      // No slot is left, or the target was not made by an equation: nothing is stored.
      abandon_equation();
      send(20);
      return false;
    }
    if (c.target == -1) c.v = new_equation_variable(c);
    if (c.v == -1) {
      abandon_equation();
      send(20);
      return false;
    }
    send(0);
  }
  if (c.target == -1 && c.result_type >= 0) {
    for (int number : c.parts) {
      const int ps = slot_of(number);
      if (ps >= 0) inpvar_alloc(ps, 0, c.v, static_cast<int>(Vars[static_cast<size_t>(c.v)]->vref), 0);
    }
  }
  if (c.kept) {
    auto& r = equation_table[static_cast<size_t>(c.slot)];
    if (!r) {
      r = std::make_unique<equation_record>();
      std::snprintf(r->text, sizeof r->text, "%.3d", c.result_register);
    }
    keep_in_record(*r);
    r->time_invariant = c.invariant;
    r->result_register = c.result_register;
    r->result_type = c.result_type;
    r->result_location = c.result_type == CONSTANT ? PER_CASE : static_cast<int>(Vars[static_cast<size_t>(c.v)]->vref);
    r->result_variable = c.v;
  }
  return true;
}

// Marks the result's values on the listed parts defined or undefined.
void mark_equation_parts(const EquationCommand& c, bool defined) {
  for (int number : c.parts) {
    PART* p = part_at(slot_of(number));
    if (p == nullptr || static_cast<size_t>(c.v) >= p->va.size() || !p->va[static_cast<size_t>(c.v)]) continue;
    p->va[static_cast<size_t>(c.v)]->has_defined = defined ? 1 : 0;
    p->va[static_cast<size_t>(c.v)]->has_undefined = defined ? 0 : 1;
  }
}

void evaluate_equation(EquationCommand& c) {
  equation_undefined = 0;
  float value = 0.0f;
  if (c.target == -1) {
    int code = prepare_operands(c.n, c.parts.data());
    if (code == 8) {
      if (c.result_type >= 0) mark_equation_parts(c, false);
      code = 0;
    } else if (code == 0) {
      if (c.result_type == CONSTANT) {
        value = evaluate_constant_equation(c.result_type, c.result_register, &code);
      } else {
        for (int number : c.parts) {
          const int ps = slot_of(number);
          PART* p = part_at(ps);
          if (p == nullptr || static_cast<size_t>(c.v) >= p->va.size() || !p->va[static_cast<size_t>(c.v)]) continue;
          p->va[static_cast<size_t>(c.v)]->has_defined = 1;
          p->va[static_cast<size_t>(c.v)]->has_undefined = 0;
          int s2 = 0;
          evaluate_equation_on_part(ps, c.result_type, c.result_register, c.v,
                                    static_cast<int>(Vars[static_cast<size_t>(c.v)]->vref), &s2);
          if (s2 != 0) code = s2;
        }
      }
    }
    nvc_close_files();
    send(code);
    if (code != 0) {
      if (!c.kept) equation_state_clear();
      return;
    }
    if (c.kept && c.result_type == CONSTANT && How_NCV_var[static_cast<size_t>(c.v)])
      How_NCV_var[static_cast<size_t>(c.v)]->stored_value = value;
  } else {
    value = constant_value(c.target);
  }
  if (c.result_type == CONSTANT) ccsflt(client_connection, value);
  if (!c.kept) equation_state_clear();
}

}  // namespace

void compute_equation() {
  EquationCommand c;
  if (!receive_equation(c) || !translate_equation(c) || !compile_equation_text(c) || !keep_equation(c)) return;
  evaluate_equation(c);
}

}  // namespace varnix
