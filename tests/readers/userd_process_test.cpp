// End to end: the real varnix_server, its reader library the mock plug-in named by
// VARNIX7_HOME and VARNIX7_READER, driven by the scripted client: "send userd files",
// "read geom", "create userd parts" for a part and a block, "loadp_many", "read result"
// and "load scalar parts", and "data backup" into a fresh server whose
// library gets its own bytes back; a part list that grows over time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/client_process.h"
#include "tests/support/client_script.h"
#include "tests/support/fixture_writer.h"

namespace varnix {
namespace {

const char* kModel =
    "steps 0 1\n"
    "node 0 0 0\nnode 1 0 0\nnode 0 1 0\n"
    "file data.geo 77 today\nfline one\n"
    "gdesc Mock data\n"
    "part 1 0 Triangle\nelem 3 1 2 3\n"
    "part 2 1 Block\nblock 2 2 1 5 0 0\n"
    "var 1 4 1 Temp\nvals 1 2 3\npvals 2 0 5 6 7 8\n";

class UserdProcess : public ::testing::Test {
 protected:
  void start(test::ClientScript& s) {
    s.add("cmd set data type");
    s.add("int 11");
    s.folder_and_free_parts(dir.path());
  }
  void create(test::ClientScript& s, int id, bool block) {
    s.add("cmd create userd parts");
    s.add("int 1");
    s.add(block ? "int 1" : "int 0");
    s.ints({id});
    if (block) {
      s.ints({1, 2, 1, 1, 2, 1, 1, 1, 1});
      s.add("int 2");
    }
    s.expect(1);
    s.add("recv ints");
    s.expect(0);
  }
  // The start of a session on a growing model (one part at step 0, changing
  // connectivity): the model sent and read, part 1 made, the results read, the time steps
  // and variable 1 added.
  void open_growing(test::ClientScript& s, const std::string& model) {
    start(s);
    s.add("cmd send userd files");
    s.add("int 1");
    s.add("str " + model);
    s.add("int 0");
    s.expect(1);
    s.add("cmd read geom");
    s.add("str model.txt");
    s.add("int 0");
    s.expect({0, 0, 0, 1, 0});  // accepted, summary 0, ids below 5000, one part, no block
    s.add("recv int");
    s.add("recv ints");
    s.add("recv int");
    s.add("recv str");
    s.add("recv int");
    s.add("recv ints");
    s.add("recv int");
    s.expect({2, 0, 0, 0});  // changing connectivity, no ids, status
    create(s, 1, false);
    s.add("cmd stop userd parts");
    s.add("cmd read result");
    s.add("int 0");
    s.expect({2, 1});
    s.time_steps();
    s.add_variable("add scalar", 1);
  }
  void backup(test::ClientScript& s, int mode) { s.backup(mode, dir.file("mock.bkp"), "mock", dir.path()); }
  test::ScriptRun run(const test::ClientScript& s, const std::string& name) {
    test::ScriptOptions o;
    o.merge = true;
    return test::run_script_lines(dir, name, s.lines, o);
  }
  test::TempDir dir;
};

TEST_F(UserdProcess, ScriptedClientReadsLoadsAndRestores) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  const std::string model = dir.put("model.txt", "log " + dir.file("calls.log") + "\n" + kModel);
  setenv("VARNIX7_HOME", VARNIX_USERD_HOME, 1);
  setenv("VARNIX7_READER", "complete", 1);
  test::ClientScript s;
  start(s);
  s.add("cmd send userd files");
  s.add("int 1");
  s.add("str " + model);
  s.add("int 0");
  s.expect(1);
  s.add("cmd read geom");
  s.add("str model.txt");
  s.add("int 0");
  s.expect({0, 0, 0, 1, 1});  // accepted, summary 0, ids below 5000, one part of each kind
  s.add("recv int");          // the part number table: its length, then the table
  s.add("recv ints");
  for (int rec = 0; rec < 2; ++rec) {
    s.add("recv int");
    s.add("recv str");
    s.add("recv int");
    s.add("recv ints");
    s.add("recv int");
  }
  s.expect({0, 0, 0, 0});  // static geometry, no ids, status
  create(s, 1, false);
  create(s, 2, true);
  s.download(1, 3, 0);
  s.add("cmd stop userd parts");
  s.add("cmd read result");
  s.add("int 0");
  s.expect({0, 1});
  s.time_steps();
  s.add_variable("add scalar", 1);
  s.load_scalar(1, {1, 2});
  backup(s, 0);
  s.exit();
  const test::ScriptRun r = run(s, "userd.script");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("(with Test_Reader custom reader)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("part 1 found rep 3 nodes 3 polygons 1"), std::string::npos) << r.out;
  // The triangle's nodes from the global array, the block's from its own.
  EXPECT_NE(r.out.find("floats 9: 0 1 2 3 0 5 6 7 8\n"), std::string::npos) << r.out;

  // A fresh server takes the session back: its library reads the model again from the
  // bytes it kept, and the parts and the variable load.
  test::ClientScript again;
  start(again);
  backup(again, 2);
  create(again, 1, false);
  again.add("cmd read result");
  again.add("int 0");
  again.expect({0, 1});
  again.exit();
  const test::ScriptRun back = run(again, "userd_again.script");
  unsetenv("VARNIX7_HOME");
  unsetenv("VARNIX7_READER");
  ASSERT_EQ(back.status, 0) << back.out;
  EXPECT_NE(test::slurp(dir.file("calls.log")).find("USERD_bkup restored " + model), std::string::npos);
}

// Changing connectivity whose part list grows: the triangle alone at step 0, a second
// triangle beside it from step 1. Temp is 1 2 3 4 at the nodes, plus 10 at step 1.
const char* kGrowingModel =
    "steps 0 1\n"
    "change 2\n"
    "node 0 0 0\nnode 1 0 0\nnode 0 1 0\nnode 1 1 0\n"
    "part 1 0 Triangle\nelem 3 1 2 3\n"
    "parts_from 1\n"
    "part 1 0 Triangle\nelem 3 1 2 3\n"
    "part 2 0 Second\nelem 3 2 4 3\n"
    "var 1 4 10 Temp\nvals 1 2 3 4\n";

// "update result" at the step with more parts sets up the variable's sections for all
// of them: the second part's values load and the server ends cleanly.
TEST_F(UserdProcess, PartListGrowingOverTimeLoadsTheNewPartsValues) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  const std::string model = dir.put("model.txt", kGrowingModel);
  setenv("VARNIX7_HOME", VARNIX_USERD_HOME, 1);
  setenv("VARNIX7_READER", "complete", 1);
  test::ClientScript s;
  open_growing(s, model);
  s.load_scalar(1, {1});
  s.go_to("1");
  s.load_scalar(1, {1});
  // The new part, then the update that gives it the variable.
  create(s, 2, false);
  s.add("cmd update result");
  s.load_scalar(1, {2});
  s.exit();
  const test::ScriptRun r = run(s, "growing.script");
  unsetenv("VARNIX7_HOME");
  unsetenv("VARNIX7_READER");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("AddressSanitizer"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("floats 4: 0 1 2 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("floats 4: 0 11 12 13\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("floats 4: 0 12 13 14\n"), std::string::npos) << r.out;
}

// Every "update result" of a changing connectivity rebuilds the parts, and with them the
// step stamps of their values: a second update at the same time must read the values
// again for the part that was there from the start as well as for the new one, an
// unstructured part or a block.
TEST_F(UserdProcess, SecondUpdateAtTheSameTimeLoadsEveryPartsValues) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  struct Case {
    const char* name;
    const char* second_part;  // the model's lines of part 2, from step 1
    bool block;
    const char* values;  // "load scalar parts" of both at step 1
  };
  const Case cases[] = {
      {"triangle", "part 2 0 Second\nelem 3 2 4 3\n", false, "floats 8: 0 11 12 13 0 12 13 14\n"},
      {"block", "part 2 1 Block\nblock 2 2 1 5 0 0\n", true, "floats 9: 0 11 12 13 0 15 16 17 18\n"},
  };
  setenv("VARNIX7_HOME", VARNIX_USERD_HOME, 1);
  setenv("VARNIX7_READER", "complete", 1);
  for (const Case& c : cases) {
    const std::string model =
        dir.put("model.txt", std::string("steps 0 1\nchange 2\n") +
                                 "node 0 0 0\nnode 1 0 0\nnode 0 1 0\nnode 1 1 0\n"
                                 "part 1 0 Triangle\nelem 3 1 2 3\n"
                                 "parts_from 1\npart 1 0 Triangle\nelem 3 1 2 3\n" +
                                 c.second_part + "var 1 4 10 Temp\nvals 1 2 3 4\npvals 2 0 5 6 7 8\n");
    test::ClientScript s;
    open_growing(s, model);
    s.go_to("1");
    create(s, 2, c.block);
    s.add("cmd update result");
    s.add("cmd update result");
    s.load_scalar(1, {1, 2});
    s.exit();
    const test::ScriptRun r = run(s, std::string("twice_") + c.name + ".script");
    ASSERT_EQ(r.status, 0) << c.name << r.out;
    EXPECT_EQ(r.out.find("AddressSanitizer"), std::string::npos) << r.out;
    // Both parts answer the variable, and their values follow.
    EXPECT_NE(r.out.find("[load scalar parts]\nints 2: 1 1\n"), std::string::npos) << c.name << r.out;
    EXPECT_NE(r.out.find(c.values), std::string::npos) << c.name << r.out;
  }
  unsetenv("VARNIX7_HOME");
  unsetenv("VARNIX7_READER");
}

}  // namespace
}  // namespace varnix
