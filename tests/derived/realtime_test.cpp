#include "server/derived/realtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "server/calculator/computed_order.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/derived/created_parts.h"
#include "server/derived/iso_parts.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/iblanking.h"
#include "server/store/variables.h"
#include "tests/derived/clip_fixtures.h"
#include "tests/derived/iso_fixtures.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::XYZ;

// What "isofast_l", "clipfast" and "sweepfast" stream after their counts.
struct Stream {
  std::vector<int> counts = std::vector<int>(3, 0);
  std::vector<float> xyz[3];
  std::vector<int> conn;
  int status = -99;
  std::vector<float> scalars;
  std::vector<VEC3> vectors;
};

class Realtime : public test::IsoLinkCase {
 protected:
  int peer() const { return pair->peer(); }
  int read_int() {
    int x = -99;
    EXPECT_EQ(ccrint(peer(), 1, &x), 0);
    return x;
  }
  // The counts, then (with elements) coordinates, connectivity, the status int and, when
  // it is 0 and values are due, node or element values of the given type.
  Stream read_stream(int type, bool per_node, bool values = true) {
    Stream s;
    int got = 0;
    EXPECT_EQ(ccriar(peer(), 1, s.counts.data(), 3, &got), 0);
    if (s.counts[1] == 0) return s;
    for (auto& r : s.xyz) r.resize(static_cast<size_t>(s.counts[0]));
    float* rows[3] = {s.xyz[0].data(), s.xyz[1].data(), s.xyz[2].data()};
    EXPECT_EQ(ccrfl2(peer(), 1, rows, 3, s.counts[0]), 0);
    s.conn.resize(static_cast<size_t>(s.counts[2]));
    EXPECT_EQ(ccriar(peer(), 1, s.conn.data(), s.counts[2], &got), 0);
    s.status = read_int();
    if (s.status != 0 || !values) return s;
    const int n = per_node ? s.counts[0] : s.counts[1];
    if (type == SCALAR) {
      s.scalars.resize(static_cast<size_t>(n));
      EXPECT_EQ(ccrfar(peer(), 1, s.scalars.data(), n, &got), 0);
    } else {
      s.vectors.resize(static_cast<size_t>(n));
      EXPECT_EQ(ccrnvec(peer(), 1, reinterpret_cast<float(*)[3]>(s.vectors.data()), n), 0);
    }
    return s;
  }
  // An isosurface of z at 0.5 on a 4^3 hexa grid (part 1) as part 5.
  void isosurface(int field) {
    ccsint(peer(), 0);
    ccsint(peer(), field);
    for (int i = 0; i < 3; ++i) ccsflt(peer(), 0.0f);
    ccsflt(peer(), 0.5f);
    ccsint(peer(), 0);
    const float frame[16] = {};
    ccsfar(peer(), frame, 16);
    const int parts[1] = {1};
    ccsint(peer(), 1);
    ccsiar(peer(), parts, 1);
    ccsint(peer(), 5);
    iso_surf_comm();
  }
};

