/*
 * Drives the isosurface and iso-volume commands as a client would: a request is written at the
 * peer end of a link pair, the handler is called directly, and the resulting store is inspected.
 * Grids over the unit cube carry simple functions of the coordinates, so the place where a surface
 * must lie can be worked out by hand. Besides geometry, the tests look at the recipe kept for each
 * created part, the created-part count and the computed order, which have to agree after a build,
 * a repeat or a refusal. Later cases change weights, values, time or the rebuild switch and then
 * replay recipes, to show when a field kept for a source part is used again and when it is
 * recomputed.
 */
#include "server/derived/iso_parts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/calculator/computed_order.h"
#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/derived/created_parts.h"
#include "server/store/option_values.h"
#include "server/store/variables.h"
#include "tests/derived/iso_fixtures.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::XYZ;

// An "isosurf" or "isosolid" exchange as the client writes it.
struct IsoArgs {
  // source 0 cuts by a scalar variable, 1 by a vector variable and 2 by a coordinate of the frame;
  // the last goes with variable -1.
  int source = 0, variable = 0, csys = 0, volume_kind = 14;
  // For source 1 these weight the vector's components, for source 2 they pick the coordinate. All
  // zero means the vector's magnitude, or the distance from the frame's origin.
  float w[3] = {0, 0, 0};
  // Sent by isosurf only; isosolid sends volume_kind and ab in its place.
  float v = 0.0f;
  std::vector<float> ab = {0, 0};
  // Four rows of four, the translation in entries 12 to 14. Zeros will do where the field does not
  // come from coordinates.
  std::vector<float> frame = std::vector<float>(16, 0.0f);
  int n = -1;  // -1: the list's own length
  std::vector<int> parts;
  int number = 0;
};

class IsoParts : public test::IsoLinkCase {
 protected:
  // The opening both commands share. The handlers read by position, so the order of these calls is
  // the protocol.
  void send_common(const IsoArgs& a) {
    const int c = pair->peer();
    ccsint(c, a.source);
    ccsint(c, a.variable);
    for (float w : a.w) ccsflt(c, w);
  }
  void send_tail(const IsoArgs& a) {
    const int c = pair->peer();
    ccsint(c, a.csys);
    ccsfar(c, a.frame.data(), static_cast<int>(a.frame.size()));
    // The count travels twice: here as an int of its own, then as the length in front of the
    // array.
    ccsint(c, a.n >= 0 ? a.n : static_cast<int>(a.parts.size()));
    ccsiar(c, a.parts.data(), static_cast<int>(a.parts.size()));
    ccsint(c, a.number);
  }
  void isosurf(const IsoArgs& a) {
    send_common(a);
    ccsflt(pair->peer(), a.v);
    send_tail(a);
    // The handler runs in the test's own thread, so the exchange has to be complete on the link
    // before this call.
    iso_surf_comm();
    EXPECT_EQ(pair->pending_bytes(), 0);  // no reply, and the whole exchange read
  }
  void isosolid(const IsoArgs& a) {
    send_common(a);
    ccsint(pair->peer(), a.volume_kind);
    ccsfar(pair->peer(), a.ab.data(), static_cast<int>(a.ab.size()));
    send_tail(a);
    iso_solid_comm();
    EXPECT_EQ(pair->pending_bytes(), 0);
  }
  // Every node of the part, every polygon an n-sided element plus its triangles.
  static void expect_polygons_with_triangles(const PART& p) {
    int triangles = 0;
    // Entry 0 of an n-sided row is its number of sides, and a polygon of n sides splits into n - 2
    // triangles: a pentagon adds 3.
    for (int e = 0; e < p.num_elems[NSIDED]; ++e) triangles += (*p.ele_con[NSIDED])[e][0] - 2;
    // Without this an empty part would pass, 0 triangles matching 0 polygons.
    EXPECT_GT(p.num_elems[NSIDED], 0);
    EXPECT_EQ(p.num_elems[TRIA3], triangles);
    EXPECT_EQ(p.nsided_as_polygons, 1);
  }
};

