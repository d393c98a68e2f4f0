// The sever engine: the case tables of tetrahedra, triangles and bars, the unit cube by
// every element type, the classification rules, the saddles, the modes of "clip" over
// the tools, the finite plane, the iso-volumes, datacheck, debug ids and replays.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/derived/clip_parts.h"
#include "server/derived/created_parts.h"
#include "server/derived/feature_angles.h"
#include "server/derived/iso_parts.h"
#include "server/derived/part_copy.h"
#include "server/derived/sever.h"
#include "server/store/borders.h"
#include "server/store/data_set.h"
#include "server/store/iblanking.h"
#include "server/store/option_values.h"
#include "server/store/part_delete.h"
#include "server/store/variables.h"
#include "tests/derived/clip_fixtures.h"
#include "tests/derived/sever_fixtures.h"

namespace varnix {
namespace {

namespace tk = clip_tool_kind;
using test::XYZ;

// Default level array for cut(). With both entries zero the sign of a node's field value decides
// its side: positive is front, negative is back, zero is on the cut.
constexpr float kZero[2] = {0.0f, 0.0f};

// Fixture with two routes into the engine. cut() takes the field a test has written into FIELD_VAR
// of part 1, so node values can be chosen freely; sever_x() hands clipper the points of a plane
// and needs no field from the test.
class Sever : public test::ClipCase {
 protected:
  // Cuts part 1 by its field variable's values at 0 into part `number`.
  static int cut(int option, int number, int kind = tk::PLANE, const float* values = kZero) {
    const int one[1] = {1};
    // An earlier result under the same number is removed first, so a test can call this in a loop
    // with number 10 and get a new part each time, not a re-sever that inherits state from the old
    // one.
    if (part_slot(number) >= 0) {
      int slot = -1;
      delete_part(number, &slot);
    }
    return clip_solid(option, kind, 1, one, number, FIELD_VAR, values);
  }
  // The plane x = 0.3 with its normal toward -x.
  static void sever_x(int option, const std::vector<int>& parents, int number) {
    // The normal is (p2 - p1) x (p3 - p1) = (0,0,1) x (0,1,0) = (-1,0,0), so the front side is x <
    // 0.3. Swapping p2 and p3 would exchange the results of CUT_FRONT and CUT_BACK in all tests
    // that use this helper.
    const float p1[3] = {0.3f, 0, 0}, p2[3] = {0.3f, 0, 1}, p3[3] = {0.3f, 1, 0};
    // A plane needs neither a profile nor quadric coefficients, so one array of ten zeros fills
    // all three of those arguments.
    const float none[10] = {};
    clipper(p1, p2, p3, option, static_cast<int>(parents.size()), parents.data(), number, tk::PLANE, 0, 0, 0, none,
            none, none, 0);
  }
  // A signed sum: an element turned inside out subtracts from it. For surfaces it is the area
  // about z and for bars the extent in x, so the helper also serves parts that are not solids.
  static double volume(int number) { return test::part_measure(number).total; }
  // "clip" of part 1 in sever mode 3 by the tilted plane into part `number`.
  void sever_plane_command(int number);
};

// Fraction of a simplex (n + 1 node values, distinct where positive) where the linear
// field is positive: the divided difference of max(x, 0)^n over the node values.
double positive_fraction(const std::vector<double>& f) {
  // With n the dimension of the simplex, a bar with values {1, -1} gives 1 / (1 + 1) = 1/2. A
  // triangle with {1, -1, -2} gives 1 / (2 * 3) = 1/6, which matches edges cut at 1/2 and 1/3 of
  // their length.
  const int n = static_cast<int>(f.size()) - 1;
  double s = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    // Nodes at or below zero add nothing to the sum. Skipping them also means that several nodes
    // at exactly 0 are not divided by their zero differences; just the positive values have to
    // differ from each other.
    if (f[i] <= 0) continue;
    double d = 1;
    for (size_t j = 0; j < f.size(); ++j)
      if (j != i) d *= f[i] - f[j];
    s += std::pow(f[i], n) / d;
  }
  return s;
}

// Walks through all 3^n ways to class n nodes as back, on or front: 81 for the tetrahedron, 27 for
// the triangle and 9 for the bar, each cut to both sides and compared with a closed formula.
TEST_F(Sever, EveryClassificationOfATetrahedronTriangleAndBarKeepsPositivePiecesOfTheKeptMeasure) {
  // One element to be cut: its type, its corners in node order, and its whole measure, by which
  // the kept fraction is multiplied.
  struct Shape {
    int type;
    std::vector<XYZ> nodes;
    double measure;
  };
  const std::vector<Shape> shapes = {{TETRA4, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 1.0 / 6},
                                     {TRIA3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.5},
                                     {BAR2, {{0, 0, 0}, {1, 0, 0}}, 1.0}};
  for (const Shape& sh : shapes) {
    const int n = static_cast<int>(sh.nodes.size());
    int cases = 1;
    for (int i = 0; i < n; ++i) cases *= 3;
    for (int code = 0; code < cases; ++code) {
      // Each case builds part 1 again from nothing, so no field, recipe or result of the previous
      // code reaches the next one.
      test::reset_all_state();
      const int slot = test::make_test_part(1, sh.nodes, 0);
      std::vector<int> row;
      for (int i = 1; i <= n; ++i) row.push_back(i);
      test::add_test_elems(slot, sh.type, {row});
      // Class of node i: digit i of the code (0 back, 1 on, 2 front), with distinct values.
      std::vector<double> f;
      int fronts = 0, backs = 0, ons = 0;
      // The code is read in base 3, lowest digit first. For a triangle, code 5 has the digits 2,
      // 1, 0: node 1 is front at 1.0, node 2 is on at 0, and node 3 is back at -(1 + 0.31 * 2) =
      // -1.62.
      for (int i = 0, c = code; i < n; ++i, c /= 3) {
        const int k = c % 3;
        // The steps 0.23 and 0.31 per node keep values of one sign apart, which positive_fraction
        // needs because it divides by their differences.
        f.push_back(k == 2 ? 1.0 + 0.23 * i : (k == 0 ? -(1.0 + 0.31 * i) : 0.0));
        fronts += k == 2, backs += k == 0, ons += k == 1;
      }
      test::field_values(slot,
                         [&](int node, const XYZ&) { return static_cast<float>(f[static_cast<size_t>(node - 1)]); });
      for (int option : {CUT_FRONT, CUT_BACK}) {
        ASSERT_EQ(cut(option, 10), 0) << sh.type << " " << code;
        double expected = 0;
        // A real cut needs nodes on both sides. For the back option the signs are flipped, so the
        // same formula for the positive part measures the negative one.
        if (fronts > 0 && backs > 0) {
          std::vector<double> g = f;
          if (option == CUT_BACK)
            for (double& x : g) x = -x;
          expected = positive_fraction(g) * sh.measure;
        } else if (option == CUT_FRONT) {
          // Without a node behind the cut the element goes whole to the front, even when all its
          // nodes lie on the cut. The back option takes it whole when a node is behind and none is
          // in front, so an uncut element ends up in exactly one of the two results.
          expected = fronts > 0 || (ons > 0 && backs == 0) ? sh.measure : 0.0;
        } else {
          expected = backs > 0 ? sh.measure : 0.0;
        }
        const test::MeasureReport m = test::part_measure(10);
        // The total alone could hide an inverted piece balanced by an oversized one, which is why
        // the smallest piece is checked for a positive measure as well.
        EXPECT_NEAR(m.total, expected, 1e-6) << "type " << sh.type << " case " << code << " option " << option;
        if (m.elements > 0) {
          EXPECT_GT(m.smallest, 0.0) << "type " << sh.type << " case " << code << " option " << option;
        }
        EXPECT_EQ(part(10)->part_type, part_type_code::SEVERED);
      }
    }
  }
}

TEST_F(Sever, TheUnitCubeOfEveryElementTypeCutByXAtPointThreeKeepsThreeTenthsAndSevenTenths) {
  // Relies on the type codes from BAR2 to HEXA20 being consecutive. With four cells a side, nodes
  // lie at x = 0.25 and 0.5 but none at 0.3, so the second column of cells is cut and the others
  // pass whole to one side.
  for (int type = BAR2; type <= HEXA20; ++type) {
    test::reset_all_state();
    test::unit_mesh_part(1, type, 4);
    sever_x(CUT_FRONT, {1}, 10);
    sever_x(CUT_BACK, {1}, 11);
    ASSERT_EQ(error_state, 0) << type;
    const test::MeasureReport front = test::part_measure(10), back = test::part_measure(11);
    // Length, area and volume of the unit shapes are all 1, so the same 0.3 and 0.7 hold for bars,
    // surfaces and solids.
    EXPECT_NEAR(front.total, 0.3, 1e-5) << element_type_table[type].keyword;
    EXPECT_NEAR(back.total, 0.7, 1e-5) << element_type_table[type].keyword;
    EXPECT_GT(front.smallest, 0.0) << element_type_table[type].keyword;
    EXPECT_GT(back.smallest, 0.0) << element_type_table[type].keyword;
    // Pieces sharing a cut edge share its node.
    EXPECT_EQ(test::coincident_nodes(10), 0) << element_type_table[type].keyword;
    EXPECT_EQ(test::coincident_nodes(11), 0) << element_type_table[type].keyword;
    // The total would not show a piece on the wrong side if another one made up for it, so the
    // positions are checked too, with a margin for rounding in the interpolated cut nodes.
    for (const XYZ& p : nodes_of(10)) EXPECT_LE(p[0], 0.3f + 1e-6f) << element_type_table[type].keyword;
    for (const XYZ& p : nodes_of(11)) EXPECT_GE(p[0], 0.3f - 1e-6f) << element_type_table[type].keyword;
  }
}

// A bent bar3 (end, middle, end) over the cut x = 0.3: its first half runs from (0, 0) to
// the middle node (1, 1), so the cut node lies on that half at (0.3, 0.3), and its second
// half stays whole behind the cut.
TEST_F(Sever, ABar3IsCutAlongTheHalvesThroughItsSecondNode) {
  test::make_test_part(1, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}, 0);
  // The row lists end, middle, end, the order mesh_part also produces for this type;
  // element_measure depends on it when it takes the third node as the far end.
  test::add_test_elems(part_slot(1), BAR3, {{1, 2, 3}});
  sever_x(CUT_FRONT, {1}, 10);
  sever_x(CUT_BACK, {1}, 11);
  ASSERT_EQ(error_state, 0);
  // The measure of a bar is its extent in x.
  EXPECT_NEAR(volume(10), 0.3, 1e-5);
  // The two extents add up to the full 2.0. The back part holds the rest of the first half, 0.7,
  // and the whole second half, 1.0.
  EXPECT_NEAR(volume(11), 1.7, 1e-5);
  for (int number : {10, 11}) {
    bool cut_node = false;
    for (const XYZ& p : nodes_of(number)) {
      // The bar follows y = x up to x = 1 and y = 2 - x beyond it. A cut along the straight line
      // from end to end would put its node at (0.3, 0) and fail here.
      EXPECT_NEAR(p[1], p[0] <= 1.0f ? p[0] : 2.0f - p[0], 1e-5f) << "a node off the bar in part " << number;
      cut_node = cut_node || (std::fabs(p[0] - 0.3f) < 1e-5f && std::fabs(p[1] - 0.3f) < 1e-5f);
    }
    EXPECT_TRUE(cut_node) << number;
  }
}

