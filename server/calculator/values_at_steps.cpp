#include "server/calculator/values_at_steps.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "server/core/error.h"
#include "server/native/data_files.h"
#include "server/native/reader_families.h"
#include "server/native/step_files.h"
#include "server/native/variable_loading.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// The loaded family's reads of time operands.
const TimeOperandReads& step_reader() { return loaded_family().time_operands; }

struct FileCloser {
  void operator()(std::FILE* f) const { en_fclose(f); }
};

struct TimeOperand {
  int variable = 0;  // Num_array
  int step = 0;      // Step_array
  int kind = 0;
  // Fpoints: the operand's own step file, when its reader opens one.
  std::unique_ptr<std::FILE, FileCloser> file;
  bool opened = false;
  // The step's values by part slot, read whole on the first value asked for.
  bool read = false;
  std::vector<std::unique_ptr<PVAR>> values;
};

struct OpenSet {
  bool open = false;
  bool first_open = false;
  bool reader_was_open = false;
  // A kept results file was opened by this set and is closed with it.
  bool kept_opened = false;
  std::vector<TimeOperand> ops;
} nvc;

// PtoM: by part slot, the model node of each local node (-1: not in the file).
std::array<std::vector<int32_t>, MAXPART> PtoM;
std::array<bool, MAXPART> PtoM_built{};

TimeOperand* operand_at(int i) {
  return nvc.open && i >= 0 && i < static_cast<int>(nvc.ops.size()) ? &nvc.ops[static_cast<size_t>(i)] : nullptr;
}

// The value of a scalar or vector component at a node or element of one part's values.
int value_in(const PVAR* pv, const PART& p, int location, bool vector, int index, int type, int component,
             float* value) {
  if (pv == nullptr) return 7;
  const size_t c = static_cast<size_t>(component);
  if (location == PER_NODE) {
    if (!pv->rn || index < 1 || index > p.nnode) return 7;
    const size_t i = static_cast<size_t>(index);
    if (vector ? pv->rn->vec.size() <= i : pv->rn->sca.size() <= i) return 7;
    *value = vector ? pv->rn->vec[i][c] : pv->rn->sca[i];
    return 0;
  }
  if (location == PER_ELEM && pv->re && type >= 0 && type < NUM_ELEMENT_TYPES) {
    const PVAR_ELEM_BLOCK& b = pv->re->type[static_cast<size_t>(type)];
    if (index < 0 || (vector ? index >= b.vec.rows || b.vec.cols < 1 : index >= b.sca.rows || b.sca.cols < 1)) return 7;
    *value = vector ? b.vec[index][0][c] : b.sca[index][0];
    return 0;
  }
  return 7;
}

// A constant at another step: N3S reads its record; the other data sets give the
// simulation time of that step in the model geometry's time set.
int constant_at_step(const TimeOperand& op, float* value) {
  const TimeOperandReads& reader = step_reader();
  if (reader.constant_at_step != nullptr) {
    float x = 0.0f;
    // A record that cannot be read is no value, not a 0 that would pass for one.
    const int code = reader.constant_at_step(op.variable, op.step, &x);
    if (code != 0) return code == 5 ? 7 : code;
    *value = x;
    return 0;
  }
  const TSET* ts = reader.no_times ? nullptr : tset_of(geom_tset_ids[0]);
  if (ts == nullptr || op.step < 0 || op.step >= static_cast<int>(ts->sim_times.size())) return 7;
  *value = ts->sim_times[static_cast<size_t>(op.step)];
  return 0;
}

}  // namespace