TEST_F(IsoParts, IsosurfOfXOnHexaTetraAndBlockPartsLiesOnThePlaneAndKeepsItsRecipe) {
  const int x = test::iso_variable(SCALAR, PER_NODE);
  const int hexa = test::hexa_grid_part(1, 3);
  const int tetra = test::tetra_grid_part(2, 3);
  test::hexa_grid_part(3, 2);  // lacks the variable
  const int block = test::make_block_part(4, 3, 3, 3);
  for (int s : {hexa, tetra}) test::node_scalar(s, x, [](const XYZ& p) { return p[0]; });
  test::node_scalar(block, x, [](const XYZ& p) { return p[0] / 2; });
  IsoArgs a;
  a.variable = x;
  // Off the grid planes at 0, 1/3, 2/3 and 1, so the hexa and tetra grids are cut through the
  // inside of their cells.
  a.v = 0.37f;
  // 3 exists without the variable and 77 names no part; neither may make the command fail for the
  // others.
  a.parts = {1, 2, 3, 4, 77};
  a.number = 9;
  isosurf(a);
  PART* iso = part(9);
  ASSERT_NE(iso, nullptr);
  EXPECT_EQ(iso->part_type, part_type_code::ISOSURFACE);
  EXPECT_STREQ(iso->description, "iso-surface");
  EXPECT_EQ(iso->gui_part_num, 9);
  ASSERT_GT(iso->nnode, 0);
  for (int n = 1; n <= iso->nnode; ++n) {
    const XYZ p = test::node_xyz(part_slot(9), n);
    // The block's field is x / 2, so its surface stands at x = 0.74.
    EXPECT_TRUE(std::fabs(p[0] - 0.37f) < 1e-6f || std::fabs(p[0] - 0.74f) < 1e-6f) << p[0];
  }
  expect_polygons_with_triangles(*iso);
  // The part that lacks the variable is left out of the recipe, and so is the missing one.
  const created_part_recipe* r = created_part_recipe_of(9);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, part_type_code::ISOSURFACE);
  EXPECT_EQ(r->parents, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(r->parent_count, 3);
  EXPECT_EQ(r->iparam[0], 0);
  EXPECT_EQ(r->iparam[1], x);
  EXPECT_EQ(r->fparam[3], 0.37f);
  EXPECT_EQ(created_part_count, 1);
  ASSERT_EQ(computed_order.count, 1);
  EXPECT_EQ(computed_order.ids[0], 9);
  EXPECT_EQ(computed_order.kinds[0], CKIND_PART);
  // The field's own variable rides along at the value, exactly.
  const PVAR& pv = *iso->va[static_cast<size_t>(x)];
  // Compared exactly on purpose: a value with rounding in it would fail. It holds on the block
  // too, where x = 0.74 gives 0.74 / 2.
  for (int n = 1; n <= iso->nnode; ++n) EXPECT_EQ(pv.rn->sca[static_cast<size_t>(n)], 0.37f);

  // The same command again re-registers without a rebuild or a second count.
  a.v = 0.5f;
  // Taken before the repeat, so that the node count can show the geometry stayed while the recipe
  // moved to 0.5.
  const int nodes = iso->nnode;
  isosurf(a);
  EXPECT_EQ(part(9)->nnode, nodes);
  EXPECT_EQ(created_part_recipe_of(9)->fparam[3], 0.5f);
  EXPECT_EQ(created_part_count, 1);
  EXPECT_EQ(computed_order.count, 1);

  // Replay equals create: the recipe's words rebuild the part as the command built it.
  a.number = 10;
  // Part 10 is built by the command at 0.5 and serves as the reference for part 9, whose geometry
  // still dates from 0.37 until the replay.
  isosurf(a);
  ASSERT_EQ(build_iso_surf_from_recipe(0, 9, 0.5f), 1);
  const PART& p9 = *part(9);
  const PART& p10 = *part(10);
  ASSERT_EQ(p9.nnode, p10.nnode);
  ASSERT_EQ(p9.num_elems[NSIDED], p10.num_elems[NSIDED]);
  for (int n = 1; n <= p9.nnode; ++n) EXPECT_EQ(test::node_xyz(part_slot(9), n), test::node_xyz(part_slot(10), n));
  // Node numbers are compared corner by corner, so the replay must also produce nodes and
  // triangles in the same order.
  for (int e = 0; e < p9.num_elems[TRIA3]; ++e)
    for (int c = 0; c < 3; ++c) EXPECT_EQ((*p9.ele_con[TRIA3])[e][c], (*p10.ele_con[TRIA3])[e][c]);
}

