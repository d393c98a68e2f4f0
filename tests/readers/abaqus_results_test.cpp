// Steps, variables and values of the Abaqus reader on the test model: "read result" turns
// increments into steps and declares what they hold; the values come through the front
// end's own loading calls (act_fvar), and straight from the readers for blending, shell
// sides and the query.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/native/geometry_file.h"
#include "server/native/reader_families.h"
#include "server/native/variable_loading.h"
#include "server/readers/abaqus/abaqus_archive.h"
#include "server/readers/abaqus/abaqus_geometry.h"
#include "server/readers/abaqus/abaqus_records.h"
#include "server/readers/abaqus/abaqus_steps.h"
#include "server/readers/abaqus/abaqus_values.h"
#include "server/session/options.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/span_setup.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/readers/abaqus_fixture.h"

namespace varnix {
namespace {

using test::A;
using test::AbaqusEncoder;
using test::AbqForm;
using test::D;
using test::I;
using test::IncrementOptions;
using test::results_file;

int var_named(const char* name) {
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = var_entry(v);
    if (f != nullptr && f->defined && std::strcmp(f->name, name) == 0) return v;
  }
  return -1;
}

// Values of a scalar on the part of a number: by node (1-based) or by element of a type.
float node_value(int number, int v, int node) {
  const PART* p = Parts[static_cast<size_t>(part_slot(number))].get();
  return p->va[static_cast<size_t>(v)]->rn->sca[static_cast<size_t>(node)];
}
float elem_value(int number, int v, int type, int e) {
  const PART* p = Parts[static_cast<size_t>(part_slot(number))].get();
  return p->va[static_cast<size_t>(v)]->re->type[static_cast<size_t>(type)].sca[e][0];
}

class AbaqusResults : public ::testing::TestWithParam<test::AbqFormCase> {
 protected:
  void load(const std::vector<IncrementOptions>& incs) {
    const test::AbqFormCase& c = GetParam();
    test::prepare_abaqus_state(dir.path(), c.swap);
    dir.put("m.fil", results_file(c, incs));
    ASSERT_EQ(read_abaqus("m.fil", 1), 0);
  }
  test::TempDir dir;
};

TEST_P(AbaqusResults, IncrementsBecomeStepsAndDeclareTheirVariables) {
  load({{0.5, 1.0, false}, {1.5, 2.0, true}});
  ASSERT_EQ(readabaqus_times("ignored"), 0);
  const TSET* s = tset_of(geom_tset_ids[0]);
  ASSERT_EQ(s->nsteps, 2);
  EXPECT_FLOAT_EQ(s->sim_times[0], 0.5f);
  EXPECT_FLOAT_EQ(s->sim_times[1], 1.5f);
  ASSERT_EQ(Times_offsets.size(), 2u);
  struct Want {
    const char* name;
    int type;
    int location;
    const char* code;
  };
  for (const Want& w : std::vector<Want>{{"Displacement", VECTOR, PER_NODE, "101"},
                                         {"Temperature", SCALAR, PER_NODE, "201"},
                                         {"Stress_comp1", SCALAR, PER_ELEM, "3011"},
                                         {"Stress_comp6", SCALAR, PER_ELEM, "15011"},
                                         {"Mises", SCALAR, PER_NODE, "3012"},
                                         {"Hydrostatic", SCALAR, PER_NODE, "5012"},
                                         {"Prin_Stress_3", SCALAR, PER_ELEM, "5401"},
                                         {"Contact_Pressure", SCALAR, PER_NODE, "7511"},
                                         {"Shear_Traction_2", SCALAR, PER_NODE, "9511"},
                                         {"ReactionForces", VECTOR, PER_NODE, "104"}}) {
    SCOPED_TRACE(w.name);
    const int v = var_named(w.name);
    ASSERT_GT(v, 0);
    const FVAR& f = *Vars[static_cast<size_t>(v)];
    EXPECT_EQ(f.type, w.type);
    EXPECT_EQ(static_cast<int>(f.vref), w.location);
    EXPECT_STREQ(f.modl.r->vf_fname, w.code);
    EXPECT_EQ(f.origin & ORIGIN_MODEL, static_cast<uint32_t>(ORIGIN_MODEL));
  }
  // Output at element nodes is refused.
  EXPECT_EQ(var_named("Strain_comp1"), -1);
  EXPECT_GT(var_named("Analysis_Time"), 0);
}

TEST_P(AbaqusResults, ValuesLoadThroughTheFrontEnd) {
  load({{0.5, 1.0, false}, {1.5, 2.0, false}});
  ASSERT_EQ(readabaqus_times(""), 0);
  set_active_time_backside(0.5f);
  const int disp = var_named("Displacement"), temp = var_named("Temperature"), s1 = var_named("Stress_comp1"),
            s3 = var_named("Stress_comp3"), s4 = var_named("Stress_comp4"), mises = var_named("Mises"),
            p3 = var_named("Prin_Stress_3"), cp = var_named("Contact_Pressure");
  for (int v : {disp, temp, s1, s3, s4, mises, p3, cp})
    ASSERT_EQ(act_fvar(v, 1), 0) << Vars[static_cast<size_t>(v)]->name;
  // Part 1 (SOLID) holds nodes 10..100 in order; node i has label 10 i.
  const PART* solid = Parts[static_cast<size_t>(part_slot(1))].get();
  const VEC3& d = solid->va[static_cast<size_t>(disp)]->rn->vec[9];
  EXPECT_FLOAT_EQ(d[0], 90.0f);
  EXPECT_FLOAT_EQ(d[2], -90.0f);
  EXPECT_FLOAT_EQ(node_value(1, temp, 3), 30.5f);
  // The stress of the brick, and of the shell in both parts that hold it.
  EXPECT_FLOAT_EQ(elem_value(1, s1, HEXA8, 0), 11.0f);
  EXPECT_FLOAT_EQ(elem_value(1, s1, QUAD4, 0), 1.0f);
  EXPECT_FLOAT_EQ(elem_value(2, s1, QUAD4, 0), 1.0f);
  // The plane-stress shell has no third direct component; its shear one follows the two.
  EXPECT_FLOAT_EQ(elem_value(1, s3, QUAD4, 0), 0.0f);
  EXPECT_FLOAT_EQ(elem_value(1, s4, QUAD4, 0), 4.0f);
  EXPECT_FLOAT_EQ(elem_value(1, s4, HEXA8, 0), 12.0f);
  EXPECT_FLOAT_EQ(elem_value(1, p3, HEXA8, 0), 1.0f);
  // Averaged at nodes: node 10, and the first nonzero of node 20's two sides.
  EXPECT_FLOAT_EQ(node_value(1, mises, 1), 100.0f);
  EXPECT_FLOAT_EQ(node_value(1, mises, 2), 5.0f);
  EXPECT_FLOAT_EQ(node_value(1, cp, 3), 50.0f);
}

// A model of one element set is built as one part of every element, named for the set:
// its per-element and per-node values load as the sets' parts' do.
TEST_P(AbaqusResults, OneSetModelLoadsPerElementAndPerNodeValues) {
  const test::AbqFormCase& c = GetParam();
  test::prepare_abaqus_state(dir.path(), c.swap);
  test::AbqModelOptions one;
  one.only_set = "ONLY";
  dir.put("one.fil", results_file(c, {{0.5, 1.0, false}}, one));
  ASSERT_EQ(read_abaqus("one.fil", 1), 0);
  ASSERT_EQ(part_count, 1);
  ASSERT_STREQ(Parts[0]->description, "ONLY");
  ASSERT_EQ(readabaqus_times(""), 0);
  set_active_time_backside(0.5f);
  const int disp = var_named("Displacement"), s1 = var_named("Stress_comp1");
  for (int v : {disp, s1}) ASSERT_EQ(act_fvar(v, 1), 0) << Vars[static_cast<size_t>(v)]->name;
  const int number = Parts[0]->gui_part_num;
  EXPECT_FLOAT_EQ(elem_value(number, s1, HEXA8, 0), 11.0f);
  EXPECT_FLOAT_EQ(elem_value(number, s1, QUAD4, 0), 1.0f);
  const PART* p = Parts[0].get();
  const VEC3& d = p->va[static_cast<size_t>(disp)]->rn->vec[9];
  EXPECT_FLOAT_EQ(d[0], 90.0f);
  EXPECT_FLOAT_EQ(d[1], 180.0f);
}

TEST_P(AbaqusResults, BlendingShellSidesAndQueriesReadTheIncrements) {
  load({{0.5, 1.0, false}, {1.5, 3.0, false}});
  ASSERT_EQ(readabaqus_times(""), 0);
  const int n = num_global_nodes;
  std::vector<float> a(static_cast<size_t>(n) + 1), v(3 * (static_cast<size_t>(n) + 1));
  // Half way: (a + b) / 2 at every node; at 0.01 the lower increment alone.
  ASSERT_EQ(readabaqus_scal("201", a.data(), nullptr, 0, 0.5f), 0);
  for (int i = 1; i <= n; ++i) EXPECT_FLOAT_EQ(a[static_cast<size_t>(i)], (10 * i + 0.5f + 30 * i + 0.5f) / 2) << i;
  ASSERT_EQ(readabaqus_scal("201", a.data(), nullptr, 0, 0.01f), 0);
  EXPECT_FLOAT_EQ(a[4], 40.5f);
  ASSERT_EQ(readabaqus_vect("101", v.data(), nullptr, 0, 0.5f), 0);
  EXPECT_FLOAT_EQ(v[3 * 2 + 1], (40.0f + 120.0f) / 2);
  // The other shell side: the last value.
  toggle_abaqus_shell_side();
  ASSERT_EQ(readabaqus_scal("3012", a.data(), nullptr, 0, 0.0f), 0);
  EXPECT_FLOAT_EQ(a[2], 7.0f);
  toggle_abaqus_shell_side();
  // A step that is not one of the file's reads nothing.
  EXPECT_EQ(readabaqus_scal("201", a.data(), nullptr, 5, 0.0f), 1);
  // Queries: a vector's magnitude or its x; a scalar; contact; a label without record.
  const int disp = var_named("Displacement");
  EXPECT_NEAR(readabaqus_query_value(20, disp, 0, 0, 0, 1), std::sqrt(6.0) * 60.0, 1e-3);
  EXPECT_FLOAT_EQ(readabaqus_query_value(20, disp, 1, 0, 0, 1), 60.0f);
  EXPECT_FLOAT_EQ(readabaqus_query_value(30, var_named("Temperature"), 0, 0, 0, 0), 30.5f);
  EXPECT_FLOAT_EQ(readabaqus_query_value(20, var_named("Mises"), 0, 0, 0, 0), 0.0f);
  EXPECT_FLOAT_EQ(readabaqus_query_value(30, var_named("Contact_Pressure"), 0, 0, 0, 1), 150.0f);
  EXPECT_FLOAT_EQ(readabaqus_query_value(115, disp, 0, 0, 0, 0), 0.0f);
  // The reader family's value at a node of a part: node 2 of SOLID has label 20.
  const ReaderFamily& family = reader_family(DATA_TYPE_ABAQUS);
  ASSERT_NE(family.node_value, nullptr);
  float q = 0.0f;
  ASSERT_EQ(family.node_value(part_slot(1), 2, disp, 0, 1, 0, 0, 1, &q), 0);
  EXPECT_FLOAT_EQ(q, 60.0f);
  EXPECT_NE(family.node_value(part_slot(1), 11, disp, 0, 1, 0, 0, 1, &q), 0);
  EXPECT_EQ(readabaqus_vectperelem(1, "101", nullptr, 0, 0.0f), -1);
}

// A read that fails anywhere (here every allocation in turn, up to the first read that
// goes through) reports its status and leaves the variable undefined on every part, while
// the parts and the variable loaded before keep what they had.
TEST_P(AbaqusResults, AFailedReadMarksItsVariableUndefinedAndKeepsTheRest) {
  bool failed_once = false;
  for (long k = 1;; ++k) {
    SCOPED_TRACE(k);
    load({{0.5, 1.0, false}, {1.5, 3.0, false}});
    ASSERT_EQ(readabaqus_times(""), 0);
    const int temp = var_named("Temperature"), disp = var_named("Displacement");
    // The spans as "get time steps" sets them up, then half way between the increments:
    // the read blends two of them.
    ASSERT_EQ(init_tset_spans(), 0);
    ASSERT_EQ(act_fvar(temp, 1), 0);
    set_active_time_backside(1.0f);
    error_state = 0;
    alloc_fail_after(k);
    const int st = act_fvar(disp, 1);
    alloc_fail_after(0);
    if (st == 0) break;
    failed_once = true;
    EXPECT_EQ(st, ERR_MEMORY);
    ASSERT_EQ(part_count, 4);
    for (int s = 0; s < part_count; ++s) {
      int undef = 0, defined = 1;
      int loc = 0;
      if (var_on_part(part_at(s), disp, &loc)) {
        pvar_undef_status(s, disp, &undef, &defined);
        EXPECT_EQ(defined, 0) << "slot " << s;
      }
    }
    EXPECT_EQ(part_at(0)->nnode, 10);
    EXPECT_FLOAT_EQ(node_value(1, temp, 3), 30.5f);
  }
  EXPECT_TRUE(failed_once);
  // The read that went through blended the two increments.
  const PART* solid = Parts[static_cast<size_t>(part_slot(1))].get();
  EXPECT_FLOAT_EQ(solid->va[static_cast<size_t>(var_named("Displacement"))]->rn->vec[9][0], (90.0f + 270.0f) / 2);
}

INSTANTIATE_TEST_SUITE_P(Forms, AbaqusResults, ::testing::ValuesIn(test::kAbqForms),
                         [](const auto& info) { return std::string(info.param.name); });

class AbaqusSteps : public ::testing::Test {
 protected:
  void SetUp() override { test::prepare_abaqus_state(dir.path(), 0); }
  int times_of(const std::vector<double>& times, bool equal, AbqForm form = AbqForm::BinaryLittle) {
    AbaqusEncoder e(form);
    test::write_abaqus_model(e);
    for (size_t k = 0; k < times.size(); ++k) {
      e.record(2000, {D(times[k]), D(0), D(0), D(0), I(1), I(static_cast<int>(k))});
      for (int r = 0; r < (equal ? 3 : 3 + static_cast<int>(k) * 200); ++r) e.record(201, {I(10), D(1.0)});
      e.record(2001, {});
    }
    dir.put("s.fil", e.finish());
    for (int& u : used_part_numbers) u = -1;
    EXPECT_EQ(read_abaqus("s.fil", 1), 0);
    return readabaqus_times("");
  }
  test::TempDir dir;
};

TEST_F(AbaqusSteps, EqualAndUnequalIncrementsGiveTheSameSteps) {
  for (bool equal : {true, false})
    for (AbqForm form : {AbqForm::BinaryLittle, AbqForm::Ascii}) {
      ASSERT_EQ(times_of({0.0, 1.0, 2.5, 2.5}, equal, form), 0);
      const TSET* s = tset_of(geom_tset_ids[0]);
      ASSERT_EQ(s->nsteps, 4);
      EXPECT_FLOAT_EQ(s->sim_times[2], 2.5f);
    }
  EXPECT_EQ(times_of({1.0, 0.5}, false), -10);
  EXPECT_EQ(times_of({-1.0}, false), -10);
  EXPECT_EQ(times_of({}, false), 0);
  EXPECT_EQ(tset_of(geom_tset_ids[0])->nsteps, 0);
}

TEST_F(AbaqusSteps, EigenModesAreDisplacementVariables) {
  AbaqusEncoder e(AbqForm::BinaryLittle);
  test::write_abaqus_model(e);
  e.record(2000, {D(0.0), D(0), D(0), D(0), I(1), I(1)});
  for (int m = 1; m <= 3; ++m) {
    e.record(1980, {I(m), I(0)});
    for (int n = 1; n <= 12; ++n) e.record(101, {I(10 * n), D(m * 100 + n), D(0), D(0)});
  }
  e.record(2001, {});
  dir.put("e.fil", e.finish());
  ASSERT_EQ(read_abaqus("e.fil", 1), 0);
  ASSERT_EQ(readabaqus_times(""), 0);
  EXPECT_EQ(abaqus_mode_count, 3);
  for (const char* name : {"Mode_01", "Mode_02", "Mode_03"}) {
    const int v = var_named(name);
    ASSERT_GT(v, 0) << name;
    EXPECT_EQ(Vars[static_cast<size_t>(v)]->type, VECTOR);
  }
  std::vector<float> v(3 * 13);
  ASSERT_EQ(readabaqus_vect("-104", v.data(), nullptr, 0, 0.0f), 0);
  EXPECT_FLOAT_EQ(v[3 * 5], 305.0f);
  EXPECT_FLOAT_EQ(readabaqus_query_value(50, var_named("Mode_02"), 1, 0, 0, 0), 205.0f);
}

class AbaqusArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    test::prepare_abaqus_state(dir.path(), 1);
    dir.put("m.fil", results_file(test::kAbqForms[2], {{0.5, 1.0, false}, {1.5, 2.0, false}}));
    ASSERT_EQ(read_abaqus("m.fil", 1), 0);
    ASSERT_EQ(readabaqus_times(""), 0);
  }
  // The section written to a file of its own; its bytes.
  std::string save() {
    std::FILE* f = std::fopen(dir.file("a.bkup").c_str(), "wb");
    EXPECT_EQ(abaqusread_data(f, 0), 1);
    std::fclose(f);
    return test::slurp_bytes(dir.file("a.bkup"));
  }
  int restore(const std::string& bytes) {
    dir.put("r.bkup", bytes);
    std::FILE* f = std::fopen(dir.file("r.bkup").c_str(), "rb");
    const int r = abaqusread_data(f, 2);
    std::fclose(f);
    return r;
  }
  test::TempDir dir;
};

