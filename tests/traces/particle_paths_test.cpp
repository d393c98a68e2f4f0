// "create_sand_traces" through the link pair: the stored paths of measured particles,
// one-point records step by step with the measured variables' values.
#include "server/traces/particle_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/native/measured_files.h"
#include "tests/native/measured_fixture.h"
#include "tests/support/link_pair.h"
#include "tests/support/mesh_parts.h"
#include "tools/trace_stream.h"

namespace varnix {
namespace {

using test::FileForm;
using test::particles;

class ParticlePaths : public test::MeasuredCase {
 protected:
  // Three steps at times 0, 1, 2 of two particles each (the largest id, 40, in one step
  // only), a measured scalar (10 id + step) and a measured vector (id, step, -1); part 1
  // a model part to name.
  void write_case() {
    const std::vector<std::vector<int>> ids = {{3, 17}, {40, 3}, {17, 3}};
    for (size_t k = 0; k < ids.size(); ++k) {
      const std::string n = std::to_string(k);
      dir.put("m" + n + ".mgeo",
              test::measured_geometry(FileForm::Ascii, particles(ids[k], 10.0f * static_cast<float>(k))));
      std::vector<float> s, v;
      for (int id : ids[k]) {
        s.push_back(10.0f * static_cast<float>(id) + static_cast<float>(k));
        v.insert(v.end(), {static_cast<float>(id), static_cast<float>(k), -1.0f});
      }
      dir.put("s" + n + ".scl", test::measured_values(FileForm::Ascii, s));
      dir.put("v" + n + ".vec", test::measured_values(FileForm::Ascii, v));
    }
    ASSERT_EQ(read_meas(results("m*.mgeo", {"0", "1", "2"}, {"s*.scl size"}, {"v*.vec drift"})), 0);
    ASSERT_EQ(determine_file_format(meas_geom_pattern), 0);
    ASSERT_GE(test::make_hexa_mesh(1, test::Lattice{}), 0);
    for (const char* name : {"size", "drift"}) Vars[static_cast<size_t>(var_named(name))]->active = 1;
    test::recount_active_variables();
  }

  client::TraceReply run(const std::vector<int>& parts, int* largest) {
    test::LinkPair lp;
    ccsint(lp.peer(), static_cast<int>(parts.size()));
    ccsiar(lp.peer(), parts.data(), static_cast<int>(parts.size()));
    error_state = 0;  // as the dispatcher leaves it after each command
    ::testing::internal::CaptureStderr();
    sand_particle_trace();
    stderr_ = ::testing::internal::GetCapturedStderr();
    client::TraceReply reply;
    EXPECT_EQ(ccrint(lp.peer(), 1, largest), 0);
    EXPECT_EQ(client::read_trace_reply(lp.peer(), {0, true}, &reply), 0);
    EXPECT_EQ(lp.pending_bytes(), 0);
    return reply;
  }

  std::string stderr_;
};

TEST_F(ParticlePaths, EveryParticleOfEveryStepIsAOnePointRecord) {
  write_case();
  int largest = 0;
  const client::TraceReply reply = run({1}, &largest);
  EXPECT_EQ(largest, 40);
  EXPECT_EQ(reply.scalar_list, std::vector<int>{var_named("size")});
  EXPECT_EQ(reply.vector_list, std::vector<int>{var_named("drift")});
  ASSERT_EQ(reply.records.size(), 6u);
  const int ids[] = {3, 17, 40, 3, 17, 3};
  for (size_t r = 0; r < 6; ++r) {
    SCOPED_TRACE(r);
    const client::TraceRecord& rec = reply.records[r];
    const int step = static_cast<int>(r / 2);
    const float x = 10.0f * static_cast<float>(step) + static_cast<float>(r % 2);
    EXPECT_EQ(rec.id, ids[r]);
    ASSERT_EQ(rec.points.size(), 1u);
    EXPECT_EQ(rec.points[0], (client::Point3{x, 2 * x, -static_cast<float>(ids[r])}));
    EXPECT_EQ(rec.times, std::vector<float>{static_cast<float>(step)});
    EXPECT_EQ(rec.orientation[0], (client::Point3{0, 0, 0}));
    EXPECT_EQ(rec.scalars[0][0], 10.0f * static_cast<float>(ids[r]) + static_cast<float>(step));
    EXPECT_EQ(rec.vectors[0][0], (client::Point3{static_cast<float>(ids[r]), static_cast<float>(step), -1.0f}));
  }
}

TEST_F(ParticlePaths, WithoutAKnownPartOrMeasuredVariablesTheRecordsCarryPositionsOnly) {
  write_case();
  int largest = 0;
  client::TraceReply reply = run({77}, &largest);
  EXPECT_NE(stderr_.find("Can't do traces on a copy part"), std::string::npos);
  EXPECT_TRUE(reply.scalar_list.empty());
  EXPECT_TRUE(reply.vector_list.empty());
  ASSERT_EQ(reply.records.size(), 6u);
  EXPECT_TRUE(reply.records[0].scalars.empty());
  // Measured variables that are not active are not reported either.
  for (const char* name : {"size", "drift"}) Vars[static_cast<size_t>(var_named(name))]->active = 0;
  test::recount_active_variables();
  reply = run({1}, &largest);
  EXPECT_TRUE(reply.scalar_list.empty());
  EXPECT_EQ(reply.records.size(), 6u);
  // A step whose geometry file is gone has no records; the others follow.
  std::remove(dir.file("m1.mgeo").c_str());
  reply = run({1}, &largest);
  EXPECT_EQ(reply.records.size(), 4u);
}

}  // namespace
}  // namespace varnix
