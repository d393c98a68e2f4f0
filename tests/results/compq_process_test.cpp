// End to end: two real varnix_server processes, each driven by the scripted client, load
// the moving case; B links to A and samples A's temperature at its own nodes with
// "compute comp query", at step 0 and again after "update result" at step 2 (A moving to
// B's time for the series and back); once A has gone, B's next update leaves the nodes
// undefined and B goes on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/core/platform.h"
#include "tests/results/moving_case.h"
#include "tests/results/moving_case_script.h"
#include "tests/support/client_process.h"

namespace varnix {
namespace {

struct Lines : test::MovingScript {
  void query(int peer) {
    add("cmd compute comp query");
    ints({2});
    add("expect int 1");
    ints({2, 10, 20, 2, 0, 3});
    add("expect int 1");
    add("int 3");
    for (const char* t : {"0", "1", "2"}) add(std::string("float ") + t);
    ints({peer, 0, -1});
    add("expect int 1");
  }
  void go_to(const char* t) {
    time(t);
    add("cmd update result");
  }
};

std::vector<std::string> value_lines(const std::string& out) {
  std::vector<std::string> found;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("floats ", 0) == 0) found.push_back(line);
  return found;
}

int free_port() {
  const int fd = plat_socket_tcp();
  if (fd < 0 || plat_bind_loopback(fd, 0) != 0) return -1;
  const int port = plat_local_port(fd);
  plat_close(fd);
  return port;
}

TEST(CompqProcess, AServerSamplesAnotherAtItsNodesAndOutlivesIt) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  test::TempDir dir;
  test::write_moving_case(dir, test::kMovingForms[0]);
  const int port = free_port();
  ASSERT_GE(port, 1024);
  const std::string listening = dir.file("a.listening"), done = dir.file("b.done"), gone = dir.file("a.gone");

  Lines a;
  a.load(dir.path());
  a.add("cmd compq server listen");
  a.ints({port});
  a.add("expect int 1");
  a.add("touch " + listening);
  a.add("wait " + done);
  a.add("cmd Exit");
  a.add("expect exit 0");
  a.add("touch " + gone);

  Lines b;
  b.load(dir.path());
  b.add("wait " + listening);
  b.add("cmd compq server connect");
  b.ints({port});
  b.add("str 127.0.0.1");
  b.add("expect int 1");
  b.add("expect int 0");  // the first peer
  b.scalar_values(2);     // its own temperature at step 0
  b.query(0);             // 4: A's temperature at B's nodes (the case gives three variables)
  b.scalar_values(4);
  b.query(-1);  // 5: the same from B's own data
  b.scalar_values(5);
  b.go_to("2");
  b.scalar_values(2);
  b.scalar_values(4);  // fetched again from A at step 2
  b.add("touch " + done);
  b.add("wait " + gone);
  b.go_to("1");  // A has gone: the fetch fails, B goes on
  b.scalar_values(4);
  b.add("cmd Exit");
  b.add("expect exit 0");

  test::ScriptRun run_a;
  std::thread ta([&] { run_a = test::run_script(dir.put("a.vxs", a.s)); });
  const test::ScriptRun run_b = test::run_script(dir.put("b.vxs", b.s));
  ta.join();
  ASSERT_EQ(run_b.status, 0) << run_b.all();
  ASSERT_EQ(run_a.status, 0) << run_a.all();
  EXPECT_EQ(run_b.out.find("FAIL"), std::string::npos) << run_b.all();
  const auto v = value_lines(run_b.out);
  ASSERT_EQ(v.size(), 6u) << run_b.all();
  EXPECT_EQ(v[1], v[0]);  // A's values at step 0 are B's own
  EXPECT_EQ(v[2], v[0]);  // and so are B's own sampled locally
  EXPECT_NE(v[3], v[0]);
  EXPECT_EQ(v[4], v[3]);  // at step 2, A moved to B's time for the series
  EXPECT_EQ(v[5].find(" 101"), std::string::npos) << v[5];
  EXPECT_NE(v[5].find("-1.2345e-10"), std::string::npos) << v[5];
  // A served the series and went back to its own time without an error.
  EXPECT_NE(run_a.all().find("[servertoserver_cmd:  get compq points]"), std::string::npos) << run_a.all();
  EXPECT_EQ(run_a.all().find("ERROR: updating some results"), std::string::npos) << run_a.all();
}

}  // namespace
}  // namespace varnix