TEST_F(AbaqusArchive, RestoredStateReadsTheSameValues) {
  std::vector<float> before(3 * 13), after(3 * 13);
  ASSERT_EQ(readabaqus_vect("101", before.data(), nullptr, 1, 0.0f), 0);
  const std::string bytes = save();
  // Version, flag, side, release, two offsets, the path, label, form, two mode words.
  EXPECT_EQ(bytes.size(), 4u * 6 + 255 + 16);
  ASSERT_NE(abaqus_file, nullptr);  // the save leaves the file open for the reads after it
  abaqus_close();
  Times_offsets.clear();
  abaqus_file_form = ABQ_ASCII;
  ASSERT_EQ(restore(bytes), 1);
  EXPECT_EQ(abaqus_file_form, ABQ_BINARY);
  ASSERT_EQ(readabaqus_vect("101", after.data(), nullptr, 1, 0.0f), 0);
  EXPECT_EQ(before, after);
  EXPECT_FLOAT_EQ(after[3 * 12], 240.0f);
}

TEST_F(AbaqusArchive, OtherTypesClosedFilesAndDamagedSectionsAreHandled) {
  const std::string full = save();
  // A closed file: the version and the flag alone.
  abaqus_close();
  EXPECT_EQ(save().size(), 8u);
  // Another data type: nothing at all, either way.
  data_type = 10;
  EXPECT_EQ(save().size(), 0u);
  EXPECT_EQ(restore(""), 1);
  data_type = 8;
  // Cut-off sections and a moved results file fail without reading past what is there.
  EXPECT_EQ(restore(full.substr(0, 20)), -1);
  EXPECT_EQ(restore(full.substr(0, full.size() - 2)), -1);
  std::rename(dir.file("m.fil").c_str(), dir.file("moved.fil").c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(restore(full), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("File could not be opened!"), std::string::npos);
  EXPECT_EQ(abaqus_file, nullptr);
}

}  // namespace
}  // namespace varnix
