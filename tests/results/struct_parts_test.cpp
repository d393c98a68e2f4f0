#include "server/results/struct_parts.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "server/calculator/recipes.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/elements/search_grid.h"
#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "tests/store/block_fixtures.h"
#include "tests/store/struct_part_fixtures.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class UpdateStructParts : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_with_two_active_scalars();
    alloc_init_tsets(0, TSET_DATA);
    set_tspan_cur_step(0, 0, 0.0f);
  }
  void TearDown() override {
    cobalt_format_flag = 0;
    data_type = 0;
    test::reset_all_state();
  }
  // Sends the request (ranges 1-based) and returns the reply.
  int send(const std::vector<int>& numbers, const std::vector<std::array<int, 9>>& ranges, int n = -1) {
    test::LinkPair lp;
    ccsint(lp.peer(), n < 0 ? static_cast<int>(numbers.size()) : n);
    ccsiar(lp.peer(), numbers.data(), static_cast<int>(numbers.size()));
    for (const auto& r : ranges) ccsiar(lp.peer(), r.data(), 9);
    error_reset();  // as the dispatcher does before every client command
    testing::internal::CaptureStderr();
    update_struct_parts();
    testing::internal::GetCapturedStderr();
    int reply = 0;
    EXPECT_EQ(ccrint(lp.peer(), 1, &reply), 0);
    EXPECT_EQ(lp.pending_bytes(), 0);
    return reply;
  }
};

TEST_F(UpdateStructParts, DispatchGoesToTheReaderOfTheDataType) {
  test::make_block_part(1, 4, 4, 4);
  const std::array<int, 9> r{2, 4, 1, 1, 3, 2, 1, 1, 1};
  struct Case {
    int type, cobalt;
    const char* trace;  // what the reader's rebuild shows on standard output, or nullptr
  };
  // The user-defined rebuild asks its library for the part list first (no library is
  // bound here, so it fails); the other rebuilds (PLOT3D, ESTET, case format) find no
  // file here: the request fails.
  const Case cases[] = {{1, 0, nullptr},
                        {4, 0, nullptr},
                        {11, 0, "---> USERD_get_number_of_model_parts\n"},
                        {10, 0, nullptr},
                        {10, 1, nullptr}};
  for (const Case& c : cases) {
    data_type = c.type;
    cobalt_format_flag = c.cobalt;
    search_time = 3.0f;
    testing::internal::CaptureStdout();
    EXPECT_EQ(send({1}, {r}), -1) << c.type;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(search_time, -1.0f);
    if (c.trace != nullptr) EXPECT_NE(out.find(c.trace), std::string::npos) << out;
    else EXPECT_EQ(out.find("---> USERD_"), std::string::npos) << out;
  }
}

TEST_F(UpdateStructParts, UndefinedGeometryStepOnlyMarksThePartsChanged) {
  test::make_block_part(1, 4, 4, 4);
  test::make_block_part(2, 4, 4, 4);
  set_tspan_cur_step(0, 0, undef_value);
  EXPECT_EQ(send({1, 2}, {{1, 4, 1, 1, 4, 1, 1, 4, 1}, {1, 4, 1, 1, 4, 1, 1, 4, 1}}), 1);
  EXPECT_EQ(part_at(part_slot(1))->geom_changed, 1);
  EXPECT_EQ(part_at(part_slot(2))->geom_changed, 1);
}

TEST_F(UpdateStructParts, ActiveVariablesReloadInIndexOrderSkippingRecipes) {
  data_type = 0;  // no structured rebuild for this data type
  test::make_active_var(3, SCALAR, PER_NODE);
  test::make_active_var(4, SCALAR, PER_NODE);
  const int s = test::make_block_part(1, 4, 4, 4);
  const int other = test::make_block_part(2, 4, 4, 4);
  for (int v : {1, 3, 4}) {
    test::fill_node_scalar(s, v, [](int) { return 1.0f; });
    test::fill_node_scalar(other, v, [](int) { return 1.0f; });
  }
  auto time_of = [](int slot, int v) { return Parts[static_cast<size_t>(slot)]->va[static_cast<size_t>(v)]->time; };
  for (int v : {1, 3, 4}) {
    Parts[static_cast<size_t>(s)]->va[static_cast<size_t>(v)]->time = 5.0f;
    Parts[static_cast<size_t>(other)]->va[static_cast<size_t>(v)]->time = 5.0f;
  }
  How_NCV_var[1] = std::make_unique<compute_recipe>();  // variable 1 is the calculator's
  Vars[4]->vref = PER_CASE;                             // a load of variable 4 fails
  EXPECT_EQ(send({1}, {{1, 4, 1, 1, 4, 1, 1, 4, 1}}), -1);
  EXPECT_EQ(time_of(s, 1), 5.0f);      // left to the recompute engine
  EXPECT_EQ(time_of(s, 3), -1.0f);     // cleared, then loaded (nothing to read here)
  EXPECT_EQ(time_of(other, 3), 5.0f);  // only the listed parts are cleared
  EXPECT_EQ(time_of(s, 4), -1.0f);     // cleared before its failed load
  // The failure stops the loop: a later variable is not touched.
  test::make_active_var(5, SCALAR, PER_NODE);
  Vars[4]->vref = PER_NODE;
  Vars[3]->vref = PER_CASE;
  Parts[static_cast<size_t>(s)]->va[4]->time = 5.0f;
  EXPECT_EQ(send({1}, {{1, 4, 1, 1, 4, 1, 1, 4, 1}}), -1);
  EXPECT_EQ(time_of(s, 4), 5.0f);
  // Every load succeeds: reply 1.
  Vars[3]->vref = PER_NODE;
  EXPECT_EQ(send({1}, {{1, 4, 1, 1, 4, 1, 1, 4, 1}}), 1);
  EXPECT_EQ(time_of(s, 4), -1.0f);
}

TEST_F(UpdateStructParts, MoreThanMaxpartNumbersTakesTheFirstFiveThousand) {
  data_type = DATA_TYPE_USERD;
  std::vector<int> numbers(5003);
  for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<int>(i % 4999) + 1;
  std::vector<std::array<int, 9>> ranges(numbers.size(), {1, 2, 1, 1, 2, 1, 1, 2, 1});
  // Every array is read and the stream stays in step; none of the numbers is a part, so
  // the user-defined rebuild has nothing to do.
  EXPECT_EQ(send(numbers, ranges), 1);
}

// Planes below 1 from the client (down to INT_MIN) are handed on as -1, for the range
// checks to refuse, instead of being shifted past the int range.
TEST_F(UpdateStructParts, PlanesBelowOneGoOnAsMinusOne) {
  data_type = DATA_TYPE_USERD;
  test::make_block_part(1, 4, 4, 4);
  testing::internal::CaptureStdout();
  EXPECT_EQ(send({1}, {{INT_MIN, 4, 1, 0, INT_MIN, 1, 1, 4, INT_MIN}}), -1);
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace varnix
