#include "server/derived/elevated_surfaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "server/core/wire.h"
#include "server/derived/created_parts.h"
#include "server/store/option_values.h"
#include "server/store/variables.h"
#include "tests/derived/iso_fixtures.h"

namespace varnix {
namespace {

using test::add_test_elems;
using test::iso_variable;
using test::make_test_part;
using test::XYZ;

class ElevatedSurfaces : public test::IsoLinkCase {
 protected:
  // Part 1: a flat 2 x 2 quad4 grid at z = 0, nodes n = 1 + i + 3 j at (i, j, 0), its quads
  // counter-clockwise seen from +z. Variables: node scalar 2, node vector, element scalar.
  void SetUp() override {
    IsoLinkCase::SetUp();
    two = iso_variable(SCALAR, PER_NODE);
    vec = iso_variable(VECTOR, PER_NODE);
    per_elem = iso_variable(SCALAR, PER_ELEM);
    std::vector<XYZ> xyz;
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) xyz.push_back({float(i), float(j), 0});
    const int s = make_test_part(1, xyz);
    add_test_elems(s, QUAD4, {{1, 2, 5, 4}, {2, 3, 6, 5}, {4, 5, 8, 7}, {5, 6, 9, 8}});
    test::node_scalar(s, two, [](const XYZ&) { return 2.0f; });
    test::node_vector(s, vec, [](const XYZ&) { return VEC3{3, 4, -1}; });
    test::elem_values(s, per_elem, [](int, int e) { return VEC3{float(e + 1), 0, 0}; });
  }
  int elevsurf(int source, int variable, int walls, int with_surface, std::vector<float> f, std::vector<int> parts,
               int number, int n = -1) {
    const int c = pair->peer();
    for (int x : {source, variable, walls, with_surface}) ccsint(c, x);
    for (float x : f) ccsflt(c, x);
    ccsint(c, n >= 0 ? n : static_cast<int>(parts.size()));
    ccsiar(c, parts.data(), static_cast<int>(parts.size()));
    ccsint(c, number);
    elev_surf_comm();
    int status = 0;
    EXPECT_EQ(ccrint(c, 1, &status), 0);
    EXPECT_EQ(pair->pending_bytes(), 0);
    return status;
  }
  static XYZ at(int number, int node) { return test::node_xyz(part_slot(number), node); }
  // z of the surface node above (x, y): the surface numbers its nodes in element order.
  static float z_at(int number, float x, float y) {
    const PART& p = *part(number);
    for (int i = 1; i <= p.nnode; ++i)
      if (at(number, i)[0] == x && at(number, i)[1] == y) return at(number, i)[2];
    ADD_FAILURE() << "no node at " << x << ", " << y;
    return 0.0f;
  }
  int two = 0, vec = 0, per_elem = 0;
};

TEST_F(ElevatedSurfaces, AFlatQuadPartRisesAlongItsNormal) {
  ASSERT_EQ(elevsurf(ELEVATE_SCALAR, two, 0, 0, {0, 0, 0, 1, 0}, {1, 77}, 10), 1);
  const PART& e = *part(10);
  EXPECT_EQ(e.part_type, part_type_code::ELEVATED_SURFACE);
  EXPECT_STREQ(e.description, "elevated_surface");
  ASSERT_EQ(e.nnode, 9);
  EXPECT_EQ(e.num_elems[QUAD4], 4);
  for (int i = 1; i <= 9; ++i) EXPECT_FLOAT_EQ(z_at(10, at(1, i)[0], at(1, i)[1]), 2.0f);
  EXPECT_EQ(e.va[static_cast<size_t>(per_elem)]->re->type[QUAD4].sca[3][0], 4.0f);
  const created_part_recipe* r = created_part_recipe_of(10);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, part_type_code::ELEVATED_SURFACE);
  EXPECT_EQ(r->parents, (std::vector<int>{1}));
  EXPECT_EQ(std::vector<int>(r->iparam.begin(), r->iparam.begin() + 4), (std::vector<int>{0, two, 0, 0}));
  EXPECT_EQ(r->fparam[3], 1.0f);

