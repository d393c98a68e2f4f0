#include "server/readers/ansys/ansys_geometry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/geometry_file.h"
#include "server/native/geometry_read.h"
#include "server/readers/ansys/ansys_records.h"
#include "server/readers/ansys/ansys_sets.h"
#include "server/store/element_types.h"
#include "server/store/part_table.h"
#include "tests/readers/ansys_fixture.h"
#include "tests/support/reader_script.h"

namespace varnix {
namespace {

using test::AnsysForm;
using test::AnsysModel;
using test::kPlane;
using test::kShell;
using test::kTetra;

const PART& part_numbered(int number) {
  const int slot = part_slot(number);
  EXPECT_GE(slot, 0) << number;
  return *Parts[static_cast<size_t>(slot < 0 ? 0 : slot)];
}

// Node numbers (node ids) of element e of type t of a part.
std::vector<int> element_ids(const PART& p, int t, int e) {
  std::vector<int> out;
  for (int k = 0; k < nodes_per_element[t]; ++k)
    out.push_back(
        p.nodeid[static_cast<size_t>(p.ele_con[t]->block[static_cast<size_t>(e * nodes_per_element[t] + k)])]);
  return out;
}

class AnsysGeometry : public ::testing::TestWithParam<AnsysForm> {
 protected:
  int load(const AnsysModel& m, const char* name = "m.rst") {
    const AnsysForm& f = GetParam();
    test::prepare_ansys_state(dir.path(), f.swap);
    dir.put(name, test::write_ansys(m, f.big));
    return read_ansys(name, 1);
  }
  test::TempDir dir;
};

TEST_P(AnsysGeometry, OnePartPerMaterialWithItsOwnNodes) {
  ASSERT_EQ(load(test::ansys_model()), 0);
  EXPECT_EQ(geometry_ok, 1);
  EXPECT_FLOAT_EQ(ansys_version, 5.5f);
  ASSERT_EQ(part_count, 2);
  EXPECT_EQ(num_global_nodes, 17);
  EXPECT_EQ(max_node_number, 170);
  EXPECT_EQ(Idtonod[50], 5);
  EXPECT_EQ(Idtonod[55], 0);

  const PART& one = part_numbered(1);
  EXPECT_STREQ(one.description, "Material type 1");
  EXPECT_EQ(one.file_lab_num, 1u);
  EXPECT_EQ(one.num_elems[HEXA8], 1);
  EXPECT_EQ(one.num_elems[TETRA4], 1);
  EXPECT_EQ(one.nnode, 9);
  EXPECT_EQ(element_ids(one, HEXA8, 0), (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80}));
  // The degenerate brick: the nodes at positions 0, 1, 2 and 4.
  EXPECT_EQ(element_ids(one, TETRA4, 0), (std::vector<int>{20, 90, 30, 60}));
  EXPECT_EQ(one.eleid[HEXA8][0], 101);
  EXPECT_EQ(one.eleid[TETRA4][0], 102);

  const PART& two = part_numbered(2);
  EXPECT_STREQ(two.description, "Material type 2");
  EXPECT_EQ(two.num_elems[QUAD4], 1);
  EXPECT_EQ(two.num_elems[QUAD8], 1);
  EXPECT_EQ(two.nnode, 12);
  EXPECT_EQ(element_ids(two, QUAD8, 0), (std::vector<int>{100, 110, 120, 130, 140, 150, 160, 170}));
  EXPECT_EQ(two.eleid[QUAD4][0], 103);
  // Node 50 is in both parts, with each part's own index, mapped back to model node 5.
  EXPECT_EQ(one.nodeid[5], 50);
  EXPECT_EQ(one.fnode_map[5], 5);
  EXPECT_EQ(two.nodeid[1], 50);
  EXPECT_EQ(two.fnode_map[1], 5);
  EXPECT_FLOAT_EQ(two.coords[2][1], 1.0f);
  EXPECT_EQ(one.loaded, 1);

