#include "server/derived/developed_surfaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "server/core/wire.h"
#include "server/derived/created_parts.h"
#include "server/native/variable_loading.h"
#include "server/store/part_arrays.h"
#include "server/store/variables.h"
#include "tests/derived/iso_fixtures.h"

namespace varnix {
namespace {

using test::add_test_elems;
using test::make_test_part;

constexpr double kPi = 3.14159265358979;

struct DevArgs {
  std::vector<float> origin{0, 0, 0}, axis{0, 0, 1}, seam{1, 0, 0};
  int projection = 1, aline = 0;
  float f1 = 1, f2 = 1;
  int number = 20, parent = 1;
};

class DevelopedSurfaces : public test::IsoLinkCase {
 protected:
  // "devsurf" as the client sends it, with a sentinel the handler must leave unread.
  int devsurf(const DevArgs& a) {
    const int c = pair->peer();
    ccsfar(c, a.origin.data(), static_cast<int>(a.origin.size()));
    ccsfar(c, a.axis.data(), static_cast<int>(a.axis.size()));
    ccsfar(c, a.seam.data(), static_cast<int>(a.seam.size()));
    ccsint(c, a.projection);
    ccsint(c, a.aline);
    ccsflt(c, a.f1);
    ccsflt(c, a.f2);
    ccsint(c, a.number);
    ccsint(c, a.parent);
    ccsint(c, 4242);
    dev_surf_comm();
    int reply = 0, sentinel = 0;
    ccrint(c, 1, &reply);
    ccrint(pair->server(), 1, &sentinel);
    EXPECT_EQ(sentinel, 4242);
    return reply;
  }

  // A full cylinder of radius 1 about z: `around` columns of quads, their nodes at angles
  // offset + k 2pi/around, two rings z = 0 and z = 1.
  static int cylinder(int number, int around, double offset) {
    std::vector<std::array<float, 3>> xyz;
    for (int ring = 0; ring < 2; ++ring)
      for (int k = 0; k < around; ++k) {
        const double t = offset + 2 * kPi * k / around;
        xyz.push_back({static_cast<float>(std::cos(t)), static_cast<float>(std::sin(t)), static_cast<float>(ring)});
      }
    const int s = make_test_part(number, xyz, 2);
    std::vector<std::vector<int>> rows;
    for (int k = 0; k < around; ++k) {
      const int a = k + 1, b = (k + 1) % around + 1;
      rows.push_back({a, b, b + around, a + around});
    }
    add_test_elems(s, QUAD4, rows);
    return s;
  }