  // Replaying the recipe gives the same part; naming the part again only changes the recipe.
  const test::BuiltImage made = test::built_image(10);
  ASSERT_EQ(elev_surf(r->parent_count, r->parents.data(), 10, r->iparam[0], r->iparam[1], r->iparam[2], r->iparam[3],
                      r->fparam[0], r->fparam[1], r->fparam[2], r->fparam[3], r->fparam[4]),
            1);
  EXPECT_EQ(test::built_image(10), made);
  ASSERT_EQ(elevsurf(ELEVATE_SCALAR, two, 0, 0, {0, 0, 0, 3, 0}, {1}, 10), 1);
  EXPECT_FLOAT_EQ(z_at(10, 1, 1), 2.0f);
  EXPECT_EQ(created_part_recipe_of(10)->fparam[3], 3.0f);
  EXPECT_EQ(created_part_count, 1);
}

TEST_F(ElevatedSurfaces, HeightsFromEverySource) {
  struct Case {
    int source;
    int variable;
    float dir[3];
    float scale, offset;
    float x, y, z;
  };
  const int v2 = two, vv = vec, ve = per_elem;
  const Case cases[] = {
      {ELEVATE_SCALAR, v2, {0, 0, 0}, 2, 1, 1, 1, 6.0f},              // 2 x (2 + 1)
      {ELEVATE_VECTOR, vv, {0, 0, 0}, 1, 0, 1, 1, std::sqrt(26.0f)},  // |(3, 4, -1)|
      {ELEVATE_VECTOR, vv, {0, 0, 1}, 1, 0, 1, 1, -1.0f},             // against the normal
      {ELEVATE_COORDS, v2, {0, 0, 0}, 1, 0, 2, 2, std::sqrt(8.0f)},   // the distance from 0
      {ELEVATE_COORDS, v2, {1, 0, 0}, 1, 0, 2, 2, 2.0f},
      {ELEVATE_SCALAR, ve, {0, 0, 0}, 1, 0, 1, 1, 2.5f},  // the mean of the four elements first
      {ELEVATE_SCALAR, ve, {0, 0, 0}, 1, 0, 0, 0, 1.0f},
  };
  int number = 20;
  for (const Case& k : cases) {
    SCOPED_TRACE(number);
    const int parts[1] = {1};
    ASSERT_EQ(elev_surf(1, parts, number, k.source, k.variable, 0, 0, k.dir[0], k.dir[1], k.dir[2], k.scale, k.offset),
              1);
    EXPECT_NEAR(z_at(number, k.x, k.y), k.z, 1e-5f);
    ++number;
  }
}

TEST_F(ElevatedSurfaces, SideWallsHangFromTheBorder) {
  // One quad per border edge of the quad4 part; its own bar gets none (but its nodes, in
  // the border, their unmoved copies).
  add_test_elems(part_slot(1), BAR2, {{1, 5}});
  ASSERT_EQ(elevsurf(ELEVATE_SCALAR, two, 1, 1, {0, 0, 0, 1, 0}, {1}, 10), 1);
  const PART& w = *part(10);
  EXPECT_EQ(w.nnode, 9 + 9);
  ASSERT_EQ(w.num_elems[QUAD4], 4 + 8);
  EXPECT_EQ(w.num_elems[BAR2], 0);
  const int32_t* q = (*w.ele_con[QUAD4])[4];
  EXPECT_FLOAT_EQ(at(10, q[0])[2], 2.0f);
  EXPECT_FLOAT_EQ(at(10, q[1])[2], 2.0f);
  EXPECT_FLOAT_EQ(at(10, q[2])[2], 0.0f);
  EXPECT_FLOAT_EQ(at(10, q[3])[2], 0.0f);
  EXPECT_EQ(at(10, q[0])[0], at(10, q[3])[0]);
  // The wall carries the value of the element its edge bounds.
  EXPECT_GE(w.va[static_cast<size_t>(per_elem)]->re->type[QUAD4].sca[4][0], 1.0f);

  // Walls only: the wall quads alone, over all the elevated nodes; the scratch part is gone.
  const int before = part_count;
  ASSERT_EQ(elevsurf(ELEVATE_SCALAR, two, 1, 0, {0, 0, 0, 1, 0}, {1}, 11), 1);
  EXPECT_EQ(part_count, before + 1);
  EXPECT_EQ(part_slot(0), -1);
  EXPECT_EQ(part(11)->nnode, 18);
  EXPECT_EQ(part(11)->num_elems[QUAD4], 8);
  EXPECT_FLOAT_EQ(at(11, 5)[2], 2.0f);  // an elevated surface node
  // Its replay, through the scratch part again, gives the same part.
  const test::BuiltImage walls = test::built_image(11);
  const created_part_recipe* r = created_part_recipe_of(11);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(elev_surf(r->parent_count, r->parents.data(), 11, r->iparam[0], r->iparam[1], r->iparam[2], r->iparam[3],
                      r->fparam[0], r->fparam[1], r->fparam[2], r->fparam[3], r->fparam[4]),
            1);
  EXPECT_EQ(test::built_image(11), walls);
  EXPECT_EQ(part_count, before + 1);

  // A quad8: two wall quads per edge, one per half.
  const int s =
      make_test_part(2, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}});
  add_test_elems(s, QUAD8, {{1, 2, 3, 4, 5, 6, 7, 8}});
  test::node_scalar(s, two, [](const XYZ&) { return 2.0f; });
  ASSERT_EQ(elevsurf(ELEVATE_SCALAR, two, 1, 1, {0, 0, 0, 1, 0}, {2}, 12), 1);
  EXPECT_EQ(part(12)->num_elems[QUAD8], 1);
  EXPECT_EQ(part(12)->num_elems[QUAD4], 8);
  EXPECT_EQ(part(12)->nnode, 16);
}

