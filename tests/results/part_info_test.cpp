#include "server/results/part_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/core/wire.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

class PartInfo : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
};

std::string read_str(int link) {
  char buf[100];
  int n = 0;
  EXPECT_EQ(ccrstr(link, 1, buf, sizeof buf, &n), 0);
  return std::string(buf, static_cast<size_t>(n));
}

TEST_F(PartInfo, ListsPartsAndNamesEmptyDescriptions) {
  test::LinkPair lp;
  const int c = lp.peer();
  part_info();
  int n = -1;
  ccrint(c, 1, &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(lp.pending_bytes(), 0);
  const int a = test::make_test_part(3, {{0, 0, 0}});
  std::strcpy(Parts[a]->description, "wing");
  test::make_test_part(8, {{0, 0, 0}});
  part_info();
  ccrint(c, 1, &n);
  ASSERT_EQ(n, 2);
  int num = 0;
  ccrint(c, 1, &num);
  EXPECT_EQ(num, 3);
  EXPECT_EQ(read_str(c), "wing");
  ccrint(c, 1, &num);
  EXPECT_EQ(num, 8);
  EXPECT_EQ(read_str(c), "no_descrip");
  EXPECT_STREQ(Parts[1]->description, "no_descrip");
}

TEST_F(PartInfo, OneAnswersSlotOrMinusOne) {
  test::LinkPair lp;
  const int c = lp.peer();
  test::make_test_part(3, {{0, 0, 0}});
  test::make_test_part(5, {});
  struct Case {
    int number, slot;
  } cases[] = {{3, 0}, {5, -1}, {9, -1}, {-2, -1}, {70000, -1}};
  for (auto k : cases) {
    ccsint(c, k.number);
    part_info_one();
    int s = 7;
    ccrint(c, 1, &s);
    EXPECT_EQ(s, k.slot) << k.number;
    if (s >= 0) {
      EXPECT_EQ(read_str(c), "no_descrip");
    }
    EXPECT_EQ(lp.pending_bytes(), 0);
  }
}

TEST_F(PartInfo, DeleteFeatureDropsTheFeatureLines) {
  test::LinkPair lp;
  const int s = test::make_test_part(3, {{0, 0, 0}});
  Parts[s]->num_feature_nodes = 4;
  ccsint(lp.peer(), 3);
  delete_feature();
  EXPECT_EQ(Parts[s]->num_feature_nodes, 0);
  ccsint(lp.peer(), 4999);
  delete_feature();
  EXPECT_EQ(lp.pending_bytes(), 0);
}

}  // namespace
}  // namespace varnix
