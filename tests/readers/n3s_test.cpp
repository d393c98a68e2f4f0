// The N3S reader through the link pair: the geometry exchange of both editions in block
// and line mode, the part commands in colour and code mode with the model temp file, the
// results (variables, constants, P1 values, blends, a moving mesh), hostile files and
// requests, and the archive section restored without the mesh file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/archive_frame.h"
#include "server/core/connections.h"
#include "server/core/platform_pool.h"
#include "server/core/wire.h"
#include "server/native/data_paths.h"
#include "server/readers/fixed_columns.h"
#include "server/readers/fixed_columns_avx2.h"
#include "server/readers/n3s/n3s_archive.h"
#include "server/readers/n3s/n3s_geometry.h"
#include "server/readers/n3s/n3s_parts.h"
#include "server/readers/n3s/n3s_results.h"
#include "server/readers/n3s/n3s_state.h"
#include "server/store/active_parts.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/part_table.h"
#include "server/store/periodic_match.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"
#include "tests/support/n3s_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

double f_of(const test::N3sNode& n) { return n.x + 2 * n.y + 3 * n.z; }

// Two triangles over the unit square; slot 1 codes 3 on nodes 1 and 2; node 4 of colour 2
// and partner of node 1; a pressure, a velocity of two components and slot 25 moving z.
test::N3sModel square() {
  test::N3sModel m;
  m.ntyp = 13;
  const double xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int k = 0; k < 4; ++k) {
    test::N3sNode n;
    n.x = xy[k][0];
    n.y = xy[k][1];
    n.colour = k == 3 ? 2 : 1;
    n.codes[1] = k < 2 ? 3 : 0;
    m.nodes.push_back(n);
  }
  m.nodes[0].partner = 4;
  m.elements.push_back({1, {1, 2, 3}});
  m.elements.push_back({2, {1, 3, 4}});
  m.periodic_kind = 1;
  m.deltas[1] = 1.0;
  auto nodes = m.nodes;
  m.slots.push_back({1, "PRESSION", 'S', 0, 2, [nodes](int i, int s) { return f_of(nodes[i - 1]) + 10 * s; }});
  m.slots.push_back({2, "VITESSE_U", 'V', 1, 2, [nodes](int i, int) { return nodes[i - 1].x; }});
  m.slots.push_back({3, "VITESSE_V", 'V', 1, 2, [nodes](int i, int s) { return nodes[i - 1].y + s; }});
  m.slots.push_back({25, "COORD_Z", 'S', 0, 2, [](int, int s) { return 5.0 * s; }});
  return m;
}

