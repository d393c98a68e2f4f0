// The FIDAP results in-process: the scan of the steps and blocks with the variables it
// declares, whole-block reads of every step with blending, node queries through the
// cached handle, the coordinates of a free surface, failed reads, odd results sections
// and the archive section.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/calculator/values_at_steps.h"
#include "server/core/archive_frame.h"
#include "server/core/error.h"
#include "server/native/geometry_file.h"
#include "server/native/reader_families.h"
#include "server/readers/fidap/fidap_archive.h"
#include "server/readers/fidap/fidap_geometry.h"
#include "server/readers/fidap/fidap_results.h"
#include "server/readers/fidap/fidap_state.h"
#include "server/readers/fidap/fidap_values.h"
#include "server/store/active_parts.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/span_setup.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/readers/fidap_fixture.h"
#include "tests/support/client_process.h"

namespace varnix {
namespace {

using test::fidap_record;
using test::fidap_variable;
using test::FidapModel;

struct Form {
  bool crlf;
  int velocity_components;
  int con_count;
  const char* name;
};
const Form kForms[] = {{false, 3, 1, "LF_3comp_con1"},
                       {true, 3, 3, "CRLF_3comp_con3"},
                       {true, 2, 1, "CRLF_2comp_con1"},
                       {false, 2, 3, "LF_2comp_con3"}};

class FidapResults : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override { test::prepare_fidap_state(dir.path()); }
  FidapModel model(const test::ResultOptions& o = {}) {
    FidapModel m = test::grid_model(3, false, 1.0);
    m.velocity_components = GetParam().velocity_components;
    test::ResultOptions r = o;
    r.con_count = GetParam().con_count;
    test::add_results(m, r);
    return m;
  }
  int read(const FidapModel& m) {
    dir.put("m.neu", test::fidap_file(m, GetParam().crlf));
    return readfidap_geom("m.neu", 1);
  }
  std::vector<float> scalar(const char* name, int step, float fraction = 0.0f) {
    std::vector<float> v(10, -1.0f);
    EXPECT_EQ(readfidap_scal(fidap_record(name), v.data(), step, fraction), 0) << name << " " << step;
    return std::vector<float>(v.begin() + 1, v.end());
  }
  std::vector<float> vector(const char* name, int step, float fraction = 0.0f) {
    std::vector<float> v(30, -1.0f);
    EXPECT_EQ(readfidap_vect(fidap_record(name), v.data(), step, fraction), 0) << name << " " << step;
    return std::vector<float>(v.begin() + 3, v.end());
  }
  test::TempDir dir;
};

template <class F>
std::vector<float> per_node(int components, F f) {
  std::vector<float> v;
  for (int k = 1; k <= 9; ++k)
    for (int c = 0; c < components; ++c) v.push_back(static_cast<float>(f(k, c)));
  return v;
}

TEST_P(FidapResults, EveryStepOfEveryBlockArrives) {
  const FidapModel m = model();
  ASSERT_EQ(read(m), 0);
  const TSET* s = tset_of(geom_tset_ids[0]);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->nsteps, 3);
  EXPECT_EQ(std::vector<float>(s->sim_times.begin(), s->sim_times.begin() + 3), (std::vector<float>{0, 1, 2}));
  for (const char* name : {"Velocity", "Wind"}) EXPECT_EQ(var_entry(fidap_variable(name))->type, VECTOR) << name;
  for (const char* name : {"Pressure", "Temperature", "Species_1", "Species_2", "Age", "Density"})
    EXPECT_EQ(var_entry(fidap_variable(name))->type, SCALAR) << name;
  EXPECT_GT(fidap_variable("Analysis_Time"), 0);
  // Only the first step holds a density: its second-step offset stays unset.
  EXPECT_EQ(fidap_blocks[fidap_record("Density")].step2_offset, -1);
  const int mc = GetParam().velocity_components;
  const auto& nodes = m.nodes;
  for (int st = 0; st < 3; ++st) {
    SCOPED_TRACE(st);
    EXPECT_EQ(scalar("Pressure", st), per_node(1, [&](int k, int) { return test::pressure_value(nodes[k - 1], st); }));
    // Node 3's temperature of the first step has no exponent letter: it reads 0.
    EXPECT_EQ(scalar("Temperature", st),
              per_node(1, [&](int k, int) { return st == 0 && k == 3 ? 0.0 : test::temperature_value(k, st); }));
    EXPECT_EQ(scalar("Species_1", st), per_node(1, [&](int k, int) { return test::species_value(1, k, st); }));
    EXPECT_EQ(scalar("Species_2", st), per_node(1, [&](int k, int) { return test::species_value(2, k, st); }));
    EXPECT_EQ(scalar("Age", st), per_node(1, [&](int k, int) { return test::age_value(k, st); }));
    EXPECT_EQ(scalar("Density", st), per_node(1, [&](int k, int) { return test::density_value(k); }));
    EXPECT_EQ(vector("Velocity", st),
              per_node(3, [&](int k, int c) { return c < mc ? test::velocity_value(nodes[k - 1], c, st) : 0.0; }));
    EXPECT_EQ(vector("Wind", st), per_node(3, [&](int k, int c) { return c < mc ? test::wind_value(k, c, st) : 0.0; }));
  }
}

