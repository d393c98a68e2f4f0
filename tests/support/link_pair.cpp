#include "tests/support/link_pair.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "server/core/connections.h"
#include "server/core/platform.h"
#include "server/core/wire.h"
#include "server/results/results_commands.h"
#include "tools/client_link.h"

namespace varnix::test {

namespace {
// Large enough that a handler's reply of a few megabytes fits in the pair's buffers, so a
// single-threaded test can let the handler finish before it reads.
constexpr int kPairBufferBytes = 16 * 1024 * 1024;
}  // namespace

LinkPair::LinkPair(bool converting) {
  int fds[2] = {-1, -1};
  if (plat_socketpair(fds) != 0) {
    std::perror("LinkPair: socketpair");
    return;
  }
  plat_set_buffer_sizes(fds[0], kPairBufferBytes);
  plat_set_buffer_sizes(fds[1], kPairBufferBytes);
  server_ = conn_register(client::socket_link_record(fds[0], converting), "LinkPair");
  peer_ = conn_register(client::socket_link_record(fds[1], converting), "LinkPair");
  if (server_ < 0 || peer_ < 0) {
    plat_close(fds[0]);
    plat_close(fds[1]);
    return;
  }
  server_fd_ = fds[0];
  peer_fd_ = fds[1];
  server_id_ = plat_fd_identity(fds[0]);
  peer_id_ = plat_fd_identity(fds[1]);
  client_connection = server_;
}

namespace {
// Closes one end: through its record while the record still holds the socket (so the
// record is marked closed), else directly, but only while the number still names the
// socket the pair made (the test may have closed it, and the number been reused).
void close_end(int link, int fd, unsigned long long id) {
  if (fd < 0) return;
  if (conn_valid(link) && conn_table[static_cast<size_t>(link)].sock_handle == fd) ccclose(link);
  else if (id != 0 && plat_fd_identity(fd) == id) plat_close(fd);
}
}  // namespace

LinkPair::~LinkPair() {
  // The records stay (indices are never reused); only the sockets go.
  close_end(server_, server_fd_, server_id_);
  close_end(peer_, peer_fd_, peer_id_);
}

int LinkPair::pending_bytes() const {
  int fd = ccfd(peer_);
  if (fd < 0) return 0;
  int n = plat_bytes_pending(fd);
  return n < 0 ? 0 : n;
}

int LinkPair::buffer_bytes() const {
  int fd = server_fd_;
  int n = fd >= 0 ? plat_send_buffer_size(fd) : -1;
  return n < 0 ? 0 : n;
}

std::vector<int> ints_after_acceptance(const LinkPair& lp) {
  std::vector<int> got;
  int accepted = -1;
  if (ccrint(lp.peer(), 1, &accepted) < 0 || accepted != 0) {
    ADD_FAILURE() << "the handler did not accept the request: " << accepted;
    return got;
  }
  while (lp.pending_bytes() > 0) {
    int v = 0;
    if (ccrint(lp.peer(), 1, &v) < 0) break;
    got.push_back(v);
  }
  return got;
}

std::array<int, 2> read_result_replies(const std::string& name, std::string* out, std::string* log) {
  LinkPair lp;
  ccsint(lp.peer(), 1);
  ccsstr(lp.peer(), name.c_str(), static_cast<int>(name.size()));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  read_result();
  *log = testing::internal::GetCapturedStderr();
  *out = testing::internal::GetCapturedStdout();
  std::array<int, 2> reply{-99, -99};
  EXPECT_EQ(ccrint(lp.peer(), 1, &reply[0]), 0);
  EXPECT_EQ(ccrint(lp.peer(), 1, &reply[1]), 0);
  EXPECT_EQ(lp.pending_bytes(), 0);
  return reply;
}

}  // namespace varnix::test
