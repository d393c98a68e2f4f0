#include "server/core/alloc.h"
#include "server/core/error.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/reset.h"

namespace varnix {
namespace {

class ErrorBlock : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
};


TEST_F(ErrorBlock, ErrorBlockHasHeaderTypeAndMessageLines) {
  testing::internal::CaptureStderr();
  report_error("parts_alloc", "/some/dir/part_table.cpp", 42, 8, "Increase MAXPART dimension");
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "\nE> parts_alloc()\n  in part_table.cpp at line 42 of Varnix Server 7.0.1(a):\n"
            " varnix error; type=Error   no= 8 (00000008)\n"
            "Increase MAXPART dimension\n");
  EXPECT_EQ(error_state, 8);
}

TEST_F(ErrorBlock, WarningBlockIsHeadedWAndKeepsTheErrorNumber) {
  testing::internal::CaptureStderr();
  report_warning("dispatch", "x.cpp", 7, "not yet available");
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("\nW> dispatch()\n", 0), 0u);
  EXPECT_EQ(error_state, 0);
}

TEST_F(ErrorBlock, InjectedAllocationFailureEmptiesTheArrayAndNamesTheCaller) {
  std::vector<float> a(5, 1.0f);
  alloc_fail_after(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(D1REALLOC(a, 100), -1);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(error_state, ERR_MEMORY);
  EXPECT_NE(out.find("D1REALLOC memory reallocation failed."), std::string::npos);
  EXPECT_NE(out.find("E> TestBody()"), std::string::npos);
}

TEST_F(ErrorBlock, FastReallocCopiesLeadingCellsFlat) {
  FastArray2<int> a;
  ASSERT_EQ(D2FASTCALLOC(a, 2, 3), 1);
  for (int i = 0; i < 6; ++i) a.block[i] = i + 1;
  ASSERT_EQ(D2FASTREALLOC(a, 3, 4), 1);
  EXPECT_EQ(a.rows, 3);
  EXPECT_EQ(a[1], a.block.data() + 4);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a.block[i], i + 1);
  for (int i = 6; i < 12; ++i) EXPECT_EQ(a.block[i], 0);
  FastArray2<int> copy = a;
  EXPECT_EQ(copy[2], copy.block.data() + 8);
}

}  // namespace
}  // namespace varnix
