// The results side of the ESTET reader: the step times of "read result", the names and
// titles, the scalar list with its vectors and variables, node and cell scalars at the
// nodes, blending between steps, and the values of queries over time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "server/native/geometry_file.h"
#include "server/readers/estet/estet_file.h"
#include "server/readers/estet/estet_geometry.h"
#include "server/readers/estet/estet_parts.h"
#include "server/readers/estet/estet_queries.h"
#include "server/readers/estet/estet_results.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/readers/estet_fixture.h"

namespace varnix {
namespace {

using test::EstetFile;
using test::EstetStep;

float f_linear(float x, float y, float z) { return x + 2 * y + 3 * z; }

// Cell values of f at the cells' centres of an axis block (outer cells hold `outer`).
std::vector<float> cell_field(const EstetFile& e, float outer) {
  std::vector<float> v;
  auto centre = [](const std::vector<float>& a, int c) {
    return 0.5f * (a[static_cast<size_t>(c - 1)] + a[static_cast<size_t>(c)]);
  };
  for (int c = 0; c <= e.nk; ++c)
    for (int b = 0; b <= e.nj; ++b)
      for (int a = 0; a <= e.ni; ++a) {
        const bool inner = a > 0 && a < e.ni && b > 0 && b < e.nj && c > 0 && c < e.nk;
        v.push_back(inner ? f_linear(centre(e.ax, a), centre(e.ay, b), centre(e.az, c)) : outer);
      }
  return v;
}

// The variable of that name, -1 for none.
int var_named(const char* name) {
  for (int v = 1; v <= Vsum.numvars; ++v)
    if (const FVAR* f = var_entry(v); f != nullptr && f->defined && std::strcmp(f->name, name) == 0) return v;
  return -1;
}

class EstetResults : public test::EstetCase {
 protected:
  // "orig avail scalars": the count and the names the client receives.
  std::vector<std::string> scalar_list() {
    test::LinkPair lp;
    testing::internal::CaptureStderr();
    orig_avail_scalars();
    testing::internal::GetCapturedStderr();
    int n = -1;
    EXPECT_EQ(ccrint(lp.peer(), 1, &n), 0);
    std::vector<std::string> names;
    for (int s = 0; s < n; ++s) {
      char buf[81] = {};
      int len = 0;
      EXPECT_EQ(ccrstr(lp.peer(), 1, buf, 80, &len), 0);
      EXPECT_EQ(len, 80);
      names.emplace_back(buf);
    }
    int end = -1;
    EXPECT_EQ(ccrint(lp.peer(), 1, &end), 0);
    EXPECT_EQ(end, 0);
    return names;
  }
  // "combine to vector" with the indices (count first) and the name; the reply.
  int combine(const std::vector<int>& idx, const std::string& name) {
    test::LinkPair lp;
    ccsiar(lp.peer(), idx.data(), static_cast<int>(idx.size()));
    ccsstr(lp.peer(), name.c_str(), static_cast<int>(name.size()));
    combine_to_vector();
    int reply = -99;
    EXPECT_EQ(ccrint(lp.peer(), 1, &reply), 0);
    EXPECT_EQ(lp.pending_bytes(), 0);
    return reply;
  }
  // Every scalar offered as a variable of its own.
  void declare_all() {
    scalar_list();
    ASSERT_EQ(finish_vector_combine(), 0);
  }
  std::vector<float> scalar(int r, int step, float fraction = 0.0f) {
    std::vector<float> b(static_cast<size_t>(estet_nodes) + 1, -7.0f);
    last_status_ = readestet_scal(r, b.data(), step, fraction);
    return b;
  }
  int last_status_ = 0;
};

TEST_P(EstetResults, StepTimesBecomeTheGeometrysTimeSet) {
  EstetFile f = test::axis_block({0, 1}, {0, 1}, {0, 1});
  f.c7 = 1;
  f.c8 = 1;
  for (float t : {0.5f, 1.5f, 2.5f}) f.steps.push_back({t, {std::vector<float>(8, t), std::vector<float>(27, t)}});
  load(f);
  ASSERT_EQ(readestet_resu(), 0);
  const TSET& s = *tset_of(geom_tset_ids[0]);
  EXPECT_EQ(s.nsteps, 3);
  EXPECT_EQ(std::vector<float>(s.sim_times.begin(), s.sim_times.begin() + 3), (std::vector<float>{0.5f, 1.5f, 2.5f}));
  EXPECT_EQ(get_tspan_cur_time(0, 0), 0.5f);
  EXPECT_GE(var_named("Analysis_Time"), 1);
  // Every step indexed: the cell record of step 2 is the last of the file.
  EXPECT_EQ(estet_record_position(2, 1) + 4 + 27 * 4 + 4, estet_file_bytes);

  // The tables hold 999 steps: a file with more has those read, and says so once.
  EstetFile many = test::axis_block({0, 1}, {0, 1}, {0});
  many.c7 = 1;
  for (int t = 0; t < 1001; ++t) many.steps.push_back({static_cast<float>(t), {std::vector<float>(4, 1.0f)}});
  load(many);
  testing::internal::CaptureStderr();
  ASSERT_EQ(readestet_resu(), 0);
  ASSERT_EQ(readestet_resu(), 0);
  const std::string warned = testing::internal::GetCapturedStderr();
  EXPECT_EQ(tset_of(geom_tset_ids[0])->nsteps, 999);
  EXPECT_EQ(tset_of(geom_tset_ids[0])->sim_times[998], 998.0f);
  const size_t first = warned.find("more than 999 steps");
  ASSERT_NE(first, std::string::npos) << warned;
  EXPECT_EQ(warned.find("more than 999 steps", first + 1), std::string::npos);

  // A step cut off by the file's end is not counted; a file without steps has one at 0.
  std::string cut = f.bytes(foreign());
  cut.resize(cut.size() - 4);
  ASSERT_EQ(read_geom_of(dir_.put("cut.estet", cut))[1], 0);
  ASSERT_EQ(readestet_resu(), 0);
  EXPECT_EQ(tset_of(geom_tset_ids[0])->nsteps, 2);
  f.steps.clear();
  load(f);
  ASSERT_EQ(readestet_resu(), 0);
  EXPECT_EQ(tset_of(geom_tset_ids[0])->nsteps, 1);
  EXPECT_EQ(tset_of(geom_tset_ids[0])->sim_times[0], 0.0f);
}

TEST_P(EstetResults, NamesAndTitlesAreDecoded) {
  EstetFile f = test::axis_block({0, 1}, {0, 1}, {0});
  f.c7 = 3;
  f.names = {"  Pressure      ", std::string(16, ' '), "Vel x(m/s)"};
  f.title1 = std::string(80, 'T');
  f.title2 = "A twenty char title.";
  load(f);
  EXPECT_EQ(scalar_list(), (std::vector<std::string>{"Pressure", "", "Vel_x_m_s_"}));
  EXPECT_EQ(std::string(estet_title[0]), std::string(78, 'T') + "\n");
  EXPECT_EQ(std::string(estet_title[1]), "A twenty char title.\n");
  ASSERT_EQ(Gen_desc.size(), 2u);
  EXPECT_STREQ(Gen_desc[1].data(), "A twenty char title.\n");
}

TEST_P(EstetResults, CombiningScalarsIntoVectorsDeclaresTheVariables) {
  EstetFile f = test::axis_block({0, 1}, {0, 1}, {0});
  f.c7 = 5;
  f.names = {"u", "v", "w", "p", "t"};
  load(f);
  EXPECT_EQ(scalar_list().size(), 5u);
  EXPECT_EQ(combine({0, 1, 2}, "Velocity"), 0);
  EXPECT_EQ(combine({3, 4, 0}, "Velocity"), 1);    // a name already combined
  EXPECT_EQ(combine({-1, -1, -1}, "Nothing"), 0);  // adds nothing
  EXPECT_EQ(combine({0, 1, 5}, "Past"), 1);        // a scalar the file does not have
  EXPECT_EQ(combine({0, 1, 2, 3}, "Four"), 1);     // four indices, read to their end
  EXPECT_EQ(Vsum.numfilvec, 1);
  // Scalars and vectors all become variables: the table's room is kept.
  for (int k = 0; k < 300; ++k) combine({3, -1, -1}, "V" + std::to_string(k));
  EXPECT_EQ(Vsum.numfilvec + 5, 299);
  Estvecn.resize(1);
  Vector_desc.resize(1);
  Vsum.numfilvec = 1;
  ASSERT_EQ(finish_vector_combine(), 0);
  EXPECT_EQ(std::vector<int>(Estscan.begin(), Estscan.end()), (std::vector<int>{3, 4, -1, -1, -1}));
  EXPECT_EQ(Vsum.numfilsca, 2);
  struct Want {
    const char* name;
    int type;
    const char* file;
  };
  const Want want[] = {{"p", SCALAR, "0"}, {"t", SCALAR, "1"}, {"Velocity", VECTOR, "0"}};
  for (int v = 1; v <= 3; ++v) {
    const FVAR& var = *Vars[static_cast<size_t>(v)];
    EXPECT_STREQ(var.name, want[v - 1].name);
    EXPECT_EQ(var.type, want[v - 1].type);
    EXPECT_STREQ(var.modl.r->vf_fname, want[v - 1].file);
    EXPECT_EQ(var.vref, static_cast<uint32_t>(PER_NODE));
    EXPECT_EQ(var.origin, static_cast<uint32_t>(ORIGIN_MODEL));
    EXPECT_EQ(var.defined, 1u);
    EXPECT_EQ(var.active, 0u);
    EXPECT_EQ(var.modl.tset, static_cast<uint32_t>(geom_tset_ids[0]));
  }
  // Run once: a second finish has no list left to declare from.
  testing::internal::CaptureStderr();
  EXPECT_EQ(finish_vector_combine(), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Vsum.numvars, 3);
}

TEST_P(EstetResults, NodeAndCellScalarsAtTheNodes) {
  EstetFile f = test::axis_block({0, 1, 3, 6}, {0, 2, 3, 7}, {0, 0.5f, 2, 2.5f});
  f.c7 = 1;
  f.c8 = 1;
  f.steps.push_back({0.0f, {test::node_field(f, f_linear), cell_field(f, 1000.0f)}});
  load(f);
  declare_all();
  const std::vector<float> node = scalar(0, 0);
  EXPECT_EQ(last_status_, 0);
  const std::vector<float> cell = scalar(1, 0);
  EXPECT_EQ(last_status_, 0);
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) {
        const size_t n = static_cast<size_t>(f.node(i, j, k)) + 1;
        const float want =
            f_linear(f.ax[static_cast<size_t>(i)], f.ay[static_cast<size_t>(j)], f.az[static_cast<size_t>(k)]);
        EXPECT_EQ(node[n], want) << n;
        const bool inner = i >= 1 && i <= 2 && j >= 1 && j <= 2 && k >= 1 && k <= 2;
        // Trilinear from the cell centres is exact for a linear field.
        if (inner) {
          EXPECT_NEAR(cell[n], want, 1e-4) << n;
        }
      }
  // A corner node has one inner cell, (1, 1, 1).
  EXPECT_FLOAT_EQ(cell[1], f_linear(0.5f, 1.0f, 0.25f));
  // Reading a cell scalar releases the block's arrays.
  EXPECT_EQ(coords_loaded, 0);
}

TEST_P(EstetResults, CellScalarsAverageWithoutAxesOrVisibleCorners) {
  // Coordinates of every node: inner nodes average their eight cells.
  EstetFile f = test::axis_block({0, 1, 3}, {0, 1, 3}, {0, 1, 3});
  f.control[15] = 1;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        f.x.push_back(f.ax[static_cast<size_t>(i)]);
        f.y.push_back(f.ay[static_cast<size_t>(j)]);
        f.z.push_back(f.az[static_cast<size_t>(k)]);
      }
  std::vector<float> v(static_cast<size_t>(f.cell_values()));
  for (size_t c = 0; c < v.size(); ++c) v[c] = static_cast<float>(c);
  f.c8 = 1;
  f.steps.push_back({0.0f, {v}});
  load(f);
  declare_all();
  std::vector<float> b = scalar(0, 0);
  auto cell = [&](int a, int bb, int c) { return static_cast<float>(a + 4 * (bb + 4 * c)); };
  float mean = 0;
  for (int c : {1, 2})
    for (int bb : {1, 2})
      for (int a : {1, 2}) mean += cell(a, bb, c);
  EXPECT_FLOAT_EQ(b[static_cast<size_t>(f.node(1, 1, 1)) + 1], mean / 8);
  // A node on the border averages the inner cells only.
  EXPECT_FLOAT_EQ(b[1], cell(1, 1, 1));

