// The FIDAP geometry entry in-process: the header and node records in their layouts and
// line ends, the element groups of every shape with their node orders, entities merged
// into parts or not, node ids mapped to their nodes, and the statuses of hostile files.
#include "server/readers/fidap/fidap_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "server/core/platform_pool.h"
#include "server/native/geometry_file.h"
#include "server/readers/fidap/fidap_state.h"
#include "server/readers/fixed_columns_avx2.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "tests/readers/fidap_fixture.h"

namespace varnix {
namespace {

using test::FidapGroup;
using test::FidapModel;

// A read's status and what it printed.
struct Outcome {
  int status;
  std::string out;
};

class FidapGeometry : public ::testing::Test {
 protected:
  void SetUp() override { test::prepare_fidap_state(dir.path()); }
  void TearDown() override { fixed_avx2_allowed = true; }
  int read(const FidapModel& m, bool crlf = false) {
    dir.put("m.neu", test::fidap_file(m, crlf));
    return readfidap_geom("m.neu", 1);
  }
  // A fresh read of the file's text on a pool of that size, its standard output kept.
  Outcome read_told(const std::string& text, int pool) {
    test::prepare_fidap_state(dir.path());
    plat_pool_set_size(pool);
    dir.put("m.neu", text);
    testing::internal::CaptureStdout();
    const int status = readfidap_geom("m.neu", 1);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    plat_pool_set_size(PLAT_POOL_MAX);
    return {status, out};
  }
  test::TempDir dir;
};

const PART& part(int number) {
  const PART* p = part_at(part_slot(number));
  EXPECT_NE(p, nullptr) << "no part " << number;
  static const PART none;
  return p != nullptr ? *p : none;
}

// An element's row as the file's node ids.
std::vector<long> file_row(const PART& p, int type, int e) {
  std::vector<long> row;
  for (int c = 0; c < nodes_per_element[type]; ++c) row.push_back(p.nodeid[static_cast<size_t>(p.ele_con[type][e][c])]);
  return row;
}

// What a part holds, in a form two reads can be compared by.
std::string signature(const PART& p) {
  std::string s = std::string(p.description) + " nodes " + std::to_string(p.nnode);
  for (int i = 1; i <= p.nnode; ++i) {
    char n[96];
    std::snprintf(n, sizeof n, " %d:(%g,%g,%g)->%d", p.nodeid[static_cast<size_t>(i)],
                  p.coords[0][static_cast<size_t>(i)], p.coords[1][static_cast<size_t>(i)],
                  p.coords[2][static_cast<size_t>(i)], p.fnode_map[static_cast<size_t>(i)]);
    s += n;
  }
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
    for (int e = 0; e < p.num_elems[t]; ++e) {
      s += std::string(" ") + element_type_table[t].keyword + "#" + std::to_string(p.eleid[t][static_cast<size_t>(e)]);
      for (long id : file_row(p, t, e)) s += " " + std::to_string(id);
    }
  return s;
}

TEST_F(FidapGeometry, NodeLayoutsAndLineEndsGiveTheSameParts) {
  struct Layout {
    const char* name;
    int dims;
    bool third_field;
    int cols;
  } layouts[] = {{"2-D, 50 characters", 2, false, 2}, {"2-D, 70 characters", 2, true, 3}, {"3-D", 3, false, 3}};
  std::string first;
  for (const Layout& l : layouts)
    for (const bool crlf : {false, true}) {
      SCOPED_TRACE(std::string(l.name) + (crlf ? ", CR LF" : ", LF"));
      test::prepare_fidap_state(dir.path());
      ASSERT_EQ(read(test::grid_model(l.dims, l.third_field), crlf), 0);
      EXPECT_EQ(fidap_ncoord_cols, l.cols);
      EXPECT_EQ(fidap_ncoord_blocks, l.dims);
      EXPECT_EQ(model_is_2d, l.dims == 2 ? 1 : 0);
      EXPECT_EQ(num_global_nodes, 9);
      EXPECT_EQ(Geom_change, NO_CHANGE);
      EXPECT_EQ(Node_Labels, IDS_GIVEN);
      EXPECT_EQ(Element_Labels, IDS_GIVEN);
      EXPECT_EQ(fidap_loaded, 1);
      ASSERT_EQ(part_count, 2);
      const std::string s = signature(part(1)) + " | " + signature(part(2));
      if (first.empty()) first = s;
      EXPECT_EQ(s, first);
      EXPECT_EQ(std::vector<float>(model_extents, model_extents + 6), (std::vector<float>{0, 2, 0, 2, 0, 0}));
      EXPECT_EQ(element_count_summary.total, 4);
      EXPECT_EQ(element_count_summary.used, 1);
      EXPECT_EQ(element_count_summary.count[QUAD4], 4);
      EXPECT_STREQ(element_count_summary.name[QUAD4], "quad4");
      EXPECT_STREQ(Gen_desc[0].data(), "FIDAP test model");
      EXPECT_STREQ(Gen_desc[1].data(), "written by the reader tests");
    }
  // The parts as the grid gives them: "fluid" the two lower quads, "wall" the upper.
  EXPECT_EQ(first.substr(0, first.find(" | ")),
            "fluid nodes 6 10:(0,0,0)->1 20:(1,0,0)->2 30:(2,0,0)->3 40:(0,1,0)->4 50:(1,1,0)->5 60:(2,1,0)->6"
            " quad4#1 10 20 50 40 quad4#2 20 30 60 50");
}

TEST_F(FidapGeometry, GroupsOfEveryShapeTakeTheirNodeOrders) {
  FidapModel m;
  for (int k = 1; k <= 27; ++k)
    m.nodes.push_back({10L * k, static_cast<double>(k), static_cast<double>(k % 3), static_cast<double>(k % 5)});
  auto ids = [](int n) {
    std::vector<long> e;
    for (int k = 1; k <= n; ++k) e.push_back(10L * k);
    return e;
  };
  struct Shape {
    int nodes, geometry, type;
    std::vector<long> row;
  } shapes[] = {
      {4, 1, QUAD4, {10, 20, 30, 40}},
      {8, 1, QUAD8, {10, 30, 50, 70, 20, 40, 60, 80}},
      {9, 1, QUAD8, {10, 30, 50, 70, 20, 40, 60, 80}},
      {6, 2, TRIA6, {10, 30, 50, 20, 40, 60}},
      {7, 2, TRIA6, {10, 30, 50, 20, 40, 60}},
      {8, 3, HEXA8, {10, 20, 40, 30, 50, 60, 80, 70}},
      {20, 3, HEXA20, {10, 30, 80, 60, 130, 150, 200, 180, 20, 50, 70, 40, 140, 170, 190, 160, 90, 100, 120, 110}},
      {27, 3, HEXA20, {10, 30, 90, 70, 190, 210, 270, 250, 20, 60, 80, 40, 200, 240, 260, 220, 100, 120, 180, 160}},
      {18, 4, PENTA6, {10, 30, 60, 130, 150, 180}},
      {10, 5, TETRA10, {10, 30, 60, 100, 20, 50, 40, 70, 80, 90}},
      {2, 0, BAR2, {10, 20}},
  };
  int id = 100;
  for (size_t s = 0; s < std::size(shapes); ++s) {
    m.groups.push_back(
        {shapes[s].nodes, shapes[s].geometry, "shape" + std::to_string(s + 1), {ids(shapes[s].nodes)}, id++});
    // A 5-node group, which no type takes, in the middle: both passes step over it.
    if (s == 4) m.groups.push_back({5, 1, "odd", {ids(5), ids(5)}, 900});
  }
  for (const bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CR LF" : "LF");
    test::prepare_fidap_state(dir.path());
    ASSERT_EQ(read(m, crlf), 0);
    ASSERT_EQ(part_count, static_cast<int>(std::size(shapes)));
    for (size_t s = 0; s < std::size(shapes); ++s) {
      const PART& p = part(static_cast<int>(s + 1));
      EXPECT_STREQ(p.description, ("shape" + std::to_string(s + 1)).c_str());
      ASSERT_EQ(p.num_elems[shapes[s].type], 1) << s;
      EXPECT_EQ(p.eleid[shapes[s].type][0], 100 + static_cast<int>(s)) << s;
      EXPECT_EQ(file_row(p, shapes[s].type, 0), shapes[s].row) << "shape " << s + 1;
      EXPECT_EQ(p.nnode, nodes_per_element[shapes[s].type]) << s;
    }
    // The 27-node brick's face and centre nodes are not in its part.
    const PART& brick = part(8);
    for (long dropped : {50, 110, 130, 140, 150, 170, 230})
      EXPECT_EQ(std::count(brick.nodeid.begin() + 1, brick.nodeid.begin() + 1 + brick.nnode, dropped), 0) << dropped;
    EXPECT_EQ(element_count_summary.count[QUAD8], 2);
    EXPECT_EQ(element_count_summary.count[HEXA20], 2);
    EXPECT_EQ(element_count_summary.total, static_cast<int>(std::size(shapes)));
    EXPECT_EQ(element_count_summary.used, 8);
  }
}

TEST_F(FidapGeometry, GroupsOfOneEntityMergeUnlessTheOptionIsOff) {
  FidapModel m = test::grid_model();
  // A third group of triangles named as the first: and a long name whose first 20
  // characters match another's.
  m.groups.push_back({3, 2, "fluid", {{10, 20, 50}}, 7});
  const std::string twenty(20, 'q');
  m.groups.push_back({2, 0, twenty + "_first_and_more", {{10, 20}}, 8});
  m.groups.push_back({2, 0, twenty + "_second", {{20, 30}}, 9});
  m.groups.push_back({2, 0, std::string(40, 'n'), {{30, 60}}, 10});
  struct Case {
    int option;
    std::vector<std::string> parts;
  } cases[] = {
      {1, {"fluid", "wall", twenty + "_fi", std::string(23, 'n')}},
      {0, {"fluid", "wall", "fluid", twenty + "_fi", twenty + "_se", std::string(23, 'n')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    test::prepare_fidap_state(dir.path());
    fidap_entities = c.option;
    ASSERT_EQ(read(m), 0);
    ASSERT_EQ(part_count, static_cast<int>(c.parts.size()));
    for (size_t i = 0; i < c.parts.size(); ++i) {
      // Part numbers follow the entity order.
      const PART& p = part(static_cast<int>(i + 1));
      EXPECT_EQ(std::string(p.description), c.parts[i]);
      EXPECT_EQ(p.file_lab_num, i + 1);
    }
    const PART& fluid = part(1);
    EXPECT_EQ(fluid.num_elems[QUAD4], 2);
    EXPECT_EQ(fluid.num_elems[TRIA3], c.option ? 1 : 0);
    if (c.option) {
      EXPECT_EQ(file_row(fluid, TRIA3, 0), (std::vector<long>{10, 20, 50}));
      EXPECT_EQ(fluid.eleid[TRIA3][0], 7);
      EXPECT_EQ(part(3).num_elems[BAR2], 2);
    } else {
      EXPECT_EQ(part(3).num_elems[TRIA3], 1);
    }
  }
}

TEST_F(FidapGeometry, NodeIdsFindTheirFirstNodeInRecordOrder) {
  // Ids out of order, one repeated; compact (a table by id) and sparse (the hash).
  for (const long scale : {1L, 100000L}) {
    SCOPED_TRACE(scale);
    FidapModel m;
    const long raw[] = {90, 10, 50, 10, 30, 70};
    for (size_t k = 0; k < std::size(raw); ++k) m.nodes.push_back({raw[k] * scale, static_cast<double>(k), 0, 0});
    m.groups.push_back({4, 1, "fluid", {{10 * scale, 30 * scale, 70 * scale, 90 * scale}}, 1});
    m.groups.push_back({2, 0, "wall", {{50 * scale, 10 * scale}}, 2});
    test::prepare_fidap_state(dir.path());
    ASSERT_EQ(read(m), 0);
    // Nodes in the order of the node records; the repeated id is its first node (x = 1).
    const PART& fluid = part(1);
    ASSERT_EQ(fluid.nnode, 4);
    EXPECT_EQ(std::vector<int32_t>(fluid.fnode_map.begin() + 1, fluid.fnode_map.begin() + 5),
              (std::vector<int32_t>{1, 2, 5, 6}));
    EXPECT_EQ(fluid.nodeid[1], 90 * scale);
    EXPECT_EQ(fluid.coords[0][2], 1.0f);
    EXPECT_EQ(file_row(fluid, QUAD4, 0), (std::vector<long>{10 * scale, 30 * scale, 70 * scale, 90 * scale}));
    EXPECT_EQ(part(2).nnode, 2);
    EXPECT_EQ(part(2).coords[0][1], 1.0f);
  }
}

TEST_F(FidapGeometry, ACoordinateWithoutAnExponentIsStillANumber) {
  // Unlike a results value, a node coordinate reads as the number it is.
  std::string text = test::fidap_file(test::grid_model(), false);
  const std::string x = test::FixedColumnWriter::real(1.0, 20);
  const size_t at = text.find(test::FixedColumnWriter::integer(20, 10) + x);
  ASSERT_NE(at, std::string::npos);
  text.replace(at + 10, 20, std::string(17, ' ') + "1.5");
  dir.put("m.neu", text);
  ASSERT_EQ(readfidap_geom("m.neu", 1), 0);
  EXPECT_EQ(part(1).coords[0][2], 1.5f);
}

TEST_F(FidapGeometry, CoordinatesReadAlikeInEitherVectorForm) {
  // An odd count of nodes (the last record converted alone) in the writers' form at scales
  // within and beyond the exact bound, signed zeros, and every few fields another form:
  // the AVX2 and the SSE2 conversions give each the float of the library's double.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> power(-30, 30);
  FidapModel m;
  const long count = 1001;
  for (long k = 1; k <= count; ++k) {
    auto value = [&] { return k % 97 == 0 ? -0.0 : mantissa(rng) * std::pow(10.0, power(rng)); };
    m.nodes.push_back({k, value(), value(), value()});
  }
  FidapGroup bars{2, 0, "bars", {}, 1};
  for (long k = 1; k < count; ++k) bars.elements.push_back({k, k + 1});
  m.groups.push_back(bars);
  std::string text = test::fidap_file(m, true);
  const char* others[] = {"                 1.5", "  -2.5E+3           ", "                  -7",
                          "  1.000000000000E+99"};
  for (long k = 3; k <= count; k += 11) {
    const test::FidapNode& n = m.nodes[static_cast<size_t>(k - 1)];
    const size_t at = text.find(test::FixedColumnWriter::integer(k, 10) + test::FixedColumnWriter::real(n.x, 20));
    ASSERT_NE(at, std::string::npos);
    text.replace(at + 10 + 20 * (k % 3), 20, others[k % 4]);
  }
  std::vector<std::vector<uint32_t>> reads;
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "AVX2 allowed" : "SSE2");
    fixed_avx2_allowed = wide;
    test::prepare_fidap_state(dir.path());
    dir.put("m.neu", text);
    ASSERT_EQ(readfidap_geom("m.neu", 1), 0);
    const PART& p = part(1);
    ASSERT_EQ(p.nnode, count);
    std::vector<uint32_t> bits;
    for (int i = 1; i <= p.nnode; ++i) {
      const size_t id = static_cast<size_t>(p.nodeid[static_cast<size_t>(i)]);
      const size_t line = text.find("\n" + test::FixedColumnWriter::integer(static_cast<long>(id), 10)) + 1;
      for (int c = 0; c < 3; ++c) {
        const float expected =
            static_cast<float>(std::strtod(text.substr(line + 10 + 20 * static_cast<size_t>(c), 20).c_str(), nullptr));
        const float got = p.coords[c][static_cast<size_t>(i)];
        EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(expected)) << "node " << id << " field " << c;
        bits.push_back(std::bit_cast<uint32_t>(got));
      }
    }
    reads.push_back(bits);
    if (HasFailure()) return;
  }
  EXPECT_EQ(reads[0], reads[1]);
}

TEST_F(FidapGeometry, ManyEntitiesMakeAPartEach) {
  FidapModel m = test::grid_model();
  m.groups.clear();
  for (int g = 0; g < 120; ++g) m.groups.push_back({2, 0, "e" + std::to_string(g), {{10, 20}}, g + 1});
  ASSERT_EQ(read(m), 0);
  ASSERT_EQ(part_count, 120);
  EXPECT_STREQ(part(120).description, "e119");
}

TEST_F(FidapGeometry, NodeIdsInOrderFromAnyStartOrWithAGap) {
  // Ids rising by one from 7 need no table; a gap of five, inside a range of records or
  // just where the pool's second range starts, makes them need one.
  const long count = 40000;
  for (const long gap : {-1L, 123L, count / 2})
    for (const int pool : {1, PLAT_POOL_MAX}) {
      SCOPED_TRACE(testing::Message() << "gap at " << gap << ", pool " << pool);
      auto id_of = [&](long k) { return 7 + k + (gap >= 0 && k >= gap ? 5 : 0); };
      FidapModel m;
      for (long k = 0; k < count; ++k) m.nodes.push_back({id_of(k), static_cast<double>(k), 0, 0});
      const long picks[][2] = {{0, count - 1}, {count / 2, count / 2 - 1}, {123, 122}};
      FidapGroup bars{2, 0, "bars", {}, 1};
      for (const auto& p : picks) bars.elements.push_back({id_of(p[0]), id_of(p[1])});
      m.groups.push_back(bars);
      test::prepare_fidap_state(dir.path());
      plat_pool_set_size(pool);
      const int status = read(m);
      plat_pool_set_size(PLAT_POOL_MAX);
      ASSERT_EQ(status, 0);
      const PART& p = part(1);
      ASSERT_EQ(p.num_elems[BAR2], 3);
      for (int e = 0; e < 3; ++e)
        for (int c = 0; c < 2; ++c) {
          const int node = p.ele_con[BAR2][e][c];
          EXPECT_EQ(p.coords[0][static_cast<size_t>(node)], static_cast<float>(picks[e][c])) << e << " " << c;
          EXPECT_EQ(p.nodeid[static_cast<size_t>(node)], id_of(picks[e][c]));
        }
    }
}

TEST_F(FidapGeometry, TheEarliestIdWithoutANodeIsReported) {
  // Two ids without a node in the second group of a merged entity, in the two ranges of
  // records the pool converts apart, and one in a later part: the earliest of the first
  // part is told. Compact ids (mapped as the rows are read) and sparse ones (the hash), at
  // one thread and at the pool's size.
  for (const long scale : {1L, 10L, 100000L})
    for (const int pool : {1, PLAT_POOL_MAX}) {
      SCOPED_TRACE(testing::Message() << "ids x" << scale << ", pool " << pool);
      FidapModel m;
      for (long k = 1; k <= 4; ++k) m.nodes.push_back({k * scale, static_cast<double>(k), 0, 0});
      const std::vector<long> bar{scale, 2 * scale};
      m.groups.push_back({2, 0, "fluid", {bar, bar, bar}, 1});
      m.groups.push_back({2, 0, "fluid", std::vector<std::vector<long>>(40000, bar), 101});
      m.groups[1].elements[15000] = {scale, 7 * scale};
      m.groups[1].elements[39000] = {8 * scale, scale};
      m.groups.push_back({2, 0, "wall", {bar, {9 * scale, scale}}, 50001});
      const auto [status, out] = read_told(test::fidap_file(m, true), pool);
      EXPECT_EQ(status, 5);
      const std::string said = "*** node id: " + std::to_string(7 * scale) +
                               " has no corresponding node ****\n Occurred in part: 1\n          in element type: "
                               "bar2\n          in location 2 of internal element number: 15004\n          which is "
                               "element id: 15101\n";
      EXPECT_NE(out.find(said), std::string::npos) << out;
      EXPECT_EQ(out.find("Occurred in part: 2"), std::string::npos) << out;
    }
}

TEST_F(FidapGeometry, RowsOfFourAndEightNodesMatchTheModelInEveryIdForm) {
  // Quad4 and tetra4 rows as they stand, hexa8 rows with each four's last two swapped (cut in
  // vector registers), quad8 rows interleaved (cut field by field), with node ids in order,
  // compact out of order (a table) and sparse (the hash), at one thread and at the pool's
  // size, in the AVX2 registers and in the SSE2 ones; then a hexa8 id without a node in the
  // pool's second range, which must be told as the field-by-field cut tells it.
  struct Shape {
    int nodes, geometry, type;
    std::vector<int> place;  // the row cell (1-based) of the record's j-th node
    long count;
  } shapes[] = {{4, 1, QUAD4, {1, 2, 3, 4}, 700},
                {4, 5, TETRA4, {1, 2, 3, 4}, 700},
                {8, 3, HEXA8, {1, 2, 4, 3, 5, 6, 8, 7}, 34000},
                {8, 1, QUAD8, {1, 5, 2, 6, 3, 7, 4, 8}, 700}};
  const long count = 3000;
  for (const int form : {0, 1, 2})
    for (const int pool : {1, PLAT_POOL_MAX})
      for (const bool wide : {true, false}) {
        SCOPED_TRACE(testing::Message() << "id form " << form << ", pool " << pool << (wide ? ", AVX2" : ", SSE2"));
        fixed_avx2_allowed = wide;
        auto id_of = [&](long k) { return form == 0 ? 7 + k : (form == 1 ? 2 * (count - k) + 1 : 30000 * (k + 1)); };
        FidapModel m;
        for (long k = 0; k < count; ++k) m.nodes.push_back({id_of(k), static_cast<double>(k), 0, 0});
        std::mt19937 rng(static_cast<unsigned>(form * 10 + pool));
        long first_id = 1;
        for (const Shape& s : shapes) {
          FidapGroup g{s.nodes, s.geometry, std::string("shape") + std::to_string(s.type), {}, first_id};
          for (long e = 0; e < s.count; ++e) {
            std::vector<long> row;
            for (int j = 0; j < s.nodes; ++j) row.push_back(id_of(static_cast<long>(rng() % count)));
            g.elements.push_back(row);
          }
          first_id += s.count;
          m.groups.push_back(g);
        }
        test::prepare_fidap_state(dir.path());
        plat_pool_set_size(pool);
        const int status = read(m, pool == 1);
        plat_pool_set_size(PLAT_POOL_MAX);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(part_count, static_cast<int>(std::size(shapes)));
        for (size_t i = 0; i < std::size(shapes); ++i) {
          const Shape& s = shapes[i];
          const PART& p = part(static_cast<int>(i + 1));
          ASSERT_EQ(p.num_elems[s.type], s.count);
          for (long e = 0; e < s.count; ++e) {
            const std::vector<long>& ids = m.groups[i].elements[static_cast<size_t>(e)];
            std::vector<long> want(static_cast<size_t>(s.nodes));
            for (int j = 0; j < s.nodes; ++j)
              want[static_cast<size_t>(s.place[static_cast<size_t>(j)] - 1)] = ids[static_cast<size_t>(j)];
            ASSERT_EQ(file_row(p, s.type, static_cast<int>(e)), want) << "shape " << i << " element " << e;
            ASSERT_EQ(p.eleid[s.type][static_cast<size_t>(e)], m.groups[i].first_element_id + e);
          }
        }
        // One id without a node, the record's seventh: the row's eighth cell.
        m.groups[2].elements[20000][6] = 99999999;
        const auto [bad, out] = read_told(test::fidap_file(m, false), pool);
        EXPECT_EQ(bad, 5);
        EXPECT_NE(out.find("*** node id: 99999999 has no corresponding node ****\n Occurred in part: 3\n          in "
                           "element type: hexa8\n          in location 8 of internal element number: 20001\n          "
                           "which is element id: " +
                           std::to_string(m.groups[2].first_element_id + 20000) + "\n"),
                  std::string::npos)
            << out;
      }
}

TEST_F(FidapGeometry, HostileFilesGetTheirStatus) {
  auto with = [](auto bend) {
    FidapModel m = test::grid_model();
    test::add_results(m);
    bend(m);
    return test::fidap_file(m, false);
  };
  const std::string good = with([](FidapModel&) {});
  const size_t coords_at = good.find("NODAL COORDINATES\n") + 18;
  auto replace = [](std::string s, const std::string& a, const std::string& b) {
    const size_t at = s.find(a);
    return at == std::string::npos ? s : s.replace(at, a.size(), b);
  };
  struct Case {
    const char* name;
    std::string file;
    int status;
    std::string said;
  } cases[] = {
      {"not a FIDAP file", replace(good, "** FIDAP", "** ABAQUS"), 2, "Not a fidap file!"},
      {"a negative node count", with([](FidapModel& m) { m.node_count = -9; }), 3, "counts cannot be read"},
      {"no groups", with([](FidapModel& m) { m.group_count = 0; }), 3, "counts cannot be read"},
      {"more groups than the file holds", with([](FidapModel& m) { m.group_count = 1000000000; }), 3,
       "1000000000 element groups, more than the file holds"},
      {"four directions", with([](FidapModel& m) { m.direction_count = 4; }), 3, "counts cannot be read"},
      {"more nodes than the file holds", with([](FidapModel& m) { m.node_count = 2000000000; }), 3,
       "Error reading coords"},
      {"a cut-off coordinate section", good.substr(0, coords_at + 100), 3, "Error reading coords"},
      {"no coordinates line", replace(good, "NODAL COORDINATES", "NODAL POINTS"), 3, ""},
      {"no element groups", replace(good, "ELEMENT GROUPS", "EXTRA LINES"), 3, ""},
      {"a short group header", replace(good, " TYPE:   1\nENTITY", "\nENTITY"), 3, "header of element group 1"},
      {"no entity line", replace(good, "ENTITY NAME:   wall", "ENTRY NAME:   wall"), 3, "group 2 has no ENTITY line"},
      {"30 nodes per element",
       replace(good, " NODES:         4 GEOMETRY:    1 TYPE:   1\nENTITY NAME:   wall",
               " NODES:        30 GEOMETRY:    1 TYPE:   1\nENTITY NAME:   wall"),
       3, "2 elements of 30 nodes cannot be read"},
      {"elements past the file's end", replace(good, "ELEMENTS:         2", "ELEMENTS:    999999"), 3,
       "The elements of group 1 run past the end of the file"},
      {"a connectivity id without a node",
       replace(good, "      20      30      60      50", "      20      35      60      50"), 5,
       "*** node id: 35 has no corresponding node ****\n Occurred in part: 1\n          in element type: quad4\n"
       "          in location 2 of internal element number: 2\n          which is element id: 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::prepare_fidap_state(dir.path());
    dir.put("m.neu", c.file);
    testing::internal::CaptureStdout();
    const int status = readfidap_geom("m.neu", 1);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status);
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
  }
  test::prepare_fidap_state(dir.path());
  EXPECT_EQ(readfidap_geom("missing.neu", 1), 2);
}

}  // namespace
}  // namespace varnix