// A refused request must still be read to its end, or its leftover bytes would be taken for the
// next command; isosurf() checks that after each case.
TEST_F(IsoParts, RefusedRequestsBuildNothingAndKeepTheLinkInStep) {
  const int s = test::iso_variable(SCALAR, PER_NODE);
  const int vec = test::iso_variable(VECTOR, PER_NODE);
  const int slot = test::hexa_grid_part(1, 2);
  test::node_scalar(slot, s, [](const XYZ& p) { return p[0]; });
  test::node_vector(slot, vec, [](const XYZ& p) { return VEC3{p[0], 0, 0}; });
  struct Case {
    const char* what;
    IsoArgs args;
    // 0 arms nothing; otherwise the value is handed to alloc_fail_after just before the request.
    int fail_alloc = 0;
  };
  // Each case alters one thing in this valid request, so a refusal can be put down to that thing.
  IsoArgs good;
  good.variable = s;
  good.v = 0.5f;
  good.parts = {1};
  good.number = 5;
  std::vector<Case> cases;
  {
    Case c{"frame longer than 16", good};
    // One float more than a frame holds.
    c.args.frame.assign(17, 0.0f);
    cases.push_back(c);
  }
  {
    Case c{"part list beyond 5000", good};
    // One entry too many. Each names the existing part 1, so only the length is wrong.
    c.args.parts.assign(5001, 1);
    cases.push_back(c);
  }
  {
    Case c{"unknown variable", good};
    c.args.variable = 250;
    cases.push_back(c);
  }
  {
    Case c{"scalar source naming a vector", good};
    // The source stays 0, which needs a scalar.
    c.args.variable = vec;
    cases.push_back(c);
  }
  {
    Case c{"vector source naming a scalar", good};
    c.args.source = 1;
    cases.push_back(c);
  }
  {
    Case c{"a model part's number", good};
    // Building here would replace the source grid itself; the type and node count checks below
    // would show it.
    c.args.number = 1;
    cases.push_back(c);
  }
  {
    Case c{"part number out of range", good};
    c.args.number = 5000;
    cases.push_back(c);
  }
  {
    Case c{"the received list cannot be allocated", good, 1};
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Captured and dropped, so that expected error messages do not clutter the test output.
    testing::internal::CaptureStderr();
    if (c.fail_alloc) alloc_fail_after(c.fail_alloc);
    isosurf(c.args);
    // Disarmed before the checks and the next case, which must not meet a failing allocation.
    alloc_fail_after(0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(part_count, 1);
    EXPECT_EQ(part(1)->part_type, 0);
    // (2 + 1)^3 = 27 nodes for two cells a side.
    EXPECT_EQ(part(1)->nnode, 27);  // the model part is untouched
    EXPECT_EQ(created_part_recipe_of(5), nullptr);
    EXPECT_EQ(created_part_count, 0);
    EXPECT_EQ(computed_order.count, 0);
  }
  // And the link is in step: the good request still works.
  isosurf(good);
  EXPECT_NE(part(5), nullptr);
}

TEST_F(IsoParts, VectorMagnitudeAndWeightedSumsAreRecomputedWhenTheWeightsChange) {
  const int w = test::iso_variable(VECTOR, PER_NODE);
  const int we = test::iso_variable(VECTOR, PER_ELEM);
  const int slot = test::hexa_grid_part(1, 4);
  test::node_vector(slot, w, [](const XYZ& p) { return VEC3{4 * p[0], 3 * p[0], 0}; });  // |w| = 5x
  test::elem_values(slot, we, [](int, int e) { return VEC3{1, float(e % 3), 2}; });
  IsoArgs a;
  a.source = 1;
  a.variable = w;
  // The weights are still zero, so the field is the magnitude 5x, which reaches 3 at x = 0.6.
  a.v = 3.0f;
  a.parts = {1};
  a.number = 7;
  isosurf(a);
  const PART& iso = *part(7);
  ASSERT_GT(iso.nnode, 0);
  for (int n = 1; n <= iso.nnode; ++n) EXPECT_NEAR(test::node_xyz(part_slot(7), n)[0], 0.6f, 1e-5f);
  // The vector the field came from is carried at nodes by interpolation: length 3 there.
  const PVAR& pw = *iso.va[static_cast<size_t>(w)];
  // At x = 0.6 the vector is (2.4, 1.8, 0), whose length is 3.
  for (int n = 1; n <= iso.nnode; ++n) {
    const VEC3& x = pw.rn->vec[static_cast<size_t>(n)];
    EXPECT_NEAR(std::sqrt(x[0] * x[0] + x[1] * x[1]), 3.0f, 1e-5f);
  }
  // Weights (1.5, 0, 0) and then (1, 0, 0) on the same part: the second is recomputed.
  a.w[0] = 1.5f;
  a.v = 3.0f;  // 1.5 * 4x = 3 at x = 0.5
  // A new number forces a build, since repeating 7 would only re-register its recipe. The source
  // part stays the same, so the field kept for the earlier weights must give way.
  a.number = 8;
  isosurf(a);
  for (int n = 1; n <= part(8)->nnode; ++n) EXPECT_NEAR(test::node_xyz(part_slot(8), n)[0], 0.5f, 1e-5f);
  a.w[0] = 1.0f;  // 4x = 3 at x = 0.75
  a.number = 11;
  isosurf(a);
  for (int n = 1; n <= part(11)->nnode; ++n) EXPECT_NEAR(test::node_xyz(part_slot(11), n)[0], 0.75f, 1e-5f);
}

TEST_F(IsoParts, ElementVectorMagnitudeGivesElementVectorsOfTheValuesLength) {
  const int we = test::iso_variable(VECTOR, PER_ELEM);
  const int slot = test::hexa_grid_part(1, 4);
  // Element magnitudes from 1 to 6 over the cells: the field, averaged to the nodes, crosses 3.
  test::elem_values(slot, we, [](int, int e) { return VEC3{0, float(1 + e % 16) * 0.375f, 0}; });
  IsoArgs a;
  a.source = 1;
  a.variable = we;
  // The magnitude is 0.375 * (1 + e % 16), so it runs from 0.375 to 6 within each layer of 16
  // cells and equals 3 where e % 16 is 7.
  a.v = 3.0f;
  a.parts = {1};
  a.number = 7;
  isosurf(a);
  const PART& iso = *part(7);
  ASSERT_GT(iso.num_elems[TRIA3], 0);
  const PVAR& pv = *iso.va[static_cast<size_t>(we)];
  // The surface is stored both as triangles and as polygons, and each set carries its own element
  // values.
  for (int t : {TRIA3, NSIDED})
    for (int e = 0; e < iso.num_elems[t]; ++e) {
      const VEC3& x = pv.re->type[static_cast<size_t>(t)].vec[e][0];
      EXPECT_NEAR(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]), 3.0f, 1e-5f);
    }
}

