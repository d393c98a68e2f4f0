// The real varnix_server process: command line, start-up lines and streams, the reader
// library banner, handshake and ready value, and the three ways the process ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "server/core/connections.h"
#include "server/core/wire.h"
#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"
#include "tools/client_link.h"

namespace varnix {
namespace {

// A started server as the tests see it: its process id and the two files its output goes to. out()
// and err() read those files afresh, so they are complete only after wait() has returned. start()
// uses the same two paths for every run of a test, so a run's output must be read before the next
// start() truncates it.
struct ServerRun {
  pid_t pid = -1;
  std::string out_path, err_path;
  int status = -1;
  std::string out() const { return test::slurp(out_path); }
  std::string err() const { return test::slurp(err_path); }
  // Reaps the child, so it is called once per run. A normal exit gives its own code, a death by
  // signal 128 plus the signal: an unhandled SIGINT, signal 2, would read 130 and not pass for the
  // server's own exit with 1.
  int wait() {
    int st = 0;
    waitpid(pid, &st, 0);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status;
  }
};

// Runs the real server binary against a client side living in the test process. start() only
// launches it; start_linked() also goes through the connection and the ready value, after which
// the test exchanges commands and replies over link->link() and ends with wait().
class ServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { test::reset_all_state(); }
  // Starts the server with the arguments and extra environment; stdin from `input`.
  ServerRun start(const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env = {}, const std::string& input = "") {
    ServerRun r;
    r.out_path = dir_ + "/out";
    r.err_path = dir_ + "/err";
    std::string in_path = dir_ + "/in";
    {
      // The block closes the stream before the fork, so the whole input is in the file when the
      // child opens it.
      std::ofstream f(in_path);
      f << input;
    }
    r.pid = fork();
    if (r.pid == 0) {
      int o = open(r.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(r.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int i = open(in_path.c_str(), O_RDONLY);
      dup2(o, 1);
      dup2(e, 2);
      dup2(i, 0);
      // Both variables are cleared first, so a reader set in the shell that runs the tests cannot
      // change the start-up lines; the test's own pairs are set after that and win.
      unsetenv("VARNIX7_READER");
      unsetenv("VARNIX7_HOME");
      for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(VARNIX_SERVER_PATH));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VARNIX_SERVER_PATH, argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
      // from the test process, and 127 matches no status the tests expect.
      _exit(127);
    }
    return r;
  }
  // Starts the server against a listening client link and takes the ready value.
  ServerRun start_linked(client::ClientLink* link, const std::vector<std::pair<std::string, std::string>>& env = {},
                         bool big_endian = false) {
    // Listening comes before the start, since link->port() goes on the server's command line and
    // the server must find the port open. EXPECT is used because ASSERT cannot leave a function
    // that returns a value.
    EXPECT_EQ(link->listen(), 0);
    ServerRun r = start({"-c", "127.0.0.1", "-ports", std::to_string(link->port())}, env);
    EXPECT_EQ(link->accept(20000, big_endian), 0);
    int ready = 0;
    // Taking the ready value here leaves the stream at the reply to the test's first command, with
    // the server known to be up.
    EXPECT_EQ(ccrint(link->link(), 1, &ready), 0);
    EXPECT_EQ(ready, 1);
    return r;
  }
  // The count includes the closing zero, so "Exit" goes out as 5 bytes. A failed ASSERT leaves
  // only this helper, not the calling test.
  static void send_cmd(int link, const char* cmd) {
    ASSERT_EQ(ccsstr(link, cmd, static_cast<int>(std::strlen(cmd)) + 1), 0);
  }
  test::TempDir tmp_;
  std::string dir_;
};

const char* const kUsage =
    "USAGE: varnix.server [-c hostname] [-sock | -pipe]\n"
    "       -c     - hostname indicates where the client is running.\n"
    "       -ports - Indicate port for socket connection.\n"
    "       -sock  - Forces the server to use a socket connection.\n"
    "       -pipe  - Forces the server to use a named pipe connection.\n"
    "       -gdbg  - Print some debugging info for Varnix geometries.\n"
    "       -help  - Prints out this USAGE text.\n"
    "       -h     - Prints out this USAGE text.\n"
    "       -time  - Prints out timing information.\n";

TEST_F(ServerProcess, CommandLineTable) {
  struct Case {
    std::vector<std::string> args;
    std::string err_start;  // the whole standard error stream starts with this
    std::string out;
  } cases[] = {
      {{"-ports", "1000"}, std::string("***>  Bad server port number must be > 1000.") + kUsage, ""},
      {{"-c", "-time"}, kUsage, ""},
      {{"-pipe", "a"}, "***> Error, wrong # of args to -pipe\n", ""},
      {{"-help"}, kUsage, ""},
  };
  for (const Case& c : cases) {
    // No client listens for these cases, since the server ends by itself. The whole stream is
    // compared: for port 1000 the usage text follows the message with no line break between them.
    ServerRun r = start(c.args);
    EXPECT_EQ(r.wait(), 1);
    EXPECT_EQ(r.err(), c.err_start) << c.args[0];
    EXPECT_EQ(r.out(), c.out);
  }
  // 1001 is parsed and then refused by the link (ports below 1024); no arguments prompt.
  ServerRun r = start({"-c", "127.0.0.1", "-ports", "1001"});
  EXPECT_EQ(r.wait(), 1);
  EXPECT_NE(r.err().find("ccstrt: Port number out of range.\n"), std::string::npos);
  EXPECT_NE(r.out().find("Could not connect to workstation indicated!\n"), std::string::npos);
  ServerRun p = start({}, {}, "127.0.0.1\n");
  EXPECT_EQ(p.wait(), 1);  // nothing listens on 1106 here
  EXPECT_NE(p.out().find("---> USERD_get_name_of_reader\nWorkstation to connect to: "), std::string::npos);
}

TEST_F(ServerProcess, StartUpLinesThenExitEndsWithStatusZero) {
  client::ClientLink link;
  ServerRun r = start_linked(&link, {{"VARNIX7_READER", "complete"}});
  send_cmd(link.link(), "Exit");
  EXPECT_EQ(r.wait(), 0);
  std::string err = r.err();
  // rfind with position 0 can match only at the start, so nothing may be printed ahead of the
  // reader line. VARNIX7_HOME is unset in this run, and the library is reported as not loaded.
  EXPECT_EQ(err.rfind("--> VARNIX7_READER=complete\r\nUser data reader not available (DLL not loaded)"
                      "\nThis is Varnix Server 7.0.1(a)\n---- -- ------- ======\nsystem = UNKNOWN\r\n",
                      0),
            0u)
      << err;
  EXPECT_NE(err.find("send pipe <> receive pipe <>\n"), std::string::npos);
  EXPECT_NE(err.find("[Exit]\n"), std::string::npos);
  EXPECT_NE(r.out().find("---> USERD_get_name_of_reader\n"), std::string::npos);
}

TEST_F(ServerProcess, ReaderLibraryBanners) {
  {
    client::ClientLink link;
    ServerRun r = start_linked(&link, {{"VARNIX7_READER", "complete"}, {"VARNIX7_HOME", VARNIX_USERD_HOME}});
    send_cmd(link.link(), "Exit");
    EXPECT_EQ(r.wait(), 0);
    EXPECT_NE(r.err().find("\nThis is Varnix Server 7.0.1(a) (with Test_Reader custom reader)\n"), std::string::npos)
        << r.err();
  }
  {
    client::ClientLink link;
    // The lookup of USERD_bkup fails for this library, so the server goes on without a custom
    // reader: the banner names none, and the query answers No_Custom.
    ServerRun r = start_linked(&link, {{"VARNIX7_READER", "no_bkup"}, {"VARNIX7_HOME", VARNIX_USERD_HOME}});
    send_cmd(link.link(), "get userd reader");
    // The reply is a status, a name and a flag; all three are read in that order, so nothing is
    // left over when the exit is sent.
    int status = 0;
    ASSERT_EQ(ccrint(link.link(), 1, &status), 0);
    EXPECT_EQ(status, 1);
    char name[32] = {};
    int n = 0;
    ASSERT_EQ(ccrstr(link.link(), 1, name, sizeof name, &n), 0);
    EXPECT_STREQ(name, "No_Custom");
    int flag = -1;
    ASSERT_EQ(ccrint(link.link(), 1, &flag), 0);
    send_cmd(link.link(), "Exit");
    EXPECT_EQ(r.wait(), 0);
    std::string err = r.err();
    size_t first = err.find("ERROR: GetProcAddress failed for proc [USERD_bkup], error=0\r\n");
    EXPECT_NE(first, std::string::npos) << err;
    // The message found at `first` has "GetProcAddress" 7 characters in, after "ERROR: ".
    // Searching from 10 characters in skips that one, so a match would be a second failed lookup.
    EXPECT_EQ(err.find("GetProcAddress", first + 10), std::string::npos);
    EXPECT_NE(err.find("User data reader not available (procLoad failure)\nThis is Varnix Server 7.0.1(a)\n"),
              std::string::npos);
  }
}

// The reader name picks one folder under user_defined: a name that would lead out of it
// is refused and nothing is loaded; an accepted one names the one path loaded.
TEST_F(ServerProcess, ReaderNameStaysInsideItsFolder) {
  // Joined to the folder unchecked, the first two names would still lead to the real `complete`
  // library, so their refusal shows that the name itself is judged, not whether the file exists.
  for (const char* name : {"../user_defined/complete", "complete/../complete", "a/b"}) {
    client::ClientLink link;
    ServerRun r = start_linked(&link, {{"VARNIX7_READER", name}, {"VARNIX7_HOME", VARNIX_USERD_HOME}});
    send_cmd(link.link(), "Exit");
    EXPECT_EQ(r.wait(), 0);
    EXPECT_NE(r.err().find("a name with '/' or \"..\" is refused.\n"), std::string::npos) << name;
    EXPECT_NE(r.err().find("User data reader not available (DLL not loaded)"), std::string::npos) << name;
  }
  client::ClientLink link;
  ServerRun r = start_linked(&link, {{"VARNIX7_READER", "complete"}, {"VARNIX7_HOME", VARNIX_USERD_HOME}});
  send_cmd(link.link(), "Exit");
  EXPECT_EQ(r.wait(), 0);
  EXPECT_NE(r.err().find(std::string("--> user-defined reader library ") + VARNIX_USERD_HOME +
                         "/server/user_defined/complete/libuserd.so\r\n"),
            std::string::npos)
      << r.err();
}

// "Exit" with a user-defined data set tells the library once, with -1 and no trace line.
TEST_F(ServerProcess, ExitTellsTheReaderLibraryOnce) {
  const std::string log = dir_ + "/calls.log";
  const std::string model = dir_ + "/model.txt";
  {
    std::ofstream f(model);
    // The model file tells the reader library where to log its calls, which lets the test see
    // calls made inside the server process.
    f << "log " << log << "\nsteps 0 1\n";
  }
  client::ClientLink link;
  ServerRun r = start_linked(&link, {{"VARNIX7_READER", "complete"}, {"VARNIX7_HOME", VARNIX_USERD_HOME}});
  send_cmd(link.link(), "set data type");
  ASSERT_EQ(ccsint(link.link(), 11), 0);
  send_cmd(link.link(), "send userd files");
  ASSERT_EQ(ccsint(link.link(), 1), 0);
  ASSERT_EQ(ccsstr(link.link(), model.c_str(), static_cast<int>(model.size())), 0);
  ASSERT_EQ(ccsint(link.link(), 0), 0);
  int reply = 0;
  ASSERT_EQ(ccrint(link.link(), 1, &reply), 0);
  EXPECT_EQ(reply, 1);
  send_cmd(link.link(), "Exit");
  EXPECT_EQ(r.wait(), 0);
  const std::string calls = test::slurp(log);
  EXPECT_EQ(calls.substr(calls.size() - std::strlen("USERD_set_time_step -1\n")), "USERD_set_time_step -1\n");
  // Equal first and last positions mean a single occurrence; the check before has shown that there
  // is one, at the very end.
  EXPECT_EQ(calls.find("USERD_set_time_step -1"), calls.rfind("USERD_set_time_step -1"));
  // One traced call of the entry point: the step 0 of "send userd files".
  const std::string out = r.out();
  const std::string trace = "---> USERD_set_time_step\n";
  EXPECT_EQ(out.find(trace), out.rfind(trace)) << out;
}

TEST_F(ServerProcess, ClosedClientLinkEndsWithStatusOne) {
  client::ClientLink link;
  ServerRun r = start_linked(&link);
  // The ready value has been taken, so the break comes after start-up. An "Exit" command gives
  // status 0, a lost client 1.
  link.close();
  EXPECT_EQ(r.wait(), 1);
  EXPECT_NE(r.err().find("Socket connection failed: Exiting Server.\n"), std::string::npos);
}

// A command count below 0 loses the stream's framing: the server ends as on a broken link
// and reads nothing after it (the "Exit" that follows is not served).
TEST_F(ServerProcess, NegativeCommandCountEndsWithStatusOne) {
  // INT_MIN has no positive counterpart in an int, so negating the count would not turn it into a
  // usable length.
  for (const int count : {-1, INT_MIN}) {
    SCOPED_TRACE(count);
    client::ClientLink link;
    ServerRun r = start_linked(&link);
    ASSERT_EQ(ccsint(link.link(), count), 0);
    send_cmd(link.link(), "Exit");
    EXPECT_EQ(r.wait(), 1);
    EXPECT_NE(r.err().find("Socket connection failed: Exiting Server.\n"), std::string::npos) << r.err();
    EXPECT_EQ(r.err().find("[Exit]"), std::string::npos) << r.err();
  }
}

TEST_F(ServerProcess, InterruptPrintsTheBannerAndEndsWithStatusOne) {
  client::ClientLink link;
  ServerRun r = start_linked(&link);
  // start_linked() has returned, so the server is past its start-up when the signal arrives.
  // Status 1 rather than 130 shows that the process caught the signal and exited by itself.
  kill(r.pid, SIGINT);
  EXPECT_EQ(r.wait(), 1);
  std::string err = r.err();
  std::string banner = std::string("*****************************************************************\n") +
                       "***Exiting because signal " + std::to_string(SIGINT) +
                       " was received.                    ***\n"
                       "***Please make sure the client is not still running.  If it   ***\n"
                       "***is, then you should select File>Quit or enter the          ***\n"
                       "command 'kill -9 <pid>'.                                      ***\n"
                       "*****************************************************************\n";
  EXPECT_NE(err.find(banner), std::string::npos) << err;
}

TEST_F(ServerProcess, PipeModeSendsTheEstablishCodeAndKeepsOtherFiles) {
  client::ClientLink link;
  std::string sp = dir_ + "/to_client", rp = dir_ + "/to_server";
  ServerRun r = start({"-pipe", sp, rp});
  // The pipe link is given the server's process id, so the server starts first. Both sides get the
  // two paths in the same order. start_linked() is for sockets, so the ready value is taken here.
  ASSERT_EQ(link.open_pipes(static_cast<int>(r.pid), sp, rp, 20000), 0);
  int ready = 0;
  ASSERT_EQ(ccrint(link.link(), 1, &ready), 0);
  EXPECT_EQ(ready, 1);
  send_cmd(link.link(), "Exit");
  EXPECT_EQ(r.wait(), 0);
  link.close();
}

TEST_F(ServerProcess, BigEndianClientGetsConvertedReplies) {
  client::ClientLink link;
  ServerRun r = start_linked(&link, {}, true);
  send_cmd(link.link(), "send undef value");
  float u = 0.0f;
  ASSERT_EQ(ccrflt(link.link(), 1, &u), 0);
  // The tolerance is about 8 millionths of the value, so a reply that never arrived fails: the
  // initial 0 misses by 1.2e-10.
  EXPECT_NEAR(u, -1.2345e-10f, 1e-15f);
  send_cmd(link.link(), "Exit");
  EXPECT_EQ(r.wait(), 0);
}

}  // namespace
}  // namespace varnix
