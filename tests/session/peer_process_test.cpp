// Two real varnix_server processes linked to each other on their clients' orders: one
// listens ("compq server listen"), the other connects ("compq server connect"); the
// connecting side notices when its peer goes away, and both end cleanly with "Exit".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/core/connections.h"
#include "server/core/platform.h"
#include "server/core/wire.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"
#include "tools/client_link.h"

namespace varnix {
namespace {

// Every wait in this file is bounded: a server that stops answering fails the test
// instead of hanging it.
constexpr int kReplyMs = 10000;  // covers the connect side's one 2000 ms retry
constexpr int kExitMs = 10000;

struct PeerServer {
  pid_t pid = -1;
  std::string out_path, err_path;
  std::string err() const {
    std::ifstream f(err_path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Whether the standard error stream holds `text`, looking again until timeout_ms.
  bool err_shows(const std::string& text, int timeout_ms) const {
    int64_t deadline = plat_clock_ms() + timeout_ms;
    for (;;) {
      if (err().find(text) != std::string::npos) return true;
      if (plat_clock_ms() > deadline) return false;
      plat_sleep_ms(20);
    }
  }
  // Exit status, or -1 when the process did not end in time (it is then killed).
  int wait_bounded(int timeout_ms) {
    int64_t deadline = plat_clock_ms() + timeout_ms;
    for (;;) {
      int st = 0;
      pid_t w = waitpid(pid, &st, WNOHANG);
      if (w == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      if (w < 0 || plat_clock_ms() > deadline) break;
      plat_sleep_ms(20);
    }
    kill_now();
    return -1;
  }
  void kill_now() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

class PeerProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    for (PeerServer* s : {&a_, &b_}) {
      s->kill_now();
      if (!s->out_path.empty()) unlink(s->out_path.c_str());
      if (!s->err_path.empty()) unlink(s->err_path.c_str());
    }
    test::reset_all_state();
  }

  // Starts a server against a listening client link, named `tag` for its output files,
  // and takes its ready value.
  void start_linked(PeerServer* s, client::ClientLink* link, const std::string& tag) {
    ASSERT_EQ(link->listen(), 0);
    s->out_path = dir_ + "/" + tag + ".out";
    s->err_path = dir_ + "/" + tag + ".err";
    std::string port = std::to_string(link->port());
    s->pid = fork();
    if (s->pid == 0) {
      int o = open(s->out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(s->err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int i = open("/dev/null", O_RDONLY);
      dup2(o, 1);
      dup2(e, 2);
      dup2(i, 0);
      unsetenv("VARNIX7_READER");
      unsetenv("VARNIX7_HOME");
      const char* argv[] = {VARNIX_SERVER_PATH, "-c", "127.0.0.1", "-ports", port.c_str(), nullptr};
      execv(VARNIX_SERVER_PATH, const_cast<char* const*>(argv));
      _exit(127);
    }
    ASSERT_GT(s->pid, 0);
    ASSERT_EQ(link->accept(20000), 0);
    int ready = 0;
    ASSERT_EQ(reply_int(link->link(), &ready), 0);
    ASSERT_EQ(ready, 1);
  }

  static void send_cmd(int link, const char* cmd) {
    ASSERT_EQ(ccsstr(link, cmd, static_cast<int>(std::strlen(cmd)) + 1), 0);
  }
  // One int from the server, waiting at most kReplyMs for it to start arriving.
  static int reply_int(int link, int* v) {
    if (plat_poll_readable(ccfd(link), kReplyMs) != 1) return -1;
    return ccrint(link, 1, v);
  }

  test::TempDir tmp_;
  std::string dir_;
  PeerServer a_, b_;
};

// A loopback port that was free a moment ago, for server A to listen on.
int free_port() {
  int fd = plat_socket_tcp();
  EXPECT_GE(fd, 0);
  EXPECT_EQ(plat_bind_loopback(fd, 0), 0);
  int port = plat_local_port(fd);
  plat_close(fd);
  return port;
}

TEST_F(PeerProcesses, ListenAndConnectLinkTwoServersThenBothExit) {
  client::ClientLink link_a, link_b;
  start_linked(&a_, &link_a, "a");
  ASSERT_FALSE(HasFatalFailure());
  start_linked(&b_, &link_b, "b");
  ASSERT_FALSE(HasFatalFailure());
  const int port = free_port();
  ASSERT_GE(port, 1024);

  // A answers 1 as soon as it listens, then blocks in its accept: the 1 arrives
  // before B is told anything, so the listening port is open when B connects.
  send_cmd(link_a.link(), "compq server listen");
  ASSERT_EQ(ccsint(link_a.link(), port), 0);
  int listening = 0;
  ASSERT_EQ(reply_int(link_a.link(), &listening), 0);
  EXPECT_EQ(listening, 1);

  send_cmd(link_b.link(), "compq server connect");
  ASSERT_EQ(ccsint(link_b.link(), port), 0);
  ASSERT_EQ(ccsstr(link_b.link(), "127.0.0.1", 10), 0);
  int status = 0, index = -2;
  ASSERT_EQ(reply_int(link_b.link(), &status), 0);
  ASSERT_EQ(reply_int(link_b.link(), &index), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(index, 0);  // B's first peer

  // A's accept sends nothing more to its client: its next reply-less command is Exit,
  // which it serves only after the accept (and its handshake with B) has finished.
  EXPECT_EQ(plat_bytes_pending(ccfd(link_a.link())), 0);
  send_cmd(link_a.link(), "Exit");
  EXPECT_EQ(a_.wait_bounded(kExitMs), 0);
  // B watches its peer link in its select loop: A's end of it closing is seen there,
  // reported, and the dead link dropped, with no client command to prompt it.
  EXPECT_TRUE(b_.err_shows("Socket connection between servers failed.\n", kReplyMs)) << b_.err();
  send_cmd(link_b.link(), "Exit");
  EXPECT_EQ(b_.wait_bounded(kExitMs), 0);

  std::string err_a = a_.err(), err_b = b_.err();
  EXPECT_NE(err_a.find("[compq server listen]\n"), std::string::npos) << err_a;
  EXPECT_EQ(err_a.find("Server to server connection unsuccessful\n"), std::string::npos) << err_a;
  EXPECT_NE(err_a.find("[Exit]\n"), std::string::npos) << err_a;
  EXPECT_NE(err_b.find("[compq server connect]\n"), std::string::npos) << err_b;
  EXPECT_EQ(err_b.find("ccstrt"), std::string::npos) << err_b;  // the first connect held
  EXPECT_NE(err_b.find("[Exit]\n"), std::string::npos) << err_b;
}

}  // namespace
}  // namespace varnix