TEST_P(FidapResults, FractionsBlendTwoSteps) {
  ASSERT_EQ(read(model()), 0);
  // 0.5: half way; 0.01 and below: the step alone.
  EXPECT_EQ(scalar("Age", 1, 0.5f), per_node(1, [](int k, int) { return test::age_value(k, 1) + 2.5; }));
  EXPECT_EQ(scalar("Age", 1, 0.01f), scalar("Age", 1));
  EXPECT_EQ(vector("Wind", 0, 0.5f), per_node(3, [&](int k, int c) {
              return c < GetParam().velocity_components ? test::wind_value(k, c, 0) + 0.5 : 0.0;
            }));
  EXPECT_EQ(vector("Wind", 1, 0.01f), vector("Wind", 1));
}

TEST_P(FidapResults, NodeQueriesAgreeWithTheBlockReads) {
  ASSERT_EQ(read(model()), 0);
  int was_open = -1;
  ASSERT_NE(fidap_open_cached(&was_open), nullptr);
  EXPECT_EQ(was_open, 0);
  ASSERT_NE(fidap_open_cached(&was_open), nullptr);
  EXPECT_EQ(was_open, 1);
  const int mc = GetParam().velocity_components;
  for (int st = 0; st < 3; ++st) {
    // Node 5 is the last field of the first line, node 6 the first of the next.
    const std::vector<float> age = scalar("Age", st);
    for (int n = 1; n <= 9; ++n)
      EXPECT_EQ(get_fidap_node_value(n, fidap_variable("Age"), 0, 0, 0, st), age[n - 1]) << n;
    // Vector components straddle line ends (node 2's third is the sixth field).
    const std::vector<float> wind = vector("Wind", st);
    for (int n = 1; n <= 9; ++n) {
      const float* w = &wind[static_cast<size_t>(3 * (n - 1))];
      const int v = fidap_variable("Wind");
      EXPECT_EQ(get_fidap_node_value(n, v, 1, 0, 0, st), w[0]) << n;
      EXPECT_EQ(get_fidap_node_value(n, v, 0, 1, 0, st), w[1]) << n;
      EXPECT_EQ(get_fidap_node_value(n, v, 0, 0, 1, st), mc == 3 ? w[2] : 0.0f) << n;
      EXPECT_FLOAT_EQ(get_fidap_node_value(n, v, 0, 0, 0, st), std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2])) << n;
    }
  }
  // The reader family's call by part: node 1 of "wall" is the grid's node 4, read through
  // the kept handle; a node outside the part is refused.
  const ReaderFamily& family = reader_family(DATA_TYPE_FIDAP);
  ASSERT_NE(family.node_value, nullptr);
  float q = 0.0f;
  ASSERT_EQ(family.node_value(part_slot(2), 1, fidap_variable("Age"), 0, 0, 0, 0, 1, &q), 0);
  EXPECT_EQ(q, scalar("Age", 1)[3]);
  EXPECT_NE(family.node_value(part_slot(2), 7, fidap_variable("Age"), 0, 0, 0, 0, 1, &q), 0);
  // What cannot be read is undefined, not 0.
  EXPECT_EQ(get_fidap_node_value(0, fidap_variable("Age"), 0, 0, 0, 0), undef_value);
  EXPECT_EQ(get_fidap_node_value(10, fidap_variable("Age"), 0, 0, 0, 0), undef_value);
  EXPECT_EQ(get_fidap_node_value(1, fidap_variable("Analysis_Time"), 0, 0, 0, 0), undef_value);
  fidap_close_cached(1);
  EXPECT_EQ(get_fidap_node_value(1, fidap_variable("Age"), 0, 0, 0, 0), undef_value);
  // With no handle kept, the family's call opens the file for itself and closes it again.
  ASSERT_EQ(family.node_value(part_slot(1), 2, fidap_variable("Age"), 0, 0, 0, 0, 0, &q), 0);
  EXPECT_EQ(q, scalar("Age", 0)[1]);
  EXPECT_EQ(fidap_cached_file, nullptr);
  // A file cut inside the last step's Age.
  const std::string whole = test::slurp(dir.file("m.neu"));
  dir.put("m.neu", whole.substr(0, whole.rfind("SCALAR Age") + 30));
  ASSERT_NE(fidap_open_cached(&was_open), nullptr);
  EXPECT_EQ(get_fidap_node_value(9, fidap_variable("Age"), 0, 0, 0, 2), undef_value);
  fidap_close_cached(1);
}

