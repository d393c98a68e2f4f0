// The command table and the dispatcher: every literal reaches its own row, the exact-
// only, short-prefix and ordering rules, inline rows, echo, and the stream staying in
// step after unmatched and over-long commands.
#include "server/session/dispatcher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/session/command_table.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// Log of the rows that ran, in order. It sits at namespace scope because a CommandHandler takes no
// arguments, so a recorder has nowhere else to leave its row number.
std::vector<int> hits;

// One function is instantiated per row, with the row number fixed at compile time, since a handler
// is called without being told which row it serves.
template <int N>
int record_row() {
  hits.push_back(N);
  return 0;
}

// Expands the index pack into function pointers: for the sequence 0, 1, 2 the result is
// {&record_row<0>, &record_row<1>, &record_row<2>}.
template <size_t... I>
constexpr std::array<CommandHandler, sizeof...(I)> make_recorders(std::index_sequence<I...>) {
  return {&record_row<static_cast<int>(I)>...};
}

// Entry i records i. The length follows COMMAND_COUNT, so a row added to the table gets its
// recorder without an edit here.
const std::array<CommandHandler, COMMAND_COUNT> kRecorders = make_recorders(std::make_index_sequence<COMMAND_COUNT>{});

// Overrides every row with a recorder of its own row; the reset puts the rows back.
class CommandTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the loop: run after it, the reset would remove the recorders again.
    test::reset_all_state();
    hits.clear();
    for (int i = 0; i < COMMAND_COUNT; ++i)
      ASSERT_EQ(override_command_handler(i, kRecorders[static_cast<size_t>(i)]), 0);
  }
  // Overrides outlive a test unless they are undone, and later tests in this process would then
  // run recorders instead of real handlers.
  void TearDown() override { test::reset_all_state(); }
  // Sends a command with its NUL, as clients do, and dispatches it.
  void send_and_dispatch(const test::LinkPair& lp, const std::string& cmd) {
    ASSERT_EQ(ccsstr(lp.peer(), cmd.c_str(), static_cast<int>(cmd.size()) + 1), 0);
    // The result is 1 for unmatched, over-long and failing commands too, so it does not tell
    // whether a row ran; the tests look at hits for that.
    ASSERT_EQ(dispatch_client_command(), 1);
  }
};

// Sending the full literal also catches shadowing: if another row's shorter compared part captured
// the command, hits would hold that row's number instead of i.
TEST_F(CommandTable, EveryLiteralReachesItsOwnRowThroughTheLink) {
  test::LinkPair lp;
  for (int i = 0; i < COMMAND_COUNT; ++i) {
    hits.clear();
    send_and_dispatch(lp, command_table[i].literal);
    ASSERT_EQ(hits, std::vector<int>{i}) << command_table[i].literal;
  }
}

TEST_F(CommandTable, RowsKeepTheirOrderAndCompareLengths) {
  // A few anchors that are easy to break when the table is edited.
  struct Anchor {
    // The index itself is pinned, because other tests here name rows by bare number, such as 99
    // for "Exit".
    int row;
    const char* literal;
    // Number of characters compared, which sets the kind of match. "attach" compares its 6
    // letters, so longer text may follow. "active part" has 11 letters and compares 12, so the NUL
    // counts and only the exact text matches. "minm_many" has 9 and compares 8, so its last letter
    // is free.
    int compared;
  } anchors[] = {{0, "attach", 6},          {6, "active part", 12},  {46, "compute_math", 10}, {83, "ccp_get_cwd", 12},
                 {84, "ccp_get_host", 13},  {85, "ccp_set_cwd", 12}, {99, "Exit", 4},          {136, "minm_many", 8},
                 {158, "painfull n3s", 11}, {217, "write_geom", 10}};
  for (const Anchor& a : anchors) {
    EXPECT_STREQ(command_table[a.row].literal, a.literal);
    EXPECT_EQ(command_table[a.row].compared, a.compared) << a.literal;
  }
  for (int i = 0; i < COMMAND_COUNT; ++i) {
    int len = static_cast<int>(std::strlen(command_table[i].literal));
    // len + 1 takes in the literal's NUL; a larger count would reach past the end of the literal.
    EXPECT_LE(command_table[i].compared, len + 1) << command_table[i].literal;
    for (int j = i + 1; j < COMMAND_COUNT; ++j) {
      EXPECT_STRNE(command_table[i].literal, command_table[j].literal);
    }
  }
}