// One P1-iso-P2 tetrahedron (version 3): vertices 1-4, mid-side nodes 5-10; slot 1 holds
// vertex values 10 i.
test::N3sModel tetra10() {
  test::N3sModel m;
  m.version3 = true;
  m.ntyp = 1;
  m.ndim = 3;
  m.np1 = 4;
  const double v[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const int edges[6][2] = {{1, 2}, {2, 3}, {3, 1}, {4, 1}, {4, 2}, {4, 3}};
  for (auto& p : v) {
    test::N3sNode n;
    n.x = p[0], n.y = p[1], n.z = p[2];
    n.codes[12] = 1;
    m.nodes.push_back(n);
  }
  for (auto& e : edges) {
    test::N3sNode n;
    n.x = (v[e[0] - 1][0] + v[e[1] - 1][0]) / 2;
    n.y = (v[e[0] - 1][1] + v[e[1] - 1][1]) / 2;
    n.z = (v[e[0] - 1][2] + v[e[1] - 1][2]) / 2;
    m.nodes.push_back(n);
  }
  m.elements.push_back({1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
  m.slots.push_back({1, "TEMPERATURE", 'S', 0, 1, [](int i, int) { return 10.0 * i; }});
  return m;
}

class N3s : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    std::snprintf(data_dir, PATH_CAP, "%s", dir.path().c_str());
    data_type = DATA_TYPE_N3S;
    for (int& u : used_part_numbers) u = -1;
    alloc_init_tsets(0, TSET_DATA);
    alloc_init_tsets(1, TSET_DATA);
    set_all_parts_active();
    pair = std::make_unique<test::LinkPair>();
  }
  void TearDown() override { test::reset_all_state(); }

  void write(const test::N3sModel& m, bool crlf = false) {
    dir.put("m.geo", test::n3s_mesh_file(m, crlf));
    dir.put("m.res", test::n3s_results_file(m, crlf));
  }
  int peer_int() {
    int v = -99;
    EXPECT_EQ(ccrint(pair->peer(), 1, &v), 0);
    return v;
  }
  float peer_float() {
    float v = -99;
    EXPECT_EQ(ccrflt(pair->peer(), 1, &v), 0);
    return v;
  }
  std::vector<int> peer_ints() {
    std::vector<int> v(64);
    int n = 0;
    EXPECT_EQ(ccriar(pair->peer(), 1, v.data(), 64, &n), 0);
    v.resize(static_cast<size_t>(std::max(n, 0)));
    return v;
  }
  // "read geom": the results name, the call, the two flags and the status.
  struct Reply {
    int mesh = -1, results = -1, status = -1, result = -1;
  };
  Reply geometry(const std::string& results = "m.res") {
    ccsstr(pair->peer(), results.c_str(), static_cast<int>(results.size()));
    Reply r;
    r.result = readn3s_geom("m.geo");
    r.mesh = peer_int();
    r.results = peer_int();
    if (r.mesh == 0 && r.results == 0) r.status = peer_int();
    return r;
  }
  // The rest of a successful exchange, returned as text for comparison.
  std::string tables() {
    std::string t;
    const int kind = peer_int();
    t += "kind " + std::to_string(kind);
    for (int i = 0; i < (kind == 1 ? 3 : kind == 2 ? 1 : 0); ++i) t += " " + std::to_string(peer_float());
    t += "\ncolours " + std::to_string(peer_int()) + ":";
    for (int c : peer_ints()) t += " " + std::to_string(c);
    const int n = peer_int();
    t += "\ncodes " + std::to_string(n) + ":";
    for (int c : peer_ints()) t += " " + std::to_string(c);
    t += " |";
    for (int c : peer_ints()) t += " " + std::to_string(c);
    for (int i = 0; i < n; ++i) {
      t += " |";
      for (int c : peer_ints()) t += " " + std::to_string(c);
    }
    t += "\nnames";
    for (int k = 1; k <= 20; ++k) {
      char name[64] = {};
      int len = 0;
      EXPECT_EQ(ccrstr(pair->peer(), 1, name, 63, &len), 0);
      t += std::string(" ") + name;
    }
    return t;
  }
  int create(int part, int selector, const std::vector<int>& codes, int count = -1) {
    ccsint(pair->peer(), part);
    ccsint(pair->peer(), selector);
    ccsint(pair->peer(), count < 0 ? static_cast<int>(codes.size()) : count);
    if (!codes.empty() || count > 0) ccsiar(pair->peer(), codes.data(), static_cast<int>(codes.size()));
    create_n3s_part();
    return peer_int();
  }
  int stop() {
    stop_n3s_parts();
    return peer_int();
  }
  // The model arrays as text, to compare two reads.
  static std::string model_arrays() {
    std::string t;
    for (int i = 1; i <= n3s_nnode; ++i) {
      char f[96];
      std::snprintf(f, sizeof f, "%g %g %g c%d:", Nodes[0][i], Nodes[1][i], Nodes[2][i],
                    Nodcol[static_cast<size_t>(i)]);
      t += f;
      for (int d = 1; d <= 20; ++d) t += std::to_string(Bc[i][d]);
      t += "\n";
    }
    for (int e = 1; e <= n3s_nelem; ++e) {
      t += "e" + std::to_string(Elemcol[static_cast<size_t>(e)]) + ":";
      for (int j = 0; j + 1 < n3s_element_columns(); ++j) t += " " + std::to_string(Elements[e][j]);
      t += "\n";
    }
    for (int32_t p : Model_match_array.pairs) t += " p" + std::to_string(p);
    return t;
  }
  // The model arrays as they are, to compare two reads of a large mesh.
  struct ModelImage {
    std::vector<float> nodes;
    std::vector<int32_t> colours, codes, elements, element_colours, pairs;
    int used_nodes;  // the nodes the rows name, as the read counted them
    bool operator==(const ModelImage&) const = default;
  };
  static ModelImage model_image() {
    auto copy = [](const auto& block) { return std::vector(block.begin(), block.end()); };
    std::vector<float> nodes;
    for (int c = 0; c < 3; ++c) nodes.insert(nodes.end(), Nodes[c], Nodes[c] + Nodes.row_size());
    const std::vector<int32_t> rows(Elements.data(), Elements.data() + Elements.size());
    return {
        nodes, copy(Nodcol), copy(Bc.block), rows, copy(Elemcol), copy(Model_match_array.pairs), n3s_used_node_count};
  }
  const PART& part(int number) { return *Parts[static_cast<size_t>(part_slot(number))]; }

  test::TempDir dir;
  std::unique_ptr<test::LinkPair> pair;
};

// The part rows of one element type (its connectivity then its ids) as text.
std::string part_rows(const PART& p) {
  std::string t = "nodes " + std::to_string(p.nnode) + ":";
  for (int i = 1; i <= p.nnode; ++i) {
    const Array2<float>& xyz = *p.coords;
    t += " " + std::to_string(p.nodeid[static_cast<size_t>(i)]) + "(" + std::to_string(xyz[0][i]) + "," +
         std::to_string(xyz[1][i]) + "," + std::to_string(xyz[2][i]) + ")";
  }
  for (int type = 0; type < NUM_ELEMENT_TYPES; ++type) {
    if (p.num_elems[type] == 0) continue;
    t += "\ntype " + std::to_string(type) + ":";
    const size_t n = static_cast<size_t>(p.num_elems[type]);
    for (size_t i = 0; i < n * static_cast<size_t>(nodes_per_element[type]); ++i)
      t += " " + std::to_string(p.ele_con[type]->block[i]);
    t += " |";
    for (size_t i = 0; i < n; ++i) t += " " + std::to_string(p.eleid[type][i]);
  }
  return t + "\nfnode identity " + std::to_string(p.fnode_map_identity);
}

TEST_F(N3s, GeometryExchangeAndBothModesReadTheSameArrays) {
  for (bool crlf : {false, true}) {
    write(square(), crlf);
    std::string first;
    for (int mode : {0, 1}) {
      painfull_n3s = mode;
      const Reply r = geometry();
      ASSERT_EQ(r.mesh, 0);
      ASSERT_EQ(r.results, 0);
      ASSERT_EQ(r.status, 0);
      // Slots 4 to 20 are absent: one blank each.
      EXPECT_EQ(tables(),
                "kind 1 0.000000 1.000000 0.000000\ncolours 2: 1 2\ncodes 3: 1 2 3 | 2 1 1 | 0 3 | 0 | 0\nnames "
                "PRESSION VITESSE_U VITESSE_V" +
                    std::string(34, ' '));
      EXPECT_EQ(r.result, 0);
      EXPECT_EQ(n3s_eol_len, crlf ? 2 : 1);
      EXPECT_EQ(Geom_change, COORD_CHANGE);
      const std::string arrays = model_arrays();
      if (mode == 0) first = arrays;
      else EXPECT_EQ(arrays, first);
    }
    EXPECT_NE(first.find("e2: 1 3 4"), std::string::npos) << first;
    EXPECT_NE(first.find(" p1 p4"), std::string::npos) << first;
  }
}

TEST_F(N3s, Version3P1IsoP2MeshSpreadsVertexValues) {
  for (bool crlf : {false, true}) {
    write(tetra10(), crlf);
    std::string first;
    for (int mode : {0, 1}) {
      painfull_n3s = mode;
      const Reply r = geometry();
      ASSERT_EQ(r.status, 0);
      tables();
      EXPECT_EQ(n3s_elem_type, TETRA10);
      EXPECT_EQ(n3s_has_p1_vars, 1);
      const std::string arrays = model_arrays();
      if (mode == 0) first = arrays;
      else EXPECT_EQ(arrays, first);
    }
    ASSERT_EQ(readn3s_resu("m.res"), 0);
    std::vector<float> v(11, -1.0f);
    ASSERT_EQ(readn3s_scal(1, v.data(), 0, 0.0f), 0);
    // Vertices their own values; mid-side node 5 on edge 1-2, node 10 on edge 4-3.
    EXPECT_FLOAT_EQ(v[1], 10.0f);
    EXPECT_FLOAT_EQ(v[4], 40.0f);
    EXPECT_FLOAT_EQ(v[5], 15.0f);
    EXPECT_FLOAT_EQ(v[10], 35.0f);
    int was_open = 1;
    ASSERT_NE(open_n3s_results(&was_open), nullptr);
    EXPECT_EQ(was_open, 0);
    EXPECT_FLOAT_EQ(n3s_value_at(8, 1, 0, 0, 0, 0), 25.0f);
    close_n3s_results(1);
    vars_free_all();
  }
}

TEST_F(N3s, HeadingAndHostileFilesGetTheirStatus) {
  struct Case {
    const char* what;
    std::function<void(test::N3sModel&)> change;
    int mesh, results;
  };
  const std::vector<Case> cases = {
      {"NTYP", [](test::N3sModel& m) { m.heading = "    NTYP"; }, 0, 0},
      {"ntyp one column early", [](test::N3sModel& m) { m.heading = "   ntyp "; }, 0, 1},
      {"negative count", [](test::N3sModel& m) { m.nodes_override = -4; }, 0, 1},
      {"scalar and vector counts whose int sum wraps",
       [](test::N3sModel& m) { m.scalars_override = m.vectors_override = 1 << 30; }, 0, 1},
      {"element kind 15", [](test::N3sModel& m) { m.ntyp = 15; }, 0, 1},
      {"node number past the count", [](test::N3sModel& m) { m.elements[1].nodes[2] = 9; }, 1, 0},
      {"colour 600", [](test::N3sModel& m) { m.elements[0].colour = 600; }, 1, 0},
      {"code 9", [](test::N3sModel& m) { m.nodes[2].codes[1] = 9; }, 1, 0},
  };
  for (const Case& c : cases) {
    test::N3sModel m = square();
    c.change(m);
    write(m);
    const Reply r = geometry();
    EXPECT_EQ(r.mesh, c.mesh) << c.what;
    EXPECT_EQ(r.results, c.results) << c.what;
    if (c.mesh == 0 && c.results == 0) {
      EXPECT_EQ(r.status, 0) << c.what;
      tables();
    } else {
      EXPECT_EQ(r.result, 2) << c.what;
      EXPECT_EQ(n3s_model_loaded, 0) << c.what;
    }
    EXPECT_EQ(pair->pending_bytes(), 0) << c.what;
  }
  // A results name longer than the buffer is read to its end and refused.
  write(square());
  const Reply r = geometry(std::string(300, 'r'));
  EXPECT_EQ(r.mesh, 0);
  EXPECT_EQ(r.results, 1);
  EXPECT_EQ(pair->pending_bytes(), 0);
}

// The mesh text with every line of one run of records (0: the first run after the
// leading comments, 1: the next, ...) cut to its first `keep` characters.
std::string cut_records(const std::string& text, int run, size_t keep) {
  std::string out, line;
  int at = -1;
  bool in_records = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      line += text[i];
      continue;
    }
    const bool comment = !line.empty() && (line[0] == 'C' || line[0] == 'c');
    if (!comment && !in_records) ++at;
    in_records = !comment;
    if (!comment && at == run && line.size() > keep) line.resize(keep);
    out += line + '\n';
    line.clear();
  }
  return out;
}

