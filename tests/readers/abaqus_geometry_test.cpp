#include "server/readers/abaqus/abaqus_geometry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/native/data_files.h"
#include "server/native/dataset_files.h"
#include "server/native/geometry_file.h"
#include "server/native/geometry_read.h"
#include "server/readers/abaqus/abaqus_steps.h"
#include "server/readers/abaqus/abaqus_values.h"
#include "server/store/element_types.h"
#include "server/store/hash_tables.h"
#include "server/store/part_table.h"
#include "tests/readers/abaqus_fixture.h"
#include "tests/support/reader_script.h"

namespace varnix {
namespace {

using test::AbaqusEncoder;
using test::AbqForm;
using test::AbqFormCase;

std::string model_file(const AbqFormCase& c, const test::AbqModelOptions& o = {}) {
  AbaqusEncoder e(c.form, c.crlf);
  test::write_abaqus_model(e, o);
  e.record(2000, {test::D(1.0), test::D(1.0), test::D(0), test::D(0), test::I(1), test::I(1)});
  e.record(2001, {});
  return e.finish();
}

const PART& part_numbered(int number) {
  const int slot = part_slot(number);
  EXPECT_GE(slot, 0) << number;
  return *Parts[static_cast<size_t>(slot < 0 ? 0 : slot)];
}

// Node labels of element e of type t of a part.
std::vector<int> element_labels(const PART& p, int t, int e) {
  std::vector<int> out;
  for (int k = 0; k < nodes_per_element[t]; ++k)
    out.push_back(
        p.nodeid[static_cast<size_t>(p.ele_con[t]->block[static_cast<size_t>(e * nodes_per_element[t] + k)])]);
  return out;
}

class AbaqusGeometry : public ::testing::TestWithParam<AbqFormCase> {
 protected:
  test::TempDir dir;
};

TEST_P(AbaqusGeometry, EveryFormGivesTheSameSetAndSurfaceParts) {
  const AbqFormCase& c = GetParam();
  test::prepare_abaqus_state(dir.path(), c.swap);
  dir.put("m.fil", model_file(c));
  ASSERT_EQ(read_abaqus("m.fil", 1), 0);
  EXPECT_EQ(error_state, 0);
  EXPECT_EQ(Geom_change, NO_CHANGE);
  EXPECT_EQ(abaqus_version, 5.6f);
  ASSERT_EQ(part_count, 4);
  EXPECT_EQ(file_part_count, 4);
  EXPECT_EQ(num_global_nodes, 12);
  EXPECT_EQ(abaqus_max_elem_label, 104);

  const PART& solid = part_numbered(1);
  EXPECT_STREQ(solid.description, "SOLID");
  EXPECT_EQ(solid.file_lab_num, 1u);
  EXPECT_EQ(solid.num_elems[HEXA8], 1);
  EXPECT_EQ(solid.num_elems[QUAD4], 2);
  EXPECT_EQ(solid.nnode, 10);  // nodes 10..100
  EXPECT_EQ(element_labels(solid, HEXA8, 0), (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80}));
  EXPECT_EQ(element_labels(solid, QUAD4, 1), (std::vector<int>{20, 90, 100, 30}));
  EXPECT_EQ(solid.eleid[QUAD4][1], 103);
  // Compact numbering in ascending model order, mapped back to the model.
  for (int i = 1; i <= solid.nnode; ++i) {
    EXPECT_EQ(solid.fnode_map[static_cast<size_t>(i)], i);
    EXPECT_EQ(solid.nodeid[static_cast<size_t>(i)], 10 * i);
  }
  EXPECT_FLOAT_EQ((*solid.coords)[0][9], 2.0f);
  EXPECT_FALSE(solid.fnode_map_identity);  // two of the model's nodes are not SOLID's

