#include "server/derived/iso_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "server/core/platform_pool.h"
#include "server/derived/iso_cells.h"
#include "server/derived/iso_parts.h"
#include "server/derived/iso_tables.h"
#include "server/derived/isonodes.h"
#include "server/store/option_values.h"
#include "server/store/variables.h"
#include "tests/derived/iso_fixtures.h"
#include "tests/support/mesh_parts.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::XYZ;

class IsoEngine : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }

  // Contours variable v on the listed parts at one value into part `number`.
  static int contour(std::vector<int> parts, int number, int v, float iso, int realtime = 0, int source_var = -2) {
    if (vars_cinch_into_lists(0) < 0) return -1;
    const float zero[3][3] = {};
    std::vector<float> values(parts.size(), iso);
    return iso_generate(realtime, 0, zero, static_cast<int>(parts.size()), parts.data(), number, v,
                        source_var == -2 ? v : source_var, values.data());
  }
  static PART& part(int number) { return *Parts[static_cast<size_t>(part_slot(number))]; }
};

// ---- a random conforming mesh of every volume type -------------------------------------

struct MixedMesh {
  std::vector<XYZ> xyz;
  std::map<int, std::vector<std::vector<int>>> rows;  // by element type
};

// nc^3 cubes over the unit cube. Every cube face is either kept whole or split along the
// diagonal through its lowest node, decided once per face, so neighbours always agree. A
// cube whose faces are all whole is a hexahedron (linear or quadratic) or six pyramids
// about its centre; one split only across z is two prisms; any other is cut about its
// centre into a pyramid per whole face and two tetrahedra per split face. Quadratic
// elements carry midside nodes of their own, which the cut never reads.
MixedMesh mixed_mesh(int nc, unsigned seed) {
  std::mt19937 rng(seed);
  auto coin = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  MixedMesh m;
  m.xyz = test::lattice(nc);
  std::map<std::tuple<int, int, int, int>, bool> split;  // (axis, i, j, k) of the face's low corner
  auto face_split = [&](int axis, int i, int j, int k) {
    auto key = std::make_tuple(axis, i, j, k);
    auto it = split.find(key);
    if (it == split.end()) it = split.emplace(key, coin(axis == 2 ? 0.5 : 0.25)).first;
    return it->second;
  };
  auto add_node = [&](const XYZ& p) {
    m.xyz.push_back(p);
    return static_cast<int>(m.xyz.size());
  };
  auto at = [&](int n) { return m.xyz[static_cast<size_t>(n - 1)]; };
  auto sub = [](const XYZ& a, const XYZ& b) { return XYZ{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  auto triple = [&](const XYZ& u, const XYZ& v, const XYZ& w) {
    return (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] + (u[0] * v[1] - u[1] * v[0]) * w[2];
  };
  // A quadratic element: the linear row followed by midside nodes of its own.
  auto put = [&](int linear, int quadratic, std::vector<int> row) {
    if (coin(0.3)) {
      const XYZ c = at(row[0]);
      const int extra = nodes_per_element[quadratic] - static_cast<int>(row.size());
      for (int e = 0; e < extra; ++e) row.push_back(add_node(c));
      m.rows[quadratic].push_back(row);
    } else {
      m.rows[linear].push_back(row);
    }
  };
  auto tet = [&](int a, int b, int c, int d) {
    if (triple(sub(at(b), at(a)), sub(at(c), at(a)), sub(at(d), at(a))) < 0) std::swap(b, c);
    put(TETRA4, TETRA10, {a, b, c, d});
  };
  auto pyramid = [&](std::array<int, 4> base, int apex) {
    if (triple(sub(at(base[1]), at(base[0])), sub(at(base[3]), at(base[0])), sub(at(apex), at(base[0]))) < 0)
      std::swap(base[1], base[3]);
    put(PYRAMID5, PYRAMID13, {base[0], base[1], base[2], base[3], apex});
  };
  auto prism = [&](int a, int b, int c, int d, int e, int f) {
    if (triple(sub(at(b), at(a)), sub(at(c), at(a)), sub(at(d), at(a))) < 0) {
      std::swap(b, c);
      std::swap(e, f);
    }
    put(PENTA6, PENTA15, {a, b, c, d, e, f});
  };
  // Cube faces as cycles of corner bits, with their axis and low-corner offset.
  const int faces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
  const int axis_of[6] = {0, 0, 1, 1, 2, 2};
  for (int k = 0; k < nc; ++k)
    for (int j = 0; j < nc; ++j)
      for (int i = 0; i < nc; ++i) {
        const auto c = test::cube_corners(nc, i, j, k);
        bool cut[6];
        for (int f = 0; f < 6; ++f) {
          const int hi = f % 2;
          const int a = axis_of[f];
          cut[f] = face_split(a, i + (a == 0 ? hi : 0), j + (a == 1 ? hi : 0), k + (a == 2 ? hi : 0));
        }
        const bool none = std::none_of(cut, cut + 6, [](bool b) { return b; });
        if (none && coin(0.6)) {
          put(HEXA8, HEXA20, {c[0], c[1], c[3], c[2], c[4], c[5], c[7], c[6]});
          continue;
        }
        if (!cut[0] && !cut[1] && !cut[2] && !cut[3] && cut[4] && cut[5] && coin(0.8)) {
          prism(c[0], c[1], c[3], c[4], c[5], c[7]);
          prism(c[0], c[3], c[2], c[4], c[7], c[6]);
          continue;
        }
        const XYZ lo = at(c[0]), hi = at(c[7]);
        const int centre = add_node({(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2});
        for (int f = 0; f < 6; ++f) {
          std::array<int, 4> q = {c[static_cast<size_t>(faces[f][0])], c[static_cast<size_t>(faces[f][1])],
                                  c[static_cast<size_t>(faces[f][2])], c[static_cast<size_t>(faces[f][3])]};
          if (!cut[f]) {
            pyramid(q, centre);
            continue;
          }
          std::rotate(q.begin(), std::min_element(q.begin(), q.end()), q.end());
          tet(q[0], q[1], q[2], centre);
          tet(q[0], q[2], q[3], centre);
        }
      }
  return m;
}

// The corner edges of each element type, in connectivity positions.
std::vector<std::pair<int, int>> corner_edges(int type) {
  switch (type) {
    case TETRA4:
    case TETRA10: return {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    case PYRAMID5:
    case PYRAMID13: return {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 4}, {2, 4}, {3, 4}};
    case PENTA6:
    case PENTA15: return {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}, {0, 3}, {1, 4}, {2, 5}};
    default: return {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  }
}

TEST_F(IsoEngine, RandomMixedMeshGivesAWatertightSurfaceWithOneNodePerCutEdge) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    test::reset_all_state();
    const int v = test::iso_variable(SCALAR, PER_NODE);
    const MixedMesh m = mixed_mesh(5, seed);
    const int slot = test::make_test_part(1, m.xyz, 0);
    std::set<int> types;
    for (const auto& [type, rows] : m.rows) {
      test::add_test_elems(slot, type, rows);
      types.insert(type);
    }
    ASSERT_GE(types.size(), 6u) << "seed " << seed;  // the mesh mixes the shapes
    std::mt19937 rng(seed * 977);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    test::node_scalar(slot, v, [&](const XYZ&) {
      float x;
      do x = value(rng);
      while (x == 0.5f);
      return x;
    });
    ASSERT_EQ(contour({1}, 2, v, 0.5f), 1);

    // Distinct cut edges of the mesh.
    const PART& src = part(1);
    const auto& val = src.va[static_cast<size_t>(v)]->rn->sca;
    std::set<std::pair<int, int>> cut;
    for (int type = TETRA4; type <= HEXA20; ++type)
      for (int e = 0; e < src.num_elems[type]; ++e) {
        const int32_t* r = (*src.ele_con[type])[e];
        for (auto [a, b] : corner_edges(type)) {
          const int na = r[a], nb = r[b];
          if ((val[static_cast<size_t>(na)] >= 0.5f) != (val[static_cast<size_t>(nb)] >= 0.5f))
            cut.insert({std::min(na, nb), std::max(na, nb)});
        }
      }
    const PART& iso = part(2);
    EXPECT_EQ(iso.nnode, static_cast<int>(cut.size())) << "seed " << seed;

    // Every surface edge inside the cube is shared by two polygons running it in opposite
    // directions; only edges on the cube's faces have one polygon.
    std::map<std::pair<int, int>, int> directed;
    const auto& ns = *iso.ele_con[NSIDED];
    int triangles = 0;
    for (int e = 0; e < iso.num_elems[NSIDED]; ++e) {
      const int32_t* r = ns[e];
      ASSERT_GE(r[0], 3);
      triangles += r[0] - 2;
      for (int c = 0; c < r[0]; ++c) ++directed[{r[1 + c], r[1 + (c + 1) % r[0]]}];
    }
    EXPECT_EQ(iso.num_elems[TRIA3], triangles);
    // The triangle rows are each polygon's triangulation, polygon after polygon.
    std::vector<std::array<int, 3>> fans, rows;
    for (int e = 0; e < iso.num_elems[NSIDED]; ++e) {
      const int32_t* r = ns[e];
      const poly_tri_entry& tri = poly_tri_table[std::min(r[0], ISO_MAX_POLY_CORNERS)];
      for (int t = 0; t < tri.count; ++t)
        fans.push_back({r[1 + tri.tri[t][0]], r[1 + tri.tri[t][1]], r[1 + tri.tri[t][2]]});
    }
    for (int e = 0; e < iso.num_elems[TRIA3]; ++e) {
      const int32_t* r = (*iso.ele_con[TRIA3])[e];
      rows.push_back({r[0], r[1], r[2]});
    }
    EXPECT_TRUE(rows == fans) << "seed " << seed;
    // A realtime cut keeps every polygon as its case gives it (none repeat here, no point
    // is at a node): as many triangles, none with a corner twice.
    ASSERT_EQ(contour({1}, 3, v, 0.5f, 1), 1);
    const PART& fast = part(3);
    EXPECT_EQ(fast.num_elems[TRIA3], triangles) << "seed " << seed;
    for (int e = 0; e < fast.num_elems[TRIA3]; ++e) {
      const int32_t* r = (*fast.ele_con[TRIA3])[e];
      ASSERT_TRUE(r[0] != r[1] && r[1] != r[2] && r[0] != r[2]) << "triangle " << e << ", seed " << seed;
    }
    auto on_cube_face = [&](int a, int b) {
      const XYZ p = test::node_xyz(part_slot(2), a), q = test::node_xyz(part_slot(2), b);
      for (int ax = 0; ax < 3; ++ax)
        for (float side : {0.0f, 1.0f})
          if (p[static_cast<size_t>(ax)] == side && q[static_cast<size_t>(ax)] == side) return true;
      return false;
    };
    int open = 0;
    for (const auto& [edge, count] : directed) {
      ASSERT_EQ(count, 1) << "an edge run twice the same way, seed " << seed;
      const bool back = directed.count({edge.second, edge.first}) != 0;
      if (!back) {
        ++open;
        EXPECT_TRUE(on_cube_face(edge.first, edge.second)) << "open edge inside the mesh, seed " << seed;
      }
    }
    EXPECT_GT(static_cast<int>(directed.size()), open);
  }
}

// Every source kind the engine cuts on the pool (hexa with a window wide enough to be
// gathered on the pool, tetra, a block, and quads whose cuts are bars; each holds more
// window cells than one thread cuts and makes more isonodes and polygons than one thread
// gathers), with scalar and vector values carried at the nodes and from the parent
// elements: the part must be the serial one, byte for byte.
TEST_F(IsoEngine, ParallelCutAndGatherGiveTheSerialPartByteForByte) {
  const int v = test::iso_variable(SCALAR, PER_NODE);
  const int other = test::iso_variable(SCALAR, PER_NODE);
  const int wind = test::iso_variable(VECTOR, PER_NODE);
  const int heat = test::iso_variable(SCALAR, PER_ELEM);
  const int flow = test::iso_variable(VECTOR, PER_ELEM);
  const int hexa = test::hexa_grid_part(1, 42);
  const int tetra = test::tetra_grid_part(2, 24);
  const int block = test::make_block_part(3, 33, 33, 33);
  // 256 x 256 quads in z = 0.5.
  constexpr int Q = 256;
  std::vector<XYZ> sheet;
  for (int j = 0; j <= Q; ++j)
    for (int i = 0; i <= Q; ++i) sheet.push_back({float(i) / Q, float(j) / Q, 0.5f});
  const int quads = test::make_test_part(4, sheet, 0);
  std::vector<std::vector<int>> rows;
  for (int j = 0; j < Q; ++j)
    for (int i = 0; i < Q; ++i) {
      const int n = 1 + i + (Q + 1) * j;
      rows.push_back({n, n + 1, n + Q + 2, n + Q + 1});
    }
  test::add_test_elems(quads, QUAD4, rows);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // A random field: most cells are cut, far more than one thread takes.
  for (int s : {hexa, tetra, block, quads}) {
    test::node_scalar(s, v, [&](const XYZ&) { return u(rng); });
    test::node_scalar(s, other, [&](const XYZ& p) { return p[0] + 2 * p[1]; });
    test::node_vector(s, wind, [&](const XYZ& p) { return VEC3{p[2], u(rng), -p[0]}; });
  }
  for (int s : {hexa, tetra, quads}) {
    test::elem_values(s, heat, [&](int, int e) { return VEC3{float(e % 97) + u(rng), 0.0f, 0.0f}; });
    test::elem_values(s, flow, [&](int t, int e) { return VEC3{float(t), float(e), u(rng)}; });
  }
  auto image = [&](int number) {
    const PART& p = part(number);
    std::vector<float> out;
    for (int a = 0; a < 3; ++a)
      for (int n = 1; n <= p.nnode; ++n) out.push_back((*p.coords)[static_cast<size_t>(a)][static_cast<size_t>(n)]);
    for (int t : {BAR2, TRIA3, NSIDED}) {
      out.push_back(float(p.num_elems[t]));
      for (int e = 0; e < p.num_elems[t]; ++e)
        for (int c = 0; c < element_type_table[t].nodes; ++c) out.push_back(float((*p.ele_con[t])[e][c]));
    }
    for (int n = 1; n <= p.nnode; ++n) {
      out.push_back(p.va[static_cast<size_t>(other)]->rn->sca[static_cast<size_t>(n)]);
      for (float x : p.va[static_cast<size_t>(wind)]->rn->vec[static_cast<size_t>(n)]) out.push_back(x);
    }
    for (int t : {BAR2, TRIA3, NSIDED})
      for (int e = 0; e < p.num_elems[t]; ++e) {
        out.push_back(p.va[static_cast<size_t>(heat)]->re->type[static_cast<size_t>(t)].sca[e][0]);
        for (float x : p.va[static_cast<size_t>(flow)]->re->type[static_cast<size_t>(t)].vec[e][0]) out.push_back(x);
      }
    for (int w : {other, wind, heat, flow})
      out.push_back(float(2 * p.va[static_cast<size_t>(w)]->has_defined + p.va[static_cast<size_t>(w)]->has_undefined));
    return out;
  };
  // Realtime on a finite plane too: only the polygons over its square (a quarter of the
  // unit square) make triangles.
  const float square[3][3] = {{0.25f, 0.25f, 0.5f}, {0.75f, 0.25f, 0.5f}, {0.75f, 0.75f, 0.5f}};
  const int sources[4] = {1, 2, 3, 4};
  const float values[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  ASSERT_GE(vars_cinch_into_lists(0), 0);
  for (int mode : {0, 1, 2}) {  // normal, realtime, realtime finite
    std::vector<std::vector<float>> runs;
    for (int pool : {1, PLAT_POOL_MAX}) {
      plat_pool_set_size(pool);
      const int number = 10 + 10 * mode + pool;
      ASSERT_EQ(
          iso_generate(mode > 0 ? 1 : 0, mode == 2 ? ISO_TOOL_FINITE : 0, square, 4, sources, number, v, v, values), 1);
      runs.push_back(image(number));
    }
    plat_pool_set_size(PLAT_POOL_MAX);
    ASSERT_GT(runs[0].size(), 100000u);
    EXPECT_TRUE(runs[0] == runs[1]) << "mode " << mode;
  }
  // The finite plane kept some triangles and dropped others.
  EXPECT_GT(part(30 + PLAT_POOL_MAX).num_elems[TRIA3], 0);
  EXPECT_LT(2 * part(30 + PLAT_POOL_MAX).num_elems[TRIA3], part(20 + PLAT_POOL_MAX).num_elems[TRIA3]);
}

// Every second layer of nodes lies exactly on the value, so each face there is given by the
// cell below it and the cell above, a layer of cells apart, often in different runs of the
// pooled cut: the pool must keep the same first one as the serial cut, and no face twice.
TEST_F(IsoEngine, ParallelNormalCutDropsFacesRepeatedAcrossRunsAsTheSerialCut) {
  const int v = test::iso_variable(SCALAR, PER_NODE);
  constexpr int N = 40;
  const int sources[2] = {test::hexa_grid_part(1, N), test::tetra_grid_part(2, N / 2)};
  for (int s = 0; s < 2; ++s) {
    std::mt19937 rng(5 + s);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const int layers = s == 0 ? N : N / 2;
    test::node_scalar(sources[s], v, [&](const XYZ& p) {
      const int k = static_cast<int>(std::lround(p[2] * layers));
      return k % 2 == 0 ? 0.5f : u(rng);
    });
    std::vector<std::vector<int32_t>> parts;
    for (int pool : {1, PLAT_POOL_MAX}) {
      plat_pool_set_size(pool);
      const int number = 10 + 10 * s + pool;
      ASSERT_EQ(contour({s + 1}, number, v, 0.5f), 1);
      const PART& iso = part(number);
      std::vector<int32_t> image;
      for (int a = 0; a < 3; ++a)
        for (int n = 1; n <= iso.nnode; ++n) {
          const float x = (*iso.coords)[static_cast<size_t>(a)][static_cast<size_t>(n)];
          int32_t bits;
          std::memcpy(&bits, &x, sizeof bits);
          image.push_back(bits);
        }
      std::set<std::vector<int32_t>> faces;
      for (int t : {TRIA3, NSIDED}) {
        image.push_back(iso.num_elems[t]);
        for (int e = 0; e < iso.num_elems[t]; ++e) {
          const int32_t* r = (*iso.ele_con[t])[e];
          image.insert(image.end(), r, r + element_type_table[t].nodes);
          if (t != NSIDED) continue;
          std::vector<int32_t> corners(r + 1, r + 1 + r[0]);
          std::sort(corners.begin(), corners.end());
          EXPECT_TRUE(faces.insert(corners).second) << "a face kept twice, source " << s << " pool " << pool;
        }
      }
      ASSERT_GT(faces.size(), 1000u);
      parts.push_back(std::move(image));
    }
    plat_pool_set_size(PLAT_POOL_MAX);
    EXPECT_TRUE(parts[0] == parts[1]) << "source " << s;
  }
}

// A window of a few thousand hexa rows is cut in two passes when the pool is at hand (the
// workers place the points chunk by chunk, the caller stores them in order, and workers
// with no chunk left gather the stored isonodes' coordinates and node values); a part with
// other cells among its hexas is cut in one. Tilted planes, and one through a node layer,
// whose points at nodes the normal store shares and whose repeated faces it drops, cut in
// both modes with element values, the other fields and a node vector carried, and a
// realtime drag over one working set, also on a finite plane (whose test reads the
// polygons the workers write): the part must be the one-thread part, bit for bit.
TEST_F(IsoEngine, HexaWindowCutInTwoPassesGivesTheOneThreadPartBitForBit) {
  struct Field {
    const char* name;
    float a, b;                 // f = z + a x + b y
    std::vector<float> values;  // cut one after another (a drag, in realtime)
    bool checker = false;       // instead f = (i + j) mod 2 at node (i, j, k), on number 4 only
  };
  constexpr int N = 48;
  const Field fields[] = {
      {"tilted", 0.1f, 0.2f, {0.65f, 0.6523f, 0.6546f, 0.5f}},
      {"steep", 0.7f, 0.4f, {0.93f, 0.95f}},
      {"node layer", 0.0f, 0.0f, {24.0f / N, 25.0f / N}},
      {"checkerboard", 0.0f, 0.0f, {0.5f, 0.25f}, true},
  };
  auto field = [&](const Field& f, const XYZ& p) {
    if (!f.checker) return p[2] + f.a * p[0] + f.b * p[1];
    return float((std::lround(p[0] * N) + std::lround(p[1] * N)) % 2);
  };
  std::vector<int> vars;
  for (size_t f = 0; f < std::size(fields); ++f) vars.push_back(test::iso_variable(SCALAR, PER_NODE));
  const int heat = test::iso_variable(SCALAR, PER_ELEM);
  const int wind = test::iso_variable(VECTOR, PER_NODE);
  test::hexa_grid_part(1, N);
  test::tetra_grid_part(3, N);
  // Number 2: the same lattice with every seventh cube as the five tetrahedra of number 3.
  const int mixed = test::make_test_part(2, test::lattice(N), 0);
  std::vector<std::vector<int>> hexas, tetras;
  for (int c = 0; c < N * N * N; ++c) {
    if (c % 7 != 0) {
      const int32_t* r = (*part(1).ele_con[HEXA8])[c];
      hexas.emplace_back(r, r + 8);
      continue;
    }
    for (int t = 0; t < 5; ++t) {
      const int32_t* r = (*part(3).ele_con[TETRA4])[5 * c + t];
      tetras.emplace_back(r, r + 4);
    }
  }
  test::add_test_elems(mixed, HEXA8, hexas);
  test::add_test_elems(mixed, TETRA4, tetras);
  // Number 4: a slab of 1470 x 3 x 2 cubes, its rows of 1471 nodes, so that the points on a
  // node's x and y edges mostly fall in one slot of the first pass's table of recent
  // points; the checkerboard cuts both at every other node.
  ASSERT_GE(test::make_hexa_mesh(4, test::Lattice{1470, 3, 2, 1.0f / N}, false), 0);
  for (int number : {1, 2, 4}) {
    const int s = part_slot(number);
    for (size_t f = 0; f < std::size(fields); ++f)
      test::node_scalar(s, vars[f], [&](const XYZ& p) { return field(fields[f], p); });
    test::elem_values(s, heat, [](int t, int e) { return VEC3{float(100 * t + e) + 0.25f, 0.0f, 0.0f}; });
    test::node_vector(s, wind, [](const XYZ& p) { return VEC3{p[1] - p[2], 2.0f * p[0] + 0.1f, p[0] * p[2]}; });
  }
  auto bits = [](float x) {
    int32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
  };
  auto image = [&](int number) {
    const PART& p = part(number);
    std::vector<int32_t> out;
    for (int a = 0; a < 3; ++a)
      for (int n = 1; n <= p.nnode; ++n)
        out.push_back(bits((*p.coords)[static_cast<size_t>(a)][static_cast<size_t>(n)]));
    for (int v : vars)
      for (int n = 1; n <= p.nnode; ++n)
        out.push_back(bits(p.va[static_cast<size_t>(v)]->rn->sca[static_cast<size_t>(n)]));
    for (int n = 1; n <= p.nnode; ++n)
      for (float x : p.va[static_cast<size_t>(wind)]->rn->vec[static_cast<size_t>(n)]) out.push_back(bits(x));
    for (int t : {BAR2, TRIA3, NSIDED}) {
      out.push_back(p.num_elems[t]);
      for (int e = 0; e < p.num_elems[t]; ++e) {
        const int32_t* r = (*p.ele_con[t])[e];
        out.insert(out.end(), r, r + element_type_table[t].nodes);
        out.push_back(bits(p.va[static_cast<size_t>(heat)]->re->type[static_cast<size_t>(t)].sca[e][0]));
      }
    }
    return out;
  };
  int built = 10;
  const int wait = iso_two_pass_wait, writers = iso_polygon_workers;
  // The finite plane's square, a quarter of the lattice's, over parts 1 and 2.
  const float square[3][3] = {{0.25f, 0.25f, 0.5f}, {0.75f, 0.25f, 0.5f}, {0.75f, 0.75f, 0.5f}};
  auto cut = [&](int source, int number, int v, float value, int mode) {
    if (mode < 2) return contour({source}, number, v, value, mode);
    if (vars_cinch_into_lists(0) < 0) return -1;
    return iso_generate(1, ISO_TOOL_FINITE, square, 1, &source, number, v, v, &value);
  };
  for (int source : {1, 2, 4})
    for (size_t f = 0; f < std::size(fields); ++f)
      for (int mode : {0, 1, 2}) {  // normal, realtime, realtime on the finite plane
        if (fields[f].checker != (source == 4) || (mode == 2 && source == 4)) continue;
        // One thread; the pool; the pool with every chunk cut again by the caller (as for
        // a worker that stalls); the pool whose workers write the realtime polygons
        // however few this machine gives it.
        std::vector<std::vector<int32_t>> runs[4];
        for (int run = 0; run < 4; ++run) {
          plat_pool_set_size(run == 0 ? 1 : PLAT_POOL_MAX);
          iso_two_pass_wait = run == 2 ? -1 : wait;
          iso_polygon_workers = run == 3 ? 1 : writers;
          for (float value : fields[f].values) {
            ASSERT_EQ(cut(source, ++built, vars[f], value, mode), 1);
            EXPECT_GT(part(built).num_elems[TRIA3], mode == 2 ? 500 : 4000) << fields[f].name << " " << value;
            runs[run].push_back(image(built));
          }
        }
        plat_pool_set_size(PLAT_POOL_MAX);
        iso_two_pass_wait = wait;
        iso_polygon_workers = writers;
        for (int run : {1, 2, 3})
          for (size_t k = 0; k < fields[f].values.size(); ++k)
            EXPECT_TRUE(runs[0][k] == runs[run][k]) << fields[f].name << " part " << source << " value "
                                                    << fields[f].values[k] << " mode " << mode << " run " << run;
      }
}

TEST_F(IsoEngine, SharedFaceOnTheValueGivesOneQuadOverFourNodes) {
  const int v = test::iso_variable(SCALAR, PER_NODE);
  // Two unit hexahedra side by side in x; the field is x and the value the shared face's.
  std::vector<XYZ> xyz;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) xyz.push_back({float(i), float(j), float(k)});
  auto n = [](int i, int j, int k) { return 1 + i + 3 * (j + 2 * k); };
  const int slot = test::make_test_part(1, xyz, 0);
  std::vector<std::vector<int>> rows;
  for (int i = 0; i < 2; ++i)
    rows.push_back({n(i, 0, 0), n(i + 1, 0, 0), n(i + 1, 1, 0), n(i, 1, 0), n(i, 0, 1), n(i + 1, 0, 1), n(i + 1, 1, 1),
                    n(i, 1, 1)});
  test::add_test_elems(slot, HEXA8, rows);
  test::node_scalar(slot, v, [](const XYZ& p) { return p[0]; });
  ASSERT_EQ(contour({1}, 2, v, 1.0f), 1);
  const PART& iso = part(2);
  EXPECT_EQ(iso.nnode, 4);
  EXPECT_EQ(iso.num_elems[NSIDED], 1);
  EXPECT_EQ((*iso.ele_con[NSIDED])[0][0], 4);
  EXPECT_EQ(iso.num_elems[TRIA3], 2);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(test::node_xyz(part_slot(2), k)[0], 1.0f);
  EXPECT_EQ(iso.nsided_as_polygons, 1);
  EXPECT_EQ(iso.dimension_state, 2);  // the isosurface of volume parts: a non-planar surface
}

TEST_F(IsoEngine, NormalModeStoresPolygonsAndTrianglesRealtimeTrianglesOnly) {
  const int v = test::iso_variable(SCALAR, PER_NODE);
  const int slot = test::hexa_grid_part(1, 1);
  test::node_scalar(slot, v, [](const XYZ& p) { return p[2]; });
  ASSERT_EQ(contour({1}, 2, v, 0.25f), 1);
  EXPECT_EQ(part(2).num_elems[NSIDED], 1);
  EXPECT_EQ(part(2).num_elems[TRIA3], 2);
  EXPECT_EQ(part(2).nnode, 4);
  // Realtime into a third part: the two triangles alone.
  ASSERT_EQ(contour({1}, 3, v, 0.25f, 1), 1);
  EXPECT_EQ(part(3).num_elems[NSIDED], 0);
  EXPECT_EQ(part(3).num_elems[TRIA3], 2);
  EXPECT_EQ(part(3).nsided_as_polygons, 0);
  // A value outside the field adds nothing and is no failure.
  ASSERT_EQ(contour({1}, 4, v, 7.0f), 1);
  EXPECT_EQ(part(4).nnode, 0);
}

// A part rebuilt at a new value (emptied, as a rebuild does, and cut again into its blocks)
// holds the rows a new part gets, whole: a triangle written where a hexagon stood keeps
// nothing of the hexagon past its corners.
TEST_F(IsoEngine, RebuiltPartsPolygonRowsAreANewPartsWhole) {
  const int v = test::iso_variable(SCALAR, PER_NODE);
  const int slot = test::hexa_grid_part(1, 1);
  test::node_scalar(slot, v, [](const XYZ& p) { return p[0] + p[1] + p[2]; });
  ASSERT_EQ(contour({1}, 2, v, 1.5f), 1);
  ASSERT_EQ((*part(2).ele_con[NSIDED])[0][0], 6);
  empty_part_counts(2);
  ASSERT_EQ(contour({1}, 2, v, 0.25f), 1);
  ASSERT_EQ(contour({1}, 3, v, 0.25f), 1);
  ASSERT_EQ(part(2).num_elems[NSIDED], 1);
  ASSERT_EQ(part(3).num_elems[NSIDED], 1);
  const int32_t* rebuilt = (*part(2).ele_con[NSIDED])[0];
  const int32_t* fresh = (*part(3).ele_con[NSIDED])[0];
  EXPECT_EQ(rebuilt[0], 3);
  EXPECT_EQ(std::vector<int32_t>(rebuilt, rebuilt + NSIDED_MAX_SIDES),
            std::vector<int32_t>(fresh, fresh + NSIDED_MAX_SIDES));
}

// A realtime cut of hexas writes its triangles as it stores the polygons, and the gather
// copies them; a finite plane's gather cuts the polygons itself. A square holding the whole
// surface keeps every polygon, so both give one part: the hexas first (their nodes
// numbered from 1) and after a tetra part (numbered after its nodes), with a node and an
// element variable carried.
TEST_F(IsoEngine, RealtimeTrianglesOfTheCutAreTheGathersOwn) {
  const int v = test::iso_variable(SCALAR, PER_NODE);
  const int heat = test::iso_variable(SCALAR, PER_ELEM);
  const int hexa = test::hexa_grid_part(1, 9);
  const int tetra = test::tetra_grid_part(2, 5);
  for (int s : {hexa, tetra}) {
    test::node_scalar(s, v, [](const XYZ& p) { return p[2] + 0.1f * p[0] + 0.2f * p[1]; });
    test::elem_values(s, heat, [](int t, int e) { return VEC3{float(100 * t + e), 0.0f, 0.0f}; });
  }
  // In the plane z + 0.1 x + 0.2 y = 0.53, far wider than the parts.
  const float square[3][3] = {{-10.0f, -10.0f, 3.53f}, {10.0f, -10.0f, 1.53f}, {10.0f, 10.0f, -2.47f}};
  auto image = [&](int number) {
    const PART& p = part(number);
    std::vector<float> out;
    for (int a = 0; a < 3; ++a)
      for (int n = 1; n <= p.nnode; ++n) out.push_back((*p.coords)[static_cast<size_t>(a)][static_cast<size_t>(n)]);
    for (int e = 0; e < p.num_elems[TRIA3]; ++e) {
      for (int c = 0; c < 3; ++c) out.push_back(float((*p.ele_con[TRIA3])[e][c]));
      out.push_back(p.va[static_cast<size_t>(heat)]->re->type[TRIA3].sca[e][0]);
    }
    return out;
  };
  ASSERT_GE(vars_cinch_into_lists(0), 0);
  int number = 10;
  for (const std::vector<int>& sources : {std::vector<int>{1}, {2, 1}}) {
    std::vector<std::vector<float>> runs;
    for (int tool : {0, ISO_TOOL_FINITE}) {
      const std::vector<float> values(sources.size(), 0.53f);
      ASSERT_EQ(iso_generate(1, tool, square, static_cast<int>(sources.size()), sources.data(), ++number, v, v,
                             values.data()),
                1);
      runs.push_back(image(number));
    }
    EXPECT_GT(part(number).num_elems[TRIA3], 100);
    EXPECT_TRUE(runs[0] == runs[1]) << sources.size() << " sources";
  }
  // A drag rebuilds one part in place, its surfaces by turns smaller and larger: each is
  // the one a finite square's gather gives, and the tria3 block stays whole (its rows
  // cover its cells and the surface).
  const std::vector<int> hexas{1};
  for (float value : {0.53f, 0.12f, 0.61f, 0.05f, 0.61f}) {
    std::vector<std::vector<float>> runs;
    for (int tool : {0, ISO_TOOL_FINITE}) {
      empty_part_counts(30 + tool);
      ASSERT_EQ(iso_generate(1, tool, square, 1, hexas.data(), 30 + tool, v, v, &value), 1);
      runs.push_back(image(30 + tool));
    }
    const FastArray2<int32_t>& tri = *part(30).ele_con[TRIA3];
    EXPECT_EQ(tri.block.size(), static_cast<size_t>(tri.rows) * static_cast<size_t>(tri.cols)) << value;
    EXPECT_GE(tri.rows, part(30).num_elems[TRIA3]) << value;
    EXPECT_TRUE(runs[0] == runs[1]) << value;
  }
}

TEST_F(IsoEngine, VariablesFollowTheCutAndTheFieldVariableTakesTheValueExactly) {
  const int s = test::iso_variable(SCALAR, PER_NODE);
  const int y = test::iso_variable(SCALAR, PER_NODE);
  const int w = test::iso_variable(VECTOR, PER_ELEM);
  const int only_a = test::iso_variable(SCALAR, PER_NODE);
  const int a = test::hexa_grid_part(1, 3);
  const int b = test::hexa_grid_part(2, 3);
  for (int slot : {a, b}) {
    test::node_scalar(slot, s, [](const XYZ& p) { return 3.0f * p[0] + 0.1f * p[1]; });
    test::node_scalar(slot, y, [](const XYZ& p) { return p[1]; });
    test::elem_values(slot, w, [](int, int e) { return VEC3{float(e + 1), 2.0f, 0.0f}; });
  }
  test::node_scalar(a, only_a, [](const XYZ&) { return 5.0f; });
  ASSERT_EQ(contour({1, 2}, 3, s, 1.3f), 1);
  const PART& iso = part(3);
  ASSERT_GT(iso.nnode, 0);
  const PVAR& ps = *iso.va[static_cast<size_t>(s)];
  const PVAR& py = *iso.va[static_cast<size_t>(y)];
  for (int n = 1; n <= iso.nnode; ++n) {
    EXPECT_EQ(ps.rn->sca[static_cast<size_t>(n)], 1.3f);  // exactly, not interpolated
    EXPECT_NEAR(py.rn->sca[static_cast<size_t>(n)], test::node_xyz(part_slot(3), n)[1], 1e-5f);
  }
  // Element vectors come from each polygon's parent element, one per element of the part.
  const PVAR& pw = *iso.va[static_cast<size_t>(w)];
  for (int e = 0; e < iso.num_elems[TRIA3]; ++e) EXPECT_EQ(pw.re->type[TRIA3].vec[e][0][1], 2.0f);
  // The variable of part 1 alone is undefined on the nodes part 2 gave.
  const PVAR& po = *iso.va[static_cast<size_t>(only_a)];
  EXPECT_EQ(po.has_undefined, 1);
  EXPECT_EQ(po.rn->sca[1], 5.0f);
  EXPECT_EQ(po.rn->sca[static_cast<size_t>(iso.nnode)], undef_value);
}

TEST_F(IsoEngine, VectorMagnitudeFieldScalesElementVectorsToTheValue) {
  const int w = test::iso_variable(VECTOR, PER_ELEM);
  const int mag = test::iso_variable(SCALAR, PER_NODE, false);
  const int slot = test::hexa_grid_part(1, 4);
  test::elem_values(slot, w, [](int, int e) { return VEC3{float(e % 5) + 1.0f, 2.0f, -1.0f}; });
  test::node_scalar(slot, mag, [](const XYZ& p) { return 5.0f * p[0]; });
  // Contour the magnitude as if it came from w: w's element values carry length 3.
  ASSERT_EQ(contour({1}, 2, mag, 3.0f, 0, w), 1);
  const PART& iso = part(2);
  const PVAR& pw = *iso.va[static_cast<size_t>(w)];
  ASSERT_GT(iso.num_elems[TRIA3], 0);
  for (int t : {TRIA3, NSIDED})
    for (int e = 0; e < iso.num_elems[t]; ++e) {
      const VEC3& x = pw.re->type[static_cast<size_t>(t)].vec[e][0];
      EXPECT_NEAR(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]), 3.0f, 1e-5f);
    }
}

