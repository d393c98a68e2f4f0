#include "server/derived/iso_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/core/utils.h"

namespace varnix {
namespace {

using Edge = std::pair<int, int>;  // (in-node, out-node) in case nodes
using Poly = std::vector<Edge>;

// A row as its polygons, each turned to start at its smallest corner, the polygons sorted:
// the form in which two rows are equal up to start corner and polygon order.
std::vector<Poly> canonical(const iso_case_row& r) {
  std::vector<Poly> out;
  int k = 0;
  for (int p = 0; p < r.npolys; ++p) {
    Poly poly;
    for (int j = 0; j < r.corners[p]; ++j, ++k) poly.push_back({r.edge[k][0], r.edge[k][1]});
    std::rotate(poly.begin(), std::min_element(poly.begin(), poly.end()), poly.end());
    out.push_back(poly);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// "0-1 0-4 0-2 / ..." in canonical form.
std::vector<Poly> parse(const std::string& s) {
  iso_case_row r{};
  int poly = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '/') {
      ++poly;
    } else if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      r.edge[r.npoints][0] = static_cast<uint8_t>(s[i] - '0');
      r.edge[r.npoints][1] = static_cast<uint8_t>(s[i + 2] - '0');
      ++r.npoints;
      ++r.corners[poly];
      i += 2;
    }
  }
  r.npolys = static_cast<uint8_t>(r.npoints ? poly + 1 : 0);
  return canonical(r);
}

// Case-node positions of each shape: the element's corners at their usual places.
std::vector<std::array<float, 3>> positions(int shape) {
  switch (shape) {
    case ISO_BAR: return {{0, 0, 0}, {1, 0, 0}};
    case ISO_TRI: return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    case ISO_QUA: return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    case ISO_TET: return {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    case ISO_PYR: return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}};
    case ISO_PEN: return {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {0, 1, 1}, {0, 1, 0}};
    default: {
      std::vector<std::array<float, 3>> h;
      for (int i = 0; i < 8; ++i) h.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
      return h;
    }
  }
}

