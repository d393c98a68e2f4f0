#include "server/kernels/mesh_derivatives.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "server/core/error.h"
#include "server/core/platform_pool.h"
#include "server/store/iblanking.h"
#include "tests/kernels/kernel_fixture.h"
#include "tests/kernels/mesh_fixtures.h"
#include "tests/store/block_fixtures.h"

namespace varnix {
namespace {

using test::KernelTest;

double linear(double x, double y, double z) { return 1 + 2 * x + 3 * y + 4 * z; }

class MeshDerivatives : public KernelTest {
 protected:
  // A per-node scalar f = linear on the part and a per-node vector result.
  int scalar_on(int s) {
    const int f = var(SCALAR, PER_NODE);
    node_scalars(s, f, test::at_nodes(s, linear));
    return f;
  }
  int vector_result(int s, int location = PER_NODE) {
    const int g = var(VECTOR, location);
    values(s, g);
    return g;
  }
  VEC3 elem_vec(int s, int v, int type, int j) { return pv(s, v).re->type[static_cast<size_t>(type)].vec[j][0]; }
  static void expect_vec(const VEC3& got, const VEC3& want, float tol = 2e-5f) {
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], tol) << "component " << c;
  }
  static constexpr VEC3 kUndef() { return {-1.2345e-10f, -1.2345e-10f, -1.2345e-10f}; }
};

TEST_F(MeshDerivatives, NodeGradientOfALinearFieldIsExactOnEveryType) {
  for (int type = TRIA3; type <= HEXA20; ++type) {
    SCOPED_TRACE(element_type_keyword(type));
    test::reset_all_state();
    const bool solid = type >= TETRA4;
    const int s = test::affine_element_part(1, type, solid ? test::kSolidMap : test::kPlaneMap);
    const int f = scalar_on(s);
    const int g = vector_result(s);
    pf_grad(f, g, part(s), -1, 0);
    const bool pyramid = type == PYRAMID5 || type == PYRAMID13;
    for (int n = 1; n <= part(s)->nnode; ++n) {
      SCOPED_TRACE(n);
      // The pyramid's apex, where its Jacobian is singular, has no other element here.
      if (pyramid && n == 5) {
        EXPECT_EQ(node_vec(s, g, n), kUndef());
        continue;
      }
      expect_vec(node_vec(s, g, n), solid ? VEC3{2, 3, 4} : VEC3{2, 3, 0});
    }
    EXPECT_EQ(pv(s, g).has_defined, 1);
    EXPECT_EQ(pv(s, g).has_undefined, pyramid ? 1 : 0);
  }
}

TEST_F(MeshDerivatives, NodeGradientOnBlocksAndWithoutTheAbsentCells) {
  const int s = test::make_block_part(1, 3, 3, 3);
  const int f = scalar_on(s);
  const int g = vector_result(s);
  pf_grad(f, g, part(s), -1, 0);
  for (int n = 1; n <= 27; ++n) expect_vec(node_vec(s, g, n), {2, 3, 4});

  // Four nodes along x, three cells; the last is absent, so its far nodes are reached by
  // no cell.
  const int b = test::make_block_part(2, 4, 2, 2, true);
  for (auto& r : *part(b)->iblank) r.cell_code = CELL_FULL;
  (*part(b)->iblank)[2].cell_code = CELL_ABSENT;
  const int fb = scalar_on(b);
  const int gb = vector_result(b);
  pf_grad(fb, gb, part(b), -1, 0);
  for (int n = 1; n <= 16; ++n) {
    const bool far = (*part(b)->coords)[0][static_cast<size_t>(n)] == 3.0f;
    if (far) EXPECT_EQ(node_vec(b, gb, n), kUndef()) << n;
    else expect_vec(node_vec(b, gb, n), {2, 3, 4});
  }
  EXPECT_EQ(pv(b, gb).has_undefined, 1);
}

