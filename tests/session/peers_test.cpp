// Peer-server links: a connect to a port where nothing listens retries once and fails;
// commands from a peer are echoed, and an unknown one is answered with nothing.
#include "server/session/peers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/core/connections.h"
#include "server/core/platform.h"
#include "server/core/wire.h"
#include "server/session/dispatcher.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// The peer table and the select set are globals, so they are reset around each test; the counts
// checked below would otherwise include entries from an earlier one.
class PeerLinks : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
};

// A loopback port that was free a moment ago.
int dead_port() {
  int fd = plat_socket_tcp();
  EXPECT_GE(fd, 0);
  // Binding to port 0 lets the system choose a free port. Closing the socket without listening
  // leaves a port that should refuse a connect.
  EXPECT_EQ(plat_bind_loopback(fd, 0), 0);
  int port = plat_local_port(fd);
  plat_close(fd);
  return port;
}

// The client sends the port and then the host name, and the answer is a status and a peer index,
// both -1 on failure. The table must not grow.
TEST_F(PeerLinks, ConnectToDeadPortRetriesOnceThenAnswersMinusOne) {
  test::LinkPair lp;
  ASSERT_EQ(ccsint(lp.peer(), dead_port()), 0);
  ASSERT_EQ(ccsstr(lp.peer(), "127.0.0.1", 10), 0);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  auto t0 = std::chrono::steady_clock::now();
  compq_server_connect();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  int status = 0, index = 0;
  ASSERT_EQ(ccrint(lp.peer(), 1, &status), 0);
  ASSERT_EQ(ccrint(lp.peer(), 1, &index), 0);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(index, -1);
  // The wait before the single retry is about 2000 ms; the bound sits a little lower to allow for
  // timer rounding.
  EXPECT_GE(ms, 1900);
  EXPECT_EQ(peer_server_table.count, 0);
}

// The refusal still sends both replies and takes all 300 characters off the link. If part of the
// name were left there, it would be read in place of the 4242 that follows.
TEST_F(PeerLinks, HostNameOverItsCapacityIsRefusedWithoutConnecting) {
  test::LinkPair lp;
  const std::string too_long(300, 'h');
  ASSERT_EQ(ccsint(lp.peer(), dead_port()), 0);
  ASSERT_EQ(ccsstr(lp.peer(), too_long.c_str(), static_cast<int>(too_long.size())), 0);
  ASSERT_EQ(ccsint(lp.peer(), 4242), 0);  // the next value on the link
  testing::internal::CaptureStderr();
  auto t0 = std::chrono::steady_clock::now();
  compq_server_connect();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  testing::internal::GetCapturedStderr();
  int status = 0, index = 0, next = 0;
  ASSERT_EQ(ccrint(lp.peer(), 1, &status), 0);
  ASSERT_EQ(ccrint(lp.peer(), 1, &index), 0);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(index, -1);
  EXPECT_LT(ms, 1900);  // no connect was tried, so no retry delay
  EXPECT_EQ(peer_server_table.count, 0);
  ASSERT_EQ(ccrint(lp.server(), 1, &next), 0);
  EXPECT_EQ(next, 4242);
}

// An unknown command still returns 1 and leaves nothing on the link, so the peer must not wait for
// an answer.
TEST_F(PeerLinks, PeerCommandsAreEchoedAndUnknownOnesIgnored) {
  test::LinkPair lp;
  ASSERT_EQ(ccsstr(lp.peer(), "hello peer", 11), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(serve_server_command(lp.server()), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[servertoserver_cmd:  hello peer]\nUnrecognized server-to-server command\n");
  EXPECT_EQ(lp.pending_bytes(), 0);
}

// The table entry and the select set are filled by hand, as for a connected peer. Dropping takes
// the table index, not the link number, and marks the slot with -1.
TEST_F(PeerLinks, FailedPeerIsClosedAndLeavesTheSelectSet) {
  test::LinkPair lp;
  peer_server_table.links[0] = lp.server();
  peer_server_table.count = 1;
  select_set_add(ccfd(lp.server()));
  ASSERT_EQ(select_set.count, 1);
  drop_peer_link(0);
  EXPECT_EQ(select_set.count, 0);
  EXPECT_EQ(peer_server_table.links[0], -1);
}

}  // namespace
}  // namespace varnix
