// A case written by an independent program: VTK's case writer, driven by a short Python
// script that this test writes and runs, so the reader's rules (the binary form read off
// the geometry's first record, the "node id given" and "element id given" sections, the
// part and variable records in their order) meet a file they were not written beside.
// It runs only when asked for (VARNIX_TOOL_TESTS=1, with VARNIX_PYTHON naming a Python
// that has VTK's module, "python3" when unset) and skips otherwise: never in a default run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "server/native/case_file.h"
#include "server/native/cobalt_geometry.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/variable_loading.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"
#include "tests/native/geometry_fixture.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// One hexa8 over the box [0, 1.5] x [0, 2] x [0, 0.5], its eight corners in the order
// i = x + 2y + 4z (each 0 or 1), and a per-node scalar t = 10 + i, written as a C binary
// case of one step.
constexpr const char* kScript = R"(import sys, vtk
points = vtk.vtkPoints()
t = vtk.vtkFloatArray()
t.SetName("t")
for i in range(8):
    points.InsertNextPoint(1.5 * (i & 1), 2.0 * ((i >> 1) & 1), 0.5 * ((i >> 2) & 1))
    t.InsertNextValue(10.0 + i)
grid = vtk.vtkUnstructuredGrid()
grid.SetPoints(points)
hexa = vtk.vtkHexahedron()
for k, n in enumerate([0, 1, 3, 2, 4, 5, 7, 6]):
    hexa.GetPointIds().SetId(k, n)
grid.InsertNextCell(hexa.GetCellType(), hexa.GetPointIds())
grid.GetPointData().AddArray(t)
block = vtk.vtkIntArray()
block.SetName("BlockId")
block.InsertNextValue(1)
grid.GetCellData().AddArray(block)
writer = vtk.vtkEnSightWriter()
writer.SetFileName(sys.argv[1] + "/box")
writer.SetInputData(grid)
writer.SetNumberOfBlocks(1)
writer.Write()
writer.WriteCaseFile(1)
)";

std::string python() {
  const char* p = std::getenv("VARNIX_PYTHON");
  return p != nullptr && *p ? p : "python3";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ToolWrittenCase : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* asked = std::getenv("VARNIX_TOOL_TESTS");
    if (asked == nullptr || std::string(asked) != "1") GTEST_SKIP() << "tests on files of other tools run with VARNIX_TOOL_TESTS=1";
    if (std::system((python() + " -c 'import vtk' >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << python() << " has no VTK module";
    test::reset_all_state();
  }
  void TearDown() override { test::reset_all_state(); }
  test::TempDir dir;
};

TEST_F(ToolWrittenCase, TheBoxLoadsWithItsNodesElementAndNodeValues) {
  dir.put("write_box.py", kScript);
  ASSERT_EQ(std::system((python() + " " + dir.file("write_box.py") + " " + dir.path() + " >/dev/null 2>&1").c_str()), 0);
  // The tool names its own format on the FORMAT line; what it writes is the Cobalt form
  // (coordinates per part), so the line becomes ours and every other line stays.
  std::string text = read_file(dir.file("box.0.case"));
  ASSERT_FALSE(text.empty());
  const size_t at = text.find("type:");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, text.find('\n', at) - at, "type: varnix cobalt");
  dir.put("box.case", text);
  const size_t model = text.find("model:");
  ASSERT_NE(model, std::string::npos) << text;
  // The geometry file is the last word of the model line.
  std::string geo;
  std::istringstream words(text.substr(model + 6, text.find('\n', model) - model - 6));
  for (std::string w; words >> w;) geo = w;

  swap_bytes = 0;
  data_type = 10;
  for (int& u : used_part_numbers) u = -1;
  std::snprintf(data_dir, PATH_CAP, "%s", dir.path().c_str());
  test::LinkPair link;
  ::testing::internal::CaptureStdout();
  const int read = readvarnix_casefile("box.case");
  const int indexed = read == 1 ? al_varnix_geometry_summary(geo.c_str(), 1, 0) : -99;
  const test::BuildReply built = indexed == 0 ? test::create_parts(link, {1}) : test::BuildReply{};
  const std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(read, 1) << text << log;
  ASSERT_EQ(indexed, 0) << log;
  EXPECT_EQ(BinC, CBIN);
  ASSERT_EQ(built.status, 0) << log;
  ASSERT_EQ(built.numbers.size(), 1u);

  const PART* p = part_at(part_slot(built.numbers[0]));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->nnode, 8);
  EXPECT_EQ(p->num_elems[HEXA8], 1);
  // The corner i of node n, -1 where the node is no corner of the box.
  auto corner = [&](int n) {
    const size_t at = static_cast<size_t>(n);
    const float x = (*p->coords)[0][at], y = (*p->coords)[1][at], z = (*p->coords)[2][at];
    if (!((x == 0.0f || x == 1.5f) && (y == 0.0f || y == 2.0f) && (z == 0.0f || z == 0.5f))) return -1;
    return (x == 1.5f ? 1 : 0) + (y == 2.0f ? 2 : 0) + (z == 0.5f ? 4 : 0);
  };
  // Every corner of the box once, wherever the part puts it.
  std::set<int> corners;
  for (int n = 1; n <= 8; ++n) {
    EXPECT_GE(corner(n), 0) << "node " << n;
    corners.insert(corner(n));
  }
  EXPECT_EQ(corners.size(), 8u);
  std::set<int> used;
  for (int k = 0; k < 8; ++k) used.insert((*p->ele_con[HEXA8])[0][k]);
  EXPECT_EQ(used, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));

  // The scalar: t = 10 + i at the corner i, node by node.
  int v = -1;
  for (int k = 1; k <= Vsum.numvars; ++k)
    if (const FVAR* f = var_entry(k); f != nullptr && std::string(f->name).rfind("t", 0) == 0) v = k;
  ASSERT_GT(v, 0) << "no variable of the tool's case";
  ::testing::internal::CaptureStdout();
  const int loaded = act_fvar(v, 1);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(loaded, 0);
  p = part_at(part_slot(built.numbers[0]));
  ASSERT_NE(p, nullptr);
  const auto& values = p->va[static_cast<size_t>(v)]->rn->sca;
  for (int n = 1; n <= 8; ++n)
    EXPECT_FLOAT_EQ(values[static_cast<size_t>(n)], 10.0f + static_cast<float>(corner(n))) << "node " << n;
}

}  // namespace
}  // namespace varnix