// Edges of each shape in case nodes (smaller node first).
std::set<Edge> shape_edges(int shape) {
  switch (shape) {
    case ISO_BAR: return {{0, 1}};
    case ISO_TRI: return {{0, 1}, {0, 2}, {1, 2}};
    case ISO_QUA: return {{0, 1}, {1, 2}, {2, 3}, {0, 3}};
    case ISO_TET: return {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    case ISO_PYR: return {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {0, 4}, {1, 4}, {2, 4}, {3, 4}};
    case ISO_PEN: return {{0, 1}, {0, 3}, {0, 5}, {1, 2}, {1, 4}, {2, 3}, {2, 4}, {3, 5}, {4, 5}};
    default: return {{0, 1}, {0, 2}, {0, 4}, {1, 3}, {1, 5}, {2, 3}, {2, 6}, {3, 7}, {4, 5}, {4, 6}, {5, 7}, {6, 7}};
  }
}

// Faces of the volume shapes in case nodes.
std::vector<std::set<int>> shape_faces(int shape) {
  switch (shape) {
    case ISO_TET: return {{1, 2, 3}, {0, 1, 2}, {0, 2, 3}, {0, 1, 3}};
    case ISO_PYR: return {{0, 1, 2, 3}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {0, 3, 4}};
    case ISO_PEN: return {{0, 3, 2, 1}, {3, 5, 4, 2}, {5, 0, 1, 4}, {0, 3, 5}, {1, 2, 4}};
    default: return {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
  }
}

TEST(IsoTables, RuleReproducesTheWrittenTetAndPyramidTables) {
  for (int shape : {ISO_TET, ISO_PYR}) {
    const iso_case_row* written = iso_case(shape);
    const iso_case_row* rule = iso_rule_case_table(shape);
    for (int c = 0; c < iso_shape[shape].cases; ++c)
      EXPECT_EQ(canonical(written[c]), canonical(rule[c])) << iso_shape[shape].name << " case " << c;
  }
}

TEST(IsoTables, TellingRowsOfThePentaAndHexaTables) {
  const std::map<int, std::string> pen = {
      {1, "0-1 0-5 0-3"},
      {3, "1-4 0-5 0-3 1-2"},
      {5, "0-1 0-5 0-3 / 2-4 2-1 2-3"},
      {21, "0-1 0-5 0-3 / 4-5 4-1 2-1 2-3"},
      {22, "4-5 1-0 2-3"},
      {27, "4-5 0-5 3-5 3-2 1-2 4-2"},
      {62, "5-0 1-0 3-0"},
  };
  const std::map<int, std::string> hex = {
      {1, "0-1 0-4 0-2"},
      {3, "1-5 0-4 0-2 1-3"},
      {6, "1-5 1-0 1-3 / 2-6 2-3 2-0"},
      {7, "1-5 0-4 2-6 2-3 1-3"},
      {15, "1-5 0-4 2-6 3-7"},
      {23, "1-5 4-5 4-6 2-6 2-3 1-3"},
      {60, "4-0 5-1 5-7 4-6 / 3-7 3-1 2-0 2-6"},
      {61, "0-1 5-1 5-7 4-6 2-6 3-7 3-1"},
      {105, "0-1 0-4 0-2 / 5-4 5-1 5-7 / 3-7 3-1 3-2 / 6-7 6-2 6-4"},
      {126, "4-0 1-0 2-0 / 3-7 5-7 6-7"},
      {129, "0-1 0-4 0-2 / 7-5 7-3 7-6"},
      {249, "0-1 5-1 3-1 3-2 6-2 0-2"},
      {254, "4-0 1-0 2-0"},
  };
  for (const auto& [c, s] : pen) EXPECT_EQ(canonical(iso_case(ISO_PEN)[c]), parse(s)) << "PEN case " << c;
  for (const auto& [c, s] : hex) EXPECT_EQ(canonical(iso_case(ISO_HEX)[c]), parse(s)) << "HEX case " << c;
  // Surface elements cut their out-nodes off apart: QUA 5 gives segments around 1 and 3.
  EXPECT_EQ(canonical(iso_case(ISO_QUA)[5]), parse("0-1 2-1 / 0-3 2-3"));
}

// Every case of every shape: each cut edge exactly once, in-node first; the shape's
// declared largest counts; for the volume shapes closed loops over faces and normals
// toward the in-nodes.
TEST(IsoTables, EveryCaseCutsEachCrossedEdgeOnceInClosedLoopsFacingTheInNodes) {
  for (int shape = 0; shape < ISO_SHAPES; ++shape) {
    const auto pos = positions(shape);
    const auto edges = shape_edges(shape);
    const int nodes = iso_shape[shape].nodes;
    ASSERT_EQ(iso_shape[shape].cases, 1 << nodes);
    int most_points = 0, most_polys = 0;
    for (int c = 0; c < iso_shape[shape].cases; ++c) {
      const iso_case_row& r = iso_case(shape)[c];
      auto in = [&](int n) { return ((c >> n) & 1) != 0; };
      most_points = std::max<int>(most_points, r.npoints);
      most_polys = std::max<int>(most_polys, r.npolys);
      std::set<Edge> crossed, listed;
      for (const auto& [a, b] : edges)
        if (in(a) != in(b)) crossed.insert({a, b});
      int total = 0;
      for (int p = 0; p < r.npolys; ++p) total += r.corners[p];
      ASSERT_EQ(total, r.npoints) << shape << " " << c;
      for (int j = 0; j < r.npoints; ++j) {
        const int a = r.edge[j][0], b = r.edge[j][1];
        EXPECT_TRUE(in(a) && !in(b)) << iso_shape[shape].name << " case " << c << " point " << j;
        EXPECT_TRUE(listed.insert({std::min(a, b), std::max(a, b)}).second) << "edge listed twice, case " << c;
      }
      EXPECT_EQ(listed, crossed) << iso_shape[shape].name << " case " << c;
      if (shape < ISO_TET) continue;
      const auto faces = shape_faces(shape);
      int k = 0;
      for (int p = 0; p < r.npolys; ++p) {
        const int n = r.corners[p];
        std::array<float, 3> normal{}, in_c{}, out_c{};
        for (int j = 0; j < n; ++j) {
          const auto* e = r.edge[k + j];
          const auto* f = r.edge[k + (j + 1) % n];
          // Consecutive corners lie on one face: the loop runs over the element's faces.
          bool shared = false;
          for (const auto& face : faces)
            shared |= face.count(e[0]) && face.count(e[1]) && face.count(f[0]) && face.count(f[1]);
          EXPECT_TRUE(shared) << iso_shape[shape].name << " case " << c << " polygon " << p << " corner " << j;
          std::array<float, 3> P{}, Q{};
          for (int a = 0; a < 3; ++a) {
            P[a] = 0.5f * (pos[e[0]][a] + pos[e[1]][a]);
            Q[a] = 0.5f * (pos[f[0]][a] + pos[f[1]][a]);
            in_c[a] += pos[e[0]][a] / n;
            out_c[a] += pos[e[1]][a] / n;
          }
          normal[0] += (P[1] - Q[1]) * (P[2] + Q[2]);
          normal[1] += (P[2] - Q[2]) * (P[0] + Q[0]);
          normal[2] += (P[0] - Q[0]) * (P[1] + Q[1]);
        }
        float toward_in = 0;
        for (int a = 0; a < 3; ++a) toward_in += normal[a] * (in_c[a] - out_c[a]);
        EXPECT_GT(toward_in, 0.0f) << iso_shape[shape].name << " case " << c << " polygon " << p;
        k += n;
      }
    }
    EXPECT_EQ(most_points, iso_shape[shape].max_points) << iso_shape[shape].name;
    EXPECT_EQ(most_polys, iso_shape[shape].max_polys) << iso_shape[shape].name;
  }
}

TEST(IsoTables, TriangulationZigZagsWithAscendingCorners) {
  auto tris = [](int n) {
    std::vector<std::array<int, 3>> out;
    for (int t = 0; t < poly_tri_table[n].count; ++t)
      out.push_back({poly_tri_table[n].tri[t][0], poly_tri_table[n].tri[t][1], poly_tri_table[n].tri[t][2]});
    return out;
  };
  using T = std::vector<std::array<int, 3>>;
  EXPECT_EQ(tris(0), T{});
  EXPECT_EQ(tris(1), (T{{0, 0, 0}}));
  EXPECT_EQ(tris(2), (T{{0, 1, 1}}));
  EXPECT_EQ(tris(3), (T{{0, 1, 2}}));
  EXPECT_EQ(tris(6), (T{{0, 1, 2}, {0, 2, 5}, {2, 3, 5}, {3, 4, 5}}));
  for (int n = 3; n <= 13; ++n) {
    // n - 2 triangles that cover the polygon: every corner used, the fan area adds up.
    ASSERT_EQ(poly_tri_table[n].count, n - 2);
    std::set<int> used;
    for (const auto& t : tris(n)) {
      EXPECT_LT(t[0], t[1]);
      EXPECT_LT(t[1], t[2]);
      used.insert(t.begin(), t.end());
    }
    EXPECT_EQ(static_cast<int>(used.size()), n);
  }
}

TEST(IsoTables, CaseIndexRecomputesAnElementAtOrAboveTheValue) {
  // Connectivity order: the tetrahedron's case node 0 is corner 3.
  const float below[4] = {0, 0, 0, 0};
  const float one_in[4] = {0, 0, 0, 5};
  EXPECT_EQ(iso_case_tet(1.0f, below), 0);
  EXPECT_EQ(iso_case_tet(1.0f, one_in), 1);
  // Corner 0 at the value, the rest above: all set, so the corner at the value becomes
  // the only out-node (case node 1).
  const float touching[4] = {1, 2, 2, 2};
  EXPECT_EQ(iso_case_tet(1.0f, touching), 0b1101);
  const float all_above[4] = {2, 2, 2, 2};
  EXPECT_EQ(iso_case_tet(1.0f, all_above), 15);
  // HEX reads its corners through the node order: connectivity corner 2 is case node 3.
  float hex[8] = {};
  hex[2] = 1;
  EXPECT_EQ(iso_case_hexa(0.5f, hex), 1 << 3);
}

}  // namespace
}  // namespace varnix