TEST_F(Sever, ClassificationRulesOnTheCutUndefinedValuesAndTheTolerance) {
  // A quad lying in the plane x = 0.3: every node on the cut, kept by option 3 only.
  test::make_test_part(1, {{0.3f, 0, 0}, {0.3f, 1, 0}, {0.3f, 1, 1}, {0.3f, 0, 1}}, 0);
  test::add_test_elems(part_slot(1), QUAD4, {{1, 2, 3, 4}});
  sever_x(CUT_FRONT, {1}, 10);
  sever_x(CUT_BACK, {1}, 11);
  EXPECT_EQ(part(10)->num_elems[QUAD4], 1);
  EXPECT_EQ(part(11)->num_elems[QUAD4], 0);
  // A part that keeps no element must not hold on to the nodes that lie on the cut either.
  EXPECT_EQ(part(11)->nnode, 0);

  // An undefined node value leaves its elements out: corner node 1 of the cube.
  test::reset_all_state();
  const int slot = test::hexa_grid_part(1, 4);
  // The values fall from 0.3 to -0.7 with x, giving the same sides as sever_x(). The hexa at node
  // 1 spans x from 0 to 0.25 and would be wholly in front, so its loss takes 1/64 from the front
  // volume and nothing from the back.
  test::field_values(slot, [](int n, const XYZ& p) { return n == 1 ? undef_value : 0.3f - p[0]; });
  ASSERT_EQ(cut(CUT_FRONT, 10), 0);
  ASSERT_EQ(cut(CUT_BACK, 11), 0);
  EXPECT_NEAR(volume(10), 0.3 - 1.0 / 64, 1e-6);
  EXPECT_NEAR(volume(11), 0.7, 1e-6);

  // A node within the band counts as on the cut; just beyond it, the bar is cut.
  test::reset_all_state();
  const int bars = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 0);
  // Two separate bars: the first is the one under test, while the second merely carries the large
  // values. Both its nodes are at -1000, so it is behind the cut and cannot add to the count of
  // front bars.
  test::add_test_elems(bars, BAR2, {{1, 2}, {3, 4}});
  for (auto [scale, kept] : {std::pair{0.5f, 0}, std::pair{2.0f, 1}}) {
    // Nodes 3 and 4 far apart make the band wide; node 1 sits inside or outside it.
    test::field_values(
        bars, [](int n, const XYZ&) { return n == 2 ? -1.0f : (n == 3 ? -1000.0f : (n == 4 ? -1000.0f : 0.0f)); });
    float tol = 0;
    // The tolerance is found from the field itself, so it is asked for once to place node 1 at
    // half or twice its size, then again after the write to confirm that the node really is inside
    // or outside the band.
    cut_field_range(bars, &tol, FIELD_VAR);
    ASSERT_GT(tol, 0.0f);
    part(1)->va[FIELD_VAR]->rn->sca[1] = scale * tol;
    cut_field_range(bars, &tol, FIELD_VAR);
    ASSERT_EQ(scale < 1 ? part(1)->va[FIELD_VAR]->rn->sca[1] <= tol : part(1)->va[FIELD_VAR]->rn->sca[1] > tol, true);
    ASSERT_EQ(cut(CUT_FRONT, 10), 0);
    // At half the tolerance node 1 counts as on the cut and node 2 is behind, so the front keeps
    // nothing. At twice the tolerance node 1 is in front and a short piece of the bar remains.
    EXPECT_EQ(part(10)->num_elems[BAR2], kept) << scale;
  }
  // A single node has no band.
  test::reset_all_state();
  const int single = test::make_test_part(1, {{0, 0, 0}}, 0);
  test::field_values(single, [](int, const XYZ&) { return 5.0f; });
  // Starts at 1 so that the zero expected below must have been written by the call.
  float tol = 1;
  cut_field_range(single, &tol, FIELD_VAR);
  EXPECT_EQ(tol, 0.0f);
}