TEST_F(IsoEngine, UndefinedNodeValuesStayUndefinedOnTheCut) {
  const int s = test::iso_variable(SCALAR, PER_NODE);
  const int u = test::iso_variable(SCALAR, PER_NODE);
  Vars[static_cast<size_t>(u)]->any_undef = 1;
  const int slot = test::hexa_grid_part(1, 1);
  test::node_scalar(slot, s, [](const XYZ& p) { return p[0]; });
  // Undefined on the x = 0 face: every cut edge has one undefined end.
  test::node_scalar(slot, u, [](const XYZ& p) { return p[0] == 0.0f ? undef_value : 1.0f; });
  ASSERT_EQ(contour({1}, 2, s, 0.9f), 1);
  const PART& iso = part(2);
  const PVAR& pu = *iso.va[static_cast<size_t>(u)];
  for (int n = 1; n <= iso.nnode; ++n) EXPECT_EQ(pu.rn->sca[static_cast<size_t>(n)], undef_value);
  EXPECT_EQ(pu.has_undefined, 1);
}

// Node vectors and tensors are blended along each cut edge as the nodes are gathered: a
// linear field's values at the new nodes are the field there (a tensor's six stored
// components; the other three keep what the part held), in either mode; a vector with
// an undefined end takes the undefined value in its first component only.
TEST_F(IsoEngine, NodeVectorsAndTensorsFollowTheCutAlongTheirEdges) {
  const int s = test::iso_variable(SCALAR, PER_NODE);
  const int w = test::iso_variable(VECTOR, PER_NODE);
  const int m = test::iso_variable(TENSOR, PER_NODE);
  const int h = test::iso_variable(VECTOR, PER_NODE);
  Vars[static_cast<size_t>(h)]->any_undef = 1;
  const int slot = test::hexa_grid_part(1, 4);
  const PART& src = *Parts[static_cast<size_t>(slot)];
  test::node_scalar(slot, s, [](const XYZ& p) { return p[0] + 2 * p[1] + 3 * p[2]; });
  test::node_vector(slot, w, [](const XYZ& p) { return VEC3{p[0], 2 * p[1], 3 * p[2] - 1}; });
  test::node_vector(slot, h, [](const XYZ& p) { return p[2] == 0.0f ? VEC3{undef_value, 7, 7} : VEC3{1, 2, 3}; });
  ASSERT_EQ(inpvar_alloc(slot, 0, m, PER_NODE, 1), 1);
  for (int n = 1; n <= src.nnode; ++n) {
    const XYZ p = test::node_xyz(slot, n);
    TEN9& t = src.va[static_cast<size_t>(m)]->rn->ten[static_cast<size_t>(n)];
    for (size_t c = 0; c < 9; ++c) t[c] = static_cast<float>(c) * p[0] - p[2];
  }
  for (int realtime : {0, 1}) {
    SCOPED_TRACE(realtime);
    // Cuts the z = 0 layer's edges upward, among others.
    ASSERT_EQ(contour({1}, 2, s, 1.3f, realtime), 1);
    const PART& iso = part(2);
    ASSERT_GT(iso.nnode, 0);
    const PVAR_NODES& vw = *iso.va[static_cast<size_t>(w)]->rn;
    const PVAR_NODES& vm = *iso.va[static_cast<size_t>(m)]->rn;
    const PVAR_NODES& vh = *iso.va[static_cast<size_t>(h)]->rn;
    int undefined = 0;
    for (int n = 1; n <= iso.nnode; ++n) {
      const XYZ p = test::node_xyz(part_slot(2), n);
      const VEC3& x = vw.vec[static_cast<size_t>(n)];
      EXPECT_NEAR(x[0], p[0], 1e-5f);
      EXPECT_NEAR(x[1], 2 * p[1], 1e-5f);
      EXPECT_NEAR(x[2], 3 * p[2] - 1, 1e-5f);
      const TEN9& t = vm.ten[static_cast<size_t>(n)];
      for (size_t c = 0; c < 6; ++c) EXPECT_NEAR(t[c], static_cast<float>(c) * p[0] - p[2], 1e-5f) << c;
      for (size_t c = 6; c < 9; ++c) EXPECT_EQ(t[c], 0.0f) << c;
      const VEC3& y = vh.vec[static_cast<size_t>(n)];
      if (y[0] == undef_value) {
        ++undefined;
        EXPECT_EQ(y[1], 0.0f);  // left as the part held it
      } else {
        EXPECT_EQ(y, (VEC3{1, 2, 3}));
      }
    }
    EXPECT_GT(undefined, 0);
    EXPECT_EQ(iso.va[static_cast<size_t>(h)]->has_undefined, 1);
    EXPECT_EQ(iso.va[static_cast<size_t>(h)]->has_defined, 1);
  }
}

