#include "server/derived/iso_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/core/platform_temp.h"
#include "server/derived/iso_cells.h"
#include "server/derived/iso_engine.h"
#include "server/store/option_values.h"
#include "server/store/part_delete.h"
#include "server/store/variables.h"
#include "tests/derived/iso_fixtures.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::XYZ;

// Two grids A (1) and B (2) with a scalar, contoured into parts 10 and up; the temporary
// folder is a test folder of its own.
class IsoFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    saved_ = old ? old : "";
    had_ = old != nullptr;
    setenv("TMPDIR", dir_.path().c_str(), 1);
    test::reset_all_state();
    v_ = test::iso_variable(SCALAR, PER_NODE);
    a_ = test::hexa_grid_part(1, 4);
    b_ = test::tetra_grid_part(2, 3);
    // The fields are the variable itself, as the isosurface builder records them.
    for (int s : {a_, b_}) {
      test::node_scalar(s, v_, [](const XYZ& p) { return p[0] + p[1] * p[2]; });
      part_settings.iso_field_kind[s] = 0;
    }
    field_time = 1.0f;
  }
  void TearDown() override {
    test::reset_all_state();
    if (had_) setenv("TMPDIR", saved_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  int contour(int source, int number, float iso = 0.6f) {
    vars_cinch_into_lists(0);
    const float zero[3][3] = {};
    const int parts[1] = {source};
    return iso_generate(0, 0, zero, 1, parts, number, v_, v_, &iso);
  }
  std::string name_of(int slot) {
    const PVAR& pv = *Parts[static_cast<size_t>(slot)]->va[static_cast<size_t>(v_)];
    return pv.tmpisofiles ? (*pv.tmpisofiles)[0].name : std::string();
  }
  int nodes(int number) { return Parts[static_cast<size_t>(part_slot(number))]->nnode; }

  test::TempDir dir_;
  std::string saved_;
  bool had_ = false;
  int v_ = 0, a_ = 0, b_ = 0;
};

TEST_F(IsoFiles, AlternatingPartsRestoreEachOtherFromTheirFiles) {
  ASSERT_EQ(contour(1, 10), 1);
  EXPECT_EQ(plat_temp_file_count(), 0);  // nothing left yet
  ASSERT_EQ(contour(2, 11), 1);
  // Leaving A wrote its working set to a new file of the test folder, for the owner only.
  const std::string fa = name_of(a_);
  ASSERT_FALSE(fa.empty());
  EXPECT_EQ(fa.rfind(dir_.path() + "/Varn_", 0), 0u) << fa;
  struct stat st {};
  ASSERT_EQ(stat(fa.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(contour(1, 12), 1);
  EXPECT_EQ(iso_cache_part, 1);
  EXPECT_EQ(nodes(12), nodes(10));
  const std::string fb = name_of(b_);
  ASSERT_FALSE(fb.empty());
  // A restored file stays, so leaving A again writes nothing new.
  EXPECT_EQ(access(fa.c_str(), F_OK), 0);
  ASSERT_EQ(contour(2, 13), 1);
  EXPECT_EQ(nodes(13), nodes(11));
  EXPECT_EQ(name_of(a_), fa);
  EXPECT_EQ(plat_temp_file_count(), 2);

  // A damaged file proves the restore path: cutting A now reads it and fails on the block
  // that came up short.
  ASSERT_EQ(truncate(fa.c_str(), 40), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(contour(1, 14), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_state, ERR_READ);
  EXPECT_NE(err.find("Can't READ binary `Isocell' list values"), std::string::npos) << err;
  // Nothing half read serves a later cut.
  EXPECT_EQ(iso_cache_part, -1);
  EXPECT_EQ(N_isocells, 0);
}

TEST_F(IsoFiles, ATimeChangeDeletesTheFileAtItsNextUseAndRebuilds) {
  ASSERT_EQ(contour(1, 10), 1);
  ASSERT_EQ(contour(2, 11), 1);
  const std::string fa = name_of(a_);
  ASSERT_FALSE(fa.empty());
  field_time = 2.0f;
  ASSERT_EQ(contour(1, 12), 1);
  EXPECT_NE(access(fa.c_str(), F_OK), 0);
  EXPECT_TRUE(name_of(a_).empty());
  EXPECT_EQ(nodes(12), nodes(10));
  // The new working set goes to a file only when the engine next turns away from it.
  ASSERT_EQ(contour(2, 13), 1);
  EXPECT_FALSE(name_of(a_).empty());
}

TEST_F(IsoFiles, FieldsWithoutAFileKindAreRebuiltEveryTimeAndLeaveNoFile) {
  for (int kind : {8, 9, 10}) {
    part_settings.iso_field_kind[a_] = kind;
    part_settings.iso_field_kind[b_] = kind;
    ASSERT_EQ(contour(1, 10), 1);
    ASSERT_EQ(contour(2, 11), 1);
    ASSERT_EQ(contour(1, 12), 1);
    EXPECT_EQ(plat_temp_file_count(), 0) << kind;
    EXPECT_TRUE(name_of(a_).empty());
  }
}

TEST_F(IsoFiles, ADeletedPartLeavesNoFileAndDeletionRemovesFiles) {
  ASSERT_EQ(contour(1, 10), 1);
  int slot = -1;
  delete_part(1, &slot);
  ASSERT_EQ(contour(2, 11), 1);
  EXPECT_EQ(plat_temp_file_count(), 0);
  // B's file goes with B's values.
  ASSERT_EQ(contour(10, 12), 1);  // turns away from B (part 10 has no field: nothing cut)
  const int b = part_slot(2);
  ASSERT_FALSE(name_of(b).empty());
  const std::string fb = name_of(b);
  delete_part(2, &slot);
  EXPECT_NE(access(fb.c_str(), F_OK), 0);
  EXPECT_EQ(plat_temp_file_count(), 0);
}

TEST_F(IsoFiles, ARestoreRefusesCountsTheFileCannotHold) {
  ASSERT_EQ(contour(1, 10), 1);
  ASSERT_EQ(contour(2, 11), 1);
  const std::string fa = name_of(a_);
  // A map count beyond its room, with a size to match: refused before it is used.
  FILE* f = std::fopen(fa.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  const int32_t big = 15;
  ASSERT_EQ(std::fwrite(&big, 4, 1, f), 1u);
  std::fclose(f);
  testing::internal::CaptureStderr();
  EXPECT_EQ(io_tmp_isofile(1, a_, v_, 0), ERR_READ);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("`int_tmps'"), std::string::npos);
  EXPECT_EQ(iso_cache_part, -1);
}

}  // namespace
}  // namespace varnix