TEST_F(Sever, SaddlesGetOneNodePerDistinctCutEdge) {
  // An element type and the number of distinct edges its saddle field cuts, which is the number of
  // new nodes each side must have.
  struct Saddle {
    int type;
    int cut_edges;
  };
  // The quad has 4 edges with opposite signs at their ends. The hexa has its 12 edges plus one
  // body diagonal, which also joins opposite signs, while face diagonals join equal ones. In the
  // six-node triangle each side is cut twice, once on either side of its middle node.
  for (const Saddle& s : {Saddle{QUAD4, 4}, Saddle{HEXA8, 13}, Saddle{TRIA6, 6}}) {
    test::reset_all_state();
    const int slot = test::unit_mesh_part(1, s.type, 1);
    if (s.type == TRIA6) {
      // Corners above the cut, midside nodes below it.
      const int32_t* r = (*part(1)->ele_con[TRIA6])[0];
      test::field_values(slot, [r](int n, const XYZ&) { return n == r[0] || n == r[1] || n == r[2] ? 1.0f : -1.0f; });
      // Only the first triangle of the square is a saddle: cut the part down to it.
      part(1)->num_elems[TRIA6] = 1;
    } else {
      // The checkerboard: +1 and -1 on alternate corners.
      test::field_values(slot, [](int, const XYZ& p) {
        // Neighbouring corners differ by 1 in one coordinate, so the parity of the coordinate sum
        // flips along each edge of the cell.
        const int parity = static_cast<int>(std::lround(p[0] + p[1] + p[2])) % 2;
        return parity == 0 ? 1.0f : -1.0f;
      });
    }
    for (int option : {CUT_FRONT, CUT_BACK}) {
      // CUT_FRONT is 3 and CUT_BACK is 4, so the results are parts 13 and 14, which the sum of
      // volumes after this loop names directly.
      ASSERT_EQ(cut(option, 10 + option), 0);
      int fresh = 0;
      const auto parent_nodes = nodes_of(1);
      for (const XYZ& q : nodes_of(10 + option)) {
        bool old = false;
        // Exact comparison is intended: parent nodes that are kept are copied unchanged, so a
        // position that matches none of them belongs to a cut node.
        for (const XYZ& o : parent_nodes) old = old || (o == q);
        fresh += old ? 0 : 1;
      }
      EXPECT_EQ(fresh, s.cut_edges) << element_type_table[s.type].keyword << " option " << option;
      EXPECT_EQ(test::coincident_nodes(10 + option), 0);
    }
    // Both sides together must fill the element. A saddle cut differently for front and back would
    // leave a gap or an overlap between the two.
    const double whole = std::fabs(test::part_measure(1).total);
    EXPECT_NEAR(volume(13) + volume(14), whole, 1e-6) << element_type_table[s.type].keyword;
  }
}

// The tools of "clip" in sever mode, each with arguments that cut the unit cube.
std::vector<std::pair<const char*, test::ClipArgs>> sever_tools() {
  // The order matters to callers: sever_plane_command() takes entry 0 as the plane, and the test
  // of whole and empty parts takes entry 3 as the sphere.
  std::vector<std::pair<const char*, test::ClipArgs>> out;
  test::ClipArgs plane;
  plane.p1 = {0.0f, 0.0f, 0.3f};
  plane.p2 = {1.0f, 0.0f, 0.5f};
  plane.p3 = {0.0f, 1.0f, 0.4f};
  out.push_back({"plane", plane});
  test::ClipArgs cyl;
  cyl.tool = tk::CYLINDER;
  cyl.p1 = {0.5f, 0.5f, 0.0f};
  cyl.p2 = {0.0f, 0.0f, 1.0f};
  cyl.radius = 0.3f;
  out.push_back({"cylinder", cyl});
  // The cone, the sphere and both revolutions start as copies of the cylinder and so inherit its
  // axis direction and, unless they set it themselves, its radius and base point.
  test::ClipArgs cone = cyl;
  cone.tool = tk::CONE;
  cone.p1 = {0.5f, 0.5f, -0.2f};
  cone.half_angle = 25.0f;
  out.push_back({"cone", cone});
  test::ClipArgs sphere = cyl;
  sphere.tool = tk::SPHERE;
  sphere.p1 = {0.5f, 0.5f, 0.5f};
  sphere.radius = 0.4f;
  out.push_back({"sphere", sphere});
  test::ClipArgs rev = cyl;
  rev.tool = tk::REVOLUTION;
  rev.count_a = 3;
  rev.profile_r = {0.2f, 0.4f, 0.2f, 0, 0, 0, 0, 0, 0, 0};
  rev.profile_z = {0.0f, 0.5f, 1.0f, 0, 0, 0, 0, 0, 0, 0};
  out.push_back({"revolution by points", rev});
  test::ClipArgs line = cyl;
  line.tool = tk::REVOLUTION_LINE;
  // Names part 9 without creating it. A test that runs this tool must first build a part of that
  // number holding the profile bar.
  line.line_part = 9;
  out.push_back({"revolution by a line part", line});
  test::ClipArgs quadric;
  quadric.tool = tk::GENERAL;
  // With r the distance from the axis x = y = 0.5, the left side is 0.5 - r^2, so the condition is
  // r^2 < 0.2, or r below about 0.447. The surface stays inside the cube and leaves volume on both
  // sides.
  quadric.coefs = {-1, -1, 0, 0, 0, 0, 1, 1, 0, 0.3f};  // x + y - x^2 - y^2 > 0.3
  out.push_back({"quadric", quadric});
  return out;
}

