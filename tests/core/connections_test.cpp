// Links: opening, the handshake, accepting, pipes, broken links, counters.
// Where both ends of a real connection must run at once, the far end is either a thread
// that speaks raw bytes (touching no link table) or a forked child that plays the
// server with its own copy of the table.
#include "server/core/connections.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/core/platform.h"
#include "server/core/wire.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"
#include "tools/client_link.h"

namespace varnix {
namespace {

using Bytes = std::vector<unsigned char>;

// The layout is a length byte with that many int bytes, then a length byte with that many float
// bytes: 1 + 4 + 1 + 4 = 10. The big-endian form below holds the same values with each group of
// four bytes reversed. The native form assumes the tests run on a little-endian machine.
const Bytes kNativeHandshake = {0x04, 0x78, 0x56, 0x34, 0x12, 0x04, 0x4E, 0x61, 0x3C, 0x4B};
const Bytes kBigEndianHandshake = {0x04, 0x12, 0x34, 0x56, 0x78, 0x04, 0x4B, 0x3C, 0x61, 0x4E};

// One plat_send may take only part of the buffer, so the loop goes on from what was accepted. An
// empty buffer returns true without a call; a result of zero or less ends it with false.
bool write_all(int fd, const Bytes& b) {
  size_t done = 0;
  while (done < b.size()) {
    long n = plat_send(fd, b.data() + done, b.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The result is shorter than n when the far end closes, a read fails or nothing arrives for ten
// seconds, so callers notice trouble by comparing the bytes. The ten seconds count for each wait,
// not for the whole read.
Bytes read_exact(int fd, size_t n) {
  Bytes out(n);
  size_t done = 0;
  while (done < n) {
    if (plat_poll_readable(fd, 10000) <= 0) break;
    long r = plat_recv(fd, out.data() + done, n - done);
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  out.resize(done);
  return out;
}

// A free loopback port, for the sides under test that take a port number.
int free_port() {
  int s = plat_socket_tcp();
  // Port 0 lets the kernel choose. The socket is bound but not put into listening, so a connect to
  // this port after the close finds nobody there, which the refused-connect tests rely on.
  plat_bind_loopback(s, 0);
  int port = plat_local_port(s);
  plat_close(s);
  return port;
}

// The lowest free descriptor number: it moves when a descriptor is opened and kept.
int next_descriptor() {
  // The kernel hands out the lowest unused number, so equal results before and after a step show
  // that the step left no descriptor open below that point.
  int fd = ::open("/dev/null", O_RDONLY);
  ::close(fd);
  return fd;
}

// A peer on a thread, speaking raw bytes: listens on a free loopback port; on a connect
// it runs `body` with the accepted socket.
class RawPeer {
 public:
  explicit RawPeer(std::function<void(int)> body) {
    // The socket listens and port_ is set before the thread starts. A test can therefore connect
    // as soon as the constructor returns; the connection waits in the backlog until the thread
    // accepts it.
    listen_fd_ = plat_socket_tcp();
    plat_set_reuseaddr(listen_fd_, 1);
    plat_bind_loopback(listen_fd_, 0);
    plat_listen(listen_fd_, 5);
    port_ = plat_local_port(listen_fd_);
    // The thread copies `body`, because the parameter is gone once the constructor returns.
    // Variables that the body itself holds by reference still have to outlive the thread.
    thread_ = std::thread([this, body] {
      // The time limit lets the thread end when nobody connects; without it the join in the
      // destructor would hang the whole run.
      if (plat_poll_readable(listen_fd_, 10000) <= 0) return;
      int fd = plat_accept(listen_fd_);
      if (fd < 0) return;
      body(fd);
      plat_close(fd);
    });
  }
  ~RawPeer() {
    // The thread still uses listen_fd_, so it has to end before the descriptor is closed.
    if (thread_.joinable()) thread_.join();
    plat_close(listen_fd_);
  }
  // Tests call this before they look at what the body stored, since the join is what orders the
  // thread's writes before their reads. The destructor then finds nothing left to join.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int port_ = -1;
  std::thread thread_;
};

// Runs body in a forked child (which has its own copy of every table) and returns the
// child's pid; the child ends with body's result as its status.
int fork_child(const std::function<int()>& body) {
  // Text still in the stdio buffers would be copied into the child and printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = body();
    // _exit does not flush stdio, so it is done by hand. Leaving through _exit keeps the child
    // from running the parent's exit handlers and from going on into the rest of the test run.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
  }
  // A failed fork also comes here and returns -1.
  return static_cast<int>(pid);
}

// An ordinary end gives the exit status, 0 to 255, and death by a signal gives its negated number,
// for example -11 for signal 11. The value -1000 lies outside both ranges and means the wait
// itself failed.
int wait_child(int pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1000;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -WTERMSIG(status);
}

// A file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The table is emptied on both sides of each test, so the first link a test opens has index 0.
// Many checks below read conn_table[0] on that ground.
class Connections : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
};

// ---- Handshake --------------------------------------------------------------------------

// A registered socket end for handshake tests, with the raw far end returned in *raw.
int handshake_pair(int* raw) {
  // A socket pair needs no port and no second thread: the few handshake bytes fit in the kernel's
  // buffers, so a test can write the far end's part first and read the answer afterwards.
  int fds[2];
  EXPECT_EQ(plat_socketpair(fds), 0);
  conn_record r;
  std::memset(&r, 0, sizeof r);
  r.link_kind = LINK_SOCKET;
  r.sock_handle = fds[0];
  r.stream_fd = fds[0];
  // Both flags start as native, so a 0 found later was put there by the handshake.
  r.ints_native = 1;
  r.floats_native = 1;
  *raw = fds[1];
  return conn_register(r);
}

TEST_F(Connections, HandshakeWritesTheTenBytesAndNativePeersKeepBothFlags) {
  int raw = -1;
  int link = handshake_pair(&raw);
  // The peer's bytes have to be waiting before cchandshake runs. With a single thread, nobody
  // could supply them once it blocks on its read.
  ASSERT_TRUE(write_all(raw, kNativeHandshake));
  testing::internal::CaptureStderr();
  cchandshake(link);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_exact(raw, 10), kNativeHandshake);
  EXPECT_EQ(conn_table[0].ints_native, 1);
  EXPECT_EQ(conn_table[0].floats_native, 1);
  ccclose(link);
  plat_close(raw);
}

TEST_F(Connections, BigEndianPeerClearsBothFlagsAndItsBytesAreExact) {
  int raw = -1;
  int link = handshake_pair(&raw);
  ASSERT_TRUE(write_all(raw, kBigEndianHandshake));
  cchandshake(link);
  EXPECT_EQ(read_exact(raw, 10), kNativeHandshake);
  EXPECT_EQ(conn_table[0].ints_native, 0);
  EXPECT_EQ(conn_table[0].floats_native, 0);

  // The client side's big-endian handshake writes exactly the big-endian bytes.
  int raw2 = -1;
  int client = handshake_pair(&raw2);
  ASSERT_TRUE(write_all(raw2, kNativeHandshake));
  // The peer's bytes match this machine, yet both flags end at 0: the client has announced the
  // other byte order and must convert from then on, whatever the peer sent.
  client::client_handshake(client, true);
  EXPECT_EQ(read_exact(raw2, 10), kBigEndianHandshake);
  EXPECT_EQ(conn_table[static_cast<size_t>(client)].ints_native, 0);
  EXPECT_EQ(conn_table[static_cast<size_t>(client)].floats_native, 0);
  ccclose(link);
  ccclose(client);
  plat_close(raw);
  plat_close(raw2);
}

TEST_F(Connections, OtherIntLengthIsDiscardedAndClearsOnlyTheIntFlag) {
  int raw = -1;
  int link = handshake_pair(&raw);
  // An int announced with 2 bytes; the float as ours.
  ASSERT_TRUE(write_all(raw, {0x02, 0xAA, 0xBB, 0x04, 0x4E, 0x61, 0x3C, 0x4B, 0x99}));
  // The int part is one length byte and two value bytes, so the float part starts at index 3.
  // Reading a fixed four int bytes would swallow the float's length and spoil both the float check
  // and the trailing 0x99.
  cchandshake(link);
  EXPECT_EQ(conn_table[0].ints_native, 0);
  EXPECT_EQ(conn_table[0].floats_native, 1);
  // The announced bytes were consumed exactly: the next byte is the one after them.
  unsigned char next = 0;
  EXPECT_EQ(ReadData(link, 1, &next, 1), 0);
  EXPECT_EQ(next, 0x99);
  ccclose(link);
  plat_close(raw);
}

TEST_F(Connections, OtherFloatLengthOrValueClearsOnlyTheFloatFlag) {
  int raw = -1;
  int link = handshake_pair(&raw);
  // The float is announced with 8 bytes, all of them supplied, so the handshake can read past them
  // without waiting for more.
  ASSERT_TRUE(write_all(raw, {0x04, 0x78, 0x56, 0x34, 0x12, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}));
  cchandshake(link);
  EXPECT_EQ(conn_table[0].ints_native, 1);
  EXPECT_EQ(conn_table[0].floats_native, 0);
  EXPECT_EQ(read_exact(raw, 10), kNativeHandshake);

  int raw2 = -1;
  int link2 = handshake_pair(&raw2);
  // Length 4 but another float (12345679.0).
  float other = 12345679.0f;
  Bytes b = {0x04, 0x78, 0x56, 0x34, 0x12, 0x04, 0, 0, 0, 0};
  // The float's bytes start at index 6, after the int's length at 0, its bytes at 1 to 4 and the
  // float's length at 5.
  std::memcpy(b.data() + 6, &other, 4);
  ASSERT_TRUE(write_all(raw2, b));
  cchandshake(link2);
  EXPECT_EQ(conn_table[static_cast<size_t>(link2)].ints_native, 1);
  EXPECT_EQ(conn_table[static_cast<size_t>(link2)].floats_native, 0);
  ccclose(link);
  ccclose(link2);
  plat_close(raw);
  plat_close(raw2);
}

TEST_F(Connections, PeerGoneDuringHandshakeOnlyClearsFlagsSilently) {
  int raw = -1;
  int link = handshake_pair(&raw);
  // Four int bytes are announced and only one is sent. After the close the handshake meets the end
  // of the stream in the middle of the int and gets no float part at all, so neither flag can stay
  // set.
  ASSERT_TRUE(write_all(raw, {0x04, 0x78}));
  plat_close(raw);
  testing::internal::CaptureStderr();
  cchandshake(link);
  std::string err = testing::internal::GetCapturedStderr();
  // The write may or may not fail (the peer is gone); the reads report nothing.
  EXPECT_EQ(err.find("ccp: Connection broken."), std::string::npos);
  EXPECT_EQ(err.find("ReadData"), std::string::npos);
  EXPECT_EQ(conn_table[0].ints_native, 0);
  EXPECT_EQ(conn_table[0].floats_native, 0);
  ccclose(link);
}

// ---- Opening sockets ----------------------------------------------------------------------

TEST_F(Connections, Port1023IsRefusedBeforeAnySocketExists) {
  const int fd_before = next_descriptor();
  for (int connect : {0, 1}) {
    // The odd starting value shows that a refused open leaves the caller's link number alone.
    int link = -7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ccstrt(connect, "127.0.0.1", 1023, &link, 0, "", ""), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ccstrt: Port number out of range.\n");
    EXPECT_EQ(link, -7);
  }
  EXPECT_TRUE(conn_table.empty());
  EXPECT_EQ(next_descriptor(), fd_before);
}

TEST_F(Connections, Port1024IsAccepted) {
  int link = -1;
  testing::internal::CaptureStderr();
  int r = ccstrt(0, "", 1024, &link, 0, "", "");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Port number out of range"), std::string::npos);
  // A socket was made and configured; the bind may fail only if something holds 1024.
  EXPECT_EQ(err.rfind("set SO_KEEPALIVE\r\n", 0), 0u) << err;
  if (r == 0) {
    EXPECT_EQ(err, "set SO_KEEPALIVE\r\nInvoking TCP_NODELAY\n");
    EXPECT_EQ(link, 0);
    EXPECT_EQ(conn_table[0].stream_fd, -1);  // a listening link has no stream yet
    ccclose(link);
  } else {
    EXPECT_NE(err.find("Bind failed; err="), std::string::npos);
  }
}

TEST_F(Connections, DottedAddressConnectsAndRunsTheHandshake) {
  Bytes got;
  RawPeer peer([&](int fd) {
    write_all(fd, kNativeHandshake);
    got = read_exact(fd, 10);
  });
  int link = -1;
  testing::internal::CaptureStderr();
  // The first argument picks the side: 1 connects to the given address, 0 listens on the port. The
  // fifth is 0 for sockets and 1 for pipes.
  ASSERT_EQ(ccstrt(1, "127.0.0.1", peer.port(), &link, 0, "", ""), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invoking TCP_NODELAY\n");
  // `got` is filled by the peer's thread, so it may be read only after this join.
  peer.join();
  EXPECT_EQ(link, 0);
  EXPECT_EQ(got, kNativeHandshake);
  const conn_record& r = conn_table[0];
  EXPECT_EQ(r.link_kind, LINK_SOCKET);
  EXPECT_EQ(r.ints_native, 1);
  EXPECT_EQ(r.floats_native, 1);
  EXPECT_EQ(r.peer_pid, 0);
  EXPECT_EQ(r.stream_fd, r.sock_handle);
  EXPECT_EQ(ccfd(link), r.sock_handle);
  ccclose(link);
  EXPECT_EQ(conn_table.size(), 1u);  // closing keeps the record
}

TEST_F(Connections, HostNameLooksUpLocalhost) {
  RawPeer peer([&](int fd) {
    write_all(fd, kNativeHandshake);
    // The peer takes the ten bytes before it closes. Closing a TCP socket with unread data resets
    // the connection, which could disturb the handshake on the other side.
    read_exact(fd, 10);
  });
  int link = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ccstrt(1, "localhost", peer.port(), &link, 0, "", ""), 0);
  testing::internal::GetCapturedStderr();
  peer.join();
  ccclose(link);
}

TEST_F(Connections, UnknownHostAndRefusedConnectFail) {
  int link = -1;
  testing::internal::CaptureStderr();
  // The empty host name accounts for the two blanks in the expected message.
  EXPECT_EQ(ccstrt(1, "", 5000, &link, 0, "", ""), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ccstrt: Host  unknown.\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ccstrt(1, "127.0.0.1", free_port(), &link, 0, "", ""), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ccstrt: Connection refused\n");
  EXPECT_TRUE(conn_table.empty());
}

TEST_F(Connections, LinkIndicesAreConsecutiveAcrossAFailedOpen) {
  auto handshake_peer = [](int fd) {
    write_all(fd, kNativeHandshake);
    read_exact(fd, 10);
  };
  testing::internal::CaptureStderr();
  int a = -1, b = -1, c = -1;
  {
    RawPeer p(handshake_peer);
    ASSERT_EQ(ccstrt(1, "127.0.0.1", p.port(), &a, 0, "", ""), 0);
  }
  // The first of these two fails on the port range, the second on the connect itself. Neither uses
  // up an index, so the next link that opens gets 1 and not 3.
  EXPECT_EQ(ccstrt(1, "127.0.0.1", 1023, &b, 0, "", ""), -1);
  EXPECT_EQ(ccstrt(1, "127.0.0.1", free_port(), &b, 0, "", ""), -1);
  {
    RawPeer p(handshake_peer);
    ASSERT_EQ(ccstrt(1, "127.0.0.1", p.port(), &c, 0, "", ""), 0);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(conn_table.size(), 2u);
  ccclose(a);
  ccclose(c);
}

TEST_F(Connections, FailedTableGrowthKeepsTheRecordsAndClosesTheNewLink) {
  auto handshake_peer = [](int fd) {
    write_all(fd, kNativeHandshake);
    read_exact(fd, 10);
  };
  testing::internal::CaptureStderr();
  int a = -1;
  {
    RawPeer p(handshake_peer);
    ASSERT_EQ(ccstrt(1, "127.0.0.1", p.port(), &a, 0, "", ""), 0);
  }
  testing::internal::GetCapturedStderr();
  // Taken while the first link is open, so the later comparison covers only what the failed second
  // open leaves behind.
  const int fd_before = next_descriptor();
  Bytes seen;
  {
    // This peer sends nothing and only listens for handshake bytes. Its read ends early when the
    // other side closes the socket.
    RawPeer p([&](int fd) { seen = read_exact(fd, 10); });
    // Makes the table's growth for the second link fail. The connection itself has already been
    // made by then, so ccstrt has a socket to give back.
    alloc_fail_after(1);
    testing::internal::CaptureStderr();
    int b = -5;
    EXPECT_EQ(ccstrt(1, "127.0.0.1", p.port(), &b, 0, "", ""), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(b, -5);
    EXPECT_NE(err.find("\nE> sccstrt()\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" varnix error; type=Error   no= 1 (00000001)\nD1REALLOC memory reallocation failed.\n"),
              std::string::npos);
    EXPECT_NE(err.find("ccstrt: Cannot allocate memory\n"), std::string::npos);
  }
  // The block above ends with the peer's destructor, which joins the thread, so `seen` has its
  // final value here.
  EXPECT_TRUE(seen.empty());  // the new socket was closed before any handshake
  EXPECT_EQ(next_descriptor(), fd_before);
  EXPECT_EQ(conn_table.size(), 1u);
  EXPECT_EQ(error_state, 1);
  ccclose(a);
}

// ---- Accepting ----------------------------------------------------------------------------

TEST_F(Connections, AcceptTakesThePeerAndTheListenerIsGone) {
  const int port = free_port();
  int link = -1;
  testing::internal::CaptureStderr();
  ASSERT_EQ(ccstrt(0, "", port, &link, 0, "", ""), 0);
  testing::internal::GetCapturedStderr();
  // Kept because accepting replaces the handle in the record, and the checks at the end still need
  // the old number.
  const int listening = conn_table[0].sock_handle;

  // Nothing pending yet: a poll accept says so.
  int out = 5;
  // With 0 as second argument ccacpt only looks: it returns 1 when nobody is waiting and sets the
  // output to -1. With 1, as below, it waits for a peer.
  EXPECT_EQ(ccacpt(link, 0, &out), 1);
  EXPECT_EQ(out, -1);

  Bytes got;
  std::atomic<bool> connected{false};
  // The far end uses only plat_ calls. The link table is thus touched by one thread at a time
  // while ccacpt works on it.
  std::thread peer([&] {
    int s = plat_socket_tcp();
    uint32_t addr = 0;
    plat_resolve_ipv4("127.0.0.1", &addr);
    if (plat_connect_ipv4(s, addr, port) == 0) {
      connected = true;
      write_all(s, kBigEndianHandshake);
      got = read_exact(s, 10);
    }
    plat_close(s);
  });
  EXPECT_EQ(ccacpt(link, 1, &out), 0);
  peer.join();
  EXPECT_TRUE(connected);
  EXPECT_EQ(out, link);
  EXPECT_EQ(got, kNativeHandshake);
  const conn_record& r = conn_table[0];
  EXPECT_EQ(r.stream_fd, r.sock_handle);
  EXPECT_EQ(r.ints_native, 0);
  EXPECT_EQ(r.floats_native, 0);
  // The old number is either closed, or the kernel has given it out again for the accepted socket.
  // Comparing the numbers alone would fail in the second case.
  EXPECT_EQ(plat_fd_identity(listening) == 0 || r.sock_handle == listening, true);

  // The listening socket no longer accepts.
  int s = plat_socket_tcp();
  uint32_t addr = 0;
  plat_resolve_ipv4("127.0.0.1", &addr);
  EXPECT_EQ(plat_connect_ipv4(s, addr, port), -1);
  plat_close(s);
  ccclose(link);
}

TEST_F(Connections, FailedAcceptClosesTheLink) {
  int raw = -1;
  int link = handshake_pair(&raw);  // a connected socket cannot accept
  int out = 3;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ccacpt(link, 1, &out), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ccacpt: Invalid argument\n");
  EXPECT_EQ(out, -1);
  // The failed accept has cleared the handle, while the record itself stays in the table.
  EXPECT_EQ(conn_table[0].sock_handle, -1);
  EXPECT_EQ(ccfd(link), -1);
  plat_close(raw);
}

// ---- Broken links ---------------------------------------------------------------------------

TEST_F(Connections, PeerClosingMidReadGivesConnectionBroken) {
  test::LinkPair p;
  const unsigned char half[2] = {1, 2};
  // Half of a four-byte int. The read below gets these two bytes and then meets the end of the
  // stream.
  ASSERT_EQ(SendData(p.peer(), half, 2), 0);
  ccclose(p.peer());
  int v = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ccrint(p.server(), 1, &v), -1);
  char want[128];
  // The descriptor number differs between runs, so the expected text is built from the record. r=0
  // with err=0 is an orderly end of the stream, not a failed call.
  std::snprintf(want, sizeof want, "ReadData (socket): read failed,fd=%d r=0 err=0\r\nccp: Connection broken.\n",
                conn_table[static_cast<size_t>(p.server())].stream_fd);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
}

TEST_F(Connections, WriteToAClosedPeerFailsWithoutSigpipe) {
  // Even with SIGPIPE at its default action (death), a socket write is a failed write.
  struct sigaction old_action, dfl;
  std::memset(&dfl, 0, sizeof dfl);
  // Under this action an unguarded write to the closed peer would kill the whole test program, so
  // merely reaching the checks below is part of the result.
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old_action);
  test::LinkPair p;
  ccclose(p.peer());
  std::vector<int> v(1000, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ccsiar(p.server(), v.data(), 1000), -1);
  // Error 32 is EPIPE on Linux, printed in decimal and then in hexadecimal.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SendData: server: Write failed, error= 32 (00000020)\n");
  ::sigaction(SIGPIPE, &old_action, nullptr);
}

TEST_F(Connections, TcpPeerClosingMidArrayGivesMinusOne) {
  RawPeer peer([](int fd) {
    write_all(fd, kNativeHandshake);
    read_exact(fd, 10);
    write_all(fd, {10, 0, 0, 0, 1, 0, 0, 0});  // announces 10 ints, sends one
  });
  int link = -1;
  testing::internal::CaptureStderr();
  ASSERT_EQ(ccstrt(1, "127.0.0.1", peer.port(), &link, 0, "", ""), 0);
  // The peer has closed by now, but the eight bytes it sent before that can still be read. The
  // count therefore arrives and the array breaks off after its first element.
  peer.join();
  int buf[10];
  int n = 0;
  EXPECT_EQ(ccriar(link, 1, buf, 10, &n), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ccp: Connection broken.\n"), std::string::npos);
  // The count reaches the caller before the elements are read, so after a failure n tells what was
  // announced and not how much of the buffer is filled.
  EXPECT_EQ(n, 10);
  ccclose(link);
}

// Whether a TCP socket holds partial segments back (TCP_CORK).
int corked(int fd) {
  // The -1 also stands for a failed query, as on a socket that is not TCP, so it cannot be
  // mistaken for the option being off.
  int v = -1;
  socklen_t len = sizeof v;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_CORK, &v, &len) == 0 ? v : -1;
}

TEST_F(Connections, GatheredReplyHoldsPartialSegmentsOnlyUntilItsEnd) {
  Bytes got;
  RawPeer peer([&](int fd) {
    write_all(fd, kNativeHandshake);
    read_exact(fd, 10);
    // Eight bytes are the two ints sent below. The read returns when both are there, or short
    // after ten seconds.
    got = read_exact(fd, 8);
  });
  int link = -1;
  ASSERT_EQ(ccstrt(1, "127.0.0.1", peer.port(), &link, 0, "", ""), 0);
  const int fd = conn_table[static_cast<size_t>(link)].stream_fd;
  EXPECT_EQ(corked(fd), 0);
  {
    // The inner block sets the lifetime: the constructor turns the holding on and the destructor
    // turns it off.
    GatheredReply gathered(link);
    EXPECT_EQ(corked(fd), 1);
    ASSERT_EQ(ccsint(link, 7), 0);
    ASSERT_EQ(ccsint(link, 8), 0);
  }
  // Its end sends what was held: the peer has both values without another write.
  EXPECT_EQ(corked(fd), 0);
  // Linux lets held data go by itself after a short while, so the arrival alone would not prove
  // the release. That is why the option is checked as well.
  peer.join();
  EXPECT_EQ(got, Bytes({7, 0, 0, 0, 8, 0, 0, 0}));
  ccclose(link);
  // Pipe links, local pairs and bad indices take it as a no-op.
  test::LinkPair p;
  {
    GatheredReply on_pair(p.server());
    GatheredReply on_nothing(12345);
    EXPECT_EQ(ccsint(p.server(), 3), 0);
  }
  int v = 0;
  EXPECT_EQ(ccrint(p.peer(), 1, &v), 0);
  EXPECT_EQ(v, 3);
}

// ---- Byte movers and the table ------------------------------------------------------------

TEST_F(Connections, CountsOfZeroMoveNothingAndCountersAdvance) {
  test::LinkPair p;
  EXPECT_EQ(SendData(p.server(), nullptr, 0), 0);
  EXPECT_EQ(ReadData(p.peer(), 1, nullptr, 0), 0);
  EXPECT_EQ(ccbytes_sent(), 0u);
  // A length of 0 makes ccsstr measure the string itself: 6 characters, sent without the
  // terminator after a 4-byte count, which makes the 10 bytes expected next.
  ASSERT_EQ(ccsstr(p.server(), "abcdef", 0), 0);
  EXPECT_EQ(ccbytes_sent(), 10u);
  char buf[8];
  int n = 0;
  ASSERT_EQ(ccrstr(p.peer(), 1, buf, 8, &n), 0);
  EXPECT_EQ(ccbytes_received(), 10u);
  connections_reset();
  EXPECT_EQ(ccbytes_sent(), 0u);
  EXPECT_EQ(ccbytes_received(), 0u);
  EXPECT_TRUE(conn_table.empty());
  EXPECT_EQ(client_connection, 0);
}

TEST_F(Connections, LinkPairServerEndIsTheClientConnection) {
  test::LinkPair p;
  EXPECT_EQ(p.server(), 0);
  EXPECT_EQ(client_connection, 0);
  EXPECT_EQ(p.peer(), 1);
  EXPECT_EQ(p.pending_bytes(), 0);
  ASSERT_EQ(ccsint(client_connection, 1), 0);
  EXPECT_EQ(p.pending_bytes(), 4);
  // With true the pair is set up for converting, so both of its ends carry cleared flags and take
  // the byte-swapping paths.
  test::LinkPair conv(true);
  for (int l : {conv.server(), conv.peer()}) {
    EXPECT_EQ(conn_table[static_cast<size_t>(l)].ints_native, 0);
    EXPECT_EQ(conn_table[static_cast<size_t>(l)].floats_native, 0);
  }
}

TEST_F(Connections, LinkPairCarriesALargeReplyWithoutAReader) {
  test::LinkPair p;
  // One thread sends everything before it reads, so the socket buffers have to hold the whole
  // reply of 4,000,000 bytes and its count. With smaller buffers the send would wait for a reader
  // that cannot start.
  if (p.buffer_bytes() < 8 * 1024 * 1024) GTEST_SKIP() << "socket buffers cannot be enlarged here";
  std::vector<float> big(1000000, 2.5f);  // 4 MB
  ASSERT_EQ(ccsfar(p.server(), big.data(), static_cast<int>(big.size())), 0);
  std::vector<float> back(big.size());
  int n = 0;
  ASSERT_EQ(ccrfar(p.peer(), 1, back.data(), static_cast<int>(back.size()), &n), 0);
  EXPECT_EQ(back, big);
}

TEST_F(Connections, BadIndicesFailQuietly) {
  // No link has been opened in this test, so every index used here is out of range, the negative
  // one included.
  EXPECT_EQ(ccfd(0), -1);
  EXPECT_EQ(SendData(3, "x", 1), -1);
  char c;
  EXPECT_EQ(ReadData(-1, 1, &c, 1), -1);
  int out = 0;
  EXPECT_EQ(ccacpt(9, 1, &out), -1);
  ccclose(4);  // nothing to close
}

// ---- The client side against a forked server ----------------------------------------------

TEST_F(Connections, BigEndianClientAndServerRoundTripThroughTheConvertingForms) {
  client::ClientLink client;
  ASSERT_EQ(client.listen(), 0);
  const int port = client.port();
  testing::internal::CaptureStderr();  // the child's output too
  int pid = fork_child([port] {
    // The child inherits the parent's table with its listening link. It starts from an empty one,
    // as a separate server process would. Each failure below returns its own code, so the parent's
    // wait_child check names the step that went wrong.
    connections_reset();
    int link = -1;
    if (ccstrt(1, "127.0.0.1", port, &link, 0, "", "") != 0) return 10;
    const conn_record& r = conn_table[static_cast<size_t>(link)];
    if (r.ints_native != 0 || r.floats_native != 0) return 11;
    // Echo: an int, a float, a float array, a string, each changed a little.
    int i = 0;
    float f = 0;
    float arr[3000];
    int n = 0;
    char s[32];
    int sn = 0;
    if (ccrint(link, 1, &i) != 0 || ccrflt(link, 1, &f) != 0) return 12;
    if (ccrfar(link, 1, arr, 3000, &n) != 0 || n != 3000) return 13;
    if (ccrstr(link, 1, s, sizeof s, &sn) != 0) return 14;
    for (int k = 0; k < n; ++k) arr[k] *= 2.0f;
    // The replies leave in the order in which the parent reads them: int, float, array, string.
    // The link carries no type marks, so changing one side alone would garble the rest.
    if (ccsint(link, i + 1) != 0 || ccsflt(link, f * 2.0f) != 0 || ccsfar(link, arr, n) != 0 ||
        ccsstr(link, s, sn) != 0)
      return 15;
    return 0;
  });
  ASSERT_EQ(client.accept(10000, true), 0);
  const conn_record& r = conn_table[static_cast<size_t>(client.link())];
  EXPECT_EQ(r.ints_native, 0);
  EXPECT_EQ(r.floats_native, 0);
  std::vector<float> arr(3000);
  for (int k = 0; k < 3000; ++k) arr[static_cast<size_t>(k)] = 0.25f * static_cast<float>(k) - 100.0f;
  // The client sends all four values before it reads, and the child reads all four before it
  // answers, so the two do not wait for each other.
  ASSERT_EQ(ccsint(client.link(), 41), 0);
  ASSERT_EQ(ccsflt(client.link(), 1.5f), 0);
  ASSERT_EQ(ccsfar(client.link(), arr.data(), 3000), 0);
  ASSERT_EQ(ccsstr(client.link(), "hi there", 0), 0);
  int i = 0;
  float f = 0;
  std::vector<float> back(3000);
  int n = 0;
  char s[32];
  int sn = 0;
  EXPECT_EQ(ccrint(client.link(), 1, &i), 0);
  EXPECT_EQ(ccrflt(client.link(), 1, &f), 0);
  EXPECT_EQ(ccrfar(client.link(), 1, back.data(), 3000, &n), 0);
  EXPECT_EQ(ccrstr(client.link(), 1, s, sizeof s, &sn), 0);
  // Waiting first means that the child has finished writing its output when the capture ends.
  EXPECT_EQ(wait_child(pid), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(i, 42);
  EXPECT_NEAR(f, 3.0f, 1e-6f);
  for (int k = 0; k < 3000; ++k) {
    const float want = 2.0f * arr[static_cast<size_t>(k)];
    // The tolerance grows with the value. At k = 400 the value is 0.25 * 400 - 100 = 0 and the
    // relative part vanishes, so the small constant keeps some room there.
    ASSERT_NEAR(back[static_cast<size_t>(k)], want, std::fabs(want) * 1e-6f + 1e-30f);
  }
  EXPECT_EQ(std::string(s, static_cast<size_t>(sn)), "hi there");
}

TEST_F(Connections, NativeClientKeepsBothFlags) {
  client::ClientLink client;
  ASSERT_EQ(client.listen(), 0);
  const int port = client.port();
  testing::internal::CaptureStderr();  // the child's output too
  int pid = fork_child([port] {
    connections_reset();
    int link = -1;
    if (ccstrt(1, "127.0.0.1", port, &link, 0, "", "") != 0) return 10;
    const conn_record& r = conn_table[static_cast<size_t>(link)];
    if (r.ints_native != 1 || r.floats_native != 1) return 11;
    // The int tells the parent that the child's side of the handshake is done and its flags were
    // as expected. On a wrong flag the child ends without sending it.
    return ccsint(link, 1) == 0 ? 0 : 12;
  });
  ASSERT_EQ(client.accept(10000, false), 0);
  int ready = 0;
  EXPECT_EQ(ccrint(client.link(), 1, &ready), 0);
  EXPECT_EQ(wait_child(pid), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(conn_table[static_cast<size_t>(client.link())].ints_native, 1);
  EXPECT_EQ(conn_table[static_cast<size_t>(client.link())].floats_native, 1);
}

TEST_F(Connections, ClientAcceptTimesOutWhenNoServerComes) {
  client::ClientLink client;
  ASSERT_EQ(client.listen(), 0);
  EXPECT_GT(client.port(), 0);
  testing::internal::CaptureStderr();
  // The limit is in milliseconds. No child was started, so only the time-out can end this wait.
  EXPECT_EQ(client.accept(50), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no connect"), std::string::npos);
}

// ---- Pipes ------------------------------------------------------------------------------

class PipeLinks : public Connections {
 protected:
  void SetUp() override {
    Connections::SetUp();
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    const char* old = std::getenv("TMPDIR");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    if (old) old_tmpdir_ = old;
    // A separate flag, since a variable that was set but empty must be restored as empty and not
    // removed.
    had_tmpdir_ = old != nullptr;
    // Done before a test forks, so the child inherits the same folder and both sides work from the
    // same TMPDIR.
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir_) setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else unsetenv("TMPDIR");
    Connections::TearDown();
  }
  test::TempDir tmp_;
  std::string dir_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

// The server's part in a forked child: opens the pipes as the child side, sends the
// establish code, then `after`. Its standard error goes to log.
int pipe_server_child(const std::string& log, const std::function<int(int)>& after) {
  return fork_child([log, after] {
    // The child's messages go to a file of their own. Left on the inherited standard error, they
    // would mix with what the parent captures and compares exactly.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    connections_reset();
    std::string s, r;
    // The child forms the names from its own pid and the parent from the pid that fork returned,
    // so both arrive at the same pair without passing it along.
    client::ClientLink::pipe_names(plat_getpid(), &s, &r);
    int link = -1;
    // Port 0 is far below the limit for sockets but does not matter here, because the fifth
    // argument selects pipes.
    if (ccstrt(1, "", 0, &link, 1, s.c_str(), r.c_str()) != 0) return 20;
    const conn_record& rec = conn_table[static_cast<size_t>(link)];
    if (rec.link_kind != LINK_PIPE || rec.peer_pid != -1 || rec.ints_native != 1 || rec.floats_native != 1) return 21;
    if (ccfd(link) != rec.pipe_read) return 22;
    // The length of 2 counts the terminator. The creating side waits for this code and gives up
    // the link if it is a different one.
    if (ccsstr(link, "e", 2) != 0) return 23;
    return after(link);
  });
}

TEST_F(PipeLinks, ReceivePipeOpensFirstAndValuesTravelRaw) {
  const std::string log = dir_ + "/child.log";
  int pid = pipe_server_child(log, [](int link) {
    const float vec[2][3] = {{1, 2, 3}, {4, 5, 6}};
    if (ccsint(link, 0x01020304) != 0 || ccsflt(link, 1.0f) != 0 || ccsnvec(link, vec, 2) != 0) return 30;
    // The same vectors go out twice: the parent reads the first copy as raw bytes and the second
    // with ccrnvec.
    if (ccsnvec(link, vec, 2) != 0) return 31;
    // Echo an int array back, as read.
    int buf[2500];
    int n = 0;
    if (ccriar(link, 1, buf, 2500, &n) != 0 || n != 2500) return 32;
    if (ccsiar(link, buf, n) != 0) return 33;
    return 0;
  });
  std::string s, r;
  client::ClientLink::pipe_names(pid, &s, &r);
  client::ClientLink client;
  testing::internal::CaptureStderr();
  ASSERT_EQ(client.open_pipes(pid, s, r, 10000), 0);
  std::string our_err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(our_err, "");
  const conn_record rec = conn_table[static_cast<size_t>(client.link())];
  EXPECT_EQ(rec.link_kind, LINK_PIPE);
  EXPECT_EQ(rec.peer_pid, pid);
  EXPECT_EQ(ccfd(client.link()), rec.pipe_read);

  // Raw bytes: the int, the float, then the pipe form of the vectors: n and records.
  Bytes raw(4 + 4 + 4 + 24);
  size_t got = 0;
  while (got < raw.size()) {
    // Reads the descriptor directly, past the link functions, to see the bytes as they travel. A
    // pipe may return fewer bytes than asked for, hence the loop.
    long k = plat_read(rec.pipe_read, raw.data() + got, raw.size() - got);
    ASSERT_GT(k, 0);
    got += static_cast<size_t>(k);
  }
  Bytes want = {0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x80, 0x3F, 2, 0, 0, 0};
  const float rec_vals[6] = {1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 6; ++i) {
    unsigned char b[4];
    std::memcpy(b, &rec_vals[i], 4);
    want.insert(want.end(), b, b + 4);
  }
  EXPECT_EQ(raw, want);
  float back[2][3] = {};
  // This also shows that the raw loop stopped exactly at the end of the first copy; one byte off
  // and the count read here would be wrong.
  ASSERT_EQ(ccrnvec(client.link(), 1, back, 2), 0);
  EXPECT_EQ(back[1][2], 6.0f);

  std::vector<int> v(2500);
  for (int i = 0; i < 2500; ++i) v[static_cast<size_t>(i)] = i - 1234;
  std::vector<int> trace;
  conn_trace_sends(&trace);
  ASSERT_EQ(ccsiar(client.link(), v.data(), 2500), 0);
  conn_trace_sends(nullptr);
  // Two sends: the 4-byte count, then all 2500 ints at once, 2500 * 4 = 10000 bytes, not cut into
  // smaller pieces.
  EXPECT_EQ(trace, (std::vector<int>{4, 10000}));
  std::vector<int> echo(2500);
  int n = 0;
  ASSERT_EQ(ccriar(client.link(), 1, echo.data(), 2500, &n), 0);
  EXPECT_EQ(echo, v);
  // The log is read only after the child has ended, so that it is complete.
  EXPECT_EQ(wait_child(pid), 0);

  std::string child_err = slurp(log);
  size_t a = child_err.find("Child opening it's receive pipe.\n");
  size_t b = child_err.find("Child opened it's receive pipe, fd=");
  size_t c = child_err.find("Child opening it's send pipe.\n");
  size_t d = child_err.find("Child opened it's send pipe; fd=");
  ASSERT_NE(a, std::string::npos) << child_err;
  ASSERT_NE(d, std::string::npos) << child_err;
  // A message that is missing has the position npos, the largest value. With a and d known to be
  // present, a missing b or c would break one of these three comparisons.
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);

  // Closing the creating side removes the two pipe names formed from the child's pid.
  ASSERT_TRUE(plat_path_exists(s.c_str()));
  ASSERT_TRUE(plat_path_exists(r.c_str()));
  ccclose(client.link());
  EXPECT_FALSE(plat_path_exists(s.c_str()));
  EXPECT_FALSE(plat_path_exists(r.c_str()));
}

TEST_F(PipeLinks, VectorCountMismatchOnAPipeSaysSo) {
  const std::string log = dir_ + "/child.log";
  int pid = pipe_server_child(log, [](int link) {
    const float vec[2][3] = {{1, 2, 3}, {4, 5, 6}};
    // The 99 is a marker behind the vectors. It arrives whole only if the refusing reader took the
    // count and both records, 4 + 24 bytes, off the pipe.
    return ccsnvec(link, vec, 2) == 0 && ccsint(link, 99) == 0 ? 0 : 40;
  });
  std::string s, r;
  client::ClientLink::pipe_names(pid, &s, &r);
  client::ClientLink client;
  ASSERT_EQ(client.open_pipes(pid, s, r, 10000), 0);
  float back[1][3];
  testing::internal::CaptureStderr();
  EXPECT_EQ(ccrnvec(client.link(), 1, back, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "pccrnvec: Expected number of vectors doesn't match sender.\n");
  int next = 0;
  EXPECT_EQ(ccrint(client.link(), 1, &next), 0);  // the two records were dropped
  EXPECT_EQ(next, 99);
  EXPECT_EQ(wait_child(pid), 0);
}

TEST_F(PipeLinks, WrongEstablishCodeFailsAndClosesTheLink) {
  // A code that does not start with 'e', and one too long for the code's room, which is
  // read past before the link is refused.
  const struct Case {
    std::string code;
    std::string err_start;
  } cases[] = {
      {"x", "pccacpt: "},
      {std::string(20, 'e'), "ccrstr: Announced count 21 is outside the capacity 12.\npccacpt: "},
  };
  for (const Case& c : cases) {
    // Each round starts with an empty table, so the link under test is at index 0 for the checks
    // at the end of the loop.
    connections_reset();
    // Holding `c` by reference is fine here, because the child runs on its own copy of the
    // parent's memory.
    int pid = fork_child([this, &c] {
      int fd = ::open((dir_ + "/child.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      ::close(fd);
      connections_reset();
      std::string s, r;
      client::ClientLink::pipe_names(plat_getpid(), &s, &r);
      int link = -1;
      if (ccstrt(1, "", 0, &link, 1, s.c_str(), r.c_str()) != 0) return 20;
      // The size plus one sends the terminator too, so the long code announces 21 bytes against a
      // room of 12.
      return ccsstr(link, c.code.c_str(), static_cast<int>(c.code.size()) + 1) == 0 ? 0 : 21;
    });
    std::string s, r;
    client::ClientLink::pipe_names(pid, &s, &r);
    client::ClientLink client;
    testing::internal::CaptureStderr();
    EXPECT_EQ(client.open_pipes(pid, s, r, 10000), -1) << c.code;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind(c.err_start, 0), 0u) << err;
    // Status 0 means the child opened its pipes and sent the code, so the refusal came from the
    // code and not from a child that failed earlier.
    EXPECT_EQ(wait_child(pid), 0) << c.code;
    EXPECT_EQ(conn_table[0].pipe_read, -1);
    EXPECT_EQ(conn_table[0].pipe_write, -1);
  }
}

TEST_F(PipeLinks, CreatingSideGivesUpWhenTheChildEnds) {
  // A "server" that ends without opening its pipes.
  int pid = fork_child([] {
    // Gives the parent time to be waiting on the pipes already when the child ends.
    plat_sleep_ms(200);
    return 0;
  });
  std::string s, r;
  client::ClientLink::pipe_names(pid, &s, &r);
  client::ClientLink client;
  testing::internal::CaptureStderr();
  EXPECT_EQ(client.open_pipes(pid, s, r, 0), -1);  // no time-out: only the child's end
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "pccstrt: connectPipe error: 3 (00000003)\n") << err;
  // Noticing the child's end must not collect its status. If open_pipes did so, this wait would
  // fail and return -1000.
  EXPECT_EQ(wait_child(pid), 0);  // the status is still there for the parent
  EXPECT_TRUE(conn_table.empty());
}

TEST_F(PipeLinks, CreatingSideTimesOutWithoutAChild) {
  std::string s, r;
  client::ClientLink::pipe_names(123, &s, &r);
  client::ClientLink client;
  testing::internal::CaptureStderr();
  // The pid 123 above only serves to form names. Here the pid is 0, so there is no process to
  // watch: that is reported, and the wait goes on until the 100 milliseconds are over.
  EXPECT_EQ(client.open_pipes(0, s, r, 100), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pccstrt: null process handle\npccstrt: connectPipe error: 110 (0000006e)\n");
}

TEST_F(PipeLinks, PipesThatCannotBeCreatedAreReported) {
  client::ClientLink client;
  testing::internal::CaptureStderr();
  // The folders do not exist, so creating the pipes fails at once and the time limit plays no
  // part.
  EXPECT_EQ(client.open_pipes(0, dir_ + "/no/such/S", dir_ + "/no/such/R", 100), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "pccstrt: null process handle\n"
            "w32mknod: error creating pipe: 2 (00000002)\n"
            "(pccstrt) Couldn't create communication pipe file:: No such file or directory\n");
}

TEST_F(PipeLinks, WriteToAPipeWithoutReaderFailsWithoutSigpipe) {
  const std::string log = dir_ + "/child.log";
  int pid = pipe_server_child(log, [](int) { return 0; });  // opens, sends "e", ends
  std::string s, r;
  client::ClientLink::pipe_names(pid, &s, &r);
  client::ClientLink client;
  ASSERT_EQ(client.open_pipes(pid, s, r, 10000), 0);
  // Once the child has ended, its reading end is surely closed. Without this wait the first bytes
  // could still slip into the pipe's buffer and the outcome would depend on timing.
  EXPECT_EQ(wait_child(pid), 0);
  std::vector<int> v(100000, 3);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ccsiar(client.link(), v.data(), 100000), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SendData: WriteFile failed, error= 32 (00000020)\n");
  int x = 0;
  testing::internal::CaptureStderr();
  // The establish code was consumed while opening and the child sent nothing more, so this read
  // meets the end of the pipe at once. The pipe form prints only the general message, without the
  // ReadData line that sockets give.
  EXPECT_EQ(ccrint(client.link(), 1, &x), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ccp: Connection broken.\n");
}

}  // namespace
}  // namespace varnix
