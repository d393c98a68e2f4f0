/*
 * Replays recorded recipes so that computed variables, constants and derived parts are brought up
 * to date. execute_recompute_list walks an ordered list and sends each object by kind to a
 * variable replay, a constant replay or a part rebuild; the order matters, since a later object
 * may read what an earlier one wrote. A variable replay first renews its value blocks, then runs
 * the kernel for the recipe's type on the listed parts whose inputs qualify. Equations are
 * restored into shared parser state and run again. The replays return 1 for done, 0 for nothing
 * computed and -1 for failure.
 */
#include "server/calculator/recompute.h"

#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "server/calculator/constant_commands.h"
#include "server/calculator/equation_command.h"
#include "server/calculator/equation_interpreter.h"
#include "server/calculator/equations.h"
#include "server/calculator/part_normals.h"
#include "server/calculator/recipes.h"
#include "server/calculator/spatial_means.h"
#include "server/calculator/values_at_steps.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/derived/clip_parts.h"
#include "server/derived/created_parts.h"
#include "server/derived/developed_surfaces.h"
#include "server/derived/elevated_surfaces.h"
#include "server/derived/extract_parts.h"
#include "server/derived/feature_angles.h"
#include "server/derived/iso_parts.h"
#include "server/derived/realtime.h"
#include "server/derived/sever.h"
#include "server/derived/subset_parts.h"
#include "server/elements/vector_math.h"
#include "server/kernels/complex_kernels.h"
#include "server/kernels/flow_state.h"
#include "server/kernels/flows.h"
#include "server/kernels/mesh_derivatives.h"
#include "server/kernels/part_measure.h"
#include "server/kernels/plot3d_functions.h"
#include "server/kernels/stream.h"
#include "server/kernels/tensor_kernels.h"
#include "server/kernels/vector_kernels.h"
#include "server/kernels/wall_normal.h"
#include "server/kernels/wall_values.h"
#include "server/store/averaging.h"
#include "server/store/borders.h"
#include "server/store/boundary_parts.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/sweep_parts.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// Compute types the engine never replays: their values come only from their command.
constexpr int TYPE_TEMPORAL_MEAN = 15;
constexpr int TYPE_OFFSET = 60;
// An equation is replayed, but from its kept equation record and not through the kernel switches;
// a time-invariant one runs only when the replay argument is nonzero.
constexpr int TYPE_EQUATION = 22;
// Comparative values are replayed through the comparative_fetch hook, one call per listed part.
constexpr int TYPE_COMPARATIVE = 76;

const compute_recipe* recipe_of(int v) {
  if (v < 0 || v >= MAX_RECIPES) return nullptr;
  return How_NCV_var[static_cast<size_t>(v)].get();
}

// k counts from 1, so param(r, 1) reads param[0]. The bits are reinterpreted, not converted: the
// word 0x3F800000 reads as 1.0f.
float param(const compute_recipe& r, int k) { return std::bit_cast<float>(r.param[static_cast<size_t>(k - 1)]); }

// A variable number a recipe slot may hold: -1, or one the variable table can index.
int slot_var(const compute_recipe& r, int k) {
  // A word out of range becomes -2 and not -1, because optional() accepts -1 as an empty slot and
  // refuses -2. A bad word in a tested slot therefore stops the kernel instead of passing as an
  // absent input.
  const int v = r.inputs[static_cast<size_t>(k)];
  return v >= -1 && v < MAX_MAXVARS ? v : -2;
}

// Variable 0 counts as inactive, as do -1 and -2, so var_active_on_part is never asked about a
// number outside the table.
bool active(int slot, int v) {
  int location = 0;
  return v >= 1 && v < MAX_MAXVARS && var_active_on_part(slot, v, &location) != 0;
}
// An optional input: -1 is not tested, anything else must be active.
bool optional(int slot, int v) { return v < 0 ? v == -1 : active(slot, v); }

// The listed parts that exist, in list order, with their slots.
struct Listed {
  int slot;
  PART* part;
};
// Slots are looked up afresh from the part numbers on each call, and a number without a part is
// dropped, so the result can be shorter than part_count. The pointers are not owned and hold only
// while the parts stay in place.
std::vector<Listed> listed_parts(const compute_recipe& r) {
  std::vector<Listed> out;
  const int n = std::min<int>(r.part_count, static_cast<int>(r.part_list.size()));
  for (int i = 0; i < n; ++i) {
    const int slot = part_slot(r.part_list[static_cast<size_t>(i)]);
    if (PART* p = part_at(slot)) out.push_back({slot, p});
  }
  return out;
}

// Decides whether the old numbers survive the renewal. Temporal means and offsets have no replay
// that could refill a cleared block, and replay_equation skips a time-invariant equation when
// replay is 0, so clearing either would lose its values.
bool keeps_values(const compute_recipe& r, int v, int kind, int replay) {
  if (r.compute_type == TYPE_TEMPORAL_MEAN || r.compute_type == TYPE_OFFSET) return true;
  if (r.compute_type != TYPE_EQUATION || replay != 0) return false;
  const int e = find_equation_record(kind, v);
  return e >= 0 && e < EQUATION_SLOTS && equation_table[static_cast<size_t>(e)] &&
         equation_table[static_cast<size_t>(e)]->time_invariant != 0;
}