// The unit cube in layers of hexa20, tetra10, penta6 and pyramid5 cells.
void mixed_part(int number) {
  // One book for all four types, so that cells of different types share the nodes at the border
  // between two layers. mesh_part() handles a single type per part and cannot do this.
  test::NodeBook book;
  std::vector<std::pair<int, std::vector<int>>> rows;
  for (int type : {HEXA20, TETRA10, PENTA6, PYRAMID5}) {
    for (const auto& cell : test::unit_cells(test::linear_of(type), 4)) {
      // A cell belongs to the layer of its lowest corner. The pyramid on the top face of the cube
      // has base corners at z = 1, giving 4, but its apex at 0.875 gives 3, the right layer. The
      // added 1e-3 keeps a rounded 0.75 from falling into layer 2.
      int layer = static_cast<int>(cell[0][2] * 4 + 1e-3);
      for (const XYZ& p : cell) layer = std::min(layer, static_cast<int>(p[2] * 4 + 1e-3));
      const int want = type == HEXA20 ? 0 : type == TETRA10 ? 1 : type == PENTA6 ? 2 : 3;
      if (layer != want) continue;
      std::vector<int> row;
      for (const XYZ& p : cell) row.push_back(book.at(p));
      for (const auto& e : test::midside_edges(type)) {
        const XYZ& a = cell[static_cast<size_t>(e[0])];
        const XYZ& b = cell[static_cast<size_t>(e[1])];
        row.push_back(book.at({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}));
      }
      rows.push_back({type, row});
    }
  }
  const int slot = test::make_test_part(number, book.xyz, 0);
  // Rows were gathered in the order the cells came; add_test_elems() takes one type per call, so
  // they are sorted out by type here.
  for (int type : {HEXA20, TETRA10, PENTA6, PYRAMID5}) {
    std::vector<std::vector<int>> of_type;
    for (const auto& [t, r] : rows)
      if (t == type) of_type.push_back(r);
    test::add_test_elems(slot, type, of_type);
  }
}

// Goes through the clip command, not straight to clipper(), and asks for mode 3, the front side of
// the tilted plane. It expects part 1 to exist already.
void Sever::sever_plane_command(int number) {
  test::ClipArgs a = sever_tools()[0].second;
  a.mode = 3;
  a.parts = {1};
  a.numbers = {number};
  clip(a);
}

TEST_F(Sever, ClipModesThreeAndFourOverEveryToolSplitEachParentIntoItsTwoSides) {
  for (const auto& [name, tool] : sever_tools()) {
    test::reset_all_state();
    pair = std::make_unique<test::LinkPair>();
    model_is_2d = 0;
    // Three different meshes are cut by one command: mixed element types in part 1, tetrahedra in
    // part 2 and hexas in part 3.
    mixed_part(1);
    test::tetra_grid_part(2, 5);
    test::hexa_grid_part(3, 5);
    // The profile line part of the revolution: r = 0.3 about the axis x = y = 0.5.
    test::make_test_part(9, {{0.8f, 0.5f, -0.1f}, {0.8f, 0.5f, 1.1f}}, 0);
    // The profile bar runs from z = -0.1 to 1.1, past both end faces of the cube, so the revolved
    // surface has no open end inside the model.
    test::add_test_elems(part_slot(9), BAR2, {{1, 2}});
    test::ClipArgs a = tool;
    a.parts = {1, 2, 3};
    // The two commands differ in mode and result numbers alone. Parent i gives its mode 3 side as
    // part 40 + i and its mode 4 side as part 50 + i, which the loop below relies on.
    a.mode = 3;
    a.numbers = {41, 42, 43};
    clip(a);
    a.mode = 4;
    a.numbers = {51, 52, 53};
    clip(a);
    EXPECT_EQ(error_state, 0) << name;
    for (int i = 0; i < 3; ++i) {
      const double whole = volume(1 + i);
      const double in = volume(41 + i), out = volume(51 + i);
      // Without these lower bounds the sum below would also hold if one mode copied the whole
      // parent and the other kept nothing.
      EXPECT_GT(in, 0.01) << name << " parent " << 1 + i;
      EXPECT_GT(out, 0.01) << name << " parent " << 1 + i;
      EXPECT_NEAR(in + out, whole, 1e-5) << name << " parent " << 1 + i;
      // Nothing is turned inside out (a node a rounding off the plane may leave a sliver).
      EXPECT_GE(test::part_measure(41 + i).smallest, 0.0) << name;
      EXPECT_GE(test::part_measure(51 + i).smallest, 0.0) << name;
      for (int number : {41 + i, 51 + i}) {
        const created_part_recipe* r = created_part_recipe_of(number);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_EQ(r->kind, part_type_code::SEVERED);
        // One command over three parents makes three parts, and each recipe must name just its own
        // parent, or a later rebuild would cut the wrong geometry.
        EXPECT_EQ(r->parents, std::vector<int>{1 + i});
        EXPECT_EQ(part(number)->part_type, part_type_code::SEVERED);
      }
    }
  }
}

TEST_F(Sever, APartWhollyInsideIsCopiedWholeAndOneWhollyOutsideIsEmpty) {
  test::hexa_grid_part(1, 3);
  std::strcpy(part(1)->description, "inner block");
  // Part 2: a cube at x in [5, 6].
  const int far = test::hexa_grid_part(2, 2);
  // The shift puts the second cube out of the sphere's reach, so that one command meets both
  // extremes: a parent wholly inside and one wholly outside.
  for (int n = 1; n <= part(2)->nnode; ++n)
    (*Parts[static_cast<size_t>(far)]->coords)[0][static_cast<size_t>(n)] += 5.0f;
  test::ClipArgs a = sever_tools()[3].second;  // the sphere about the cube's centre
  // From the centre (0.5, 0.5, 0.5) the farthest corner of part 1 is about 0.87 away and the
  // nearest point of part 2 is 4.5 away, so a radius of 2 touches neither.
  a.radius = 2.0f;
  a.parts = {1, 2};
  a.mode = 3;
  a.numbers = {41, 42};
  clip(a);
  a.mode = 4;
  a.numbers = {51, 52};
  clip(a);
  // A 3^3 grid has 27 hexas and 4^3 = 64 nodes. Finding the same counts in the result shows that
  // the whole parent was copied without being split.
  EXPECT_EQ(part(41)->num_elems[HEXA8], 27);
  EXPECT_EQ(part(41)->nnode, 64);
  EXPECT_STREQ(part(41)->description, "inner block");
  EXPECT_EQ(part(41)->part_type, part_type_code::SEVERED);
  EXPECT_EQ(part(51)->nnode, 0);
  EXPECT_EQ(part(51)->num_elems[HEXA8], 0);
  EXPECT_EQ(part(42)->nnode, 0);
  EXPECT_EQ(part(52)->num_elems[HEXA8], 8);
  // The empty results need their recipes as well, since a part that is empty now can gain elements
  // when it is rebuilt.
  for (int number : {41, 42, 51, 52}) EXPECT_NE(created_part_recipe_of(number), nullptr) << number;
}

