#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/pvar_cells.h"
#include "server/store/trace_state.h"
#include "server/traces/skin_cells.h"
#include "server/traces/skin_part.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/mesh_parts.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class SkinPart : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
};

PART& skin_of(int slot) { return *Parts[static_cast<size_t>(slot)]->skin; }

std::array<double, 3> xyz(const PART& s, int node) {
  return {(*s.coords)[0][static_cast<size_t>(node)], (*s.coords)[1][static_cast<size_t>(node)],
          (*s.coords)[2][static_cast<size_t>(node)]};
}

double wedge_dot(const PART& s, int wedge) {
  const int32_t* r = (*s.ele_con[PENTA6])[wedge];
  auto normal = [&](int a, int b, int c) {
    const auto A = xyz(s, r[a]), B = xyz(s, r[b]), C = xyz(s, r[c]);
    const double e1[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]}, e2[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
    return std::array<double, 3>{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                 e1[0] * e2[1] - e1[1] * e2[0]};
  };
  const auto b = normal(0, 1, 2), t = normal(3, 4, 5);
  return b[0] * t[0] + b[1] * t[1] + b[2] * t[2];
}

TEST_F(SkinPart, SurfacePartsBecomeWedgeLayers) {
  struct Case {
    const char* name;
    int type;
    std::vector<std::array<float, 3>> nodes;
    std::vector<int> row;
    int dimension;
    int wedges, surface_nodes;
  };
  const std::vector<Case> cases = {
      {"quad4 plate", QUAD4, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {1, 2, 3, 4}, 2, 4, 5},
      {"quad8 uses its corners",
       QUAD8,
       {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, .5f, 0}, {.5f, 1, 0}, {1, .5f, 0}, {.5f, 0, 0}},
       {1, 2, 3, 4, 5, 6, 7, 8},
       2,
       4,
       9},
      {"tria6 uses its corners",
       TRIA6,
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {.5f, 0, 0}, {.5f, .5f, 0}, {0, .5f, 0}},
       {1, 2, 3, 4, 5, 6},
       2,
       1,
       6},
      {"planar quad4", QUAD4, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {1, 2, 3, 4}, 1, 4, 5},
      {"nodes without faces", BAR2, {{0, 0, 0}, {1, 0, 0}}, {1, 2}, 2, 0, 2},
  };
  int number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int slot = test::make_test_part(number++, c.nodes, c.dimension);
    test::add_test_elems(slot, c.type, {c.row});
    ASSERT_EQ(build_part_skin(slot, 0), 0);
    const PART& s = skin_of(slot);
    EXPECT_STREQ(s.description, ("Skin of internal " + std::to_string(slot)).c_str());
    EXPECT_EQ(s.num_elems[PENTA6], c.wedges);
    EXPECT_EQ(s.num_elems[TRIA3], 0);
    const int n = c.surface_nodes;
    ASSERT_EQ(s.nnode, 2 * n);
    const float h = wedge_height(s);
    EXPECT_GE(h, skin_min_element_size);
    // Every top node stands at the wedge height along the stored normal of its node.
    const PVAR* normals = values_of(&s, FIELD_VAR);
    ASSERT_NE(normals, nullptr);
    for (int i = 1; i <= n; ++i) {
      const auto b = xyz(s, i), t = xyz(s, i + n);
      const float* nv = pvar_node_cell(normals->rn.get(), VECTOR, i);
      const float* nt = pvar_node_cell(normals->rn.get(), VECTOR, i + n);
      for (int a = 0; a < 3; ++a) {
        EXPECT_FLOAT_EQ(nv[a], nt[a]);
        EXPECT_NEAR(t[a] - b[a], h * nv[a], 1e-6);
      }
    }
    if (c.wedges > 0) {
      EXPECT_FLOAT_EQ(std::fabs(pvar_node_cell(normals->rn.get(), VECTOR, 1)[2]), 1.0f);
    }
    for (int e = 0; e < c.wedges; ++e) {
      const int32_t* r = (*s.ele_con[PENTA6])[e];
      for (int k = 0; k < 3; ++k) EXPECT_EQ(r[k + 3], r[k] + n);
      EXPECT_GT(wedge_dot(s, e), 0.0);
      EXPECT_EQ((*s.ele_con[BAR2])[e][0], c.type);
      EXPECT_EQ((*s.ele_con[BAR2])[e][1], 0);
    }
    if (c.wedges == 4) {
      // The quad's centre node is the mean of its corners, and all four wedges use it.
      const auto m = xyz(s, n);
      EXPECT_FLOAT_EQ(static_cast<float>(m[0]), 0.5f);
      EXPECT_FLOAT_EQ(static_cast<float>(m[1]), 0.5f);
      for (int e = 0; e < 4; ++e) EXPECT_EQ((*s.ele_con[PENTA6])[e][2], n);
      EXPECT_EQ((*s.ele_con[QUAD4])[0][0], 1);
    }
    // Built once: a second call keeps the skin.
    const PART* before = &s;
    EXPECT_EQ(build_part_skin(slot, 0), 0);
    EXPECT_EQ(&skin_of(slot), before);
  }
  EXPECT_EQ(build_part_skin(-1, 0), 5);
}