TEST_F(Realtime, IsofastRebuildsTrianglesKeepsTheRecipeAndStreamsOneVariable) {
  const int z = test::iso_variable(SCALAR, PER_NODE);
  const int x = test::iso_variable(SCALAR, PER_NODE);
  const int we = test::iso_variable(VECTOR, PER_ELEM);
  const int slot = test::hexa_grid_part(1, 4);
  test::node_scalar(slot, z, [](const XYZ& p) { return p[2]; });
  test::node_scalar(slot, x, [](const XYZ& p) { return p[0]; });
  test::elem_values(slot, we, [](int, int e) { return VEC3{float(e), 1, 2}; });
  isosurface(z);
  ASSERT_NE(part(5), nullptr);
  ASSERT_GT(part(5)->num_elems[NSIDED], 0);

  // "isofast_c": realtime triangles at the new value; the recipe keeps 0.5.
  ccsint(peer(), 5);
  ccsflt(peer(), 0.3f);
  iso_fast_c_comm();
  EXPECT_EQ(read_int(), 1);
  EXPECT_EQ(part(5)->num_elems[NSIDED], 0);
  EXPECT_EQ(part(5)->num_elems[TRIA3], 32);
  EXPECT_NEAR(test::node_xyz(part_slot(5), 1)[2], 0.3f, 1e-6f);
  EXPECT_EQ(created_part_recipe_of(5)->fparam[3], 0.5f);
  // A missing part is answered all the same.
  ccsint(peer(), 77);
  ccsflt(peer(), 0.3f);
  iso_fast_c_comm();
  EXPECT_EQ(read_int(), 1);

  // "isofast_l" with a node scalar (A), an element vector (B), and no variable.
  auto load = [&](int a, int b) {
    ccsint(peer(), 5);
    ccsint(peer(), a);
    ccsint(peer(), b);
    iso_surf_realtime_load();
  };
  load(x, -1);
  Stream s = read_stream(SCALAR, true);
  ASSERT_EQ(s.counts, (std::vector<int>{part(5)->nnode + 1, 32, 96}));
  ASSERT_EQ(s.status, 0);
  for (int n = 1; n < s.counts[0]; ++n)
    EXPECT_FLOAT_EQ(s.scalars[static_cast<size_t>(n)], s.xyz[0][static_cast<size_t>(n)]);
  for (int c : s.conn) EXPECT_TRUE(c >= 1 && c <= part(5)->nnode);
  load(-1, we);
  s = read_stream(VECTOR, false);
  ASSERT_EQ(s.status, 0);
  ASSERT_EQ(s.vectors.size(), 32u);
  for (const auto& vv : s.vectors) EXPECT_EQ(vv[2], 2.0f);
  load(-1, -1);
  s = read_stream(SCALAR, true);
  EXPECT_EQ(s.status, 1);
  // A missing part: three zeros.
  ccsint(peer(), 88);
  ccsint(peer(), -1);
  ccsint(peer(), -1);
  iso_surf_realtime_load();
  s = read_stream(SCALAR, true);
  EXPECT_EQ(s.counts, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(pair->pending_bytes(), 0);

  // "sort iso list" only acknowledges.
  ccsint(peer(), 5);
  sort_iso_list_comm();
  EXPECT_EQ(read_int(), 1);
  EXPECT_EQ(pair->pending_bytes(), 0);
}

TEST_F(Realtime, SweepMakeAndSweepfastOnAnIblankedBlock) {
  const int sv = test::iso_variable(SCALAR, PER_ELEM);
  const int vv = test::iso_variable(VECTOR, PER_NODE);
  // 3 x 3 x 3 cells; node 1 blanked, so cell 0 is partly blanked.
  const int block = test::make_block_part(1, 4, 4, 4, true);
  PART& b = *Parts[static_cast<size_t>(block)];
  (*b.iblank)[1].value = 0;
  ASSERT_EQ(block_assign_cell_codes(block), 1);
  test::elem_values(block, sv, [](int, int e) { return VEC3{float(e) + 0.5f, 0, 0}; });
  test::node_vector(block, vv, [](const XYZ& p) { return VEC3{p[0], p[1], p[2]}; });

  auto make = [&](int blk, int number) {
    const int w[12] = {blk, number, 0, 0, 3, 0, 3, 0, 3, 1, 1, 1};
    for (int x : w) ccsint(peer(), x);
    ijk_sweep_make_comm();
    return read_int();
  };
  EXPECT_EQ(make(9, 2), -1);  // no such block
  EXPECT_EQ(make(1, 2), 0);
  ASSERT_NE(part(2), nullptr);
  EXPECT_EQ(part(2)->part_type, part_type_code::IJK_SWEEP);
  const created_part_recipe* r = created_part_recipe_of(2);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, part_type_code::IJK_SWEEP);
  EXPECT_EQ(r->parents, std::vector<int>{1});
  EXPECT_EQ(r->iparam[2], 3);
  EXPECT_EQ(created_part_count, 1);
  // Again for the same number: 1, no rebuild, no second count.
  EXPECT_EQ(make(1, 2), 1);
  EXPECT_EQ(created_part_count, 1);
  // A model part's number is never made a sweep.
  EXPECT_EQ(make(1, 1), -1);
  EXPECT_EQ(created_part_recipe_of(1), nullptr);

  // The quads a partly blanked cell shows, from its shape.
  int nodes[8];
  ASSERT_EQ(block_elem_nodes(block, HEXA8, 0, nodes, 0), 1);
  const int code = static_cast<int>(((*b.iblank)[0].cell_code & CELL_SHAPE_MASK) >> 2);
  int partial_quads = 0;
  for (int f = 0; f < block_code_corner(code, 0); ++f) {
    int sub[4];
    if (block_hexa_subcell_nodes(f, nodes, code, 0, sub) == 4) ++partial_quads;
  }
  ASSERT_GT(partial_quads, 0);
  const int quads = 26 * 6 + partial_quads;

  auto sweep = [&](int blk, int number, int a, int bb) {
    const int w[11] = {blk, number, 0, 3, 0, 3, 0, 3, 1, 1, 1};
    ccsiar(peer(), w, 11);
    ccsint(peer(), a);
    ccsint(peer(), bb);
    sweep_fast_comm();
    return read_int();
  };
  // A scalar per element: each face carries its cell's value, six times for a full cell.
  ASSERT_EQ(sweep(1, 2, sv, -1), 0);
  Stream s = read_stream(SCALAR, false);
  ASSERT_EQ(s.counts, (std::vector<int>{65, quads, 4 * quads}));
  ASSERT_EQ(s.status, 0);
  ASSERT_EQ(static_cast<int>(s.scalars.size()), quads);
  const auto& cells = part(2)->va[static_cast<size_t>(sv)]->re->type[HEXA8].sca;
  for (int k = 0; k < partial_quads; ++k) EXPECT_EQ(s.scalars[static_cast<size_t>(k)], cells[0][0]);
  for (int k = partial_quads; k < partial_quads + 6; ++k) EXPECT_EQ(s.scalars[static_cast<size_t>(k)], cells[1][0]);
  EXPECT_EQ(cells[1][0], 1.5f);
  // The larger of A and B: the node vector.
  ASSERT_EQ(sweep(1, 2, -1, vv), 0);
  s = read_stream(VECTOR, true);
  ASSERT_EQ(s.status, 0);
  ASSERT_EQ(s.vectors.size(), 65u);
  EXPECT_EQ(s.vectors[64], (VEC3{3, 3, 3}));
  // No variable: the status int only.
  ASSERT_EQ(sweep(1, 2, -1, -1), 0);
  s = read_stream(SCALAR, false, false);
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(s.scalars.empty());
  // A missing block or sweep part, a model part, or a short array: -1 and nothing else.
  EXPECT_EQ(sweep(9, 2, -1, -1), -1);
  EXPECT_EQ(sweep(1, 3, -1, -1), -1);
  EXPECT_EQ(sweep(1, 1, -1, -1), -1);
  EXPECT_EQ(part(3), nullptr);
  EXPECT_EQ(pair->pending_bytes(), 0);

  // "change ijk coord" rewrites words 5 to 13 and rebuilds on request.
  const int range[9] = {0, 3, 0, 3, 2, 2, 1, 1, 1};
  auto change = [&](int number, int rebuild) {
    for (int x : range) ccsint(peer(), x);
    ccsint(peer(), number);
    ccsint(peer(), rebuild);
    change_ijk_coord_comm();
    EXPECT_EQ(pair->pending_bytes(), 0);
  };
  change(2, 0);
  EXPECT_EQ(created_part_recipe_of(2)->iparam[5], 2);
  EXPECT_EQ(part(2)->nnode, 64);
  change(2, 1);
  EXPECT_EQ(part(2)->nnode, 16);  // the plane k = 2
  change(1, 1);                   // no recipe: nothing
  EXPECT_EQ(part(1)->nnode, 64);
}