TEST_F(MeshDerivatives, ElementGradientDifferencesTheSideNeighbours) {
  // f = x per cell of a 3 x 3 x 3 block: a neighbour along x gives the quotient 1, one
  // along y or z gives 0 but counts.
  const int s = test::make_block_part(1, 4, 4, 4);
  const int f = var(SCALAR, PER_ELEM);
  values(s, f);
  for (int c = 0; c < 27; ++c) pv(s, f).re->type[HEXA8].sca[c][0] = static_cast<float>(c % 3) + 0.5f;
  const int g = vector_result(s, PER_ELEM);
  pf_grad(f, g, part(s), -1, 0);
  expect_vec(elem_vec(s, g, HEXA8, 13), {1.0f / 3.0f, 0, 0});  // interior: six sides
  expect_vec(elem_vec(s, g, HEXA8, 12), {1.0f / 5.0f, 0, 0});  // on the x = 0 face: five
  expect_vec(elem_vec(s, g, HEXA8, 0), {1.0f / 3.0f, 0, 0});   // a corner: three
  EXPECT_EQ(pv(s, g).has_undefined, 0);

  // One cell has no neighbour; a block of bar cells has nothing to difference.
  struct Case {
    int I, J, K, type, cells;
  } cases[] = {{2, 2, 2, HEXA8, 1}, {4, 1, 1, BAR2, 3}};
  int number = 2;
  for (const Case& k : cases) {
    const int b = test::make_block_part(number++, k.I, k.J, k.K);
    const int fb = var(SCALAR, PER_ELEM);
    values(b, fb);
    const int gb = vector_result(b, PER_ELEM);
    pf_grad(fb, gb, part(b), -1, 0);
    for (int c = 0; c < k.cells; ++c) EXPECT_EQ(elem_vec(b, gb, k.type, c), kUndef());
    EXPECT_EQ(pv(b, gb).has_undefined, 1);
    EXPECT_EQ(Vars[static_cast<size_t>(gb)]->any_undef, 1);
  }
  // The bar block's nodes, held by no element of the node branch, are undefined too.
  const int bars = part_slot(3);
  const int fn = scalar_on(bars);
  const int gn = vector_result(bars);
  pf_grad(fn, gn, part(bars), -1, 0);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(node_vec(bars, gn, n), kUndef());
}

TEST_F(MeshDerivatives, GradientRefusesAnInputKindAndPassesOverUndefinedNodes) {
  const int s = test::make_block_part(1, 4, 2, 2);
  const int f = scalar_on(s);
  const int g = vector_result(s);
  for (int n = 1; n <= 16; ++n) pv(s, g).rn->vec[static_cast<size_t>(n)] = {7, 7, 7};
  const std::string log = log_of([&] { pf_grad(f, g, part(s), -1, 2); });
  EXPECT_NE(log.find("Unsupported variable type"), std::string::npos);
  EXPECT_EQ(error_state, ERR_INVALID_ARGUMENT);
  EXPECT_EQ(node_vec(s, g, 5), (VEC3{7, 7, 7}));
  EXPECT_EQ(pv(s, g).has_defined, 0);

  // With the any-undefined flag, node 1 undefined takes out the first cell: the nodes only
  // it holds end undefined, the others average their remaining cells.
  Vars[static_cast<size_t>(g)]->any_undef = 1;
  pv(s, f).rn->sca[1] = undef_value;
  pf_grad(f, g, part(s), -1, 0);
  for (int n : {1, 5, 9, 13}) EXPECT_EQ(node_vec(s, g, n), kUndef()) << n;
  for (int n : {2, 3, 4, 6, 16}) expect_vec(node_vec(s, g, n), {2, 3, 4});

  // The magnitude of a vector: |(x, 0, 0)| on x >= 0 has the gradient (1, 0, 0).
  const int w = var(VECTOR, PER_NODE);
  std::vector<VEC3> xs;
  for (int n = 1; n <= 16; ++n) xs.push_back({(*part(s)->coords)[0][static_cast<size_t>(n)], 0, 0});
  node_vectors(s, w, xs);
  const int m = vector_result(s);
  pf_grad(-1, m, part(s), w, 1);
  expect_vec(node_vec(s, m, 6), {1, 0, 0});
}