TEST_F(IsoParts, CylindricalFrameWithAnAngleCutsThePlaneThroughTheAxisAtThatAngle) {
  test::iso_variable(SCALAR, PER_NODE);
  test::hexa_grid_part(1, 6);
  IsoArgs a;
  // The field is computed from the node coordinates, so the grid needs no values of a variable.
  a.source = 2;
  a.variable = -1;
  a.csys = 1;
  // In the cylindrical frame the second weight picks the angle, and the value is in degrees.
  a.w[1] = 1.0f;
  a.v = 30.0f;
  // Identity frame moved so that the axis runs up the middle of the unit cube.
  a.frame = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.5f, -0.5f, 0, 1};
  a.parts = {1};
  a.number = 6;
  isosurf(a);
  const PART& iso = *part(6);
  ASSERT_GT(iso.nnode, 0);
  const float c = std::cos(30.0f * 3.14159265f / 180.0f), s = std::sin(30.0f * 3.14159265f / 180.0f);
  for (int n = 1; n <= iso.nnode; ++n) {
    const XYZ p = test::node_xyz(part_slot(6), n);
    // The signed distance from the plane through the axis. A point at radius r and 30 degrees
    // gives r sin 30 cos 30 - r cos 30 sin 30 = 0, and so does one on the opposite side of the
    // axis.
    EXPECT_NEAR((p[1] - 0.5f) * c - (p[0] - 0.5f) * s, 0.0f, 1e-5f);
  }
  // The recipe keeps the angle; the cut itself was made at 0.
  EXPECT_EQ(created_part_recipe_of(6)->fparam[3], 30.0f);
  EXPECT_EQ(created_part_recipe_of(6)->iparam[2], 1);
}

