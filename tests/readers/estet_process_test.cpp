// End to end: the real varnix_server, driven by the scripted client, reads an ESTET data
// set in either byte order: "read geom", "read result", the scalar list with a vector
// combined, "dataset info", a part cut from the block and downloaded, a cell scalar loaded
// as node values, "active time" and "update result" with the next step's values, "update
// struct parts" and "stop estet parts".
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/readers/estet_fixture.h"
#include "tests/support/client_process.h"

namespace varnix {
namespace {

struct Script {
  std::vector<std::string> lines;
  void add(const std::string& l) { lines.push_back(l); }
  void ints(const std::vector<int>& v) {
    add("int " + std::to_string(v.size()));
    for (int x : v) add("int " + std::to_string(x));
  }
  void expect(std::initializer_list<int> v) {
    for (int x : v) add("expect int " + std::to_string(x));
  }
  void expect_floats(const std::vector<float>& v) {
    for (float x : v) {
      std::ostringstream o;
      o.precision(9);
      o << x;
      add("expect float " + o.str());
    }
  }
};

// A 3 x 3 x 2 block, two node scalars and one cell scalar (cell c holds c + 10 t) over
// two steps.
test::EstetFile data_set() {
  test::EstetFile f = test::axis_block({0, 1, 2}, {0, 1, 2}, {0, 1});
  f.c7 = 2;
  f.c8 = 1;
  f.names = {"Vx", "Vy", "  Temp (K)"};
  for (int t = 0; t < 2; ++t) {
    std::vector<float> cells(static_cast<size_t>(f.cell_values()));
    for (size_t c = 0; c < cells.size(); ++c) cells[c] = static_cast<float>(c) + 10.0f * static_cast<float>(t);
    f.steps.push_back({0.5f + t, {std::vector<float>(18, 1.0f), std::vector<float>(18, 2.0f), cells}});
  }
  return f;
}

// The cell scalar at every node of the block at step t: the mean of the node's inner cells
// (nk is 2, so no node has a full set of eight to blend).
std::vector<float> cell_scalar_at_nodes(const test::EstetFile& f, int t) {
  std::vector<float> v;
  for (int k = 0; k < f.nk; ++k)
    for (int j = 0; j < f.nj; ++j)
      for (int i = 0; i < f.ni; ++i) {
        float sum = 0;
        int n = 0;
        for (int c = k; c <= k + 1; ++c)
          for (int b = j; b <= j + 1; ++b)
            for (int a = i; a <= i + 1; ++a)
              if (a > 0 && a < f.ni && b > 0 && b < f.nj && c > 0 && c < f.nk) {
                sum += static_cast<float>(a + 4 * (b + 4 * c) + 10 * t);
                ++n;
              }
        v.push_back(sum / static_cast<float>(n));
      }
  return v;
}

// The values of every "recv floats" line of a run, in order.
std::vector<std::vector<float>> received_floats(const std::string& out) {
  std::vector<std::vector<float>> all;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("floats", 0) != 0) continue;
    std::istringstream values(line.substr(line.find(':') + 1));
    all.emplace_back();
    for (float v; values >> v;) all.back().push_back(v);
  }
  return all;
}

// The node values of a part of the whole block follow node 0's unused entry.
void expect_node_values(const std::vector<float>& got, const std::vector<float>& want, int t) {
  ASSERT_EQ(got.size(), want.size() + 1);
  for (size_t n = 0; n < want.size(); ++n) EXPECT_FLOAT_EQ(got[n + 1], want[n]) << t << " " << n;
}

class EstetProcess : public ::testing::TestWithParam<bool> {
 protected:
  // The session's start: data type, byte order, folder.
  void start(Script& s) {
    s.add("cmd set data type");
    s.add("int 4");
    s.add("cmd swapbytes");
    s.add(GetParam() ? "int 1" : "int 0");
    s.add("cmd set file path");
    s.add("str " + dir.path());
  }
  // "get time steps": the time model learns who uses the steps (no set definitions are
  // asked for).
  void time_steps(Script& s) {
    s.add("cmd get time steps");
    s.expect({1});
    s.add("recv int");
    s.expect({1});
    s.add("int 0");
    s.add("recv ints");
    s.add("recv float");
    s.expect({-1, 1});
    s.add("int 0");
    s.expect({1});
    s.add("recv ints");
    s.add("recv float");
    s.expect({0});
  }
  // "read geom", "read result", the scalar list (its names checked) and Vx, Vy combined
  // into "Velocity", then the time steps.
  void open_data_set(Script& s) {
    start(s);
    s.add("cmd read geom");
    s.add("str flow.estet");
    s.add("int 0");
    s.expect({0, 0, 3, 3, 2, 1, 0, 1, 1, 0});
    s.add("cmd read result");
    s.add("int 0");
    s.expect({0, 0});
    s.add("cmd orig avail scalars");
    s.expect({3});
    for (const char* n : {"Vx", "Vy", "Temp__K_"}) s.add(std::string("expect str ") + n);
    s.expect({0});
    s.add("cmd combine to vector");
    s.ints({0, 1, -1});
    s.add("str Velocity");
    s.expect({0});
    s.add("cmd finish vector combine");
    time_steps(s);
  }
  // "load scalar parts" of variable 2 (1 is the time constant, 2 the cell scalar, 3 the
  // vector) on part 1.
  static void load_cell_scalar(Script& s) {
    s.add("cmd load scalar parts");
    s.add("int 1");
    s.ints({1});
    s.ints({3});
    s.add("int 2");
    for (int k = 0; k < 5; ++k) s.add("recv ints");
    s.add("recv int");
    s.add("recv floats");
  }
  // "loadp_many" of part 1 and its download, `shown` as the client's download line takes it.
  static void download_part(Script& s, int shown) {
    s.add("cmd loadp_many");
    s.add("int 1");
    s.ints({1});
    s.ints({3});
    s.ints({-1});
    s.add("int 1");
    s.add("float 0");
    s.add("int 1");
    s.add("float 0");
    s.add("recv download " + std::to_string(shown));
  }
  void backup(Script& s, int mode) {
    s.add("cmd data backup");
    s.add("int " + std::to_string(mode));
    s.add("str " + dir.file("flow.bkp"));
    s.add("str flow");
    s.ints({0, 0, 0, 0, 0, 0, 0});
    s.add("int 1");
    s.add("float 8");
    s.add("str " + dir.path());
    s.expect({1, 1});
  }
  test::ScriptRun run(const Script& s, const std::string& name) {
    test::ScriptOptions o;
    o.merge = true;
    return test::run_script_lines(dir, name, s.lines, o);
  }
  test::TempDir dir;
};