TEST_F(MeshDerivatives, DivergenceCurlAndShearOfKnownFields) {
  // Divergence of (p x, q y, r z) on tetrahedra: p + q + r at every node.
  const int t = test::tetra_cube_part(1, 2);
  const int v = var(VECTOR, PER_NODE);
  std::vector<VEC3> field;
  for (int n = 1; n <= part(t)->nnode; ++n) {
    const float x = (*part(t)->coords)[0][static_cast<size_t>(n)], y = (*part(t)->coords)[1][static_cast<size_t>(n)],
                z = (*part(t)->coords)[2][static_cast<size_t>(n)];
    field.push_back({2 * x, -3 * y, 5 * z});
  }
  node_vectors(t, v, field);
  const int d = var(SCALAR, PER_NODE);
  values(t, d);
  pf_div(v, d, part(t));
  for (int n = 1; n <= part(t)->nnode; ++n) EXPECT_NEAR(node(t, d, n), 4.0f, 1e-5f) << n;

  // Curl of the rotation w x r, w = (1, 2, 3), on hexa8 cells: 2 w at the nodes; between
  // the cells, each pair's (t x dV) / L averaged over the six sides of an interior cell
  // gives 2 w / 3.
  const int h = test::make_block_part(2, 4, 4, 4);
  const int rot = var(VECTOR, PER_NODE);
  std::vector<VEC3> spin;
  for (int n = 1; n <= part(h)->nnode; ++n) {
    const float x = (*part(h)->coords)[0][static_cast<size_t>(n)], y = (*part(h)->coords)[1][static_cast<size_t>(n)],
                z = (*part(h)->coords)[2][static_cast<size_t>(n)];
    spin.push_back({2 * z - 3 * y, 3 * x - 1 * z, 1 * y - 2 * x});
  }
  node_vectors(h, rot, spin);
  const int c = vector_result(h);
  pf_curl(rot, c, part(h));
  for (int n = 1; n <= part(h)->nnode; ++n) expect_vec(node_vec(h, c, n), {2, 4, 6}, 1e-4f);
  const int ce = vector_result(h, PER_ELEM);
  pf_curl(rot, ce, part(h));
  expect_vec(elem_vec(h, ce, HEXA8, 13), {2.0f / 3, 4.0f / 3, 2.0f}, 1e-4f);
  expect_vec(elem_vec(h, ce, HEXA8, 0), {2.0f / 3, 4.0f / 3, 2.0f}, 1e-4f);

  // Maximum fluid shear with k = 0: mu |a| for the shear (a y, 0, 0), 0 for a rotation.
  const int k = var(SCALAR, PER_NODE), eps = var(SCALAR, PER_NODE);
  node_scalars(h, k, std::vector<float>(64, 0.0f));
  node_scalars(h, eps, std::vector<float>(64, 1.0f));
  struct Case {
    float a, rotation, want;
  } cases[] = {{-4.0f, 0.0f, 0.5f * 4.0f}, {0.0f, 1.0f, 0.0f}};
  for (const Case& q : cases) {
    const int vel = var(VECTOR, PER_NODE);
    std::vector<VEC3> u;
    for (int n = 1; n <= 64; ++n) {
      const float x = (*part(h)->coords)[0][static_cast<size_t>(n)], y = (*part(h)->coords)[1][static_cast<size_t>(n)];
      u.push_back({q.a * y - q.rotation * y, q.rotation * x, 0});
    }
    node_vectors(h, vel, u);
    const int sh = var(SCALAR, PER_NODE);
    values(h, sh);
    pf_max_fluid_shear(sh, -1, vel, k, eps, 0.5f, part(h), 1.0f);
    for (int n = 1; n <= 64; ++n) EXPECT_NEAR(node(h, sh, n), q.want, 1e-4f) << n;
  }
}

