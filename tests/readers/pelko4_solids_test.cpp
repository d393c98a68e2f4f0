// Solids given by their faces ordered into elements: for every kind, any order of the other
// faces, any node they begin with and any direction of any face give the same element,
// with a positive volume; a tetra10 or hexa20 base may begin mid-side (tetra10) and a flat
// solid keeps its base order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "server/readers/pelko4/pelko4_geometry.h"
#include "server/store/option_values.h"
#include "tests/readers/pelko4_fixture.h"

namespace varnix {
namespace {

using test::Xyz;
using Faces = std::vector<std::vector<int>>;

struct Shape {
  const char* name;
  int type;
  std::vector<Xyz> nodes;
  Faces faces;  // each outward, as corner cycles
  bool quadratic;
};

// Corner cycles given mid-side nodes: each edge's node is appended to the nodes (at the
// edge's middle) and put between its corners.
Shape with_mid_nodes(Shape s) {
  std::map<std::pair<int, int>, int> mids;
  for (auto& f : s.faces) {
    std::vector<int> q;
    for (size_t i = 0; i < f.size(); ++i) {
      const int a = f[i], b = f[(i + 1) % f.size()];
      const auto key = std::minmax(a, b);
      auto it = mids.find(key);
      if (it == mids.end()) {
        const Xyz& pa = s.nodes[static_cast<size_t>(a - 1)];
        const Xyz& pb = s.nodes[static_cast<size_t>(b - 1)];
        s.nodes.push_back({(pa[0] + pb[0]) / 2, (pa[1] + pb[1]) / 2, (pa[2] + pb[2]) / 2});
        it = mids.emplace(key, static_cast<int>(s.nodes.size())).first;
      }
      q.push_back(a);
      q.push_back(it->second);
    }
    f = q;
  }
  s.quadratic = true;
  return s;
}

std::vector<Shape> shapes() {
  const std::vector<Xyz> tet = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Faces tet_faces = {{1, 3, 2}, {1, 2, 4}, {2, 3, 4}, {3, 1, 4}};
  const std::vector<Xyz> wedge = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  const Faces wedge_faces = {{1, 3, 2}, {4, 5, 6}, {1, 2, 5, 4}, {2, 3, 6, 5}, {3, 1, 4, 6}};
  Shape tetra4{"tetra4", TETRA4, tet, tet_faces, false};
  Shape tetra10 = with_mid_nodes({"tetra10", TETRA10, tet, tet_faces, false});
  Shape penta6{"penta6", PENTA6, wedge, wedge_faces, false};
  Shape hexa8{"hexa8", HEXA8, test::cube_nodes(), test::cube_faces(), false};
  Shape hexa20 = with_mid_nodes({"hexa20", HEXA20, test::cube_nodes(), test::cube_faces(), false});
  return {tetra4, tetra10, penta6, hexa8, hexa20};
}

class Pelko4Solids : public ::testing::Test {
 protected:
  // The element that the solid of these faces gives, as file nodes; empty for none.
  std::vector<int> element(const Shape& s, const Faces& faces) {
    test::prepare_pelko4_state(dir.path(), DATA_TYPE_PELKO4);
    swap_bytes = 0;
    test::Pelko4Model m;
    m.nodes = s.nodes;
    m.polygons = faces;
    m.part_ids.assign(faces.size(), 1);
    std::vector<int> all;
    for (size_t i = 1; i <= faces.size(); ++i) all.push_back(static_cast<int>(i));
    m.solids = {all};
    dir.put("s.p4", test::pelko4_binary(m, false, false));
    testing::internal::CaptureStdout();
    const int r = pelko4_read_geometry("s.p4", 1, "");
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0) << printed;
    const PART* p = part_at(0);
    if (p == nullptr || p->num_elems[s.type] != 1) return {};
    return test::file_row(*p, s.type, 0);
  }
  test::TempDir dir;
  std::string printed;
};

std::vector<int> rotated(const std::vector<int>& f, int r) {
  std::vector<int> q(f.size());
  for (size_t i = 0; i < f.size(); ++i) q[i] = f[(i + static_cast<size_t>(r)) % f.size()];
  return q;
}
std::vector<int> reversed(const std::vector<int>& f) {
  std::vector<int> q = {f[0]};
  q.insert(q.end(), f.rbegin(), f.rend() - 1);
  return q;
}

// The volume sign of an element from its corners: the base's first two edges against the
// first node of the opposite side.
double orientation(const Shape& s, const std::vector<int>& e) {
  auto p = [&](int i) { return s.nodes[static_cast<size_t>(e[static_cast<size_t>(i)] - 1)]; };
  const int w = s.type == HEXA8 || s.type == HEXA20 ? 3 : 2;
  const int t = s.type == HEXA8 || s.type == HEXA20 ? 4 : 3;
  Xyz u, v, d;
  for (int c = 0; c < 3; ++c) {
    u[c] = p(1)[c] - p(0)[c];
    v[c] = p(w)[c] - p(0)[c];
    d[c] = p(t)[c] - p(0)[c];
  }
  return (u[1] * v[2] - u[2] * v[1]) * d[0] + (u[2] * v[0] - u[0] * v[2]) * d[1] + (u[0] * v[1] - u[1] * v[0]) * d[2];
}

TEST_F(Pelko4Solids, AnyFaceOrderStartAndDirectionGiveTheSameElement) {
  std::mt19937 rng(50);
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    const std::vector<int> reference = element(s, s.faces);
    ASSERT_EQ(reference.size(), static_cast<size_t>(nodes_per_element[s.type])) << printed;
    EXPECT_GT(orientation(s, reference), 0.0);
    if (s.type == HEXA8) {
      EXPECT_EQ(reference, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    }
    if (s.type == TETRA4) {
      EXPECT_EQ(reference, (std::vector<int>{1, 2, 3, 4}));
    }
    for (int trial = 0; trial < 12; ++trial) {
      Faces f = s.faces;
      std::shuffle(f.begin() + 1, f.end(), rng);
      // A penta6's base is its first 3-node face: the other one stays behind the base.
      for (size_t i = 1; i < f.size(); ++i) {
        // The faces of a hexa20 begin with a corner.
        const int step = s.type == HEXA20 ? 2 : 1;
        f[i] = rotated(f[i], step * static_cast<int>(rng() % (f[i].size() / step)));
        if (rng() % 2) f[i] = reversed(f[i]);
      }
      if (rng() % 2) f[0] = reversed(f[0]);
      EXPECT_EQ(element(s, f), reference) << "trial " << trial;
    }
  }
}

TEST_F(Pelko4Solids, AQuadraticBaseThatBeginsMidSideReadsFromTheNextCorner) {
  for (const Shape& s : shapes()) {
    if (!s.quadratic) continue;
    SCOPED_TRACE(s.name);
    Faces from_mid = s.faces, from_corner = s.faces;
    from_mid[0] = rotated(s.faces[0], 1);
    from_corner[0] = rotated(s.faces[0], 2);
    const std::vector<int> e = element(s, from_mid);
    ASSERT_EQ(e.size(), static_cast<size_t>(nodes_per_element[s.type])) << printed;
    EXPECT_EQ(e, element(s, from_corner));
    EXPECT_GT(orientation(s, e), 0.0);
  }
}

TEST_F(Pelko4Solids, AFlatSolidKeepsItsBaseOrder) {
  Shape flat{"flat hexa8", HEXA8, test::cube_nodes(), test::cube_faces(), false};
  for (int k = 4; k < 8; ++k) flat.nodes[static_cast<size_t>(k)][2] = 0.0;
  EXPECT_EQ(element(flat, flat.faces), (std::vector<int>{1, 4, 3, 2, 5, 8, 7, 6}));
}

}  // namespace
}  // namespace varnix