  // The summary by routine: the MASS21 is counted, the absent element is not.
  const ElementCountSummary& s = element_count_summary;
  EXPECT_EQ(s.total, 5);
  EXPECT_EQ(s.used, 4);
  EXPECT_STREQ(s.name[44], "SOLID45");
  EXPECT_EQ(s.count[44], 2);
  EXPECT_STREQ(s.name[20], "MASS21");
  EXPECT_EQ(s.count[20], 1);
  EXPECT_STREQ(s.name[81], "PLANE82");
  EXPECT_EQ(model_is_2d, 0);
  EXPECT_FLOAT_EQ(model_extents[1], 2.0f);
  EXPECT_FLOAT_EQ(model_extents[5], 3.0f);

  // The description lines, trimmed, and the file table entry.
  ASSERT_EQ(Gen_desc.size(), 6u);
  EXPECT_STREQ(Gen_desc[0].data(), "Revision 5.5");
  EXPECT_STREQ(Gen_desc[1].data(), "Machine: TESTMACHINE1");
  EXPECT_STREQ(Gen_desc[2].data(), "Job: BRACKET");
  EXPECT_STREQ(Gen_desc[3].data(), "User: analyst_");
  EXPECT_STREQ(Gen_desc[4].data(), "Two materials");
  EXPECT_STREQ(Gen_desc[5].data(), "Subtitle line");
  ASSERT_EQ(Q_files.count, 1);
  EXPECT_STREQ(Q_files.entries[0].name, "m.rst");
  EXPECT_EQ(Q_files.entries[0].line_count, 6);
  EXPECT_STREQ(Q_files.entries[0].f_desc[3].data(), "User: analyst_");
  EXPECT_STREQ(description_strings[0], "Two materials");
  EXPECT_STREQ(description_strings[2], "Revision 5.5");
  EXPECT_STREQ(description_strings[3], "Job: BRACKET");
  EXPECT_EQ(Node_Labels, 1);
  EXPECT_EQ(Element_Labels, 1);
}

// A ".var" file beside the results file switches variables on and off, in both line forms;
// comments, indented lines, bad values and unknown names change nothing.
TEST_P(AnsysGeometry, CompanionFileSwitchesTheVariables) {
  dir.put("m.var",
          "# selection\n"
          "rotation 1\n"
          "displ 0\n"
          "EMF 1\n"
          "TEMPERATURE 0\n"
          " velocity 0\n"
          "acceleration 2\n"
          "unknown 1\n"
          "_x 1 0 1 2 1 0 0\n"
          "_eqvx 0 0 0 0 0 0 0\n"
          "_yy 1 1 1 1 1 1 1\n"
          "_z 1 1\n");
  ASSERT_EQ(load(test::ansys_model()), 0);
  EXPECT_EQ(var_vector_flags[3], 1);
  EXPECT_EQ(var_vector_flags[0], 0);
  EXPECT_EQ(var_vector_flags[1], 1);
  EXPECT_EQ(var_vector_flags[2], 1);
  EXPECT_EQ(var_dof_flags[6], 1);
  EXPECT_EQ(var_dof_flags[1], 0);
  EXPECT_EQ(var_elem_flags[0][0], 1);
  EXPECT_EQ(var_elem_flags[0][2], 1);
  EXPECT_EQ(var_elem_flags[0][3], 0);  // 2 leaves the default
  EXPECT_EQ(var_elem_flags[0][4], 1);
  EXPECT_EQ(var_elem_flags[0][6], 0);
  EXPECT_EQ(var_elem_flags[10][0], 0);  // "_eqvx" is "_eqv" over four characters
  EXPECT_EQ(var_elem_flags[1][0], 0);   // "_yy" is no component
  EXPECT_EQ(var_elem_flags[2][0], 0);   // too few numbers
  // A name without a "." finds "<name>.var"; a ".rth" file offers the thermal strains.
  test::reset_all_state();
  EXPECT_EQ(var_vector_flags[3], 0);
  dir.put("plain.var", "rotation 1\n");
  ASSERT_EQ(load(test::ansys_model(), "plain"), 0);
  EXPECT_EQ(var_vector_flags[3], 1);
  EXPECT_EQ(var_elem_flags[9][5], 0);
  ASSERT_EQ(load(test::ansys_model(), "t.rth"), 0);
  EXPECT_EQ(var_elem_flags[9][5], 1);
  EXPECT_EQ(var_elem_flags[10][5], 1);
  EXPECT_EQ(var_elem_flags[8][5], 0);
}

// Every shape class maps its degenerate forms; the node positions chosen are the table's.
TEST(AnsysShapes, ClassesMapTheirDegenerateForms) {
  struct Case {
    int routine;
    std::vector<int32_t> nodes;
    int type;
    std::vector<int32_t> chosen;
  };
  const std::vector<int32_t> hex20 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  const Case cases[] = {
      {1, {1, 2}, BAR2, {1, 2}},
      {72, {1, 2, 3, 4}, TETRA4, {1, 2, 3, 4}},
      {2, {1, 2, 3, 0, 0, 0}, TRIA3, {1, 2, 3}},
      {2, {1, 2, 3, 4, 5, 6}, TRIA6, {1, 2, 3, 4, 5, 6}},
      {92, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, TETRA10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {5, {1, 2, 3, 3, 5, 6, 7, 7}, PENTA6, {1, 2, 3, 5, 6, 7}},
      {63, {1, 2, 3, 3}, TRIA3, {1, 2, 3}},
      {45, {1, 2, 3, 3, 5, 5, 5, 5}, TETRA4, {1, 2, 3, 5}},
      {45, {1, 2, 3, 3, 5, 6, 7, 7}, PENTA6, {1, 2, 3, 5, 6, 7}},
      {45, {1, 2, 3, 4, 5, 6, 7, 8}, HEXA8, {1, 2, 3, 4, 5, 6, 7, 8}},
      {49, {1, 2, 3, 3, 5}, TETRA4, {1, 2, 3, 5}},
      {49, {1, 2, 3, 4, 5}, PYRAMID5, {1, 2, 3, 4, 5}},
      {82, {1, 2, 3, 3, 0, 0, 0, 0}, TRIA3, {1, 2, 3}},
      {82, {1, 2, 3, 3, 5, 6, 3, 8}, TRIA6, {1, 2, 3, 5, 6, 8}},
      {82, {1, 2, 3, 4, 0, 0, 0, 0}, QUAD4, {1, 2, 3, 4}},
      {82, {1, 2, 3, 4, 5, 6, 7, 8}, QUAD8, {1, 2, 3, 4, 5, 6, 7, 8}},
      {73, {1, 2, 3, 4, 5, 5, 5, 5}, PYRAMID5, {1, 2, 3, 4, 5}},
      {90, {1, 2, 3, 3, 5, 6, 7, 7}, PENTA6, {1, 2, 3, 5, 6, 7}},
      {90,
       {1, 2, 3, 3, 5, 6, 7, 7, 9, 10, 3, 12, 13, 14, 7, 16, 17, 18, 19, 19},
       PENTA15,
       {1, 2, 3, 5, 6, 7, 9, 10, 12, 13, 14, 16, 17, 18, 19}},
      {90, hex20, HEXA20, hex20},
      {95,
       {1, 2, 3, 3, 5, 5, 5, 5, 9, 10, 3, 12, 5, 5, 5, 5, 17, 18, 19, 19},
       TETRA10,
       {1, 2, 3, 5, 9, 10, 12, 17, 18, 19}},
      {95,
       {1, 2, 3, 4, 5, 5, 5, 5, 9, 10, 11, 12, 5, 5, 5, 5, 17, 18, 19, 20},
       PYRAMID13,
       {1, 2, 3, 4, 5, 9, 10, 11, 12, 17, 18, 19, 20}},
      {95, {1, 2, 3, 4, 5, 5, 5, 5}, PYRAMID5, {1, 2, 3, 4, 5}},
      {171, {1, 2, 3, 0}, TRIA3, {1, 2, 3}},
      {173, {1, 2, 3, 4}, QUAD4, {1, 2, 3, 4}},
      {21, {1}, -1, {}},
      {62, {1, 2}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    std::vector<int32_t> nodes = c.nodes;
    nodes.resize(ANSYS_SHAPE_NODES, 0);
    int count = -1, type = -2;
    int32_t out[ANSYS_SHAPE_NODES] = {};
    ansys_element_shape(c.routine, nodes.data(), &count, &type, out, 1);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(count, c.type < 0 ? 0 : 1);
    EXPECT_EQ(std::vector<int32_t>(out, out + c.chosen.size()), c.chosen);
  }
  EXPECT_STREQ(ansys_element_name(6), "???6 ");
  EXPECT_STREQ(ansys_element_name(62), "???62");
  EXPECT_STREQ(ansys_element_name(174), "CONTACT174");
  EXPECT_STREQ(ansys_element_name(0), " ");
}

// Elements that cannot join a part are left out of it: a MASS21, an element type that
// matches none, an element whose record is short of its nodes or that names a node the
// model does not have; a material whose elements are all left out makes no part.
TEST_P(AnsysGeometry, ElementsThatCannotBeShownAreLeftOut) {
  AnsysModel m = test::ansys_model();
  m.elements[kTetra].cut = 3;               // short of its nodes
  m.elements[kShell].nodes[2] = 1000000;    // a node of no model
  m.elements[kPlane].type = 9;              // no such element type
  m.elements.push_back({7, 4, 107, {90}});  // material 7: a MASS21 alone
  testing::internal::CaptureStderr();
  ASSERT_EQ(load(m), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Element 2: its record of 15 words is short of its 8 nodes; left out"), std::string::npos) << err;
  EXPECT_NE(err.find("Element 103 uses a node the model does not have; left out"), std::string::npos) << err;
  ASSERT_EQ(part_count, 1);
  const PART& one = part_numbered(1);
  EXPECT_EQ(one.num_elems[HEXA8], 1);
  EXPECT_EQ(one.num_elems[TETRA4], 0);
  EXPECT_EQ(one.nnode, 8);
  // The element of no type counts as LINK1; the short one is not counted.
  EXPECT_EQ(element_count_summary.count[0], 1);
  EXPECT_EQ(element_count_summary.total, 5);
}

// Files and models that cannot be read get their status, with no part built.
TEST_P(AnsysGeometry, DamagedFilesGetTheirStatus) {
  const AnsysForm& f = GetParam();
  struct Case {
    const char* what;
    std::function<void(AnsysModel&)> model;
    std::function<void(test::AnsysEncoder&, const test::AnsysLayout&)> damage;
    int status;
  };
  auto none = [](test::AnsysEncoder&, const test::AnsysLayout&) {};
  auto same = [](AnsysModel&) {};
  const Case cases[] = {
      {"a file of another kind", [](AnsysModel& m) { m.kind = 11; }, none, 7},
      {"release 4.4", [](AnsysModel& m) { m.release = " 4.4"; }, none, 7},
      {"no element types", [](AnsysModel& m) { m.types.clear(); }, none, 7},
      {"no nodes",
       [](AnsysModel& m) {
         m.nodes.clear();
         m.equiv = {10};
       },
       none, 7},
      {"a node number above the highest", [](AnsysModel& m) { m.max_node = 100; }, none, 7},
      {"an empty nodal equivalence record", same,
       [](test::AnsysEncoder& e, const test::AnsysLayout& l) {
         e.put_at_word(l.equiv, 4);
         e.put_at_word(l.equiv + 2, 4);
       },
       1},
      {"a negative leading length", same,
       [](test::AnsysEncoder& e, const test::AnsysLayout& l) { e.put_at_word(l.node_record, -8); }, 7},
      {"a leading length past the end of the file", same,
       [](test::AnsysEncoder& e, const test::AnsysLayout& l) { e.put_at_word(l.node_record, 1 << 30); }, 7},
      {"a length of no whole doubles", same,
       [](test::AnsysEncoder& e, const test::AnsysLayout& l) {
         const int lead = 8 * 7 * 17;  // a type word and 951.5 doubles
         e.put_at_word(l.node_record, lead);
         e.put_at_word(l.node_record + 1 + lead / 4, lead);
       },
       7},
      {"a negative type word", same,
       [](test::AnsysEncoder& e, const test::AnsysLayout& l) { e.put_at_word(l.geometry_header + 1, -1); }, 7},
      {"unequal length words", same,
       [](test::AnsysEncoder& e, const test::AnsysLayout& l) { e.put_at_word(l.element_records[0] + 1 + 19, 7); }, 7},
      {"an element index shorter than its elements", same,
       [](test::AnsysEncoder& e, const test::AnsysLayout& l) { e.patch(l.geometry_header, 4, 60); }, 7},
      {"a geometry header giving more nodes than the file holds", same,
       [](test::AnsysEncoder& e, const test::AnsysLayout& l) { e.patch(l.geometry_header, 3, 1 << 28); }, 7},
      {"an element type of 100 nodes", same,
       [](test::AnsysEncoder& e, const test::AnsysLayout& l) { e.patch(l.type_index + 5 + 3, 60, 100); }, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnsysModel m = test::ansys_model();
    c.model(m);
    test::AnsysLayout layout;
    test::AnsysEncoder e = test::write_ansys_model(m, f.big, &layout);
    c.damage(e, layout);
    test::prepare_ansys_state(dir.path(), f.swap);
    dir.put("bad.rst", e.bytes());
    EXPECT_EQ(read_ansys("bad.rst", 1), c.status);
    EXPECT_EQ(geometry_ok, 0);
    EXPECT_EQ(part_count, 0);
  }
  // A results header giving more result sets than the file holds is refused, and leaves
  // no count behind: "read result" after it sizes no step by it.
  {
    test::AnsysLayout layout;
    test::AnsysEncoder e = test::write_ansys_model(test::ansys_model(), f.big, &layout);
    e.patch(layout.results_header, 8, 1700000000);
    test::prepare_ansys_state(dir.path(), f.swap);
    dir.put("sets.rst", e.bytes());
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_ansys("sets.rst", 1), 7);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("cannot hold 1700000000 result sets"), std::string::npos);
    EXPECT_EQ(num_sets, 0);
    EXPECT_EQ(readansys_varlist(), -1);
    EXPECT_LE(tset_of(geom_tset_ids[0])->sim_times.size(), 1u);
  }
  // A file that does not open; a file read in the wrong byte order.
  test::prepare_ansys_state(dir.path(), f.swap);
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_ansys("nothere.rst", 1), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Ansys file could not be opened"), std::string::npos);
  dir.put("m.rst", test::write_ansys(test::ansys_model(), f.big));
  swap_bytes = f.swap ? 0 : 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_ansys("m.rst", 1), 7);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("File reading problems!"), std::string::npos);
}

// A geometry read closes the file of the one before it, also when the new file is refused.
TEST_P(AnsysGeometry, ANewReadClosesThePreviousFile) {
  ASSERT_EQ(load(test::ansys_model()), 0);
  std::FILE* first = ansys_file;
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(read_ansys("m.rst", 1), 0);
  EXPECT_EQ(part_count, 2);
  EXPECT_EQ(read_ansys("nothere.rst", 1), 2);
  EXPECT_EQ(ansys_file, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Forms, AnsysGeometry, ::testing::ValuesIn(test::kAnsysForms),
                         [](const auto& info) { return std::string(info.param.name); });

// "read geom" for data type 7 answers as the front end does for every reader: accepted,
// the change mode, the node and element id modes, the status.
TEST(AnsysReadGeom, ReadGeomAnswersForDataType7) {
  test::TempDir dir;
  test::prepare_ansys_state(dir.path(), 1);
  dir.put("m.rst", test::write_ansys(test::ansys_model(), true));
  test::expect_read_geom_answers("m.rst");
  EXPECT_EQ(part_count, 2);
}

}  // namespace
}  // namespace varnix