// Step 1 of a variable's replay: its value blocks on every part that holds it renewed,
// cleared unless the type keeps them. -1 when a block cannot be had.
int prepare_result(const compute_recipe& r, int v, int kind, int replay) {
  const int fill = keeps_values(r, v, kind, replay) ? 0 : 1;
  for (int slot = 0; slot < part_count; ++slot) {
    PART* p = part_at(slot);
    int location = 0;
    // The walk covers every part that holds the variable, not only those in the recipe's list, so
    // a part outside the list does not go on showing values from an earlier run.
    if (p == nullptr || !var_on_part(p, v, &location)) continue;
    if (inpvar_alloc(slot, 0, v, location, fill) < 0) return -1;
    if (PVAR* pv = p->va[static_cast<size_t>(v)].get()) pv->flags &= ~1u;
  }
  return 1;
}

// The equation branch: the kept record is restored into the parser state and run again,
// into the variable on every listed part, or for a constant into its stored value. An
// operand undefined as a whole (a source deleted, a step the variable lacks) leaves the
// parts wholly undefined and a constant the undefined value; the replay still counts.
int replay_equation(compute_recipe& r, int v, int kind, int replay) {
  const int e = find_equation_record(kind, v);
  if (e < 0 || e >= EQUATION_SLOTS || !equation_table[static_cast<size_t>(e)]) return 0;
  const equation_record& rec = *equation_table[static_cast<size_t>(e)];
  // This must stay the same condition as in keeps_values. If the two differed, a skipped equation
  // could be left with cleared blocks, or one that runs could start from old values.
  if (rec.time_invariant != 0 && replay == 0) return 1;
  const int location = rec.result_location;
  // The flag is shared state, so it is zeroed before restore_equation and read straight after it;
  // a value left by an earlier equation would otherwise mark this one undefined.
  equation_undefined = 0;
  int reg = 0, type = 0;
  if (restore_equation(e, &reg, &type) < 0) {
    // The early return skips the cleanup at the end of the function, so the files and the parser
    // state are released here as well; otherwise the next equation would meet what this one left.
    nvc_close_files();
    equation_state_clear();
    VARNIX_ERROR_NAMED("recompute", ERR_INVALID_ARGUMENT, "The kept equation cannot be run");
    return -1;
  }
  const bool whole_undefined = equation_undefined != 0;
  if (kind == CKIND_CONSTANT) {
    int status = 0;
    r.stored_value = whole_undefined ? undef_value : evaluate_constant_equation(type, reg, &status);
  } else {
    for (const Listed& l : listed_parts(r)) {
      if (whole_undefined) {
        // Only the two flags change here; no value is written, and the block keeps what
        // prepare_result left in it.
        PVAR* pv = static_cast<size_t>(v) < l.part->va.size() ? l.part->va[static_cast<size_t>(v)].get() : nullptr;
        if (pv != nullptr) pv->has_defined = 0, pv->has_undefined = 1;
        continue;
      }
      // Flags as the command sets them before its evaluation, so that a step without
      // undefined values clears what an earlier step raised.
      inpvar_alloc(l.slot, 0, v, location, 0);
      if (PVAR* pv = static_cast<size_t>(v) < l.part->va.size() ? l.part->va[static_cast<size_t>(v)].get() : nullptr)
        pv->has_defined = 1, pv->has_undefined = 0;
      int status = 0;
      evaluate_equation_on_part(l.slot, type, reg, v, location, &status);
    }
  }
  nvc_close_files();
  equation_state_clear();
  return 1;
}

// The position codes of a comparative query's parts: 3 alone, else 1 first, 2 last, 0.
int position_code(size_t i, size_t n) {
  // Three parts get 1, 0, 2 and two parts get 1, 2. A single part is first and last at once and
  // gets 3.
  if (n == 1) return 3;
  if (i == 0) return 1;
  return i + 1 == n ? 2 : 0;
}

}  // namespace

// Called once per listed part with the position code as mode, inputs[0] as peer_var and inputs[1]
// as peer. While it is null, a comparative replay reports an error and returns -1.
int (*comparative_fetch)(int mode, int peer_var, int own, PART* part, int peer) = nullptr;

namespace {

int replay_comparative(const compute_recipe& r, int v);

}  // namespace

// Runs the query alone: unlike recompute_variable, it does not renew the value blocks first. A
// variable whose recipe is missing or of another type gives -1.
int fetch_comparative(int v) {
  const compute_recipe* r = recipe_of(v);
  return r != nullptr && r->compute_type == TYPE_COMPARATIVE ? replay_comparative(*r, v) : -1;
}