  const PART& shells = part_numbered(2);
  EXPECT_STREQ(shells.description, "SHELLS");
  EXPECT_EQ(shells.num_elems[QUAD4], 2);  // 102 is in both sets
  EXPECT_EQ(shells.num_elems[BAR2], 1);
  EXPECT_EQ(shells.eleid[QUAD4][0], 102);
  EXPECT_EQ(element_labels(shells, BAR2, 0), (std::vector<int>{90, 110}));
  EXPECT_EQ(shells.fnode_map[static_cast<size_t>(shells.nnode)], 11);

  // The 3-D surface TOP replaced the set of its name: its facets, labelled by their element.
  const PART& top = part_numbered(3);
  EXPECT_STREQ(top.description, "TOP");
  EXPECT_EQ(top.num_elems[QUAD4], 1);
  EXPECT_EQ(top.num_elems[TRIA3], 1);
  EXPECT_EQ(top.num_elems[BAR2], 0);
  EXPECT_EQ(top.eleid[QUAD4][0], 101);
  EXPECT_EQ(element_labels(top, TRIA3, 0), (std::vector<int>{10, 20, 30}));

  const PART& edge = part_numbered(4);
  EXPECT_STREQ(edge.description, "EDGE");
  EXPECT_EQ(edge.num_elems[BAR2], 2);
  EXPECT_EQ(element_labels(edge, BAR2, 1), (std::vector<int>{60, 70}));