  // Cells without a visible corner do not count; a node with none left reads 0.
  f.indic.assign(static_cast<size_t>(f.nodes()), -1);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) f.indic[static_cast<size_t>(f.node(i, j, k))] = 0;
  load(f);
  declare_all();
  b = scalar(0, 0);
  EXPECT_EQ(b[1], 0.0f);
  float seven = 0;
  int count = 0;
  for (int c : {1, 2})
    for (int bb : {1, 2})
      for (int a : {1, 2})
        if (a + bb + c > 3) {
          seven += cell(a, bb, c);
          ++count;
        }
  EXPECT_EQ(count, 7);
  EXPECT_FLOAT_EQ(b[static_cast<size_t>(f.node(1, 1, 1)) + 1], seven / 7);
}

TEST_P(EstetResults, BlendingAboveOneHundredthAndFailuresReported) {
  EstetFile f = test::axis_block({0, 1}, {0, 1}, {0});
  f.c7 = 3;
  f.steps.push_back({0.0f, {std::vector<float>(4, 10), std::vector<float>(4, 1), std::vector<float>(4, 2)}});
  f.steps.push_back({1.0f, {std::vector<float>(4, 20), std::vector<float>(4, 3), std::vector<float>(4, 4)}});
  load(f);
  ASSERT_EQ(readestet_resu(), 0);
  scalar_list();
  ASSERT_EQ(combine({1, -1, 2}, "uv"), 0);
  ASSERT_EQ(finish_vector_combine(), 0);
  EXPECT_FLOAT_EQ(scalar(0, 0, 0.02f)[1], 10.2f);
  EXPECT_FLOAT_EQ(scalar(0, 0, 0.01f)[1], 10.0f);
  std::vector<float> vec(3 * 5, -7.0f);
  ASSERT_EQ(readestet_vect(0, vec.data(), 0, 0.5f), 0);
  EXPECT_EQ((std::vector<float>{vec[3], vec[4], vec[5]}), (std::vector<float>{2, -7, 3}));
  // A step the file does not hold, or a scalar that is not offered, reads nothing and
  // says so.
  scalar(0, 1, 0.5f);
  EXPECT_EQ(last_status_, 3);
  scalar(0, 5);
  EXPECT_EQ(last_status_, 3);
  scalar(4, 0);
  EXPECT_EQ(last_status_, 3);
  EXPECT_EQ(readestet_vect(1, vec.data(), 0, 0.0f), 3);
}

