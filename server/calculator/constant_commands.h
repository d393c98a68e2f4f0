// The constant-valued calculator commands: one number for a list of parts (a minimum or
// maximum, a volume, area or length, a mass-flux average, a flow, a coefficient, a
// moment, a wall constant), kept as a constant variable and, when named, as a recipe the
// recompute engine evaluates again; "compute flow rate", their one variable-valued
// member; the minimum and maximum of a variable on one part; and the steps of the
// constant exchange that the spatial means and the integrals share.
#pragma once

#include <cstdint>
#include <vector>

#include "server/calculator/calc_frame.h"

namespace varnix {

void compute_min_variable();
void compute_max_variable();
void compute_volume();
void compute_area();
void compute_length();
void compute_mass_flux_avg();
void compute_flow();
void compute_flow_rate();
void compute_coef();
void compute_moment();
void compute_norm_const();

// The minimum and maximum over the part of a scalar (kind 0) or of a vector's component
// 0..2 or magnitude 3 (kind 1), at its nodes or elements; both undef_value when the part
// has no slot, does not hold the variable or counts no value. With the result variable's
// any-undefined flag set, undefined values are not counted.
void part_min_max(int part_number, int v, int kind, int variable, int component, float* minimum, float* maximum);

namespace calc {

// A constant the command would make or renew: a part number outside 1..4999 or a target
// that is not -1 or a defined constant 1..299 refuses the command.
bool constant_checks(const Request& rq);
// A variable of the kind a constant command reads it as: 0 a scalar, 1 a vector, defined.
bool variable_of_kind(int variable, int kind);

// How a new constant takes its any-undefined flag and time set: copied from one
// variable, composed over a list, or those of the model geometry (flag 0).
struct ConstantFrom {
  enum Kind { Copy, Compose, Geometry } kind = Copy;
  std::vector<int> list;
  const char* compose_message = "Composing variable time set";
};

// The value, the status and the recipe words of a constant command, from its kernel run.
struct ConstantRun {
  float value = 0.0f;
  int status = 1;
};

// Steps 5 to 10 of the constant exchange, the name already received: the constant made
// for target -1 (a failed time set composition replies 0 and -1), registered last in the
// creation order; for a new constant run(v) folds the kernel over the parts; then, when
// named and the run succeeded, the recipe of the compute type with words(recipe); the
// replies float value and int status.
template <class Run, class Words>
void constant_steps(Request& rq, int compute_type, const ConstantFrom& from, Run&& run, Words&& words);

int make_constant(const Request& rq, const ConstantFrom& from);
void register_constant(int v);
// The recipe of a named result (part list moved into it), or null when not named.
compute_recipe* name_constant(Request& rq, int v, int compute_type, float value);
void send_value(float value, int status);

template <class Run, class Words>
void constant_steps(Request& rq, int compute_type, const ConstantFrom& from, Run&& run, Words&& words) {
  int v = rq.target;
  if (v == -1) {
    v = make_constant(rq, from);
    if (v < 0) return send_value(0.0f, -1);
  }
  register_constant(v);
  ConstantRun r;
  if (rq.target == -1) r = run(v);
  if (r.status >= 0) {
    if (compute_recipe* recipe = name_constant(rq, v, compute_type, r.value)) words(*recipe);
  }
  send_value(r.value, r.status);
}

}  // namespace calc
}  // namespace varnix