namespace {

int replay_comparative(const compute_recipe& r, int v) {
  if (comparative_fetch == nullptr) {
    VARNIX_ERROR_NAMED("recompute", ERR_INVALID_ARGUMENT, "The comparative query is not available");
    return -1;
  }
  const auto parts = listed_parts(r);
  // No existing part gives 0. After a failed fetch the remaining parts are still fetched, and the
  // -1 stands because nothing sets the status back.
  int status = parts.empty() ? 0 : 1;
  for (size_t i = 0; i < parts.size(); ++i)
    if (comparative_fetch(position_code(i, parts.size()), r.inputs[0], v, parts[i].part, r.inputs[1]) < 0) status = -1;
  return status;
}

// The tensor rule of von Mises, Tresca and the determinant.
bool tensor_rule(const compute_recipe& r, int slot, bool symmetric, std::array<int, 6>* list) {
  // Component 1 means one tensor variable in slot 0, and the other five entries stay -1. Any other
  // value means up to six scalars, one per slot. The filled list goes to the kernel together with
  // the component, which tells it how to read the list.
  list->fill(-1);
  if (r.component == 1) {
    const int t = slot_var(r, 0);
    (*list)[0] = t;
    if (!active(slot, t)) return false;
    // Vars can be indexed because active() has already refused a t below 1 or past the table. With
    // symmetric set, a tensor with another number of components is refused; the determinant passes
    // false and takes either.
    return !symmetric || Vars[static_cast<size_t>(t)]->tens_ncomp == TENSOR_SYMMETRIC_COMPONENTS;
  }
  for (int k = 0; k < 6; ++k) {
    const int c = slot_var(r, k);
    (*list)[static_cast<size_t>(k)] = c;
    // An empty component is allowed and stays in the list as -1. A word out of range arrives as -2
    // and fails the next test.
    if (c == -1) continue;
    if (c < 1 || !active(slot, c) || Vars[static_cast<size_t>(c)]->type != SCALAR) return false;
  }
  return true;
}

// The PLOT3D function types and their required inputs (the kernel takes every value).
int replay_plot3d(const compute_recipe& r, int v, int slot, PART* p, bool* ran) {
  const int t = r.compute_type;
  const int e = slot_var(r, 0), d = slot_var(r, 1), g = slot_var(r, 2), m = slot_var(r, 3);
  bool ok;
  // Types 37 and 38 only check that slot 1 is empty or active, type 50 also needs slot 3, and the
  // others need slots 0 and 3. An optional slot that names an inactive variable still rules the
  // part out.
  if (t == 37 || t == 38) ok = optional(slot, d);
  else if (t == 50) ok = active(slot, m) && optional(slot, d);
  else ok = active(slot, e) && active(slot, m) && optional(slot, d) && optional(slot, g);
  if (!ok) return 0;
  *ran = true;
  // Cleared so that the caller can tell whether the kernel left an error number of its own; if it
  // did not, the caller reports ERR_INVALID_ARGUMENT.
  error_state = 0;
  // Parameter word 6 goes second, ahead of words 2 to 5, so the arguments do not follow the order
  // of the record.
  return plot3d_function(t, d, g, e, m, v, p, param(r, 1), param(r, 6), param(r, 2), param(r, 3), param(r, 4),
                         param(r, 5)) == 0
             ? 0
             : -1;
}

// One scalar type on one part; false when the inputs do not qualify there.
bool scalar_on_part(const compute_recipe& r, int v, int slot, PART* p) {
  const int s0 = slot_var(r, 0), s1 = slot_var(r, 1), s2 = slot_var(r, 2), s3 = slot_var(r, 3);
  std::array<int, 6> list{};
  // Each case checks its inputs before it calls its kernel, and passes the parameter words in that
  // kernel's own order. True says that the kernel was called, not that it succeeded, since no
  // kernel result is looked at here.
  switch (r.compute_type) {
    case 2:
      if (!active(slot, s3)) return false;
      pf_div(s3, v, p);
      return true;
    case 5:
      if (!active(slot, s3) || !optional(slot, s0)) return false;
      pf_ke(s0, s3, v, p, param(r, 1));
      return true;
    case 13:
      if (!active(slot, s3)) return false;
      pf_speed(p, s3, v);
      return true;
    case 14:
      if (!active(slot, s3) || !optional(slot, s0)) return false;
      pf_stream(s3, s0, v, p, param(r, 1));
      return true;
    case 16:
      if (!active(slot, s1) || !active(slot, s3) || !optional(slot, s0) || !optional(slot, s2)) return false;
      // Parameter words 4, 1 and 3 are passed in this order. Type 21 tests the same four slots but
      // passes only words 3 and 1, so the argument lists are not interchangeable.
      pf_temp(s0, s1, s2, s3, v, p, param(r, 4), param(r, 1), param(r, 3));
      return true;
    case 17:
      if (!active(slot, s0) || !active(slot, s3) || !optional(slot, s1)) return false;
      pf_ptotal(s0, s1, s3, v, p, param(r, 1));
      return true;
    case 21:
      if (!active(slot, s1) || !active(slot, s3) || !optional(slot, s0) || !optional(slot, s2)) return false;
      pf_pressure(s0, s1, s2, s3, v, p, param(r, 3), param(r, 1));
      return true;
    case 28:
      if (!active(slot, s3) || !optional(slot, s0)) return false;
      pf_fluidshear(s3, v, s0, p, param(r, 1));
      return true;
    case 30:
      if (!active(slot, s1) || !active(slot, s2) || !active(slot, s3) || !optional(slot, s0)) return false;
      pf_max_fluid_shear(v, s0, s3, s1, s2, param(r, 1), p, param(r, 2));
      return true;
    case 54:
      if (!active(slot, s3)) return false;
      pvar_elems_from_nodes_values(slot, v, s3);
      return true;
    case 55:
      if (!active(slot, s3)) return false;
      // The source comes before the result here, the reverse of the call for type 54 above.
      pvar_nodal_from_elems_values(slot, s3, v);
      return true;
    case 56: {
      if (!active(slot, s3)) return false;
      const float n[3] = {param(r, 1), param(r, 2), param(r, 3)};
      pf_flow_rate(s3, p, n, v);
      return true;
    }
    case 61:
      if (!active(slot, s0)) return false;
      pf_complex_modulus(s0, v, p);
      return true;
    case 62:
      if (!active(slot, s0)) return false;
      pf_complex_argument(s0, v, p);
      return true;
    case 63:
      if (!active(slot, s0) || !active(slot, s1)) return false;
      pf_complex(s0, s1, param(r, 1), v, p);
      return true;
    case 64:
      if (!active(slot, s0)) return false;
      pf_complex_real(s0, v, p);
      return true;
    case 65:
      if (!active(slot, s0)) return false;
      pf_complex_imag(s0, v, p);
      return true;
    case 66:
      if (!active(slot, s0)) return false;
      pf_complex_conjugate(s0, v, p);
      return true;
    case 67:
      if (!active(slot, s0)) return false;
      // For type 67 stored_value is an input of the kernel, whereas for a constant it receives the
      // result.
      pf_complex_transient_response(s0, v, r.stored_value, p);
      return true;
    case 68:
      if (!tensor_rule(r, slot, true, &list)) return false;
      pf_von_mises(r.component, list.data(), v, p);
      return true;
    case 69:
      if (!tensor_rule(r, slot, true, &list)) return false;
      pf_tresca(r.component, list.data(), v, p);
      return true;
    case 72:
      if (!tensor_rule(r, slot, false, &list)) return false;
      pf_determinant(r.component, list.data(), v, p);
      return true;
    case 71: {
      if (!active(slot, s0)) return false;
      // The list holds the tensor variable followed by the recipe's component and selector; the
      // leading 3 in the call is its length.
      const int a[3] = {s0, r.component, r.selector};
      pf_tensor_component(3, a, v, p);
      return true;
    }
    case 73: {
      if (!active(slot, s0)) return false;
      const int a[2] = {s0, r.component};
      pf_eigenvalue(2, a, v, p);
      return true;
    }
    // An unknown type is no error: the part is passed over, and if no other part runs, the replay
    // ends with 0.
    default: return false;
  }
}

// The vector counterpart of scalar_on_part, with the same meaning of true and false. The slots
// differ for the complex types: 61, 62 and 64 to 67 read slot 3 here and slot 0 there, and 63
// reads slots 3 and 4 instead of 0 and 1.
bool vector_on_part(const compute_recipe& r, int v, int slot, PART* p) {
  const int s0 = slot_var(r, 0), s1 = slot_var(r, 1), s2 = slot_var(r, 2), s3 = slot_var(r, 3), s4 = slot_var(r, 4);
  switch (r.compute_type) {
    case 4:
      // The selector says which slot is the source: 0 requires slot 0, 1 requires slot 3, and any
      // other value refuses the part.
      if (r.selector == 0 ? !active(slot, s0) : r.selector == 1 ? !active(slot, s3) : true) return false;
      pf_grad(s0, v, p, s3, r.selector);
      return true;
    case 8:
      if (!active(slot, s0) || !active(slot, s1) || !optional(slot, s2)) return false;
      pf_merge(s0, s1, s2, v, p, param(r, 1));
      return true;
    case 18:
      if (!active(slot, s3) || !optional(slot, s0)) return false;
      pf_velocity(s3, s0, v, p, param(r, 1));
      return true;
    case 20:
    case 29:
      if (!active(slot, s3)) return false;
      pf_curl(s3, v, p);
      return true;
    case 23:
      if (!active(slot, s3)) return false;
      pf_rcyl(s3, v, p);
      return true;
    // This type has no input variable to test, so it runs on each listed part where the result
    // itself is active.
    case 27: part_elem_normals(v, p, slot); return true;
    case 54:
      if (!active(slot, s3)) return false;
      pvar_elems_from_nodes_values(slot, v, s3);
      return true;
    case 55:
      if (!active(slot, s3)) return false;
      pvar_nodal_from_elems_values(slot, s3, v);
      return true;
    case 57:
      if (!active(slot, s3)) return false;
      pf_norm_vector(s3, v, p);
      return true;
    case 59:
      if (!active(slot, s0)) return false;
      pf_force(s0, p, v);
      return true;
    case 61:
      if (!active(slot, s3)) return false;
      pf_complex_modulus(s3, v, p);
      return true;
    case 62:
      if (!active(slot, s3)) return false;
      pf_complex_argument(s3, v, p);
      return true;
    case 64:
      if (!active(slot, s3)) return false;
      pf_complex_real(s3, v, p);
      return true;
    case 65:
      if (!active(slot, s3)) return false;
      pf_complex_imag(s3, v, p);
      return true;
    case 66:
      if (!active(slot, s3)) return false;
      pf_complex_conjugate(s3, v, p);
      return true;
    case 63:
      if (!active(slot, s3) || !active(slot, s4)) return false;
      pf_complex(s3, s4, param(r, 1), v, p);
      return true;
    case 67:
      if (!active(slot, s3)) return false;
      pf_complex_transient_response(s3, v, r.stored_value, p);
      return true;
    case 74: {
      if (!active(slot, s3)) return false;
      const int a[2] = {s3, r.component};
      pf_eigenvector(2, a, v, p);
      return true;
    }
    default: return false;
  }
}

bool tensor_on_part(const compute_recipe& r, int v, int slot, PART* p) {
  // Type 70 is the one tensor type replayed through a kernel here; with any other, no part counts
  // as run.
  if (r.compute_type != 70 || !active(slot, slot_var(r, 0))) return false;
  std::array<int, 6> list{};
  for (int k = 0; k < 6; ++k) list[static_cast<size_t>(k)] = slot_var(r, k);
  pf_tensor(6, list.data(), v, p);
  return true;
}

bool is_plot3d_type(int t) { return t >= 31 && t <= 53; }

int recompute_variable(int v, int kind, int replay) {
  const compute_recipe* rp = recipe_of(v);
  const FVAR* f = v >= 1 && v < MAX_MAXVARS ? var_entry(v) : nullptr;
  // A variable without a recipe or a table entry is not an error; nothing is touched and the
  // result is 0.
  if (rp == nullptr || f == nullptr) return 0;
  const compute_recipe& r = *rp;
  // The blocks are renewed before any kernel runs, so a listed part whose inputs do not qualify
  // ends with cleared values and not with those of an earlier step.
  if (prepare_result(r, v, kind, replay) < 0) {
    VARNIX_ERROR_NAMED("recompute", error_state != 0 ? error_state : ERR_MEMORY, "Allocating the result's values");
    return -1;
  }
  // These types have kept their values through the renewal and have no kernel to run, so they
  // count as done.
  if (r.compute_type == TYPE_TEMPORAL_MEAN || r.compute_type == TYPE_OFFSET) return 1;
  if (r.compute_type == TYPE_EQUATION)
    return kind == CKIND_TENSOR ? 0 : replay_equation(*How_NCV_var[static_cast<size_t>(v)], v, kind, replay);
  if (r.compute_type == TYPE_COMPARATIVE) return replay_comparative(r, v);
  bool ran = false;
  for (const Listed& l : listed_parts(r)) {
    if (!active(l.slot, v)) continue;
    if (kind == CKIND_SCALAR && is_plot3d_type(r.compute_type)) {
      if (replay_plot3d(r, v, l.slot, l.part, &ran) < 0) {
        // One failed part ends the whole replay, and the parts after it in the list stay with
        // their cleared blocks.
        VARNIX_ERROR_NAMED("recompute_scalar", error_state != 0 ? error_state : ERR_INVALID_ARGUMENT,
                           "PLOT3D function failed");
        return -1;
      }
      continue;
    }
    const bool done = kind == CKIND_SCALAR   ? scalar_on_part(r, v, l.slot, l.part)
                      : kind == CKIND_VECTOR ? vector_on_part(r, v, l.slot, l.part)
                                             : tensor_on_part(r, v, l.slot, l.part);
    // One part is enough for success: with inputs on two of five parts the replay returns 1.
    ran = ran || done;
  }
  return ran ? 1 : 0;
}

// ---- constants ---------------------------------------------------------------------------

double sum_measure(const std::vector<Listed>& parts, int v, int mode, int pick) {
  double sum = 0.0;
  for (const Listed& l : parts) {
    float out[5] = {};
    pf_measure(l.part, v, &out[0], &out[1], &out[2], &out[3], &out[4], mode);
    sum += out[pick];
  }
  return sum;
}

}  // namespace