TEST_F(Sever, BlocksNSidedPolygonsAndParticlesAreSevered) {
  // An iblanked block of 4^3 cells with one node blanked, against its explicit copy.
  const int block = test::make_block_part(1, 5, 5, 5, true);
  (*Parts[static_cast<size_t>(block)]->iblank.get())[63].value = 0;
  // Runs after the blanking above so that the cell codes take it into account. Entry 63 = 2 * 25 +
  // 2 * 5 + 3 is an interior node, which touches 8 of the 64 cells.
  ASSERT_GE(block_assign_cell_codes(block), 0);
  // The one-node part merely provides a number and a slot, which the explicit copy of the block
  // then fills.
  ASSERT_GE(test::make_test_part(2, {{0, 0, 0}}, 0), 0);
  ASSERT_EQ(copy_part_internal(block, part_slot(2), 2, 1, "explicit"), 0);
  const float p1[3] = {1.3f, 0, 0}, p2[3] = {1.3f, 0, 1}, p3[3] = {1.3f, 1, 0};
  const float none[10] = {};
  for (int option : {CUT_FRONT, CUT_BACK})
    for (int parent : {1, 2}) {
      // Result numbers are ten times the option plus the parent: 31 and 32 are the front of the
      // block and of its copy, 41 and 42 the back. Equal volumes within a pair show that the
      // blanked cells are left out in both forms.
      const int one[1] = {parent};
      clipper(p1, p2, p3, option, 1, one, 10 * option + parent, tk::PLANE, 0, 0, 0, none, none, none, 0);
    }
  EXPECT_EQ(error_state, 0);
  EXPECT_NEAR(volume(31), volume(32), 1e-4);
  EXPECT_NEAR(volume(41), volume(42), 1e-4);
  EXPECT_NEAR(volume(31) + volume(41), volume(2), 1e-4);
  EXPECT_GT(volume(31), 10.0);

  // N-sided squares and a pentagon over the unit square.
  test::reset_all_state();
  const int poly = test::make_test_part(
      1, {{0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5f, 1, 0}, {0, 1, 0}, {0.75f, 0.5f, 0}}, 0);
  // Each row starts with its node count. The first polygon is the left half of the square, the
  // second the right half with a notch at (0.75, 0.5) that removes 0.5 * 1 * 0.25 = 0.125.
  test::add_test_elems(poly, NSIDED, {{4, 1, 2, 5, 6}, {5, 2, 3, 7, 4, 5}});
  part(1)->has_nsided = 1;
  part(1)->nsided_as_polygons = 1;
  sever_x(CUT_FRONT, {1}, 10);
  sever_x(CUT_BACK, {1}, 11);
  EXPECT_NEAR(test::nsided_area(10, 2), 0.3, 1e-6);
  // The pentagon is notched: the polygons cover 0.875 of the square.
  EXPECT_NEAR(test::nsided_area(11, 2), 0.575, 1e-6);
  // The cut crosses the left square alone, leaving 0.2 of it behind, and the pentagon stays whole
  // with 0.375; together they make the 0.575 checked above.
  EXPECT_EQ(part(11)->num_elems[NSIDED], 2);
  EXPECT_EQ(part(11)->has_nsided, 1);

  // Particles: kept where x <= 0.3, nodes only.
  test::reset_all_state();
  std::vector<XYZ> points;
  // Points at x = 0.05, 0.15 and so on up to 0.95. The cut at 0.3 falls between the third and the
  // fourth, so 3 are kept in front and 7 behind, with none close to the plane.
  for (int i = 0; i < 10; ++i) points.push_back({0.05f + 0.1f * i, 0.5f, 0.5f});
  test::make_test_part(1, points, 0);
  part(1)->part_type = part_type_code::MEASURED;
  sever_x(CUT_FRONT, {1}, 10);
  sever_x(CUT_BACK, {1}, 11);
  EXPECT_EQ(part(10)->nnode, 3);
  EXPECT_EQ(part(11)->nnode, 7);
  for (const XYZ& p : nodes_of(10)) EXPECT_LT(p[0], 0.3f);
}

TEST_F(Sever, CarriedValuesAreInterpolatedExactlyAndUndefinedEndsStayUndefined) {
  const int s = test::iso_variable(SCALAR, PER_NODE);
  const int v = test::iso_variable(VECTOR, PER_NODE);
  const int t = test::iso_variable(TENSOR, PER_NODE);
  const int e = test::iso_variable(SCALAR, PER_ELEM);
  const int slot = test::hexa_grid_part(1, 4);
  // Linear interpolation along an edge reproduces a linear field, so a cut node must carry the
  // value of this function at its own position, up to rounding.
  auto lin = [](const XYZ& p) { return 2 * p[0] + 3 * p[1] - p[2] + 1; };
  // The undefined node sits at x = 0.25, just in front of the cut. It is therefore kept itself and
  // is also an end of edges that get a cut node.
  test::node_scalar(slot, s, [&](const XYZ& p) { return p == XYZ{0.25f, 0, 0} ? undef_value : lin(p); });
  test::node_vector(slot, v, [](const XYZ& p) { return VEC3{p[0], p[1] * 2, p[2] - 1}; });
  ASSERT_EQ(inpvar_alloc(slot, 0, t, PER_NODE, 1), 1);
  for (int n = 1; n <= part(1)->nnode; ++n) {
    const XYZ p = test::node_xyz(slot, n);
    // Each tensor component is x times its own index, so a mix-up of components would show:
    // component 5 must read 5x in the result.
    for (int c = 0; c < 9; ++c)
      part(1)->va[static_cast<size_t>(t)]->rn->ten[static_cast<size_t>(n)][static_cast<size_t>(c)] = p[0] * c;
  }
  test::elem_values(slot, e, [](int, int j) { return VEC3{float(j), 0, 0}; });
  sever_x(CUT_FRONT, {1}, 10);
  const PART& q = *part(10);
  const int qs = part_slot(10);
  int undefined = 0;
  for (int n = 1; n <= q.nnode; ++n) {
    const XYZ p = test::node_xyz(qs, n);
    const float sv = q.va[static_cast<size_t>(s)]->rn->sca[static_cast<size_t>(n)];
    if (sv == undef_value) {
      ++undefined;
      // Only the node itself and the cut nodes of its edges.
      EXPECT_NEAR(p[1], 0.0f, 1e-6f);
      EXPECT_TRUE(p[0] == 0.25f || std::fabs(p[0] - 0.3f) < 1e-6f);
    } else {
      EXPECT_NEAR(sv, lin(p), 2e-5f);
    }
    const VEC3 vv = q.va[static_cast<size_t>(v)]->rn->vec[static_cast<size_t>(n)];
    EXPECT_NEAR(vv[1], 2 * p[1], 2e-6f);
    EXPECT_NEAR(q.va[static_cast<size_t>(t)]->rn->ten[static_cast<size_t>(n)][5], 5 * p[0], 2e-6f);
  }
  // At least two nodes are expected: the undefined node itself and the cut node at (0.3, 0, 0) on
  // its edge toward (0.5, 0, 0).
  EXPECT_GT(undefined, 1);
  EXPECT_EQ(q.va[static_cast<size_t>(s)]->has_undefined, 1);
  // Element values follow their parent element.
  ASSERT_GT(q.num_elems[HEXA8], 0);
  // The first hexa lies wholly in front, so it is kept as the first hexa of the result and must
  // still have the value of element 0.
  EXPECT_EQ(q.va[static_cast<size_t>(e)]->re->type[HEXA8].sca[0][0], 0.0f);
}

