#include "server/calculator/values_at_steps.h"

#include <cmath>
#include <vector>

#include "server/native/step_files.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

struct TimeOperand {
  int variable = 0;
  int step = 0;
  bool opened = false;
};

// The open set; the node maps of the part slots are the parts' own file-node maps.
struct OpenSet {
  bool open = false;
  std::vector<TimeOperand> ops;
} nvc;

}  // namespace

int nvc_pointer_init(int count) {
  if (nvc.open) nvc_close_files();
  if (count <= 0) return 0;
  nvc.ops.assign(static_cast<size_t>(count), TimeOperand{});
  nvc.open = true;
  return 0;
}

int nvc_open_files(int operand, int kind, int variable, int step) {
  if (!nvc.open || operand < 0 || operand >= static_cast<int>(nvc.ops.size())) return 2;
  TimeOperand& op = nvc.ops[static_cast<size_t>(operand)];
  op.variable = variable;
  op.step = step;
  op.opened = true;
  (void)kind;
  // The step files are opened by the readers' one-value reads as each value is asked for.
  return 0;
}

int build_PtoM(int slot) { return part_at(slot) ? 0 : 1; }

int nvc_pointer_getvalue(int operand, int slot, int index, int type, int component, float* value) {
  *value = 0.0f;
  if (!nvc.open || operand < 0 || operand >= static_cast<int>(nvc.ops.size())) return 7;
  const TimeOperand& op = nvc.ops[static_cast<size_t>(operand)];
  const FVAR* f = var_entry(op.variable);
  if (f == nullptr || !op.opened) return 7;
  if (f->type == CONSTANT) {
    const TSET* ts = tset_of(geom_tset_ids[0]);
    if (data_type == 11 || ts == nullptr || op.step < 0 || op.step >= static_cast<int>(ts->sim_times.size()))
      return 7;
    *value = ts->sim_times[static_cast<size_t>(op.step)];
    return 0;
  }
  const PART* p = part_at(slot);
  int location = 0;
  if (p == nullptr || !var_on_part(p, op.variable, &location) || component < 0 || component > 2) return 7;
  const float cur = get_tspan_cur_step(op.variable, 0);
  const PVAR* pv = static_cast<size_t>(op.variable) < p->va.size() ? p->va[static_cast<size_t>(op.variable)].get()
                                                                   : nullptr;
  const bool vector = f->type == VECTOR;
  if (cur != undef_value && static_cast<int>(cur) == op.step && pv != nullptr) {
    const size_t c = static_cast<size_t>(component);
    if (location == PER_NODE && pv->rn) {
      if (index < 1 || index > p->nnode) return 7;
      const size_t i = static_cast<size_t>(index);
      if (vector ? pv->rn->vec.size() <= i : pv->rn->sca.size() <= i) return 7;
      *value = vector ? pv->rn->vec[i][c] : pv->rn->sca[i];
      return 0;
    }
    if (location == PER_ELEM && pv->re && type >= 0 && type < NUM_ELEMENT_TYPES) {
      const PVAR_ELEM_BLOCK& b = pv->re->type[static_cast<size_t>(type)];
      if (index < 0 || (vector ? index >= b.vec.rows || b.vec.cols < 1 : index >= b.sca.rows || b.sca.cols < 1))
        return 7;
      *value = vector ? b.vec[index][0][c] : b.sca[index][0];
      return 0;
    }
    return 7;
  }
  const float dir[3] = {component == 0 ? 1.0f : 0.0f, component == 1 ? 1.0f : 0.0f, component == 2 ? 1.0f : 0.0f};
  const float dx = vector ? dir[0] : 0.0f, dy = vector ? dir[1] : 0.0f, dz = vector ? dir[2] : 0.0f;
  const float dv[3] = {dx, dy, dz};
  int rc = -1;
  switch (data_type) {
    case 0: case 5: case 6:
      if (location == PER_NODE) rc = results_file_node_value(slot, index, op.variable, 0, dx, dy, dz, op.step, value);
      break;
    case 10:
      if (location == PER_NODE)
        rc = case_node_value(slot, index, op.variable, 0, dx, dy, dz, op.step, value);
      else
        rc = case_elem_value(slot, type, index, op.variable, 0, dv, op.step, value);
      break;
    default:
      // UNBUILT: the other readers' value-at-step reads are not wired here; no value.
      break;
  }
  if (rc != 0 || *value == undef_value) {
    *value = 0.0f;
    return 7;
  }
  return 0;
}

void nvc_close_files() {
  nvc.ops.clear();
  nvc.open = false;
}

}  // namespace varnix
