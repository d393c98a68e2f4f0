#include "server/derived/vector_arrows.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/wire.h"
#include "server/store/borders.h"
#include "server/store/variables.h"
#include "tests/derived/iso_fixtures.h"

namespace varnix {
namespace {

using test::add_test_elems;
using test::iso_variable;
using test::make_test_part;
using test::XYZ;

struct Arrow {
  XYZ base, vec;
  float value;
};

// The sixteen items of "arrows".
struct ArrowArgs {
  int location = 1, part = 1, arrow = 0, displacement = -1;
  float factor = 0;
  int values = 0, magnitude = 0;
  float sx = 1, sy = 1, sz = 1;
  int kind = 0, value_var = 0, rep = 0, projection = 0;
  float offset = 0, fraction = 1;
};

void expect_near(const XYZ& a, const XYZ& b) {
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-6f) << k;
}

class VectorArrows : public test::IsoLinkCase {
 protected:
  // The arrows the command streams, with the size of each chunk.
  std::vector<Arrow> arrows(const ArrowArgs& a, std::vector<int>* chunks = nullptr) {
    const int c = pair->peer();
    for (int x : {a.location, a.part, a.arrow, a.displacement}) ccsint(c, x);
    ccsflt(c, a.factor);
    ccsint(c, a.values);
    ccsint(c, a.magnitude);
    for (float x : {a.sx, a.sy, a.sz}) ccsflt(c, x);
    for (int x : {a.kind, a.value_var, a.rep, a.projection}) ccsint(c, x);
    ccsflt(c, a.offset);
    ccsflt(c, a.fraction);
    vector_arrows();
    std::vector<Arrow> out;
    for (;;) {
      int n = 0;
      EXPECT_EQ(ccrint(c, 1, &n), 0);
      if (n <= 0) break;
      if (chunks) chunks->push_back(n);
      std::vector<std::array<float, 3>> base(static_cast<size_t>(n)), vec(static_cast<size_t>(n));
      std::vector<float> values(static_cast<size_t>(n));
      int got = 0;
      EXPECT_EQ(ccrfl2_packed(c, 1, reinterpret_cast<float(*)[3]>(base.data()), n, 3), 0);
      EXPECT_EQ(ccrfl2_packed(c, 1, reinterpret_cast<float(*)[3]>(vec.data()), n, 3), 0);
      EXPECT_EQ(ccrfar(c, 1, values.data(), n, &got), 0);
      EXPECT_EQ(got, n);
      for (size_t i = 0; i < static_cast<size_t>(n); ++i) out.push_back({base[i], vec[i], values[i]});
    }
    EXPECT_EQ(pair->pending_bytes(), 0);
    return out;
  }
};

TEST_F(VectorArrows, NodeArrowsComeInChunksOfAHundred) {
  const int v = iso_variable(VECTOR, PER_NODE);
  const int d = iso_variable(VECTOR, PER_NODE);
  const int e = iso_variable(VECTOR, PER_ELEM);
  std::vector<XYZ> xyz;
  for (int i = 0; i < 250; ++i) xyz.push_back({float(i), 0, 0});
  const int s = make_test_part(1, xyz);
  test::node_vector(s, v, [](const XYZ& x) { return VEC3{x[0], 1, 0}; });
  test::node_vector(s, d, [](const XYZ&) { return VEC3{0, 0, 2}; });
  test::elem_values(s, e, [](int, int) { return VEC3{1, 1, 1}; });
  ArrowArgs a;
  a.arrow = v;
  std::vector<int> chunks;
  auto all = arrows(a, &chunks);
  EXPECT_EQ(chunks, (std::vector<int>{100, 100, 50}));
  ASSERT_EQ(all.size(), 250u);
  EXPECT_EQ(all.front().base, (XYZ{0, 0, 0}));
  EXPECT_EQ(all.back().base, (XYZ{249, 0, 0}));
  EXPECT_EQ(all.back().vec, (XYZ{249, 1, 0}));
  EXPECT_EQ(all.back().value, 0.0f);

  // A displacement moves each base by factor x the displacement; the value is the
  // magnitude of the scaled coordinates.
  a.displacement = d;
  a.factor = 0.5f;
  a.values = 1;
  a.kind = 2;
  a.magnitude = 1;
  a.sx = 2;
  all = arrows(a);
  EXPECT_EQ(all[3].base, (XYZ{3, 0, 1}));
  EXPECT_FLOAT_EQ(all[3].value, 6.0f);

  // A displacement that is no node vector on the part is not applied.
  a.displacement = e;
  EXPECT_EQ(arrows(a)[3].base, (XYZ{3, 0, 0}));

  // Thinning: the same fraction keeps the same arrows every time.
  a.fraction = 0.3f;
  const auto first = arrows(a);
  const auto again = arrows(a);
  ASSERT_GT(first.size(), 40u);
  ASSERT_LT(first.size(), 110u);
  ASSERT_EQ(first.size(), again.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].base, again[i].base);