// An equation's values at another step come through the kept results file: a set of
// time operands opens it when no query holds it and closes it once at its end, and
// leaves it open when it was open before.
TEST_P(FidapResults, TimeOperandsLeaveTheKeptFileAsTheyFoundIt) {
  ASSERT_EQ(read(model()), 0);
  ASSERT_EQ(init_tset_spans(), 0);
  set_active_time_backside(0.0f);
  const int age = fidap_variable("Age");
  const int slot = part_slot(2);
  ASSERT_GT(inpvar_alloc(slot, 0, age, PER_NODE, 1), 0);
  const float want = scalar("Age", 2)[3];  // node 1 of "wall" is the grid's node 4
  for (bool open_before : {false, true}) {
    SCOPED_TRACE(open_before);
    int was_open = 0;
    if (open_before) {
      ASSERT_NE(fidap_open_cached(&was_open), nullptr);
    }
    ASSERT_EQ(nvc_pointer_init(2), 0);
    ASSERT_EQ(nvc_open_files(0, SCALAR, age, 2), 0);
    ASSERT_EQ(nvc_open_files(1, SCALAR, age, 1), 0);
    float x = 0.0f;
    ASSERT_EQ(nvc_pointer_getvalue(0, slot, 1, 0, 0, &x), 0);
    EXPECT_EQ(x, want);
    EXPECT_NE(nvc_pointer_getvalue(0, slot, 7, 0, 0, &x), 0);  // not a node of the part
    nvc_close_files();
    EXPECT_EQ(fidap_cached_file != nullptr, open_before);
    fidap_close_cached(1);
  }
}