TEST_P(EstetProcess, ScriptedClientReadsCutsAndLoadsTheBlock) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  const test::EstetFile f = data_set();
  dir.put("flow.estet", f.bytes(GetParam()));

  Script s;
  open_data_set(s);
  // Extents, the grid code, N, ni, nj, nk, the cells, then the file with its titles.
  s.add("cmd dataset info");
  s.expect_floats({0, 2, 0, 2, 0, 1});
  s.expect({1, 18, 3, 3, 2, 4, 1});
  s.add("expect str Original cells");
  s.expect({4, 1});
  s.add("expect str flow.estet");
  s.expect({2});
  s.add("recv int");
  s.add("recv int");
  s.add("recv str");
  s.expect({2});
  s.add("expect str " + f.title1);
  s.add("expect str " + f.title2);
  // The whole block, every node.
  s.add("cmd create estet part");
  s.add("int 1");
  s.ints({1, 3, 1, 1, 3, 1, 1, 2, 1});
  s.add("int 2");
  s.expect({0});
  download_part(s, 2);
  s.add("cmd add scalar");
  s.add("int 2");
  s.expect({0});
  load_cell_scalar(s);
  // "active time" moves to the second step; "update result" reads its values.
  s.add("cmd active time");
  s.add("float 1.5");
  s.expect({1, 1});
  s.add("expect float 1.5");
  s.expect({-1, 1, 1});
  s.add("expect float 1.5");
  s.expect({0});
  s.add("cmd update result");
  load_cell_scalar(s);
  // Planes i 1 and 3 only, and a release of the block: the rebuild loads it again.
  s.add("cmd stop estet parts");
  s.add("cmd stop estet parts");
  s.add("cmd update struct parts");
  s.add("int 0");
  s.ints({1});
  s.ints({1, 3, 2, 1, 3, 1, 1, 2, 1});
  s.expect({1});
  download_part(s, 1);
  s.add("cmd Exit");
  s.add("expect exit 0");

  const test::ScriptRun r = run(s, "estet.script");
  ASSERT_EQ(r.status, 0) << r.out;
  // The loads' values, node by node: each step's means of the inner cells.
  const std::vector<std::vector<float>> floats = received_floats(r.out);
  ASSERT_EQ(floats.size(), 2u) << r.out;
  for (int t = 0; t < 2; ++t) expect_node_values(floats[static_cast<size_t>(t)], cell_scalar_at_nodes(f, t), t);
}

// A session saved with "data backup" comes back in a fresh server: the part and the loaded
// cell scalar, the reader's step index (the next step is read through it), and parts are
// cut from the block again.
TEST_P(EstetProcess, FreshServerRestoresTheSessionAndReadsOn) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  const test::EstetFile f = data_set();
  dir.put("flow.estet", f.bytes(GetParam()));
  Script save;
  open_data_set(save);
  save.add("cmd create estet part");
  save.add("int 1");
  save.ints({1, 3, 1, 1, 3, 1, 1, 2, 1});
  save.add("int 2");
  save.expect({0});
  save.add("cmd add scalar");
  save.add("int 2");
  save.expect({0});
  backup(save, 0);
  save.add("cmd Exit");
  save.add("expect exit 0");
  const test::ScriptRun saved = run(save, "save.script");
  ASSERT_EQ(saved.status, 0) << saved.out;

  Script restore;
  start(restore);
  backup(restore, 2);
  restore.add("cmd active time");
  restore.add("float 1.5");
  restore.add("recv int");
  restore.add("recv int");
  restore.add("recv float");
  restore.add("recv int");
  restore.add("recv int");
  restore.add("recv int");
  restore.add("recv float");
  restore.add("recv int");
  restore.add("cmd update result");
  load_cell_scalar(restore);
  restore.add("cmd create estet part");
  restore.add("int 2");
  restore.ints({2, 3, 1, 1, 3, 2, 1, 2, 1});
  restore.add("int 2");
  restore.expect({0});
  restore.add("cmd Exit");
  restore.add("expect exit 0");
  const test::ScriptRun restored = run(restore, "restore.script");
  ASSERT_EQ(restored.status, 0) << restored.out;
  const std::vector<std::vector<float>> floats = received_floats(restored.out);
  ASSERT_EQ(floats.size(), 1u) << restored.out;
  expect_node_values(floats[0], cell_scalar_at_nodes(f, 1), 1);
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, EstetProcess, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Foreign" : "Native"; });

}  // namespace
}  // namespace varnix
