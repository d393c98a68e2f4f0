// Result sets, variables and values of the ANSYS reader on the test model: "read result"
// turns sets into steps and declares what they hold; DOF values come through the nodal
// equivalence table and the nodes' rotated frames; element results are averaged to the
// nodes by stress class; values blend between sets; queries read one node; a failed read
// leaves its variable undefined.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/native/geometry_file.h"
#include "server/native/reader_families.h"
#include "server/native/variable_loading.h"
#include "server/readers/ansys/ansys_geometry.h"
#include "server/readers/ansys/ansys_records.h"
#include "server/readers/ansys/ansys_sets.h"
#include "server/readers/ansys/ansys_values.h"
#include "server/session/options.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/span_setup.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/readers/ansys_fixture.h"

namespace varnix {
namespace {

using test::AnsysModel;
using test::AnsysSet;
using test::defined_variable;
using test::dof_set;
using test::dof_value;
using test::kBrick;
using test::kPlane;
using test::kShell;
using test::kTetra;

// Element-result codes: 100 + 10 component + item.
constexpr int kStressX = 100, kStress1 = 160, kStressEqv = 200, kTotalX = 101, kTotal1 = 161;

class AnsysResults : public ::testing::TestWithParam<test::AnsysForm> {
 protected:
  void load(const AnsysModel& m, const char* name = "m.rst") {
    const test::AnsysForm& f = GetParam();
    test::prepare_ansys_state(dir.path(), f.swap);
    dir.put(name, test::write_ansys(m, f.big));
    ASSERT_EQ(read_ansys(name, 1), 0);
    ASSERT_EQ(readansys_varlist(), 0);
  }
  AnsysModel with_sets(std::vector<AnsysSet> sets, const std::string& release = " 5.5") {
    AnsysModel m = test::ansys_model(release);
    m.sets = std::move(sets);
    return m;
  }
  std::vector<float> scalar(int code, int set, float fraction = 0.0f) {
    std::vector<float> v(static_cast<size_t>(num_global_nodes) + 1, -1.0f);
    EXPECT_EQ(readansys_scal(code, v.data(), title, set, fraction), 0);
    return v;
  }
  std::vector<float> vector(int code, int set, float fraction = 0.0f) {
    std::vector<float> v(3 * (static_cast<size_t>(num_global_nodes) + 1), -1.0f);
    EXPECT_EQ(readansys_vect(code, v.data(), title, set, fraction), 0);
    return v;
  }
  test::TempDir dir;
  char title[82] = {};
};

TEST_P(AnsysResults, SetsBecomeStepsAndDeclareWhatTheyHold) {
  // Three sets at time 0 holding UX, UY and ROTZ.
  load(with_sets({dof_set({1, 2, 6}), dof_set({1, 2, 6}), dof_set({1, 2, 6})}));
  const TSET* s = tset_of(geom_tset_ids[0]);
  ASSERT_EQ(s->nsteps, 3);
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(s->sim_times[static_cast<size_t>(k)], static_cast<float>(k));
  EXPECT_GT(defined_variable("Analysis_Time"), 0);
  const int disp = defined_variable("XY_Displacement");
  ASSERT_GT(disp, 0);
  EXPECT_EQ(Vars[static_cast<size_t>(disp)]->type, VECTOR);
  EXPECT_STREQ(Vars[static_cast<size_t>(disp)]->modl.r->vf_fname, "0");
  EXPECT_EQ(defined_variable("Z_Rotation"), -1);  // rotation is off unless the ".var" file says so
  EXPECT_EQ(Geom_change, NO_CHANGE);
  EXPECT_EQ(Dset_map[1][6], 3);
  EXPECT_EQ(vector_dofs[11], 6);

  // The ".var" file switches rotation and EMF on; CURR stays off.
  dir.put("m.var", "rotation 1\nEMF 1\n");
  AnsysSet em = dof_set({1, 2, 6, 25, 26, 20, 30});
  load(with_sets({em}));
  EXPECT_GT(defined_variable("Z_Rotation"), 0);
  EXPECT_GT(defined_variable("EMF"), 0);
  EXPECT_EQ(defined_variable("CURR"), -1);
  EXPECT_GT(defined_variable("TEMP"), 0);
  EXPECT_EQ(defined_variable("Analysis_Time"), -1);  // one set: no time constant
  // The DOF scalars in ascending DOF order, each its index as file field: TEMP (20), EMF
  // (25) and DOF 30, which the label table names with blanks.
  EXPECT_EQ(scalar_dofs[0], 20);
  EXPECT_EQ(scalar_dofs[1], 25);
  EXPECT_EQ(scalar_dofs[2], 30);
  EXPECT_EQ(scalar_dofs[3], 0);
  EXPECT_STREQ(Vars[static_cast<size_t>(defined_variable("TEMP"))]->modl.r->vf_fname, "0");
  EXPECT_STREQ(Vars[static_cast<size_t>(defined_variable("EMF"))]->modl.r->vf_fname, "1");
}

TEST_P(AnsysResults, ElementResultsAreDeclaredByTheirFlags) {
  AnsysSet st = test::stress_set(true);
  load(with_sets({st}));
  for (const char* name : {"Stress_1", "Stress_eqv", "Total_strain_int", "Contact_stat", "Contact_slid"})
    EXPECT_GT(defined_variable(name), 0) << name;
  EXPECT_EQ(defined_variable("Stress_x"), -1);
  EXPECT_STREQ(Vars[static_cast<size_t>(defined_variable("Stress_eqv"))]->modl.r->vf_fname, "200");
  EXPECT_STREQ(Vars[static_cast<size_t>(defined_variable("Contact_stat"))]->modl.r->vf_fname, "106");
  EXPECT_EQ(Vars[static_cast<size_t>(defined_variable("Stress_eqv"))]->vref, PER_NODE);
  // A thermal file: its TEMP and the enabled thermal strains, nothing else.
  AnsysSet thermal = dof_set({20});
  thermal.element_solution = true;
  load(with_sets({thermal}), "t.rth");
  EXPECT_GT(defined_variable("TEMP"), 0);
  EXPECT_GT(defined_variable("Therm_strain_int"), 0);
  EXPECT_GT(defined_variable("Therm_strain_eqv"), 0);
  EXPECT_EQ(defined_variable("Stress_1"), -1);
  EXPECT_EQ(defined_variable("Therm_strain_x"), -1);
  // FLOTRAN: no element results.
  load(with_sets({thermal}), "f.rfl");
  EXPECT_GT(defined_variable("TEMP"), 0);
  EXPECT_EQ(defined_variable("Stress_1"), -1);
}

// The DOF variables follow the last set: without a nodal solution there, none is offered.
TEST_P(AnsysResults, TheLastSetDecidesWhetherDofsAreOffered) {
  AnsysSet last = dof_set({1, 2, 3});
  last.nodal.clear();
  load(with_sets({dof_set({1, 2, 3}), last}));
  EXPECT_EQ(defined_variable("3D_Displacement"), -1);
  EXPECT_EQ(tset_of(geom_tset_ids[0])->nsteps, 2);
}

// Below release 5.39 a label record numbers the DOFs by the order their labels are met.
TEST_P(AnsysResults, OldLabelRecordsNumberTheirDofsByLabel) {
  AnsysSet a = dof_set({9, 8, 7});
  a.labels = {"UZ", "TEMP", "UX"};
  AnsysSet b = dof_set({1, 2});
  b.labels = {"UX", "UZ"};
  load(with_sets({a, b}, " 5.3"));
  EXPECT_EQ(label_count, 3);
  const int disp = defined_variable("XZ_Displacement");
  ASSERT_GT(disp, 0);
  EXPECT_GT(defined_variable("TEMP"), 0);
  // Set b: UX at position 1 and UZ at position 2; UY is absent, so y reads 0.
  const std::vector<float> v = vector(0, 1);
  EXPECT_FLOAT_EQ(v[3 * 4 + 0], static_cast<float>(dof_value(0, 4)));
  EXPECT_FLOAT_EQ(v[3 * 4 + 1], 0.0f);
  EXPECT_FLOAT_EQ(v[3 * 4 + 2], static_cast<float>(dof_value(1, 4)));
  EXPECT_EQ(std::string(title), "Set title" + std::string(71, ' '));
}

TEST_P(AnsysResults, DofValuesComeThroughTheNodalEquivalenceTable) {
  AnsysModel m = with_sets({dof_set({1, 2, 3, 20}), dof_set({1, 3}, 2.0)});
  // The nodal records list the nodes backwards.
  for (int i = test::kAnsysNodeCount; i >= 1; --i) m.equiv.push_back(10 * i);
  load(m);
  const std::vector<float> v = vector(0, 0);
  for (int i = 1; i <= test::kAnsysNodeCount; ++i) {
    const int k = test::kAnsysNodeCount + 1 - i;  // node i's place in the records
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(v[3 * static_cast<size_t>(i) + static_cast<size_t>(c)], static_cast<float>(dof_value(c, k))) << i;
  }
  const std::vector<float> t = scalar(0, 0);
  EXPECT_FLOAT_EQ(t[2], static_cast<float>(dof_value(3, test::kAnsysNodeCount - 1)));
  // The second set lacks UY (y reads 0) and TEMP (0 everywhere).
  const std::vector<float> w = vector(0, 1);
  EXPECT_FLOAT_EQ(w[3 * 1 + 0], static_cast<float>(dof_value(0, 17, 2.0)));
  EXPECT_FLOAT_EQ(w[3 * 1 + 1], 0.0f);
  EXPECT_FLOAT_EQ(w[3 * 1 + 2], static_cast<float>(dof_value(1, 17, 2.0)));
  const std::vector<float> t1 = scalar(0, 1);
  for (int i = 1; i <= test::kAnsysNodeCount; ++i) EXPECT_EQ(t1[static_cast<size_t>(i)], 0.0f);
  // A set that is not one of the file's reads nothing and fails nothing.
  const std::vector<float> none = vector(0, 7);
  EXPECT_EQ(none[3 * 5], 0.0f);
}

// Vectors are read in the nodes' own frames: UX = 1 at a node turned by 90 degrees about z
// is (0, -1, 0) in the model's frame. Without a UZ only the first angle turns; with one, all
// three do (the second turns y into -z).
TEST_P(AnsysResults, RotatedNodesTurnTheirVectorsIntoTheModelFrame) {
  AnsysModel m = test::ansys_model();
  m.nodes[2].angles[0] = 90;
  m.nodes[3].angles[1] = 90;
  auto unit = [](std::vector<int32_t> dofs, size_t one) {
    AnsysSet s = dof_set(dofs);
    for (size_t k = 0; k < s.nodal.size(); ++k) s.nodal[k] = k % dofs.size() == one ? 1 : 0;
    return s;
  };
  m.sets = {unit({1, 2}, 0)};
  load(m);
  EXPECT_EQ(node_rotation_flag, 1);
  const std::vector<float> a = vector(0, 0);
  EXPECT_NEAR(a[3 * 3 + 0], 0.0f, 1e-6);
  EXPECT_NEAR(a[3 * 3 + 1], -1.0f, 1e-6);
  EXPECT_NEAR(a[3 * 3 + 2], 0.0f, 1e-6);
  EXPECT_FLOAT_EQ(a[3 * 4 + 0], 1.0f);  // only its second angle is set
  EXPECT_FLOAT_EQ(a[3 * 1 + 0], 1.0f);  // unrotated
  m.sets = {unit({1, 2, 3}, 1)};
  load(m);
  const std::vector<float> b = vector(0, 0);
  EXPECT_NEAR(b[3 * 4 + 1], 0.0f, 1e-6);
  EXPECT_NEAR(b[3 * 4 + 2], -1.0f, 1e-6);
  EXPECT_NEAR(b[3 * 3 + 0], 1.0f, 1e-6);
  double mtx[3][3];
  int rotated = 1;
  const double zero[3] = {0, 0, 0};
  ansys_nodal_rotation(3, zero, mtx, &rotated);
  EXPECT_EQ(rotated, 0);
  EXPECT_EQ(mtx[1][1], 1.0);
}

// A uniform stress in every element reads that stress at every node, whatever the class;
// quadratic 2-D elements give their mid-side nodes the mean of their corners; shells give
// the layer "abaqus shell side" chooses.
TEST_P(AnsysResults, ElementResultsAverageToTheNodes) {
  AnsysSet uniform = test::stress_set(true);
  AnsysSet varied = test::stress_set(true);
  varied.elements[2].records[0] =
      test::stress_record(3, 4, 2, true, [](int, int layer) { return layer == 0 ? 10.0 : 20.0; });
  varied.elements[3].records[0] = test::stress_record(3, 4, 1, true, [](int j, int) { return j + 1.0; });
  load(with_sets({uniform, varied}));
  for (int c = 0; c < 6; ++c) {
    const std::vector<float> v = scalar(100 + 10 * c, 0);
    for (int i = 1; i <= test::kAnsysNodeCount; ++i)
      EXPECT_FLOAT_EQ(v[static_cast<size_t>(i)], static_cast<float>(test::kStress[c])) << c << " " << i;
  }
  EXPECT_FLOAT_EQ(scalar(kStressEqv, 0)[9], 3.0f);
  // Mid-side nodes 14 .. 17 between the corners 10 .. 13 (x = 1, 2, 3, 4).
  const std::vector<float> x = scalar(kStressX, 1);
  const float want[] = {1, 2, 3, 4, 1.5f, 2.5f, 3.5f, 2.5f};
  for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(x[static_cast<size_t>(10 + k)], want[k]) << 10 + k;
  // Node 5: the brick's 4 and the shell's first layer, then its second.
  EXPECT_FLOAT_EQ(x[5], (4.0f + 10.0f) / 2);
  toggle_abaqus_shell_side();
  const std::vector<float> y = scalar(kStressX, 1);
  EXPECT_FLOAT_EQ(y[5], (4.0f + 20.0f) / 2);
  EXPECT_FLOAT_EQ(y[1], 4.0f);
  toggle_abaqus_shell_side();
}

// Release 5.3 stores six components per stress node: its principal values come from the
// tensor and equal those its 5.5 twin stores. A record of another size adds nothing.
TEST_P(AnsysResults, PrincipalValuesOfOldReleasesAreComputed) {
  load(with_sets({test::stress_set(true)}));
  const std::vector<float> full_eqv = scalar(kStressEqv, 0), full_1 = scalar(kStress1, 0);
  AnsysSet old = test::stress_set(false);
  old.elements[0].records[0] = test::uniform_stress(3, 8, 1, true);  // 11 a node: the wrong size
  load(with_sets({old}, " 5.3"));
  const std::vector<float> eqv = scalar(kStressEqv, 0), p1 = scalar(kStress1, 0);
  for (int i = 9; i <= test::kAnsysNodeCount; ++i) {
    EXPECT_NEAR(eqv[static_cast<size_t>(i)], full_eqv[static_cast<size_t>(i)], 1e-5) << i;
    EXPECT_NEAR(p1[static_cast<size_t>(i)], full_1[static_cast<size_t>(i)], 1e-5) << i;
  }
  EXPECT_NEAR(p1[9], 6.0f, 1e-5);
  EXPECT_NEAR(scalar(kStress1 + 10, 0)[9], 3.0f, 1e-5);
  EXPECT_NEAR(scalar(kStress1 + 30, 0)[9], 3.0f, 1e-5);  // intensity
  // The brick's record adds nothing: node 1 has no other element, node 5 has the shell's.
  EXPECT_EQ(eqv[1], 0.0f);
  EXPECT_NEAR(eqv[5], 3.0f, 1e-5);
}

// Total strain: the elastic, plastic and creep records summed component by component, and
// its principal values those of the summed tensor (not the sum of the parts' principals).
TEST_P(AnsysResults, TotalStrainSumsItsKinds) {
  AnsysSet s = dof_set({1});
  s.element_solution = true;
  test::AnsysKindRecord elastic = test::uniform_stress(6, 8, 1, true);
  test::AnsysKindRecord plastic = test::stress_record(7, 8, 1, true, [](int, int) { return 4.0; });
  for (size_t j = 0; j < 8; ++j)
    for (size_t c = 3; c < 6; ++c) plastic.values[11 * j + c] = -1.0;  // principal values 5, 5, 2
  test::AnsysKindRecord creep;
  creep.kind = 8;
  creep.zeros = 88;  // all zeros: adds nothing
  s.elements = {{kBrick, {elastic, plastic, creep}}};
  load(with_sets({s}));
  const std::vector<float> x = scalar(kTotalX, 0), xy = scalar(kTotalX + 30, 0), p1 = scalar(kTotal1, 0);
  EXPECT_FLOAT_EQ(x[1], 8.0f);
  EXPECT_FLOAT_EQ(xy[1], 0.0f);  // the shears cancel: (8, 8, 8, 0, 0, 0)
  EXPECT_NEAR(p1[1], 8.0f, 1e-5);
  EXPECT_EQ(x[10], 0.0f);  // a node no element with results touches
  // Elastic strain alone reads its own record.
  EXPECT_FLOAT_EQ(scalar(102, 0)[1], 4.0f);
}

// "active time" half way between two sets gives their mean; at 0.005 the first set alone;
// from the last set there is nothing to blend with.
TEST_P(AnsysResults, FractionsBlendTwoSets) {
  load(with_sets({dof_set({1, 2, 3}, 1.0), dof_set({1, 2, 3}, 3.0)}));
  const std::vector<float> half = vector(0, 0, 0.5f), low = vector(0, 0, 0.005f), last = vector(0, 1, 0.5f);
  EXPECT_FLOAT_EQ(half[3 * 6 + 1], static_cast<float>(dof_value(1, 6, 2.0)));
  EXPECT_FLOAT_EQ(low[3 * 6 + 1], static_cast<float>(dof_value(1, 6)));
  EXPECT_FLOAT_EQ(last[3 * 6 + 1], static_cast<float>(dof_value(1, 6, 3.0)));
  EXPECT_FLOAT_EQ(scalar(0, 0, 0.5f)[2], 0.0f);  // no DOF scalar: zeros, blended or not
}

// The query of one node for one set: a vector's length for the direction (0, 0, 0) and its
// component along another, a DOF scalar, an element result averaged over the node's
// elements; and the reader family's value at a node of a part.
TEST_P(AnsysResults, QueriesReadOneNode) {
  AnsysSet s = test::stress_set(true);
  s.dofs = {1, 2, 3, 20};
  s.nodal.clear();
  for (int i = 1; i <= test::kAnsysNodeCount; ++i) s.nodal.insert(s.nodal.end(), {3.0 * i, 4.0 * i, 12.0 * i, 0.5 * i});
  s.elements[2].records[0] = test::stress_record(3, 4, 2, true, [](int, int) { return 10.0; });
  load(with_sets({dof_set({1, 2, 3, 20}), s}));
  const int disp = defined_variable("3D_Displacement"), temp = defined_variable("TEMP"),
            eqv = defined_variable("Stress_eqv");
  ASSERT_GT(disp, 0);
  ASSERT_GT(temp, 0);
  ASSERT_GT(eqv, 0);
  EXPECT_FLOAT_EQ(readansys_query_value(2, disp, 0, 0, 0, 1), 26.0f);
  EXPECT_FLOAT_EQ(readansys_query_value(2, disp, 0, 0, 1, 1), 24.0f);
  EXPECT_FLOAT_EQ(readansys_query_value(2, temp, 0, 0, 0, 1), 1.0f);
  EXPECT_FLOAT_EQ(readansys_query_value(2, disp, 1, 0, 0, 0), static_cast<float>(dof_value(0, 2)));
  EXPECT_FLOAT_EQ(readansys_query_value(5, eqv, 0, 0, 0, 1), 3.0f);
  // Stress_x at node 5: the brick's 4 and the shell's 10, as the value path averages them.
  ASSERT_EQ(var_elem_flags[0][0], 0);
  const int sx = vars_merge_file(SCALAR, "Stress_x", ORIGIN_MODEL, PER_NODE, geom_tset_ids[0], 0, "100", 0, 0, nullptr,
                                 nullptr, 0, 0, 0);
  ASSERT_GT(sx, 0);
  EXPECT_FLOAT_EQ(readansys_query_value(5, sx, 0, 0, 0, 1), scalar(kStressX, 1)[5]);
  EXPECT_FLOAT_EQ(readansys_query_value(5, sx, 0, 0, 0, 1), 7.0f);
  EXPECT_EQ(readansys_query_value(5, sx, 0, 0, 0, 0), 0.0f);  // the first set has no element results
  EXPECT_EQ(readansys_query_value(99, disp, 0, 0, 0, 1), 0.0f);
  // Node 1 of part 2 is model node 5.
  const ReaderFamily& family = reader_family(DATA_TYPE_ANSYS);
  ASSERT_NE(family.node_value, nullptr);
  float q = 0.0f;
  ASSERT_EQ(family.node_value(part_slot(2), 1, disp, 0, 1, 0, 0, 1, &q), 0);
  EXPECT_FLOAT_EQ(q, 15.0f);
  EXPECT_NE(family.node_value(part_slot(2), 13, disp, 0, 1, 0, 0, 1, &q), 0);
}

// Headers the reader cannot use give no values instead of reading past their tables: a DOF
// number above 64, more DOFs than positions, more labels than the registry holds.
TEST_P(AnsysResults, SetsWithUnusableDofsAreNotRead) {
  AnsysSet bad = dof_set({1, 70});
  load(with_sets({bad}));
  EXPECT_EQ(defined_variable("X_Displacement"), -1);
  EXPECT_EQ(vector(0, 0)[3], 0.0f);
  std::vector<int32_t> many(65, 0);
  for (int k = 0; k < 65; ++k) many[static_cast<size_t>(k)] = k % 64 + 1;
  load(with_sets({dof_set(many)}));
  EXPECT_EQ(defined_variable("3D_Displacement"), -1);
  AnsysSet labels = dof_set(std::vector<int32_t>(34, 1));
  for (int k = 0; k < 34; ++k) labels.labels.push_back("L" + std::to_string(k));
  labels.labels[0] = "UX";
  testing::internal::CaptureStderr();
  load(with_sets({labels}, " 5.3"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("More than 32 DOF labels"), std::string::npos);
  EXPECT_EQ(label_count, 32);
}

// A results header announcing 300 M sets in a file of a few kilobytes: the geometry read
// refuses it and keeps no count of it, so "read result" refuses too instead of sizing the
// time steps by it; a good file read next is served as usual.
TEST_P(AnsysResults, ASetCountThatTheFileCannotHoldSizesNothing) {
  const test::AnsysForm& f = GetParam();
  test::AnsysLayout layout;
  test::AnsysEncoder e = test::write_ansys_model(test::ansys_model(), f.big, &layout);
  e.patch(layout.results_header, 8, 300000000);
  test::prepare_ansys_state(dir.path(), f.swap);
  dir.put("sets.rst", e.bytes());
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_ansys("sets.rst", 1), 7);
  EXPECT_EQ(num_sets, 0);
  EXPECT_EQ(readansys_varlist(), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("cannot hold 300000000 result sets"), std::string::npos);
  EXPECT_LE(tset_of(geom_tset_ids[0])->max_times, 1);
  load(with_sets({dof_set({1, 2, 3}), dof_set({1, 2, 3})}));
  EXPECT_EQ(tset_of(geom_tset_ids[0])->nsteps, 2);
}

// A set header whose DOF count and extra DOF count would wrap an int sum: the set gives
// more DOFs than can be read and is left out, as any set of too many DOFs.
TEST_P(AnsysResults, ADofCountPastTheIntRangeLeavesItsSetUnread) {
  const test::AnsysForm& f = GetParam();
  AnsysSet s = dof_set({1, 2, 3});
  s.extra_dofs = {1};
  s.extra_labels = {"EX1"};
  test::AnsysLayout layout;
  test::AnsysEncoder e = test::write_ansys_model(with_sets({s}), f.big, &layout);
  e.patch(layout.set_headers[0], 19, INT32_MAX);
  test::prepare_ansys_state(dir.path(), f.swap);
  dir.put("dofs.rst", e.bytes());
  ASSERT_EQ(read_ansys("dofs.rst", 1), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(readansys_varlist(), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Result set 1 gives 2147483648 DOFs per node"),
            std::string::npos);
  EXPECT_EQ(defined_variable("X_Displacement"), -1);
}

// A read that fails (a nodal solution cut short, a memory failure in turn) reports its
// status and leaves its variable undefined on every part, while the parts and the variable
// loaded before keep what they had.
TEST_P(AnsysResults, AFailedReadMarksItsVariableUndefinedAndKeepsTheRest) {
  AnsysSet cut = dof_set({1, 2, 3, 20});
  cut.nodal.resize(cut.nodal.size() - 4);
  load(with_sets({dof_set({1, 2, 3, 20}), cut}));
  const int temp = defined_variable("TEMP"), disp = defined_variable("3D_Displacement");
  ASSERT_EQ(init_tset_spans(), 0);
  ASSERT_EQ(act_fvar(temp, 1), 0);
  const float before = Parts[0]->va[static_cast<size_t>(temp)]->rn->sca[3];
  set_active_time_backside(1.0f);
  EXPECT_NE(act_fvar(disp, 1), 0);
  for (int s = 0; s < part_count; ++s) {
    int undef = 0, defined = 1;
    pvar_undef_status(s, disp, &undef, &defined);
    EXPECT_EQ(defined, 0) << s;
  }
  EXPECT_EQ(Parts[0]->va[static_cast<size_t>(temp)]->rn->sca[3], before);
  EXPECT_EQ(part_count, 2);

  bool failed_once = false;
  for (long k = 1;; ++k) {
    SCOPED_TRACE(k);
    load(with_sets({dof_set({1, 2, 3}), dof_set({1, 2, 3}, 3.0)}));
    const int d = defined_variable("3D_Displacement");
    ASSERT_EQ(init_tset_spans(), 0);
    set_active_time_backside(0.5f);
    error_state = 0;
    alloc_fail_after(k);
    const int st = act_fvar(d, 1);
    alloc_fail_after(0);
    if (st == 0) break;
    failed_once = true;
    for (int s = 0; s < part_count; ++s) {
      int undef = 0, defined = 1, loc = 0;
      if (var_on_part(part_at(s), d, &loc)) {
        pvar_undef_status(s, d, &undef, &defined);
        EXPECT_EQ(defined, 0) << s;
      }
    }
  }
  EXPECT_TRUE(failed_once);
  // The read that went through blended the sets: node 5 of part 1 is model node 5.
  const VEC3& v = Parts[0]->va[static_cast<size_t>(defined_variable("3D_Displacement"))]->rn->vec[5];
  EXPECT_FLOAT_EQ(v[0], static_cast<float>(dof_value(0, 5, 2.0)));
}

INSTANTIATE_TEST_SUITE_P(Forms, AnsysResults, ::testing::ValuesIn(test::kAnsysForms),
                         [](const auto& info) { return std::string(info.param.name); });

// A results file as a Fortran program writes it (the compiler frames each write as an
// unformatted record) holds the very bytes of the tests' encoder, in both byte orders, and
// reads as the same two parts and displacements.
TEST(AnsysFortran, CompilerFramedRecordsMatchTheEncoderAndRead) {
  const std::string writer = VARNIX_ANSYS_FORTRAN_WRITER;
  if (writer.empty()) GTEST_SKIP() << "no Fortran compiler was found";
  AnsysModel m;
  m.release = " 5.5";
  m.machine = "FORTRANHOST1";
  m.job = "FJOB";
  m.user = "fortranuser";
  m.title = "Fortran model";
  m.subtitle = "Two bricks";
  m.types = {{1, 45, 8, 8}};
  m.elements = {{1, 1, 1, {10, 20, 50, 40, 70, 80, 110, 100}}, {2, 1, 2, {20, 30, 60, 50, 80, 90, 120, 110}}};
  AnsysSet set;
  set.dofs = {1, 2, 3};
  for (int n = 1; n <= 12; ++n) {
    m.nodes.push_back({10.0 * n,
                       static_cast<double>((n - 1) % 3),
                       static_cast<double>((n - 1) / 3 % 2),
                       static_cast<double>((n - 1) / 6),
                       {0, 0, 0}});
    set.nodal.insert(set.nodal.end(), {1.0 * n, 2.0 * n, -1.0 * n});
  }
  m.sets = {set};
  test::TempDir dir;
  for (const bool big : {true, false}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    const std::string path = dir.file(big ? "big.rst" : "little.rst");
    const std::string command = "'" + writer + "' '" + path + "' " + (big ? "big" : "little");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, test::write_ansys(m, big));

    test::prepare_ansys_state(dir.path(), big ? 1 : 0);
    ASSERT_EQ(read_ansys(path.c_str(), 1), 0);
    EXPECT_EQ(part_count, 2);
    EXPECT_STREQ(Parts[1]->description, "Material type 2");
    ASSERT_EQ(readansys_varlist(), 0);
    ASSERT_GT(defined_variable("3D_Displacement"), 0);
    std::vector<float> v(3 * 13);
    char title[82] = {};
    ASSERT_EQ(readansys_vect(0, v.data(), title, 0, 0.0f), 0);
    EXPECT_FLOAT_EQ(v[3 * 12 + 1], 24.0f);
    EXPECT_FLOAT_EQ(v[3 * 7 + 2], -7.0f);
  }
}

}  // namespace
}  // namespace varnix
