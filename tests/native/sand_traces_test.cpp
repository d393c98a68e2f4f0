// The sand-trace readers: the largest particle id over all steps, and every particle of a
// step with its measured scalar and vector values, read in lockstep, in every file form.
#include "server/native/sand_traces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/native/case_file.h"
#include "server/native/measured_files.h"
#include "tests/native/measured_fixture.h"

namespace varnix {
namespace {

using test::FileForm;
using test::Particle;
using test::particles;

class SandTraces : public test::MeasuredCase {
 protected:
  // Three steps of particles with a scalar (10 id + step) and a vector (id, step, -1).
  void write_case(FileForm form) {
    const std::vector<std::vector<int>> ids = {{3, 17, 1}, {40, 2}, {12}};
    for (size_t k = 0; k < ids.size(); ++k) {
      const std::string n = std::to_string(k);
      dir.put("m" + n + ".mgeo", test::measured_geometry(form, particles(ids[k], 10.0f * static_cast<float>(k))));
      std::vector<float> s, v;
      for (int id : ids[k]) {
        s.push_back(10.0f * static_cast<float>(id) + static_cast<float>(k));
        v.insert(v.end(), {static_cast<float>(id), static_cast<float>(k), -1.0f});
      }
      dir.put("s" + n + ".scl", test::measured_values(form, s));
      dir.put("v" + n + ".vec", test::measured_values(form, v));
    }
    ASSERT_EQ(read_meas(results("m*.mgeo", {"0", "1", "2"}, {"s*.scl size"}, {"v*.vec drift"})), 0);
    // The kind is the one the last build of the measured part found.
    ASSERT_EQ(determine_file_format(meas_geom_pattern), 0);
  }

  struct Step {
    int status = 0;
    std::vector<Particle> at;
    std::vector<float> scalars, vectors;
  };
  Step read_step(int step) {
    Step out;
    const int sv = var_named("size"), vv = var_named("drift");
    int count = -1;
    out.status = read_sand_trace_step(step, 1, &sv, 1, &vv, &count);
    for (int j = 0; j < count && out.status == 0; ++j) {
      int id = 0;
      float xyz[3], s[1], v[3];
      out.status = read_sand_particle(j, &id, xyz, s, v);
      out.at.push_back({id, xyz[0], xyz[1], xyz[2]});
      out.scalars.push_back(s[0]);
      out.vectors.insert(out.vectors.end(), v, v + 3);
    }
    close_sand_trace_files();
    return out;
  }
};

TEST_F(SandTraces, EveryFormGivesTheParticlesOfEachStepWithTheirValues) {
  for (FileForm form : {FileForm::Ascii, FileForm::CBinary, FileForm::FortranBinary}) {
    SCOPED_TRACE(static_cast<int>(form));
    SetUp();
    write_case(form);
    EXPECT_EQ(measured_traces(), 40);
    const Step one = read_step(1);
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(one.at, particles({40, 2}, 10.0f));
    EXPECT_EQ(one.scalars, (std::vector<float>{401.0f, 21.0f}));
    EXPECT_EQ(one.vectors, (std::vector<float>{40, 1, -1, 2, 1, -1}));
    const Step last = read_step(2);
    ASSERT_EQ(last.status, 0);
    EXPECT_EQ(last.at, particles({12}, 20.0f));
    EXPECT_EQ(last.vectors, (std::vector<float>{12, 2, -1}));
    EXPECT_EQ(sand_geom_file, nullptr);
    TearDown();
  }
}

TEST_F(SandTraces, SingleFileTransientStepsAreReadFromTheirMarkers) {
  for (FileForm form : {FileForm::Ascii, FileForm::CBinary, FileForm::FortranBinary}) {
    SCOPED_TRACE(static_cast<int>(form));
    SetUp();
    ASSERT_EQ(single_file_case(form, {particles({3, 17}, 0.0f), particles({3, 17}, 10.0f)}, {{1, 2}, {3, 4}}), 1);
    ASSERT_EQ(determine_file_format(meas_geom_pattern), 0);
    EXPECT_EQ(measured_traces(), 17);
    const int sv = var_named("size");
    ASSERT_GT(sv, 0);
    int count = -1;
    ASSERT_EQ(read_sand_trace_step(1, 1, &sv, 0, nullptr, &count), 0);
    ASSERT_EQ(count, 2);
    std::vector<Particle> at;
    std::vector<float> sizes;
    for (int j = 0; j < count; ++j) {
      int id = 0;
      float xyz[3], s[1];
      ASSERT_EQ(read_sand_particle(j, &id, xyz, s, nullptr), 0);
      at.push_back({id, xyz[0], xyz[1], xyz[2]});
      sizes.push_back(s[0]);
    }
    close_sand_trace_files();
    EXPECT_EQ(at, particles({3, 17}, 10.0f));
    EXPECT_EQ(sizes, (std::vector<float>{3, 4}));
    TearDown();
  }
}

TEST_F(SandTraces, AStepThatCannotBeReadGivesNoParticlesAndClosesItsFiles) {
  write_case(FileForm::CBinary);
  // A step of no particles reads nothing more.
  dir.put("m0.mgeo", test::measured_geometry(FileForm::CBinary, {}));
  Step s = read_step(0);
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(s.at.empty());
  // A variable file that is missing: the failure is reported, the step has no particles
  // and every file of the step is closed.
  std::remove(dir.file("v1.vec").c_str());
  const int sv = var_named("size"), vv = var_named("drift");
  int count = -1;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(read_sand_trace_step(1, 1, &sv, 1, &vv, &count), 2);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Opening measured variable file: " + dir.file("v1.vec")),
            std::string::npos);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(sand_geom_file, nullptr);
  EXPECT_EQ(sand_num_scal, 0);
  EXPECT_EQ(sand_scal_files[0], nullptr);
  int id = 0;
  float xyz[3];
  ::testing::internal::CaptureStderr();
  EXPECT_NE(read_sand_particle(0, &id, xyz, nullptr, nullptr), 0);
  ::testing::internal::GetCapturedStderr();
  // A step whose geometry file cannot be read ends the scan of the largest id.
  dir.put("m2.mgeo", "garbage\n");
  error_state = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(measured_traces(), ERR_READ);
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace varnix