TEST_F(SkinPart, BlockCellsBecomeQuadrilateralsAroundCentreNodes) {
  // A flat block of 3 x 3 nodes: four quad4 cells, each four wedges around its centre.
  const int slot = test::make_block_part(1, 3, 3, 1);
  Parts[static_cast<size_t>(slot)]->dimension_state = 2;
  ASSERT_EQ(build_part_skin(slot, 0), 0);
  const PART& s = skin_of(slot);
  EXPECT_EQ(s.num_elems[PENTA6], 16);
  EXPECT_EQ(s.nnode, 2 * (9 + 4));
  // The last cell's centre, and its parent rows naming the cell.
  const auto m = xyz(s, 13);
  EXPECT_FLOAT_EQ(static_cast<float>(m[0]), 1.5f);
  EXPECT_FLOAT_EQ(static_cast<float>(m[1]), 1.5f);
  EXPECT_EQ((*s.ele_con[BAR2])[15][0], QUAD4);
  EXPECT_EQ((*s.ele_con[BAR2])[15][1], 3);
}

TEST_F(SkinPart, VolumeBordersLayTheirLayerInside) {
  const test::Lattice L{2, 2, 2, 0.5f};
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    test::reset_all_state();
    const int slot = kind == 1 ? test::make_tetra_mesh(1, L) : test::make_hexa_mesh(1, L);
    if (kind == 2) {
      // Mirrored node order: every element left-handed, its border faces wound inward.
      PART& p = *Parts[static_cast<size_t>(slot)];
      for (int e = 0; e < p.num_elems[HEXA8]; ++e) {
        int32_t* r = (*p.ele_con[HEXA8])[e];
        for (int k = 0; k < 4; ++k) std::swap(r[k], r[k + 4]);
      }
    }
    ASSERT_EQ(build_part_skin(slot, 0), 0);
    const PART& p = *Parts[static_cast<size_t>(slot)];
    const PART& s = skin_of(slot);
    const int nb = p.num_border_nodes;
    const int nq = p.num_border_elems[QUAD4];
    EXPECT_EQ(nb, 26);
    EXPECT_EQ(s.num_elems[PENTA6], kind == 1 ? p.num_border_elems[TRIA3] : 4 * nq);
    const int n = nb + nq;
    for (int i = n + 1; i <= 2 * n; ++i) {
      const auto t = xyz(s, i);
      for (int a = 0; a < 3; ++a) {
        EXPECT_GT(t[a], 0.0);
        EXPECT_LT(t[a], 1.0);
      }
    }
    for (int e = 0; e < s.num_elems[PENTA6]; ++e) EXPECT_GT(wedge_dot(s, e), 0.0);
    // The parent of a wedge is the volume element that owns its face.
    EXPECT_EQ((*s.ele_con[BAR2])[0][0], kind == 1 ? TETRA4 : HEXA8);
  }
}

TEST_F(SkinPart, InvertedWedgeLowersTheCommonHeight) {
  // A thin triangle whose third node's normal is tilted by a steep neighbour: at the mean
  // extent its wedge turns over, and stands from 0.75^5 of it.
  const int slot = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {.5f, .1f, 0}, {0, .1f, 1}, {1, .1f, 1}}, 2);
  test::add_test_elems(slot, TRIA3, {{1, 2, 3}, {3, 5, 4}});
  ASSERT_EQ(build_part_skin(slot, 0), 0);
  const PART& s = skin_of(slot);
  const double h0 = (1.0 + 0.05 + 0.5) / 3.0;
  EXPECT_NEAR(wedge_height(s), h0 * std::pow(0.75, 5), 1e-6);
  for (int e = 0; e < 2; ++e) EXPECT_GE(wedge_dot(s, e), 0.0);
  // A degenerate triangle (all nodes on one line) adds the stand-in normal.
  const int flat = test::make_test_part(2, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 2);
  test::add_test_elems(flat, TRIA3, {{1, 2, 3}});
  ASSERT_EQ(build_part_skin(flat, 0), 0);
  const float* nv = pvar_node_cell(values_of(&skin_of(flat), FIELD_VAR)->rn.get(), VECTOR, 1);
  const float u = static_cast<float>(1.0 / std::sqrt(3.0));
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(nv[a], u, 1e-6);
}