TEST_F(MeshDerivatives, ShearStopsAtAZeroDensityWithEveryValueUndefined) {
  const int h = test::make_block_part(1, 3, 3, 2);
  const int vel = var(VECTOR, PER_NODE), k = var(SCALAR, PER_NODE), eps = var(SCALAR, PER_NODE),
            rho = var(SCALAR, PER_NODE);
  node_vectors(h, vel, std::vector<VEC3>(18, VEC3{1, 0, 0}));
  node_scalars(h, k, std::vector<float>(18, 1.0f));
  node_scalars(h, eps, std::vector<float>(18, 1.0f));
  std::vector<float> density(18, 1.0f);
  density[9] = 0.0f;
  node_scalars(h, rho, density);
  for (int location : {PER_NODE, PER_ELEM}) {
    SCOPED_TRACE(location);
    const int sh = var(SCALAR, location);
    values(h, sh);
    // At the nodes the tenth node's density; per element (where node values enter as
    // means) a density constant of 0.
    const int density_var = location == PER_NODE ? rho : -1;
    const std::string log = log_of([&] { pf_max_fluid_shear(sh, density_var, vel, k, eps, 1.0f, part(h), 0.0f); });
    EXPECT_EQ(count_of(log, "Unphysical data, Density value = 0."), 1);
    EXPECT_EQ(error_state, ERR_INVALID_OPTION);
    EXPECT_EQ(pv(h, sh).has_defined, 0);
    EXPECT_EQ(pv(h, sh).has_undefined, 1);
    if (location == PER_NODE) EXPECT_EQ(node(h, sh, 1), undef_value);
    else EXPECT_EQ(elem(h, sh, HEXA8, 0), undef_value);
  }
}

// The node branch takes the 3-D elements on the worker pool: the gradient, divergence and
// curl there are those of the serial run, bit for bit, on a mesh of more than one of its
// blocks, with triangles (taken before the solids) sharing some of the solids' nodes.
TEST_F(MeshDerivatives, NodeBranchOnThePoolIsTheSerialRunBitForBit) {
  const int m = 19;  // 6 m^3 = 41154 tetrahedra
  const int s = test::tetra_cube_part(1, m);
  std::vector<std::vector<int>> floor;
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i)
      floor.push_back({test::cube_node(m, i, j, 0), test::cube_node(m, i + 1, j, 0), test::cube_node(m, i, j + 1, 0)});
  test::add_test_elems(s, TRIA3, floor);
  const int f = var(SCALAR, PER_NODE);
  node_scalars(s, f, test::at_nodes(s, [](double x, double y, double z) { return std::sin(3 * x) + y * z * z; }));
  const int w = var(VECTOR, PER_NODE);
  std::vector<VEC3> field;
  for (float x : test::at_nodes(s, [](double x, double y, double z) { return std::cos(x + 2 * y) * z; }))
    field.push_back({x, x * x, 1.0f / (1.0f + x)});
  node_vectors(s, w, field);
  const int g = vector_result(s);
  const int d = var(SCALAR, PER_NODE);
  values(s, d);
  const int c = vector_result(s);
  auto run = [&](int pool) {
    plat_pool_set_size(pool);
    pf_grad(f, g, part(s), -1, 0);
    pf_div(w, d, part(s));
    pf_curl(w, c, part(s));
    std::vector<float> out;
    for (int n = 1; n <= part(s)->nnode; ++n) {
      const VEC3 a = node_vec(s, g, n), b = node_vec(s, c, n);
      out.insert(out.end(), {a[0], a[1], a[2], node(s, d, n), b[0], b[1], b[2]});
    }
    return out;
  };
  const std::vector<float> serial = run(1);
  const std::vector<float> pooled = run(PLAT_POOL_MAX);
  plat_pool_set_size(PLAT_POOL_MAX);
  ASSERT_EQ(serial.size(), pooled.size());
  EXPECT_EQ(std::memcmp(serial.data(), pooled.data(), serial.size() * sizeof(float)), 0);
  // And the gradient is a gradient: near (3 cos 3x, z^2, 2yz) inside the cube.
  const int mid = test::cube_node(m, m / 2, m / 2, m / 2);
  const float x = (*part(s)->coords)[0][static_cast<size_t>(mid)];
  const float y = (*part(s)->coords)[1][static_cast<size_t>(mid)];
  const float z = (*part(s)->coords)[2][static_cast<size_t>(mid)];
  expect_vec(node_vec(s, g, mid), {3 * std::cos(3 * x), z * z, 2 * y * z}, 0.05f);
}