TEST_F(Realtime, ClipCommandsOnMissingAndRecipeLessPartsTouchNothing) {
  const int s = test::iso_variable(SCALAR, PER_NODE);
  const int slot = test::hexa_grid_part(1, 2);
  test::node_scalar(slot, s, [](const XYZ& p) { return p[0]; });
  auto clipfast = [&](int number) {
    ccsint(peer(), number);
    const float f[10] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0.5f};
    ccsfar(peer(), f, 10);
    ccsint(peer(), s);
    ccsint(peer(), -1);
    clip_comm_realtime();
    return read_int();
  };
  EXPECT_EQ(clipfast(33), 1);
  EXPECT_EQ(clipfast(1), 1);  // no recipe: answered as missing
  EXPECT_EQ(pair->pending_bytes(), 0);
  auto change = [&](int number, int rebuild) {
    const float p[3] = {0.5f, 0.5f, 0.5f};
    for (int i = 0; i < 3; ++i) ccsfar(peer(), p, 3);
    ccsflt(peer(), 2.0f);
    ccsint(peer(), number);
    ccsint(peer(), rebuild);
    change_clip_coords_comm();
    EXPECT_EQ(pair->pending_bytes(), 0);
  };
  change(33, 1);
  change(1, 1);
  EXPECT_EQ(created_part_recipe_of(1), nullptr);
  EXPECT_EQ(part(1)->nnode, 27);
}

