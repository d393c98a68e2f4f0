/*
 * Checks the kernels that split complex node scalars into argument, modulus, real and imaginary
 * parts, evaluate them at a phase angle, conjugate them and assemble them from two real scalars.
 * Each test builds a small part, fills the inputs, gives the outputs storage, runs the kernels and
 * compares single nodes.
 */
#include "server/kernels/complex_kernels.h"

#include <cmath>

#include "tests/kernels/kernel_fixture.h"

namespace varnix {
namespace {

using test::KernelTest;
using test::make_test_part;

class ComplexKernels : public KernelTest {
 protected:
  // A complex scalar with real and imaginary node values.
  int complex_scalar(int s, const std::vector<float>& re, const std::vector<float>& im) {
    // The last argument asks for a complex variable, so its values have an imaginary array beside
    // the real one. Nodes count from 1, hence the shift by one below.
    const int q = var(SCALAR, PER_NODE, true);
    PVAR& p = values(s, q);
    for (size_t i = 0; i < re.size(); ++i) {
      p.rn->sca[i + 1] = re[i];
      p.in->sca[i + 1] = im[i];
    }
    return q;
  }
  float imag(int s, int v, int i) { return pv(s, v).in->sca[static_cast<size_t>(i)]; }
};

TEST_F(ComplexKernels, ArgumentModulusPartsAndResponse) {
  const int s = make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  // Node 1 is -1, with argument 180 degrees; node 2 is 3 + 4i, with modulus 5; node 3 is 0, whose
  // argument is taken as 0.
  const int q = complex_scalar(s, {-1, 3, 0}, {0, 4, 0});
  const int arg = var(SCALAR, PER_NODE), mod = var(SCALAR, PER_NODE), re = var(SCALAR, PER_NODE),
            im = var(SCALAR, PER_NODE), t0 = var(SCALAR, PER_NODE), t90 = var(SCALAR, PER_NODE);
  for (int v : {arg, mod, re, im, t0, t90}) values(s, v);
  pf_complex_argument(q, arg, part(s));
  pf_complex_modulus(q, mod, part(s));
  pf_complex_real(q, re, part(s));
  pf_complex_imag(q, im, part(s));
  pf_complex_transient_response(q, t0, 0.0f, part(s));
  // The response is re * cos(angle) - im * sin(angle) in degrees, so 3 + 4i at 90 degrees gives
  // -4.
  pf_complex_transient_response(q, t90, 90.0f, part(s));
  EXPECT_FLOAT_EQ(node(s, arg, 1), 180.0f);
  EXPECT_EQ(node(s, arg, 3), 0.0f);
  EXPECT_FLOAT_EQ(node(s, mod, 2), 5.0f);
  EXPECT_EQ(node(s, re, 2), 3.0f);
  EXPECT_EQ(node(s, im, 2), 4.0f);
  EXPECT_EQ(node(s, t0, 2), 3.0f);
  EXPECT_NEAR(node(s, t90, 2), -4.0f, 1e-6);
}

TEST_F(ComplexKernels, ConjugateAndAssemblyKeepTheImaginaryPartOfUndefinedEntries) {
  const int s = make_test_part(1, {{0, 0, 0}, {1, 0, 0}});
  const int q = complex_scalar(s, {undef_value, 2}, {7, 5});
  const int c = var(SCALAR, PER_NODE, true);
  Vars[static_cast<size_t>(c)]->any_undef = 1;
  values(s, c);
  // 9 is neither the input's 7 nor its negative, so finding it afterwards shows that the entry was
  // not written.
  pv(s, c).in->sca[1] = 9.0f;
  pf_complex_conjugate(q, c, part(s));
  EXPECT_EQ(node(s, c, 1), undef_value);
  EXPECT_EQ(imag(s, c, 1), 9.0f);  // left as it was
  EXPECT_EQ(node(s, c, 2), 2.0f);
  EXPECT_EQ(imag(s, c, 2), -5.0f);
  EXPECT_EQ(pv(s, c).has_undefined, 1);

  const int a = var(SCALAR, PER_NODE), b = var(SCALAR, PER_NODE);
  node_scalars(s, a, {1, 2});
  node_scalars(s, b, {3, 4});
  const int z = var(SCALAR, PER_NODE, true);
  values(s, z);
  pf_complex(a, b, 50.0f, z, part(s));
  EXPECT_EQ(node(s, z, 2), 2.0f);
  EXPECT_EQ(imag(s, z, 2), 4.0f);
  EXPECT_EQ(Vars[static_cast<size_t>(z)]->modl.freq, 50.0f);
}

}  // namespace
}  // namespace varnix
