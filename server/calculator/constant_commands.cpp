/*
 * Answers client requests that reduce a list of parts to one number, plus one command that fills a
 * flow-rate variable. A command reads its arguments from client_connection, checks them, then
 * gives constant_steps a kernel closure and a recipe closure. Those steps make or reuse the
 * constant, enter it in computed_order, fold the kernel over the parts, write the recipe when a
 * name was given, and reply value, then status. Kernels run only for target -1; an existing target
 * gets its recipe renewed and 0 as the value. Input variables must be checked before
 * make_constant, which looks them up unchecked.
 */
#include "server/calculator/constant_commands.h"

#include <cmath>
#include <cstring>

#include "server/calculator/computed_order.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/kernels/flows.h"
#include "server/kernels/part_measure.h"
#include "server/kernels/wall_normal.h"
#include "server/store/option_values.h"
#include "server/store/pvar.h"
#include "server/store/span_setup.h"
#include "server/store/time_sets.h"

namespace varnix {

namespace calc {

bool constant_checks(const Request& rq) {
  const FVAR* f = nullptr;
  return parts_and_target(rq, CONSTANT, &f);
}

// The range test precedes var_entry, and a tensor matches neither kind. min_max depends on a true
// result here, because make_constant and part_min_max then dereference Vars at this index without
// another test.
bool variable_of_kind(int variable, int kind) {
  if (variable < 1 || variable >= MAX_MAXVARS || (kind != 0 && kind != 1)) return false;
  const FVAR* f = var_entry(variable);
  return f != nullptr && f->defined && f->type == (kind == 0 ? SCALAR : VECTOR);
}

int make_constant(const Request& rq, const ConstantFrom& from) {
  const int v = vars_new_slot(0, 0);
  if (v < 0) return -1;
  // name_constant indexes the recipe table by variable number, so a slot at or above MAX_RECIPES
  // could never carry a recipe and is turned down even though the variable table has it.
  if (v >= MAX_RECIPES) {
    VARNIX_ERROR_NAMED(rq.handler, ERR_TABLE_LIMIT, "No variable is left to hold the result");
    return -1;
  }
  FVAR& f = *Vars[static_cast<size_t>(v)];
  f.type = CONSTANT;
  f.defined = 1;
  f.active = 1;
  f.origin = ORIGIN_COMPUTED;
  f.vref = PER_CASE;
  switch (from.kind) {
    // Only list[0] is used, so a Copy needs exactly one input that is already known to exist.
    case ConstantFrom::Copy: {
      const FVAR& x = *Vars[static_cast<size_t>(from.list[0])];
      f.any_undef = x.any_undef;
      f.modl.tset = x.modl.tset;
      break;
    }
    case ConstantFrom::Geometry:
      f.any_undef = 0;
      // The mask keeps the low nine bits, a range of 0..511: an id of 515 is stored as 3, and -1
      // as 511.
      f.modl.tset = static_cast<uint32_t>(geom_tset_ids[0]) & 0x1FFu;
      break;
    case ConstantFrom::Compose:
      f.any_undef = anyundef_vars(static_cast<int>(from.list.size()), from.list.data());
      if (compose_var_tset(0, static_cast<int>(from.list.size()), from.list.data(), v) != 0) {
        // The slot stays taken, defined and active, with no recipe.
        VARNIX_ERROR_NAMED(rq.handler, error_state, from.compose_message);
        return -1;
      }
      break;
  }
  // The two counters go up only here, after the last step that can fail, so a constant whose time
  // set could not be composed is not counted.
  ++Vsum.numcmpcon;
  ++Vsum.numactcon;
  return v;
}

void register_constant(int v) {
  // Runs for new and existing targets alike. A constant that is already listed is moved by
  // computed_order_add, not entered a second time.
  forget_special_part_var(v);
  computed_order_add(CKIND_CONSTANT, v);
}

compute_recipe* name_constant(Request& rq, int v, int compute_type, float value) {
  if (rq.name_len <= 0) return nullptr;
  // A reference to the table slot, not a copy: after alloc_compute_recipe has filled the slot, the
  // same name reaches the new recipe. A recipe that is already there is overwritten in place.
  auto& entry = How_NCV_var[static_cast<size_t>(v)];
  if (!entry && alloc_compute_recipe(v, CKIND_CONSTANT) < 0) return nullptr;
  compute_recipe& r = *entry;
  r.compute_type = compute_type;
  // The count has to be taken before the next line moves the list out of rq. From then on rq.parts
  // can't be relied on, which is why constant_steps runs the kernel before it names the result.
  r.part_count = static_cast<int32_t>(rq.parts.size());
  r.part_list = std::move(rq.parts);
  r.stored_value = value;
  store_name(rq, v);
  return &r;
}

void send_value(float value, int status) {
  // The client reads the float first and the status second. A refused request answers undef_value
  // and -1, a constant that could not be made 0 and -1.
  ccsflt(client_connection, value);
  ccsint(client_connection, status);
}

}  // namespace calc

// ---- part_min_max -------------------------------------------------------------------------

void part_min_max(int part_number, int v, int kind, int variable, int component, float* minimum, float* maximum) {
  // Both outputs are set to the undefined value up front, so each early return below already
  // reports "no value".
  const float uv = undef_value;
  *minimum = *maximum = uv;
  const int slot = part_slot(part_number);
  const PART* p = part_at(slot);
  int location = -1;
  if (p == nullptr || !var_on_part(p, variable, &location)) return;
  if (kind == 1 && (component < 0 || component > 3)) return;
  if (kind != 0 && kind != 1) return;
  const FVAR* fr = var_entry(v);
  // Undefined values are screened only when the result variable v carries the flag, not by looking
  // at the input variable. Without the flag undef_value counts like any other number.
  const bool U = fr != nullptr && fr->any_undef != 0;
  const FVAR& fv = *Vars[static_cast<size_t>(variable)];
  // A value of the variable's own type only: a scalar's block is never read as vectors.
  if (fv.type != (kind == 0 ? SCALAR : VECTOR)) return;
  const PVAR& pv = *p->va[static_cast<size_t>(variable)];
  bool first = true;
  // The first value replaces both outputs, since comparing against the undefined marker would let
  // the marker win. Values 4, 2, 7 give 4/4, then 2/4, then 2/7.
  auto count = [&](float x) {
    if (first) {
      *minimum = *maximum = x;
      first = false;
      return;
    }
    if (*minimum > x) *minimum = x;
    if (*maximum < x) *maximum = x;
  };
  auto vector_value = [&](const VEC3& w) {
    // A vector is taken as undefined by its first component alone, whichever component is asked
    // for.
    if (U && w[0] == uv) return;
    if (component == 3) {
      // Squares are summed in double and only the root is rounded to float, so large components
      // don't overflow on the way. The vector (3, 4, 0) counts as 5.
      count(static_cast<float>(std::sqrt(static_cast<double>(w[0]) * w[0] + static_cast<double>(w[1]) * w[1] +
                                         static_cast<double>(w[2]) * w[2])));
    } else {
      count(w[static_cast<size_t>(component)]);
    }
  };
  // Node values are indexed from 1, so a part of 8 nodes needs arrays of at least 9 entries; a
  // shorter array is not read at all and the result stays undefined.
  const size_t need = static_cast<size_t>(p->nnode) + 1;
  if (location == PER_NODE) {
    if (!pv.rn) return;
    if (kind == 0 && pv.rn->sca.size() >= need) {
      for (int i = 1; i <= p->nnode; ++i) {
        const float x = pv.rn->sca[static_cast<size_t>(i)];
        if (!(U && x == uv)) count(x);
      }
    } else if (kind == 1 && pv.rn->vec.size() >= need) {
      for (int i = 1; i <= p->nnode; ++i) vector_value(pv.rn->vec[static_cast<size_t>(i)]);
    }
  } else if (location == PER_ELEM && pv.re) {
    for (int t = POINT; t <= HEXA20; ++t) {
      // A structured part has cells of one type only, so the other types get a count of 0. Element
      // rows start at 0, unlike nodes, and the loops below also stop at the rows the block really
      // holds.
      const int n = p->structured_kind != 0 ? (t == p->cell_type ? p->num_cells : 0) : p->num_elems[t];
      const PVAR_ELEM_BLOCK& b = pv.re->type[static_cast<size_t>(t)];
      if (kind == 0) {
        if (b.sca.cols < 1) continue;
        for (int j = 0; j < n && j < b.sca.rows; ++j) {
          const float x = b.sca[j][0];
          if (!(U && x == uv)) count(x);
        }
      } else {
        if (b.vec.cols < 1) continue;
        for (int j = 0; j < n && j < b.vec.rows; ++j) vector_value(b.vec[j][0]);
      }
    }
  }
}

namespace {

using calc::ConstantFrom;
using calc::ConstantRun;
using calc::Request;
using calc::Want;

void put_floats(compute_recipe& r, const float* x, int n) {
  // Fills param[0] to param[n-1] and leaves the rest alone, so a caller may put further words
  // after a direction.
  for (int k = 0; k < n; ++k) r.param[static_cast<size_t>(k)] = calc::float_word(x[k]);
}

// Runs fn(v, part, slot) on every listed part that has a slot, in list order; fn returns
// false to stop (the status is then -1).
template <class Fn>
int each_part(const Request& rq, Fn&& fn) {
  for (int number : rq.parts) {
    const int slot = part_slot(number);
    // A part number without a slot is passed over and is no error: for the list 4, 9 with no slot
    // for 9, fn runs once and the status is 1. An empty list also gives 1.
    if (slot < 0) continue;
    if (!fn(Parts[static_cast<size_t>(slot)].get(), slot, number)) return -1;
  }
  return 1;
}

// The float sum of the listed parts' contributions: add(part, slot, &x) gives a part's x,
// or false to stop the command with -1 at the sum so far.
template <class Add>
ConstantRun sum_over_parts(const Request& rq, Add&& add) {
  ConstantRun r;
  r.status = each_part(rq, [&](PART* p, int slot, int) {
    float x = 0.0f;
    // A failing part adds nothing. Parts giving 2 and 3 followed by a failure leave the value 5
    // with status -1, and constant_steps then writes no recipe.
    if (!add(p, slot, &x)) return false;
    r.value += x;
    return true;
  });
  return r;
}

// A reference direction or a point: exactly three floats.
bool receive_three(Request& rq, float out[3]) {
  int n = 0;
  const int r = ccrfar(client_connection, 1, out, 3, &n);
  // A bad array only marks the request refused and the result is still true, so the caller goes on
  // to read the arguments that follow and the stream stays in step.
  if (r != 0 || n != 3) rq.refused = true;
  return true;
}

// ---- minimum and maximum ------------------------------------------------------------------

void min_max(const char* handler, int compute_type, bool want_max) {
  Request rq;
  rq.handler = handler;
  if (!calc::receive_parts(rq)) return;
  int variable = -1, kind = -1, component = -1;
  if (!calc::receive_int(&variable) || !calc::receive_int(&kind) || !calc::receive_int(&component) ||
      !calc::receive_int(&rq.target) || !calc::receive_name(rq))
    return;
  // The kind must be the variable's: nothing is read past the values it holds.
  if (!calc::constant_checks(rq) || !calc::variable_of_kind(variable, kind)) return calc::send_value(undef_value, -1);
  ConstantFrom from{ConstantFrom::Copy, {variable}};
  calc::constant_steps(
      rq, compute_type, from,
      [&](int v) {
        ConstantRun r;
        // Starts undefined, so a list in which no part holds a value replies undef_value with
        // status 1.
        r.value = undef_value;
        each_part(rq, [&](PART*, int, int number) {
          float mn, mx;
          part_min_max(number, v, kind, variable, component, &mn, &mx);
          const float x = want_max ? mx : mn;
          // A part without values must not take part in the comparison, where the marker would
          // count as a real extreme.
          if (x == undef_value) return true;
          if (r.value == undef_value || (want_max ? x > r.value : x < r.value)) r.value = x;
          return true;
        });
        return r;
      },
      [&](compute_recipe& r) {
        r.selector = kind;
        if (kind == 0) {
          // Scalars go in input slot 0 and vectors in slot 3; the dependency search looks for them
          // by these positions. The slot not used is set to -1 so that a renewed recipe keeps no
          // input from its earlier use.
          r.inputs[0] = variable;
          r.inputs[3] = -1;
        } else {
          r.inputs[3] = variable;
          r.inputs[0] = -1;
          r.component = component;
        }
      });
}

// ---- volume, area, length -----------------------------------------------------------------

void measure(const char* handler, int compute_type, int kind) {
  Request rq;
  rq.handler = handler;
  if (!calc::receive_parts(rq)) return;
  if (!calc::receive_int(&rq.target) || !calc::receive_name(rq)) return;
  if (!calc::constant_checks(rq)) return calc::send_value(undef_value, -1);
  calc::constant_steps(
      rq, compute_type, ConstantFrom{ConstantFrom::Geometry, {}},
      [&](int v) {
        // Two sums run side by side, the measure asked for and its substitute, because which one
        // is the answer is known only after the last part.
        float own = 0.0f, other = 0.0f;
        each_part(rq, [&](PART* p, int, int) {
          float volume, area, length, border_area, feature_length;
          pf_measure(p, v, &volume, &area, &length, &border_area, &feature_length, kind);
          if (kind == MEASURE_VOLUME) {
            own += volume;
          } else if (kind == MEASURE_AREA) {
            own += area;
            other += border_area;
          } else {
            own += length;
            other += feature_length;
          }
          return true;
        });
        // A list without surface elements (or bars) answers its border (or feature lines).
        ConstantRun r;
        // The choice is made on the total, not part by part: areas 0 and 0 with borders 8 and 4
        // answer 12, but areas 0 and 3 answer 3 and drop the borders. A volume of 0 stays 0.
        r.value = own == 0.0f && kind != MEASURE_VOLUME ? other : own;
        return r;
      },
      [](compute_recipe&) {});
}

// ---- flows, coefficient, moment -----------------------------------------------------------

// The check reply of a command with input variables: true when it passed.
bool check_reply(Request& rq, bool inputs_ok) {
  const bool ok = inputs_ok && calc::constant_checks(rq);
  // This int is a reply of its own, sent ahead of the value and status. After -1 the command ends
  // and the client gets no value.
  ccsint(client_connection, ok ? 1 : -1);
  return ok;
}

// Coefficient and moment: three sums, of which the component is the value.
template <class Kernel>
void component_command(const char* handler, int compute_type, bool point, Want want, Kernel&& kernel) {
  Request rq;
  rq.handler = handler;
  if (!calc::receive_parts(rq)) return;
  float xyz[3] = {0.0f, 0.0f, 0.0f};
  int component = -1, input = -1;
  if (!calc::receive_int(&rq.target)) return;
  // The point arrives as three single floats, a direction as one array of three, so the two can't
  // share a read.
  if (point) {
    for (float& x : xyz)
      if (!calc::receive_float(&x)) return;
  } else if (!receive_three(rq, xyz)) {
    return;
  }
  if (!calc::receive_int(&component) || !calc::receive_int(&input)) return;
  if (!check_reply(rq, calc::usable_input(input, want))) return;
  if (!calc::receive_name(rq)) return;
  // A component the sums do not have still answers the float and the status.
  if (component < 0 || component > 2) return calc::send_value(undef_value, -1);
  calc::constant_steps(
      rq, compute_type, ConstantFrom{ConstantFrom::Copy, {input}},
      [&](int v) {
        float sum[3] = {0.0f, 0.0f, 0.0f};
        each_part(rq, [&](PART* p, int, int) {
          float c[3];
          kernel(input, p, v, &c[0], &c[1], &c[2], xyz);
          // All three components are summed although one is kept: parts giving (1, 2, 3) and (4,
          // 5, 6) with component 1 answer 7. The component was limited to 0..2 above, which makes
          // the index below valid.
          for (int k = 0; k < 3; ++k) sum[k] += c[k];
          return true;
        });
        ConstantRun r;
        r.value = sum[component];
        return r;
      },
      [&](compute_recipe& r) {
        r.inputs[want == Want::Scalar ? 0 : 3] = input;
        r.component = component;
        put_floats(r, xyz, 3);
      });
}

}  // namespace

void compute_min_variable() { min_max("compute_min_variable", 10, false); }
void compute_max_variable() { min_max("compute_max_variable", 9, true); }
void compute_volume() { measure("compute_volume", 19, MEASURE_VOLUME); }
void compute_area() { measure("compute_area", 0, MEASURE_AREA); }
void compute_length() { measure("compute_length", 6, MEASURE_LENGTH); }

void compute_mass_flux_avg() {
  Request rq;
  rq.handler = "compute_mass_flux_avg";
  if (!calc::receive_parts(rq)) return;
  float dir[3] = {0.0f, 0.0f, 0.0f};
  int velocity = -1, scalar = -1, density = -1;
  float density_constant = 0.0f;
  if (!calc::receive_int(&rq.target) || !receive_three(rq, dir) || !calc::receive_int(&velocity) ||
      !calc::receive_int(&scalar) || !calc::receive_int(&density) || !calc::receive_float(&density_constant))
    return;
  // Density may be a variable or a constant, with -1 meaning no variable. Then the constant must
  // be above 0: -1 with 1.2 passes, -1 with 0 is refused. With a density variable the constant is
  // not tested.
  const bool ok = calc::usable_input(velocity, Want::Vector) && calc::usable_input(scalar, Want::Scalar) &&
                  calc::usable_optional(density, Want::Scalar) && (density != -1 || density_constant > 0.0f);
  if (!check_reply(rq, ok) || !calc::receive_name(rq)) return;
  ConstantFrom from{ConstantFrom::Compose, {velocity, scalar}, "Composing mass_flux_avg variable time set"};
  // Density joins the list only when it is a variable, so that its undefined flag and time set
  // also shape the new constant.
  if (density != -1) from.list.push_back(density);
  calc::constant_steps(
      rq, 75, from,
      [&](int v) {
        return sum_over_parts(rq, [&](PART*, int slot, float* x) {
          return pf_mass_flux_avg(slot, velocity, scalar, density, density_constant, v, x, dir) == 0;
        });
      },
      [&](compute_recipe& r) {
        r.inputs[3] = velocity;
        r.inputs[0] = scalar;
        r.inputs[1] = density;
        put_floats(r, dir, 3);
        // Follows the direction, which takes param[0] to param[2].
        r.param[3] = calc::float_word(density_constant);
      });
}

void compute_flow() {
  Request rq;
  rq.handler = "compute_flow";
  if (!calc::receive_parts(rq)) return;
  float dir[3] = {0.0f, 0.0f, 0.0f};
  int vector = -1;
  if (!calc::receive_int(&rq.target) || !receive_three(rq, dir) || !calc::receive_int(&vector)) return;
  if (!check_reply(rq, calc::usable_input(vector, Want::Vector)) || !calc::receive_name(rq)) return;
  calc::constant_steps(
      rq, 3, ConstantFrom{ConstantFrom::Copy, {vector}},
      [&](int v) {
        // pf_flow returns the contribution itself and no status, so no part can stop this sum.
        return sum_over_parts(rq, [&](PART* p, int, float* x) {
          *x = static_cast<float>(pf_flow(vector, p, v, dir));
          return true;
        });
      },
      [&](compute_recipe& r) {
        r.inputs[3] = vector;
        put_floats(r, dir, 3);
      });
}

void compute_coef() { component_command("compute_coef", 1, false, Want::Scalar, pf_coef); }
void compute_moment() { component_command("compute_moment", 58, true, Want::Vector, pf_moment); }

void compute_norm_const() {
  constexpr const char* kHandler = "compute_norm_const";
  Request rq;
  rq.handler = kHandler;
  int n = 0;
  // Unlike the commands above, this one gets the part count, name and target ahead of the part
  // numbers.
  if (!calc::receive_int(&n) || !calc::receive_name(rq) || !calc::receive_int(&rq.target)) return;
  if (!calc::receive_part_list(rq, n)) return;
  int pressure = -1, viscosity = -1, velocity = -1;
  float unused = 0.0f, viscosity_constant = 0.0f;
  // The float after the pressure is not used, but it must be read or the viscosity would be taken
  // from the wrong place in the stream.
  if (!calc::receive_int(&pressure) || !calc::receive_float(&unused) || !calc::receive_int(&viscosity) ||
      !calc::receive_float(&viscosity_constant) || !calc::receive_int(&velocity))
    return;
  const bool ok = calc::usable_input(velocity, Want::Vector) && calc::usable_input(pressure, Want::Scalar) &&
                  calc::usable_optional(viscosity, Want::Scalar);
  if (!check_reply(rq, ok)) return;
  ConstantFrom from{ConstantFrom::Compose, {velocity, pressure}, "Composing variable time set"};
  if (viscosity != -1) from.list.push_back(viscosity);
  calc::constant_steps(
      rq, 11, from,
      [&](int v) {
        return sum_over_parts(rq, [&](PART* p, int, float* x) {
          if (pf_normc(p, v, pressure, viscosity, velocity, viscosity_constant, x) == 0) return true;
          VARNIX_ERROR_NAMED(kHandler, error_state, "");
          return false;
        });
      },
      [&](compute_recipe& r) {
        r.inputs[0] = pressure;
        r.inputs[1] = viscosity;
        r.inputs[3] = velocity;
        r.param[0] = calc::float_word(viscosity_constant);
      });
}

void compute_flow_rate() {
  Request rq;
  rq.handler = "compute_flow_rate";
  if (!calc::receive_parts(rq)) return;
  int vector = -1;
  float dir[3] = {0.0f, 0.0f, 0.0f};
  if (!calc::receive_int(&vector) || !calc::receive_name(rq) || !calc::receive_int(&rq.target) ||
      !receive_three(rq, dir))
    return;
  // The result is a scalar variable with values on the parts, so this command goes through
  // send_status and finish instead of constant_steps.
  rq.result_type = SCALAR;
  rq.copy = true;
  rq.list = {vector};
  // Has to be set before send_status, which decides whether the command goes on.
  if (!calc::usable_input(vector, Want::Vector)) rq.refused = true;
  if (!calc::send_status(rq)) return;
  calc::finish(
      rq,
      [&](int v, PART* part, int) {
        pf_flow_rate(vector, part, dir, v);
        return true;
      },
      [&](compute_recipe& r) {
        r.compute_type = 56;
        r.inputs[3] = vector;
        put_floats(r, dir, 3);
      });
}

}  // namespace varnix