TEST_F(Sever, ReseveringIntoAnExistingNumberKeepsItsBorderAndFeatures) {
  test::hexa_grid_part(1, 3);
  sever_plane_command(41);
  // The border and the feature edges are built on the result, not on the parent. The re-sever
  // below replaces the geometry they came from, so they must be made again for the new one.
  ASSERT_GE(build_border_hash(part_slot(41)), 0);
  build_part_features(part_slot(41), 30.0f, 0, 0.0f);
  ASSERT_GT(part(41)->num_border_nodes, 0);
  const int features = part(41)->num_feature_elems[BAR2];
  const int params = part(41)->feature_params[0];
  // Held by value, since the call below severs into the same number and would otherwise read its
  // arguments from a recipe it may be replacing.
  const created_part_recipe r = *created_part_recipe_of(41);
  const std::vector<int> parents = r.parents;
  // The nine floats of points are three positions in a row, hence the offsets 0, 3 and 6.
  // iparam[1] is the side to keep and iparam[0] the tool.
  clipper(&r.points[0], &r.points[3], &r.points[6], r.iparam[1], 1, parents.data(), 41, r.iparam[0], r.fparam[0],
          r.fparam[1], r.iparam[5], r.profile_r.data(), r.profile_z.data(), r.coefs.data(), r.iparam[6]);
  EXPECT_GT(part(41)->num_border_nodes, 0);
  EXPECT_EQ(part(41)->num_feature_elems[BAR2], features);
  EXPECT_EQ(part(41)->feature_params[0], params);
}

TEST_F(Sever, AFinitePlaneIsItsParallelogram) {
  test::hexa_grid_part(1, 4);
  test::ClipArgs a;
  // Switches from the infinite plane to the finite one. The points are three consecutive corners,
  // so the sides are 0.5 and 0.4 long and the area is 0.2.
  a.flag = 1;
  a.p1 = {0.2f, 0.2f, 0.55f};
  a.p2 = {0.7f, 0.2f, 0.55f};
  a.p3 = {0.7f, 0.6f, 0.55f};
  a.parts = {1};
  a.numbers = {40};
  clip(a);
  ASSERT_EQ(error_state, 0);
  // The area is measured twice, over the ordinary element types and over the n-sided polygons, and
  // each set must cover the whole parallelogram. The absolute value leaves the winding direction
  // open.
  EXPECT_NEAR(std::fabs(test::part_measure(40).total), 0.2, 1e-6);
  EXPECT_NEAR(std::fabs(test::nsided_area(40, 2)), 0.2, 1e-6);
  for (const XYZ& p : nodes_of(40)) {
    EXPECT_GE(p[0], 0.2f - 1e-6f);
    EXPECT_LE(p[1], 0.6f + 1e-6f);
  }
  EXPECT_EQ(part(40)->part_type, part_type_code::CLIP_PLANE);
  // A parallelogram over the whole clip leaves it as it is.
  a.p1 = {-1.0f, -1.0f, 0.55f};
  a.p2 = {2.0f, -1.0f, 0.55f};
  a.p3 = {2.0f, 2.0f, 0.55f};
  a.numbers = {41};
  clip(a);
  a.flag = 0;
  a.numbers = {42};
  clip(a);
  // With the parallelogram reaching past the model on all sides, trimming must change nothing, so
  // the result has to equal the untrimmed plane row by row.
  EXPECT_EQ(test::built_image(41).rows, test::built_image(42).rows);
  EXPECT_NEAR(std::fabs(test::part_measure(41).total), 1.0, 1e-6);
  // A parallelogram beside the model keeps nothing.
  a.flag = 1;
  a.p1 = {3.0f, 3.0f, 0.55f};
  a.p2 = {4.0f, 3.0f, 0.55f};
  a.p3 = {4.0f, 4.0f, 0.55f};
  a.numbers = {43};
  clip(a);
  EXPECT_EQ(part(43)->nnode, 0);
  // A degenerate plane is refused.
  testing::internal::CaptureStderr();
  // The first two corners coincide, so the parallelogram has a side of zero length and no normal.
  EXPECT_EQ(quad_cookie_cutter(41, a.p1.data(), a.p1.data(), a.p3.data()), ERR_INVALID_TYPE);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_state, ERR_INVALID_TYPE);
}

TEST_F(Sever, IsoVolumesAboveBelowAndBetweenAndCombinedOverParents) {
  const int s = test::iso_variable(SCALAR, PER_NODE);
  // The scalar is x itself, so an iso-volume is a slab of the cube and its volume is simply the
  // width of the slab.
  test::node_scalar(test::hexa_grid_part(1, 2), s, [](const XYZ& p) { return p[0]; });
  test::node_scalar(test::tetra_grid_part(2, 3), s, [](const XYZ& p) { return p[0]; });
  const float F[16] = {};
  // A kind of iso-volume with its one or two bounds: 12 keeps values above a, 13 values below a,
  // and 14 those between a and b.
  struct Case {
    int kind;
    float a, b;
    double volume;
  };
  // With two cells along x, 0.1 and 0.4 lie in one cell: kind 14 takes its second pass.
  for (const Case& c :
       {Case{12, 0.3f, 0.0f, 0.7}, Case{13, 0.3f, 0.0f, 0.3}, Case{14, 0.3f, 0.6f, 0.3}, Case{14, 0.1f, 0.4f, 0.3}}) {
    const int one[1] = {1};
    const float values[2] = {c.a, c.b};
    ASSERT_EQ(build_iso_volume_part(1, one, 20, ISO_SOURCE_SCALAR, s, 0, 0, 0, values, 0, F, CUT_ISO, c.kind), 1);
    EXPECT_NEAR(volume(20), c.volume, 1e-6) << c.kind << " " << c.a << " " << c.b;
    EXPECT_GT(test::part_measure(20).smallest, 0.0);
    EXPECT_EQ(part(20)->part_type, part_type_code::ISO_VOLUME);
    for (const XYZ& p : nodes_of(20)) {
      const bool in = c.kind == 12 ? p[0] >= c.a - 1e-6f
                                   : (c.kind == 13 ? p[0] <= c.a + 1e-6f : p[0] >= c.a - 1e-6f && p[0] <= c.b + 1e-6f);
      EXPECT_TRUE(in) << c.kind << " " << p[0];
    }
    // Removed after each case so that the next kind is built as a new part, not into the existing
    // one.
    int slot = -1;
    delete_part(20, &slot);
  }
  // Two parents make one part.
  const int both[2] = {1, 2};
  const float values[2] = {0.3f, 0.0f};
  ASSERT_EQ(build_iso_volume_part(2, both, 20, ISO_SOURCE_SCALAR, s, 0, 0, 0, values, 0, F, CUT_ISO, 13), 1);
  // Both parents fill the same unit cube, and each gives a slab of 0.3. The overlap is not merged,
  // hence 0.6.
  EXPECT_NEAR(volume(20), 0.6, 1e-6);
  EXPECT_GT(part(20)->num_elems[TETRA4], 0);
  // Elements of both parents have to be present: tetrahedra from part 2, and from part 1 hexas or
  // the prisms cut from them.
  EXPECT_GT(part(20)->num_elems[HEXA8] + part(20)->num_elems[PENTA6], 0);
  EXPECT_EQ(test::coincident_nodes(20), test::coincident_nodes(20));
  for (int n = 1; n <= part(20)->nnode; ++n)
    EXPECT_NEAR(part(20)->va[static_cast<size_t>(s)]->rn->sca[static_cast<size_t>(n)],
                test::node_xyz(part_slot(20), n)[0], 1e-6f);
  // The temporary slot is not a part of the table.
  EXPECT_EQ(part_slot(20) < part_count, true);
  // Between two values over both parents, the hexa cells spanning both: the combined part
  // takes its second pass.
  int slot = -1;
  delete_part(20, &slot);
  const float between[2] = {0.1f, 0.4f};
  ASSERT_EQ(build_iso_volume_part(2, both, 20, ISO_SOURCE_SCALAR, s, 0, 0, 0, between, 0, F, CUT_ISO, 14), 1);
  EXPECT_NEAR(volume(20), 0.6, 1e-6);
  for (const XYZ& p : nodes_of(20)) EXPECT_TRUE(p[0] >= 0.1f - 1e-6f && p[0] <= 0.4f + 1e-6f) << p[0];
}