  // A failed allocation still ends the stream with its 0.
  testing::internal::CaptureStderr();
  alloc_fail_after(1);
  EXPECT_TRUE(arrows(a).empty());
  alloc_fail_after(0);
  testing::internal::GetCapturedStderr();

  // No such part, or no node values of the arrow vector: 0 alone.
  a.part = 7;
  EXPECT_TRUE(arrows(a).empty());
  a.part = 1;
  a.arrow = e;
  EXPECT_TRUE(arrows(a).empty());
}

TEST_F(VectorArrows, ElementArrowsProjectOnSurfacesOnly) {
  const int v = iso_variable(VECTOR, PER_NODE);
  const int z = iso_variable(VECTOR, PER_NODE);
  // A flat quad and a hexahedron, both with the vector (1, 0, 1) at their nodes, and a
  // vector too short to project.
  const int q = make_test_part(1, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}});
  add_test_elems(q, QUAD4, {{1, 2, 3, 4}});
  const int h = test::hexa_grid_part(2, 1);
  for (int s : {q, h}) {
    test::node_vector(s, v, [](const XYZ&) { return VEC3{1, 0, 1}; });
    test::node_vector(s, z, [](const XYZ&) { return VEC3{1e-7f, 0, 0}; });
  }
  ArrowArgs a;
  a.location = 2;
  a.arrow = v;
  a.projection = 3;
  auto all = arrows(a);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].base, (XYZ{1, 1, 0}));
  EXPECT_EQ(all[1].base, all[0].base);
  expect_near(all[0].vec, {1, 0, 0});  // tangential first
  expect_near(all[1].vec, {0, 0, 1});
  a.projection = 1;
  a.offset = 0.5f;
  all = arrows(a);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].base, (XYZ{1, 1, 0.5f}));
  expect_near(all[0].vec, {0, 0, 1});

  // The hexahedron in its default representation, the border: no arrow until its border
  // is built, then one at each face centre.
  a.part = 2;
  a.rep = 0;
  a.projection = 0;
  a.offset = 0;
  EXPECT_TRUE(arrows(a).empty());
  build_border_hash(h);
  all = arrows(a);
  ASSERT_EQ(all.size(), 6u);
  int on_floor = 0;
  for (const Arrow& x : all) on_floor += x.base == XYZ{0.5f, 0.5f, 0};
  EXPECT_EQ(on_floor, 1);

  // On the hexahedron's own element: one plain arrow.
  a.part = 2;
  a.rep = 3;
  a.projection = 3;
  a.offset = 0;
  all = arrows(a);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].vec, (XYZ{1, 0, 1}));
  EXPECT_EQ(all[0].base, (XYZ{0.5f, 0.5f, 0.5f}));

  // A vector under 1e-6 gives no arrow under projection, a plain one without.
  a.part = 1;
  a.arrow = z;
  EXPECT_TRUE(arrows(a).empty());
  a.projection = 0;
  EXPECT_EQ(arrows(a).size(), 1u);
}

}  // namespace
}  // namespace varnix