TEST_P(EstetResults, QueriesReadOneNodeAndKeepTheFileOpen) {
  EstetFile f = test::axis_block({0, 1}, {0, 1}, {0, 1});
  f.c7 = 2;
  f.c8 = 1;
  std::vector<float> cells(27);
  for (size_t c = 0; c < cells.size(); ++c) cells[c] = static_cast<float>(c);
  f.steps.push_back({0.0f, {std::vector<float>(8, 3), std::vector<float>(8, 4), cells}});
  std::vector<float> later(8, 0);
  later[5] = 12;
  f.steps.push_back({1.0f, {std::vector<float>(8, 5), later, cells}});
  load(f);
  ASSERT_EQ(readestet_resu(), 0);
  scalar_list();
  ASSERT_EQ(combine({0, 1, -1}, "V"), 0);
  ASSERT_EQ(finish_vector_combine(), 0);
  const int cell = var_named("s2"), vec = var_named("V");
  ASSERT_GE(cell, 1);
  ASSERT_GE(vec, 1);
  int was_open = 0;
  std::FILE* file = get_estet_results_file(&was_open);
  EXPECT_EQ(was_open, 1);
  EXPECT_EQ(file, estet_file);
  EXPECT_FLOAT_EQ(estet_node_value(1, cell, 0, 0, 0, 0), (0 + 1 + 3 + 4 + 9 + 10 + 12 + 13) / 8.0f);
  EXPECT_FLOAT_EQ(estet_node_value(1, vec, 0, 0, 0, 0), 5.0f);
  EXPECT_FLOAT_EQ(estet_node_value(6, vec, 0, 0, 0, 1), 13.0f);
  EXPECT_FLOAT_EQ(estet_node_value(1, vec, 1, 0, 0, 0), 3.0f);
  EXPECT_FLOAT_EQ(estet_node_value(1, vec, 0, 2, 0, 0), 8.0f);
  // A node outside the block, a variable of no reader or a step the file lacks.
  EXPECT_EQ(estet_node_value(9, vec, 0, 0, 0, 0), undef_value);
  EXPECT_EQ(estet_node_value(1, 40, 0, 0, 0, 0), undef_value);
  EXPECT_EQ(estet_node_value(1, vec, 0, 0, 0, 4), undef_value);
  close_estet_results_file(0);
  EXPECT_NE(estet_file, nullptr);
  // Through a part's file node map (planes i = 1 only: part node 1 is block node 2).
  ASSERT_EQ(estet_load_geometry(), 0);
  ASSERT_EQ(estet_part_builder(3, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1), 0);
  float value = 0;
  ASSERT_EQ(estet_part_node_value(part_slot(3), 3, vec, 0, 0, 0, 0, 1, &value), 0);
  EXPECT_FLOAT_EQ(value, 13.0f);
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, EstetResults, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Foreign" : "Native"; });

}  // namespace
}  // namespace varnix