// In these three entry points replay matters only for a time-invariant equation: 0 leaves its
// values alone, any other number runs it again.
int recompute_scalar(int v, int replay) { return recompute_variable(v, CKIND_SCALAR, replay); }
int recompute_vector(int v, int replay) { return recompute_variable(v, CKIND_VECTOR, replay); }
int recompute_tensor(int v, int replay) { return recompute_variable(v, CKIND_TENSOR, replay); }

// A constant has one number, stored_value, and no value blocks to renew. Listed parts that no
// longer exist add nothing, so the plain sums store 0 and still return 1 when no part is left.
int re_compute(int v, int replay) {
  if (v < 1 || v >= MAX_RECIPES || !How_NCV_var[static_cast<size_t>(v)]) return 0;
  compute_recipe& r = *How_NCV_var[static_cast<size_t>(v)];
  const auto parts = listed_parts(r);
  const int s0 = slot_var(r, 0), s1 = slot_var(r, 1), s3 = slot_var(r, 3);
  const float n3[3] = {param(r, 1), param(r, 2), param(r, 3)};
  const float uv = undef_value;
  switch (r.compute_type) {
    case 19: r.stored_value = static_cast<float>(sum_measure(parts, v, 2, 0)); return 1;
    case 0: {
      double a = sum_measure(parts, v, 1, 1);
      // Output 3 is used only when output 1 sums to exactly zero over all the parts; the choice is
      // made once for the sum, not part by part. Type 6 does the same with outputs 2 and 4 in mode
      // 0.
      if (a == 0.0) a = sum_measure(parts, v, 1, 3);
      r.stored_value = static_cast<float>(a);
      return 1;
    }
    case 6: {
      double a = sum_measure(parts, v, 0, 2);
      if (a == 0.0) a = sum_measure(parts, v, 0, 4);
      r.stored_value = static_cast<float>(a);
      return 1;
    }
    case 1:
    case 58: {
      float sum[3] = {};
      for (const Listed& l : parts) {
        float x = 0, y = 0, z = 0;
        if (r.compute_type == 1) pf_coef(s0, l.part, v, &x, &y, &z, n3);
        else pf_moment(s3, l.part, v, &x, &y, &z, n3);
        sum[0] += x;
        sum[1] += y;
        sum[2] += z;
      }
      // All three components are summed and one is kept. A component outside 0 to 2 leaves the
      // earlier stored value in place, and the result is still 1.
      if (r.component >= 0 && r.component <= 2) r.stored_value = sum[r.component];
      return 1;
    }
    case 12:
    case 24:
    case 25:
    case 26: {
      // An empty list returns 0 and leaves stored_value as it was, unlike the sums above, which
      // would store 0.
      if (r.part_count <= 0) return 0;
      // Slot 0 wins whenever it is not empty; slot 3 is read only when slot 0 holds -1, and the
      // flag then tells the kernel that the input is a vector.
      const int vector = s0 != -1 ? 0 : 1;
      const int input = s0 != -1 ? s0 : s3;
      // These four functions take part numbers and not slots, so the recipe's own list is passed,
      // cut to the shorter of its count and its length. Unlike the loops over parts, this does not
      // drop numbers without a part first.
      const int n = std::min<int>(r.part_count, static_cast<int>(r.part_list.size()));
      const int* list = r.part_list.data();
      double x = 0.0;
      if (r.compute_type == 12) x = spat_mean(n, list, v, vector, input, r.component);
      else if (r.compute_type == 24) x = line_integral(n, list, v, vector, input, r.component);
      else if (r.compute_type == 25) x = surface_integral(n, list, v, vector, input, r.component);
      else x = volume_integral(n, list, v, vector, input, r.component);
      r.stored_value = static_cast<float>(x);
      return 1;
    }
    case 9:
    case 10: {
      if (r.part_count <= 0) return 0;
      const bool min = r.compute_type == 10;
      bool found = false;
      float best = uv;
      for (const Listed& l : parts) {
        float lo = uv, hi = uv;
        const int input = r.selector == 0 ? s0 : s3;
        part_min_max(l.part->gui_part_num, v, r.selector, input, r.selector == 0 ? 0 : r.component, &lo, &hi);
        const float x = min ? lo : hi;
        // A part that yields the undefined value is left out of the comparison: maxima of 3,
        // undefined and 7 give 7.
        if (x == uv) continue;
        // best starts as the undefined value, which is itself an ordinary float, so the first real
        // value is taken without comparing. If no part has one, the constant becomes undefined.
        if (!found || (min ? x < best : x > best)) best = x;
        found = true;
      }
      r.stored_value = best;
      return 1;
    }
    case 75: {
      float sum = 0.0f;
      for (const Listed& l : parts) {
        // A part that lacks a required input, or for which the kernel returns nonzero, adds
        // nothing, and the sum of the others is still stored.
        if (!active(l.slot, s0) || !active(l.slot, s3) || !optional(l.slot, s1)) continue;
        float out = 0.0f;
        if (pf_mass_flux_avg(l.slot, s3, s0, s1, param(r, 4), v, &out, n3) == 0) sum += out;
      }
      r.stored_value = sum;
      return 1;
    }
    case 3: {
      double sum = 0.0;
      for (const Listed& l : parts) sum += pf_flow(s3, l.part, v, n3);
      r.stored_value = static_cast<float>(sum);
      return 1;
    }
    case 11: {
      float sum = 0.0f;
      for (const Listed& l : parts) {
        float out = 0.0f;
        // Unlike type 75, one failing part ends the replay with -1, and stored_value keeps its
        // earlier number because it is written only after the loop.
        if (const int e = pf_normc(l.part, v, s0, s1, s3, param(r, 1), &out); e != 0) {
          report_error("re_compute", __FILE__, __LINE__, e, "norm_const");
          return -1;
        }
        sum += out;
      }
      r.stored_value = sum;
      return 1;
    }
    case TYPE_EQUATION: return replay_equation(r, v, CKIND_CONSTANT, replay);
    default: return 0;
  }
}