  // Signed areas of every surface element of the mapped part (shoelace over its corners).
  static std::vector<double> signed_areas(int number) {
    const PART& p = *part(number);
    std::vector<double> out;
    for (int t : {TRIA3, QUAD4}) {
      const int k = t == TRIA3 ? 3 : 4;
      for (int e = 0; e < p.num_elems[t]; ++e) {
        double a = 0;
        const int32_t* r = (*p.ele_con[t])[e];
        for (int i = 0; i < k; ++i) {
          const auto u = test::node_xyz(part_slot(number), r[i]), w = test::node_xyz(part_slot(number), r[(i + 1) % k]);
          a += static_cast<double>(u[0]) * w[1] - static_cast<double>(w[0]) * u[1];
        }
        out.push_back(a / 2);
      }
    }
    return out;
  }
};

TEST_F(DevelopedSurfaces, ACylinderCrossingTheSeamUnrollsIntoOneBandOfOneWinding) {
  cylinder(1, 8, kPi / 8);
  ASSERT_EQ(devsurf({}), 1);
  const PART& d = *part(20);
  EXPECT_EQ(d.part_type, part_type_code::DEVELOPED_SURFACE);
  EXPECT_STREQ(d.description, "developed surface");
  EXPECT_EQ(d.dimension_state, 1);
  // The crossing quad is cut along its bottom, top and diagonal: three pairs X, X'.
  EXPECT_EQ(d.nnode, 16 + 6);
  EXPECT_EQ(New_nodes.size(), 3u);
  double lo = 1e9, hi = -1e9;
  for (int n = 1; n <= d.nnode; ++n) {
    lo = std::min(lo, static_cast<double>(test::node_xyz(part_slot(20), n)[0]));
    hi = std::max(hi, static_cast<double>(test::node_xyz(part_slot(20), n)[0]));
    EXPECT_EQ(test::node_xyz(part_slot(20), n)[2], 0.0f);
  }
  // Projection 1: x = (theta' - theta min) R; the pair of each cut edge at 0 and at 2 pi.
  EXPECT_NEAR(hi - lo, 2 * kPi, 1e-5);
  EXPECT_NEAR(lo, -kPi / 8, 1e-5);
  for (size_t k = 0; k < New_nodes.size(); ++k) {
    EXPECT_NEAR(test::node_xyz(part_slot(20), New_nodes[k])[0], lo, 1e-5);
    EXPECT_NEAR(test::node_xyz(part_slot(20), Dup_nodes[k])[0], hi, 1e-5);
  }
  const std::vector<double> areas = signed_areas(20);
  double total = 0;
  for (double a : areas) {
    EXPECT_GT(a * areas[0], 0.0) << "an element turned over";
    total += a;
  }
  // No overlap: the areas fill the band 2 pi x 1 exactly once.
  EXPECT_NEAR(std::fabs(total), 2 * kPi, 1e-4);
  // The recipe holds the request's words.
  const created_part_recipe* r = created_part_recipe_of(20);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, 19);
  EXPECT_EQ(r->parents, std::vector<int>{1});
  EXPECT_EQ(r->iparam[0], 1);
  EXPECT_EQ(r->fparam[0], 1.0f);
  EXPECT_EQ(created_part_count, 1);
}

TEST_F(DevelopedSurfaces, ProjectionsGiveTheirPlanarCoordinates) {
  // One quad of a cylinder r = 2 from 0.5 to 1.0 rad, z 1 to 3: no seam crossed, copied whole.
  std::vector<std::array<float, 3>> xyz;
  for (float z : {1.0f, 3.0f})
    for (double t : {0.5, 1.0})
      xyz.push_back({static_cast<float>(2 * std::cos(t)), static_cast<float>(2 * std::sin(t)), z});
  const int s = make_test_part(1, xyz, 2);
  add_test_elems(s, QUAD4, {{1, 2, 4, 3}});
  struct Case {
    int projection;
    float x, y;  // of node 4 (theta 1.0, z 3), f1 = 2, f2 = 3
  } cases[] = {{0, 0, 2}, {1, 0.5f * 2 * 2, 2 * 3}, {2, 2 * 2, 0.5f * 2 * 3}, {4, 2 * 2, 0}, {5, 0.5f * 2 * 2, 0}};
  int number = 20;
  for (const Case& c : cases) {
    DevArgs a;
    a.projection = c.projection;
    a.f1 = 2;
    a.f2 = 3;
    a.number = number;
    ASSERT_EQ(devsurf(a), 1) << c.projection;
    const auto p = test::node_xyz(part_slot(number), 4);
    EXPECT_NEAR(p[0], c.x, 1e-5) << c.projection;
    EXPECT_NEAR(p[1], c.y, 1e-5) << c.projection;
    EXPECT_EQ(part(number)->nnode, 4);
    ++number;
  }
}

TEST_F(DevelopedSurfaces, AFanAroundAPoleBecomesAStripOfQuadsWithOnePoleCopyPerNeighbour) {
  std::vector<std::array<float, 3>> xyz = {{0, 0, 1}};
  for (int k = 0; k < 6; ++k) {
    const double t = kPi / 6 + 2 * kPi * k / 6;
    xyz.push_back({static_cast<float>(std::cos(t)), static_cast<float>(std::sin(t)), 0});
  }
  const int s = make_test_part(1, xyz, 2);
  std::vector<std::vector<int>> fan;
  for (int k = 0; k < 6; ++k) fan.push_back({1, k + 2, (k + 1) % 6 + 2});
  add_test_elems(s, TRIA3, fan);
  ASSERT_EQ(devsurf({}), 1);
  const PART& d = *part(20);
  EXPECT_EQ(d.num_elems[TRIA3], 0);
  EXPECT_EQ(d.num_elems[QUAD4], 7);  // the crossing triangle gives two
  // Six neighbour copies, the pole itself with X and its duplicate with X'.
  EXPECT_EQ(d.num_undev_vertex, 8);
  for (int i = 1; i < d.num_undev_vertex; ++i)
    EXPECT_LT(d.undev_vertex[0][static_cast<size_t>(i - 1)], d.undev_vertex[0][static_cast<size_t>(i)]);
  // Every pole copy lands on the axis line r = 0 of projection 5 (y = dr * f2 with r min 0).
  for (int k = 0; k < d.num_undev_vertex; ++k) {
    const int n = static_cast<int>(d.undev_vertex[0][static_cast<size_t>(k)]);
    EXPECT_NEAR(d.undev_coords[0][static_cast<size_t>(n)], 0.0f, 1e-6);
  }
  const std::vector<double> areas = signed_areas(20);
  for (double a : areas) EXPECT_GE(a * areas[0], 0.0);
}

TEST_F(DevelopedSurfaces, RefusalsReplyMinusOneAndChangeNothing) {
  cylinder(1, 8, kPi / 8);
  test::hexa_grid_part(2, 1);
  part(2)->dimension_state = 0;
  const int bars = make_test_part(3, {{1, 0, 0}, {1, 0, 1}, {2, 0, 2}});
  add_test_elems(bars, BAR2, {{1, 2}});
  add_test_elems(bars, TRIA3, {{1, 2, 3}});
  struct Case {
    const char* what;
    DevArgs a;
  };
  std::vector<Case> cases(6);
  cases[0] = {"unknown parent", {}};
  cases[0].a.parent = 9;
  cases[1] = {"volume parent", {}};
  cases[1].a.parent = 2;
  cases[2] = {"unknown a-line", {}};
  cases[2].a.projection = 3;
  cases[2].a.aline = 44;
  cases[3] = {"a-line not 1D", {}};
  cases[3].a.projection = 3;
  cases[3].a.aline = 3;
  cases[4] = {"seam along the axis", {}};
  cases[4].a.seam = {0, 0, 2};
  cases[5] = {"two values for the origin", {}};
  cases[5].a.origin = {0, 0};
  for (const Case& c : cases) {
    EXPECT_EQ(devsurf(c.a), -1) << c.what;
    EXPECT_LT(part_slot(20), 0) << c.what;
    EXPECT_EQ(created_part_recipe_of(20), nullptr) << c.what;
    EXPECT_EQ(created_part_count, 0) << c.what;
  }
}

TEST_F(DevelopedSurfaces, AGeneralQuadricClipIsNotDeveloped) {
  cylinder(1, 8, kPi / 8);
  created_part_store[1] = std::make_unique<created_part_recipe>();
  created_part_store[1]->kind = part_type_code::CLIP_GENERAL;
  testing::internal::CaptureStderr();
  EXPECT_EQ(devsurf({}), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Developed part type(CLIP_GENERAL) NOT implemented."),
            std::string::npos);
  EXPECT_LT(part_slot(20), 0);
}

TEST_F(DevelopedSurfaces, ACylinderClipTakesItsRadiusAndANumberInUseTakesTheNewRecipe) {
  cylinder(1, 8, kPi / 8);
  created_part_store[1] = std::make_unique<created_part_recipe>();
  created_part_store[1]->kind = part_type_code::CLIP_CYLINDER;
  created_part_store[1]->fparam[0] = 3.0f;
  DevArgs a;
  a.projection = 0;
  ASSERT_EQ(devsurf(a), 1);
  // Projection 0 of a cylinder clip: r = R everywhere, so x = 0 for every node.
  for (int n = 1; n <= part(20)->nnode; ++n) EXPECT_EQ(test::node_xyz(part_slot(20), n)[0], 0.0f);
  const test::BuiltImage before = test::built_image(20);
  a.projection = 1;
  EXPECT_EQ(devsurf(a), 1);
  EXPECT_EQ(created_part_recipe_of(20)->iparam[0], 1);
  EXPECT_EQ(created_part_count, 1);
  EXPECT_TRUE(test::built_image(20) == before);  // rebuilt later, by the recompute engine
}

TEST_F(DevelopedSurfaces, ReplayWithTheStoredWordsEqualsCreate) {
  const int s = cylinder(1, 8, kPi / 8);
  ASSERT_EQ(devsurf({}), 1);
  const test::BuiltImage made = test::built_image(20);
  created_part_recipe& r = *created_part_recipe_of(20);
  auto replay = [&] {
    float o[3], ax[3], se[3];
    std::copy(r.points.begin(), r.points.begin() + 3, o);
    std::copy(r.points.begin() + 3, r.points.begin() + 6, ax);
    std::copy(r.points.begin() + 6, r.points.begin() + 9, se);
    return dev_surf_part(r.parents[0], 20, r.iparam[1], r.iparam[0] & 0xffff, r.fparam[0], r.fparam[1], o, ax, se);
  };
  ASSERT_EQ(replay(), 1);
  EXPECT_TRUE(test::built_image(20) == made);
  // After the parent moved up by 1 the band moves with it... and projection 1 keeps
  // z - z min, so the replayed part is the same band again.
  for (int n = 1; n <= 16; ++n) (*Parts[static_cast<size_t>(s)]->coords)[2][static_cast<size_t>(n)] *= 2.0f;
  ASSERT_EQ(replay(), 1);
  double top = 0;
  for (int n = 1; n <= part(20)->nnode; ++n)
    top = std::max(top, static_cast<double>(test::node_xyz(part_slot(20), n)[1]));
  EXPECT_NEAR(top, 2.0, 1e-6);
}

TEST_F(DevelopedSurfaces, VectorsTurnIntoThePlanesFrame) {
  const int v = test::iso_variable(VECTOR, PER_NODE);
  const int s = cylinder(1, 8, kPi / 8);
  // A radial vector plus one along the axis: c0 (normal) = +-1, c1 (circumferential) = 0,
  // c2 (meridional) = 2 by projection 1's table (c1, c2, c0).
  test::node_vector(s, v, [](const test::XYZ& p) { return VEC3{p[0], p[1], 2.0f}; });
  ASSERT_EQ(devsurf({}), 1);
  const PVAR* pv = values_of(part(20), v);
  ASSERT_NE(pv, nullptr);
  for (int n = 1; n <= part(20)->nnode; ++n) {
    const VEC3& m = pv->rn->vec[static_cast<size_t>(n)];
    EXPECT_NEAR(m[0], 0.0f, 1e-4) << n;
    EXPECT_NEAR(m[1], 2.0f, 1e-4) << n;
    // A cut node's vector is interpolated between neighbours pi / 4 apart.
    EXPECT_NEAR(std::fabs(m[2]), n <= 16 ? 1.0f : std::cos(kPi / 8), 1e-4) << n;
  }
}

// A profile line in the x-z plane, its bars running from high z to low: from its lower end
// (r, z) = (1, 0), (1, 1), (1, 2), (1.5, 2), (2, 2.03), (2, 3), (2, 4). The radial stretch
// at z = 2 is widened over the node 1.5 % above it and one position beyond.
int profile_line(int number) {
  const float rz[7][2] = {{1, 0}, {1, 1}, {1, 2}, {1.5f, 2}, {2, 2.03f}, {2, 3}, {2, 4}};
  std::vector<std::array<float, 3>> xyz;
  for (int k = 6; k >= 0; --k) xyz.push_back({rz[k][0], 0, rz[k][1]});
  const int s = make_test_part(number, xyz);
  add_test_elems(s, BAR2, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}});
  return s;
}