// Block mode cuts each record at the columns of its layout: records shorter than their
// fields are an error of the mesh file, never fields taken from the next record or from
// past the section.
TEST_F(N3s, BlockModeRefusesRecordsShorterThanTheirFields) {
  struct Case {
    const char* what;
    test::N3sModel model;
    int run;
    size_t keep;
  };
  const Case cases[] = {
      {"older node records without their z", square(), 0, 62},
      {"older element records without their last node", square(), 1, 23},
      {"version 3 node records without their z", tetra10(), 0, 70},
      {"version 3 second node records without their partner", tetra10(), 1, 15},
      {"version 3 element records without their last nodes", tetra10(), 2, 52},
  };
  painfull_n3s = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.model);
    dir.put("m.geo", cut_records(test::n3s_mesh_file(c.model, false), c.run, c.keep));
    testing::internal::CaptureStdout();
    const Reply r = geometry();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.mesh, 1);
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(n3s_model_loaded, 0);
    EXPECT_NE(out.find("columns of fields"), std::string::npos) << out;
    EXPECT_EQ(pair->pending_bytes(), 0);
  }
  // The same files whole still read.
  write(tetra10());
  EXPECT_EQ(geometry().status, 0);
}

TEST_F(N3s, PartsByColourAndCodeAndTheModelTempFile) {
  write(square());
  ASSERT_EQ(geometry().status, 0);
  tables();
  // The whole mesh; then code 3 of slot 1: the edge 1-2 alone, a chain of one bar.
  EXPECT_EQ(create(1, -1, {}), 0);
  EXPECT_EQ(part(1).nnode, 4);
  EXPECT_EQ(part(1).num_elems[TRIA3], 2);
  EXPECT_EQ(create(2, 1, {3}), 0);
  EXPECT_EQ(part(2).nnode, 2);
  ASSERT_EQ(part(2).num_elems[BAR2], 1);
  EXPECT_EQ(part(2).ele_con[BAR2]->block[0], 1);
  EXPECT_EQ(part(2).ele_con[BAR2]->block[1], 2);
  // Requests the mesh cannot serve, and a code array of another length.
  EXPECT_EQ(create(6000, -1, {}), 1);
  EXPECT_EQ(create(1, -1, {}), 1);
  EXPECT_EQ(create(3, 25, {3}), 1);
  EXPECT_EQ(create(3, 1, {3}, 2), 1);
  EXPECT_EQ(pair->pending_bytes(), 0);
  EXPECT_EQ(part_slot(3), -1);
  // A colour that no node has builds nothing and keeps no slot, map entry or number.
  EXPECT_EQ(create(4, 7, {}), 0);
  EXPECT_EQ(part_slot(4), -1);
  EXPECT_EQ(part_count, 2);
  // Swapped out: 4 x (3N + N + 21N + E C + E + 26) bytes, N = 5, E = 3, C = 4: the
  // coordinates row by row, and the element rows in their image of a zero row 0 and a
  // zero column 0.
  const std::string whole = part_rows(part(1));
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(n3s_model_loaded, 0);
  struct stat st {};
  ASSERT_EQ(stat(n3s_temp_file_names[0], &st), 0);
  EXPECT_EQ(st.st_size, 4 * (3 * 5 + 5 + 21 * 5 + 3 * 4 + 3 + 26));
  const std::string swapped = test::slurp(n3s_temp_file_names[0]);
  ASSERT_EQ(swapped.size(), static_cast<size_t>(st.st_size));
  std::vector<float> xyz(15);
  std::memcpy(xyz.data(), swapped.data(), 15 * 4);
  EXPECT_EQ(xyz, (std::vector<float>{0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}));
  std::vector<int32_t> image(12);
  std::memcpy(image.data(), swapped.data() + 4 * (3 * 5 + 5 + 21 * 5), 12 * 4);
  EXPECT_EQ(image, (std::vector<int32_t>{0, 0, 0, 0, 0, 1, 2, 3, 0, 1, 3, 4}));
  // The whole mesh's part held the model's rows; it keeps them once the model is gone.
  EXPECT_EQ(part_rows(part(1)), whole);
  EXPECT_EQ(create(3, 2, {}), 0);
  EXPECT_EQ(part(3).num_elems[TRIA3], 1);
  EXPECT_FALSE(part(1).ele_con[TRIA3].same_as(Elements.held()));
  EXPECT_EQ(part_rows(part(1)), whole);
  EXPECT_EQ(stop(), 0);
  ::unlink(n3s_temp_file_names[0]);
  EXPECT_EQ(create(5, -1, {}), 2);
}

