/*
 * Runs calculator commands from a table of constant rows. An exported function passes its row to
 * run_member, which reads the part list, the inputs in the row's order, then the result name and
 * target, checks them, and lets calc::finish call back for the kernel and the recipe. Args holds
 * the raw values and Request what the frame needs from them; both live for one run. The receive
 * order is the wire format, so moving a field changes what the sender must send as well as the
 * indices its kernel, check and list use.
 */
#include "server/calculator/calc_commands.h"

#include <array>

#include "server/calculator/calc_frame.h"
#include "server/calculator/part_normals.h"
#include "server/core/utils.h"
#include "server/elements/node_normals.h"
#include "server/kernels/complex_kernels.h"
#include "server/kernels/flow_state.h"
#include "server/kernels/flows.h"
#include "server/kernels/mesh_derivatives.h"
#include "server/kernels/stream.h"
#include "server/kernels/tensor_kernels.h"
#include "server/kernels/vector_kernels.h"
#include "server/kernels/wall_values.h"
#include "server/store/averaging.h"

namespace varnix {

/*
 * The members of the command frame. Each row says what its command receives after the
 * part list (variables, floats, an int option, or one int array for the tensor
 * functions), what each received value must be, which of them form the input list, the
 * result, the kernel called per part and where each value goes in the recipe. The few
 * members whose checks go beyond the row (constants that stand in for an absent
 * variable, the gradient's option, the complex pair) add a check function. One runner
 * plays every row through the frame.
 */

namespace {

using calc::Request;
using calc::Want;

// Where a received value goes in the recipe: input slots 0..11, parameter words, the
// selector, the component, the stored value.
enum Word : int8_t { S0 = 0, S1, S2, S3, S4, S5, P1 = 20, P2, P3, P4, P5, P6, SEL = 30, COMP, STORED, NONE = -1 };

// What a received variable must be: read (defined and active), optional (-1 or read),
// kept only for the recipe (-1 or a variable number), or active whatever its defined bit.
enum class Need : uint8_t { Read, Optional, Kept, Active };

// One value to receive. Kind 0 ends a row's fields. `want` and `need` matter just for kind 'v';
// other kinds are taken as they come unless the row's check function tests them.
struct Field {
  char kind = 0;  // 'v' variable, 'f' float, 'i' int option, 'u' float received and not used
  Want want = Want::Scalar;
  Need need = Need::Read;
  int8_t word = NONE;
};

Field var(Want w, int8_t word, Need need = Need::Read) { return {'v', w, need, word}; }
Field flt(int8_t word) { return {'f', Want::Scalar, Need::Read, word}; }

// What a member received, by field index; the tensor array with its form.
constexpr int MAX_FIELDS = 7;

// The arrays run parallel to Member::fields, so a float sits at its field's index, not at its rank
// among the floats: in kVelocity the one float is field 2 and is read from flt[2]. An absent
// variable is -1. There is one option word, so a row can hold a single 'i' field.
struct Args {
  std::array<int, MAX_FIELDS> var{-1, -1, -1, -1, -1, -1, -1};
  std::array<float, MAX_FIELDS> flt{};
  int option = 0;
  std::array<int, 6> arr{-1, -1, -1, -1, -1, -1};
  int count = 0;
  int form = 0;  // 1 one tensor variable, 6 six components
};

constexpr int AS_INPUT = -9;

// The shape picks the exchange in run_member: Force answers once before its inputs, Normal skips
// the input checks and the status, Tensor reads one int array, and Conversion reads the target
// before the name.
enum class Shape : uint8_t { Fields, Force, Normal, Tensor, Conversion };
// Forms of the tensor array: one symmetric tensor or six components; any tensor or six;
// six only; a tensor followed by indices.
enum class Forms : uint8_t { None, Symmetric, Any, SixOnly, TensorFirst };

struct Member {
  const char* handler;
  int type;
  int result;  // SCALAR, VECTOR, TENSOR or AS_INPUT (the first input's type)
  Shape shape = Shape::Fields;
  std::array<Field, MAX_FIELDS> fields{};
  std::array<int8_t, 6> list{-1, -1, -1, -1, -1, -1};  // field indices, in list order
  bool copy = false;
  bool placeholder = false;
  bool complex_result = false;
  bool by_input_type = false;  // a non-scalar input goes three slots further
  Forms forms = Forms::None;
  // The room given to receive_array for Args::arr, so it must not exceed 6; a TensorFirst row also
  // needs that many values to arrive.
  int room = 0;
  std::array<int8_t, 3> array_words{NONE, NONE, NONE};
  // Runs after the row's own checks, so it may index Vars with a variable they required, and it
  // may rewrite the list or the location in the Request.
  bool (*check)(const Args&, Request&) = nullptr;
  void (*kernel)(const Args&, int v, PART* part, int slot) = nullptr;
  bool free_normals = false;
};

// Counts up to the first field of kind 0, so a row must leave no gap: a field behind an empty one
// would be neither received nor checked.
int field_count(const Member& m) {
  int n = 0;
  while (n < MAX_FIELDS && m.fields[static_cast<size_t>(n)].kind != 0) ++n;
  return n;
}

// A variable that exists and is active, of a type the kernel reads, at nodes or elements.
bool active_input(int v) {
  // The range test comes first because the number arrives from the link and is then used for the
  // lookup.
  if (v < 1 || v >= MAX_MAXVARS) return false;
  const FVAR* f = var_entry(v);
  return f != nullptr && f->active && (f->type == SCALAR || f->type == VECTOR) &&
         (f->vref == PER_NODE || f->vref == PER_ELEM);
}

bool field_ok(const Field& f, int v) {
  switch (f.need) {
    case Need::Read: return calc::usable_input(v, f.want);
    case Need::Optional: return calc::usable_optional(v, f.want);
    case Need::Kept: return calc::storable_var(v);
    case Need::Active: return active_input(v);
  }
  return false;
}

// The tensor array's forms; fills the list.
bool tensor_forms(const Member& m, Args& a, Request& rq) {
  const int first = a.arr[0];
  if (m.forms == Forms::TensorFirst) {
    if (a.count < m.room || !calc::usable_input(first, Want::Tensor)) return false;
    // Room tells the two kinds of index apart: with 3, arr[1] and arr[2] must together name a
    // component; with 2, arr[1] alone must lie in 1..3.
    const bool indices_ok =
        m.room == 3 ? tensor_component_index(a.arr[1], a.arr[2]) >= 0 : a.arr[1] >= 1 && a.arr[1] <= 3;
    if (!indices_ok) return false;
    rq.list = {first};
    return true;
  }
  // A single tensor is tried before the six components. usable_input has to stand before the Vars
  // access, since it vets the index. In a Symmetric row a lone tensor with another component count
  // falls through and is refused below, as its count of 1 is less than 6.
  if (m.forms != Forms::SixOnly && a.count >= 1 && calc::usable_input(first, Want::Tensor) &&
      (m.forms == Forms::Any || Vars[static_cast<size_t>(first)]->tens_ncomp == TENSOR_SYMMETRIC_COMPONENTS)) {
    a.form = 1;
    rq.list = {first};
    return true;
  }
  if (a.count < 6) return false;
  a.form = 6;
  rq.list.clear();
  for (int k = 0; k < 6; ++k) {
    const int c = a.arr[static_cast<size_t>(k)];
    // -1 marks a component not given: it stays out of the list but keeps its place in arr, so the
    // kernel and the recipe still see which of the six is absent.
    if (c == -1) continue;
    if (!calc::usable_input(c, Want::Scalar)) return false;
    rq.list.push_back(c);
  }
  return true;
}

// Fills the Request in a fixed order: the list first, because the check function may replace it as
// gradient_check does, and the result type last, because AS_INPUT reads the head of the final
// list.
bool member_checks(const Member& m, Args& a, Request& rq) {
  if (m.shape == Shape::Tensor) {
    if (!tensor_forms(m, a, rq)) return false;
  } else {
    const int n = field_count(m);
    for (int i = 0; i < n; ++i) {
      const Field& f = m.fields[static_cast<size_t>(i)];
      if (f.kind == 'v' && !field_ok(f, a.var[static_cast<size_t>(i)])) return false;
    }
    rq.list.clear();
    // Optional inputs left at -1 drop out. kKinEnergy lists fields {2, 0}: var[2] = 5 with var[0]
    // = -1 gives {5}, and with var[0] = 3 it gives {5, 3}.
    for (int8_t i : m.list)
      if (i >= 0 && a.var[static_cast<size_t>(i)] != -1) rq.list.push_back(a.var[static_cast<size_t>(i)]);
  }
  rq.copy = m.copy;
  if (m.check != nullptr && !m.check(a, rq)) return false;
  rq.result_type = m.result;
  if (m.result == AS_INPUT) rq.result_type = rq.list.empty() ? SCALAR : Vars[static_cast<size_t>(rq.list[0])]->type;
  return true;
}

// A received value into its recipe word.
void put_word(compute_recipe& r, int word, int ivalue, float fvalue) {
  // A word less its base is the index: P3 is 22, so it goes to param[2]. NONE matches no branch
  // and the value is dropped, which is how a field stays out of the recipe.
  if (word >= S0 && word < S0 + RECIPE_INPUT_SLOTS) r.inputs[static_cast<size_t>(word)] = ivalue;
  else if (word >= P1 && word <= P6) r.param[static_cast<size_t>(word - P1)] = calc::float_word(fvalue);
  else if (word == SEL) r.selector = ivalue;
  else if (word == COMP) r.component = ivalue;
  else if (word == STORED) r.stored_value = fvalue;
}

void fill_recipe(const Member& m, const Args& a, compute_recipe& r) {
  r.compute_type = m.type;
  if (m.shape == Shape::Tensor) {
    if (m.forms == Forms::TensorFirst) {
      // kTensorComponent has the words {S0, COMP, SEL}: an array of 7, 1, 2 gives inputs[0] = 7,
      // component = 1 and selector = 2.
      for (size_t k = 0; k < m.array_words.size(); ++k)
        if (m.array_words[k] != NONE) put_word(r, m.array_words[k], a.arr[k], 0.0f);
      return;
    }
    // The form doubles as the number of inputs to copy, 1 or 6; an absent component is recorded as
    // -1.
    r.component = a.form;
    for (int k = 0; k < a.form; ++k) r.inputs[static_cast<size_t>(k)] = a.arr[static_cast<size_t>(k)];
    return;
  }
  const int n = field_count(m);
  const int first = a.var[0];
  // The first variable's type moves every variable of the row that sits in S0..S2. Two vectors in
  // kComplex land in inputs[3] and inputs[4] instead of 0 and 1. Testing first >= 1 keeps -1 from
  // indexing Vars.
  const bool shift = m.by_input_type && first >= 1 && Vars[static_cast<size_t>(first)]->type != SCALAR;
  for (int i = 0; i < n; ++i) {
    const Field& f = m.fields[static_cast<size_t>(i)];
    int word = f.word;
    if (shift && f.kind == 'v' && word >= S0 && word <= S2) word += 3;
    const int iv = f.kind == 'i' ? a.option : a.var[static_cast<size_t>(i)];
    put_word(r, word, iv, a.flt[static_cast<size_t>(i)]);
  }
}

// Receives the member's values after the part list; false when the link is lost.
bool receive_inputs(const Member& m, Args& a, Request& rq) {
  if (m.shape == Shape::Tensor) return calc::receive_array(rq, a.arr.data(), m.room, &a.count);
  // One read per field in row order. Kind 'u' takes the float branch, which keeps the stream in
  // step although the value is not used.
  const int n = field_count(m);
  for (int i = 0; i < n; ++i) {
    const Field& f = m.fields[static_cast<size_t>(i)];
    const size_t k = static_cast<size_t>(i);
    const bool ok = f.kind == 'v'   ? calc::receive_int(&a.var[k])
                    : f.kind == 'i' ? calc::receive_int(&a.option)
                                    : calc::receive_float(&a.flt[k]);
    if (!ok) return false;
  }
  return true;
}

// Plays one command from the first read to the last reply. A failed receive ends it at once; a
// failed input check goes on as a refusal, so that the status exchange still takes place.
void run_member(const Member& m) {
  Request rq;
  rq.handler = m.handler;
  rq.placeholder = m.placeholder;
  rq.complex_result = m.complex_result;
  if (!calc::receive_parts(rq)) return;
  // An extra reply goes out between the part list and the inputs: -1 ends the command when no part
  // is left, 1 lets it go on. The resize brings the vector in line with the reduced count.
  if (m.shape == Shape::Force) {
    int n = static_cast<int>(rq.parts.size());
    drop_parts_without_elems(&n, rq.parts.data());
    rq.parts.resize(static_cast<size_t>(n));
    if (n < 1) return calc::send_final(-1);
    calc::send_final(1);
  }
  Args a;
  if (!receive_inputs(m, a, rq)) return;
  if (m.shape == Shape::Conversion) {
    if (!calc::receive_int(&rq.target) || !calc::receive_name(rq)) return;
  } else if (!calc::receive_name(rq) || !calc::receive_int(&rq.target)) {
    return;
  }
  // member_checks does not run for this shape, so the result type, location and time set choice
  // are filled in by hand.
  if (m.shape == Shape::Normal) {
    rq.result_type = m.result;
    rq.location = PER_ELEM;
    rq.geometry_tset = true;
    // No inputs and no status reply: a command the frame refuses ends with its final -1.
    if (!calc::frame_checks(rq)) return calc::send_final(-1);
  } else {
    if (!member_checks(m, a, rq)) rq.refused = true;
    if (!calc::send_status(rq)) return;
  }
  // finish gets the work as two callbacks, one to run the kernel on a part and one to fill the
  // recipe. Both capture locals by reference, so they must not outlive this call.
  calc::finish(
      rq,
      [&](int v, PART* part, int slot) {
        m.kernel(a, v, part, slot);
        return true;
      },
      [&](compute_recipe& r) { fill_recipe(m, a, r); });
  // Released after finish, not in the kernel callback, so that the normals can last for the whole
  // run over the parts. The early returns above skip this, but no kernel has run by then.
  if (m.free_normals) free_node_normals();
}

// ---- checks beyond the rows --------------------------------------------------------------

bool gradient_check(const Args& a, Request& rq) {
  // Option 0 selects the scalar in var[0], any other value the vector in var[1]. The row marks
  // both as Need::Kept, so the one in use gets its full check here and the other may be -1.
  const int input = a.option == 0 ? a.var[0] : a.var[1];
  if (!calc::usable_input(input, a.option == 0 ? Want::Scalar : Want::Vector)) return false;
  rq.list = {input};
  return true;
}

// Refuses when the variable and its constant are both missing: with var[1] = -1, flt[2] = 0 fails
// and 1.2 passes. With a variable present the constant is not looked at.
bool velocity_check(const Args& a, Request&) { return !(a.var[1] == -1 && a.flt[2] == 0.0f); }

bool pressure_check(const Args& a, Request&) {
  return !(a.var[0] == -1 && a.flt[5] == 0.0f) && !(a.var[2] == -1 && a.flt[4] < 1.0f);
}

// No variable can replace flt[5], so it must be positive in every case; flt[4] and flt[6] matter
// only when var[2] or var[0] is -1.
bool temp_check(const Args& a, Request&) {
  return !(a.var[2] == -1 && a.flt[4] < 1.0f) && a.flt[5] > 0.0f && !(a.var[0] == -1 && a.flt[6] == 0.0f);
}

// flt[4] may be 0 but not negative. flt[5] stands in for var[1] and must exceed machine_epsilon;
// written as !(x > eps), the test refuses NaN too.
bool max_fluid_shear_check(const Args& a, Request&) {
  return !(a.flt[4] < 0.0f) && !(a.var[1] == -1 && !(a.flt[5] > machine_epsilon));
}

// Real and imaginary parts from model-side variables of one type and one location.
bool complex_check(const Args& a, Request&) {
  const FVAR& re = *Vars[static_cast<size_t>(a.var[0])];
  const FVAR& im = *Vars[static_cast<size_t>(a.var[1])];
  return re.modl.has_vin && im.modl.has_vin && re.vref == im.vref && re.type == im.type;
}

// The result goes to the nodes, so the input must be per element; elem_from_node_check is the
// mirror image.
bool node_from_elem_check(const Args& a, Request& rq) {
  rq.location = PER_NODE;
  return Vars[static_cast<size_t>(a.var[0])]->vref == PER_ELEM;
}

bool elem_from_node_check(const Args& a, Request& rq) {
  rq.location = PER_ELEM;
  return Vars[static_cast<size_t>(a.var[0])]->vref == PER_NODE;
}

// ---- the rows ----------------------------------------------------------------------------

const Want S = Want::Scalar;
const Want V = Want::Vector;

// One vector input, copied: the field functions of a vector.
Member vector_member(const char* handler, int type, int result, bool placeholder,
                     void (*kernel)(const Args&, int, PART*, int)) {
  return {.handler = handler,
          .type = type,
          .result = result,
          .fields = {var(V, S3)},
          .list = {0, -1, -1, -1, -1, -1},
          .copy = true,
          .placeholder = placeholder,
          .kernel = kernel};
}

// One complex input; the result takes its type.
Member complex_member(const char* handler, int type, bool complex_result, void (*kernel)(const Args&, int, PART*, int),
                      Field second = {}) {
  // Without a second field the default Field has kind 0, so field_count stops at 1.
  return {.handler = handler,
          .type = type,
          .result = AS_INPUT,
          .fields = {var(Want::Complex, S0), second},
          .list = {0, -1, -1, -1, -1, -1},
          .placeholder = true,
          .complex_result = complex_result,
          .by_input_type = true,
          .kernel = kernel};
}

Member tensor_member(const char* handler, int type, int result, Forms forms, int room,
                     void (*kernel)(const Args&, int, PART*, int), std::array<int8_t, 3> words = {NONE, NONE, NONE}) {
  return {.handler = handler,
          .type = type,
          .result = result,
          .shape = Shape::Tensor,
          .forms = forms,
          .room = room,
          .array_words = words,
          .kernel = kernel};
}

// The row names no list because the input depends on the option; gradient_check supplies it. Both
// variables and the option still go to the kernel and the recipe.
const Member kGradient{
    .handler = "compute_gradient",
    .type = 4,
    .result = VECTOR,
    .fields = {var(S, S0, Need::Kept), var(V, S3, Need::Kept), {'i', S, Need::Read, SEL}},
    .copy = true,
    .check = gradient_check,
    .kernel = [](const Args& a, int v, PART* p, int) { pf_grad(a.var[0], v, p, a.var[1], a.option); }};
const Member kOffset{.handler = "compute_offset_variable",
                     .type = 60,
                     .result = AS_INPUT,
                     .fields = {var(Want::ScalarOrVector, S0, Need::Active), flt(P1)},
                     .list = {0, -1, -1, -1, -1, -1},
                     .copy = true,
                     .by_input_type = true,
                     .kernel = [](const Args& a, int v, PART* p, int) { pf_offset_variable(p, a.var[0], a.flt[1], v); },
                     .free_normals = true};
const Member kCurl = vector_member("compute_curl", 29, VECTOR, false,
                                   [](const Args& a, int v, PART* p, int) { pf_curl(a.var[0], v, p); });
// Runs the same kernel as kCurl; the rows differ in handler, recorded type and the placeholder
// flag.
const Member kVorticity = vector_member("compute_vorticity", 20, VECTOR, true,
                                        [](const Args& a, int v, PART* p, int) { pf_curl(a.var[0], v, p); });
const Member kDivergence = vector_member("compute_divergence", 2, SCALAR, false,
                                         [](const Args& a, int v, PART* p, int) { pf_div(a.var[0], v, p); });
const Member kNormVector = vector_member("compute_norm_vector", 57, VECTOR, true,
                                         [](const Args& a, int v, PART* p, int) { pf_norm_vector(a.var[0], v, p); });
const Member kRcyl = vector_member("compute_rcyl", 23, VECTOR, false,
                                   [](const Args& a, int v, PART* p, int) { pf_rcyl(a.var[0], v, p); });
const Member kSpeed = vector_member("compute_speed", 13, SCALAR, true,
                                    [](const Args& a, int v, PART* p, int) { pf_speed(p, a.var[0], v); });
const Member kForce{.handler = "compute_force",
                    .type = 59,
                    .result = VECTOR,
                    .shape = Shape::Force,
                    .fields = {var(S, S0)},
                    .list = {0, -1, -1, -1, -1, -1},
                    .copy = true,
                    .kernel = [](const Args& a, int v, PART* p, int) { pf_force(a.var[0], p, v); }};
const Member kNormal{.handler = "compute_part_normal",
                     .type = 27,
                     .result = VECTOR,
                     .shape = Shape::Normal,
                     .kernel = [](const Args&, int v, PART* p, int slot) { part_elem_normals(v, p, slot); },
                     .free_normals = true};

const Member kVelocity{
    .handler = "compute_velocity",
    .type = 18,
    .result = VECTOR,
    .fields = {var(V, S3), var(S, S0, Need::Optional), flt(P1)},
    .list = {0, 1, -1, -1, -1, -1},
    .placeholder = true,
    .check = velocity_check,
    .kernel = [](const Args& a, int v, PART* p, int) { pf_velocity(a.var[0], a.var[1], v, p, a.flt[2]); }};
const Member kMerge{
    .handler = "compute_merge",
    .type = 8,
    .result = VECTOR,
    .fields = {var(S, S0), var(S, S1), var(S, S2, Need::Optional), flt(P1)},
    .list = {0, 1, 2, -1, -1, -1},
    .kernel = [](const Args& a, int v, PART* p, int) { pf_merge(a.var[0], a.var[1], a.var[2], v, p, a.flt[3]); }};
const Member kFluidShear{
    .handler = "compute_fluidshear",
    .type = 28,
    .result = SCALAR,
    .fields = {var(S, S0, Need::Optional), flt(P1), var(V, S3)},
    .list = {2, 0, -1, -1, -1, -1},
    .kernel = [](const Args& a, int v, PART* p, int) { pf_fluidshear(a.var[2], v, a.var[0], p, a.flt[1]); }};
const Member kKinEnergy{
    .handler = "compute_kinenergy",
    .type = 5,
    .result = SCALAR,
    .fields = {var(S, S0, Need::Optional), flt(P1), var(V, S3)},
    .list = {2, 0, -1, -1, -1, -1},
    .kernel = [](const Args& a, int v, PART* p, int) { pf_ke(a.var[0], a.var[2], v, p, a.flt[1]); }};
// The gamma variable is checked but not listed.
const Member kPressure{
    .handler = "compute_pressure",
    .type = 21,
    .result = SCALAR,
    .fields = {var(S, S0, Need::Optional), var(S, S1), var(S, S2, Need::Optional), var(V, S3), flt(P3), flt(P1)},
    .list = {3, 1, 0, -1, -1, -1},
    .placeholder = true,
    .check = pressure_check,
    .kernel = [](const Args& a, int v, PART* p, int) {
      pf_pressure(a.var[0], a.var[1], a.var[2], a.var[3], v, p, a.flt[4], a.flt[5]);
    }};
// The floats arrive as fields 4, 5 and 6, are recorded in P3, P4 and P1, and reach the kernel as
// 5, 6, 4. Adding a field means adjusting all of these, the list and temp_check.
const Member kTemp{.handler = "compute_temp",
                   .type = 16,
                   .result = SCALAR,
                   .fields = {var(S, S0, Need::Optional), var(S, S1), var(S, S2, Need::Optional), var(V, S3), flt(P3),
                              flt(P4), flt(P1)},
                   .list = {3, 1, 0, 2, -1, -1},
                   .placeholder = true,
                   .check = temp_check,
                   .kernel = [](const Args& a, int v, PART* p, int) {
                     pf_temp(a.var[0], a.var[1], a.var[2], a.var[3], v, p, a.flt[5], a.flt[6], a.flt[4]);
                   }};
const Member kMaxFluidShear{
    .handler = "compute_max_fluid_shear",
    .type = 30,
    .result = SCALAR,
    .fields = {var(V, S3), var(S, S0, Need::Optional), var(S, S1), var(S, S2), flt(P1), flt(P2)},
    .list = {0, 2, 3, 1, -1, -1},
    .check = max_fluid_shear_check,
    .kernel = [](const Args& a, int v, PART* p, int) {
      pf_max_fluid_shear(v, a.var[1], a.var[0], a.var[2], a.var[3], a.flt[4], p, a.flt[5]);
    }};
// Field 1 is received and dropped, yet it takes up an index, so the later variables are var[2] and
// var[4] and the float is flt[3].
const Member kTPressure{
    .handler = "compute_tpressure",
    .type = 17,
    .result = SCALAR,
    .fields = {var(S, S0), {'u', S, Need::Read, NONE}, var(S, S1, Need::Optional), flt(P1), var(V, S3)},
    .list = {4, 0, 2, -1, -1, -1},
    .kernel = [](const Args& a, int v, PART* p, int) { pf_ptotal(a.var[0], a.var[2], a.var[4], v, p, a.flt[3]); }};
const Member kStream{
    .handler = "compute_stream",
    .type = 14,
    .result = SCALAR,
    .fields = {var(V, S3), var(S, S0, Need::Optional), flt(P1)},
    .list = {0, 1, -1, -1, -1, -1},
    .kernel = [](const Args& a, int v, PART* p, int) { pf_stream(a.var[0], a.var[1], v, p, a.flt[2]); }};

const Member kVonMises =
    tensor_member("compute_von_mises", 68, SCALAR, Forms::Symmetric, 6,
                  [](const Args& a, int v, PART* p, int) { pf_von_mises(a.form, a.arr.data(), v, p); });
const Member kTresca = tensor_member("compute_tresca", 69, SCALAR, Forms::Symmetric, 6,
                                     [](const Args& a, int v, PART* p, int) { pf_tresca(a.form, a.arr.data(), v, p); });
const Member kDeterminant =
    tensor_member("compute_determinant", 72, SCALAR, Forms::Any, 6,
                  [](const Args& a, int v, PART* p, int) { pf_determinant(a.form, a.arr.data(), v, p); });
// SixOnly skips the single-tensor test, so the form is 6 whenever the checks pass and the kernel
// call can use a constant.
const Member kTensor = tensor_member("compute_tensor", 70, TENSOR, Forms::SixOnly, 6,
                                     [](const Args& a, int v, PART* p, int) { pf_tensor(6, a.arr.data(), v, p); });
const Member kTensorComponent = tensor_member(
    "compute_tensor_components", 71, SCALAR, Forms::TensorFirst, 3,
    [](const Args& a, int v, PART* p, int) { pf_tensor_component(3, a.arr.data(), v, p); }, {S0, COMP, SEL});
const Member kEigenvalue =
    tensor_member("compute_eigenvalue", 73, SCALAR, Forms::TensorFirst, 2,
                  [](const Args& a, int v, PART* p, int) { pf_eigenvalue(2, a.arr.data(), v, p); }, {S0, COMP, NONE});
const Member kEigenvector =
    tensor_member("compute_eigenvector", 74, VECTOR, Forms::TensorFirst, 2,
                  [](const Args& a, int v, PART* p, int) { pf_eigenvector(2, a.arr.data(), v, p); }, {S3, COMP, NONE});

const Member kModulus = complex_member("compute_complex_modulus", 61, false,
                                       [](const Args& a, int v, PART* p, int) { pf_complex_modulus(a.var[0], v, p); });
const Member kArgument = complex_member("compute_complex_argument", 62, false, [](const Args& a, int v, PART* p, int) {
  pf_complex_argument(a.var[0], v, p);
});
const Member kReal = complex_member("compute_complex_real", 64, false,
                                    [](const Args& a, int v, PART* p, int) { pf_complex_real(a.var[0], v, p); });
const Member kImag = complex_member("compute_complex_imag", 65, false,
                                    [](const Args& a, int v, PART* p, int) { pf_complex_imag(a.var[0], v, p); });
const Member kConjugate = complex_member("compute_complex_conjugate", 66, true, [](const Args& a, int v, PART* p, int) {
  pf_complex_conjugate(a.var[0], v, p);
});
// The extra float is field 1, so the kernel reads flt[1]. STORED keeps it in the recipe as a
// float, not as a parameter word.
const Member kTransient = complex_member(
    "compute_complex_transient_response", 67, false,
    [](const Args& a, int v, PART* p, int) { pf_complex_transient_response(a.var[0], v, a.flt[1], p); }, flt(STORED));
// Both inputs shift by the first one's type, which works because complex_check demands equal
// types.
const Member kComplex{
    .handler = "compute_complex",
    .type = 63,
    .result = AS_INPUT,
    .fields = {var(Want::ScalarOrVector, S0), var(Want::ScalarOrVector, S1), flt(P1)},
    .list = {0, 1, -1, -1, -1, -1},
    .placeholder = true,
    .complex_result = true,
    .by_input_type = true,
    .check = complex_check,
    .kernel = [](const Args& a, int v, PART* p, int) { pf_complex(a.var[0], a.var[1], a.flt[2], v, p); }};

const Member kNodeFromElem{
    .handler = "compute_node_from_elem",
    .type = 55,
    .result = AS_INPUT,
    .shape = Shape::Conversion,
    .fields = {var(Want::ScalarOrVector, S3)},
    .list = {0, -1, -1, -1, -1, -1},
    .copy = true,
    .check = node_from_elem_check,
    .kernel = [](const Args& a, int v, PART*, int slot) { pvar_nodal_from_elems_values(slot, a.var[0], v); }};
// The two conversion kernels take their variables in opposite order: here the result v comes
// before the input, in kNodeFromElem after it.
const Member kElemFromNode{
    .handler = "compute_elem_from_node",
    .type = 54,
    .result = AS_INPUT,
    .shape = Shape::Conversion,
    .fields = {var(Want::ScalarOrVector, S3)},
    .list = {0, -1, -1, -1, -1, -1},
    .copy = true,
    .check = elem_from_node_check,
    .kernel = [](const Args& a, int v, PART*, int slot) { pvar_elems_from_nodes_values(slot, v, a.var[0]); }};

}  // namespace

// The entry points take no arguments, since the inputs come through the calc receive functions. A
// new command needs a row above and a function here.
void compute_gradient() { run_member(kGradient); }
void compute_offset_variable() { run_member(kOffset); }
void compute_curl() { run_member(kCurl); }
void compute_vorticity() { run_member(kVorticity); }
void compute_divergence() { run_member(kDivergence); }
void compute_norm_vector() { run_member(kNormVector); }
void compute_rcyl() { run_member(kRcyl); }
void compute_speed() { run_member(kSpeed); }
void compute_force() { run_member(kForce); }
void compute_part_normal() { run_member(kNormal); }
void compute_velocity() { run_member(kVelocity); }
void compute_merge() { run_member(kMerge); }
void compute_fluidshear() { run_member(kFluidShear); }
void compute_kinenergy() { run_member(kKinEnergy); }
void compute_pressure() { run_member(kPressure); }
void compute_temp() { run_member(kTemp); }
void compute_max_fluid_shear() { run_member(kMaxFluidShear); }
void compute_tpressure() { run_member(kTPressure); }
void compute_stream() { run_member(kStream); }
void compute_von_mises() { run_member(kVonMises); }
void compute_tresca() { run_member(kTresca); }
void compute_determinant() { run_member(kDeterminant); }
void compute_tensor() { run_member(kTensor); }
void compute_tensor_components() { run_member(kTensorComponent); }
void compute_eigenvalue() { run_member(kEigenvalue); }
void compute_eigenvector() { run_member(kEigenvector); }
void compute_complex_modulus() { run_member(kModulus); }
void compute_complex_argument() { run_member(kArgument); }
void compute_complex_real() { run_member(kReal); }
void compute_complex_imag() { run_member(kImag); }
void compute_complex_conjugate() { run_member(kConjugate); }
void compute_complex() { run_member(kComplex); }
void compute_complex_transient_response() { run_member(kTransient); }
void compute_node_from_elem() { run_member(kNodeFromElem); }
void compute_elem_from_node() { run_member(kElemFromNode); }

}  // namespace varnix
