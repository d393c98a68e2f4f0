/*
 * Sends tensor glyph requests to tensor_glyph_comm over a link whose two ends run in one thread,
 * and checks the positions and axes that come back. The fixture's glyphs() queues a whole request,
 * runs the server routine, then reads the reply. The tests first build small parts and fill them
 * with a constant tensor, so the expected glyphs can be worked out by hand. One test calls
 * glyph_axes directly, without the link, to pin down the sign of each axis.
 */
#include "server/derived/tensor_glyphs.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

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

// m stays 0 unless status is 1, so a refused request leaves pos and axes empty. An entry of axes
// holds three vectors end to end: floats 0-2, 3-5 and 6-8.
struct Glyphs {
  int status = 0, m = 0;
  std::vector<XYZ> pos;
  std::vector<std::array<float, 9>> axes;
  std::string printed;
};

class TensorGlyphs : public test::IsoLinkCase {
 protected:
  // The count sent is that of parts alone; selections goes out at its own length, so a caller can
  // send fewer selections than parts.
  Glyphs glyphs(int v, const std::vector<int>& parts, const std::vector<int>& selections) {
    const int c = pair->peer();
    ccsint(c, v);
    ccsint(c, static_cast<int>(parts.size()));
    ccsiar(c, parts.data(), static_cast<int>(parts.size()));
    ccsiar(c, selections.data(), static_cast<int>(selections.size()));
    testing::internal::CaptureStdout();
    tensor_glyph_comm();
    Glyphs g;
    g.printed = testing::internal::GetCapturedStdout();
    ccrint(c, 1, &g.status);
    // A refusal ends the reply at the status, so the count is read only after a 1.
    if (g.status == 1) ccrint(c, 1, &g.m);
    if (g.m > 0) {
      g.pos.resize(static_cast<size_t>(g.m));
      g.axes.resize(static_cast<size_t>(g.m));
      std::vector<float> a(static_cast<size_t>(g.m));
      int n = 0;
      // The reply is ordered by component, not by glyph: 14 glyphs arrive as twelve arrays of 14
      // floats, x, y and z first, then the nine axis components.
      for (size_t k = 0; k < 3; ++k) {
        ccrfar(c, 1, a.data(), g.m, &n);
        for (size_t i = 0; i < a.size(); ++i) g.pos[i][k] = a[i];
      }
      for (size_t j = 0; j < 9; ++j) {
        ccrfar(c, 1, a.data(), g.m, &n);
        for (size_t i = 0; i < a.size(); ++i) g.axes[i][j] = a[i];
      }
    }
    // Leftover bytes would be taken for the start of the next reply.
    EXPECT_EQ(pair->pending_bytes(), 0);
    return g;
  }
  // Node values start at index 1. A failed ASSERT here leaves only this helper, not the calling
  // test.
  static void set_node_tensor(int slot, int v, const TEN9& t) {
    ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 1), 1);
    PART& p = *Parts[static_cast<size_t>(slot)];
    for (int n = 1; n <= p.nnode; ++n) p.va[static_cast<size_t>(v)]->rn->ten[static_cast<size_t>(n)] = t;
  }
  // Unlike nodes, elements count from 0 within their type.
  static void set_elem_tensor(int slot, int v, const TEN9& t) {
    ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_ELEM, 1), 1);
    PART& p = *Parts[static_cast<size_t>(slot)];
    for (int ty = 0; ty < NUM_ELEMENT_TYPES; ++ty)
      for (int e = 0; e < p.num_elems[ty]; ++e)
        p.va[static_cast<size_t>(v)]->re->type[static_cast<size_t>(ty)].ten[e][0] = t;
  }
};

