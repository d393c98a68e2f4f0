#include "server/core/error.h"
#include "server/core/alloc.h"
#include "server/core/platform_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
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

TEST_F(ErrorBlock, BlocksReportedFromPoolTasksComeOutWhole) {
  // Each task reports an error and a warning at once with the others: every block must
  // come out as its four lines in order, whichever thread wrote it.
  constexpr int kTasks = 64;
  plat_pool_set_size(PLAT_POOL_MAX);
  testing::internal::CaptureStderr();
  plat_parallel_for(kTasks, [](int i) {
    for (int r = 0; r < 4; ++r) {
      report_error("task", "t.cpp", i, 3, ("message of task " + std::to_string(i)).c_str());
      report_warning("task", "t.cpp", i, ("warning of task " + std::to_string(i)).c_str());
    }
  });
  const std::string out = testing::internal::GetCapturedStderr();
  plat_pool_set_size(1);
  std::istringstream lines(out);
  std::string line, head, where, kind, message;
  int blocks = 0;
  while (std::getline(lines, line)) {
    ASSERT_TRUE(line.empty()) << "a block not started on its own line: " << line;
    ASSERT_TRUE(std::getline(lines, head) && std::getline(lines, where) && std::getline(lines, kind) &&
                std::getline(lines, message));
    const bool error = head == "E> task()";
    ASSERT_TRUE(error || head == "W> task()") << head;
    const std::string task = where.substr(where.find("line ") + 5, where.find(" of ") - where.find("line ") - 5);
    EXPECT_EQ(message, (error ? "message of task " : "warning of task ") + task);
    EXPECT_NE(kind.find(error ? "type=Error " : "type=Warning "), std::string::npos) << kind;
    ++blocks;
  }
  EXPECT_EQ(blocks, kTasks * 8);
  EXPECT_EQ(error_state, 3);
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

TEST_F(ErrorBlock, SizesPastWhatAContainerHoldsFailLikeAnExhaustedMemory) {
  // A negative count from a file, taken as a size, asks for more than any container can
  // hold: the helper fails with its message instead of throwing out of the caller.
  const size_t huge = static_cast<size_t>(-3);
  struct Case {
    const char* message;
    int (*call)(size_t);
  };
  const Case cases[] = {
      {"D1CALLOC memory allocation failed.",
       [](size_t n) {
         Array1<int> a(4);
         return D1CALLOC(a, n) + (a.empty() ? 0 : 9);
       }},
      {"D1REALLOC memory reallocation failed.",
       [](size_t n) {
         std::vector<float> a(4);
         return D1REALLOC(a, n) + (a.empty() ? 0 : 9);
       }},
      {"D1CALLOC memory allocation failed.",
       [](size_t n) {
         Array1<int> a(4);
         return D1ALLOC_WHOLE(a, n) + (a.empty() ? 0 : 9);
       }},
      {"D2CALLOC(cols) memory allocation failed.",
       [](size_t n) {
         Array2<int> a;
         return D2CALLOC(a, n, 2);
       }},
      {"D2CALLOC(rows) memory allocation failed.",
       [](size_t n) {
         Array2<int> a;
         return D2ALLOC_WHOLE(a, 2, n);
       }},
      {"D2CALLOC(rows) memory allocation failed.",
       [](size_t n) {
         Array2<int> a;
         return D2CALLOC(a, 2, n);
       }},
      {"D2FASTCALLOC(row*col) memory allocation failed.",
       [](size_t) {
         FastArray2<double> a;
         return D2FASTCALLOC(a, -2, 3);
       }},
  };
  for (const Case& c : cases) {
    error_state = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(huge), -1) << c.message;
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(error_state, ERR_MEMORY) << c.message;
  }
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

TEST_F(ErrorBlock, LargeArraysAreZeroedAndKeepTheirCellsAcrossGrowth) {
  // Just over the size from which blocks are mapped from the system, and growth across it.
  const size_t large = LARGE_BLOCK_BYTES / sizeof(int32_t) + 3;
  Array1<int32_t> a;
  ASSERT_EQ(D1CALLOC(a, large / 2), 1);
  a.front() = 7;
  a.back() = 8;
  ASSERT_EQ(D1REALLOC(a, large), 1);
  EXPECT_EQ(a.capacity(), large);  // grown exactly, as a reallocation is
  EXPECT_EQ(a[0], 7);
  EXPECT_EQ(a[large / 2 - 1], 8);
  EXPECT_EQ(a[large / 2], 0);
  EXPECT_EQ(a[large - 1], 0);
  ASSERT_EQ(D1CALLOC(a, large), 1);
  EXPECT_EQ(a[0], 0);
  FastArray2<int32_t> b;
  ASSERT_EQ(D2FASTCALLOC(b, 8, static_cast<int>(large / 8) + 1), 1);
  b[7][0] = 5;
  FastArray2<int32_t> copy = b;
  EXPECT_EQ(copy[7][0], 5);
  EXPECT_EQ(copy[7][1], 0);
}

// Every cell an array hands out beyond the ones it keeps reads zero, whether it grew into
// a fresh large block (whose zeroing is left to the system) or into memory used before: a
// shrink and a grow within the block, a clear and a refill, a block freed and taken
// again, a small heap block grown, the allocation helpers over an array in use.
TEST_F(ErrorBlock, EveryCellHandedOutReadsZeroWhetherTheBlockIsFreshOrReused) {
  const size_t large = LARGE_BLOCK_BYTES / sizeof(int32_t) * 2 + 5;
  auto filled = [](size_t n) {
    Array1<int32_t> a(n);
    std::fill(a.begin(), a.end(), 7);
    return a;
  };
  struct Case {
    const char* name;
    std::function<Array1<int32_t>()> make;
    size_t kept;  // leading cells that keep the 7 they held
  };
  const Case cases[] = {
      {"fresh resize",
       [&] {
         Array1<int32_t> a;
         a.resize(large);
         return a;
       },
       0},
      {"fresh sized", [&] { return Array1<int32_t>(large); }, 0},
      {"shrink then grow",
       [&] {
         Array1<int32_t> a = filled(large);
         a.resize(3);
         a.resize(large);
         return a;
       },
       3},
      {"clear then grow",
       [&] {
         Array1<int32_t> a = filled(large);
         a.clear();
         a.resize(large);
         return a;
       },
       0},
      {"freed and taken again",
       [&] {
         { Array1<int32_t> gone = filled(large); }
         return Array1<int32_t>(large);
       },
       0},
      {"small heap block grown large",
       [&] {
         Array1<int32_t> a = filled(100);
         a.resize(large);
         return a;
       },
       100},
      {"large block grown by doubling",
       [&] {
         Array1<int32_t> a = filled(large);
         a.resize(large + 1);
         return a;
       },
       large},
      {"D1REALLOC shrink then grow",
       [&] {
         Array1<int32_t> a = filled(large);
         EXPECT_EQ(D1REALLOC(a, 10), 1);
         EXPECT_EQ(D1REALLOC(a, large), 1);
         return a;
       },
       10},
      {"D1REALLOC past the block",
       [&] {
         Array1<int32_t> a = filled(large);
         EXPECT_EQ(D1REALLOC(a, 2 * large), 1);
         return a;
       },
       large},
      {"D1CALLOC over an array in use",
       [&] {
         Array1<int32_t> a = filled(large);
         EXPECT_EQ(D1CALLOC(a, large), 1);
         return a;
       },
       0},
  };
  for (const Case& c : cases) {
    const Array1<int32_t> a = c.make();
    ASSERT_GT(a.size(), c.kept) << c.name;
    EXPECT_EQ(std::count(a.begin(), a.begin() + static_cast<long>(c.kept), 7), static_cast<long>(c.kept)) << c.name;
    EXPECT_EQ(std::count(a.begin() + static_cast<long>(c.kept), a.end(), 0), static_cast<long>(a.size() - c.kept))
        << c.name;
  }
  // A block of two-dimensional cells, grown past its old cells in a fresh block.
  FastArray2<float> f;
  ASSERT_EQ(D2FASTCALLOC(f, 2, 3), 1);
  std::fill(f.block.begin(), f.block.end(), 1.5f);
  ASSERT_EQ(D2FASTREALLOC(f, static_cast<int>(large / 3), 3), 1);
  EXPECT_EQ(std::count(f.block.begin(), f.block.begin() + 6, 1.5f), 6);
  EXPECT_EQ(std::count(f.block.begin() + 6, f.block.end(), 0.0f), static_cast<long>(f.block.size() - 6));
  // Rows of a two-dimensional array taken again over rows in use, large and small.
  for (size_t cols : {large, size_t{5}}) {
    Array2<int32_t> rows;
    ASSERT_EQ(D2CALLOC(rows, 3, cols), 1);
    for (auto& r : rows) std::fill(r.begin(), r.end(), 7);
    ASSERT_EQ(D2CALLOC(rows, 3, cols), 1);
    for (const auto& r : rows) {
      ASSERT_EQ(r.size(), cols);
      EXPECT_EQ(std::count(r.begin(), r.end(), 0), static_cast<long>(cols)) << cols;
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(ErrorBlock, SanitizerGuardsTheEndOfALargeArray) {
  // The sanitizer build takes large arrays from the heap, so a write one cell past a
  // large part array is caught like any other overrun.
  static_assert(!MAP_LARGE_BLOCKS);
  Array1<int32_t> a;
  ASSERT_EQ(D1CALLOC(a, LARGE_BLOCK_BYTES / sizeof(int32_t) * 4), 1);
  int32_t* volatile end = a.data() + a.size();
  EXPECT_DEATH(*end = 1, "heap-buffer-overflow");
}
#endif

}  // namespace
}  // namespace varnix