namespace {

// The developed surface takes its axis from the clip it lies on.
void developed_axis(const created_part_recipe& r, DevelopedRecipe* d) {
  // The three pointers refer to the arrays inside d, so every change below is made in the caller's
  // copy of the recipe.
  float* p1 = d->origin.data();
  float* p2 = d->axis.data();
  float* p3 = d->seam.data();
  if (!r.parents.empty()) {
    if (const created_part_recipe* q = created_part_recipe_of(r.parents[0])) {
      // The range test relies on the codes from CLIP_CYLINDER to CLIP_REVOLUTION_LINE lying
      // together. With any other parent the recipe's own origin and axis stay in use.
      if (q->kind >= part_type_code::CLIP_CYLINDER && q->kind <= part_type_code::CLIP_REVOLUTION_LINE) {
        const auto& P = unpack_clip_surface(*q).tool.points;
        for (int k = 0; k < 3; ++k) {
          p1[k] = P[static_cast<size_t>(k)];
          // For CLIP_REVOLUTION the axis runs from the second point to the third: (0,0,1) and
          // (0,0,5) give (0,0,4), which is normalised below to (0,0,1). For the other kinds in the
          // range the second triple is already the direction.
          p2[k] = q->kind == part_type_code::CLIP_REVOLUTION
                      ? P[static_cast<size_t>(6 + k)] - P[static_cast<size_t>(3 + k)]
                      : P[static_cast<size_t>(3 + k)];
        }
      }
    }
  }
  normalize3(p2);
  normalize3(p3);
  const float dot = p2[0] * p3[0] + p2[1] * p3[1] + p2[2] * p3[2];
  // Both vectors have been normalised, so the dot product is the cosine of the angle between them.
  // A seam that is not perpendicular to the axis within 1e-5 is replaced, not corrected.
  if (std::abs(dot) > 1e-5f) {
    // Each candidate is perpendicular to the axis by construction: a gives p2[1]*p2[0] -
    // p2[0]*p2[1] = 0. An axis along z makes a vanish, so the choice goes on to b: (0,0,1) gives
    // the seam (1,0,0).
    const float a[3] = {p2[1], -p2[0], 0.0f}, b[3] = {p2[2], 0.0f, -p2[0]}, c[3] = {0.0f, p2[2], -p2[1]};
    const float* pick = a;
    if (a[0] == 0.0f && a[1] == 0.0f) pick = (b[0] == 0.0f && b[2] == 0.0f) ? c : b;
    for (int k = 0; k < 3; ++k) p3[k] = pick[k];
    normalize3(p3);
  }
}

// ---- the replays of the derived-part kinds ----------------------------------------------
// Each rebuilds part `number` from its recipe's words, read by name through the kind's
// unpack, with the parents of the recipe (n of them). 1, or -1. Each builder reports its
// own failure; a clean error number tells the ones that report only through it.

int replay_iso_surface(int number, created_part_recipe& r, int n, const int* parents) {
  const IsoRecipe s = unpack_iso_surface(r);
  return build_iso_surf_part(0, n, parents, number, s.source, s.variable, s.w[0], s.w[1], s.w[2], s.values[0], s.csys,
                             s.frame.data()) < 0
             ? -1
             : 1;
}

int replay_iso_volume(int number, created_part_recipe& r, int n, const int* parents) {
  const IsoRecipe s = unpack_iso_volume(r);
  // A volume lies between two values, whereas the surface replay above passes only values[0].
  const float values[2] = {s.values[0], s.values[1]};
  return build_iso_volume_part(n, parents, number, s.source, s.variable, s.w[0], s.w[1], s.w[2], values, s.csys,
                               s.frame.data(), s.cut_option, s.volume_kind) < 0
             ? -1
             : 1;
}

int replay_elevated_surface(int number, created_part_recipe& r, int n, const int* parents) {
  const ElevatedRecipe e = unpack_elevated_surface(r);
  return elev_surf(n, parents, number, e.source, e.variable, e.sidewalls, e.wall_option, e.w[0], e.w[1], e.w[2],
                   e.scale, e.offset) < 0
             ? -1
             : 1;
}

// The part number comes from the recipe's words and the number argument is not used; the subset
// and iblanked-boundary replays do the same.
int replay_extract(int, created_part_recipe& r, int n, const int* parents) {
  return extract_parts(n, parents, r.extract_list, unpack_extract(r).number) < 0 ? -1 : 1;
}

int replay_subset(int, created_part_recipe& r, int n, const int* parents) {
  // The builder is given a copy, so the text kept in the recipe stays as it was.
  std::string text = r.subset_text;
  return create_subset_part(n, parents, unpack_subset(r).number, text) < 0 ? -1 : 1;
}

int replay_iblank_boundary(int, created_part_recipe& r, int n, const int* parents) {
  const BndRecipe b = unpack_bnd_iblanked(r.iparam);
  // This builder signals success with 0, so the test differs from the "below 0" tests of the
  // replays above.
  return make_bnd_iblanked_part(n, parents, b.number, b.entry) == 0 ? 1 : -1;
}

int replay_developed_surface(int number, created_part_recipe& r, int n, const int* parents) {
  // The surface is built from parents[0] alone, so a recipe without a parent must fail before the
  // list is read.
  if (n < 1) return -1;
  DevelopedRecipe d = unpack_developed_surface(r);
  developed_axis(r, &d);
  // The low half of the word is taken as a signed 16-bit number: 0x0001FFFF gives -1 and
  // 0x00010002 gives 2.
  const int16_t low = static_cast<int16_t>(d.projection_word & 0xFFFF);
  // The build normalises the recipe's own axis and seam in place.
  const int built = dev_surf_part(parents[0], number, d.aline, low, d.xfactor, d.yfactor, d.origin.data(),
                                  d.axis.data(), d.seam.data());
  // The words are packed back before the result is tested, so the axis, origin and seam worked out
  // here are kept in the recipe even when the build fails.
  pack_developed_surface(d, &r);
  return built == 1 ? 1 : -1;
}

int replay_clip_surface(int number, created_part_recipe& r, int n, const int* parents) {
  // One replay serves all the clip kinds in the table, since the tool number in the recipe tells
  // clip_part which shape to cut with. The points array is read as three triples, at offsets 0, 3
  // and 6.
  const ClipSurfaceRecipe c = unpack_clip_surface(r);
  const float* P = c.tool.points.data();
  return clip_part(n, parents, number, c.tool.tool, c.flag, c.count_a, c.count_b, P, P + 3, P + 6, c.tool.radius,
                   c.tool.profile_count, c.tool.profile_r.data(), c.tool.profile_z.data(), c.tool.half_angle,
                   c.tool.coefs.data(), c.tool.line_part, 0, 0) == 0
             ? 1
             : -1;
}

int replay_ijk_sweep(int number, created_part_recipe& r, int, const int*) {
  return rebuild_ijk_sweep(number, unpack_ijk_sweep(r)) == 0 ? 1 : -1;
}

int replay_severed(int, created_part_recipe& r, int, const int*) {
  const SeveredRecipe s = unpack_severed(r);
  const float* P = s.tool.points.data();
  // The sever reads its parent list from the parent word on: the parent, then the part's
  // own number.
  const int list[2] = {s.parent, s.number};
  // The list has two entries, so a larger parent count is cut down: 3 is passed as 2, and a
  // negative count as 0.
  const int count = std::clamp<int>(r.parent_count, 0, 2);
  clipper(P, P + 3, P + 6, s.mode, count, list, s.number, s.tool.tool, s.tool.radius, s.tool.half_angle,
          s.tool.profile_count, s.tool.profile_r.data(), s.tool.profile_z.data(), s.tool.coefs.data(),
          s.tool.line_part);
  // Failure of the sever is seen only through error_state, which recreate_part has zeroed before
  // this replay.
  if (error_state != 0) return -1;
  const int slot = part_slot(s.number);
  if (PART* p = part_at(slot)) {
    // Borders and features are renewed only for a part that already had them. The features reuse
    // the parameters kept on the part, of which words 0 and 2 hold float bits and word 1 is an
    // integer.
    if (p->border_map.size() > 0) build_border_hash(slot);
    if (p->feature_map.size() > 0)
      build_part_features(slot, std::bit_cast<float>(p->feature_params[0]), p->feature_params[1],
                          std::bit_cast<float>(p->feature_params[2]));
  }
  return 1;
}

using PartReplay = int (*)(int number, created_part_recipe& r, int n, const int* parents);

// recreate_part takes the first row whose kind matches, so a second row for the same kind would
// never be reached.
struct ReplayRow {
  int kind;  // a part_type_code
  PartReplay replay;
};

namespace pt = part_type_code;

// The replay of each derived-part kind; a kind outside the table has nothing to rebuild.
constexpr ReplayRow kPartReplays[] = {
    {pt::ISOSURFACE, replay_iso_surface},
    {pt::ISO_VOLUME, replay_iso_volume},
    {pt::ELEVATED_SURFACE, replay_elevated_surface},
    {pt::EXTRACT, replay_extract},
    {pt::SUBSET, replay_subset},
    {pt::IBLANK_BOUNDARY, replay_iblank_boundary},
    {pt::DEVELOPED_SURFACE, replay_developed_surface},
    {pt::CLIP_PLANE, replay_clip_surface},
    {pt::CLIP_GRID, replay_clip_surface},
    {pt::CLIP_LINE, replay_clip_surface},
    {pt::CLIP_CYLINDER, replay_clip_surface},
    {pt::CLIP_CONE, replay_clip_surface},
    {pt::CLIP_SPHERE, replay_clip_surface},
    {pt::CLIP_REVOLUTION, replay_clip_surface},
    {pt::CLIP_REVOLUTION_LINE, replay_clip_surface},
    {pt::CLIP_GENERAL, replay_clip_surface},
    {pt::CLIP_BOX, replay_clip_surface},
    {pt::IJK_SWEEP, replay_ijk_sweep},
    {pt::SEVERED, replay_severed},
};

}  // namespace

