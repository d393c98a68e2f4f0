#include "server/kernels/part_measure.h"

#include <cmath>

#include "server/kernels/element_measures.h"
#include "server/store/borders.h"
#include "server/store/iblanking.h"
#include "tests/kernels/kernel_fixture.h"
#include "tests/kernels/mesh_fixtures.h"
#include "tests/store/block_fixtures.h"

namespace varnix {
namespace {

using test::KernelTest;

struct Measures {
  float volume, area, length, border_area, feature_length;
};

Measures measure(int slot, int kind) {
  Measures m{-1, -1, -1, -1, -1};
  pf_measure(Parts[static_cast<size_t>(slot)].get(), 0, &m.volume, &m.area, &m.length, &m.border_area,
             &m.feature_length, kind);
  return m;
}

class PartMeasure : public KernelTest {};

TEST_F(PartMeasure, VolumesOfCubesPyramidsAndPrisms) {
  struct Case {
    const char* what;
    int slot;
    float want;
  };
  int number = 1;
  const float h = 3.0f;
  // A right pyramid over the square of side 2 (apex at height h): the one-point rule at
  // (0, 0, -0.5) gives 0.75 h, not the exact 4 h / 3.
  const int pyramid = test::make_test_part(number++, {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 0, h}}, 0);
  test::add_test_elems(pyramid, PYRAMID5, {{1, 2, 3, 4, 5}});
  // A straight prism over the triangle of legs 2 and 1, 3 high: exact.
  const int prism =
      test::make_test_part(number++, {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 3}, {2, 0, 3}, {0, 1, 3}}, 0);
  test::add_test_elems(prism, PENTA6, {{1, 2, 3, 4, 5, 6}});
  const Case cases[] = {
      {"one hexa8", test::hexa_cube_part(number++), 1.0f},
      {"a mirrored hexa8", test::hexa_cube_part(number++, true), 1.0f},
      {"six tetra4", test::tetra_cube_part(number++, 1), 1.0f},
      {"48 tetra4", test::tetra_cube_part(number++, 2, 2.0f), 8.0f},
      {"a block of hexa8 cells", test::make_block_part(number++, 3, 3, 3), 8.0f},
      {"a pyramid5", pyramid, 0.75f * h},
      {"a penta6", prism, 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Measures m = measure(c.slot, MEASURE_VOLUME);
    EXPECT_NEAR(m.volume, c.want, 2e-6f * c.want);
    EXPECT_EQ(m.area, 0.0f);
    EXPECT_EQ(m.length, 0.0f);
  }
  // A fully blanked block has no volume; a kind that is none leaves every output 0.
  const int blanked = test::make_block_part(number++, 3, 3, 3, true);
  for (auto& r : *part(blanked)->iblank) r.cell_code = CELL_ABSENT;
  EXPECT_EQ(measure(blanked, MEASURE_VOLUME).volume, 0.0f);
  const Measures none = measure(cases[0].slot, 3);
  EXPECT_EQ(none.volume + none.area + none.length + none.border_area + none.feature_length, 0.0f);
}

TEST_F(PartMeasure, AreasOfSurfacesAndOfAVolumePartsBorder) {
  const int cube = test::hexa_cube_part(1);
  EXPECT_EQ(measure(cube, MEASURE_AREA).border_area, 0.0f);  // no border built yet
  ASSERT_EQ(build_border_hash(cube), 1);
  const Measures m = measure(cube, MEASURE_AREA);
  EXPECT_EQ(m.area, 0.0f);
  EXPECT_NEAR(m.border_area, 6.0f, 1e-6f);
  // A quadratic face measures the polygon through its corners and mid-side nodes.
  for (int type : {TRIA3, TRIA6, QUAD4, QUAD8}) {
    const int s = test::affine_element_part(2 + type, type, test::kPlaneMap);
    const double det = 0.8 * 0.9 - 0.3 * 0.2;
    const double natural = type <= TRIA6 ? 0.5 : 4.0;
    EXPECT_NEAR(measure(s, MEASURE_AREA).area, det * natural, 1e-6) << element_type_keyword(type);
  }
}

TEST_F(PartMeasure, LengthsOfBarChainsAndOfCurvedBars) {
  const int s = test::make_test_part(1, {{0, 0, 0}, {3, 4, 0}, {3, 4, 2}, {10, 0, 0}, {5, 0, 0}, {5, 3, 0}}, 1);
  test::add_test_elems(s, BAR2, {{1, 2}, {2, 3}});
  EXPECT_NEAR(measure(s, MEASURE_LENGTH).length, 7.0f, 1e-6f);
  // A bar3 lists end, mid node, end: a mid node on the chord gives the chord.
  test::add_test_elems(s, BAR3, {{1, 5, 4}});
  EXPECT_NEAR(measure(s, MEASURE_LENGTH).length, 17.0f, 1e-5f);
  // Off the chord, the nine-interval trapezoid value lies a little above the arc.
  const int arc = test::make_test_part(2, {{-1, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1);
  test::add_test_elems(arc, BAR3, {{1, 3, 2}});
  const double exact = std::sqrt(5.0) + std::asinh(2.0) / 2.0;  // y = 1 - x^2 over [-1, 1]
  const float got = measure(arc, MEASURE_LENGTH).length;
  EXPECT_GT(got, exact);
  EXPECT_LT(got, exact * 1.01);
}

TEST(ElementMeasures, SplitsOfEveryVolumeTypeAddUpToItsVolume) {
  // Each type's natural element under one affine map: the tetrahedra of its split fill it.
  const double det = 0.5 * (0.6 * 0.7 + 0.1 * 0.1) - 0.1 * (0.1 * 0.7 + 0.1 * 0.05) + 0.05 * (0.1 * 0.1 - 0.6 * 0.05);
  const double natural[15] = {0, 0, 0, 0, 0, 0, 0, 1.0 / 6, 1.0 / 6, 8.0 / 3, 8.0 / 3, 1.0, 1.0, 8.0, 8.0};
  for (int type = TETRA4; type <= HEXA20; ++type) {
    Point3 p[20];
    for (int i = 0; i < nodes_per_element[type]; ++i)
      for (size_t r = 0; r < 3; ++r) {
        p[i][r] = test::kSolidMap[r][0];
        for (size_t c = 0; c < 3; ++c) p[i][r] += test::kSolidMap[r][c + 1] * natural_node_coords[type][i + 1][c];
      }
    EXPECT_NEAR(elem_volume_by_tets(type, p), det * natural[type], 1e-12) << element_type_keyword(type);
  }
}

}  // namespace
}  // namespace varnix

namespace varnix {
namespace {

class SurfaceIntegrand : public test::KernelTest {};

TEST_F(SurfaceIntegrand, AreaTimesTheScalarAtTheCentroid) {
  // A 2 x 1 quad4 with f = x (3 at its centroid), a degenerate triangle, and a quad cell
  // block.
  const int s = test::make_test_part(1, {{2, 0, 0}, {4, 0, 0}, {4, 1, 0}, {2, 1, 0}, {9, 0, 0}});
  test::add_test_elems(s, QUAD4, {{1, 2, 3, 4}});
  test::add_test_elems(s, TRIA3, {{1, 2, 5}});
  const int f = var(SCALAR, PER_NODE);
  node_scalars(s, f, {2, 4, 4, 2, 9});
  EXPECT_NEAR(scalar_surf_integral_one_elem(1, f, QUAD4, 0, 0), 2.0 * 3.0, 1e-6);
  EXPECT_EQ(scalar_surf_integral_one_elem(1, f, TRIA3, 0, 0), 0.0);
  EXPECT_EQ(scalar_surf_integral_one_elem(7, f, QUAD4, 0, 0), static_cast<double>(undef_value));
  const int other = var(SCALAR, PER_NODE);
  EXPECT_EQ(scalar_surf_integral_one_elem(1, other, QUAD4, 0, 0), static_cast<double>(undef_value));
  const int b = test::make_block_part(2, 3, 2, 1);
  const int e = var(SCALAR, PER_ELEM);
  values(b, e);
  pv(b, e).re->type[QUAD4].sca[1][0] = 5.0f;
  EXPECT_NEAR(scalar_surf_integral_one_elem(2, e, QUAD4, 1, 1), 5.0, 1e-6);
}

}  // namespace
}  // namespace varnix
