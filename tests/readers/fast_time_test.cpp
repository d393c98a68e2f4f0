// The FAST reader over time: the value at one node for another step (the two steps asked
// last kept for the other nodes), the moving coordinates of a grid whose every step has
// its own file, and the archive section with a whole "data backup" restored into a fresh
// server.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/calculator/values_at_steps.h"
#include "server/core/archive_frame.h"
#include "server/native/geometry_file.h"
#include "server/native/reader_families.h"
#include "server/readers/fast/fast_archive.h"
#include "server/readers/fast/fast_coords.h"
#include "server/readers/fast/fast_results.h"
#include "server/readers/fast/fast_values.h"
#include "server/results/values_at_time.h"
#include "server/store/active_parts.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"
#include "tests/readers/fast_fixture.h"
#include "tests/support/section_file.h"

namespace varnix {
namespace {

using test::FastModel;
using test::FastValues;
using test::FileForm;

// Three steps of the cube in C binary; step s moves every node by 2 s along x.
class FastTime : public ::testing::Test, protected test::FastFrame {
 protected:
  void SetUp() override {
    start();
    set_all_parts_active();
    set_tspan_cur_step(0, 0, 0.0f);
    for (int s = 0; s < 3; ++s) {
      const std::string n = "00" + std::to_string(s);
      FastValues q;
      q.shift = 100.0f * static_cast<float>(s);
      dir_.put("sol." + n, q.bytes(FileForm::CBinary));
      FastModel m;
      for (float& x : m.x) x += 2.0f * static_cast<float>(s);
      dir_.put("grid." + n, m.bytes(FileForm::CBinary));
    }
  }
  void TearDown() override { test::reset_all_state(); }

