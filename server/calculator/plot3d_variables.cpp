/*
 * Offers the PLOT3D functions as placeholder variables and computes one of them on request.
 * Extending the list adds a pending entry for each function name not yet in use, and contracting
 * it takes the placeholders out again, with the scalar and vector counts in Vsum following both
 * ways. The compute handler reads its request in a fixed order, checks the inputs, answers with a
 * status and hands calc::finish two callbacks, one that runs the kernel on a part and one that
 * fills in the recipe. The order of the receive calls is the message format and has to match the
 * sender.
 */
#include "server/calculator/plot3d_variables.h"

#include <cstring>
#include <vector>

#include "server/calculator/calc_frame.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/kernels/plot3d_functions.h"
#include "server/store/pvar.h"
#include "server/store/span_setup.h"
#include "server/store/variables.h"

namespace varnix {

const char* const plot3d_function_names[PLOT3D_FUNCTION_NAMES] = {
    "DensityLogNorm",   "DensityNorm",  "DensityNormStag", "DensityStag",  "Enthalpy",      "EnthalpyNorm",
    "EnthalpyNormStag", "EnthalpyStag", "Entropy",         "Mach",         "Pres",          "PresCoef",
    "PresDynam",        "PresLogNorm",  "PresNorm",        "PresNormStag", "PresPitot",     "PresPitotRatio",
    "PresStag",         "PresStagCoef", "Speed",           "Temperature",  "TemperLogNorm", "TemperNorm",
    "TemperNormStag",   "TemperStag",   "Velocity",        "Vorticity"};

namespace {

// Bounded by the field size, so a name that fills the field without a terminator is still compared
// correctly. Case matters.
bool named(const FVAR& f, const char* name) { return std::strncmp(f.name, name, sizeof f.name) == 0; }

// Returns a reference so that adding and removing an entry work on the same counter. Any type
// other than VECTOR counts as scalar.
int& registered_count(int type) { return type == VECTOR ? Vsum.numfilvec : Vsum.numfilsca; }

}  // namespace

// Gives 1 when at least three variables match, for example two scalars and one vector. A variable
// that matches several of the names is counted once.
int count_plot3d_inputs(const char* name1, const char* name2, const char* name3, const char* name4) {
  // With this word as the first name, every defined scalar counts, whatever it is called.
  const bool any_scalar = std::strcmp(name1, "constant_value") == 0;
  int count = 0;
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = var_entry(v);
    if (f == nullptr || !f->defined) continue;
    const bool scalar = f->type == SCALAR, vector = f->type == VECTOR;
    if ((scalar && (any_scalar || named(*f, name1))) || (scalar && named(*f, name2)) || (vector && named(*f, name3)) ||
        (vector && named(*f, name4)))
      ++count;
  }
  return count > 2 ? 1 : 0;
}

// If one of the four names cannot be received, the function returns without sending an answer.
void check_plot3d_standard_functions() {
  char names[4][calc::NAME_ROOM];
  for (auto& n : names) {
    int length = 0;
    if (!calc::receive_cut_string(n, calc::NAME_ROOM, &length)) return;
  }
  ccsint(client_connection, count_plot3d_inputs(names[0], names[1], names[2], names[3]));
}

void extend_variable_list_plot3d_funcs() {
  constexpr const char* kName = "extend_variable_list_plot3d_funcs";
  int model = 0;
  if (!calc::receive_int(&model)) return;
  std::vector<int> inputs(MAX_MAXVARS, -1);
  int n = 0;
  const bool inputs_ok = ccriar(client_connection, 1, inputs.data(), MAX_MAXVARS, &n) == 0 && n >= 0;
  const FVAR* templ = var_entry(model);
  if (!inputs_ok || templ == nullptr) {
    report_errorf(kName, __FILE__, __LINE__, ERR_INVALID_ARGUMENT, "Invalid template variable %d or input list", model);
    return;
  }
  // Copied out here so that the template entry is not needed while new slots are being made.
  const uint32_t location = templ->vref;
  for (const char* name : plot3d_function_names) {
    // Names already in use are skipped, including placeholders from an earlier call, so repeating
    // the call does not add them twice.
    bool taken = false;
    for (int v = 1; v <= Vsum.numvars && !taken; ++v) {
      const FVAR* f = var_entry(v);
      taken = f != nullptr && f->defined && named(*f, name);
    }
    if (taken) continue;
    const int v = vars_new_slot(0, 0);
    if (v < 0) return;
    FVAR& f = *Vars[static_cast<size_t>(v)];
    f.type = std::strcmp(name, "Velocity") == 0 || std::strcmp(name, "Vorticity") == 0 ? VECTOR : SCALAR;
    // The type must be set before this line, as it selects the counter.
    ++registered_count(f.type);
    f.defined = 1;
    f.active = 0;
    f.origin = ORIGIN_PENDING;
    f.vref = location;
    // A placeholder starts out flagged as possibly undefined according to its inputs, since it has
    // no values of its own yet.
    f.any_undef = anyundef_vars(n, inputs.data());
    if (compose_var_tset(0, n, inputs.data(), v) != 0) {
      VARNIX_ERROR_NAMED(kName, error_state, "Composing variable time set");
      return;
    }
    std::snprintf(f.name, sizeof f.name, "%s", name);
  }
}

