#include "server/derived/clip_parts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "server/calculator/computed_order.h"
#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/derived/created_parts.h"
#include "server/derived/iso_parts.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/time_sets.h"
#include "tests/derived/clip_fixtures.h"

namespace varnix {
namespace {

using test::ClipArgs;
using test::XYZ;

namespace tk = clip_tool_kind;

float dist(const XYZ& a, const float* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}
// Distance from the axis through (0.5, 0.5) along z.
float axis_r(const XYZ& p) { return std::hypot(p[0] - 0.5f, p[1] - 0.5f); }

// The linear cut across an edge of a curved tool lies off the tool by at most about
// h^2 / (8 R): the cells here are 1/6 wide (their diagonals a little more).
constexpr float kChord = 0.03f;

class ClipParts : public test::ClipCase {
 protected:
  // A hexa8 block (part 1) and a tetra4 block (part 2) over the unit cube.
  void blocks() {
    test::hexa_grid_part(1, 6);
    test::tetra_grid_part(2, 6);
  }
  static ClipArgs plane_args() {
    ClipArgs a;
    a.p1 = {0.0f, 0.0f, 0.3f};
    a.p2 = {1.0f, 0.0f, 0.5f};
    a.p3 = {0.0f, 1.0f, 0.4f};
    return a;
  }
  static ClipArgs cylinder_args() {
    ClipArgs a;
    a.tool = tk::CYLINDER;
    a.p1 = {0.5f, 0.5f, 0.0f};
    a.p2 = {0.0f, 0.0f, 1.0f};
    a.radius = 0.3f;
    return a;
  }
};

TEST_F(ClipParts, EveryFieldToolCutsHexaAndTetraBlocksOnTheTool) {
  blocks();
  const float centre[3] = {0.5f, 0.5f, 0.5f};
  struct Case {
    const char* what;
    ClipArgs args;
    int type;
    const char* description;
    std::function<bool(const XYZ&)> on_tool;
  };
  std::vector<Case> cases;
  {
    ClipArgs a = plane_args();
    // (1, 0, 0.2) x (0, 1, 0.1) = (-0.2, -0.1, 1) through (0, 0, 0.3).
    cases.push_back({"plane", a, part_type_code::CLIP_PLANE, "Clip_plane", [](const XYZ& p) {
                       const float n[3] = {-0.2f, -0.1f, 1.0f};
                       return std::fabs(n[0] * p[0] + n[1] * p[1] + n[2] * (p[2] - 0.3f)) < 1e-5f;
                     }});
  }
  cases.push_back({"cylinder", cylinder_args(), part_type_code::CLIP_CYLINDER, "Clip_cylinder",
                   [](const XYZ& p) { return std::fabs(axis_r(p) - 0.3f) < kChord; }});
  {
    ClipArgs a;
    a.tool = tk::SPHERE;
    a.p1 = {0.5f, 0.5f, 0.5f};
    a.radius = 0.35f;
    cases.push_back({"sphere", a, part_type_code::CLIP_SPHERE, "Clip_sphere",
                     [&](const XYZ& p) { return std::fabs(dist(p, centre) - 0.35f) < kChord; }});
  }
  {
    ClipArgs a;
    a.tool = tk::CONE;
    a.p1 = {0.5f, 0.5f, 0.1f};
    a.p2 = {0.0f, 0.0f, 2.0f};
    a.half_angle = 30.0f;
    // Only the nappe along the axis: every node above the apex, on the 30 degree cone.
    // Within a cell of the apex, where the angle turns fastest, the linear cut is crude.
    cases.push_back({"cone", a, part_type_code::CLIP_CONE, "Clip_cone", [](const XYZ& p) {
                       const float h = p[2] - 0.1f;
                       return h > 0.0f && (h < 0.2f || std::fabs(axis_r(p) * std::cos(0.5235988f) - h * 0.5f) < kChord);
                     }});
  }
  {
    // (x - .5)^2 + (y - .5)^2 + (z - .5)^2 - 0.35^2, written out.
    ClipArgs a;
    a.tool = tk::GENERAL;
    a.coefs = {1, 1, 1, 0, 0, 0, -1, -1, -1, 0.35f * 0.35f - 0.75f};
    cases.push_back({"quadric", a, part_type_code::CLIP_GENERAL, "Clip_general",
                     [&](const XYZ& p) { return std::fabs(dist(p, centre) - 0.35f) < kChord; }});
  }
  {
    ClipArgs a;
    a.tool = tk::REVOLUTION;
    a.count_a = 3;
    a.p1 = {0.5f, 0.5f, 0.0f};
    a.p2 = {0.0f, 0.0f, 1.0f};
    a.profile_r = {0.2f, 0.2f, 0.35f, 0, 0, 0, 0, 0, 0, 0};
    a.profile_z = {0.1f, 0.5f, 0.9f, 0, 0, 0, 0, 0, 0, 0};
    // Below z = 0.5 the cylinder r = 0.2, above it the cone out to 0.35 at z = 0.9.
    cases.push_back({"revolution", a, part_type_code::CLIP_REVOLUTION, "Clip_revolution", [](const XYZ& p) {
                       const float r = p[2] <= 0.5f ? 0.2f : 0.2f + (p[2] - 0.5f) * 0.375f;
                       return std::fabs(axis_r(p) - r) < kChord;
                     }});
  }
  int number = 10;
  for (Case& c : cases) {
    for (int source : {1, 2}) {
      c.args.parts = {source};
      c.args.numbers = {number};
      clip(c.args);
      const PART* p = part(number);
      ASSERT_NE(p, nullptr) << c.what;
      EXPECT_EQ(p->part_type, c.type) << c.what;
      EXPECT_STREQ(p->description, c.description) << c.what;
      EXPECT_GT(p->num_elems[TRIA3], 0) << c.what;
      expect_nodes(number, c.on_tool, c.what);
      const created_part_recipe* r = created_part_recipe_of(number);
      ASSERT_NE(r, nullptr) << c.what;
      EXPECT_EQ(r->kind, c.type) << c.what;
      EXPECT_EQ(r->iparam[0], c.args.tool) << c.what;
      EXPECT_EQ(r->parents, std::vector<int>{source}) << c.what;
      EXPECT_EQ(r->points[0], c.args.p1[0]) << c.what;
      EXPECT_EQ(r->points[5], c.args.p2[2]) << c.what;
      ++number;
    }
  }
  // The recipe words that belong to each tool.
  EXPECT_EQ(created_part_recipe_of(12)->fparam[0], 0.3f);   // cylinder radius
  EXPECT_EQ(created_part_recipe_of(16)->fparam[1], 30.0f);  // cone angle
  EXPECT_EQ(created_part_recipe_of(18)->coefs[0], 1.0f);    // quadric
  EXPECT_EQ(created_part_recipe_of(20)->iparam[5], 3);      // profile count
  EXPECT_EQ(created_part_recipe_of(20)->profile_z[2], 0.9f);
  EXPECT_EQ(created_part_count, 12);
  EXPECT_EQ(computed_order.count, 12);
}

TEST_F(ClipParts, ARevolutionOfConstantRadiusIsTheCylinderByPointsAndByAShuffledReversedLinePart) {
  blocks();
  // The profile line part 3 at r = 0.3 from the axis, its bars shuffled and reversed.
  test::make_test_part(3, {{0.8f, 0.5f, 0.9f}, {0.8f, 0.5f, 0.1f}, {0.8f, 0.5f, 0.5f}, {0.8f, 0.5f, 0.3f}});
  test::add_test_elems(part_slot(3), BAR2, {{3, 1}, {4, 2}, {3, 4}});
  for (int source : {1, 2}) {
    ClipArgs cyl = cylinder_args();
    cyl.parts = {source};
    cyl.numbers = {20};
    clip(cyl);
    ClipArgs pts = cylinder_args();
    pts.tool = tk::REVOLUTION;
    pts.count_a = 2;
    pts.profile_r[0] = pts.profile_r[1] = 0.3f;
    pts.profile_z[0] = 0.2f;
    pts.profile_z[1] = 0.6f;
    pts.parts = {source};
    pts.numbers = {21};
    clip(pts);
    ClipArgs line = cylinder_args();
    line.tool = tk::REVOLUTION_LINE;
    line.line_part = 3;
    line.parts = {source};
    line.numbers = {22};
    clip(line);
    ASSERT_FALSE(node_set(20).empty());
    // The cylinder's field is taken in float, the revolution's in double.
    expect_same_nodes(21, 20, 1e-5f);
    expect_same_nodes(22, 20, 1e-5f);
    EXPECT_EQ(part(22)->part_type, part_type_code::CLIP_REVOLUTION_LINE);
    EXPECT_STREQ(part(22)->description, "Clip_revolution");
    const created_part_recipe* r = created_part_recipe_of(22);
    EXPECT_EQ(r->kind, part_type_code::CLIP_REVOLUTION_LINE);
    EXPECT_EQ(r->iparam[6], 3);
    EXPECT_EQ(r->iparam[5], 0);
    // A rebuild from the recipe types the part as a revolution by points.
    const std::vector<int> parents = r->parents;
    ASSERT_EQ(clip_part(1, parents.data(), 22, r->iparam[0], r->iparam[1], r->iparam[2], r->iparam[3], &r->points[0],
                        &r->points[3], &r->points[6], r->fparam[0], r->iparam[5], r->profile_r.data(),
                        r->profile_z.data(), r->fparam[1], r->coefs.data(), r->iparam[6], 0, 0),
              0);
    EXPECT_EQ(part(22)->part_type, part_type_code::CLIP_REVOLUTION);
    expect_same_nodes(22, 20, 1e-5f);
    for (int n : {20, 21, 22}) {
      int slot = -1;
      delete_part(n, &slot);
    }
  }
  // The line part was ordered into its chain in place.
  const PART& line = *part(3);
  EXPECT_EQ((*line.ele_con[BAR2])[0][0], 1);
}

TEST_F(ClipParts, ABoxClipOfEitherSideKeepsItsRecipeWordsAndIsAlwaysASurfaceClip) {
  blocks();
  ClipArgs a;
  a.tool = tk::BOX;
  a.p1 = {0.0f, 0.0f, 0.0f};
  a.p2 = {1.0f, 1.0f, 0.5f};
  a.open = {0, 0, 0, 0, 0, 0};
  a.mode = 4;  // taken as surface mode
  a.parts = {1};
  a.numbers = {30};
  clip(a);
  ASSERT_NE(part(30), nullptr);
  EXPECT_EQ(part(30)->part_type, part_type_code::CLIP_BOX);
  EXPECT_STREQ(part(30)->description, "Clip_box");
  EXPECT_EQ(part(30)->num_elems[HEXA8], 6 * 6 * 3);
  const created_part_recipe* r = created_part_recipe_of(30);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, part_type_code::CLIP_BOX);
  EXPECT_EQ(r->iparam[2], 1);  // inside
  // The open upper z side: corner 2's z is the undefined value in the recipe.
  a.open = {0, 0, 0, 0, 0, 1};
  a.box_flag = 0;
  a.p1 = {0.0f, 0.0f, 0.5f};
  a.numbers = {31};
  clip(a);
  EXPECT_EQ(created_part_recipe_of(31)->points[5], undef_value);
  EXPECT_EQ(created_part_recipe_of(31)->iparam[2], 0);
  // Outside [0, 1] x [0, 1] x [0.5, open): the layers wholly below z = 0.5; the third
  // layer reaches the box's face and belongs to neither side.
  EXPECT_EQ(part(31)->num_elems[HEXA8], 6 * 6 * 2);
}

TEST_F(ClipParts, RefusedClipsReadTheWholeExchangeAndLeaveNoPartOrRecipe) {
  blocks();
  testing::internal::CaptureStderr();
  struct Case {
    const char* what;
    ClipArgs args;
    int error;
  };
  std::vector<Case> cases;
  {
    ClipArgs a = plane_args();
    a.parts = {7, 8};  // no such parts
    cases.push_back({"no parent exists", a, 0});
  }
  {
    ClipArgs a = plane_args();
    a.p3 = {2.0f, 0.0f, 0.7f};  // on the line through p1 and p2
    cases.push_back({"collinear plane", a, ERR_INVALID_TYPE});
  }
  {
    ClipArgs a = cylinder_args();
    a.p2 = {0, 0, 0};
    cases.push_back({"cylinder without axis", a, ERR_INVALID_TYPE});
  }
  {
    ClipArgs a = cylinder_args();
    a.tool = tk::CONE;
    a.half_angle = 20;
    a.p2 = {0, 0, 0};
    cases.push_back({"cone without axis", a, ERR_INVALID_TYPE});
  }
  for (int count : {1, 11}) {
    ClipArgs a = cylinder_args();
    a.tool = tk::REVOLUTION;
    a.count_a = count;
    cases.push_back({"profile count", a, 0});
  }
  {
    ClipArgs a = plane_args();
    a.p1 = {0, 0, 0.3f, 9};  // more than the point's room
    cases.push_back({"a point of four floats", a, 0});
  }
  {
    ClipArgs a = cylinder_args();
    a.tool = tk::GENERAL;
    a.coefs.resize(11, 1.0f);
    cases.push_back({"eleven coefficients", a, 0});
  }
  {
    ClipArgs a = cylinder_args();
    a.tool = tk::REVOLUTION;
    a.count_a = 2;
    a.profile_r.resize(11);
    cases.push_back({"eleven profile radii", a, 0});
  }
  {
    ClipArgs a;
    a.tool = tk::BOX;
    a.open.resize(7);
    cases.push_back({"seven box flags", a, 0});
  }
  {
    ClipArgs a = plane_args();
    a.n = 6000;
    cases.push_back({"a part count beyond the table", a, 0});
  }
  {
    ClipArgs a = plane_args();
    a.numbers = {5000};
    cases.push_back({"a part number beyond the table", a, ERR_BAD_PART});
  }
  for (Case& c : cases) {
    error_state = 0;
    if (c.args.parts.empty()) c.args.parts = {1, 2};
    if (c.args.numbers.empty()) c.args.numbers = {40};
    clip(c.args);
    EXPECT_EQ(part_slot(40), -1) << c.what;
    EXPECT_EQ(created_part_recipe_of(40), nullptr) << c.what;
    if (c.error != 0) {
      EXPECT_EQ(error_state, c.error) << c.what;
    }
  }
  // A part of the data set is refused, not reset.
  ClipArgs a = plane_args();
  a.parts = {1};
  a.numbers = {2};
  clip(a);
  EXPECT_EQ(error_state, ERR_BAD_PART);
  EXPECT_EQ(part(2)->num_elems[TETRA4], 5 * 6 * 6 * 6);
  EXPECT_EQ(created_part_recipe_of(2), nullptr);
  EXPECT_EQ(created_part_count, 0);
  EXPECT_EQ(computed_order.count, 0);
  testing::internal::GetCapturedStderr();

  // The chosen parts' list cannot be had, then the new numbers' list: nothing is built and
  // the rest of the exchange is read.
  for (int failing : {1, 2}) {
    testing::internal::CaptureStderr();
    ClipArgs b = plane_args();
    b.parts = {1};
    b.numbers = {40};
    alloc_fail_after(failing);
    clip(b);
    alloc_fail_after(0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(part_slot(40), -1) << failing;
    if (failing == 1) {
      EXPECT_NE(err.find("Allocating (int*) to_be_clipped[]"), std::string::npos) << err;
    }
  }
}

TEST_F(ClipParts, AnExistingClipNumberTakesTheNewToolInItsRecipeAndIsNotRebuilt) {
  blocks();
  ClipArgs a = plane_args();
  a.parts = {1};
  a.numbers = {10};
  clip(a);
  const auto before = node_set(10);
  ClipArgs c = cylinder_args();
  c.parts = {1, 2};
  c.numbers = {10};
  clip(c);
  EXPECT_EQ(node_set(10), before);
  const created_part_recipe* r = created_part_recipe_of(10);
  EXPECT_EQ(r->kind, part_type_code::CLIP_CYLINDER);
  EXPECT_EQ(r->parents, (std::vector<int>{1, 2}));
  EXPECT_EQ(r->fparam[0], 0.3f);
  EXPECT_EQ(part(10)->part_type, part_type_code::CLIP_CYLINDER);
  EXPECT_EQ(created_part_count, 1);
}

TEST_F(ClipParts, SeverModeTakesOneNumberPerParentAndKeepsRecipesOnlyOfPartsThatExist) {
  blocks();
  test::hexa_grid_part(3, 2);
  // Part 50 exists (an earlier severed part); 51 and 52 do not and are severed now.
  test::make_test_part(50, {{0, 0, 0}});
  Parts[static_cast<size_t>(part_slot(50))]->part_type = part_type_code::SEVERED;
  Parts[static_cast<size_t>(part_slot(50))]->loaded = 1;
  ClipArgs a = cylinder_args();
  a.mode = 3;
  a.parts = {1, 9, 2, 3};
  a.numbers = {51, 50, 52, 53};
  clip(a);
  ASSERT_NE(part_slot(51), -1);
  EXPECT_EQ(part(51)->part_type, part_type_code::SEVERED);
  EXPECT_EQ(created_part_recipe_of(51)->parents, std::vector<int>{1});
  EXPECT_EQ(created_part_recipe_of(52)->parents, std::vector<int>{3});
  // Parent 2 took the second number, 50: its recipe is renewed with that parent.
  const created_part_recipe* r = created_part_recipe_of(50);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, part_type_code::SEVERED);
  EXPECT_EQ(r->parents, std::vector<int>{2});
  EXPECT_EQ(r->iparam[0], tk::CYLINDER);
  EXPECT_EQ(r->iparam[1], 3);
  EXPECT_EQ(r->iparam[2], 2);
  EXPECT_EQ(r->iparam[3], 50);
  EXPECT_EQ(r->fparam[0], 0.3f);
  EXPECT_EQ(part(50)->loaded, 0);
  EXPECT_EQ(created_part_count, 2);
  // Tools without a field, and cut options other than 3 and 4, sever nothing.
  testing::internal::CaptureStderr();
  for (auto [tool, mode] : {std::pair{tk::GRID, 3}, std::pair{tk::LINE, 4}, std::pair{tk::PLANE, 5}}) {
    error_state = 0;
    ClipArgs b = plane_args();
    b.tool = tool;
    b.mode = mode;
    b.parts = {1};
    b.numbers = {50};
    clip(b);
    EXPECT_EQ(error_state, ERR_INVALID_TYPE);
    EXPECT_EQ(created_part_recipe_of(50)->iparam[0], tk::CYLINDER);
  }
  testing::internal::GetCapturedStderr();
}

TEST_F(ClipParts, ReplayingTheRecipeGivesThePartTheCommandMadeAlsoAfterTheGeometryMoves) {
  blocks();
  const std::vector<ClipArgs> tools = [&] {
    std::vector<ClipArgs> t = {plane_args(), cylinder_args()};
    ClipArgs g = plane_args();
    g.tool = tk::GRID;
    g.count_a = 7;
    g.count_b = 5;
    t.push_back(g);
    ClipArgs l = plane_args();
    l.tool = tk::LINE;
    l.count_a = 9;
    l.p1 = {0.1f, 0.2f, 0.3f};
    l.p2 = {0.9f, 0.7f, 0.6f};
    t.push_back(l);
    ClipArgs b;
    b.tool = tk::BOX;
    b.p1 = {0.2f, 0.2f, 0.2f};
    b.p2 = {0.8f, 0.8f, 0.8f};
    t.push_back(b);
    return t;
  }();
  auto replay = [&](int number) {
    const created_part_recipe& r = *created_part_recipe_of(number);
    const std::vector<int> parents = r.parents;
    return clip_part(static_cast<int>(parents.size()), parents.data(), number, r.iparam[0], r.iparam[1], r.iparam[2],
                     r.iparam[3], &r.points[0], &r.points[3], &r.points[6], r.fparam[0], r.iparam[5],
                     r.profile_r.data(), r.profile_z.data(), r.fparam[1], r.coefs.data(), r.iparam[6], 0, 0);
  };
  auto elements = [&](int number) {
    std::vector<int> n(part(number)->num_elems, part(number)->num_elems + NUM_ELEMENT_TYPES);
    return n;
  };
  int number = 60;
  for (ClipArgs a : tools) {
    a.parts = {1, 2};
    a.numbers = {number};
    clip(a);
    const auto nodes = node_set(number);
    const auto elems = elements(number);
    ASSERT_FALSE(nodes.empty()) << a.tool;
    EXPECT_EQ(replay(number), 0) << a.tool;
    EXPECT_EQ(node_set(number), nodes) << a.tool;
    EXPECT_EQ(elements(number), elems) << a.tool;
    ++number;
  }
  // The geometry moves over time: both blocks shift by 0.05 in z at a new time. A replay
  // equals a clip made afresh on the moved blocks.
  set_geometry_change(COORD_CHANGE);
  for (int s : {part_slot(1), part_slot(2)}) {
    PART& p = *Parts[static_cast<size_t>(s)];
    for (int n = 1; n <= p.nnode; ++n) (*p.coords)[2][static_cast<size_t>(n)] += 0.05f;
    part_coords_changed(p);
  }
  set_tspan_cur_time(0, 0, 1.0f);
  number = 60;
  for (ClipArgs a : tools) {
    EXPECT_EQ(replay(number), 0) << a.tool;
    a.parts = {1, 2};
    a.numbers = {number + 10};
    clip(a);
    EXPECT_EQ(node_set(number), node_set(number + 10)) << a.tool;
    EXPECT_EQ(elements(number), elements(number + 10)) << a.tool;
    ++number;
  }
  set_geometry_change(NO_CHANGE);
}

}  // namespace
}  // namespace varnix