TEST_P(FidapResults, FreeSurfaceMovesTheParts) {
  FidapModel m = model({1, true, true});
  m.free_surface = 1;
  ASSERT_EQ(read(m), 0);
  EXPECT_EQ(Geom_change, COORD_CHANGE);
  auto x_of = [](int number, int i) { return part_at(part_slot(number))->coords[0][static_cast<size_t>(i)]; };
  auto y_of = [](int number, int i) { return part_at(part_slot(number))->coords[1][static_cast<size_t>(i)]; };
  // At "read geom" the parts take step 0's coordinates (node 1 of each part: x 0, y 0 and 1).
  EXPECT_EQ(x_of(1, 1), 0.5f);
  EXPECT_EQ(y_of(2, 1), 1.0f);
  // Step 1.5: the blend of steps 1 and 2, but not for an inactive part, a periodic copy or
  // a part already of this step.
  set_tspan_cur_step(0, 0, 1.5f);
  PART* wall = part_at(part_slot(2));
  wall->periodic_info.instance = 1;
  ASSERT_EQ(update_fidap_coords(1, 0.5f), 0);
  EXPECT_EQ(x_of(1, 1), 2.0f);
  EXPECT_EQ(y_of(1, 1), 3.0f);
  EXPECT_EQ(part_at(part_slot(1))->geom_time, 1.5f);
  EXPECT_EQ(y_of(2, 1), 1.0f);
  wall->periodic_info.instance = 0;
  active_parts[2] = 0;
  ASSERT_EQ(update_fidap_coords(1, 0.5f), 0);
  EXPECT_EQ(y_of(2, 1), 1.0f);
  active_parts[2] = 1;
  part_at(part_slot(1))->coords.writable()[0][1] = 99.0f;
  const int slots[] = {part_slot(2), part_slot(1)};
  ASSERT_EQ(update_fidap_coords_by_parts(1, slots, 1, 0.5f), 0);
  EXPECT_EQ(y_of(2, 1), 4.0f);
  EXPECT_EQ(x_of(1, 1), 99.0f);
  EXPECT_EQ(model_extents[3], 5.0f);
  // Without the flag a coordinates block leaves the geometry alone.
  test::prepare_fidap_state(dir.path());
  m.free_surface = 0;
  ASSERT_EQ(read(m), 0);
  EXPECT_EQ(Geom_change, NO_CHANGE);
  EXPECT_EQ(x_of(1, 1), 0.0f);
}

