// End to end: the real varnix_server driven by the scripted client loads the two-block
// case (f = x), clips both blocks with a plane at x = 0.6 and samples them along a line
// with "clip", and downloads both clip parts and f on them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/derived/process_case.h"
#include "tests/support/client_process.h"

namespace varnix {
namespace {

class ClipProcess : public test::IsoProcess {
 protected:
  static void point(std::vector<std::string>* s, float x, float y, float z) {
    append(s, {"int 3", "float " + std::to_string(x), "float " + std::to_string(y), "float " + std::to_string(z)});
  }
  // The part and then f on it, as the client asks for them.
  static std::vector<std::string> download(int number) {
    const std::string n = "int " + std::to_string(number);
    return {"cmd loadp_many", "int 1", "int 1", n, "int 1", "int 3", "int 1", "int 0", "int 1", "float 0", "int 1",
            "float 0", "recv download 2", "cmd load scalar parts", "int 1", "int 1", n, "int 1", "int 3", "int 1",
            "recv ints", "recv ints", "recv ints", "recv ints", "recv ints", "recv int", "recv floats"};
  }
};

TEST_F(ClipProcess, APlaneAndALineClipDownloadWithTheirValues) {
  if (access(test::client_path().c_str(), X_OK) != 0) GTEST_SKIP() << "the scripted client is not built";
  std::vector<std::string> s = load_lines();
  // The plane x = 0.6 through both blocks into part 10.
  append(&s, {"cmd clip", "int 0", "int 0", "int 0", "int 0"});
  point(&s, 0.6f, 0, 0);
  point(&s, 0.6f, 1, 0);
  point(&s, 0.6f, 0, 1);
  append(&s, {"int 1", "int 2", "int 2", "int 1", "int 2", "int 1", "int 1", "int 10"});
  // Five samples from x = 0.1 to 0.9 into part 11.
  append(&s, {"cmd clip", "int 2", "int 0", "int 5", "int 0"});
  point(&s, 0.1f, 0.5f, 0.5f);
  point(&s, 0.9f, 0.5f, 0.5f);
  point(&s, 0, 0, 0);
  append(&s, {"int 1", "int 1", "int 1", "int 1", "int 1", "int 1", "int 11"});
  append(&s, download(10));
  append(&s, download(11));
  append(&s, {"cmd Exit", "expect exit 0"});
  const std::string out = run_to_end(s);
  // The plane's nodes all carry f = 0.6; the line's the samples' x.
  const int nodes = downloaded_nodes(out);
  EXPECT_GT(nodes, 9) << out;
  EXPECT_NE(out.find(constant_values(nodes, "0.6")), std::string::npos) << out;
  EXPECT_NE(out.find("floats 6: 0 0.1 0.3 0.5 0.7 0.9\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace varnix