  void load(const char* description) {
    dir_.put("cube.res", description);
    const std::vector<int> got = read_geom_of(dir_.file("grid.000"), "cube.res");
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.back(), 0) << out_;
    ASSERT_EQ(read_result_of("cube.res")[1], 0) << out_;
  }
  static float query(int number, int node, int v, std::array<float, 3> d, int step) {
    float value = -7.0f;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int r = fastuns_query_value(part_slot(number), node, v, 0, d[0], d[1], d[2], step, &value);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return r == 0 ? value : -99.0f;
  }
  static float x_of(int number, int node) {
    return (*part_at(part_slot(number))->coords)[0][static_cast<size_t>(node)];
  }
};

constexpr const char* kVectorSteps = "2 1 0\n3\n0 1 2\n0 1\nsol.*** S 1 p\nsol.*** S 2 q\nsol.*** S 1 2 3 u\n";
constexpr const char* kMovingSteps = "1 0 2\n3\n0 1 2\n0 1\ngrid.***\nsol.*** S 1 p\n";

TEST_F(FastTime, QueryValueAtAnotherStep) {
  load(kVectorSteps);
  const int p = test::fast_var_named("p"), u = test::fast_var_named("u");
  set_tspan_cur_step(0, 0, 0.5f);
  // Part 5 ("Tri_tag 5", file nodes 1 4 5 8): its node 2 is file node 4.
  const float x = FastValues::value(1, 4, 100), y = FastValues::value(2, 4, 100), z = FastValues::value(3, 4, 100);
  EXPECT_FLOAT_EQ(query(5, 2, u, {0, 0, 0}, 1), std::sqrt(x * x + y * y + z * z));
  EXPECT_EQ(query(5, 2, u, {0, 1, 0}, 1), y);
  EXPECT_FLOAT_EQ(query(5, 2, u, {0.5f, 0.5f, 0}, 1), 0.5f * (x + y));
  EXPECT_EQ(query(5, 2, p, {0, 0, 0}, 2), FastValues::value(1, 4, 200));
  // The current step is the one it was.
  EXPECT_EQ(get_tspan_cur_step(0, 0), 0.5f);
  // The values of the step asked last stay: another node of it reads no file.
  std::remove(dir_.file("sol.002").c_str());
  EXPECT_EQ(query(1, 8, p, {0, 0, 0}, 2), FastValues::value(1, 8, 200));
  // Another variable must read the file, which is gone: the undefined value.
  EXPECT_EQ(query(1, 8, test::fast_var_named("q"), {0, 0, 0}, 2), undef_value);
  // "read result" drops the kept values (the missing file is reported and passed over).
  ASSERT_EQ(read_result_of("cube.res")[1], 0);
  EXPECT_NE(out_.find("Can not open the solution file"), std::string::npos) << out_;
  EXPECT_EQ(query(1, 8, p, {0, 0, 0}, 2), undef_value);
  // A node outside the part.
  float value = 0.0f;
  testing::internal::CaptureStderr();
  EXPECT_EQ(fastuns_query_value(part_slot(5), 5, p, 0, 0, 0, 0, 0, &value), ERR_BAD_PART);
  EXPECT_EQ(fastuns_query_value(part_slot(5), 0, p, 0, 0, 0, 0, 0, &value), ERR_BAD_PART);
  testing::internal::GetCapturedStderr();
  // The calculator's time operand opens the step's file, or finds none.
  std::FILE* f = fastuns_open_var_file(p, 1);
  EXPECT_NE(f, nullptr);
  if (f != nullptr) std::fclose(f);
  EXPECT_EQ(fastuns_open_var_file(p, 2), nullptr);
}

// A time between two steps asks both steps node by node in turn: both stay kept, so that
// neither file is read again, and a third step gives up the one asked for least recently.
TEST_F(FastTime, QueryKeepsTheTwoStepsAskedLast) {
  load(kVectorSteps);
  const int p = test::fast_var_named("p");
  const PART* whole = part_at(part_slot(1));
  ASSERT_NE(whole, nullptr);
  auto expect_nodes = [&](std::initializer_list<int> steps, const char* when) {
    for (int i = 1; i <= whole->nnode; ++i) {
      const int g = whole->fnode_map[static_cast<size_t>(i)];
      for (int s : steps)
        EXPECT_EQ(query(1, i, p, {0, 0, 0}, s), FastValues::value(1, g, 100.0f * static_cast<float>(s)))
            << when << ": node " << i << " step " << s;
    }
  };
  expect_nodes({1, 2}, "read");
  std::remove(dir_.file("sol.001").c_str());
  std::remove(dir_.file("sol.002").c_str());
  expect_nodes({1, 2}, "kept");
  // Step 0 takes the entry of step 1, the one not asked for last.
  expect_nodes({0, 2}, "third step");
  EXPECT_EQ(query(1, 1, p, {0, 0, 0}, 1), undef_value);
}

// The values of a run of nodes asked at once are those that the nodes asked one by one give,
// bit for bit: read as one run of the block (part 1 holds the grid's nodes in order; in
// part 5, file nodes 1 4 5 8, its nodes 2 and 3 are a run again), taken from the kept step
// (the rest of part 5, and every vector), or, for a family without its own batch read,
// asked node by node. A node outside the part, and a step without a file, give the
// undefined value as the single read does.
TEST_F(FastTime, NodeValuesOfARunAreTheSingleReadsOwn) {
  load(kVectorSteps);
  const ReaderFamily& fast = reader_family(DATA_TYPE_FASTUNS);
  ASSERT_NE(fast.node_values, nullptr);
  ReaderFamily looped = fast;
  looped.node_values = nullptr;
  const int nodes = part_at(part_slot(1))->nnode;
  ASSERT_TRUE(part_at(part_slot(1))->fnode_map_identity);
  for (int i = 1; i <= nodes; ++i) ASSERT_EQ(part_at(part_slot(1))->fnode_map[static_cast<size_t>(i)], i);
  struct Case {
    int number, first, count;
    const char* var;
    std::array<float, 3> d;
  };
  const Case cases[] = {
      {1, 1, nodes, "p", {0, 0, 0}}, {1, 3, 4, "q", {0, 0, 0}},     {5, 1, 4, "p", {0, 0, 0}},
      {1, 1, nodes, "u", {0, 0, 0}}, {5, 2, 3, "u", {0, 1, 0.5f}},  {5, 3, 3, "p", {0, 0, 0}},
      {5, 0, 2, "q", {0, 0, 0}},     {1, nodes, 2, "p", {0, 0, 0}}, {5, 2, 2, "p", {0, 0, 0}},
  };
  auto bits = [](const std::vector<float>& v) {
    std::vector<uint32_t> b;
    for (float x : v) b.push_back(std::bit_cast<uint32_t>(x));
    return b;
  };
  // Step 3 has no file.
  for (int step : {0, 1, 2, 3}) {
    for (const Case& c : cases) {
      const int slot = part_slot(c.number), v = test::fast_var_named(c.var);
      const std::string what = std::string(c.var) + " of part " + std::to_string(c.number) + " from node " +
                               std::to_string(c.first) + " at step " + std::to_string(step);
      std::vector<float> single(static_cast<size_t>(c.count)), fresh(single.size()), kept(single.size()),
          each(single.size());
      testing::internal::CaptureStderr();
      testing::internal::CaptureStdout();
      // First with nothing kept, then after the single reads kept their steps.
      fastuns_query_reset();
      const int fresh_status =
          family_node_values(fast, slot, c.first, c.count, v, 0, c.d[0], c.d[1], c.d[2], step, fresh.data());
      bool any_failed = false;
      for (int k = 0; k < c.count; ++k)
        any_failed |= fastuns_query_value(slot, c.first + k, v, 0, c.d[0], c.d[1], c.d[2], step,
                                          &single[static_cast<size_t>(k)]) != 0;
      const int kept_status =
          family_node_values(fast, slot, c.first, c.count, v, 0, c.d[0], c.d[1], c.d[2], step, kept.data());
      const int each_status =
          family_node_values(looped, slot, c.first, c.count, v, 0, c.d[0], c.d[1], c.d[2], step, each.data());
      testing::internal::GetCapturedStdout();
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(bits(fresh), bits(single)) << what;
      EXPECT_EQ(bits(kept), bits(single)) << what;
      EXPECT_EQ(bits(each), bits(single)) << what;
      for (int status : {fresh_status, kept_status, each_status}) EXPECT_EQ(status != 0, any_failed) << what;
      EXPECT_EQ(any_failed, c.first < 1 || c.first + c.count - 1 > part_at(slot)->nnode) << what;
      if (c.first >= 1) {
        if (step == 3) EXPECT_EQ(single[0], undef_value) << what;
        else EXPECT_NE(single[0], undef_value) << what;
      }
    }
  }
  // Between two steps the run blends each node as a single query does; the current step
  // stays where it was.
  const int p = test::fast_var_named("p"), u = test::fast_var_named("u");
  for (int v : {p, u}) {
    for (float t : {0.0f, 1.3f, 1.005f, 2.0f, 2.5f}) {
      testing::internal::CaptureStdout();
      std::vector<float> run(static_cast<size_t>(nodes)), single(run.size());
      const int r = grab_node_values(part_slot(1), 1, nodes, v, 0, 0, 0, 0, t, run.data());
      for (int i = 1; i <= nodes; ++i)
        EXPECT_EQ(grab_node_value(part_slot(1), i, v, 0, 0, 0, 0, t, &single[static_cast<size_t>(i - 1)]), r);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(bits(run), bits(single)) << "variable " << v << " at " << t;
    }
  }
  EXPECT_EQ(get_tspan_cur_step(0, 0), 0.0f);
}

// A run read straight from the scalar's block, in every form and byte order: the values of
// its own nodes alone, the block's first and last nodes included.
TEST_F(FastTime, NodeValuesOfARunInEveryForm) {
  for (const test::FastForm& c : test::kFastForms) {
    SCOPED_TRACE(static_cast<int>(c.form) * 2 + c.foreign);
    start();
    set_all_parts_active();
    for (int s = 0; s < 3; ++s) {
      FastValues q;
      q.shift = 100.0f * static_cast<float>(s);
      dir_.put("sol.00" + std::to_string(s), q.bytes(c.form, c.foreign));
    }
    dir_.put("grid.000", FastModel{}.bytes(c.form, c.foreign));
    swap_bytes = c.foreign ? 1 : 0;
    load(kVectorSteps);
    for (const char* name : {"p", "q"}) {
      const int v = test::fast_var_named(name), block = name[0] == 'p' ? 1 : 2;
      for (int step = 0; step < 3; ++step) {
        for (const std::array<int, 2> run : {std::array<int, 2>{1, 8}, std::array<int, 2>{3, 4}, {8, 1}}) {
          std::vector<float> got(static_cast<size_t>(run[1]), -7.0f), want;
          for (int k = 0; k < run[1]; ++k)
            want.push_back(FastValues::value(block, run[0] + k, 100.0f * static_cast<float>(step)));
          fastuns_query_reset();
          testing::internal::CaptureStdout();
          const int r = fastuns_query_values(part_slot(1), run[0], run[1], v, 0, 0, 0, 0, step, got.data());
          testing::internal::GetCapturedStdout();
          EXPECT_EQ(r, 0);
          EXPECT_EQ(got, want) << name << " at step " << step << " from node " << run[0];
        }
      }
    }
  }
}

// An equation's time operand on a FAST data set opens its step's file when the set is made,
// so that a step whose file is gone is refused there and not read as a value.
TEST_F(FastTime, TimeOperandsOpenTheirStepFile) {
  load(kVectorSteps);
  const int p = test::fast_var_named("p");
  std::remove(dir_.file("sol.002").c_str());
  ASSERT_EQ(nvc_pointer_init(2), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(nvc_open_files(0, SCALAR, p, 1), 0);
  EXPECT_EQ(nvc_open_files(1, SCALAR, p, 2), 2);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Can't open the variable file"), std::string::npos);
  nvc_close_files();
}

TEST_F(FastTime, MovingCoordinatesBlendAndWidenTheExtents) {
  load(kMovingSteps);
  ASSERT_EQ(Geom_change, COORD_CHANGE);
  EXPECT_EQ(fastuns_coords_alloc, 1);
  // Half way from step 0 to step 1: file node 1 (x 0 and 2) lies at 1.
  set_tspan_cur_step(0, 0, 0.5f);
  ASSERT_EQ(update_fastuns_coords(1, 0, nullptr, 0, 0.5f), 0);
  EXPECT_EQ(x_of(1, 1), 1.0f);
  EXPECT_EQ(part_at(part_slot(1))->geom_time, 0.5f);
  EXPECT_EQ(model_extents[1], 2.0f);
  // An inactive part keeps its coordinates; the extents never shrink.
  active_parts[2] = 0;
  set_tspan_cur_step(0, 0, 2.0f);
  ASSERT_EQ(update_fastuns_coords(1, 0, nullptr, 2, 0.0f), 0);
  EXPECT_EQ(x_of(1, 1), 4.0f);
  EXPECT_EQ(x_of(2, 1), 1.0f);
  EXPECT_EQ(model_extents[0], 0.0f);
  EXPECT_EQ(model_extents[1], 5.0f);
  // Listed slots only; then back to step 0.
  active_parts[2] = 1;
  set_tspan_cur_step(0, 0, 0.0f);
  const int slots[1] = {part_slot(2)};
  ASSERT_EQ(update_fastuns_coords(0, 1, slots, 0, 0.0f), 0);
  EXPECT_EQ(x_of(2, 1), 0.0f);
  EXPECT_EQ(x_of(1, 1), 4.0f);
}

TEST_F(FastTime, StepGridsThatCannotBeHadChangeNothing) {
  load(kMovingSteps);
  FastModel more;
  more.x.push_back(9);
  more.y.push_back(9);
  more.z.push_back(9);
  dir_.put("grid.001", more.bytes(FileForm::CBinary));
  std::remove(dir_.file("grid.002").c_str());
  const std::vector<float> x(Xcoord.begin(), Xcoord.end());
  for (int step : {1, 2}) {
    SCOPED_TRACE(step);
    set_tspan_cur_step(0, 0, static_cast<float>(step));
    testing::internal::CaptureStdout();
    EXPECT_EQ(update_fastuns_coords(1, 0, nullptr, step, 0.0f), 7);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(x_of(1, 1), 0.0f);
    EXPECT_EQ(part_at(part_slot(1))->geom_time, 0.0f);
    EXPECT_EQ(std::vector<float>(Xcoord.begin(), Xcoord.end()), x);
  }
  // The next step's file is the one that fails.
  set_tspan_cur_step(0, 0, 0.5f);
  testing::internal::CaptureStdout();
  EXPECT_EQ(update_fastuns_coords(1, 0, nullptr, 0, 0.5f), 7);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(part_at(part_slot(1))->geom_time, 0.0f);
}

TEST_F(FastTime, ArchiveSectionBytesAndTheirRestore) {
  load(kMovingSteps);
  free_stream_header = FreeStreamHeader{0.8f, 2.5f, 1000000.7f, 1.25f};
  const int p = test::fast_var_named("p");
  test::SectionFile s;
  ASSERT_EQ(fastunsread_data(s.f, BACKUP_SAVE), 1);
  constexpr long kFixed = 4 + 44 + 2 * 76500 + 4 + 2 * 600 + 1200 + 3600;
  EXPECT_EQ(s.size(), kFixed + 3 * 8 * 4);
  const std::vector<unsigned char> good = s.bytes();
  int32_t rec[11];
  std::memcpy(rec, good.data() + 4, sizeof rec);
  EXPECT_EQ((std::vector<int32_t>{rec[0], rec[1], rec[3], rec[4], rec[5]}),
            (std::vector<int32_t>{FAST_CBIN, 8, 1, 6, 5}));
  EXPECT_EQ(std::bit_cast<float>(rec[9]), 1000000.7f);

  // Restored over a module that forgot everything.
  const std::vector<float> x(Xcoord.begin(), Xcoord.end());
  fastuns_results_reset();
  fastuns_grid_reset();
  free_stream_header = FreeStreamHeader{};
  std::rewind(s.f);
  ASSERT_EQ(fastunsread_data(s.f, BACKUP_RESTORE), 1);
  EXPECT_EQ(fastuns_nnodes, 8);
  EXPECT_EQ(fastuns_form, FAST_CBIN);
  EXPECT_EQ(std::vector<float>(Xcoord.begin(), Xcoord.end()), x);
  EXPECT_EQ(free_stream_header.fsmach, 0.8f);
  EXPECT_EQ(free_stream_header.alpha, 2.5f);
  EXPECT_EQ(free_stream_header.re, 1000000.7f);
  EXPECT_EQ(free_stream_header.time, 1.25f);
  EXPECT_STREQ(fastuns_scal_file[static_cast<size_t>(p)].data(), "sol.***");
  std::vector<float> values(9, 0.0f);
  char d[82];
  ASSERT_EQ(readfastuns_scal(std::to_string(p).c_str(), values.data(), d, 1, 0.0f), 0);
  EXPECT_EQ(values[8], FastValues::value(1, 8, 100));

  // A connectivity change makes the connectivity anew, empty.
  set_geometry_change(CONN_CHANGE);
  std::rewind(s.f);
  ASSERT_EQ(fastunsread_data(s.f, BACKUP_RESTORE), 1);
  EXPECT_EQ(Tri_info.size(), 18u);
  EXPECT_EQ(Tri_tags.size(), 6u);
  EXPECT_EQ(Tet_info.size(), 20u);
  EXPECT_GE(temp_arrays.flint.size(), 9u);
  set_geometry_change(COORD_CHANGE);

  // Sections that do not fit are refused before anything changes.
  struct Case {
    const char* what;
    size_t cut;
    int word;
    int32_t value;
  };
  const Case cases[] = {{"cut inside the coordinates", good.size() - 4, -1, 0},
                        {"node count past the section", 0, 1, 1 << 20},
                        {"node count -1", 0, 1, -1},
                        {"triangle count -1", 0, 4, -1},
                        {"form 3", 0, 0, 3}};
  for (const Case& c : cases) {
    std::vector<unsigned char> b = good;
    if (c.word >= 0) std::memcpy(&b[4 + 4 * static_cast<size_t>(c.word)], &c.value, 4);
    if (c.cut != 0) b.resize(c.cut);
    s.replace(b);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fastunsread_data(s.f, BACKUP_RESTORE), -1) << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fastuns_nnodes, 8) << c.what;
    EXPECT_EQ(Xcoord.size(), 9u) << c.what;
  }

  // Without moving coordinates none are kept; another data type writes nothing.
  test::reset_all_state();
  SetUp();
  load("1 0 0\n1\n0.0\nsol.*** S 1 p\n");
  test::SectionFile fixed;
  ASSERT_EQ(fastunsread_data(fixed.f, BACKUP_SAVE), 1);
  EXPECT_EQ(fixed.size(), kFixed);
  select_data_type(DATA_TYPE_ESTET);
  test::SectionFile other;
  ASSERT_EQ(fastunsread_data(other.f, BACKUP_SAVE), 1);
  EXPECT_EQ(other.size(), 0);
}

}  // namespace
}  // namespace varnix