// "active parts" fails on its 12th character, where the row has its NUL. "minm_manZ" agrees with
// "minm_many" in the 8 characters compared, while "minm_r" falls back to "minm". "delete part" is
// served by "delete", yet "delete vectors" must reach the more specific "delete vector", so the
// order of overlapping rows matters.
TEST_F(CommandTable, PrefixExactAndShortRowsMatchAsSpecified) {
  struct Case {
    const char* cmd;
    const char* row_literal;  // nullptr: no row
  } cases[] = {
      {"active parts", nullptr},
      {"active time 3.5", "active time"},
      {"compute tensor component", "compute tensor component"},
      {"compute tensor", "compute tensor"},
      {"compute temporal mean", "compute temporal mean"},
      {"compute temp", "compute temp"},
      {"compute flow rate", "compute flow rate"},
      {"clipfast", "clipfast"},
      {"clip", "clip"},
      {"delete", "delete"},
      {"delete part", "delete"},
      {"delete vectors", "delete vector"},
      {"minm_manZ", "minm_many"},
      {"minm_r", "minm"},
      {"minm_range", "minm_range"},
      {"painfull n3x", "painfull n3s"},
      {"compute_maX", "compute_math"},
      {"exit", nullptr},
      {"ccp_get_cwdX", nullptr},
      {"", nullptr},
      {"part info one", "part info one"},
      {"part info", "part info"},
      {"check back parts", "check back parts"},
      {"check back part vars", "check back part vars"},
      {"read results", "read result"},
      {"front animate onward", "front animate on"},
  };
  for (const Case& c : cases) {
    int row = find_command_row(c.cmd);
    if (c.row_literal == nullptr) {
      EXPECT_EQ(row, -1) << c.cmd;
    } else {
      // Fatal, because a row of -1 would index in front of the table on the next line.
      ASSERT_GE(row, 0) << c.cmd;
      EXPECT_STREQ(command_table[row].literal, c.row_literal) << c.cmd;
    }
  }
}

TEST_F(CommandTable, UnmatchedCommandGetsNoReplyAndTheNextIsServed) {
  test::LinkPair lp;
  // A planted error, so that the 0 checked below proves the dispatcher clears the state even when
  // no row matched.
  error_state = 7;
  send_and_dispatch(lp, "exit");
  EXPECT_TRUE(hits.empty());
  EXPECT_EQ(error_state, 0);
  EXPECT_EQ(lp.pending_bytes(), 0);
  send_and_dispatch(lp, "Exit");
  EXPECT_EQ(hits, std::vector<int>{99});
}

TEST_F(CommandTable, OverLongCommandIsReadRefusedAndTheNextIsServed) {
  test::LinkPair lp;
  // The command has to be drained from the link although it is refused; otherwise the "clip" sent
  // next would be read from the middle of the leftover x's.
  std::string longcmd(200, 'x');
  ::testing::internal::CaptureStderr();
  send_and_dispatch(lp, longcmd);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("W>"), std::string::npos);
  EXPECT_TRUE(hits.empty());
  send_and_dispatch(lp, "clip");
  EXPECT_EQ(hits, std::vector<int>{73});
}

// The two handlers throw different types: the oversized vector raises std::length_error, the other
// std::bad_alloc. Both must be caught around the handler call for the loop to go on.
TEST_F(CommandTable, AnAllocationAHandlerMissedFailsTheCommandNotTheServer) {
  // Handlers that size a container by a count they did not check: a size no container
  // holds, and memory that runs out.
  const CommandHandler throwers[] = {
      [] { return static_cast<int>(std::vector<int>(static_cast<size_t>(-1)).size()); },
      []() -> int { throw std::bad_alloc(); },
  };
  test::LinkPair lp;
  const int row = find_command_row("orig avail scalars");
  ASSERT_GE(row, 0);
  for (CommandHandler h : throwers) {
    override_command_handler(row, h);
    ::testing::internal::CaptureStderr();
    send_and_dispatch(lp, "orig avail scalars");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The report takes the name from the table row, so it shows the row's own handler name
    // although an override threw.
    EXPECT_NE(err.find(std::string("E> ") + command_table[row].handler_name + "()"), std::string::npos) << err;
    EXPECT_NE(err.find("could not be allocated"), std::string::npos) << err;
    EXPECT_EQ(error_state, 0);  // cleared for the next command, as after any other
    send_and_dispatch(lp, "clip");
    // hits is not cleared between the two rounds and the throwing handlers record nothing, so the
    // last entry is the one from this "clip".
    EXPECT_EQ(hits.back(), 73);
  }
}