  // The element map holds every part of a shared element.
  int count = 0;
  int sub[8], type[8], index[8];
  sub[0] = -1;
  ASSERT_EQ(hash_lookup_two_level(102, 0, &count, sub, type, index), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(abaqus_node_index(110), 11);
  EXPECT_EQ(abaqus_node_index(115), 0);

  // The summary: per internal type the first Abaqus name, facets under their own name.
  EXPECT_STREQ(element_count_summary.name[HEXA8], "C3D8R");
  EXPECT_STREQ(element_count_summary.name[QUAD4], "S4");
  EXPECT_STREQ(element_count_summary.name[TRIA3], "Surface facets");
  EXPECT_EQ(element_count_summary.count[BAR2], 3);
  EXPECT_EQ(element_count_summary.used, 4);
  EXPECT_FLOAT_EQ(model_extents[1], 4.0f);
  EXPECT_FLOAT_EQ(model_extents[5], 1.0f);
  EXPECT_EQ(model_is_2d, 0);
  ASSERT_EQ(Q_files.count, 2);
  EXPECT_STREQ(Q_files.entries[0].f_desc[0].data(), "Abaqus Version: 6.1-2   ");
  EXPECT_STREQ(Q_files.entries[0].f_desc[3].data(), "Test    model   of the  reader");
  EXPECT_STREQ(description_strings[2], "Date: 12-Jan-2001     ");
}

// Records shorter or longer than their layout: missing coordinates, components and node
// labels read as zeros and extra ones are left out, the same in every form; a record of
// values alone names no node.
TEST_P(AbaqusGeometry, ShortAndLongRecordsFillWhatTheyGive) {
  const AbqFormCase& c = GetParam();
  using test::A;
  using test::D;
  using test::I;
  AbaqusEncoder e(c.form, c.crlf);
  e.record(1921, {A("6.1-2"), A("12-Jan-2"), A("001"), A("10:11:12"), I(2), I(4), D(0.0)});
  e.record(1901, {I(1), D(1), D(2), D(3)});
  e.record(1901, {I(2), D(4), D(5)});
  e.record(1901, {I(3), D(6)});
  e.record(1901, {I(4)});
  e.record(1900, {I(7), A("B31"), I(1), I(2), I(3)});
  e.record(1900, {I(8), A("T3D2"), I(4), I(3)});
  e.record(2001, {});
  e.record(2000, {D(1.0), D(1.0), D(0), D(0), I(1), I(1)});
  e.record(101, {I(1), D(0.5), D(0.25), D(0.125)});
  e.record(101, {I(2), D(1.5)});
  e.record(101, {I(3)});
  e.record(101, {I(4), D(2), D(3), D(4), D(5)});
  e.record(2, {D(9), D(8)});
  e.record(2001, {});
  test::prepare_abaqus_state(dir.path(), c.swap);
  dir.put("m.fil", e.finish());
  ASSERT_EQ(read_abaqus("m.fil", 1), 0);
  ASSERT_EQ(part_count, 1);
  const PART& p = part_numbered(1);
  ASSERT_EQ(p.nnode, 4);
  const float want[4][3] = {{1, 2, 3}, {4, 5, 0}, {6, 0, 0}, {0, 0, 0}};
  for (int n = 0; n < 4; ++n)
    for (int k = 0; k < 3; ++k) EXPECT_EQ((*p.coords)[k][static_cast<size_t>(n) + 1], want[n][k]) << n << " " << k;
  ASSERT_EQ(p.num_elems[BAR2], 2);
  EXPECT_EQ(element_labels(p, BAR2, 0), (std::vector<int>{1, 2}));
  EXPECT_EQ(element_labels(p, BAR2, 1), (std::vector<int>{4, 3}));
  ASSERT_EQ(readabaqus_times(""), 0);
  std::vector<float> v(3 * 5, -1.0f);
  ASSERT_EQ(readabaqus_vect("101", v.data(), nullptr, 0, 0.0f), 0);
  EXPECT_EQ(v, (std::vector<float>{-1, -1, -1, 0.5f, 0.25f, 0.125f, 1.5f, 0, 0, 0, 0, 0, 2, 3, 4}));
  std::vector<float> w(3 * 5, -1.0f);
  ASSERT_EQ(readabaqus_vect("2", w.data(), nullptr, 0, 0.0f), 0);
  EXPECT_EQ(w, std::vector<float>(3 * 5, -1.0f));
}

// A record holding every node of its row (or more) fills the row with the first of them,
// for every type, in every form: rows of 2 to 20 nodes, in fours and one by one.
TEST_P(AbaqusGeometry, FullRowsOfEveryTypeReadTheirNodes) {
  const AbqFormCase& c = GetParam();
  using test::A;
  using test::D;
  using test::I;
  const struct {
    const char* name;
    int type;
  } kinds[] = {{"T3D2", BAR2},   {"T3D3", BAR3},     {"CPS3", TRIA3},  {"CPS6", TRIA6},
               {"CPS4", QUAD4},  {"CPS8", QUAD8},    {"C3D4", TETRA4}, {"C3D10", TETRA10},
               {"C3D6", PENTA6}, {"C3D15", PENTA15}, {"C3D8", HEXA8},  {"C3D20", HEXA20}};
  constexpr int kNodes = 40;
  AbaqusEncoder e(c.form, c.crlf);
  e.record(1921, {A("6.1-2"), A("12-Jan-2"), A("001"), A("10:11:12"), I(24), I(kNodes), D(0.0)});
  for (int n = 1; n <= kNodes; ++n) e.record(1901, {I(n), D(n), D(0), D(0)});
  // Element l's node k is node (7 l + 3 k) mod 40 + 1 (a large label past node 20 tells
  // the words' halves apart); the second element of a type gives one node more than its row.
  auto node_of = [](int l, int k) { return (7 * l + 3 * k) % kNodes + 1; };
  int label = 0;
  for (const auto& kind : kinds)
    for (int extra : {0, 1}) {
      std::vector<test::AbqWord> w{I(++label), A(kind.name)};
      for (int k = 0; k < nodes_per_element[kind.type] + extra; ++k) w.push_back(I(node_of(label, k)));
      e.record(1900, w);
    }
  e.record(2001, {});
  test::prepare_abaqus_state(dir.path(), c.swap);
  dir.put("m.fil", e.finish());
  ASSERT_EQ(read_abaqus("m.fil", 1), 0);
  const PART& p = part_numbered(1);
  label = 0;
  for (const auto& kind : kinds) {
    ASSERT_EQ(p.num_elems[kind.type], 2) << kind.name;
    for (int el = 0; el < 2; ++el) {
      ++label;
      std::vector<int> want;
      for (int k = 0; k < nodes_per_element[kind.type]; ++k) want.push_back(node_of(label, k));
      EXPECT_EQ(element_labels(p, kind.type, el), want) << kind.name << " " << el;
    }
  }
}

// The header's counts size the node and element arrays once: the part keeps arrays of
// just the model's size, not blocks grown again at the last node or element.
TEST_P(AbaqusGeometry, HeaderCountsSizeThePartArraysOnce) {
  const AbqFormCase& c = GetParam();
  using test::A;
  using test::D;
  using test::I;
  AbaqusEncoder e(c.form, c.crlf);
  e.record(1921, {A("6.1-2"), A("12-Jan-2"), A("001"), A("10:11:12"), I(2), I(12), D(0.0)});
  for (int n = 0; n < 12; ++n)
    e.record(1901, {I(n + 1), D(test::kAbqNodes[n][0]), D(test::kAbqNodes[n][1]), D(test::kAbqNodes[n][2])});
  e.record(1900, {I(1), A("C3D8"), I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8)});
  e.record(1900, {I(2), A("C3D8"), I(2), I(9), I(10), I(3), I(6), I(7), I(8), I(5)});
  e.record(2001, {});
  test::prepare_abaqus_state(dir.path(), c.swap);
  dir.put("m.fil", e.finish());
  ASSERT_EQ(read_abaqus("m.fil", 1), 0);
  const PART& p = part_numbered(1);
  ASSERT_EQ(p.num_elems[HEXA8], 2);
  EXPECT_EQ(p.ele_con[HEXA8]->block.capacity(), 16u);
  EXPECT_EQ(p.eleid[HEXA8].capacity(), 2u);
  EXPECT_EQ(p.nodeid.capacity(), 13u);
  EXPECT_EQ((*p.coords)[0].capacity(), 13u);
  EXPECT_EQ(element_labels(p, HEXA8, 1), (std::vector<int>{2, 9, 10, 3, 6, 7, 8, 5}));
}

INSTANTIATE_TEST_SUITE_P(Forms, AbaqusGeometry, ::testing::ValuesIn(test::kAbqForms),
                         [](const auto& info) { return std::string(info.param.name); });

class AbaqusRelease : public ::testing::Test {
 protected:
  void SetUp() override { test::prepare_abaqus_state(dir.path(), 0); }
  test::TempDir dir;
};

TEST_F(AbaqusRelease, OlderReleaseTakesTheSetsOfItsListing) {
  test::AbqModelOptions o;
  o.release = "5.4-2";
  o.fil_sets = false;
  dir.put("m.fil", model_file(test::kAbqForms[0], o));
  dir.put("m.dat", test::abaqus_dat_listing());
  ASSERT_EQ(read_abaqus("m.fil", 1), 0);
  EXPECT_FLOAT_EQ(abaqus_version, 5.4f);
  ASSERT_EQ(part_count, 4);
  EXPECT_STREQ(part_numbered(1).description, "SOLID");
  EXPECT_EQ(part_numbered(1).num_elems[QUAD4], 2);  // 103 came on the continuation line
  EXPECT_EQ(part_numbered(2).num_elems[BAR2], 1);
  EXPECT_EQ(part_numbered(3).num_elems[TRIA3], 1);
  ASSERT_EQ(Q_files.count, 2);
  EXPECT_STREQ(Q_files.entries[1].name, "m.dat");
}

TEST_F(AbaqusRelease, WithoutSetsOnePartHoldsEveryElement) {
  test::AbqModelOptions o;
  o.release = "5.4";
  o.fil_sets = false;
  dir.put("m.fil", model_file(test::kAbqForms[2], o));
  swap_bytes = 1;
  ASSERT_EQ(read_abaqus("m.fil", 1), 0);
  ASSERT_EQ(part_count, 1);
  const PART& p = part_numbered(1);
  EXPECT_STREQ(p.description, "All_Elements");
  EXPECT_EQ(p.nnode, 12);
  EXPECT_EQ(p.num_elems[HEXA8] + p.num_elems[QUAD4] + p.num_elems[BAR2], 4);
  EXPECT_EQ(p.fnode_map[12], 12);
  EXPECT_TRUE(p.fnode_map_identity);
  EXPECT_EQ(Q_files.count, 1);
  EXPECT_EQ(file_part_count, 0);
  // The element map gives each element label its type and place in the part, and no other
  // label (105's type is not supported) anything.
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
    for (int e = 0; e < p.num_elems[t]; ++e) {
      int count = 0, sub[2] = {-1}, type[2] = {}, index[2] = {};
      ASSERT_EQ(hash_lookup_two_level(p.eleid[t][static_cast<size_t>(e)], 0, &count, sub, type, index), 1);
      EXPECT_EQ(std::vector<int>({count, sub[0], type[0], index[0]}), std::vector<int>({1, 0, t, e}));
    }
  for (int label : {100, 105}) {
    int count = 0, sub[2] = {-1}, type[2] = {}, index[2] = {};
    EXPECT_EQ(hash_lookup_two_level(label, 0, &count, sub, type, index), 0) << label;
  }
  // One set alone names the one part, which still holds every element.
  o.release = "6.1";
  o.only_set = "ONLY";
  dir.put("one.fil", model_file(test::kAbqForms[0], o));
  for (int& u : used_part_numbers) u = -1;
  ASSERT_EQ(read_abaqus("one.fil", 1), 0);
  EXPECT_STREQ(part_numbered(1).description, "ONLY");
  EXPECT_EQ(part_numbered(1).num_elems[QUAD4], 2);
}

TEST_F(AbaqusRelease, BadFilesFailWithTheirStatusAndLeaveNoPart) {
  auto bytes = [](const std::vector<std::pair<int, std::vector<test::AbqWord>>>& recs) {
    AbaqusEncoder e(AbqForm::BinaryLittle);
    for (const auto& [k, w] : recs) e.record(k, w);
    return e.finish();
  };
  using test::A;
  using test::D;
  using test::I;
  struct Case {
    const char* what;
    std::string bytes;
    int swap;
    int status;
  };
  const std::vector<Case> cases = {
      {"missing", "", 0, 2},
      {"other byte order", bytes({{1921, {A("6.1")}}}), 1, 7},
      {"no element", bytes({{1921, {A("6.1"), A(""), A(""), A(""), I(0), I(1)}}, {1901, {I(1), D(0), D(0), D(0)}}}), 0,
       5},
      {"a node without record", bytes({{1901, {I(1), D(0), D(0), D(0)}}, {1900, {I(1), A("B31"), I(1), I(7)}}}), 0, 5},
      {"a file of NULs", std::string(8208, '\0'), 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.status != 2) dir.put("bad.fil", c.bytes);
    swap_bytes = c.swap;
    EXPECT_EQ(read_abaqus(c.status == 2 ? "nothere.fil" : "bad.fil", 1), c.status);
    EXPECT_EQ(part_count, 0);
    EXPECT_EQ(part_slot(1), -1);
  }
}

// Nodes labelled 1..n in order name themselves, so rows whose labels all lie in 1..n keep
// them as they are; a label outside (past the last node, 0, negative), in any place of a
// full row of eight or of a short row, still fails the read naming that label.
TEST_F(AbaqusRelease, NodesLabelledInOrderAndRowsThatNameOthers) {
  using test::A;
  using test::D;
  using test::I;
  struct Case {
    const char* what;
    std::vector<int> hexa;  // the node labels of the one C3D8
    int status;
    int missing;  // the label the message names
  };
  const std::vector<Case> cases = {
      {"every label a node", {8, 7, 6, 5, 4, 3, 2, 1}, 0, 0},
      {"past the last node, sixth place", {1, 2, 3, 4, 5, 9, 7, 8}, 5, 9},
      {"zero, third place", {1, 2, 0, 4, 5, 6, 7, 8}, 5, 0},
      {"negative, first place", {-3, 2, 3, 4, 5, 6, 7, 8}, 5, -3},
      {"a short row: its missing labels are 0", {1, 2, 3, 4, 5, 6, 7}, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AbaqusEncoder e(AbqForm::BinaryLittle);
    e.record(1921, {A("6.1"), A(""), A(""), A(""), I(1), I(8)});
    for (int n = 1; n <= 8; ++n) e.record(1901, {I(n), D(n), D(0), D(0)});
    std::vector<test::AbqWord> row = {I(1), A("C3D8")};
    for (int label : c.hexa) row.push_back(I(label));
    e.record(1900, row);
    dir.put("order.fil", e.finish());
    swap_bytes = 0;
    for (int& u : used_part_numbers) u = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_abaqus("order.fil", 1), c.status);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.status != 0) {
      EXPECT_NE(err.find("*** node id: " + std::to_string(c.missing) + " has no corresponding node"), std::string::npos)
          << err;
      continue;
    }
    const PART& p = part_numbered(1);
    ASSERT_EQ(p.num_elems[HEXA8], 1);
    EXPECT_EQ(element_labels(p, HEXA8, 0), c.hexa);
    EXPECT_EQ(std::vector<int>(p.ele_con[HEXA8]->block.begin(), p.ele_con[HEXA8]->block.begin() + 8), c.hexa);
  }
}