// The element branches of the gradient and the divergence take their elements on the
// worker pool: the results and their flags are those of the serial run, bit for bit, on a
// tetra cube with triangles on its floor and on a block, with some elements' values
// undefined (they and the neighbours that count only them are left undefined).
TEST_F(MeshDerivatives, ElementBranchOnThePoolIsTheSerialRunBitForBit) {
  for (int mesh = 0; mesh < 2; ++mesh) {
    SCOPED_TRACE(mesh == 0 ? "tetra cube" : "block");
    test::reset_all_state();
    const int m = 19;  // 6 m^3 = 41154 tetrahedra; the block 24^3 = 13824 cells
    int s = -1;
    if (mesh == 0) {
      s = test::tetra_cube_part(1, m);
      std::vector<std::vector<int>> floor;
      for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i)
          floor.push_back(
              {test::cube_node(m, i, j, 0), test::cube_node(m, i + 1, j, 0), test::cube_node(m, i, j + 1, 0)});
      test::add_test_elems(s, TRIA3, floor);
    } else {
      s = test::make_block_part(1, 25, 25, 25);
    }
    const int f = var(SCALAR, PER_ELEM);
    values(s, f);
    const int w = var(VECTOR, PER_ELEM);
    values(s, w);
    for (int t = TRIA3; t <= HEXA20; ++t)
      for (int j = 0; j < part(s)->num_elems[t] || (t == part(s)->cell_type && j < part(s)->num_cells); ++j) {
        const float x = std::sin(0.01f * static_cast<float>(j)) + static_cast<float>(t);
        pv(s, f).re->type[static_cast<size_t>(t)].sca[j][0] = j % 37 == 5 ? undef_value : x;
        pv(s, w).re->type[static_cast<size_t>(t)].vec[j][0] = {j % 41 == 3 ? undef_value : x, x * x, 1.0f / x};
      }
    pv(s, f).has_undefined = pv(s, w).has_undefined = 1;
    const int g = vector_result(s, PER_ELEM);
    const int d = var(SCALAR, PER_ELEM);
    values(s, d);
    auto run = [&](int pool) {
      plat_pool_set_size(pool);
      // The result known to hold undefined values, as after any earlier run: undefined
      // inputs are then passed over.
      var_entry(g)->any_undef = var_entry(d)->any_undef = 1;
      pf_grad(f, g, part(s), -1, 0);
      pf_div(w, d, part(s));
      std::vector<float> out;
      for (int t = TRIA3; t <= HEXA20; ++t) {
        const int n =
            part(s)->structured_kind != 0 ? (t == part(s)->cell_type ? part(s)->num_cells : 0) : part(s)->num_elems[t];
        for (int j = 0; j < n; ++j) {
          const VEC3 v = elem_vec(s, g, t, j);
          out.insert(out.end(), {v[0], v[1], v[2], pv(s, d).re->type[static_cast<size_t>(t)].sca[j][0]});
        }
      }
      out.push_back(static_cast<float>(pv(s, d).has_undefined));
      out.push_back(static_cast<float>(pv(s, g).has_defined));
      out.push_back(static_cast<float>(pv(s, g).has_undefined));
      return out;
    };
    const std::vector<float> serial = run(1);
    const std::vector<float> pooled = run(PLAT_POOL_MAX);
    plat_pool_set_size(PLAT_POOL_MAX);
    ASSERT_EQ(serial.size(), pooled.size());
    EXPECT_GT(serial.size(), 13824u * 3);
    EXPECT_EQ(serial.end()[-1], 1.0f);  // some elements undefined
    EXPECT_EQ(std::memcmp(serial.data(), pooled.data(), serial.size() * sizeof(float)), 0);
  }
}

}  // namespace
}  // namespace varnix