// Silence depends on the text sent, not just on the row reached: "clipfastX" runs row 72 like
// "clipfast" but is echoed. The empty command is echoed as [] and reaches no row, hence three hits
// for four commands.
TEST_F(CommandTable, EchoSkipsTheSilentCommandsOnly) {
  test::LinkPair lp;
  ::testing::internal::CaptureStderr();
  send_and_dispatch(lp, "clipfast");
  send_and_dispatch(lp, "clipfastX");
  send_and_dispatch(lp, "ftrace");
  send_and_dispatch(lp, "");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[clipfastX]\n[]\n");
  EXPECT_EQ(hits, (std::vector<int>{72, 72, 103}));
}

TEST_F(CommandTable, TheQuietRowsAreTheEightDraggingCommandsAndNoneIsEchoed) {
  const std::vector<std::string> quiet = {"sweepfast", "point get query", "sort iso list", "part node to ijk",
                                          "isofast_l", "isofast_c",       "ftrace",        "clipfast"};
  std::vector<std::string> flagged;
  for (const CommandRow& r : command_table)
    if ((r.flags & CMD_QUIET) != 0) flagged.push_back(r.literal);
  EXPECT_EQ(std::set<std::string>(flagged.begin(), flagged.end()), std::set<std::string>(quiet.begin(), quiet.end()));
  // The sets above would hide a literal flagged twice; comparing the sizes does not.
  EXPECT_EQ(flagged.size(), quiet.size());
  test::LinkPair lp;
  ::testing::internal::CaptureStderr();
  for (const std::string& q : quiet) send_and_dispatch(lp, q);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // No echo must not mean no execution: every quiet command still has to reach a recorder.
  EXPECT_EQ(hits.size(), quiet.size());
}

TEST_F(CommandTable, AnOverrideRunsInPlaceOfTheRowUntilTheRowIsPutBack) {
  const int row = find_command_row("attach");
  ASSERT_GE(row, 0);
  EXPECT_EQ(command_handler(row), kRecorders[static_cast<size_t>(row)]);
  // A null handler removes the override, and the lookup falls back to the handler in the table.
  ASSERT_EQ(override_command_handler(row, nullptr), 0);
  EXPECT_EQ(command_handler(row), command_table[row].handler);
  EXPECT_EQ(override_command_handler(-1, kRecorders[0]), -1);
  EXPECT_EQ(override_command_handler(COMMAND_COUNT, kRecorders[0]), -1);
  EXPECT_EQ(command_handler(COMMAND_COUNT), nullptr);
  // Overridden again so that the reset has this row to undo as well; the other rows still hold
  // their recorders from SetUp.
  ASSERT_EQ(override_command_handler(row, kRecorders[static_cast<size_t>(row)]), 0);
  command_table_reset();
  for (int i = 0; i < COMMAND_COUNT; ++i) EXPECT_EQ(command_handler(i), command_table[i].handler) << i;
}

// Installs no recorders, so the commands run the table's own handlers.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
};

TEST_F(Dispatcher, InlineRowsSetTheirFlagsAndSetThreadsConsumesOneInt) {
  test::LinkPair lp;
  auto send = [&](const char* c) {
    ASSERT_EQ(ccsstr(lp.peer(), c, static_cast<int>(std::strlen(c)) + 1), 0);
    ASSERT_EQ(dispatch_client_command(), 1);
  };
  ::testing::internal::CaptureStderr();
  send("attach");
  EXPECT_EQ(attach_mode, 1);
  send("front animate on");
  EXPECT_EQ(front_animate, 1);
  // Sent after "on", so the 0 is a real change from 1 and not a value left by the reset.
  send("front animate off");
  EXPECT_EQ(front_animate, 0);
  ASSERT_EQ(ccsstr(lp.peer(), "set_threads", 12), 0);
  // The argument is queued before dispatching because the handler reads it during the call, on
  // this same thread; sent afterwards, it would come too late. The 12 above is the 11 letters of
  // "set_threads" plus the NUL.
  ASSERT_EQ(ccsint(lp.peer(), 8), 0);
  ASSERT_EQ(dispatch_client_command(), 1);
  send("abaqus shell side");
  ::testing::internal::GetCapturedStderr();
  // None of these commands may answer, so nothing waits at the peer.
  EXPECT_EQ(lp.pending_bytes(), 0);
}

}  // namespace
}  // namespace varnix