constexpr TEN9 kIsotropic = {2, 2, 2, 0, 0, 0, 0, 0, 0};
// The axes have unit length even though the eigenvalues of kIsotropic are 2.
constexpr std::array<float, 9> kUnitAxes = {1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST_F(TensorGlyphs, ShellGivesEveryItemAndAVolumeItsBorder) {
  const int nt = iso_variable(TENSOR, PER_NODE), et = iso_variable(TENSOR, PER_ELEM);
  const int shell = make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, 1);
  add_test_elems(shell, QUAD4, {{1, 2, 5, 4}, {2, 3, 6, 5}});
  set_node_tensor(shell, nt, kIsotropic);
  set_elem_tensor(shell, et, kIsotropic);
  // Node 9 belongs to no element, so it would show up if the volume's glyphs came from all its
  // nodes.
  const int cube = make_test_part(
      2, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {9, 9, 9}}, 0);
  add_test_elems(cube, HEXA8, {{1, 2, 3, 4, 5, 6, 7, 8}});
  ASSERT_EQ(build_border_hash(cube), 1);
  set_node_tensor(cube, nt, kIsotropic);
  // Distinct eigenvalues, falling from x to z, fix the order of the axes.
  set_elem_tensor(cube, et, {-1, -2, -3, 0, 0, 0, 0, 0, 0});

  Glyphs g = glyphs(nt, {1, 2}, {0, 0});
  ASSERT_EQ(g.status, 1);
  ASSERT_EQ(g.m, 6 + 8);  // all shell nodes, the cube's eight border nodes (not node 9)
  EXPECT_EQ(g.pos[4], (XYZ{1, 1, 0}));
  for (const auto& a : g.axes) EXPECT_EQ(a, kUnitAxes);
  for (int i = 6; i < 14; ++i) EXPECT_NE(g.pos[static_cast<size_t>(i)], (XYZ{9, 9, 9}));

  g = glyphs(et, {1, 2}, {0, 0});
  ASSERT_EQ(g.m, 2 + 6);  // the two quads, the cube's six faces
  EXPECT_EQ(g.pos[0], (XYZ{0.5f, 0.5f, 0}));
  EXPECT_EQ(g.pos[1], (XYZ{1.5f, 0.5f, 0}));
  EXPECT_EQ(g.axes[0], kUnitAxes);
  // The faces read the hexa's tensor: negative eigenvalues turn each axis to negative.
  for (int i = 2; i < 8; ++i) {
    EXPECT_EQ(g.axes[static_cast<size_t>(i)], (std::array<float, 9>{-1, 0, 0, 0, -1, 0, 0, 0, -1}));
    const XYZ p = g.pos[static_cast<size_t>(i)];
    // A face centre such as (0.5, 0.5, 0) is off the cube's centre by 0.5 in one coordinate; the
    // cube's centre would sum to 0 and a corner to 1.5.
    EXPECT_EQ(std::fabs(p[0] - 0.5f) + std::fabs(p[1] - 0.5f) + std::fabs(p[2] - 0.5f), 0.5f) << i;  // a face centre
  }
  // Selection 3 on the volume: its one element.
  EXPECT_EQ(glyphs(et, {2}, {3}).m, 1);
}

TEST_F(TensorGlyphs, SignRuleFollowsTheEigenvalue) {
  float out[9];
  // Eigenvalues 1, 0, -1 with axes along (1, 1, 0), z and (1, -1, 0).
  const float shear[6] = {0, 0, 0, 1, 0, 0};
  glyph_axes(shear, out);
  const float r = static_cast<float>(1 / std::sqrt(2.0));
  EXPECT_NEAR(out[0], r, 1e-6f);
  EXPECT_NEAR(out[1], r, 1e-6f);
  EXPECT_NEAR(out[6], -r, 1e-6f);  // negative eigenvalue: first component negative
  EXPECT_NEAR(out[7], r, 1e-6f);
  // For the zero eigenvalue only the direction along z is checked, and either sign passes.
  EXPECT_EQ(std::fabs(out[5]), 1.0f);
  // First components zero: the sign falls to the next component.
  const float yz[6] = {0, 3, 3, 0, 0, 1};  // eigenvalues 4, 2 along (0, 1, 1) and (0, 1, -1)
  glyph_axes(yz, out);
  EXPECT_GT(out[1], 0.0f);
  EXPECT_GT(out[4], 0.0f);
}

TEST_F(TensorGlyphs, SkippedMissingAndBareListEntriesShiftNothing) {
  const int nt = iso_variable(TENSOR, PER_NODE);
  const int sv = iso_variable(SCALAR, PER_NODE);
  const int a = make_test_part(1, {{0, 0, 0}, {1, 0, 0}}, 1);
  add_test_elems(a, BAR2, {{1, 2}});
  set_node_tensor(a, nt, kIsotropic);
  const int b = make_test_part(2, {{5, 0, 0}}, 1);
  (void)b;  // holds no tensor
  const Glyphs alone = glyphs(nt, {1}, {3});
  // Only the second entry yields glyphs: selection 5 shows nothing, part 99 does not exist and
  // part 2 has no tensor. Each skipped entry must still use up its own selection, or the 3 would
  // pair with the wrong part.
  const Glyphs listed = glyphs(nt, {1, 1, 99, 2, 1}, {5, 3, 3, 3, 5});
  EXPECT_EQ(listed.m, alone.m);
  EXPECT_EQ(listed.pos, alone.pos);
  // Only the entries that have a number and a selection within n count.
  EXPECT_EQ(glyphs(nt, {1, 1}, {3}).m, 2);

  Glyphs g = glyphs(77, {1}, {3});
  EXPECT_EQ(g.status, -1);
  EXPECT_EQ(g.printed, "E> tensor variable does not exist for glyph node processing\n");
  // An unknown selection is no refusal, unlike the missing variable above: the status is 1 with a
  // count of 0.
  g = glyphs(nt, {1}, {5});
  EXPECT_EQ(g.status, 1);
  EXPECT_EQ(g.m, 0);
  // A scalar holds no tensor: nothing to show.
  EXPECT_EQ(glyphs(sv, {1}, {3}).m, 0);
}

}  // namespace
}  // namespace varnix
