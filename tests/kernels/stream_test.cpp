#include "server/kernels/stream.h"

#include "server/store/iblanking.h"
#include "server/store/option_values.h"
#include "tests/kernels/kernel_fixture.h"
#include "tests/kernels/mesh_fixtures.h"
#include "tests/store/block_fixtures.h"

namespace varnix {
namespace {

using test::KernelTest;

class Stream : public KernelTest {
 protected:
  // A grid of m x m unit quads in z = 0 (counter-clockwise seen from +z), starting at x0;
  // with triangles, the cells of odd i are split into two tria3.
  int sheet(int number, int m, bool triangles = false, float x0 = 0.0f) {
    std::vector<std::array<float, 3>> xyz;
    for (int j = 0; j <= m; ++j)
      for (int i = 0; i <= m; ++i) xyz.push_back({x0 + float(i), float(j), 0});
    const int s = test::make_test_part(number, xyz, 1);
    std::vector<std::vector<int>> quads, tris;
    auto n = [&](int i, int j) { return 1 + i + (m + 1) * j; };
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) {
        if (triangles && i % 2 == 1) {
          tris.push_back({n(i, j), n(i + 1, j), n(i + 1, j + 1)});
          tris.push_back({n(i, j), n(i + 1, j + 1), n(i, j + 1)});
        } else {
          quads.push_back({n(i, j), n(i + 1, j), n(i + 1, j + 1), n(i, j + 1)});
        }
      }
    if (!tris.empty()) test::add_test_elems(s, TRIA3, tris);
    if (!quads.empty()) test::add_test_elems(s, QUAD4, quads);
    return s;
  }
  int uniform(int s, VEC3 u, int location = PER_NODE) {
    const int v = var(VECTOR, location);
    PVAR& p = values(s, v);
    if (location == PER_NODE)
      for (int n = 1; n <= part(s)->nnode; ++n) p.rn->vec[static_cast<size_t>(n)] = u;
    return v;
  }
  int result(int s, int location) {
    const int v = var(SCALAR, location);
    values(s, v);
    return v;
  }
  float y_of(int s, int n) { return (*part(s)->coords)[1][static_cast<size_t>(n)]; }
};

TEST_F(Stream, UniformFlowFallsAcrossItAndStaysAlongIt) {
  for (bool triangles : {false, true}) {
    test::reset_all_state();
    const int s = sheet(1, 4, triangles);
    const int u = uniform(s, {1, 0, 0});
    const int r = result(s, PER_NODE);
    EXPECT_EQ(pf_stream(u, -1, r, part(s), 1.0f), 1);
    for (int n = 1; n <= part(s)->nnode; ++n) EXPECT_NEAR(node(s, r, n), -y_of(s, n), 1e-5) << triangles << " " << n;
    EXPECT_EQ(pv(s, r).has_defined, 1);
    EXPECT_EQ(pv(s, r).has_undefined, 0);
  }
  // A density constant scales it; a density variable of 2 likewise.
  test::reset_all_state();
  const int s = sheet(1, 2);
  const int u = uniform(s, {1, 0, 0});
  const int rho = var(SCALAR, PER_NODE);
  node_scalars(s, rho, std::vector<float>(9, 2.0f));
  const int r = result(s, PER_NODE);
  pf_stream(u, rho, r, part(s), 0.0f);
  EXPECT_NEAR(node(s, r, 9), -4.0f, 1e-5);
}

TEST_F(Stream, ElementBranchGivesEachSeparateGroupItsOwnStart) {
  const int s = sheet(1, 3);
  // A second sheet beside it, sharing no node: its own elements in the same part.
  const int o = static_cast<int>(part(s)->nnode);
  {
    PART& p = *part(s);
    std::vector<std::array<float, 3>> extra;
    for (int j = 0; j <= 2; ++j)
      for (int i = 0; i <= 2; ++i) extra.push_back({10.0f + i, float(j), 0});
    p.nnode += static_cast<int>(extra.size());
    inpart_alloc(s, PCOORD, 0, 3, p.nnode + 1, 0);
    for (size_t k = 0; k < extra.size(); ++k)
      for (int a = 0; a < 3; ++a) (*p.coords)[static_cast<size_t>(a)][static_cast<size_t>(o + 1) + k] = extra[k][a];
    auto n = [&](int i, int j) { return o + 1 + i + 3 * j; };
    test::add_test_elems(s, QUAD4,
                         {{n(0, 0), n(1, 0), n(1, 1), n(0, 1)},
                          {n(1, 0), n(2, 0), n(2, 1), n(1, 1)},
                          {n(0, 1), n(1, 1), n(1, 2), n(0, 2)},
                          {n(1, 1), n(2, 1), n(2, 2), n(1, 2)}});
  }
  const int u = uniform(s, {1, 0, 0});
  const int r = result(s, PER_ELEM);
  EXPECT_EQ(pf_stream(u, -1, r, part(s), 1.0f), 1);
  // First group: cells (i, j) of the 3 x 3 sheet fall by 1 a row from its first cell.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(elem(s, r, QUAD4, i + 3 * j), -float(j), 1e-5) << i << j;
  // Second group: starts again at 0 at its first cell.
  EXPECT_NEAR(elem(s, r, QUAD4, 9), 0.0f, 1e-5);
  EXPECT_NEAR(elem(s, r, QUAD4, 10), 0.0f, 1e-5);
  EXPECT_NEAR(elem(s, r, QUAD4, 11), -1.0f, 1e-5);
  EXPECT_NEAR(elem(s, r, QUAD4, 12), -1.0f, 1e-5);
}

TEST_F(Stream, BlankedBlockSkipsItsAbsentCells) {
  const int b = test::make_block_part(1, 4, 4, 1, true);
  for (auto& rec : *part(b)->iblank) rec.cell_code = CELL_FULL;
  (*part(b)->iblank)[4].cell_code = CELL_ABSENT;  // the middle cell
  const int u = uniform(b, {1, 0, 0});
  const int r = result(b, PER_NODE);
  EXPECT_EQ(pf_stream(u, -1, r, part(b), 1.0f), 1);
  // The block's cells wind clockwise seen from +z: its normal is -z, and psi rises with y.
  for (int n = 1; n <= 16; ++n) EXPECT_NEAR(node(b, r, n), y_of(b, n), 1e-5) << n;
  const int e = result(b, PER_ELEM);
  EXPECT_EQ(pf_stream(u, -1, e, part(b), 1.0f), 1);
  EXPECT_NEAR(elem(b, e, QUAD4, 7), 2.0f, 1e-5);  // reached around the hole
  EXPECT_EQ(elem(b, e, QUAD4, 4), 0.0f);          // absent: neither marched nor summed
}

TEST_F(Stream, VolumePartsAndPartsWithoutSurfacesAreLeftAlone) {
  const int cube = test::hexa_cube_part(1);
  const int u = uniform(cube, {1, 0, 0});
  const int r = result(cube, PER_NODE);
  EXPECT_EQ(pf_stream(u, -1, r, part(cube), 1.0f), -1);
  EXPECT_EQ(pv(cube, r).has_defined, 0);
  const int bars = test::make_test_part(2, {{0, 0, 0}, {1, 0, 0}});
  test::add_test_elems(bars, BAR2, {{1, 2}});
  const int w = uniform(bars, {1, 0, 0});
  EXPECT_EQ(pf_stream(w, -1, result(bars, PER_NODE), part(bars), 1.0f), -1);
}

TEST_F(Stream, UndefinedVelocityStaysUndefinedAndANodeOnNoEdgeIsUndefined) {
  const int s = sheet(1, 2);
  // Node 10 lies on no element.
  PART& p = *part(s);
  p.nnode = 10;
  inpart_alloc(s, PCOORD, 0, 3, 11, 0);
  const int u = uniform(s, {1, 0, 0});
  pv(s, u).rn->vec[9] = {undef_value, 0, 0};  // the far corner
  const int r = result(s, PER_NODE);
  Vars[static_cast<size_t>(r)]->any_undef = 1;
  EXPECT_EQ(pf_stream(u, -1, r, part(s), 1.0f), 1);
  EXPECT_EQ(node(s, r, 9), undef_value);
  EXPECT_EQ(node(s, r, 10), undef_value);
  EXPECT_NEAR(node(s, r, 4), -1.0f, 1e-5);
  EXPECT_EQ(pv(s, r).has_undefined, 1);
}

}  // namespace
}  // namespace varnix
