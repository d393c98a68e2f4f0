// End to end: the real varnix_server, driven by the scripted client, reads the FAST cube
// in each form and byte order: "read geom" with the results description's name (the link
// stays in step behind it), "dataset info", and a part downloaded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/readers/fast_fixture.h"
#include "tests/support/client_process.h"
#include "tests/support/client_script.h"

namespace varnix {
namespace {

using test::FileForm;

TEST(FastProcess, ScriptedClientReadsTheGridInEveryForm) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  struct Case {
    FileForm form;
    bool foreign;
  };
  for (const Case& c : {Case{FileForm::Ascii, false}, Case{FileForm::CBinary, true}, Case{FileForm::FortranBinary, false},
                        Case{FileForm::FortranBinary, true}}) {
    SCOPED_TRACE(static_cast<int>(c.form) * 2 + c.foreign);
    test::TempDir dir;
    const std::string grid = test::FastModel{}.bytes(c.form, c.foreign);
    dir.put("cube.fgrid", grid);
    dir.put("cube.desc", "# steps, variables, changing geometry\n1 0 2\n");
    test::ClientScript s;
    s.add("cmd set data type");
    s.add("int 9");
    s.add("cmd swapbytes");
    s.add(c.foreign ? "int 1" : "int 0");
    s.folder_and_free_parts(dir.path());
    s.add("cmd read geom");
    s.add("str cube.fgrid");
    s.add("int 0");
    s.add("int 1");
    s.add("str cube.desc");
    // Accepted; coordinates change over time; ids assigned; read.
    s.expect({0, 1, 1, 1, 0});
    s.add("cmd dataset info");
    for (const char* e : {"0", "1", "0", "1", "0", "1"}) s.add(std::string("expect float ") + e);
    s.expect({1, 8, 0, 0, 0, 11, 2});
    s.add("expect str 3-noded triangles");
    s.expect({6});
    s.add("expect str 4-noded tetras");
    s.expect({5, 1});
    s.add("expect str cube.fgrid");
    const int bytes = static_cast<int>(grid.size());
    s.expect({2, bytes >> 16, bytes & 0xFFFF});
    s.add("recv str");
    s.expect({1});
    s.add("expect str 8 6 5");
    s.download(5, 3, 0);
    s.exit();
    test::ScriptOptions o;
    o.merge = true;
    const test::ScriptRun r = test::run_script_lines(dir, "fast.script", s.lines, o);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("part 1 found rep 3 nodes 4"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace varnix
