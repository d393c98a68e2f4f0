// The option commands over the in-process link pair, for a native and for a
// big-endian (converting) client.
#include "server/session/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/wire.h"
#include "server/readers/userd_binding.h"
#include "server/store/part_table.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// The parameter goes to LinkPair and selects the kind of client, so each test body has to hold
// with and without conversion on the link. The options are globals, hence the reset on both sides
// of a test.
class OptionCommands : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
};

// Each handler takes its int from the link and stores it in a global. The closing check that no
// bytes are pending shows that a setter reads its one value and sends no reply.
TEST_P(OptionCommands, OneValueSettersStoreWhatTheyReceive) {
  test::LinkPair lp(GetParam());
  // Sent and expected values differ where the setter does not store the number as it comes:
  // swap_bytes turns 2 into 0 but keeps 1, and fidap_entities turns 5 into 0. Both start at 1, so
  // the 0 shows that a store took place.
  struct Case {
    int (*handler)();
    int* target;
    int sent;
    int expected;
  } cases[] = {
      {&set_nonplanar, &nonplanar_flag, 3, 3},
      {&set_datacheck, &datacheck_flag, 1, 1},
      {&set_swapbytes, &swap_bytes, 2, 0},
      {&set_swapbytes, &swap_bytes, 1, 1},
      {&set_fidap_entities, &fidap_entities, 5, 0},
      {&set_both_orders, &both_orders_flag, 1, 1},
      {&set_other_order, &other_order_flag, 1, 1},
      {&set_trace_stop_element, &trace_stop_element, 9, 9},
      {&set_trace_stop_numele, &trace_stop_numele, 0, 0},
      {&set_partial_elements, &partial_elements, 1, 1},
      {&set_max_skin_segs, &max_skin_segs, 123456, 123456},
      {&set_degen_hex8_check, &degen_hex8_check, 1, 1},
      {&set_shared_border_removal, &shared_border_removal, 0, 0},
  };
  for (const Case& c : cases) {
    // The value must be on the link before the handler runs, since the handler reads it in this
    // same thread.
    ASSERT_EQ(ccsint(lp.peer(), c.sent), 0);
    c.handler();
    EXPECT_EQ(*c.target, c.expected) << "sent " << c.sent;
  }
  EXPECT_EQ(lp.pending_bytes(), 0);
}

TEST_P(OptionCommands, FloatSettersAndQueries) {
  test::LinkPair lp(GetParam());
  ASSERT_EQ(ccsflt(lp.peer(), 0.5f), 0);
  set_velocity_min();
  EXPECT_FLOAT_EQ(velocity_min, 0.5f);

  // One received float sets the double, the scalar and each vector and tensor component. -7 is
  // exact in float and double, so plain equality can be used.
  ASSERT_EQ(ccsflt(lp.peer(), -7.0f), 0);
  change_undef_value_comm();
  EXPECT_EQ(undef_value, -7.0f);
  EXPECT_EQ(undef_value_double, -7.0);
  EXPECT_EQ(undef_scalar, -7.0f);
  for (float u : undef_vector) EXPECT_EQ(u, -7.0f);
  for (float u : undef_tensor) EXPECT_EQ(u, -7.0f);

  send_undef_value();
  float got = 0.0f;
  ASSERT_EQ(ccrflt(lp.peer(), 1, &got), 0);
  EXPECT_EQ(got, -7.0f);

  // The expected number is 2^31 divided by one million.
  send_max_file_size();
  ASSERT_EQ(ccrflt(lp.peer(), 1, &got), 0);
  // The converting link carries a single float as a portable_float word.
  EXPECT_NEAR(got, 2147.483648f, 0.01f);
}

// The command carries no argument: it turns 0 into 1 and back, and nothing may be left on the
// link.
TEST_P(OptionCommands, AbaqusShellSideFlipsAndReadsNothing) {
  test::LinkPair lp(GetParam());
  toggle_abaqus_shell_side();
  EXPECT_EQ(abaqus_shell_side, 1);
  toggle_abaqus_shell_side();
  EXPECT_EQ(abaqus_shell_side, 0);
  EXPECT_EQ(lp.pending_bytes(), 0);
}

