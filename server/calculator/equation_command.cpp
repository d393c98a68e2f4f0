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
  for (int k = 0; k < EQUATION_MAX_INSTRUCTIONS; ++k) st.instructions[static_cast<size_t>(k)] = r.instructions[static_cast<size_t>(k)].get();
  for (int k = 0; k < EQUATION_MAX_OPERANDS; ++k) st.operands[static_cast<size_t>(k)] = r.operands[static_cast<size_t>(k)].get();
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

void compute_equation() {
  std::vector<int> parts;
  int n = 0;
  if (!calc::receive_int(&n)) return;
  if (n > MAXPART) n = -1;
  if (n < 0) {
    // A count no part list can hold is refused as an allocation would be.
    return send(-1);
  }
  send(1);
  if (n > 0) {
    parts.assign(static_cast<size_t>(MAXPART), -1);
    calc::Request rq;
    int count = 0;
    if (!calc::receive_array(rq, parts.data(), MAXPART, &count)) return;
    parts.resize(static_cast<size_t>(count));
    n = count;
  }
  char raw[EQUATION_TEXT_ROOM + 2];
  int length = 0;
  if (!calc::receive_cut_string(raw, sizeof raw, &length)) return;
  std::string text(raw, static_cast<size_t>(std::max(length, 0)));
  text = text.c_str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  int name_flag = 0;
  if (!calc::receive_int(&name_flag)) return;
  char name[calc::NAME_ROOM] = {};
  if (name_flag != 0) {
    int nl = 0;
    if (!calc::receive_cut_string(name, sizeof name, &nl)) return;
    EquationText copy;
    copy.assign(text);
    int loc = PER_NODE, cnt = 0;
    std::vector<int> ignored;
    change_variable_name_to_number(copy, &loc, &cnt, &ignored);
    for (int i = 1; i <= std::min(Vsum.numvars, MAX_MAXVARS - 1); ++i) {
      const FVAR* f = var_entry(i);
      if (f == nullptr || !f->defined || name[0] == '\0' || std::strncmp(f->name, name, sizeof f->name) != 0) continue;
      char token[16];
      std::snprintf(token, sizeof token, "@%.3d", i);
      if (copy.s.find(token) != std::string::npos) return send(1);
    }
    send(0);
  }
  int target = -1, target_type = 0;
  if (!calc::receive_int(&target) || !calc::receive_int(&target_type)) return;
  const FVAR* tf = target == -1 ? nullptr : var_entry(target);
  const bool target_ok = target == -1 || (tf != nullptr && tf->defined && tf->type == target_type);
  equation_state_clear();
  equation_state.time_slot_counts.fill(0);
  if (target != -1 && target_ok) computed_order_add(target_type, target);

  EquationText t;
  t.assign(text);
  int location = PER_NODE, var_count = 0;
  std::vector<int> var_list;
  const int rc = change_variable_name_to_number(t, &location, &var_count, &var_list);
  if (rc == 28 || rc == EQUATION_TEXT_TOO_LONG) return send(1);
  if (rc == 29) return send(2);
  send(0);
  remove_blanks(t);
  lowercase_function_names(t);
  int subscript = 0;
  if (check_equation_syntax(t, &subscript) < 0) return send(1);
  send(0);
  const int tr = resolve_time_references(t);
  send(tr);
  if (tr != 1) return;
  EquationState& st = equation_state;
  if (st.time_slot_counts[0] + st.time_slot_counts[1] + st.time_slot_counts[2] + st.time_slot_counts[3] > 0) {
    for (int number : parts) {
      const PART* p = part_at(slot_of(number));
      if (p != nullptr && p->part_type != 0) return send(1);
    }
    setup_time_operands();
    send(0);
  }
  remove_blanks(t);
  std::string s = t.s;
  strip_outer_parens(s);
  int status = 0;
  const int invariant = collect_operands(s, &status);
  int result_type = -1, result_register = 0, compile_status = 0;
  if (status == 0) compile_status = compile_equation(s, &result_type, &result_register);
  send(result_type);
  send(n);
  send(subscript);
  send(status);
  const bool named = name_flag != 0 && name[0] != '\0';
  if ((!named && result_type >= 0) || !target_ok || (target != -1 && target_type != result_type) ||
      (result_type >= 0 && n == 0) || (subscript && n == 0) || status != 0) {
    nvc_close_files();
    equation_state_clear();
    return;
  }
  send(compile_status);
  if (compile_status != 0) {
    nvc_close_files();
    equation_state_clear();
    return;
  }
  const bool kept = name_flag != 0;
  int v = target;
  int slot = -1;
  if (!kept) {
    send(0);
  } else {
    slot = find_equation_record(result_type, target);
    if (target == -1 && slot >= 0) slot = -1;  // a new variable takes a fresh slot
    if (slot < 0) slot = target == -1 ? find_equation_record(result_type, -1) : -1;
    if (slot < 0) {
      // No slot is left, or the target was not made by an equation: nothing is stored.
      nvc_close_files();
      equation_state_clear();
      return send(20);
    }
    if (target == -1) {
      v = vars_new_slot(0, 0);
      if (v >= 0 && v >= MAX_RECIPES) v = -1;
      if (v != -1) {
        FVAR& f = *Vars[static_cast<size_t>(v)];
        f.type = result_type;
        f.defined = 1;
        f.active = 1;
        f.origin = ORIGIN_COMPUTED;
        f.vref = static_cast<uint32_t>(result_type == CONSTANT ? PER_CASE : location) & 0xFu;
        if (compose_var_tset(0, var_count, var_list.data(), v) != 0) {
          VARNIX_ERROR_NAMED(kName, error_state, "Composing variable time set");
          f.defined = 0;
          f.active = 0;
          v = -1;
        }
      }
      if (v != -1) {
        computed_order_add(result_type, v);
        if (result_type == SCALAR) ++Vsum.numcmpsca, ++Vsum.numactsca;
        else if (result_type == VECTOR) ++Vsum.numcmpvec, ++Vsum.numactvec;
        else ++Vsum.numcmpcon, ++Vsum.numactcon;
        auto& rec = How_NCV_var[static_cast<size_t>(v)];
        if (!rec) alloc_compute_recipe(v, result_type);
        if (rec) {
          if (result_type == CONSTANT) rec->equation_mark = 1;
          rec->compute_type = 22;
          rec->part_count = n;
          rec->part_list = parts;
        }
        FVAR& f = *Vars[static_cast<size_t>(v)];
        if (name[0] != '\0') {
          copy_text(f.name, sizeof f.name, name);
        } else {
          std::memset(f.name, 0, sizeof f.name);
          std::snprintf(f.name, sizeof f.name, "math_constant_%d", v);
        }
      }
    }
    if (v == -1) {
      nvc_close_files();
      equation_state_clear();
      return send(20);
    }
    send(0);
  }
  if (target == -1 && result_type >= 0) {
    for (int number : parts) {
      const int ps = slot_of(number);
      if (ps >= 0) inpvar_alloc(ps, 0, v, static_cast<int>(Vars[static_cast<size_t>(v)]->vref), 0);
    }
  }
  if (kept) {
    auto& r = equation_table[static_cast<size_t>(slot)];
    if (!r) {
      r = std::make_unique<equation_record>();
      std::snprintf(r->text, sizeof r->text, "%.3d", result_register);
    }
    keep_in_record(*r);
    r->time_invariant = invariant;
    r->result_register = result_register;
    r->result_type = result_type;
    r->result_location = result_type == CONSTANT ? PER_CASE : static_cast<int>(Vars[static_cast<size_t>(v)]->vref);
    r->result_variable = v;
  }
  equation_undefined = 0;
  float value = 0.0f;
  if (target == -1) {
    int code = prepare_operands(n, parts.data());
    if (code == 8) {
      if (result_type >= 0)
        for (int number : parts) {
          PART* p = part_at(slot_of(number));
          if (p && static_cast<size_t>(v) < p->va.size() && p->va[static_cast<size_t>(v)]) {
            p->va[static_cast<size_t>(v)]->has_defined = 0;
            p->va[static_cast<size_t>(v)]->has_undefined = 1;
          }
        }
      code = 0;
    } else if (code == 0) {
      if (result_type == CONSTANT) {
        value = evaluate_constant_equation(result_type, result_register, &code);
      } else {
        for (int number : parts) {
          const int ps = slot_of(number);
          PART* p = part_at(ps);
          if (p == nullptr || static_cast<size_t>(v) >= p->va.size() || !p->va[static_cast<size_t>(v)]) continue;
          p->va[static_cast<size_t>(v)]->has_defined = 1;
          p->va[static_cast<size_t>(v)]->has_undefined = 0;
          int s2 = 0;
          evaluate_equation_on_part(ps, result_type, result_register, v, static_cast<int>(Vars[static_cast<size_t>(v)]->vref), &s2);
          if (s2 != 0) code = s2;
        }
      }
    }
    nvc_close_files();
    send(code);
    if (code != 0) {
      if (!kept) equation_state_clear();
      return;
    }
    if (kept && result_type == CONSTANT && How_NCV_var[static_cast<size_t>(v)])
      How_NCV_var[static_cast<size_t>(v)]->stored_value = value;
  } else {
    value = constant_value(target);
  }
  if (result_type == CONSTANT) ccsflt(client_connection, value);
  if (!kept) equation_state_clear();
}

}  // namespace varnix