int recreate_part(int number) {
  created_part_recipe* rp = created_part_recipe_of(number);
  // A number without a recipe counts as done, as does a kind without a row in the table, so a run
  // does not fail over a part that has nothing to rebuild.
  if (rp == nullptr) return 1;
  created_part_recipe& r = *rp;
  const int n = std::min<int>(r.parent_count, static_cast<int>(r.parents.size()));
  // A number left by an earlier object would make a replay that judges by error_state, such as the
  // sever, report a failure it did not have.
  error_state = 0;
  for (const ReplayRow& row : kPartReplays)
    if (row.kind == r.kind) return row.replay(number, r, n, r.parents.data());
  return 1;
}

int execute_recompute_list(int count, const ComputedOrder* list, int replay) {
  if (count == 0) return 1;
  // An empty run has already returned 1 above, even for a null list; here a null list or a count
  // outside the table is refused before anything is replayed.
  if (list == nullptr || count < 0 || count > COMPUTED_ORDER_MAX) return -1;
  int status = -1;
  bool replayed = false, failed = false;
  for (int i = 0; i < count; ++i) {
    const int id = list->ids[i];
    const int kind = list->kinds[i];
    // An id of -1 marks an entry to pass over; it counts neither as replayed nor as failed.
    if (id == -1) continue;
    const bool has_recipe = recipe_of(id) != nullptr;
    int s = 0;
    if (kind == CKIND_SCALAR && has_recipe) s = recompute_scalar(id, replay);
    else if (kind == CKIND_VECTOR && has_recipe) s = recompute_vector(id, replay);
    else if (kind == CKIND_TENSOR && has_recipe) s = recompute_tensor(id, replay);
    else if (kind == CKIND_CONSTANT && has_recipe) s = re_compute(id, replay);
    else if (kind == CKIND_PART && id >= 0 && id < MAXPART && part_slot(id) >= 0) s = recreate_part(id);
    else continue;
    // Reached only by an object that was sent to a replay. Entries of an unknown kind, without a
    // recipe or without an existing part have gone on to the next one, and a list made up only of
    // those returns -1.
    replayed = true;
    // The status is that of the last object replayed: results of 1 and then 0 give 0. A failure
    // would be overwritten in the same way, which is why it is remembered separately.
    status = s;
    if (s < 0) failed = true;
  }
  // Lowered once the whole list has run, also after a failure, but not by the early returns above.
  force_field_rebuild = 0;
  // A failed object fails the run although the later ones were replayed.
  if (failed || !replayed) return -1;
  return status;
}

void execute_dependency_list() {
  auto list = new_computed_order_list();
  int unused = 0, nids = 0, nkinds = 0, none = 0;
  // The whole request is read, into the room a list has; a longer list (or one that has
  // no room at all) is read and dropped by the receive, and nothing is run.
  int* ids = list ? list->ids : &none;
  // Both pointers may share the single integer, because room is then 0 and no element is stored
  // through them.
  int* kinds = list ? list->kinds : &none;
  const int room = list ? COMPUTED_ORDER_MAX : 0;
  // The first integer of the request is received but not used; the ids and then the kinds follow
  // it. The results are tested only after all three receives, so that a fault in one does not
  // leave the rest unread.
  const bool got = ccrint(client_connection, 1, &unused) >= 0;
  const int ri = ccriar(client_connection, 1, ids, room, &nids);
  const int rk = ccriar(client_connection, 1, kinds, room, &nkinds);
  // Ids and kinds belong together by index, so arrays of different length cannot be paired and the
  // request is dropped.
  if (!got || ri != 0 || rk != 0 || !list || nids != nkinds) return;
  list->count = nids;
  // The 1 asks for a full replay, so time-invariant equations are run again as well.
  execute_recompute_list(nids, list.get(), 1);
}

}  // namespace varnix