TEST_F(N3s, VolumeFacesKeysAndDegenerateHexa) {
  // Two tetrahedra sharing the face 2-3-4; codes select the shared face's nodes only.
  test::N3sModel m;
  m.ntyp = 17;
  m.ndim = 3;
  const double p[5][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  for (int k = 0; k < 5; ++k) {
    test::N3sNode n;
    n.x = p[k][0], n.y = p[k][1], n.z = p[k][2];
    n.codes[1] = k >= 1 && k <= 3 ? 2 : 0;
    m.nodes.push_back(n);
  }
  // File order 1 3 2 4 to the store's: written so that the store holds (1,2,3,4), (5,2,3,4).
  m.elements.push_back({1, {1, 3, 2, 4}});
  m.elements.push_back({1, {5, 3, 2, 4}});
  m.slots.push_back({1, "P", 'S', 0, 2, [](int i, int) { return 1.0 * i; }});
  write(m);
  ASSERT_EQ(geometry().status, 0);
  tables();
  EXPECT_EQ(create(1, 1, {2}), 0);
  EXPECT_EQ(part(1).num_elems[TRIA3], 1);  // the shared face once
  EXPECT_EQ(part(1).num_elems[BAR2], 0);   // its edges dropped beside it
  EXPECT_EQ(part(1).num_elems[TETRA4], 0);

  // A hexa8 with nodes 5 = 6 and 7 = 8 after the reordering: a penta6.
  test::N3sModel h;
  h.ntyp = 11;
  h.ndim = 3;
  for (int k = 0; k < 6; ++k) {
    test::N3sNode n;
    n.x = k % 2, n.y = (k / 2) % 2, n.z = k / 4;
    h.nodes.push_back(n);
  }
  // File order 1 2 4 3 5 6 8 7: slots t5 = t6 = 5 and t7 = t8 = 6.
  h.elements.push_back({1, {1, 2, 4, 3, 5, 5, 6, 6}});
  h.slots.push_back({1, "P", 'S', 0, 2, [](int i, int) { return 1.0 * i; }});
  write(h);
  ASSERT_EQ(geometry().status, 0);
  tables();
  EXPECT_EQ(create(2, -1, {}), 0);
  ASSERT_EQ(part(2).num_elems[PENTA6], 1);
  EXPECT_EQ(part(2).num_elems[HEXA8], 0);
  const int32_t* prism = part(2).ele_con[PENTA6]->block.data();
  EXPECT_EQ(std::vector<int>(prism, prism + 6), (std::vector<int>{1, 5, 2, 4, 6, 3}));
  EXPECT_EQ(part(2).dimension_state, 0);
}

TEST_F(N3s, ResultsValuesConstantsAndMovingMesh) {
  write(square());
  ASSERT_EQ(geometry().status, 0);
  tables();
  // A name that opens no results header (the data folder itself) declares nothing.
  EXPECT_EQ(readn3s_resu(""), -1);
  EXPECT_EQ(Vsum.numvars, 0);
  ASSERT_EQ(readn3s_resu("m.res"), 0);
  int pressure = -1, velocity = -1, constants = 0, time = 0;
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = var_entry(v);
    if (f == nullptr || !f->defined) continue;
    if (std::strcmp(f->name, "PRESSION") == 0) pressure = v;
    if (std::strcmp(f->name, "VITESSE") == 0) velocity = v;
    if (std::strcmp(f->name, "COORD_Z") == 0) ADD_FAILURE() << "a coordinate slot is declared";
    if (f->type == CONSTANT) ++constants;
    if (std::strcmp(f->name, "Analysis_Time") == 0) time = v;
  }
  ASSERT_GT(pressure, 0);
  ASSERT_GT(velocity, 0);
  EXPECT_EQ(constants, 6);
  ASSERT_GT(time, 0);
  std::vector<float> s(5, 0.0f), v(15, 7.0f);
  ASSERT_EQ(readn3s_scal(pressure, s.data(), 0, 0.0f), 0);
  EXPECT_EQ(std::vector<float>(s.begin() + 1, s.end()), (std::vector<float>{0, 1, 3, 2}));
  ASSERT_EQ(readn3s_scal(pressure, s.data(), 0, 0.5f), 0);
  EXPECT_FLOAT_EQ(s[3], 8.0f);
  ASSERT_EQ(readn3s_vect(velocity, v.data(), 1, 0.0f), 0);
  EXPECT_FLOAT_EQ(v[3 * 3 + 0], 1.0f);
  EXPECT_FLOAT_EQ(v[3 * 3 + 1], 2.0f);
  EXPECT_FLOAT_EQ(v[3 * 3 + 2], 7.0f);  // a vector of two components leaves the third
  float value = -1.0f;
  ASSERT_EQ(readn3s_constant(time, &value, 0, 0.5f), 0);
  EXPECT_FLOAT_EQ(value, 0.5f);
  int was_open = 0;
  ASSERT_NE(open_n3s_results(&was_open), nullptr);
  EXPECT_FLOAT_EQ(n3s_value_at(3, velocity, 0, 0, 0, 1), std::sqrt(5.0f));
  EXPECT_FLOAT_EQ(n3s_value_at(3, pressure, 0, 0, 0, 1), 13.0f);
  close_n3s_results(1);
  // Slot 25 alone: z follows the time, x and y stay.
  ASSERT_EQ(create(1, -1, {}), 0);
  set_tspan_cur_step(0, 0, 1.0f);
  EXPECT_EQ(update_n3s_coords(1, 0.0f), 0);
  const Array2<float>& xyz = *part(1).coords;
  EXPECT_FLOAT_EQ(xyz[2][3], 5.0f);
  EXPECT_FLOAT_EQ(xyz[0][3], 1.0f);
  EXPECT_FLOAT_EQ(xyz[1][3], 1.0f);
  // A record cut short: the read fails, the coordinates stay.
  const std::string whole = test::slurp(dir.file("m.res"));
  dir.put("m.res", whole.substr(0, whole.size() - 20));
  EXPECT_EQ(readn3s_scal(-3, s.data(), 1, 0.0f), 3);
  EXPECT_NE(update_n3s_coords(1, 0.5f), 0);
  EXPECT_FLOAT_EQ(xyz[2][3], 5.0f);
}

