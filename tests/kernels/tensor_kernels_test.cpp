/*
 * Runs the tensor kernels on three-node parts whose tensors have answers that can be worked out by
 * hand, and calls the eigenvalue solver directly as well. Inputs are either one tensor variable or
 * six scalar variables, named by a list of variable numbers passed with its count. A test first
 * fills the inputs and prepares a result variable, then calls the kernel and reads the result back
 * node by node.
 */
#include "server/kernels/tensor_kernels.h"

#include <cmath>

#include "server/elements/eigen.h"
#include "tests/kernels/kernel_fixture.h"

namespace varnix {
namespace {

using test::KernelTest;
using test::make_test_part;

class TensorKernels : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    s = make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  }
  int scalar(float v1, float v2, float v3) {
    const int v = var(SCALAR, PER_NODE);
    node_scalars(s, v, {v1, v2, v3});
    return v;
  }
  // Calls values() on the new variable so that its entries on the part exist before a kernel
  // writes them.
  int result(int type = SCALAR) {
    const int v = var(type, PER_NODE);
    values(s, v);
    return v;
  }
  int s;
};

TEST_F(TensorKernels, EquivalentValuesAndDeterminant) {
  const float tau = 2.0f;
  // Node 1 a pure shear, node 2 hydrostatic, node 3 the identity.
  const int t = var(TENSOR, PER_NODE);
  node_tensors(s, t, {{0, 0, 0, tau, 0, 0}, {5, 5, 5, 0, 0, 0}, {1, 1, 1, 0, 0, 0}});
  const int vm = result(), tr = result(), det = result();
  const int list[6] = {t};
  pf_von_mises(1, list, vm, part(s));
  pf_tresca(1, list, tr, part(s));
  pf_determinant(1, list, det, part(s));
  // The shear's principal values are 2, 0 and -2: von Mises gives sqrt(3) * 2 = 3.46, Tresca the
  // spread 2 - (-2) = 4.
  EXPECT_NEAR(node(s, vm, 1), std::sqrt(3.0f) * tau, 1e-5);
  EXPECT_EQ(node(s, vm, 2), 0.0f);
  EXPECT_NEAR(node(s, tr, 1), 2.0f * tau, 1e-5);
  EXPECT_EQ(node(s, det, 3), 1.0f);
  // The six-component form: the identity from three diagonal scalars, the rest missing.
  const int one = scalar(1, 1, 1);
  const int six[6] = {one, one, one, -1, -1, -1};
  const int det6 = result();
  pf_determinant(6, six, det6, part(s));
  EXPECT_EQ(node(s, det6, 1), 1.0f);
  // An asymmetric tensor's full determinant: [[1, 2, 0], [3, 4, 0], [0, 0, 2]] is -4.
  const int a = var(TENSOR, PER_NODE);
  Vars[static_cast<size_t>(a)]->tens_ncomp = 9;
  // Slots 0 to 2 hold the diagonal, slot 3 the 12 component and slot 6 the 21 one. Mirroring 12
  // into 21 would give 2 * (4 - 4) = 0 instead of 2 * (4 - 6) = -4.
  node_tensors(s, a, {{1, 4, 2, 2, 0, 0, 3, 0, 0}});
  const int la[6] = {a};
  const int deta = result();
  pf_determinant(1, la, deta, part(s));
  EXPECT_EQ(node(s, deta, 1), -4.0f);
  // Row 2, column 1 is the stored 12 component, not the 21 one.
  const int comp = result();
  const int sel[3] = {a, 2, 1};
  pf_tensor_component(3, sel, comp, part(s));
  EXPECT_EQ(node(s, comp, 1), 2.0f);
}

TEST_F(TensorKernels, EigenvaluesAndVectors) {
  const int t = var(TENSOR, PER_NODE);
  // Node 1 is diagonal, so its values in descending order are 3, 2, 1 and the first vector is the
  // y axis. Node 2 has the first vector (1, 1, 0) / sqrt(2), whose sign is arbitrary, hence the
  // fabs below.
  node_tensors(s, t, {{1, 3, 2, 0, 0, 0}, {2, 2, 1, 1, 0, 0}});
  const int ev = result(), vec = result(VECTOR);
  const int k3[2] = {t, 3}, k1[2] = {t, 1};
  pf_eigenvalue(2, k3, ev, part(s));
  pf_eigenvector(2, k1, vec, part(s));
  EXPECT_EQ(node(s, ev, 1), 1.0f);
  EXPECT_EQ(node_vec(s, vec, 1), (VEC3{0, 1, 0}));
  EXPECT_FLOAT_EQ(std::fabs(node_vec(s, vec, 2)[0]), static_cast<float>(1 / std::sqrt(2.0)));

  // Indices run from 1, and only the upper triangle is filled.
  float a[4][4] = {};
  a[1][1] = 2, a[1][2] = 1, a[2][2] = 2, a[3][3] = 1;
  float d[4], v[4][4];
  int nrot = -1;
  eigen(a, d, v, &nrot);
  EXPECT_FLOAT_EQ(d[1], 3.0f);
  EXPECT_FLOAT_EQ(d[2], 1.0f);
  EXPECT_FLOAT_EQ(d[3], 1.0f);
  EXPECT_FLOAT_EQ(std::fabs(v[1][1]), std::fabs(v[2][1]));
  EXPECT_GT(nrot, 0);
  // A NaN ends the iteration at once: the diagonal comes back sorted, no rotation made.
  float b[4][4] = {};
  b[1][1] = 1, b[2][2] = 3, b[3][3] = 2, b[1][2] = std::nanf("");
  eigen(b, d, v, &nrot);
  EXPECT_EQ(nrot, 0);
  EXPECT_EQ(d[1], 3.0f);
  EXPECT_EQ(d[3], 1.0f);
}

TEST_F(TensorKernels, TensorOfComponentsAndTheUndefinedRule) {
  const int c0 = scalar(1, 1, 1), c1 = scalar(2, 2, 2), c2 = scalar(undef_value, 3, 3), c3 = scalar(4, 4, 4);
  const int t = result(TENSOR);
  Vars[static_cast<size_t>(t)]->any_undef = 1;
  // The -1 stands for a component with no variable, which comes out as 0 in slot 4.
  const int list[6] = {c0, c1, c2, c3, -1, c3};
  pf_tensor(6, list, t, part(s));
  const TEN9 n1 = pv(s, t).rn->ten[1];
  // Only c2 is undefined at node 1, yet all three diagonal slots become undefined, while the
  // off-diagonal ones keep their values.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(n1[static_cast<size_t>(k)], undef_value) << k;
  EXPECT_EQ(n1[3], 4.0f);
  EXPECT_EQ(n1[4], 0.0f);
  EXPECT_EQ(n1[5], 4.0f);
  EXPECT_EQ(pv(s, t).rn->ten[2][2], 3.0f);
  EXPECT_EQ(pv(s, t).has_defined, 1);
  EXPECT_EQ(pv(s, t).has_undefined, 1);
  // A von Mises value from components with the undefined one: the entry is undefined.
  const int vm = result();
  Vars[static_cast<size_t>(vm)]->any_undef = 1;
  pf_von_mises(6, list, vm, part(s));
  EXPECT_EQ(node(s, vm, 1), undef_value);
  EXPECT_NE(node(s, vm, 2), undef_value);
}

}  // namespace
}  // namespace varnix
