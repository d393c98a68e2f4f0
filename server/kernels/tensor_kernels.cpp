/*
 * Derives scalars, vectors and tensors from tensor data by running one lambda per entry of a
 * Target, which binds the inputs and receives the results. Each entry point first checks its
 * arguments, then makes the Target, binds the inputs and reads the undefined flag before the loop
 * starts. Von Mises, Tresca and determinant share tensor_scalar; eigenvalue and eigenvector share
 * eigen_of. Both load an entry through read_tensor, whose layout of six symmetric components,
 * optionally followed by three more, the formulas index directly.
 */
#include "server/kernels/tensor_kernels.h"

#include <cmath>
#include <type_traits>

#include "server/elements/eigen.h"
#include "server/kernels/kernel_frame.h"

namespace varnix {

using kernels::ElemAt;
using kernels::Input;
using kernels::Target;

namespace {

// The inputs of a tensor entry: one tensor variable (mode 1) or six scalar components.
struct TensorInputs {
  int mode = 0;
  // Number of floats read per entry in mode 1; it becomes 9 when the variable's own entry says the
  // tensor is asymmetric.
  int ncomp = TENSOR_SYMMETRIC_COMPONENTS;
  Input tensor;
  Input comp[6];
};

// Binds mode 1 or 6; false for another mode.
bool bind_tensor(Target& r, int mode, const int* list, TensorInputs* in) {
  in->mode = mode;
  if (mode == 1) {
    in->tensor = r.need(list[0], ELEM_VALUE_TENSOR);
    const FVAR* f = var_entry(list[0]);
    if (f != nullptr && f->tens_ncomp == TENSOR_FULL_COMPONENTS) in->ncomp = TENSOR_FULL_COMPONENTS;
    return true;
  }
  if (mode != 6) return false;
  // Numbers below 1, 0 included, all become -1, so read_tensor finds such a component not given
  // and uses 0.
  for (int k = 0; k < 6; ++k) in->comp[k] = r.bind(list[k] >= 1 ? list[k] : -1, ELEM_VALUE_SCALAR);
  return true;
}

// Reads the entry's components into c; false when the entry is undefined (only tested
// with the result's any-undefined flag set). every_component: each tensor component is
// compared, not only the first.
template <class At>
bool read_tensor(const TensorInputs& in, const At& at, bool undef_aware, bool every_component, float c[9]) {
  const float uv = undef_value;
  if (in.mode == 1) {
    for (int k = 0; k < in.ncomp; ++k) c[k] = at.ten(in.tensor, k);
    if (!undef_aware) return true;
    // Component 0 stands for the whole tensor here; the others are compared only on request.
    if (c[0] == uv) return false;
    if (every_component)
      for (int k = 1; k < in.ncomp; ++k)
        if (c[k] == uv) return false;
    return true;
  }
  for (int k = 0; k < 6; ++k) {
    c[k] = in.comp[k].given() ? at.sca(in.comp[k]) : 0.0f;
    // With six separate variables a single undefined one spoils the entry, whatever
    // every_component says.
    if (undef_aware && c[k] == uv) return false;
  }
  return true;
}

// Principal values: the diagonal itself when there is no shear.
void principal(const float c[9], float s[3]) {
  // Skipping the solver leaves the values in xx, yy, zz order, unsorted. That is harmless to the
  // callers' formulas, which use squared or absolute differences. Floats 6 to 8 of an asymmetric
  // tensor play no part.
  if (c[3] != 0.0f || c[4] != 0.0f || c[5] != 0.0f) {
    // pstress fills d from index 1, hence four floats and the shift into s.
    float d[4];
    int nrot = 0;
    pstress(c[0], c[1], c[2], c[3], c[4], c[5], d, &nrot);
    s[0] = d[1];
    s[1] = d[2];
    s[2] = d[3];
  } else {
    s[0] = c[0];
    s[1] = c[1];
    s[2] = c[2];
  }
}

enum class Scalar { VonMises, Tresca, Determinant };

// Common body of the three scalar kernels; mode and list are as in bind_tensor, and an unknown
// mode returns before any entry is visited.
void tensor_scalar(Scalar what, int mode, const int* list, int v, PART* part) {
  Target r(v, part, SCALAR);
  TensorInputs in;
  if (!bind_tensor(r, mode, list, &in)) return;
  const bool U = r.undef_aware();
  r.each(false, [&](const auto& at) {
    constexpr bool kElement = std::is_same_v<std::decay_t<decltype(at)>, ElemAt>;
    float c[9] = {};
    // The comma expression marks the cell undefined and still returns true, as a computed cell
    // does. Only the determinant at elements compares all the components of a tensor variable; at
    // nodes the first one decides.
    if (!read_tensor(in, at, U, what == Scalar::Determinant && kElement, c)) return r.undef(at), true;
    if (what == Scalar::Determinant) {
      float plus, minus;
      if (in.mode == 1 && in.ncomp == TENSOR_FULL_COMPONENTS) {
        // Full 3x3 rule of Sarrus with yx, zx, zy in c[6], c[7], c[8]. Products are formed in
        // double, but each sum is rounded to float before the subtraction, which affects the last
        // digits.
        plus = static_cast<float>(static_cast<double>(c[0]) * c[1] * c[2] + static_cast<double>(c[3]) * c[5] * c[7] +
                                  static_cast<double>(c[4]) * c[6] * c[8]);
        minus = static_cast<float>(static_cast<double>(c[0]) * c[5] * c[8] + static_cast<double>(c[3]) * c[6] * c[2] +
                                   static_cast<double>(c[4]) * c[1] * c[7]);
      } else {
        // Same rule with the lower triangle mirrored from the upper. For xx=2, yy=3, zz=4, xy=1
        // and no other shear, plus is 24, minus is 4 and the determinant 20.
        plus = static_cast<float>(static_cast<double>(c[0]) * c[1] * c[2] + static_cast<double>(c[3]) * c[5] * c[4] +
                                  static_cast<double>(c[4]) * c[3] * c[5]);
        minus = static_cast<float>(static_cast<double>(c[4]) * c[1] * c[4] + static_cast<double>(c[5]) * c[5] * c[0] +
                                   static_cast<double>(c[2]) * c[3] * c[3]);
      }
      r.put(at, static_cast<double>(plus) - minus);
      return true;
    }
    float s[3];
    principal(c, s);
    if (what == Scalar::VonMises) {
      // Principal values 100, 0, 0 give differences 100, 0, -100, so the result is sqrt(20000 *
      // 0.5) = 100.
      const double a = static_cast<double>(s[0]) - s[1];
      const double b = static_cast<double>(s[1]) - s[2];
      const double d = static_cast<double>(s[2]) - s[0];
      r.put(at, std::sqrt((a * a + b * b + d * d) * 0.5));
    } else {
      // The result is the largest principal difference itself, not half of it: 100, 0, 0 gives
      // 100.
      float largest = std::fabs(s[0] - s[1]);
      const float d23 = std::fabs(s[1] - s[2]);
      const float d31 = std::fabs(s[2] - s[0]);
      if (d23 > largest) largest = d23;
      if (d31 > largest) largest = d31;
      r.put(at, largest);
    }
    return true;
  });
}

// The symmetric matrix of components 0..5 and its eigen-decomposition.
void decompose(const float c[9], float d[4], float vec[4][4]) {
  // Row and column 0 stay unused because eigen, like d and vec, is indexed from 1.
  float a[4][4] = {};
  a[1][1] = c[0];
  a[2][2] = c[1];
  a[3][3] = c[2];
  a[1][2] = a[2][1] = c[3];
  a[1][3] = a[3][1] = c[4];
  a[2][3] = a[3][2] = c[5];
  int nrot = 0;
  eigen(a, d, vec, &nrot);
}

}  // namespace

int tensor_component_index(int i, int j) {
  if (i < 1 || i > 3 || j < 1 || j > 3) return -1;
  if (i == j) return i - 1;
  // Ordering the pair makes (3,1) and (1,3) both give 4, so a lower-triangle request reads the
  // upper component even from an asymmetric tensor.
  const int lo = i < j ? i : j;
  const int hi = i < j ? j : i;
  return lo == 1 ? (hi == 2 ? 3 : 4) : 5;
}

void pf_von_mises(int mode, const int* list, int v, PART* part) {
  tensor_scalar(Scalar::VonMises, mode, list, v, part);
}
void pf_tresca(int mode, const int* list, int v, PART* part) { tensor_scalar(Scalar::Tresca, mode, list, v, part); }
void pf_determinant(int mode, const int* list, int v, PART* part) {
  tensor_scalar(Scalar::Determinant, mode, list, v, part);
}

int pf_tensor(int n, const int* list, int v, PART* part) {
  if (n != 6) return 0;
  Target r(v, part, TENSOR);
  TensorInputs in;
  bind_tensor(r, 6, list, &in);
  const bool U = r.undef_aware();
  const float uv = undef_value;
  r.each(false, [&](const auto& at) {
    float* cell = r.cell(at);
    // An undefined component makes the six undefined; the later components are still
    // copied over them.
    for (int k = 0; k < 6; ++k) {
      const float x = in.comp[k].given() ? at.sca(in.comp[k]) : 0.0f;
      if (U && x == uv) {
        for (int m = 0; m < 6; ++m) cell[m] = uv;
        r.mark_undefined();
      } else {
        cell[k] = x;
      }
    }
    r.mark_defined();
    return true;
  });
  return 0;
}

int pf_tensor_component(int n, const int* list, int v, PART* part) {
  // The length test comes first, so a short list is never read past its end.
  const int index = n >= 3 ? tensor_component_index(list[1], list[2]) : -1;
  if (index < 0) return 0;
  Target r(v, part, SCALAR);
  const Input T = r.need(list[0], ELEM_VALUE_TENSOR);
  const bool U = r.undef_aware();
  const float uv = undef_value;
  r.each(false, [&](const auto& at) {
    // Component 0 decides for the entry, even when another component is requested.
    if (U && at.ten(T, 0) == uv) return r.undef(at), true;
    const float x = at.ten(T, index);
    r.put_raw(at, &x, 1);
    return true;
  });
  return 0;
}

namespace {

// Eigenvalue k (1 the largest) or the eigenvector of it.
void eigen_of(bool vector, int n, const int* list, int v, PART* part) {
  // A missing or out-of-range eigen number leaves before the Target exists.
  const int k = n >= 2 ? list[1] : 0;
  if (k < 1 || k > 3) return;
  Target r(v, part, vector ? VECTOR : SCALAR);
  TensorInputs in;
  bind_tensor(r, 1, list, &in);
  // Undoes a possible 9 from bind_tensor, since decompose uses only the six symmetric components.
  in.ncomp = TENSOR_SYMMETRIC_COMPONENTS;
  const bool U = r.undef_aware();
  r.each(false, [&](const auto& at) {
    float c[9] = {};
    if (!read_tensor(in, at, U, false, c)) return r.undef(at), true;
    float d[4];
    float vec[4][4];
    decompose(c, d, vec);
    // Eigenvectors are the columns of vec, so the second index selects the eigenvalue and the
    // first runs over x, y, z.
    if (vector) r.put3(at, vec[1][k], vec[2][k], vec[3][k]);
    else r.put(at, d[k]);
    return true;
  });
}

}  // namespace

int pf_eigenvalue(int n, const int* list, int v, PART* part) {
  eigen_of(false, n, list, v, part);
  return 0;
}

int pf_eigenvector(int n, const int* list, int v, PART* part) {
  eigen_of(true, n, list, v, part);
  return 0;
}

}  // namespace varnix