TEST_P(FidapResults, FailedReadsReportTheirStatus) {
  ASSERT_EQ(read(model()), 0);
  std::vector<float> v(30, 0.0f);
  EXPECT_EQ(readfidap_scal(FIDAP_MAX_BLOCKS, v.data(), 0, 0.0f), 3);
  EXPECT_EQ(readfidap_scal(fidap_record("Wind"), v.data(), 0, 0.0f), 3);
  const std::string whole = test::slurp(dir.file("m.neu"));
  dir.put("m.neu", whole.substr(0, whole.rfind("SCALAR Age") + 30));
  EXPECT_EQ(readfidap_scal(fidap_record("Age"), v.data(), 2, 0.0f), 3);
  EXPECT_EQ(readfidap_vect(fidap_record("Wind"), v.data(), 2, 0.0f), 3);
  EXPECT_EQ(readfidap_scal(fidap_record("Age"), v.data(), 1, 0.5f), 3);
  std::remove(dir.file("m.neu").c_str());
  EXPECT_EQ(readfidap_scal(fidap_record("Age"), v.data(), 0, 0.0f), 2);
  EXPECT_EQ(readfidap_vect(fidap_record("Wind"), v.data(), 0, 0.0f), -1);
  EXPECT_NE(update_fidap_coords(0, 0.0f), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, FidapResults, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

class FidapSections : public ::testing::Test {
 protected:
  void SetUp() override { test::prepare_fidap_state(dir.path()); }
  test::TempDir dir;
};

TEST_F(FidapSections, OddResultsSections) {
  // One step: every read takes it.
  FidapModel one = test::grid_model();
  test::add_results(one);
  one.steps.resize(1);
  dir.put("m.neu", test::fidap_file(one, false));
  ASSERT_EQ(readfidap_geom("m.neu", 1), 0);
  EXPECT_EQ(tset_of(geom_tset_ids[0])->nsteps, 1);
  EXPECT_EQ(fidap_blocks[fidap_record("Age")].step2_offset, -1);
  EXPECT_EQ(fidap_variable("Analysis_Time"), -1);
  std::vector<float> v(10);
  ASSERT_EQ(readfidap_scal(fidap_record("Age"), v.data(), 2, 0.0f), 0);
  EXPECT_EQ(v[9], static_cast<float>(test::age_value(9, 0)));

  // No step line: one step at time 0, no variables.
  test::prepare_fidap_state(dir.path());
  FidapModel none = test::grid_model();
  dir.put("m.neu", test::fidap_file(none, false) + "NOTHING HERE\n");
  ASSERT_EQ(readfidap_geom("m.neu", 1), 0);
  EXPECT_EQ(tset_of(geom_tset_ids[0])->nsteps, 1);
  EXPECT_EQ(tset_of(geom_tset_ids[0])->sim_times[0], 0.0f);
  EXPECT_EQ(Vsum.numvars, 0);

  // 101 blocks: the table keeps the first 100, the read goes on.
  test::prepare_fidap_state(dir.path());
  FidapModel many = test::grid_model();
  many.steps.resize(1);
  for (int b = 0; b < 101; ++b)
    many.steps[0].blocks.push_back(test::block("SCALAR S" + std::to_string(b), {std::vector<double>(9, b + 0.5)}));
  dir.put("m.neu", test::fidap_file(many, false));
  testing::internal::CaptureStdout();
  EXPECT_EQ(readfidap_geom("m.neu", 1), 0);
  std::fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("More than 100 blocks"), std::string::npos);
  EXPECT_GT(fidap_variable("S99"), 0);
  EXPECT_EQ(fidap_variable("S100"), -1);
  ASSERT_EQ(readfidap_scal(fidap_record("S99"), v.data(), 0, 0.0f), 0);
  EXPECT_EQ(v[1], 99.5f);

  // A velocity component count far beyond what the file holds: the scan passes over the
  // block, and its read is refused before the count sizes anything.
  test::prepare_fidap_state(dir.path());
  FidapModel wide = test::grid_model();
  test::add_results(wide);
  std::string text = test::fidap_file(wide, false);
  size_t counts = 0;
  for (int l = 0; l < 6; ++l) counts = text.find('\n', counts) + 1;
  text.replace(counts - 16, 15, "        1000000");
  dir.put("m.neu", text);
  ASSERT_EQ(readfidap_geom("m.neu", 1), 0);
  EXPECT_EQ(fidap_nvel_comps, 1000000);
  std::vector<float> records(30);
  EXPECT_EQ(readfidap_vect(fidap_record("Velocity"), records.data(), 0, 0.0f), 3);

  // An unknown block: the scan fails, the parts stay.
  test::prepare_fidap_state(dir.path());
  FidapModel odd = test::grid_model();
  test::add_results(odd);
  odd.steps[0].blocks.insert(odd.steps[0].blocks.begin() + 1, test::block("WHATEVER", {std::vector<double>(9, 1.0)}));
  dir.put("m.neu", test::fidap_file(odd, false));
  testing::internal::CaptureStdout();
  EXPECT_EQ(readfidap_geom("m.neu", 1), 3);
  std::fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Unknown block in the FIDAP results: WHATEVER"),
            std::string::npos);
  EXPECT_EQ(part_count, 2);
  EXPECT_EQ(fidap_loaded, 1);
}

TEST_F(FidapSections, BlocksOfFewerThanFiveValuesInEitherLineEnd) {
  // One triangle: every block is one partial line, whose end is measured where its data
  // ends; the coordinates' sub-blocks follow each other line by line.
  FidapModel m;
  for (int k = 1; k <= 3; ++k)
    m.nodes.push_back({10L * k, static_cast<double>(k), static_cast<double>(k % 2), 0.5 * k});
  m.groups.push_back({3, 2, "fluid", {{10, 20, 30}}, 1});
  m.free_surface = 1;
  test::ResultOptions o;
  o.coordinates = true;
  test::add_results(m, o);
  for (const bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CR LF" : "LF");
    test::prepare_fidap_state(dir.path());
    dir.put("m.neu", test::fidap_file(m, crlf));
    ASSERT_EQ(readfidap_geom("m.neu", 1), 0);
    std::vector<float> v(4);
    ASSERT_EQ(readfidap_scal(fidap_record("Age"), v.data(), 2, 0.0f), 0);
    EXPECT_EQ(v[3], static_cast<float>(test::age_value(3, 2)));
    const PART* p = part_at(part_slot(1));
    ASSERT_NE(p, nullptr);
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(p->coords[c][3], static_cast<float>(test::moved_coordinate(m.nodes[2], c, 0))) << c;
    set_tspan_cur_step(0, 0, 2.0f);
    ASSERT_EQ(update_fidap_coords(2, 0.0f), 0);
    EXPECT_EQ(p->coords[0][3], static_cast<float>(test::moved_coordinate(m.nodes[2], 0, 2)));
    int was_open = 0;
    ASSERT_NE(fidap_open_cached(&was_open), nullptr);
    EXPECT_EQ(get_fidap_node_value(3, fidap_variable("Age"), 0, 0, 0, 2), v[3]);
    fidap_close_cached(1);
  }
}