TEST_F(IsoParts, CoordinateFieldsInEachFrame) {
  test::iso_variable(SCALAR, PER_NODE);
  test::hexa_grid_part(1, 8);
  struct Case {
    const char* what;
    int csys;
    float w[3];
    float v;
    // Planes are held to 1e-5. Spheres get 0.02, because a radius known only at nodes 0.125 apart
    // is approximated between them.
    float tolerance;
    std::function<float(const XYZ&)> off;  // 0 on the surface
  };
  // Undoes the translation of the frame set below, which puts the origin at the middle of the
  // cube.
  auto centred = [](const XYZ& p) { return XYZ{p[0] - 0.5f, p[1] - 0.5f, p[2] - 0.5f}; };
  auto radius = [&](const XYZ& p) {
    const XYZ q = centred(p);
    return std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  };
  // Both the sine and the cosine of 45 degrees; it scales y - x to the distance from the plane y =
  // x.
  const float r45 = std::sqrt(0.5f);
  const std::vector<Case> cases = {
      {"distance from the frame's origin", 0, {0, 0, 0}, 0.3f, 0.02f, [&](const XYZ& p) { return radius(p) - 0.3f; }},
      {"Cartesian y", 0, {0, 1, 0}, 0.25f, 1e-5f, [&](const XYZ& p) { return centred(p)[1] - 0.25f; }},
      {"spherical radius", 2, {1, 0, 0}, 0.3f, 0.02f, [&](const XYZ& p) { return radius(p) - 0.3f; }},
      {"spherical azimuth plane at 45 degrees",
       2,
       {0, 0, 1},
       45.0f,
       1e-5f,
       [&](const XYZ& p) { return (centred(p)[1] - centred(p)[0]) * r45; }},
  };
  // Incremented before use, so the cases build parts 21 to 24 and none merely re-registers an
  // earlier one.
  int number = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IsoArgs a;
    a.source = 2;
    a.variable = -1;
    a.csys = c.csys;
    std::copy(c.w, c.w + 3, a.w);
    a.v = c.v;
    a.frame = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.5f, -0.5f, -0.5f, 1};
    a.parts = {1};
    a.number = ++number;
    isosurf(a);
    const PART* iso = part(number);
    ASSERT_NE(iso, nullptr);
    ASSERT_GT(iso->nnode, 0);
    for (int n = 1; n <= iso->nnode; ++n) EXPECT_NEAR(c.off(test::node_xyz(part_slot(number), n)), 0.0f, c.tolerance);
  }
}

TEST_F(IsoParts, ANewTimeOrTheForceSwitchRebuildsDerivedFields) {
  const int w = test::iso_variable(VECTOR, PER_NODE);
  const int slot = test::hexa_grid_part(1, 4);
  test::node_vector(slot, w, [](const XYZ& p) { return VEC3{p[0], 0, 0}; });
  IsoArgs a;
  a.source = 1;
  a.variable = w;
  a.v = 0.5f;
  a.parts = {1};
  a.number = 7;
  isosurf(a);
  // Looks the slot up at every call, as the part is rebuilt between the checks.
  auto x_of_first = [&] { return test::node_xyz(part_slot(7), 1)[0]; };
  EXPECT_NEAR(x_of_first(), 0.5f, 1e-6f);
  // New values at the same time: the kept field still serves.
  test::node_vector(slot, w, [](const XYZ& p) { return VEC3{2 * p[0], 0, 0}; });
  // The stored vectors now give 2x, but the kept field is still x, so the cut stays at 0.5.
  ASSERT_EQ(build_iso_surf_from_recipe(0, 7, 0.5f), 1);
  EXPECT_NEAR(x_of_first(), 0.5f, 1e-6f);
  // The switch rebuilds it (the values now put the surface at x = 0.25).
  force_field_rebuild = 1;
  ASSERT_EQ(build_iso_surf_from_recipe(0, 7, 0.5f), 1);
  EXPECT_NEAR(x_of_first(), 0.25f, 1e-6f);
  // Switched off again so that the next rebuild can come only from the time.
  force_field_rebuild = 0;
  // So does a time other than the one the part's field was built for.
  test::node_vector(slot, w, [](const XYZ& p) { return VEC3{4 * p[0], 0, 0}; });
  // Alters the time recorded for the source part instead of moving the current time; a mismatch is
  // what triggers the rebuild. 4x = 0.5 then puts the surface at 0.125.
  part_settings.iso_field_time[slot] = 12.0f;
  ASSERT_EQ(build_iso_surf_from_recipe(0, 7, 0.5f), 1);
  EXPECT_NEAR(x_of_first(), 0.125f, 1e-6f);
}