// A strip of 2 x 20001 nodes in 40000 tria3, large enough that the block cuts split every
// section into ranges, which a pool of four runs at once.
test::N3sModel strip(bool version3) {
  constexpr int kColumns = 20001;
  test::N3sModel m;
  m.version3 = version3;
  m.ntyp = 13;
  m.steps = 1;
  for (int k = 0; k < 2 * kColumns; ++k) {
    test::N3sNode n;
    n.x = k % kColumns;
    n.y = k / kColumns;
    n.codes[1] = k % 3;
    n.colour = 1 + k % 2;
    m.nodes.push_back(n);
  }
  for (int i = 1; i < kColumns; ++i) {
    m.elements.push_back({1 + i % 3, {i, i + 1, i + kColumns + 1}});
    m.elements.push_back({2, {i, i + kColumns + 1, i + kColumns}});
  }
  m.slots.push_back({1, "P", 'S', 0, 2, [](int i, int) { return 1.0 * i; }});
  return m;
}

// The mesh text with fields rewritten in place: `width` characters from `column` (0-based)
// of the record of `section` (0: nodes, 1: version 3's colours and partners, 2: elements)
// at `record` (0-based), on the strip's layout of comment lines.
struct FieldEdit {
  int section;
  size_t record;
  size_t column;
  int width;
  long value;
};
std::string edited(const std::string& text, bool version3, size_t nodes, const std::vector<FieldEdit>& edits) {
  std::string out = text;
  std::vector<size_t> starts{0};
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '\n') starts.push_back(i + 1);
  for (const FieldEdit& f : edits) {
    const size_t first = f.section == 0 ? 2 : f.section == 1 ? 3 + nodes : (version3 ? 4 + 2 * nodes : 3 + nodes);
    out.replace(starts[first + f.record] + f.column, static_cast<size_t>(f.width),
                test::FixedColumnWriter::integer(f.value, f.width));
  }
  return out;
}

// The block cuts store records as they are cut and check them a range at a time: records
// out of node order give the arrays the line reads give, and bad values in several ranges
// the message of the first one in file order.
// A pool of one thread reads the sections in pieces of a few thousand records, so the
// records and values of each case lie in several of them.
TEST_F(N3s, BlockCutsOnThePoolMatchLineReadsAndNameTheFirstBadValue) {
  const int pool_before = plat_pool_size();
  struct Case {
    const char* what;
    // Node number and partner of a node record, by edition; element node 2 and colour.
    std::vector<std::pair<size_t, std::pair<long, long>>> numbers_partners;
    std::vector<std::pair<size_t, std::pair<long, long>>> nodes_colours;
    const char* message;         // nullptr: the file reads
    std::vector<int32_t> pairs;  // the partners it reads
  };
  const std::vector<Case> cases = {
      // The node numbers place the partners: the swapped records' under each other's.
      {"two node records carry each other's numbers, with partners",
       {{100, {40000, 7}}, {39999, {101, 9}}, {5, {6, 39999}}},
       {},
       nullptr,
       {6, 39999, 101, 9, 40000, 7}},
      {"records in their places, two with partners",
       {{5, {6, 39999}}, {30000, {30001, 2}}},
       {},
       nullptr,
       {6, 39999, 30001, 2}},
      {"a bad partner, then a bad node number",
       {{30000, {30001, 99999}}, {35000, {99999, 0}}},
       {},
       "periodic partner 99999 in record 30001",
       {}},
      {"a bad element node, then bad colours and nodes in the next range",
       {},
       {{11999, {99999, 2}}, {29999, {0, -1}}, {30001, {99999, 2}}},
       "element node 99999 in record 12000",
       {}},
  };
  for (int pool : {1, 4})
    for (bool version3 : {false, true}) {
      plat_pool_set_size(pool);
      const test::N3sModel m = strip(version3);
      const std::string mesh = test::n3s_mesh_file(m, false);
      dir.put("m.res", test::n3s_results_file(m, false));
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(pool == 1 ? "pool 1, " : "pool 4, ") + (version3 ? "version 3: " : "older: ") +
                     c.what);
        std::vector<FieldEdit> edits;
        for (const auto& [k, np] : c.numbers_partners) {
          edits.push_back(version3 ? FieldEdit{1, k, 0, 10, np.first} : FieldEdit{0, k, 1, 6, np.first});
          edits.push_back(version3 ? FieldEdit{1, k, 15, 10, np.second} : FieldEdit{0, k, 73, 7, np.second});
        }
        for (const auto& [e, nc] : c.nodes_colours) {
          const long node = nc.first != 0 ? nc.first : m.elements[e].nodes[1];
          edits.push_back(version3 ? FieldEdit{2, e, 17, 7, node} : FieldEdit{2, e, 17, 6, node});
          edits.push_back(version3 ? FieldEdit{2, e, 8, 2, nc.second} : FieldEdit{2, e, 6, 4, nc.second});
        }
        dir.put("m.geo", edited(mesh, version3, m.nodes.size(), edits));
        ModelImage first;
        // Line reads are slow: the messages are compared with the text they must give.
        for (int mode : {0, 1}) {
          if (mode == 1 && c.message != nullptr) break;
          painfull_n3s = mode;
          testing::internal::CaptureStdout();
          const Reply r = geometry();
          const std::string out = testing::internal::GetCapturedStdout();
          if (c.message != nullptr) {
            EXPECT_EQ(r.mesh, 1);
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
            EXPECT_EQ(pair->pending_bytes(), 0);
            continue;
          }
          ASSERT_EQ(r.status, 0);
          tables();
          const ModelImage image = model_image();
          if (mode == 0) first = image;
          else EXPECT_TRUE(image == first);
        }
        if (c.message == nullptr) {
          EXPECT_EQ(first.pairs, c.pairs);
        }
      }
    }
  plat_pool_set_size(pool_before);
}

