// End to end: the real varnix_server driven by the scripted client saves a Cobalt case
// with "write_geom", and a fresh server reads the save back to the same downloads and
// values at each step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/results/query_case_script.h"
#include "tests/results/rich_case.h"
#include "tests/support/client_process.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::FileForm;

void add(std::vector<std::string>& to, const std::vector<std::string>& lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

// Loads a saved or original case of part 1 and activates the scalar p and the vector vel.
std::vector<std::string> load_lines(const std::string& dir, const std::string& casefile, const std::string& geo) {
  std::vector<std::string> s = {"cmd swapbytes", "int 0"};
  add(s, test::load_case_lines(dir, casefile, geo, 1));
  return s;
}

// The time, the download of part 1 with its coordinates, and the scalar (index p) on it.
std::vector<std::string> step_lines(float t, int p) {
  return {"cmd active time",
          "float " + std::to_string(t),
          "recv int",
          "recv int",
          "recv float",
          "recv int",
          "recv int",
          "recv int",
          "recv float",
          "recv int",
          "cmd update result",
          "cmd loadp_many",
          "int 1",
          "int 1",
          "int 1",
          "int 1",
          "int 3",
          "int 1",
          "int 0",
          "int 1",
          "float 0",
          "int 1",
          "float 0",
          "recv download-xyz 8",
          "cmd add scalar",
          "int " + std::to_string(p),
          "expect int 0",
          "cmd load scalar parts",
          "int 1",
          "int 1",
          "int 1",
          "int 1",
          "int 3",
          "int " + std::to_string(p),
          "recv ints",
          "recv ints",
          "recv ints",
          "recv ints",
          "recv ints",
          "recv int",
          "recv floats"};
}

// What the client drew and coloured at the steps: the downloads and the scalar values
// (the lines that name the variable's index, which differs in the save, left out).
std::string drawn(const std::string& out) {
  std::string keep;
  size_t at = out.find("download parts");
  while (at != std::string::npos && at < out.size()) {
    size_t e = out.find('\n', at);
    if (e == std::string::npos) e = out.size();
    const std::string l = out.substr(at, e - at);
    for (const char* lead : {"download", "part ", "rep ", "x ", "y ", "z ", "  polygon", "floats ", "float "})
      if (l.rfind(lead, 0) == 0) {
        keep += l + "\n";
        break;
      }
    at = e + 1;
  }
  return keep;
}

TEST(CaseSaveProcess, ASaveReadBackByAFreshServerGivesTheSameDownloadsAndValues) {
  test::reset_all_state();
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  struct Form {
    const char* name;
    int binary, single;
    const char* mb;
    int reply;
    const char* first_geometry;
  };
  const Form forms[] = {
      {"ascii", 0, 0, "100", 0, "s.geo_1"},
      {"binary", 1, 0, "100", 0, "s.geo_1"},
      {"split", 1, 1, "0.0001", 17, "s.geo1"},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    test::TempDir dir;
    test::write_rich_case(dir, FileForm::Ascii, false, false);
    const std::string out = dir.file("saved");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    // "p" is the variable of index 3 (after the two constants); it alone is active, so the
    // save holds it alone, as index 1.
    std::vector<std::string> save = load_lines(dir.path(), "r.case", "r1.geo");
    add(save, {"cmd add scalar",
               "int 3",
               "expect int 0",
               "cmd write_geom",
               "str " + out + "/s",
               "int 1",
               "int 1",
               "int " + std::to_string(f.binary),
               "float " + std::string(f.mb),
               "int " + std::to_string(f.single),
               "int 3",
               "expect int 0",
               "int 3",
               "float 0",
               "float 1",
               "float 2",
               "str quad and tria",
               "expect int " + std::to_string(f.reply),
               "cmd max_file_size",
               "expect float 9.22337e+12"});
    for (int k = 0; k < 3; ++k) add(save, step_lines(static_cast<float>(k), 3));
    add(save, {"cmd Exit", "expect exit 0"});
    test::ScriptOptions o;
    o.merge = true;
    const test::ScriptRun first = test::run_script_lines(dir, "save.script", save, o);
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_EQ(first.out.find("FAIL"), std::string::npos) << first.out;

    std::vector<std::string> again = load_lines(out, "s.case", f.first_geometry);
    for (int k = 0; k < 3; ++k) add(again, step_lines(static_cast<float>(k), 1));
    add(again, {"cmd Exit", "expect exit 0"});
    const test::ScriptRun second = test::run_script_lines(dir, "again.script", again, o);
    ASSERT_EQ(second.status, 0) << second.out;
    ASSERT_EQ(second.out.find("FAIL"), std::string::npos) << second.out;
    const std::string a = drawn(first.out), b = drawn(second.out);
    ASSERT_FALSE(a.empty()) << first.out;
    EXPECT_EQ(a, b) << first.out << "\n----\n" << second.out;
    EXPECT_NE(a.find("floats 6: 0 200 200.5 201 201.5 202"), std::string::npos) << a;
  }
}

}  // namespace
}  // namespace varnix