TEST_F(IsoParts, ChangeIsoValueRewritesTheRecipeAndRebuildsOnlyWhenAsked) {
  const int s = test::iso_variable(SCALAR, PER_NODE);
  const int slot = test::hexa_grid_part(1, 4);
  test::node_scalar(slot, s, [](const XYZ& p) { return p[2]; });
  IsoArgs a;
  a.variable = s;
  a.v = 0.5f;
  a.parts = {1};
  a.number = 3;
  isosurf(a);
  // The exchange is value, part number, rebuild flag, in that order, with no reply.
  auto send = [&](float v, int number, int rebuild) {
    ccsflt(pair->peer(), v);
    ccsint(pair->peer(), number);
    ccsint(pair->peer(), rebuild);
    change_iso_value_comm();
    EXPECT_EQ(pair->pending_bytes(), 0);
  };
  // With the flag at 0 the recipe moves to 0.25 while the nodes stay at z = 0.5.
  send(0.25f, 3, 0);
  EXPECT_EQ(created_part_recipe_of(3)->fparam[3], 0.25f);
  EXPECT_NEAR(test::node_xyz(part_slot(3), 1)[2], 0.5f, 1e-6f);
  send(0.75f, 3, 1);
  EXPECT_NEAR(test::node_xyz(part_slot(3), 1)[2], 0.75f, 1e-6f);
  // A part without a recipe, and a missing part: nothing is touched.
  send(0.1f, 1, 1);
  send(0.1f, 44, 1);
  // 5^3 nodes: the model grid is as it was, although its number was sent with the rebuild flag
  // set.
  EXPECT_EQ(part(1)->nnode, 125);
  EXPECT_EQ(created_part_recipe_of(1), nullptr);
}

TEST_F(IsoParts, IsosolidReadsItsExchangeOrdersItsValuesAndBuildsTheVolume) {
  const int s = test::iso_variable(SCALAR, PER_NODE);
  const int slot = test::hexa_grid_part(1, 2);
  test::node_scalar(slot, s, [](const XYZ& p) { return p[0]; });
  IsoArgs a;
  a.variable = s;
  a.parts = {1};
  a.number = 4;
  a.ab = {5, 2};
  testing::internal::CaptureStderr();
  isosolid(a);
  testing::internal::GetCapturedStderr();
  // The values 5, 2 are taken as 2, 5, and x lies between them nowhere in the unit cube.
  ASSERT_NE(part(4), nullptr);
  EXPECT_EQ(part(4)->part_type, part_type_code::ISO_VOLUME);
  // An empty result still makes a part and counts as created; it is not a refusal.
  EXPECT_EQ(part(4)->nnode, 0);
  EXPECT_EQ(created_part_count, 1);
  // The existing iso-volume part takes the recipe, its values ordered by the volume kind.
  for (auto [kind, in, out] : {std::tuple{14, std::vector<float>{5, 2}, std::vector<float>{2, 5}},
                               std::tuple{12, std::vector<float>{2, 5}, std::vector<float>{5, 2}},
                               std::tuple{13, std::vector<float>{5, 2}, std::vector<float>{5, 2}}}) {
    // The loop sends to part 4 again, so each pass checks the rewritten recipe: 14 puts the
    // smaller value first, 12 the larger, and 13 keeps 5, 2.
    a.volume_kind = kind;
    a.ab = in;
    testing::internal::CaptureStderr();
    isosolid(a);
    testing::internal::GetCapturedStderr();
    const created_part_recipe* r = created_part_recipe_of(4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, part_type_code::ISO_VOLUME);
    EXPECT_EQ(r->iparam[3], 5);
    EXPECT_EQ(r->iparam[4], kind);
    // Entries 3 and 4 of fparam hold the pair; the end iterator at 5 is exclusive.
    EXPECT_EQ(std::vector<float>(r->fparam.begin() + 3, r->fparam.begin() + 5), out) << kind;
  }
  // The value pair's room is two.
  a.ab = {1, 2, 3};
  // Three values are refused, yet read off the link. The recipe keeps the 5 from the last pass of
  // the loop, where an accepted request would have left 1.
  isosolid(a);
  EXPECT_EQ(created_part_recipe_of(4)->fparam[3], 5.0f);
}

}  // namespace
}  // namespace varnix