// The handler replies with two ints, the setting in force before the call and then the number it
// received. Sending 20 echoes 20 but stores 14, which is seen only when the second call reports
// its current value. That call echoes its own 4.
TEST_P(OptionCommands, FloatHashDigitsSendsBackTheValueBeforeClamping) {
  test::LinkPair lp(GetParam());
  ASSERT_EQ(ccsint(lp.peer(), 20), 0);
  float_hash_digits_comm();
  int current = 0, echoed = 0;
  ASSERT_EQ(ccrint(lp.peer(), 1, &current), 0);
  ASSERT_EQ(ccrint(lp.peer(), 1, &echoed), 0);
  EXPECT_EQ(echoed, 20);
  ASSERT_EQ(ccsint(lp.peer(), 4), 0);
  float_hash_digits_comm();
  ASSERT_EQ(ccrint(lp.peer(), 1, &current), 0);
  ASSERT_EQ(ccrint(lp.peer(), 1, &echoed), 0);
  EXPECT_EQ(current, 14);
  EXPECT_EQ(echoed, 4);
}

TEST_P(OptionCommands, GetUserdReaderWithoutLibraryAnswersNoCustom) {
  test::LinkPair lp(GetParam());
  // Capturing starts before the bind, so what either call prints is part of the exact comparison
  // below.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  bind_userd_library(nullptr);
  get_userd_reader_comm();
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "---> USERD_get_name_of_reader\n");
  EXPECT_EQ(err, "User data reader not available (DLL not loaded)");
  int status = 0, n = 0, flag = -1;
  char name[32] = {};
  ASSERT_EQ(ccrint(lp.peer(), 1, &status), 0);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(ccrstr(lp.peer(), 1, name, sizeof name, &n), 0);
  ASSERT_EQ(n, 20);
  // The name travels as a fixed field of 20 bytes: 9 characters and 11 zeros. Building the string
  // with an explicit length makes the padding count in the comparison.
  EXPECT_EQ(std::string(name, 20), std::string("No_Custom") + std::string(11, '\0'));
  ASSERT_EQ(ccrint(lp.peer(), 1, &flag), 0);
  EXPECT_EQ(flag, 0);
}

TEST_P(OptionCommands, ReturnHostnameSendsNoTerminator) {
  test::LinkPair lp(GetParam());
  return_hostname();
  // The zeroed buffer supplies the terminator that the link does not carry. Had the server sent
  // one, n would be one more than the string length.
  char name[128] = {};
  int n = 0;
  ASSERT_EQ(ccrstr(lp.peer(), 1, name, sizeof name, &n), 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::strlen(name), static_cast<size_t>(n));
  EXPECT_EQ(lp.pending_bytes(), 0);
}

INSTANTIATE_TEST_SUITE_P(NativeAndBigEndian, OptionCommands, ::testing::Bool());

// Runs once, outside the parameterised suite, because it uses no link.
TEST(OptionValues, StartValuesAndPartSettingsReset) {
  test::reset_all_state();
  EXPECT_EQ(swap_bytes, 1);
  EXPECT_EQ(fidap_entities, 1);
  EXPECT_EQ(trace_stop_numele, 1);
  EXPECT_FLOAT_EQ(velocity_min, 0.00011f);
  EXPECT_EQ(max_skin_segs, 2000);
  EXPECT_EQ(shared_border_removal, 1);
  EXPECT_EQ(undef_value, -1.2345e-10f);
  // 4999 is the last valid part index. Its fields are changed first, so that -1 and -99 below can
  // only come from the reset.
  part_settings.iso_field_kind[4999] = 3;
  part_settings.iso_field_tool_param[4999][12] = 1.0f;
  reset_part_settings(4999);
  EXPECT_EQ(part_settings.iso_field_kind[4999], -1);
  EXPECT_EQ(part_settings.iso_field_tool_param[4999][12], -99.0f);
  reset_part_settings(5000);  // outside the table: ignored
}

}  // namespace
}  // namespace varnix
