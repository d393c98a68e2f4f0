/*
 * Feeds symmetric 3x3 matrices with known eigenvalues to eigen and pstress and checks that both
 * agree on the values and on the rotation count. Eigenvectors are judged by unit length and by A v
 * = d v, not against fixed vectors. A last diagonal matrix checks that the columns are reordered
 * along with the values.
 */
#include "server/elements/eigen.h"

#include <gtest/gtest.h>

#include <cmath>

namespace varnix {
namespace {

struct Sym {
  const char* name;
  float c11, c22, c33, c12, c13, c23;
  float want[3];  // descending
};

// Q diag(5, 2, -1) Q^T with Q a rotation of 30 degrees about z then 45 about x, worked out
// in double.
Sym rotated() {
  const double l[3] = {5, 2, -1};
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6), cx = std::cos(M_PI / 4), sx = std::sin(M_PI / 4);
  const double rz[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
  const double rx[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
  double q[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) q[i][j] += rx[i][k] * rz[k][j];
  double a[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) a[i][j] += q[i][k] * l[k] * q[j][k];
  return {"rotated",      float(a[0][0]), float(a[1][1]), float(a[2][2]),
          float(a[0][1]), float(a[0][2]), float(a[1][2]), {5, 2, -1}};
}

TEST(EigenSolvers, DescendingValuesAndUnitEigenvectorColumns) {
  // In the repeated case the block with rows (2, 1) and (1, 2) gives 3 and 1, and c33 adds another
  // 1, a double root whose eigenvectors are not unique.
  const Sym cases[] = {
      {"diagonal", 1, 3, 2, 0, 0, 0, {3, 2, 1}},
      rotated(),
      {"repeated", 2, 2, 1, 1, 0, 0, {3, 1, 1}},
      {"isotropic", 4, 4, 4, 0, 0, 0, {4, 4, 4}},
  };
  for (const Sym& m : cases) {
    SCOPED_TRACE(m.name);
    float a[4][4] = {};
    // Indices start at 1 and only the upper triangle is set; full carries both halves for the
    // residual check.
    a[1][1] = m.c11, a[2][2] = m.c22, a[3][3] = m.c33, a[1][2] = m.c12, a[1][3] = m.c13, a[2][3] = m.c23;
    const float full[3][3] = {{m.c11, m.c12, m.c13}, {m.c12, m.c22, m.c23}, {m.c13, m.c23, m.c33}};
    float d[4], v[4][4];
    // No count can be -1, so the diagonal cases expose one left unwritten.
    int nrot = -1;
    eigen(a, d, v, &nrot);
    float p[4];
    int prot = -1;
    pstress(m.c11, m.c22, m.c33, m.c12, m.c13, m.c23, p, &prot);
    EXPECT_EQ(prot, nrot);
    for (int k = 1; k <= 3; ++k) {
      EXPECT_NEAR(d[k], m.want[k - 1], 2e-5f) << k;
      EXPECT_EQ(p[k], d[k]) << k;
      if (k < 3) {
        EXPECT_GE(d[k], d[k + 1]);
      }
      float len = 0;
      for (int j = 1; j <= 3; ++j) len += v[j][k] * v[j][k];
      EXPECT_NEAR(len, 1.0f, 1e-5f) << k;
      // A v = d v, column by column.
      for (int i = 0; i < 3; ++i) {
        float av = 0;
        for (int j = 0; j < 3; ++j) av += full[i][j] * v[j + 1][k];
        EXPECT_NEAR(av, d[k] * v[i + 1][k], 2e-5f) << k << " row " << i;
      }
    }
    if (m.c12 == 0 && m.c13 == 0 && m.c23 == 0) {
      EXPECT_EQ(nrot, 0);
    }
  }
  // The diagonal comes back sorted with the identity's columns swapped along.
  float a[4][4] = {};
  // The values 1, 3, 2 sort to 3, 2, 1, taken from axes 2, 3, 1, so columns 1 to 3 hold their one
  // in rows 2, 3 and 1.
  a[1][1] = 1, a[2][2] = 3, a[3][3] = 2;
  float d[4], v[4][4];
  int nrot = 0;
  eigen(a, d, v, &nrot);
  EXPECT_EQ(v[2][1], 1.0f);
  EXPECT_EQ(v[3][2], 1.0f);
  EXPECT_EQ(v[1][3], 1.0f);
}

}  // namespace
}  // namespace varnix