int nvc_pointer_init(int count) {
  if (nvc.open) nvc_close_files();
  if (count <= 0) return 0;
  try {
    nvc.ops = std::vector<TimeOperand>(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("nvc_pointer_init - Num_array", ERR_MEMORY, "D1CALLOC memory allocation failed.");
    nvc.ops.clear();
    return 1;
  }
  nvc.open = true;
  nvc.first_open = true;
  return 0;
}

int nvc_open_files(int operand, int kind, int variable, int step) {
  TimeOperand* op = operand_at(operand);
  if (op == nullptr) return 2;
  op->variable = variable;
  op->step = step;
  op->kind = kind;
  const TimeOperandReads& reader = step_reader();
  const OperandFile opens = kind == CONSTANT ? reader.constant : reader.scalar_vector;
  switch (opens) {
    case OperandFile::nothing: break;
    case OperandFile::own_file:
      op->file.reset(reader.open_file(variable, step));
      if (!op->file) {
        std::printf("Can't open the variable file\n");
        return 2;
      }
      break;
    case OperandFile::kept_file: {
      int was_open = 0;
      if (reader.open_kept(&was_open) != nullptr && !was_open) nvc.kept_opened = true;
      if (nvc.first_open) {
        nvc.reader_was_open = was_open != 0;
        nvc.first_open = false;
      }
      break;
    }
  }
  op->opened = true;
  return 0;
}

int build_PtoM(int slot) {
  const PART* p = part_at(slot);
  if (p == nullptr || slot < 0 || slot >= MAXPART) return 1;
  const int m = Origs[static_cast<size_t>(slot)] ? Origs[static_cast<size_t>(slot)]->nnode : p->nnode;
  std::vector<int32_t>& map = PtoM[static_cast<size_t>(slot)];
  try {
    map.assign(static_cast<size_t>(std::max(m, p->nnode)) + 2, -1);
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("build_PtoM", ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return 1;
  }
  // The nodes as read: through the part's file-node map, or themselves where it has none.
  for (int i = 1; i <= std::min(m, p->nnode); ++i) map[static_cast<size_t>(i)] = part_file_node(slot, i);
  PtoM_built[static_cast<size_t>(slot)] = true;
  return 0;
}

int nvc_pointer_getvalue(int operand, int slot, int index, int type, int component, float* value) {
  *value = 0.0f;
  TimeOperand* op = operand_at(operand);
  const FVAR* f = op != nullptr ? var_entry(op->variable) : nullptr;
  // An operand whose file did not open has no value at all.
  if (f == nullptr || !op->opened) return 7;
  if (f->type == CONSTANT) return constant_at_step(*op, value);
  const PART* p = part_at(slot);
  int location = 0;
  if (p == nullptr || !var_on_part(p, op->variable, &location) || component < 0 || component > 2) return 7;
  const bool vector = f->type == VECTOR;
  const float cur = get_tspan_cur_step(op->variable, 0);
  const size_t at = static_cast<size_t>(op->variable);
  if (cur != undef_value && static_cast<int>(cur) == op->step) {
    const PVAR* pv = at < p->va.size() ? p->va[at].get() : nullptr;
    return value_in(pv, *p, location, vector, index, type, component, value);
  }
  const TimeOperandReads& reader = step_reader();
  if (reader.no_values) return 7;
  if (reader.whole_steps) {
    // The step is read once for every part, so that no file is searched value by value.
    if (!op->read) {
      op->read = true;
      read_fvar_at_step(op->variable, op->step, &op->values);
    }
    const PVAR* pv =
        static_cast<size_t>(slot) < op->values.size() ? op->values[static_cast<size_t>(slot)].get() : nullptr;
    const int code = value_in(pv, *p, location, vector, index, type, component, value);
    return code == 0 && *value == undef_value ? 7 : code;
  }
  const ReaderFamily& family = loaded_family();
  const float dir[3] = {vector && component == 0 ? 1.0f : 0.0f, vector && component == 1 ? 1.0f : 0.0f,
                        vector && component == 2 ? 1.0f : 0.0f};
  float x = undef_value;
  if (location == PER_NODE) {
    if (!PtoM_built[static_cast<size_t>(slot)] && build_PtoM(slot) != 0) return 7;
    const std::vector<int32_t>& map = PtoM[static_cast<size_t>(slot)];
    if (index < 1 || static_cast<size_t>(index) >= map.size() || map[static_cast<size_t>(index)] < 0) return 7;
    // The readers' calls take the part node and find their own model node from it.
    if (family.node_value == nullptr ||
        family.node_value(slot, index, op->variable, 0, dir[0], dir[1], dir[2], op->step, &x) != 0)
      return 7;
  } else if (location == PER_ELEM) {
    if (family.elem_value == nullptr || family.elem_value(slot, type, index, op->variable, 0, dir, op->step, &x) != 0)
      return 7;
  } else {
    return 7;
  }
  if (x == undef_value) return 7;
  *value = x;
  return 0;
}

void nvc_close_files() {
  if (nvc.open) {
    const TimeOperandReads& reader = step_reader();
    if (reader.close_kept != nullptr && nvc.kept_opened && !nvc.reader_was_open) reader.close_kept(1);
  }
  nvc.ops.clear();
  for (int s = 0; s < MAXPART; ++s) {
    if (!PtoM_built[static_cast<size_t>(s)]) continue;
    PtoM[static_cast<size_t>(s)] = {};
    PtoM_built[static_cast<size_t>(s)] = false;
  }
  nvc.open = false;
  nvc.first_open = false;
  nvc.reader_was_open = false;
  nvc.kept_opened = false;
}

}  // namespace varnix