TEST_F(SkinPart, SkinArraysGrowReuseAndRefuseZeroSizes) {
  const int slot = test::make_test_part(1, {{0, 0, 0}});
  ASSERT_EQ(parts_skin_alloc(slot), 1);
  PART* s = Parts[0]->skin.get();
  // Zero sizes: refused while the array would have to be made.
  EXPECT_EQ(skinpart_alloc(s, slot, ELECON, PENTA6, 0, 6, 1), -1);
  EXPECT_EQ(skinpart_alloc(s, slot, PCOORD, 0, 3, 0, 1), -1);
  EXPECT_EQ(skinpart_alloc(s, slot, NODEID, 0, 4, 4, 1), 0);
  EXPECT_TRUE(s->nodeid.empty());
  ASSERT_EQ(skinpart_alloc(s, slot, ELECON, PENTA6, 4, 6, 1), 1);
  (*s->ele_con[PENTA6])[3][5] = 7;
  // A smaller request keeps the array; with the zero flag it clears what it serves.
  ASSERT_EQ(skinpart_alloc(s, slot, ELECON, PENTA6, 2, 6, 0), 1);
  EXPECT_EQ(inpart_capacity(s, ELECON, PENTA6), 4);
  EXPECT_EQ((*s->ele_con[PENTA6])[3][5], 7);
  EXPECT_EQ(skinpart_alloc(s, slot, ELECON, PENTA6, 0, 6, 1), 1);
  ASSERT_EQ(skinpart_alloc(s, slot, ELECON, PENTA6, 4, 6, 1), 1);
  EXPECT_EQ((*s->ele_con[PENTA6])[3][5], 0);
  // Growing coordinates keep the first columns.
  ASSERT_EQ(skinpart_alloc(s, slot, PCOORD, 0, 3, 3, 1), 1);
  (*s->coords)[2][2] = 4.5f;
  ASSERT_EQ(skinpart_alloc(s, slot, PCOORD, 0, 3, 9, 0), 1);
  EXPECT_EQ(inpart_capacity(s, PCOORD, 0), 9);
  EXPECT_FLOAT_EQ((*s->coords)[2][2], 4.5f);
  ASSERT_EQ(skinpart_alloc(s, slot, SRCHG_A, 0, 5, 0, 0), 1);
  EXPECT_EQ(inpart_capacity(s, SRCHG_A, 0), 5);
}

TEST_F(SkinPart, DeletingAPartFreesItsSkinAndForgetsTheCachedCells) {
  const int a = test::make_quad_sheet(1, test::Lattice{2, 2, 1, 0.5f});
  const int b = test::make_quad_sheet(2, test::Lattice{2, 2, 1, 0.5f, 0, 0, 1});
  ASSERT_EQ(build_part_skin(a, 0), 0);
  ASSERT_EQ(build_part_skin(b, 0), 0);
  start_cell_cache = TraceCell{b, 3, PENTA6};
  sample_hint = TraceCell{a, 0, HEXA8};
  int slot = -1;
  delete_part(1, &slot);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(start_cell_cache.part, -1);
  EXPECT_EQ(sample_hint.part, -1);
  // Part 2 moved down with its skin, which now names its new slot.
  ASSERT_NE(part_at(0), nullptr);
  ASSERT_TRUE(part_at(0)->skin);
  EXPECT_EQ(skin_of(0).gui_part_num, 0);
  EXPECT_EQ(skin_of(0).num_elems[PENTA6], 16);
  // A rebuild frees the old skin first.
  ASSERT_EQ(build_part_skin(0, 1), 0);
  EXPECT_EQ(skin_of(0).num_elems[PENTA6], 16);
}

}  // namespace
}  // namespace varnix