// A value that only touches a corner: the cut points of the tetrahedron all fall on that
// node, the polygon collapses and is dropped, so the cut has an isonode and no polygon.
// The part (normal mode, which stores polygons) is made all the same, with no elements of
// any kind.
TEST_F(IsoEngine, AValueTouchingOneCornerGivesNoPolygonAndNoElements) {
  const int v = test::iso_variable(SCALAR, PER_NODE);
  const int slot = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0);
  test::add_test_elems(slot, TETRA4, {{1, 2, 3, 4}});
  test::node_scalar(slot, v, [](const XYZ& p) { return p[0] + p[1] + p[2]; });
  ASSERT_EQ(contour({1}, 2, v, 0.0f), 1);
  const PART& iso = part(2);
  EXPECT_EQ(iso.nnode, 1);
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) EXPECT_EQ(iso.num_elems[t], 0) << t;
  EXPECT_EQ(iso.nsided_as_polygons, 1);
}

// A drag's values on a kept working set: each value's lists are those of cutting, in
// ascending cell number, exactly the cells whose range holds it, whether the window is a
// handful of cells near a corner of the part or a plane's worth spread over all its layers.
TEST_F(IsoEngine, DraggedValuesCutTheCellsHoldingThemInAscendingOrder) {
  const int v = test::iso_variable(SCALAR, PER_NODE);
  constexpr int N = 30;  // 27000 cells: the window's marks span many words
  const int slot = test::hexa_grid_part(1, N);
  test::node_scalar(slot, v, [](const XYZ& p) { return p[0] + 2 * p[1] + 4 * p[2]; });
  const PART& p = *Parts[static_cast<size_t>(slot)];
  const FastArray2<int32_t>& con = *p.ele_con[HEXA8];
  const auto& f = p.va[static_cast<size_t>(v)]->rn->sca;
  struct Lists {
    std::vector<std::tuple<int, int, float>> nodes;
    std::vector<int> starts, conn;
    bool operator==(const Lists&) const = default;
  };
  auto lists = [] {
    Lists l;
    for (int k = 1; k <= isonode_count; ++k)
      l.nodes.emplace_back(isonodes[static_cast<size_t>(k)].first, isonodes[static_cast<size_t>(k)].second,
                           isonodes[static_cast<size_t>(k)].fraction);
    for (int q = 1; q <= isopoly_count + 1; ++q) l.starts.push_back(isopolys[static_cast<size_t>(q)].start);
    l.conn.assign(isoconn.begin(), isoconn.begin() + isoconn_count);
    return l;
  };
  int narrow = 0, wide = 0;
  for (float iso : {3.5f, 3.52f, 0.02f, 6.9f, 3.49f, 0.4f, 5.0f, 1.0f / 3, 3.5f}) {
    ASSERT_EQ(iso_part_polys(slot, v, 0, 1, iso), 1) << iso;
    const Lists engine = lists();
    const int m = 2 * N * N * N + 1;
    ASSERT_EQ(init_isonode_hash_memry(m), 1);
    ASSERT_EQ(init_isonode_hash_table(m), 1);
    ASSERT_EQ(start_iso_lists(m), 1);
    int held = 0;
    for (int e = 0; e < con.rows; ++e) {
      int nodes[8];
      float values[8];
      float lo = f[static_cast<size_t>(con[e][0])], hi = lo;
      for (int c = 0; c < 8; ++c) {
        nodes[c] = con[e][c];
        values[c] = f[static_cast<size_t>(nodes[c])];
        lo = std::min(lo, values[c]);
        hi = std::max(hi, values[c]);
      }
      if (!(lo <= iso && iso <= hi)) continue;
      ++held;
      ASSERT_EQ(lookup_isopolys(1, 0, HEXA8, e, ISO_HEX, iso, nodes, values), 1);
    }
    EXPECT_GT(held, 0) << iso;
    (held * 1024 < con.rows ? narrow : wide)++;
    EXPECT_TRUE(engine == lists()) << iso;
  }
  EXPECT_GT(narrow, 0);
  EXPECT_GT(wide, 0);
}

TEST_F(IsoEngine, DebugNodeIdsNumberTheNewNodes) {
  const int s = test::iso_variable(SCALAR, PER_NODE);
  const int slot = test::hexa_grid_part(1, 2);
  test::node_scalar(slot, s, [](const XYZ& p) { return p[0] + p[1]; });
  debug_node_ids = 1;
  ASSERT_EQ(contour({1}, 2, s, 0.7f), 1);
  const PART& iso = part(2);
  for (int n = 1; n <= iso.nnode; ++n) EXPECT_EQ(iso.nodeid[static_cast<size_t>(n)], n);
}

}  // namespace
}  // namespace varnix