// The element cuts in vectors (the older edition's hexa8, version 3's tria3) store what the
// one-field cuts and the line reads store: hexa8 rows with each pair of nodes the
// degenerate test compares the same, alone or as a prism's two, and nodes at the ends of
// the range; and a node past them, or a bad colour, gets the same message in every mode.
TEST_F(N3s, VectorElementCutsStoreWhatTheOneFieldCutsStore) {
  // Hexa8 rows in slot order (the file's order swaps slots 3 and 4, 7 and 8).
  const std::vector<std::vector<int>> hexa = {
      {1, 2, 3, 4, 5, 6, 7, 8},    {1, 2, 3, 4, 5, 5, 7, 7},  {1, 1, 3, 3, 5, 6, 7, 8},   {1, 2, 3, 4, 5, 6, 6, 5},
      {1, 2, 2, 1, 5, 6, 7, 8},    {1, 1, 3, 4, 5, 5, 7, 8},  {1, 2, 3, 3, 5, 6, 7, 7},   {1, 1, 3, 4, 5, 6, 7, 8},
      {5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 3, 4, 5, 6, 7, 12}, {12, 1, 12, 2, 3, 4, 5, 6},
  };
  struct Case {
    bool version3;
    int row;  // the row edited, -1 for none
    int node, colour;
    const char* message;  // nullptr: the file reads
  };
  const Case cases[] = {
      {false, -1, 0, 0, nullptr},
      {false, 3, 13, 1, "element node 13 in record 4"},
      {false, 5, 0, 1, "element node 0 in record 6"},
      {false, 2, 1, 600, "element colour 600 in record 3"},
      {true, -1, 0, 0, nullptr},
      {true, 7, 13, 1, "element node 13 in record 8"},
      {true, 1, 0, 1, "element node 0 in record 2"},
      {true, 4, 1, -1, "element colour -1 in record 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version3 ? "version 3" : "older") + " row " + std::to_string(c.row));
    test::N3sModel m;
    m.version3 = c.version3;
    m.ntyp = c.version3 ? 13 : 11;
    m.ndim = c.version3 ? 2 : 3;  // a tria3 sheet, a hexa8 block
    for (int k = 0; k < 12; ++k) {
      test::N3sNode n;
      n.x = k % 2, n.y = (k / 2) % 2, n.z = k / 4;
      m.nodes.push_back(n);
    }
    for (size_t r = 0; r < hexa.size(); ++r) {
      const std::vector<int>& t = hexa[r];
      const int colour = 1 + static_cast<int>(r % 3);
      if (c.version3) m.elements.push_back({colour, {t[0], t[1], t[7]}});
      else m.elements.push_back({colour, {t[0], t[1], t[3], t[2], t[4], t[5], t[7], t[6]}});
    }
    if (c.row >= 0) {
      m.elements[static_cast<size_t>(c.row)].nodes[1] = c.node;
      m.elements[static_cast<size_t>(c.row)].colour = c.colour;
    }
    m.slots.push_back({1, "P", 'S', 0, 2, [](int i, int) { return 1.0 * i; }});
    write(m);
    std::string first, first_out;
    int first_prisms = -1;
    // Block mode with and without the vector forms, then line mode.
    for (int mode : {0, 1, 2}) {
      fixed_avx2_allowed = mode == 0;
      painfull_n3s = mode == 2;
      testing::internal::CaptureStdout();
      const Reply r = geometry();
      std::string out = testing::internal::GetCapturedStdout();
      fixed_avx2_allowed = true;
      painfull_n3s = 0;
      if (c.message != nullptr) {
        EXPECT_EQ(r.mesh, 1) << mode;
        out = out.substr(std::min(out.find("N3S mesh:"), out.size()));
        EXPECT_NE(out.find(c.message), std::string::npos) << mode << ": " << out;
        if (mode == 0) first_out = out;
        else EXPECT_EQ(out, first_out) << mode;
        continue;
      }
      ASSERT_EQ(r.status, 0) << mode;
      tables();
      if (mode == 0) {
        first = model_arrays();
        first_prisms = n3s_prism_count;
      } else {
        EXPECT_EQ(model_arrays(), first) << mode;
        EXPECT_EQ(n3s_prism_count, first_prisms) << mode;
      }
      // Every mode counts the nodes the rows name, each once, whatever slot it stands in.
      std::set<int> named;
      for (const test::N3sElement& el : m.elements) named.insert(el.nodes.begin(), el.nodes.end());
      EXPECT_EQ(n3s_used_node_count, static_cast<int>(named.size())) << mode;
      EXPECT_EQ(n3s_used_count_prisms, n3s_prism_count) << mode;
    }
    if (c.message == nullptr) {
      EXPECT_EQ(first_prisms, c.version3 ? 0 : 6);
    }
  }
}

// The whole mesh (no colour named) writes its rows in one pass from the prism count the
// read left: the same part as the general path builds for the colour every element has
// (no node has it), with or without prisms, with or without nodes no element uses, and
// with the count unknown. Each part node holds its mesh node's coordinates; a count of no
// prisms that a prism row belies refuses the part.
// The nodes of a 3 x 2 x 2 lattice for hexa8, of colour 0, with one step of a node scalar.
test::N3sModel lattice_nodes() {
  test::N3sModel h;
  h.ntyp = 11;
  h.ndim = 3;
  h.steps = 1;
  for (int k = 0; k < 12; ++k) {
    test::N3sNode n;
    n.x = k % 3, n.y = (k / 3) % 2, n.z = k / 6;
    n.colour = 0;
    h.nodes.push_back(n);
  }
  h.slots.push_back({1, "P", 'S', 0, 2, [](int i, int) { return 1.0 * i; }});
  return h;
}

TEST_F(N3s, WholeMeshPartIsTheGeneralPathsPart) {
  struct Case {
    bool prism, unused_node;
  };
  int first = 1;
  for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
    const bool unused_node = c.unused_node;
    SCOPED_TRACE(std::string(c.prism ? "a prism, " : "no prism, ") +
                 (unused_node ? "a node no element uses" : "every node used"));
    // Two hexa8 side by side on a 3 x 2 x 2 lattice, the second degenerate (a prism) when
    // c.prism, and with unused_node a node 13 off the lattice.
    test::N3sModel h = lattice_nodes();
    if (unused_node) {
      test::N3sNode n;
      n.x = 9, n.colour = 0;
      h.nodes.insert(h.nodes.begin() + 4, n);
    }
    auto at = [&](int k) { return unused_node && k >= 5 ? k + 1 : k; };
    // File order 1 2 4 3 5 6 8 7.
    h.elements.push_back({1, {at(1), at(2), at(4), at(5), at(7), at(8), at(10), at(11)}});
    if (c.prism) h.elements.push_back({1, {at(2), at(3), at(5), at(6), at(9), at(9), at(12), at(12)}});
    else h.elements.push_back({1, {at(2), at(3), at(5), at(6), at(8), at(9), at(11), at(12)}});
    write(h);
    ASSERT_EQ(geometry().status, 0);
    tables();
    ASSERT_EQ(n3s_prism_count, c.prism ? 1 : 0);
    // The read counted the nodes the rows name; the part takes them all unmarked when
    // that is every node.
    EXPECT_EQ(n3s_used_node_count, 12);
    EXPECT_EQ(n3s_nnode, unused_node ? 13 : 12);
    ASSERT_EQ(create(first, -1, {}), 0);
    ASSERT_EQ(create(first + 1, 1, {}), 0);
    EXPECT_EQ(part(first).num_elems[HEXA8], c.prism ? 1 : 2);
    EXPECT_EQ(part(first).num_elems[PENTA6], c.prism ? 1 : 0);
    EXPECT_EQ(part(first).nnode, 12);
    const PART& p = part(first);
    for (int k = 1; k <= p.nnode; ++k) {
      const int i = p.nodeid[static_cast<size_t>(k)];
      EXPECT_EQ(i, unused_node && k >= 5 ? k + 1 : k);
      EXPECT_EQ(p.fnode_map[static_cast<size_t>(k)], i);
      for (int d = 0; d < 3; ++d) EXPECT_EQ((*p.coords)[d][k], Nodes[d][i]) << "node " << k << " axis " << d;
    }
    const std::string whole = part_rows(part(first));
    EXPECT_EQ(whole, part_rows(part(first + 1)));
    // Every node in mesh order: the part holds the model's own coordinate rows; and its
    // element rows too when they are all of the mesh's type.
    EXPECT_EQ(p.coords.same_as(Nodes.held()), !unused_node);
    EXPECT_EQ(p.ele_con[HEXA8].same_as(Elements.held()), !unused_node && !c.prism);
    n3s_prism_count = -1;
    ASSERT_EQ(create(first + 2, -1, {}), 0);
    EXPECT_EQ(part_rows(part(first + 2)), whole);
    if (c.prism) {
      n3s_prism_count = 0;
      EXPECT_EQ(create(first + 3, -1, {}), 1);
      EXPECT_LT(part_slot(first + 3), 0);
    }
    first += 4;
  }
}

