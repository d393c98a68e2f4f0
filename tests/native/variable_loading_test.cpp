#include "server/native/variable_loading.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/core/platform_pool.h"
#include "server/store/data_set.h"
#include "tests/support/variable_fixture.h"

namespace varnix {
namespace {

using test::FileForm;
using test::FixtureWriter;

class VariableLoading : public test::VariableCase {};

constexpr FileForm kForms[] = {FileForm::Ascii, FileForm::CBinary, FileForm::FortranBinary};

TEST_F(VariableLoading, PerNodeScalarFromGlobalSectionFillsEachPartThroughItsFileNodeMap) {
  for (FileForm form : kForms) {
    SCOPED_TRACE(static_cast<int>(form));
    SetUp();
    BinC = test::binc_of(form);
    num_global_nodes = 5;
    file_part(1, 3, {{TRIA3, 1}});
    file_part(2, 2, {{BAR2, 1}});
    const int a = part(1, 1, {3, 1, 2});
    const int b = part(2, 2, {5, 4});
    const int v = variable(SCALAR, PER_NODE, "pres");
    FixtureWriter w(form);
    w.string80("pressure").floats({10, 20, 30, 40, 50});
    write_step(pattern(v), 0, w);

    ASSERT_EQ(act_fvar(v, 1), 0);
    EXPECT_EQ(Vars[v]->active, 1u);
    EXPECT_EQ(Vsum.numactsca, 1);
    const auto& na = values(a, v)->rn->sca;
    EXPECT_FLOAT_EQ(na[1], 30);
    EXPECT_FLOAT_EQ(na[2], 10);
    EXPECT_FLOAT_EQ(na[3], 20);
    const auto& nb = values(b, v)->rn->sca;
    EXPECT_FLOAT_EQ(nb[1], 50);
    EXPECT_FLOAT_EQ(nb[2], 40);
    EXPECT_EQ(values(a, v)->has_defined, 1);
    EXPECT_EQ(values(a, v)->has_undefined, 0);
    EXPECT_FLOAT_EQ(values(a, v)->time, 0.0f);

    // A second activation at the same time reads no values and counts nothing.
    FixtureWriter other(form);
    other.string80("pressure").floats({1, 2, 3, 4, 5});
    write_step(pattern(v), 0, other);
    EXPECT_EQ(act_fvar(v, 1), 0);
    EXPECT_FLOAT_EQ(values(a, v)->rn->sca[1], 30);
    EXPECT_EQ(Vsum.numactsca, 1);
  }
}

// A global vector section, value-major: a part that takes it in file order and one that
// picks its nodes through its map, in either order (the first part read decides where the
// section is read to), in every form and byte order, over two steps.
TEST_F(VariableLoading, PerNodeVectorFromGlobalSectionFillsInOrderAndMappedParts) {
  struct Case {
    const char* what;
    bool in_order_first;
  };
  constexpr Case kCases[] = {{"in-order part first", true}, {"mapped part first", false}};
  const std::vector<int> mapped = {4, 2};
  for (const Case& c : kCases)
    for (FileForm form : kForms)
      for (bool foreign : {false, true}) {
        if (foreign && form == FileForm::Ascii) continue;
        SCOPED_TRACE(testing::Message() << c.what << ", form " << static_cast<int>(form) << ", foreign " << foreign);
        SetUp();
        BinC = test::binc_of(form);
        swap_bytes = foreign ? 1 : 0;
        num_global_nodes = 4;
        file_part(1, 4, {{QUAD4, 1}});
        file_part(2, 2, {{BAR2, 1}});
        int whole = -1, some = -1;
        if (c.in_order_first) {
          whole = part(1, 1, {1, 2, 3, 4});
          some = part(2, 2, mapped);
        } else {
          some = part(2, 2, mapped);
          whole = part(1, 1, {1, 2, 3, 4});
        }
        const int v = variable(VECTOR, PER_NODE, "vel");
        for (int step = 0; step < 2; ++step) {
          std::vector<float> xyz;
          for (int n = 1; n <= 4; ++n)
            for (int k = 0; k < 3; ++k) xyz.push_back(static_cast<float>(100 * step + 10 * n + k));
          FixtureWriter w(form, foreign);
          w.string80("velocity").floats(xyz);
          write_step(pattern(v), step, w);
          set_tspan_cur_step(v, 0, static_cast<float>(step));
          ASSERT_EQ(act_fvar(v, 1), 0);
          auto expect = [&](int slot, int node, int file_node) {
            const VEC3& got = values(slot, v)->rn->vec[static_cast<size_t>(node)];
            for (int k = 0; k < 3; ++k)
              EXPECT_FLOAT_EQ(got[static_cast<size_t>(k)], static_cast<float>(100 * step + 10 * file_node + k))
                  << "slot " << slot << " node " << node << " step " << step;
          };
          for (int n = 1; n <= 4; ++n) expect(whole, n, n);
          for (int n = 1; n <= 2; ++n) expect(some, n, mapped[static_cast<size_t>(n - 1)]);
          for (int slot : {whole, some}) {
            EXPECT_FLOAT_EQ(values(slot, v)->time, static_cast<float>(step));
            EXPECT_EQ(values(slot, v)->has_defined, 1);
          }
        }
      }
}

TEST_F(VariableLoading, PerElementVectorsOnTria3AndQuad4Sections) {
  for (FileForm form : kForms) {
    SCOPED_TRACE(static_cast<int>(form));
    SetUp();
    int s = -1;
    const int v = tria_quad_element_vectors(form, &s);

    ASSERT_EQ(act_fvar(v, 1), 0);
    const PVAR* pv = values(s, v);
    ASSERT_NE(pv, nullptr);
    const auto& tri = pv->re->type[TRIA3].vec;
    EXPECT_EQ((std::vector<float>{tri[0][0][0], tri[0][0][1], tri[0][0][2]}), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ((std::vector<float>{tri[1][0][0], tri[1][0][1], tri[1][0][2]}), (std::vector<float>{4, 5, 6}));
    const auto& quad = pv->re->type[QUAD4].vec;
    EXPECT_EQ((std::vector<float>{quad[0][0][0], quad[0][0][1], quad[0][0][2]}), (std::vector<float>{7, 8, 9}));
    EXPECT_EQ(pv->has_defined, 1);
    EXPECT_EQ(Vsum.numactvec, 1);
  }
}

// Symmetric and asymmetric tensors both stand in the files with six components.
TEST_F(VariableLoading, BlockTensorsAreReadComponentByComponent) {
  for (int ncomp : {6, 9}) {
    for (FileForm form : kForms) {
      SCOPED_TRACE(testing::Message() << ncomp << " " << static_cast<int>(form));
      SetUp();
      BinC = test::binc_of(form);
      file_part(1, 4, {{0, 2}, {1, 2}, {2, 1}}, 1);  // a 2 x 2 x 1 block
      const int s = part(1, 1, {1, 2, 3, 4});
      PART& p = *Parts[s];
      p.structured_kind = 1;
      p.from_block = 1;
      p.cell_type = QUAD4;
      p.num_cells = 1;
      const int v = variable(TENSOR, PER_NODE, "stress");
      Vars[v]->tens_ncomp = ncomp;
      FixtureWriter w(form);
      w.string80("stress").string80("part 1").string80("block");
      std::vector<float> all;
      for (int c = 0; c < 6; ++c)
        for (int n = 1; n <= 4; ++n) all.push_back(static_cast<float>(10 * c + n));
      if (form == FileForm::Ascii) {
        for (int c = 0; c < 6; ++c) w.floats(std::vector<float>(all.begin() + 4 * c, all.begin() + 4 * c + 4));
      } else {
        w.floats(all);  // all components of a block section form one record
      }
      write_step(pattern(v), 0, w);

      ASSERT_EQ(act_fvar(v, 1), 0);
      const auto& ten = values(s, v)->rn->ten;
      for (int n = 1; n <= 4; ++n)
        for (int c = 0; c < 6; ++c) EXPECT_FLOAT_EQ(ten[n][c], static_cast<float>(10 * c + n)) << n << " " << c;
      EXPECT_EQ(Vsum.numactten, 1);
    }
  }
}

TEST_F(VariableLoading, CobaltPartialSectionSetsBothFlags) {
  cobalt_format_flag = 1;
  BinC = ASCII_FILE;
  file_part(1, 4);
  const int s = part(1, 1, {1, 2, 3, 4});
  const int v = variable(SCALAR, PER_NODE, "t");
  FixtureWriter w(FileForm::Ascii);
  w.string80("temperature").string80("part").line("1").string80("coordinates partial").line("1");
  w.line("         2").floats({5.0f}, 1);
  write_step(pattern(v), 0, w);
  ASSERT_EQ(act_fvar(v, 1), 0);
  const PVAR* pv = values(s, v);
  EXPECT_EQ(pv->rn->sca[1], undef_value);
  EXPECT_FLOAT_EQ(pv->rn->sca[2], 5.0f);
  EXPECT_EQ(pv->has_defined, 1);
  EXPECT_EQ(pv->has_undefined, 1);
}

TEST_F(VariableLoading, BlendReadsTheNextStepOnlyAboveTheTolerance) {
  BinC = CBIN;
  num_global_nodes = 2;
  file_part(1, 2, {{BAR2, 1}});
  const int s = part(1, 1, {1, 2});
  const int v = variable(SCALAR, PER_NODE, "b");
  FixtureWriter w0(FileForm::CBinary), w1(FileForm::CBinary);
  w0.string80("b").floats({100, 200});
  w1.string80("b").floats({200, 400});
  write_step(pattern(v), 0, w0);
  write_step(pattern(v), 1, w1);

  set_tspan_cur_step(v, 0, 0.02f);
  ASSERT_EQ(act_fvar(v, 1), 0);
  EXPECT_NEAR(values(s, v)->rn->sca[1], 0.98f * 100 + 0.02f * 200, 1e-3);
  EXPECT_NEAR(values(s, v)->rn->sca[2], 0.98f * 200 + 0.02f * 400, 1e-3);

  // At 0.01 the step's own values stand: the next step's file is not even opened.
  std::remove(dir.file("b01").c_str());
  set_tspan_cur_step(v, 0, 0.01f);
  ASSERT_EQ(act_fvar(v, 1), 0);
  EXPECT_FLOAT_EQ(values(s, v)->rn->sca[1], 100);
  EXPECT_FLOAT_EQ(values(s, v)->time, 0.01f);
}

TEST_F(VariableLoading, FailedSectionLeavesValuesUndefinedAndNotCurrent) {
  BinC = CBIN;
  num_global_nodes = 3;
  file_part(1, 3, {{TRIA3, 1}});
  const int s = part(1, 1, {1, 2, 3});
  const int v = variable(SCALAR, PER_NODE, "cut");
  FixtureWriter w(FileForm::CBinary);
  w.string80("cut").floats({1, 2, 3});
  write_step(pattern(v), 0, w);
  ASSERT_EQ(act_fvar(v, 1), 0);
  ASSERT_FLOAT_EQ(values(s, v)->time, 0.0f);

  // The next step's file lacks its last value.
  FixtureWriter bad(FileForm::CBinary);
  bad.string80("cut").floats({1, 2});
  write_step(pattern(v), 1, bad);
  set_tspan_cur_step(v, 0, 1.0f);
  EXPECT_NE(act_fvar(v, 1), 0);
  EXPECT_EQ(values(s, v)->has_defined, 0);
  EXPECT_EQ(values(s, v)->has_undefined, 1);
  EXPECT_FLOAT_EQ(values(s, v)->time, -1.0f) << "a failed read is not stamped with the step";
}

TEST_F(VariableLoading, FileNodeMapBeyondTheValuesReadIsRefused) {
  BinC = CBIN;
  num_global_nodes = 2;
  file_part(1, 2, {{BAR2, 1}});
  const int s = part(1, 1, {1, 7});  // node 2 names a file node the file does not hold
  const int v = variable(SCALAR, PER_NODE, "m");
  FixtureWriter w(FileForm::CBinary);
  w.string80("m").floats({1, 2});
  write_step(pattern(v), 0, w);
  EXPECT_NE(act_fvar(v, 1), 0);
  EXPECT_EQ(values(s, v)->has_defined, 0);
}

// A part that picks its nodes from the global list in a shuffled order (one of them the
// file's last node), large enough that its gather is split among the pool's workers, and
// a small part beside it in another order: a scalar and a vector take, node by node, the
// file value its map names, the same on a pool of 1 and of 8. A map entry one past the
// file's values, far along the shuffled list, is refused without values.
TEST_F(VariableLoading, ShuffledNodeMapPicksEachNodesFileValueOnAnyPool) {
  constexpr int kFileNodes = 3 * 32768 + 5;
  constexpr int kPartNodes = 2 * 32768 + 101;
  auto scalar_of = [](int n) { return 0.25f * static_cast<float>(n) + 1.0f; };
  auto vector_of = [](int n, int k) { return static_cast<float>(4 * n + k); };
  std::vector<int> big(kFileNodes);
  // A stride prime to the count: every file node once, node 1 taking the file's last.
  for (int n = 0; n < kFileNodes; ++n) big[static_cast<size_t>(n)] = kFileNodes - (n * 7919) % kFileNodes;
  big.resize(kPartNodes);
  const std::vector<int> small = {kFileNodes - 1, 1, kFileNodes, 17};
  std::vector<float> sca, vec;
  for (int n = 1; n <= kFileNodes; ++n) {
    sca.push_back(scalar_of(n));
    for (int k = 0; k < 3; ++k) vec.push_back(vector_of(n, k));
  }
  struct Case {
    int pool;
    bool outside;
  };
  constexpr Case kCases[] = {{1, false}, {PLAT_POOL_MAX, false}, {1, true}, {PLAT_POOL_MAX, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "pool " << c.pool << ", entry outside " << c.outside);
    SetUp();
    plat_pool_set_size(c.pool);
    BinC = CBIN;
    num_global_nodes = kFileNodes;
    file_part(1, kFileNodes, {{BAR2, 1}});
    file_part(2, 4, {{BAR2, 1}});
    std::vector<int> map = big;
    if (c.outside) map[kPartNodes - 40] = kFileNodes + 1;
    const int a = part(1, 1, map);
    const int b = part(2, 2, small);
    const int s = variable(SCALAR, PER_NODE, "pres");
    const int v = variable(VECTOR, PER_NODE, "vel");
    FixtureWriter ws(FileForm::CBinary), wv(FileForm::CBinary);
    ws.string80("pressure").floats(sca);
    wv.string80("velocity").floats(vec);
    write_step(pattern(s), 0, ws);
    write_step(pattern(v), 0, wv);
    if (c.outside) {
      testing::internal::CaptureStderr();
      EXPECT_NE(act_fvar(s, 1), 0);
      EXPECT_NE(testing::internal::GetCapturedStderr().find("Entry " + std::to_string(kFileNodes + 1)),
                std::string::npos);
      EXPECT_EQ(values(a, s)->has_defined, 0);
      continue;
    }
    ASSERT_EQ(act_fvar(s, 1), 0);
    ASSERT_EQ(act_fvar(v, 1), 0);
    for (const auto& [slot, picks] : {std::pair<int, const std::vector<int>*>{a, &map}, {b, &small}}) {
      const auto& got_s = values(slot, s)->rn->sca;
      const auto& got_v = values(slot, v)->rn->vec;
      int wrong = 0;
      for (size_t i = 1; i <= picks->size(); ++i) {
        const int n = (*picks)[i - 1];
        wrong += got_s[i] != scalar_of(n);
        for (size_t k = 0; k < 3; ++k) wrong += got_v[i][k] != vector_of(n, static_cast<int>(k));
      }
      EXPECT_EQ(wrong, 0) << "slot " << slot;
      EXPECT_EQ(values(slot, s)->has_defined, 1);
    }
  }
  plat_pool_set_size(PLAT_POOL_MAX);
}

TEST_F(VariableLoading, ComplexValuesAreStampedOnlyAfterTheImaginaryPart) {
  BinC = CBIN;
  num_global_nodes = 2;
  file_part(1, 2, {{BAR2, 1}});
  const int s = part(1, 1, {1, 2});
  const int v = variable(SCALAR, PER_NODE, "c", true);
  FixtureWriter re(FileForm::CBinary), im(FileForm::CBinary);
  re.string80("c").floats({1, 2});
  im.string80("c").floats({-1, -2});
  write_step(pattern(v), 0, re);
  write_step(pattern(v, 1), 0, im);
  ASSERT_EQ(add_fvar(v, 1, 0, 0), 0);
  EXPECT_FLOAT_EQ(values(s, v)->time, -1.0f);
  ASSERT_EQ(add_fvar(v, 1, 0, 1), 0);
  EXPECT_FLOAT_EQ(values(s, v)->time, 0.0f);
  EXPECT_FLOAT_EQ(values(s, v)->rn->sca[2], 2);
  EXPECT_FLOAT_EQ(values(s, v)->in->sca[2], -2);
}

TEST_F(VariableLoading, ComputedVariableIsOnlyMarkedActive) {
  const int v = variable(SCALAR, PER_NODE, "calc");
  Vars[v]->origin = ORIGIN_COMPUTED;
  EXPECT_EQ(act_fvar(v, 1), 0);
  EXPECT_EQ(Vars[v]->active, 1u);
  EXPECT_EQ(Vsum.numactsca, 0);
}

TEST_F(VariableLoading, LocationOutsideNodeElementAndElementNodeIsRefused) {
  const int v = variable(SCALAR, PER_CASE, "x");
  EXPECT_EQ(act_fvar(v, 1), 12);
  EXPECT_EQ(Vars[v]->active, 0u);
}

TEST_F(VariableLoading, UndefinedCurrentTimeReadsNothing) {
  num_global_nodes = 2;
  file_part(1, 2, {{BAR2, 1}});
  const int s = part(1, 1, {1, 2});
  const int v = variable(SCALAR, PER_NODE, "u");  // no file written
  set_tspan_cur_step(v, 0, undef_value);
  EXPECT_EQ(add_fvar(v, 1, 0, 0), 0);
  EXPECT_EQ(values(s, v), nullptr);
}

// One blank after a section's only value leaves a line without words behind the section
// skip: it is skipped like an empty line, so the file loads as its twin without the blank.
TEST_F(VariableLoading, LineWithoutWordsBehindASectionIsSkipped) {
  BinC = ASCII_FILE;
  file_part(1, 4, {{QUAD4, 1}});
  const int s = part(1, 1, {1, 2, 3, 4});
  test::add_test_elems(s, QUAD4, {{1, 2, 3, 4}});
  const int p = variable(SCALAR, PER_ELEM, "p");
  const int q = variable(SCALAR, PER_ELEM, "q");
  for (const int v : {p, q}) {
    FixtureWriter w(FileForm::Ascii);
    w.line(v == p ? "p with a trailing blank" : "q").line("part 1").line("quad4");
    w.line(v == p ? " 5.00000e+00 " : " 5.00000e+00");
    write_step(pattern(v), 0, w);
  }
  for (const int v : {p, q}) {
    SCOPED_TRACE(v);
    ASSERT_EQ(act_fvar(v, 1), 0);
    ASSERT_NE(values(s, v), nullptr);
    EXPECT_FLOAT_EQ(values(s, v)->re->type[QUAD4].sca[0][0], 5.0f);
    EXPECT_EQ(values(s, v)->has_defined, 1);
  }
}

}  // namespace
}  // namespace varnix