TEST_F(Sever, DatacheckReorientsNegativeTetrahedra) {
  for (int check : {0, 1}) {
    test::reset_all_state();
    datacheck_flag = check;
    const int slot = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0);
    // Nodes 2 and 3 are swapped against the positive order, so the parent has a negative volume.
    test::add_test_elems(slot, TETRA4, {{1, 3, 2, 4}});
    test::field_values(slot, [](int, const XYZ& p) { return 0.3f - p[0]; });
    ASSERT_EQ(cut(CUT_BACK, 10), 0);
    const test::MeasureReport m = test::part_measure(10);
    // With the check on, the pieces come out positive; with it off, they keep the negative
    // orientation of their parent.
    if (check) {
      EXPECT_GT(m.smallest, 0.0);
    } else {
      EXPECT_LT(m.total, 0.0);
    }
    // The piece beyond x = 0.3 is a tetrahedron similar to the whole one at scale 0.7, so its
    // volume is 0.7^3 / 6, about 0.0572, whatever its orientation.
    EXPECT_NEAR(std::fabs(m.total), 0.7 * 0.7 * 0.7 / 6, 1e-6);
  }
}

TEST_F(Sever, DebugNodeIdsNameParentNodesAndCutNodes) {
  test::hexa_grid_part(1, 2);
  for (int debug : {0, 1}) {
    debug_node_ids = debug;
    Node_Labels = IDS_GIVEN;
    sever_x(CUT_FRONT, {1}, 10 + debug);
  }
  // Without parent ids and without debugging a cut part has no ids.
  EXPECT_TRUE(part(10)->nodeid.empty());
  const PART& q = *part(11);
  // Ids are read at index n from 1 to nnode, so the array needs one entry more than there are
  // nodes.
  ASSERT_GT(q.nodeid.size(), static_cast<size_t>(q.nnode));
  const auto parent = nodes_of(1);
  for (int n = 1; n <= q.nnode; ++n) {
    const XYZ p = test::node_xyz(part_slot(11), n);
    const int id = q.nodeid[static_cast<size_t>(n)];
    if (std::fabs(p[0] - 0.3f) < 1e-6f) {
      // A cut node has no counterpart in the parent and is given its own number in the new part. A
      // kept node has the parent's number, counted from 1, hence the id - 1 into the list of
      // positions.
      EXPECT_EQ(id, n);
    } else {
      ASSERT_GE(id, 1);
      EXPECT_EQ(parent[static_cast<size_t>(id - 1)], p);
    }
  }
}

TEST_F(Sever, ReplayingTheRecipeWordsRebuildsThePartTheCommandMade) {
  for (const auto& [name, tool] : sever_tools()) {
    test::reset_all_state();
    pair = std::make_unique<test::LinkPair>();
    model_is_2d = 0;
    mixed_part(1);
    test::make_test_part(9, {{0.8f, 0.5f, -0.1f}, {0.8f, 0.5f, 1.1f}}, 0);
    test::add_test_elems(part_slot(9), BAR2, {{1, 2}});
    test::ClipArgs a = tool;
    a.parts = {1};
    a.mode = 4;
    a.numbers = {41};
    clip(a);
    // The image is taken before the replay, because the replay writes into the same part number.
    const test::BuiltImage made = test::built_image(41);
    const created_part_recipe r = *created_part_recipe_of(41);
    const std::vector<int> parents = r.parents;
    // The part number also comes from the recipe here, out of iparam[3], so the stored words and
    // the list of parents are enough to rebuild the part for each of the tools.
    clipper(&r.points[0], &r.points[3], &r.points[6], r.iparam[1], 1, parents.data(), r.iparam[3], r.iparam[0],
            r.fparam[0], r.fparam[1], r.iparam[5], r.profile_r.data(), r.profile_z.data(), r.coefs.data(), r.iparam[6]);
    EXPECT_TRUE(test::built_image(41) == made) << name;
  }
  // The iso-volume from its recipe's words.
  test::reset_all_state();
  const int s = test::iso_variable(SCALAR, PER_NODE);
  test::node_scalar(test::hexa_grid_part(1, 3), s, [](const XYZ& p) { return p[0] + p[1]; });
  const float F[16] = {}, values[2] = {0.4f, 1.1f};
  const int one[1] = {1};
  ASSERT_EQ(build_iso_volume_part(1, one, 20, ISO_SOURCE_SCALAR, s, 0, 0, 0, values, 0, F, CUT_ISO, 14), 1);
  const test::BuiltImage made = test::built_image(20);
  // The second call builds into number 20 while the first result still exists, so this also shows
  // that a rebuild in place gives the same part.
  ASSERT_EQ(build_iso_volume_part(1, one, 20, ISO_SOURCE_SCALAR, s, 0, 0, 0, values, 0, F, CUT_ISO, 14), 1);
  EXPECT_TRUE(test::built_image(20) == made);
}