// The rows the whole mesh's part shares with the model count as the allocations they stand
// for: a build that fails at any allocation, those two among them, leaves no part and the
// model as it was; a part that changes its rows takes its own copy first.
TEST_F(N3s, SharedWholeMeshRowsFailAsTheirAllocationsAndCopyOnChange) {
  test::N3sModel h = lattice_nodes();
  h.elements.push_back({1, {1, 2, 4, 5, 7, 8, 10, 11}});
  h.elements.push_back({1, {2, 3, 5, 6, 8, 9, 11, 12}});
  write(h);
  ASSERT_EQ(geometry().status, 0);
  tables();
  const std::string model = model_arrays();
  std::string messages;
  int status = 1;
  for (long k = 1; k < 100 && status != 0; ++k) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    alloc_fail_after(k);
    status = create(1, -1, {});
    alloc_fail_after(0);
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    if (status == 0) break;
    messages += out;
    EXPECT_EQ(status, 1) << "allocation " << k;
    EXPECT_LT(part_slot(1), 0) << "allocation " << k;
    EXPECT_EQ(part_count, 0) << "allocation " << k;
    EXPECT_EQ(model_arrays(), model) << "allocation " << k;
  }
  ASSERT_EQ(status, 0);
  EXPECT_NE(messages.find("Parts[0]->ele_con[" + std::to_string(HEXA8) + "]"), std::string::npos) << messages;
  EXPECT_NE(messages.find("Parts[0]->coords"), std::string::npos) << messages;
  PART& p = *Parts[static_cast<size_t>(part_slot(1))];
  ASSERT_TRUE(p.ele_con[HEXA8].same_as(Elements.held()));
  ASSERT_TRUE(p.coords.same_as(Nodes.held()));
  const std::string whole = part_rows(p);
  ASSERT_EQ(create(2, 1, {}), 0);
  EXPECT_EQ(part_rows(part(2)), whole);
  p.ele_con[HEXA8].writable().block[0] = 12;
  p.coords.writable()[0][1] = 7.0f;
  EXPECT_FALSE(p.ele_con[HEXA8].same_as(Elements.held()));
  EXPECT_FALSE(p.coords.same_as(Nodes.held()));
  EXPECT_EQ(model_arrays(), model);
}

TEST_F(N3s, ArchiveCarriesTheSwappedOutModel) {
  write(square());
  ASSERT_EQ(geometry().status, 0);
  tables();
  ASSERT_EQ(readn3s_resu("m.res"), 0);
  EXPECT_EQ(stop(), 0);
  const std::string path = dir.file("a.bkup");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(n3sread_data(f, BACKUP_SAVE), 1);
  std::fclose(f);
  n3s_reset();
  ::unlink(dir.file("m.geo").c_str());
  f = std::fopen(path.c_str(), "rb");
  float version = 0;
  int32_t loaded = 0, state[25] = {};
  ASSERT_EQ(std::fread(&version, 4, 1, f), 1u);
  ASSERT_EQ(std::fread(&loaded, 4, 1, f), 1u);
  ASSERT_EQ(std::fread(state, 4, 25, f), 25u);
  EXPECT_EQ(state[17], 0);
  EXPECT_EQ(state[18], 1);
  std::rewind(f);
  EXPECT_EQ(n3sread_data(f, BACKUP_RESTORE), 1);
  std::fclose(f);
  EXPECT_EQ(create(1, -1, {}), 0);
  EXPECT_EQ(part(1).num_elems[TRIA3], 2);
  std::vector<float> s(5, 0.0f);
  EXPECT_EQ(readn3s_scal(1, s.data(), 1, 0.0f), 0);
  EXPECT_FLOAT_EQ(s[2], 11.0f);
  // A damaged archive is refused and changes nothing.
  const std::string bytes = test::slurp(path);
  dir.put("cut.bkup", bytes.substr(0, bytes.size() / 2));
  f = std::fopen(dir.file("cut.bkup").c_str(), "rb");
  EXPECT_EQ(n3sread_data(f, BACKUP_RESTORE), -1);
  std::fclose(f);
  EXPECT_EQ(n3s_nnode, 4);
}

// A large mesh whose file ends inside a section read in pieces (a pool of one thread) or
// whole: the section's message and the mesh refused, after pieces of it were cut; a last
// record without its line end still reads.
TEST_F(N3s, BlockModeNamesTheSectionAFileEndsIn) {
  const int pool_before = plat_pool_size();
  struct Case {
    bool version3;
    size_t line;  // the file ends inside this line (0-based, comment lines counted)
    const char* message;
  };
  // The strip's 40002 nodes and 40000 elements: comment lines before each section.
  const Case cases[] = {
      {false, 2 + 40002 + 1 + 39990, "the file ends inside the element section"},
      {true, 2 + 40002 + 1 + 39995, "the file ends inside the second node section"},
      {true, 2 + 40002 + 1 + 40002 + 1 + 39000, "the file ends inside the element section"},
      {false, 0, nullptr},
      {true, 0, nullptr},
  };
  for (int pool : {1, 4})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(pool == 1 ? "pool 1, " : "pool 4, ") + (c.version3 ? "version 3, " : "older, ") +
                   (c.message != nullptr ? c.message : "no line end"));
      plat_pool_set_size(pool);
      painfull_n3s = 0;
      const test::N3sModel m = strip(c.version3);
      std::string mesh = test::n3s_mesh_file(m, false);
      size_t at = 0;
      for (size_t l = 0; l < c.line; ++l) at = mesh.find('\n', at) + 1;
      // Ten characters into the line, or the last line end alone.
      mesh.resize(c.message != nullptr ? at + 10 : mesh.size() - 1);
      dir.put("m.geo", mesh);
      dir.put("m.res", test::n3s_results_file(m, false));
      testing::internal::CaptureStdout();
      const Reply r = geometry();
      const std::string out = testing::internal::GetCapturedStdout();
      if (c.message == nullptr) {
        EXPECT_EQ(r.status, 0) << out;
        tables();
        EXPECT_EQ(Elements[n3s_nelem][0], m.elements.back().nodes[0]);
        continue;
      }
      EXPECT_EQ(r.mesh, 1);
      EXPECT_EQ(r.result, 2);
      EXPECT_EQ(n3s_model_loaded, 0);
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
      EXPECT_EQ(pair->pending_bytes(), 0);
    }
  plat_pool_set_size(pool_before);
}