TEST_F(DevelopedSurfaces, TheALineRunsFromItsLowerEndWithItsFlatRunsWidened) {
  const int s = profile_line(5);
  const float origin[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
  ASSERT_EQ(store_aline_coords(s, origin, axis), 1);
  ASSERT_EQ(Aseg_indx.size(), 8u);
  EXPECT_EQ(Aseg_indx[1], 7);  // reversed: position 1 is the lower end
  EXPECT_EQ(Aseg_indx[7], 1);
  ASSERT_EQ(aline_flat_runs.size(), 1u);
  EXPECT_EQ(aline_flat_runs[0].first, 2);
  EXPECT_EQ(aline_flat_runs[0].last, 6);
  const double total = 3.5 + std::sqrt(0.25 + 0.03 * 0.03) + 0.97;
  struct Case {
    float r, z;
    double m;
    int by_radius;
  } cases[] = {
      {1, -1, 0, 0},        // below the first node: the first segment, m = 0
      {2, 5, total, 0},     // above the last: the last segment, the whole length
      {1.25f, 2, 2.25, 1},  // on the radial stretch m follows the radius
      {1, 0.5f, 0.5, 0},    // on a plain segment by z
  };
  for (const Case& c : cases) {
    int a = 0, b = 0;
    get_aseg_indices(s, c.r, c.z, &a, &b);
    EXPECT_EQ(aseg_by_radius, c.by_radius) << c.r << " " << c.z;
    EXPECT_NEAR(aline_m_at(s, a, b, c.r, c.z), c.m, 1e-5) << c.r << " " << c.z;
  }
  ASSERT_EQ(store_aline_dirvec(s), 1);
  EXPECT_NEAR(part(5)->undev_snorms[2][7], 1.0f, 1e-6);  // straight up from the lower end
  EXPECT_NEAR(part(5)->undev_snorms[0][5], 1.0f, 1e-6);  // outward along the stretch
}

TEST_F(DevelopedSurfaces, TheMThetaProjectionMeasuresAlongTheALine) {
  cylinder(1, 8, kPi / 8);
  profile_line(5);
  DevArgs a;
  a.projection = 3;
  a.aline = 5;
  ASSERT_EQ(devsurf(a), 1);
  double lo = 1e9, hi = -1e9;
  for (int n = 1; n <= part(20)->nnode; ++n) {
    const auto p = test::node_xyz(part_slot(20), n);
    // Along the a-line's first segment, a straight line up from z = 0, m is the height.
    EXPECT_NEAR(p[0], part(20)->undev_coords[2][static_cast<size_t>(n)], 1e-5) << n;
    lo = std::min(lo, static_cast<double>(p[1]));
    hi = std::max(hi, static_cast<double>(p[1]));
  }
  EXPECT_NEAR(hi - lo, 2 * kPi, 1e-4);
  EXPECT_TRUE(Aseg_indx.empty());  // freed at the end of the build
}

TEST_F(DevelopedSurfaces, AVectorLoadedAfterTheBuildIsMappedThroughTheRecipe) {
  const int v = test::iso_variable(VECTOR, PER_NODE);
  cylinder(1, 8, kPi / 8);
  ASSERT_EQ(devsurf({}), 1);
  // The loader has just put the vector into the developed part.
  test::node_vector(part_slot(20), v, [](const test::XYZ&) { return VEC3{0, 0, 3}; });
  ASSERT_EQ(update_aline_vectors(part(20), v, 0), 0);
  const PVAR* pv = values_of(part(20), v);
  for (int n = 1; n <= part(20)->nnode; ++n) {
    // Along the axis: meridional only, c2 = 3 in y for projection 1.
    const VEC3& m = pv->rn->vec[static_cast<size_t>(n)];
    EXPECT_NEAR(m[0], 0.0f, 1e-5);
    EXPECT_NEAR(m[1], 3.0f, 1e-5);
    EXPECT_NEAR(m[2], 0.0f, 1e-5);
  }
}

}  // namespace
}  // namespace varnix