// Entries are switched off in place: numvars and the numbers of the other variables do not change.
void contract_plot3d_standard_functions() {
  for (int v = 1; v <= Vsum.numvars; ++v) {
    FVAR* f = var_entry(v);
    // The case reader's complex parts carry the same origin code and stay.
    if (f == nullptr || !calc::is_plot3d_placeholder(*f)) continue;
    f->origin = 0;
    f->defined = 0;
    // The entry's type is left as it was, so this is the counter that was raised for it. The test
    // keeps the count from going below zero.
    int& count = registered_count(f->type);
    if (count > 0) --count;
    vars_clear_file_flags(v);
  }
}

namespace {

// The inputs each function reads and the list they form; false when a check fails.
bool plot3d_checks(int code, int m, int e, int d, int g, calc::Request& rq) {
  using calc::Want;
  if (code < PLOT3D_FIRST_CODE || code > PLOT3D_LAST_CODE) return false;
  // All four ids are tested, even those the chosen code does not use.
  for (int x : {m, e, d, g})
    if (!calc::storable_var(x)) return false;
  rq.list.clear();
  // These two codes need no vector: the list is empty or holds just d.
  if (code == 37 || code == 38) {
    if (!calc::usable_optional(d, Want::Scalar)) return false;
    if (d != -1) rq.list.push_back(d);
    return true;
  }
  if (!calc::usable_input(m, Want::Vector) || !calc::usable_optional(d, Want::Scalar)) return false;
  rq.list.push_back(m);
  // Here e and g are left unchecked for use and stay out of the list.
  if (code == 50) {
    if (d != -1) rq.list.push_back(d);
    return true;
  }
  // The list order is m, g, d, e with absent ones left out: m = 5, g = -1, d = 7, e = 8 gives 5,
  // 7, 8.
  if (!calc::usable_optional(g, Want::Scalar) || !calc::usable_input(e, Want::Scalar)) return false;
  if (g != -1) rq.list.push_back(g);
  if (d != -1) rq.list.push_back(d);
  rq.list.push_back(e);
  return true;
}

}  // namespace

void compute_plot3d_scalar_function() {
  calc::Request rq;
  rq.handler = "compute_plot3d_scalar_function";
  rq.result_type = SCALAR;
  rq.placeholder = true;
  int code = 0;
  if (!calc::receive_int(&code) || !calc::receive_parts(rq)) return;
  // -1 means "no variable" and is accepted for d and g, while m and e are required by most codes.
  int m = -1, e = -1, d = -1, g = -1;
  float c[6] = {};  // gamma, density, freestream density, speed of sound, speed, gas constant
  for (int* x : {&m, &e, &d, &g})
    if (!calc::receive_int(x)) return;
  for (float& x : c)
    if (!calc::receive_float(&x)) return;
  if (!calc::receive_name(rq) || !calc::receive_int(&rq.target)) return;
  // A failed check only marks the request, so that send_status still runs for it.
  if (!plot3d_checks(code, m, e, d, g, rq)) rq.refused = true;
  if (!calc::send_status(rq)) return;
  bool first = true;
  calc::finish(
      rq,
      [&](int v, PART* part, int) {
        // The kernels' status is the error number: it must start from a clean one.
        if (first) error_state = 0;
        // The error number is cleared before the first part only, so an error raised on one part
        // is still there when the next one is computed.
        first = false;
        return plot3d_function(code, d, g, e, m, v, part, c[0], c[1], c[2], c[3], c[4], c[5]) == 0;
      },
      [&](compute_recipe& r) {
        // The recipe orders its values differently from the message: c[1] moves to the end, so 10,
        // 20, 30, 40, 50, 60 are stored as 10, 30, 40, 50, 60, 20. Whoever reads the recipe must
        // map them back the same way.
        r.compute_type = code;
        r.inputs[0] = e;
        r.inputs[1] = d;
        r.inputs[2] = g;
        r.inputs[3] = m;
        r.param[0] = calc::float_word(c[0]);
        r.param[1] = calc::float_word(c[2]);
        r.param[2] = calc::float_word(c[3]);
        r.param[3] = calc::float_word(c[4]);
        r.param[4] = calc::float_word(c[5]);
        r.param[5] = calc::float_word(c[1]);
      });
}

}  // namespace varnix
