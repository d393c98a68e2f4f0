/*
 * Checks how fix_name turns a starred pattern and a step into a file name, returning the number it
 * put in or a negative code. The fixture points data_dir at a temporary directory, so the files a
 * test puts there decide which candidate name wins. Time set 1 supplies the step-to-number
 * mapping.
 */
#include "server/native/file_patterns.h"

#include <gtest/gtest.h>

#include "server/core/error.h"
#include "server/native/data_paths.h"
#include "server/store/data_set.h"
#include "server/store/time_sets.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class FixName : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    std::snprintf(data_dir, PATH_CAP, "%s", dir.path().c_str());
    ASSERT_EQ(alloc_init_tsets(1, TSET_DATA), 0);
    tset_of(1)->nsteps = 20;
    // Start 0 and increment 1 make file number and step equal: step 4 gives 0 + 4 * 1 = 4.
    tset_of(1)->fname_start = 0;
    tset_of(1)->fname_incr = 1;
  }
  test::TempDir dir;
  char out[PATH_CAP];
};

TEST_F(FixName, WidensThePaddingUntilAFileExists) {
  dir.put("geo0004", "x");
  EXPECT_EQ(fix_name("geo***", 4, out, 1, 0), 4);
  EXPECT_STREQ(out, "geo0004");
  // Both names now exist, and the one as wide as the three stars wins over the wider geo0004.
  dir.put("geo004", "x");
  EXPECT_EQ(fix_name("geo***", 4, out, 1, 0), 4);
  EXPECT_STREQ(out, "geo004");
  dir.put("res012.dat", "x");
  EXPECT_EQ(fix_name("res*.dat", 12, out, 1, 0), 12);
  EXPECT_STREQ(out, "res012.dat");
  dir.put("res12.dat", "x");
  EXPECT_EQ(fix_name("res*.dat", 12, out, 1, 0), 12);
  EXPECT_STREQ(out, "res12.dat");
}

TEST_F(FixName, MissingFileStarsAndUncheckedForms) {
  EXPECT_EQ(fix_name("none**", 3, out, 1, 0), -1);
  EXPECT_STREQ(out, "none03");
  EXPECT_EQ(error_state, 14);
  // A pattern without stars is copied through and reported as -2, distinct from the -1 of a
  // failure.
  EXPECT_EQ(fix_name("plain.geo", 3, out, 1, 0), -2);
  EXPECT_STREQ(out, "plain.geo");
  EXPECT_EQ(fix_name("a**********", 3, out, 1, 0), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(fix_name("x**", 7, out, -1, 0), 7) << "no file is looked at";
  EXPECT_STREQ(out, "x07");
}

TEST_F(FixName, FilenameNumbersListIsBoundsChecked) {
  tset_of(1)->fname_nums.assign(3, 0);
  // The list is indexed by step, so step 2 gives 42 in place of start plus increment.
  tset_of(1)->fname_nums[2] = 42;
  EXPECT_EQ(fix_name("v**", 2, out, -1, 0), 2) << "time-set id below 0 takes the step";
  dir.put("v42", "x");
  EXPECT_EQ(fix_name("v**", 2, out, 1, 0), 42);
  EXPECT_EQ(fix_name("v**", 5, out, 1, 0), -1) << "a step past the list";
}

// A co-processing run's files may not exist yet: in attach mode the first name is taken.
TEST_F(FixName, AttachModeTakesTheFirstNameWithoutTheFile) {
  attach_mode = 1;
  EXPECT_EQ(fix_name("geo***", 4, out, 1, 0), 4);
  EXPECT_STREQ(out, "geo004");
  EXPECT_EQ(error_state, 0);
  // The same call now fails, which shows that the file was absent all along.
  attach_mode = 0;
  EXPECT_EQ(fix_name("geo***", 4, out, 1, 0), -1);
}

}  // namespace
}  // namespace varnix