TEST_F(ElevatedSurfaces, UndefinedHeightsVolumesAndRefusals) {
  // An undefined height drops the elements of its node.
  Parts[static_cast<size_t>(part_slot(1))]->va[static_cast<size_t>(two)]->rn->sca[1] = undef_value;
  const int parts[1] = {1};
  ASSERT_EQ(elev_surf(1, parts, 10, ELEVATE_SCALAR, two, 0, 0, 0, 0, 0, 1, 0), 1);
  EXPECT_EQ(part(10)->num_elems[QUAD4], 3);

  // One volume part refuses the whole list; a part without the variable is passed over.
  test::hexa_grid_part(3, 1);
  EXPECT_EQ(elevsurf(ELEVATE_SCALAR, two, 0, 0, {0, 0, 0, 1, 0}, {1, 3}, 11), -1);
  EXPECT_EQ(part_slot(11), -1);
  make_test_part(4, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  add_test_elems(part_slot(4), TRIA3, {{1, 2, 3}});
  ASSERT_EQ(elevsurf(ELEVATE_SCALAR, two, 0, 0, {0, 0, 0, 1, 0}, {4}, 11), 1);
  EXPECT_EQ(part_slot(11), -1);
  EXPECT_EQ(created_part_recipe_of(11), nullptr);

  // A source other than 0, 1 or 2, a scalar source of a vector, a list longer than its
  // count, a model part's number: refused, nothing built.
  EXPECT_EQ(elevsurf(3, two, 0, 0, {0, 0, 0, 1, 0}, {1}, 12), -1);
  EXPECT_EQ(elevsurf(ELEVATE_SCALAR, vec, 0, 0, {0, 0, 0, 1, 0}, {1}, 12), -1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(elevsurf(ELEVATE_SCALAR, two, 0, 0, {0, 0, 0, 1, 0}, {1, 1}, 12, 1), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(elevsurf(ELEVATE_SCALAR, two, 0, 0, {0, 0, 0, 1, 0}, {1}, 4), -1);
  EXPECT_EQ(part_slot(12), -1);
  EXPECT_EQ(created_part_count, 0);

  // Beside a parent that holds the vector, the nodes of one that does not show it
  // undefined, not zero.
  test::node_scalar(part_slot(4), two, [](const XYZ&) { return 1.0f; });
  ASSERT_EQ(elevsurf(ELEVATE_SCALAR, two, 0, 0, {0, 0, 0, 1, 0}, {1, 4}, 13), 1);
  const PART& m = *part(13);
  ASSERT_EQ(m.nnode, 9 + 3);
  const PVAR& v = *m.va[static_cast<size_t>(vec)];
  EXPECT_EQ(v.rn->vec[9], (VEC3{3, 4, -1}));
  EXPECT_EQ(v.rn->vec[10][0], undef_value);
  EXPECT_EQ(v.has_undefined, 1);
}

}  // namespace
}  // namespace varnix
