/*
 * Builds modulus, argument, parts, conjugate, phase response and complex results entry by entry
 * into the result variable v on one part. The one-input entry points pass an Op to complex_of,
 * which binds the input with its imaginary cells, walks the entries through Target and writes each
 * one raw or computed. pf_complex goes the other way, joining two real inputs into one complex
 * result. An unknown variable number makes either path write no values.
 */
#include "server/kernels/complex_kernels.h"

#include <cmath>

#include "server/elements/vector_math.h"
#include "server/kernels/kernel_frame.h"

namespace varnix {

using kernels::Input;
using kernels::Target;

namespace {

// Transient has no test of its own in complex_of: it is the last else of the arithmetic, so a
// further Op must be tested ahead of it.
enum class Op { Modulus, Argument, Real, Imag, Conjugate, Transient };

// One kernel of a complex input: the result takes the input's type and location.
void complex_of(Op op, int input, int v, PART* part, float phase_degrees) {
  const FVAR* fin = var_entry(input);
  if (fin == nullptr) return;
  const int type = fin->type == SCALAR ? SCALAR : VECTOR;
  const int width = type == SCALAR ? 1 : 3;
  Target r(v, part, type);
  const Input Q = r.bind_same_location(input, width, true);
  // A conjugate needs somewhere to store its negated part, so a result without imaginary storage
  // is left unwritten; the other operations yield one real result.
  if (!r.ok() || (op == Op::Conjugate && !r.has_imaginary())) return;
  const bool U = r.undef_aware();
  const float uv = undef_value;
  const float phi = static_cast<float>(deg_to_rad(phase_degrees));
  r.each(false, [&](const auto& at) {
    const float* a = r.in_cell(Q, at, false);
    const float* b = r.in_cell(Q, at, true);
    // The first float of the real part stands for the whole entry: when it equals the undefined
    // value, the result entry is marked undefined and neither part is computed with.
    if (U && a[0] == uv) return r.undef(at), true;
    if (op == Op::Real || op == Op::Imag || op == Op::Conjugate) {
      // Parts are copied bit for bit.
      r.put_raw(at, op == Op::Imag ? b : a, width);
      if (op == Op::Conjugate) {
        float* im = r.cell(at, true);
        for (int k = 0; k < width; ++k) im[k] = -b[k];
      }
      return true;
    }
    double out[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < width; ++k) {
      if (op == Op::Modulus) out[k] = hypot2(a[k], b[k]);
      else if (op == Op::Argument) out[k] = rad_to_deg(angle_of(a[k], b[k]));
      else out[k] = std::cos(static_cast<double>(phi)) * a[k] - std::sin(static_cast<double>(phi)) * b[k];
    }
    if (width == 1) r.put(at, out[0]);
    else r.put3(at, out[0], out[1], out[2]);
    return true;
  });
}

}  // namespace

void pf_complex_modulus(int input, int v, PART* part) { complex_of(Op::Modulus, input, v, part, 0.0f); }
void pf_complex_argument(int input, int v, PART* part) { complex_of(Op::Argument, input, v, part, 0.0f); }
void pf_complex_real(int input, int v, PART* part) { complex_of(Op::Real, input, v, part, 0.0f); }
void pf_complex_imag(int input, int v, PART* part) { complex_of(Op::Imag, input, v, part, 0.0f); }
void pf_complex_conjugate(int input, int v, PART* part) { complex_of(Op::Conjugate, input, v, part, 0.0f); }
void pf_complex_transient_response(int input, int v, float phase_degrees, PART* part) {
  complex_of(Op::Transient, input, v, part, phase_degrees);
}

// The real input alone decides between scalar and vector, and the imaginary input is bound at that
// same width. An entry is undefined as soon as either input's first float is.
void pf_complex(int real_part, int imaginary_part, float frequency, int v, PART* part) {
  const FVAR* fre = var_entry(real_part);
  if (fre != nullptr) {
    const int type = fre->type == SCALAR ? SCALAR : VECTOR;
    const int width = type == SCALAR ? 1 : 3;
    Target r(v, part, type);
    const Input A = r.bind_same_location(real_part, width, false);
    const Input B = r.bind_same_location(imaginary_part, width, false);
    if (r.has_imaginary()) {
      const bool U = r.undef_aware();
      const float uv = undef_value;
      r.each(false, [&](const auto& at) {
        const float* a = r.in_cell(A, at, false);
        const float* b = r.in_cell(B, at, false);
        if (U && (a[0] == uv || b[0] == uv)) return r.undef(at), true;
        r.put_raw(at, a, width);
        float* im = r.cell(at, true);
        for (int k = 0; k < width; ++k) im[k] = b[k];
        return true;
      });
    }
  }
  // Stands outside the block above, so the frequency is stored even when the real input is unknown
  // or the result has no imaginary storage.
  if (FVAR* f = var_entry(v); f != nullptr) f->modl.freq = frequency;
}

}  // namespace varnix