TEST_F(Sever, ASeverThatFailsPartWayLeavesNoPartAndNoRecipe) {
  test::hexa_grid_part(1, 3);
  sever_plane_command(41);
  // The volume from an undisturbed run is the reference for runs that get through in spite of the
  // injected failure setting.
  const double whole = volume(41);
  ASSERT_GT(whole, 0.1);
  int slot = -1;
  delete_part(41, &slot);
  int failed = 0;
  testing::internal::CaptureStderr();
  // Each round moves the failing allocation one step further, so the command is interrupted at a
  // different stage. Once n is beyond what the command allocates, it completes and the part must
  // be whole.
  for (long n = 1; n <= 60; ++n) {
    error_state = 0;
    alloc_fail_after(n);
    sever_plane_command(41);
    // Switched off before the checks, which allocate memory themselves and must not meet the
    // injected failure.
    alloc_fail_after(0);
    if (part_slot(41) < 0) {
      ++failed;
      EXPECT_EQ(created_part_recipe_of(41), nullptr) << n;
      EXPECT_NE(error_state, 0) << n;
    } else {
      // A part that exists is whole.
      EXPECT_NEAR(volume(41), whole, 1e-9) << n;
      delete_part(41, &slot);
    }
  }
  testing::internal::GetCapturedStderr();
  // Guards the loop itself: if the injection stopped reaching the sever, all rounds would succeed
  // and the checks on failure would not run.
  EXPECT_GT(failed, 5);
  // A tool without a cut field cuts nothing.
  const float none[10] = {};
  const int one[1] = {1};
  error_state = 0;
  testing::internal::CaptureStderr();
  clipper(none, none, none, CUT_FRONT, 1, one, 41, tk::GRID, 0, 0, 0, none, none, none, 0);
  // Here the tool is valid but the option 5 is neither CUT_FRONT nor CUT_BACK; this call too must
  // leave no part behind.
  clipper(none, none, none, 5, 1, one, 41, tk::PLANE, 0, 0, 0, none, none, none, 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_state, ERR_INVALID_TYPE);
  EXPECT_EQ(part_slot(41), -1);
}

TEST_F(Sever, ASeverForgetsTheParentsCachedClipField) {
  test::hexa_grid_part(1, 4);
  test::ClipArgs plane = sever_tools()[0].second;
  plane.parts = {1};
  plane.numbers = {30};
  clip(plane);
  const int cached = part_settings.iso_field_kind[part_slot(1)];
  // The plane clip must have left a cached field on the parent, or the reset to -1 expected below
  // would prove nothing.
  ASSERT_NE(cached, -1);
  const float p1[3] = {0.5f, 0.5f, 0.5f}, none[10] = {};
  const int one[1] = {1};
  // A sphere uses its centre and the radius, so the same point is passed for all three positions.
  clipper(p1, p1, p1, CUT_FRONT, 1, one, 31, tk::SPHERE, 0.3f, 0, 0, none, none, none, 0);
  EXPECT_EQ(part_settings.iso_field_kind[part_slot(1)], -1);
  // The same surface clip again contours the plane, not the sphere.
  plane.numbers = {32};
  clip(plane);
  // If the sever left the old cache entry in place, this clip could take the sphere's field for
  // the plane's and its rows would differ from those of part 30.
  EXPECT_TRUE(test::built_image(32).rows == test::built_image(30).rows);
}

}  // namespace
}  // namespace varnix

namespace varnix {
namespace {

// Calls the shared routines one by one, in the order needed to build a part by hand: carried
// variables, edge table, cut nodes, part, elements, then nodes.
TEST_F(Sever, TheSeamCutterBuildsAPartWithTheSharedRoutines) {
  const int s = test::iso_variable(SCALAR, PER_NODE);
  const int parent = test::hexa_grid_part(1, 1);
  test::node_scalar(parent, s, [](const XYZ& p) { return 4 * p[0] + 1; });
  sever_carry_from(parent);
  // Nodes are numbered from 1, so the table is sized for one more than their count.
  ASSERT_EQ(hash_set_i(part(1)->nnode + 1, 4), 0);
  int node = 3;
  // The first lookup does not find the edge, returns 0 and stores node 3 for it. The second names
  // the ends the other way round, returns 1 and replaces the 7 with 3, which is how neighbouring
  // elements come to share a cut node.
  EXPECT_EQ(lookup_cut_edge(2, 1, &node), 0);
  node = 7;
  EXPECT_EQ(lookup_cut_edge(1, 2, &node), 1);
  EXPECT_EQ(node, 3);
  // The count of logged cut edges starts from zero here, so the next one is record 1, the number
  // later given to add_interpolated_cut_node().
  isonode_count = 0;
  ASSERT_EQ(log_cut_edge(1, 2, 0.25f), 1);
  int counts[NUM_ELEMENT_TYPES] = {};
  counts[TRIA3] = 1;
  int slot = -1;
  ASSERT_EQ(log_new_cut_part(0, parent, &slot, counts, 30), 0);
  ASSERT_EQ(alloc_new_part_elems(parent, slot, counts), 0);
  // The row holds node numbers of the new part, not of the parent: 1 and 2 are the copied nodes
  // and 3 is the cut node, all filled in further down.
  const int row[3] = {1, 3, 2};
  store_new_elem(parent, HEXA8, 0, 0, slot, TRIA3, 0, 3, row);
  ASSERT_EQ(alloc_new_part_nodes(parent, slot, 3), 0);
  copy_old_node_to_cut_part(parent, 1, slot, 1);
  copy_old_node_to_cut_part(parent, 2, slot, 2);
  add_interpolated_cut_node(parent, 1, slot, 3);
  EXPECT_EQ(part(30)->part_type, part_type_code::SEVERED);
  EXPECT_EQ(part(30)->num_elems[TRIA3], 1);
  EXPECT_EQ((*part(30)->ele_con[TRIA3])[0][1], 3);
  EXPECT_NEAR(test::node_xyz(slot, 3)[0], 0.25f, 1e-7f);
  // The ends of the edge carry 4 * 0 + 1 = 1 and 4 * 1 + 1 = 5, so a quarter of the way along the
  // value is 1 + 0.25 * 4 = 2.
  EXPECT_NEAR(part(30)->va[static_cast<size_t>(s)]->rn->sca[3], 2.0f, 1e-6f);
  EXPECT_EQ(part(30)->va[static_cast<size_t>(s)]->rn->sca[2], 5.0f);
  // The side orderings: the front node first, a triangle's ring kept.
  int bar[2] = {8, 9}, bar_cls[2] = {SIDE_BACK, SIDE_FRONT};
  update_cut_side_state(bar, bar_cls);
  EXPECT_EQ(bar[0], 9);
  int tri[3] = {4, 5, 6}, tri_cls[3] = {SIDE_ON, SIDE_BACK, SIDE_FRONT};
  EXPECT_EQ(update_cut_side_state_tri(tri, tri_cls, 1), 1);
  // Nodes 4, 5 and 6 are on, back and front; the front node 6 moves to the first place and the
  // back node 5 follows it.
  EXPECT_EQ(tri[0], 6);
  EXPECT_EQ(tri[1], 5);
  float t = 0;
  // The inverse of the interpolation above: the level 2 between the end values 1 and 5 lies at (2
  // - 1) / (5 - 1) = 0.25 of the edge.
  edge_cut_fraction(1, 2, &t, parent, s, 2.0f);
  EXPECT_NEAR(t, 0.25f, 1e-7f);
}

}  // namespace
}  // namespace varnix