TEST_F(Realtime, ClipfastRebuildsEachToolKindAndChangeClipCoordsMovesTheRecipe) {
  model_is_2d = 0;
  const int s = test::iso_variable(SCALAR, PER_NODE);
  const int slot = test::hexa_grid_part(1, 4);
  test::node_scalar(slot, s, [](const XYZ& p) { return p[0]; });
  auto make = [&](int tool, int number, std::vector<float> p1, std::vector<float> p2, std::vector<float> p3,
                  int a = 0) {
    test::ClipArgs c;
    c.tool = tool;
    c.count_a = a;
    c.count_b = a;
    c.p1 = p1;
    c.p2 = p2;
    c.p3 = p3;
    c.radius = 0.3f;
    c.parts = {1};
    c.numbers = {number};
    test::send_clip(peer(), c);
    clip_part_comm();
    ASSERT_NE(part(number), nullptr) << tool;
  };
  namespace tk = clip_tool_kind;
  make(tk::PLANE, 10, {0, 0, 0.5f}, {1, 0, 0.5f}, {0, 1, 0.5f});
  make(tk::CYLINDER, 11, {0.5f, 0.5f, 0}, {0, 0, 1}, {0, 0, 0});
  make(tk::GRID, 12, {0.1f, 0.1f, 0.5f}, {0.9f, 0.1f, 0.5f}, {0.9f, 0.9f, 0.5f}, 5);
  make(tk::LINE, 13, {0.1f, 0.3f, 0.3f}, {0.9f, 0.3f, 0.3f}, {0, 0, 0}, 9);
  make(tk::PLANE, 14, {0, 0, 0.5f}, {1, 0, 0.5f}, {0, 1, 0.5f});
  created_part_recipe_of(14)->iparam[1] = 1;  // a finite plane
  EXPECT_EQ(pair->pending_bytes(), 0);
  auto clipfast = [&](int number, std::vector<float> f) {
    f.resize(10, 0.0f);
    ccsint(peer(), number);
    ccsfar(peer(), f.data(), 10);
    ccsint(peer(), s);
    ccsint(peer(), -1);
    clip_comm_realtime();
    EXPECT_EQ(read_int(), 0);
    return read_stream(SCALAR, true);
  };
  struct Case {
    const char* what;
    int number;
    std::vector<float> f;
    int npe;
    std::function<bool(float, float, float)> on_tool;
  } cases[] = {
      {"plane moved to z = 0.7",
       10,
       {0, 0, 0.7f, 1, 0, 0.7f, 0, 1, 0.7f},
       3,
       [](float, float, float z) { return std::fabs(z - 0.7f) < 1e-5f; }},
      {"cylinder of radius 0.2",
       11,
       {0.5f, 0.5f, 0, 0, 0, 1, 0, 0, 0, 0.2f},
       3,
       [](float x, float y, float) { return std::fabs(std::hypot(x - 0.5f, y - 0.5f) - 0.2f) < 0.03f; }},
      {"grid at z = 0.6",
       12,
       {0.1f, 0.1f, 0.6f, 0.9f, 0.1f, 0.6f, 0.9f, 0.9f, 0.6f},
       4,
       [](float, float, float z) { return std::fabs(z - 0.6f) < 1e-6f; }},
      {"line at z = 0.7",
       13,
       {0.1f, 0.3f, 0.7f, 0.9f, 0.3f, 0.7f},
       2,
       [](float, float y, float z) { return y == 0.3f && std::fabs(z - 0.7f) < 1e-6f; }},
      // Trimmed by the engine to the cells over the quadrilateral x, y in [0.3, 0.6].
      {"finite plane",
       14,
       {0.3f, 0.3f, 0.5f, 0.6f, 0.3f, 0.5f, 0.6f, 0.6f, 0.5f},
       3,
       [](float x, float y, float z) {
         return std::fabs(z - 0.5f) < 1e-6f && x >= 0.25f && x <= 0.75f && y >= 0.25f && y <= 0.75f;
       }},
  };
  for (const Case& c : cases) {
    const Stream st = clipfast(c.number, c.f);
    ASSERT_GT(st.counts[1], 0) << c.what;
    EXPECT_EQ(st.counts[2], st.counts[1] * c.npe) << c.what;
    EXPECT_EQ(st.counts[0], part(c.number)->nnode + 1) << c.what;
    EXPECT_EQ(st.status, 0) << c.what;
    // The nodes of the elements on the tool, the variable's values at every node.
    int off = 0;
    for (int n : st.conn) {
      const size_t k = static_cast<size_t>(n);
      ASSERT_LT(k, st.xyz[0].size());
      off += c.on_tool(st.xyz[0][k], st.xyz[1][k], st.xyz[2][k]) ? 0 : 1;
    }
    EXPECT_EQ(off, 0) << c.what;
    for (int n = 1; n < st.counts[0]; ++n)
      EXPECT_NEAR(st.scalars[static_cast<size_t>(n)], st.xyz[0][static_cast<size_t>(n)], 1e-5f) << c.what;
    EXPECT_EQ(pair->pending_bytes(), 0) << c.what;
  }
  // The realtime tools are not kept: the recipes keep what "clip" gave them.
  EXPECT_EQ(created_part_recipe_of(11)->fparam[0], 0.3f);
  EXPECT_EQ(created_part_recipe_of(10)->points[2], 0.5f);
  // The finite plane holds a part of the 4 x 4 cells of the whole plane.
  EXPECT_LT(part(14)->num_elems[TRIA3], part(10)->num_elems[TRIA3]);

  // "change clip coords": the recipe takes the points (and the cylinder's radius); the
  // part moves only with the rebuild flag.
  auto change = [&](int number, float z, float value, int rebuild) {
    const float p[3][3] = {{0, 0, z}, {1, 0, z}, {0, 1, z}};
    const float q[3][3] = {{0.5f, 0.5f, 0}, {0, 0, 1}, {0, 0, 0}};
    for (int i = 0; i < 3; ++i) ccsfar(peer(), number == 11 ? q[i] : p[i], 3);
    ccsflt(peer(), value);
    ccsint(peer(), number);
    ccsint(peer(), rebuild);
    change_clip_coords_comm();
    EXPECT_EQ(pair->pending_bytes(), 0);
  };
  change(10, 0.2f, 9.0f, 0);
  EXPECT_EQ(created_part_recipe_of(10)->points[8], 0.2f);
  EXPECT_NEAR(test::node_xyz(part_slot(10), 1)[2], 0.7f, 1e-5f);  // the realtime build
  change(10, 0.2f, 9.0f, 1);
  EXPECT_NEAR(test::node_xyz(part_slot(10), 1)[2], 0.2f, 1e-5f);
  EXPECT_EQ(created_part_recipe_of(10)->fparam[0], 0.0f);
  change(11, 0, 0.35f, 1);
  EXPECT_EQ(created_part_recipe_of(11)->fparam[0], 0.35f);
  for (int n = 1; n <= part(11)->nnode; ++n) {
    const XYZ x = test::node_xyz(part_slot(11), n);
    EXPECT_NEAR(std::hypot(x[0] - 0.5f, x[1] - 0.5f), 0.35f, 0.03f) << n;
  }
}

}  // namespace
}  // namespace varnix