// Fields the writers never leave, put into a large mesh of each edition: block mode stores
// the coordinates the general scanner reads from their text and the codes as written, as
// line mode does, and a range of records whose codes are all zero leaves them zero.
TEST_F(N3s, BlockCutsReadOddFieldFormsAsTheGeneralScanners) {
  const int pool_before = plat_pool_size();
  struct Edit {
    size_t record;
    int field;  // 0..2: x, y, z; 3: the codes of slots 1 and 2, as text
    std::string text;
  };
  const std::vector<Edit> edits = {
      {3, 0, "-0.000"},    {17, 1, "1.5E+03"},       {25000, 0, "+2.5"}, {25001, 1, ".25"},
      {30000, 0, "12 .5"}, {30001, 1, "-1234.5678"}, {39000, 0, "7"},    {39001, 1, ""},
      {5, 3, " 5 4"},      {6, 3, " 0 2"},           {20005, 3, " 3 1"}, {20006, 3, " 0 0"},
  };
  for (int pool : {1, 4})
    for (bool version3 : {false, true}) {
      SCOPED_TRACE(std::string(pool == 1 ? "pool 1, " : "pool 4, ") + (version3 ? "version 3" : "older"));
      plat_pool_set_size(pool);
      test::N3sModel m = strip(version3);
      for (size_t k = 0; k < m.nodes.size(); ++k) m.nodes[k].codes[1] = k < 20000 ? 0 : m.nodes[k].codes[1];
      // A slot past the older edition's seven codes: its nodes' code is 0.
      m.slots.push_back({12, "K", 'S', 0, 2, [](int i, int) { return 2.0 * i; }});
      std::string mesh = test::n3s_mesh_file(m, false);
      dir.put("m.res", test::n3s_results_file(m, false));
      std::vector<size_t> starts{0};
      for (size_t i = 0; i + 1 < mesh.size(); ++i)
        if (mesh[i] == '\n') starts.push_back(i + 1);
      const int width = version3 ? 13 : 10;
      const size_t first_field = version3 ? 41 : 43, codes_at = version3 ? 10 : 7;
      for (const Edit& e : edits) {
        const size_t line = starts[2 + e.record];
        if (e.field == 3) {
          mesh.replace(line + codes_at, 4, e.text);
        } else {
          const std::string t = std::string(static_cast<size_t>(width) - e.text.size(), ' ') + e.text;
          mesh.replace(line + first_field + static_cast<size_t>(width * e.field), static_cast<size_t>(width), t);
        }
      }
      dir.put("m.geo", mesh);
      ModelImage first;
      for (int mode : {0, 1}) {
        painfull_n3s = mode;
        const Reply r = geometry();
        ASSERT_EQ(r.status, 0);
        EXPECT_NE(tables().find("codes 2: 1 12 | 5 1 | 0 1 2 3 5 | 0\n"), std::string::npos);
        const ModelImage image = model_image();
        if (mode == 0) first = image;
        else EXPECT_TRUE(image == first);
      }
      painfull_n3s = 0;
      ASSERT_EQ(geometry().status, 0);
      tables();
      for (size_t k = 0; k < m.nodes.size(); ++k) {
        const char* rec = mesh.data() + starts[2 + k];
        const int i = static_cast<int>(k + 1);
        for (int axis = 0; axis < 2; ++axis)
          ASSERT_EQ(Nodes[axis][i], static_cast<float>(fixed_real(rec + first_field + width * axis, width)))
              << "node " << i << " axis " << axis;
        ASSERT_EQ(Bc[i][1], fixed_int(rec + codes_at, 2)) << "node " << i;
        ASSERT_EQ(Bc[i][2], fixed_int(rec + codes_at + 2, 2)) << "node " << i;
        for (int d = 3; d <= 20; ++d) ASSERT_EQ(Bc[i][d], 0) << "node " << i << " slot " << d;
      }
    }
  plat_pool_set_size(pool_before);
}

// A record's values are the general scanner's reading of their fields, on the writers'
// form and on forms they never write, from the first field to the last of a short line,
// read whole or in pieces.
TEST_F(N3s, ScalarValuesAreTheGeneralScannersReadings) {
  test::N3sModel m = strip(false);
  m.slots[0].value = [](int i, int) { return (i % 7 - 3) * 1234.5678 / (1 + i % 5); };
  dir.put("m.geo", test::n3s_mesh_file(m, false));
  std::string results = test::n3s_results_file(m, false);
  const size_t data = results.find("second header line\n") + 19;
  const std::vector<std::pair<size_t, std::string>> edits = {{0, "  1500.000"}, {2, "   1.5E+03"},
                                                             {1, "      +2.5"}, {8, "       .25"},
                                                             {9, "          "}, {40001, "  -12 .500"}};
  for (const auto& [i, text] : edits) results.replace(data + i * 10 + i / 8, 10, text);
  dir.put("m.res", results);
  ASSERT_EQ(geometry().status, 0);
  tables();
  ASSERT_EQ(readn3s_resu("m.res"), 0);
  // Read whole on a pool, in pieces of lines by one thread.
  const int pool_before = plat_pool_size();
  for (int pool : {1, 4}) {
    SCOPED_TRACE(pool);
    plat_pool_set_size(pool);
    std::vector<float> values(m.nodes.size() + 1, -1.0f);
    ASSERT_EQ(readn3s_scal(1, values.data(), 0, 0.0f), 0);
    for (size_t i = 0; i < m.nodes.size(); ++i)
      ASSERT_EQ(values[i + 1], static_cast<float>(fixed_real(results.data() + data + i * 10 + i / 8, 10))) << i;
    EXPECT_EQ(values[1], 1500.0f);
    EXPECT_EQ(values[3], 1500.0f);
  }
  plat_pool_set_size(pool_before);
}

}  // namespace
}  // namespace varnix