// The section as bytes, written by a save.
std::string saved_section() {
  std::FILE* f = std::tmpfile();
  EXPECT_EQ(fidapread_data(f, BACKUP_SAVE), 1);
  std::string bytes(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  return bytes;
}

int restore_from(const std::string& bytes) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  const int r = fidapread_data(f, BACKUP_RESTORE);
  std::fclose(f);
  return r;
}

TEST_F(FidapSections, ArchiveKeepsWhatTheValueReadsNeed) {
  FidapModel m = test::grid_model();
  test::add_results(m);
  dir.put("m.neu", test::fidap_file(m, true));
  ASSERT_EQ(readfidap_geom("m.neu", 1), 0);
  const int age = fidap_record("Age");
  std::vector<float> want(10), got(10);
  ASSERT_EQ(readfidap_scal(age, want.data(), 2, 0.0f), 0);
  const std::string bytes = saved_section();
  // Version, loaded, 5 + 4 ints, 100 records of 96 bytes, the path.
  ASSERT_EQ(bytes.size(), 4u + 4 + 36 + 9600 + 255);
  const FidapBlock kept = fidap_blocks[age];

  // Damaged sections are refused and change nothing.
  auto at = [&](size_t off, int32_t value) {
    std::string b = bytes;
    std::memcpy(b.data() + off, &value, 4);
    return b;
  };
  const size_t table = 44, record = table + static_cast<size_t>(age) * 96;
  const std::string damaged[] = {
      at(8, 0),              // no nodes
      at(24, 7),             // coordinate directions
      at(28, -5),            // results start
      at(record, 12),        // block kind
      at(record + 92, -40),  // first step offset
      bytes.substr(0, bytes.size() - 10),
      bytes.substr(0, table + 255) + std::string(bytes.size() - table - 255, '\0'),
  };
  fidap_blocks[age].step1_offset = 12345;
  for (const std::string& d : damaged) {
    EXPECT_EQ(restore_from(d), -1);
    EXPECT_EQ(fidap_blocks[age].step1_offset, 12345);
  }
  std::string moved = bytes;
  std::memcpy(moved.data() + bytes.size() - 255, "/no/such/file", 14);
  EXPECT_EQ(restore_from(moved), -1);

  // A fresh module restored from the section reads the same values, the file unscanned.
  fidap_reset();
  ASSERT_EQ(restore_from(bytes), 1);
  EXPECT_EQ(fidap_loaded, 1);
  EXPECT_EQ(fidap_blocks[age].step1_offset, kept.step1_offset);
  EXPECT_EQ(fidap_blocks[age].step2_offset, kept.step2_offset);
  ASSERT_EQ(readfidap_scal(age, got.data(), 2, 0.0f), 0);
  EXPECT_EQ(got, want);

  // Nothing loaded: the version and a 0. Another data type: nothing at all.
  fidap_loaded = 0;
  EXPECT_EQ(saved_section().size(), 8u);
  data_type = DATA_TYPE_ABAQUS;
  EXPECT_EQ(saved_section().size(), 0u);
  data_type = DATA_TYPE_FIDAP;
  // An offset the section's words cannot hold fails the save.
  fidap_loaded = 1;
  fidap_results_start = int64_t{1} << 33;
  std::FILE* f = std::tmpfile();
  EXPECT_EQ(fidapread_data(f, BACKUP_SAVE), -1);
  std::fclose(f);
}

}  // namespace
}  // namespace varnix