// A binary file as a Fortran program writes it (the compiler frames each block as an
// unformatted record) holds the very bytes of the tests' encoder, in both byte orders,
// and reads as the same model.
TEST(AbaqusFortran, CompilerFramedBlocksMatchTheEncoderAndRead) {
  const std::string writer = VARNIX_ABAQUS_FORTRAN_WRITER;
  if (writer.empty()) GTEST_SKIP() << "no Fortran compiler was found";
  test::TempDir dir;
  for (const bool big : {true, false}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    const std::string path = dir.file(big ? "big.fil" : "little.fil");
    const std::string command = "'" + writer + "' '" + path + "' " + (big ? "big" : "little");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    AbaqusEncoder e(big ? AbqForm::BinaryBig : AbqForm::BinaryLittle);
    test::write_abaqus_model(e);
    e.record(2000, {test::D(1.0), test::D(1.0), test::D(0), test::D(0), test::I(1), test::I(1)});
    for (int n = 1; n <= 12; ++n) e.record(101, {test::I(10 * n), test::D(10 * n), test::D(20 * n), test::D(-10 * n)});
    e.record(2001, {});
    EXPECT_EQ(test::slurp_bytes(path), e.finish());

    test::prepare_abaqus_state(dir.path(), big ? 1 : 0);
    ASSERT_EQ(read_abaqus(path.c_str(), 1), 0);
    EXPECT_EQ(part_count, 4);
    EXPECT_STREQ(part_numbered(2).description, "SHELLS");
    ASSERT_EQ(readabaqus_times(""), 0);
    std::vector<float> v(3 * 13);
    ASSERT_EQ(readabaqus_vect("101", v.data(), nullptr, 0, 0.0f), 0);
    EXPECT_FLOAT_EQ(v[3 * 12 + 2], -120.0f);
  }
}

TEST(AbaqusReadGeom, ReadGeomAnswersForDataType8) {
  test::TempDir dir;
  test::prepare_abaqus_state(dir.path(), 1);
  dir.put("m.fil", model_file(test::kAbqForms[2]));
  test::expect_read_geom_answers("m.fil");
  EXPECT_EQ(part_count, 4);
}

}  // namespace
}  // namespace varnix
