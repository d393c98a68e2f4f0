#include "server/native/variable_loading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "server/core/platform_pool.h"
#include "server/native/variable_files.h"
#include "server/store/data_set.h"
#include "server/store/scratch_pool.h"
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

// The file forms a global section is read in: every form and byte order, ASCII with
// either line end.
struct SectionForm {
  FileForm form;
  bool foreign, crlf;
};
constexpr SectionForm kSectionForms[] = {
    {FileForm::Ascii, false, false},  {FileForm::Ascii, false, true},          {FileForm::CBinary, false, false},
    {FileForm::CBinary, true, false}, {FileForm::FortranBinary, false, false}, {FileForm::FortranBinary, true, false}};

std::string form_name(const SectionForm& f) {
  return testing::PrintToString(static_cast<int>(f.form)) + (f.foreign ? " foreign" : "") + (f.crlf ? " crlf" : "");
}

// Component k of file node n of a global section.
float section_value(int n, int k) { return static_cast<float>(10 * n + k) + 0.5f; }

std::vector<float> section_of(int nodes, int c) {
  std::vector<float> all;
  for (int n = 1; n <= nodes; ++n)
    for (int k = 0; k < c; ++k) all.push_back(section_value(n, k));
  return all;
}

// Frees a few heap blocks of each size (in bytes) holding `mark` in every float, so that
// node values the next allocations take from the heap without clearing them show it.
void dirty_heap(const std::vector<size_t>& sizes, float mark) {
  std::vector<void*> blocks;
  for (size_t bytes : sizes)
    for (int i = 0; i < 4; ++i) {
      float* f = static_cast<float*>(::operator new(bytes));
      std::fill(f, f + bytes / sizeof(float), mark);
      blocks.push_back(f);
    }
  for (void* b : blocks) ::operator delete(b);
}

// Parts whose file node maps are runs of the global list (its first node alone, its last
// alone, a whole first line, a run from the middle of one line into another, a run to the
// end, one ending just before it) take their runs straight from the file, beside a part of
// a shuffled map that takes the whole section or without one: every node holds the value
// its map names, in every form and byte order, for a scalar and a vector, whether or not
// the parts' builder noted their runs. With runs alone the whole section is never read:
// the scratch array keeps what it held. The values are new to the parts, taken from a
// heap of freed blocks that hold another value: their unused entry 0 is zero all the same.
TEST_F(VariableLoading, RunsOfTheGlobalSectionReadStraightIntoTheirParts) {
  constexpr int kNodes = 20;
  auto run = [](int from, int to) {
    std::vector<int> m;
    for (int n = from; n <= to; ++n) m.push_back(n);
    return m;
  };
  const std::vector<std::vector<int>> maps = {run(1, 1),  run(kNodes, kNodes), run(1, 6),
                                              run(4, 12), run(7, kNodes),      run(13, 19)};
  const std::vector<int> shuffled = {kNodes, 3, 1, 12};
  for (const SectionForm& sf : kSectionForms)
    for (int type : {SCALAR, VECTOR})
      for (bool with_shuffled : {false, true})
        for (bool noted : {false, true}) {
          SCOPED_TRACE(form_name(sf) + (type == SCALAR ? " scalar" : " vector") + (with_shuffled ? " + shuffled" : "") +
                       (noted ? ", runs noted" : ""));
          SetUp();
          BinC = test::binc_of(sf.form);
          swap_bytes = sf.foreign ? 1 : 0;
          num_global_nodes = kNodes;
          std::vector<std::pair<int, std::vector<int>>> parts;
          for (size_t i = 0; i < maps.size(); ++i) {
            const int label = static_cast<int>(i) + 1;
            file_part(label, kNodes, {{BAR2, 1}});
            parts.push_back({part(label, label, maps[i]), maps[i]});
            if (noted) part_at(parts.back().first)->fnode_map_run = maps[i].front() - 1;
          }
          if (with_shuffled) {
            file_part(9, kNodes, {{BAR2, 1}});
            parts.push_back({part(9, 9, shuffled), shuffled});
          }
          const int c = type == SCALAR ? 1 : 3;
          const int v = variable(type, PER_NODE, "f");
          FixtureWriter w(sf.form, sf.foreign, sf.crlf);
          w.string80("field").floats(section_of(kNodes, c));
          write_step(pattern(v), 0, w);
          constexpr float kHeld = -7.0f;
          ASSERT_GE(temp_array_alloc(T_SCAL, 4 * (kNodes + 1), 0, 0), 0);
          std::fill(temp_arrays.scal.begin(), temp_arrays.scal.end(), kHeld);
          std::vector<size_t> value_bytes;
          for (const auto& [slot, map] : parts) value_bytes.push_back((map.size() + 1) * c * sizeof(float));
          dirty_heap(value_bytes, kHeld);

          ASSERT_EQ(act_fvar(v, 1), 0);
          for (const auto& [slot, map] : parts) {
            const PVAR* pv = values(slot, v);
            ASSERT_NE(pv, nullptr);
            EXPECT_EQ(pv->has_defined, 1);
            EXPECT_EQ(pv->has_undefined, 0);
            EXPECT_FLOAT_EQ(pv->time, 0.0f);
            for (int k = 0; k < c; ++k)
              EXPECT_EQ(type == SCALAR ? pv->rn->sca[0] : pv->rn->vec[0][static_cast<size_t>(k)], 0.0f)
                  << "slot " << slot << " entry 0 comp " << k;
            for (size_t i = 1; i <= map.size(); ++i)
              for (int k = 0; k < c; ++k) {
                const float got = type == SCALAR ? pv->rn->sca[i] : pv->rn->vec[i][static_cast<size_t>(k)];
                EXPECT_EQ(got, section_value(map[i - 1], k)) << "slot " << slot << " node " << i << " comp " << k;
              }
          }
          if (!with_shuffled) {
            EXPECT_EQ(std::count(temp_arrays.scal.begin() + 1, temp_arrays.scal.begin() + 1 + c * kNodes, kHeld),
                      c * kNodes);
          }
        }
}

// A file that cuts its global section short (the last value, or in Fortran form only the
// record's closing length word) is refused for parts that take runs far from its end as for
// a part that takes the whole section: the same status and the same messages, every part
// left undefined and unstamped, and no value left as the heap held it.
TEST_F(VariableLoading, AGlobalSectionCutShortFailsForRunsAsForTheWholeRead) {
  constexpr int kNodes = 14;
  struct Cut {
    SectionForm form;
    size_t bytes;
  };
  constexpr Cut kCuts[] = {{{FileForm::Ascii, false, false}, 13},        {{FileForm::Ascii, false, true}, 14},
                           {{FileForm::CBinary, false, false}, 4},       {{FileForm::CBinary, true, false}, 4},
                           {{FileForm::FortranBinary, false, false}, 4}, {{FileForm::FortranBinary, true, false}, 8}};
  for (const Cut& cut : kCuts) {
    SCOPED_TRACE(form_name(cut.form) + " less " + std::to_string(cut.bytes));
    auto load = [&](const std::vector<std::vector<int>>& maps, std::string* said) {
      SetUp();
      BinC = test::binc_of(cut.form.form);
      swap_bytes = cut.form.foreign ? 1 : 0;
      num_global_nodes = kNodes;
      std::vector<int> slots;
      for (size_t i = 0; i < maps.size(); ++i) {
        file_part(static_cast<int>(i) + 1, kNodes, {{BAR2, 1}});
        slots.push_back(part(static_cast<int>(i) + 1, static_cast<int>(i) + 1, maps[i]));
      }
      const int v = variable(SCALAR, PER_NODE, "f");
      FixtureWriter w(cut.form.form, cut.form.foreign, cut.form.crlf);
      w.string80("field").floats(section_of(kNodes, 1));
      std::string bytes = w.bytes();
      bytes.resize(bytes.size() - cut.bytes);
      FixtureWriter short_file(cut.form.form);
      short_file.raw(bytes);
      write_step(pattern(v), 0, short_file);
      constexpr float kHeld = -7.0f;
      std::vector<size_t> value_bytes;
      for (const auto& m : maps) value_bytes.push_back((m.size() + 1) * sizeof(float));
      dirty_heap(value_bytes, kHeld);
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const int status = act_fvar(v, 1);
      *said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
      for (int slot : slots) {
        const PVAR* pv = values(slot, v);
        EXPECT_TRUE(pv == nullptr || (pv->has_defined == 0 && pv->time == -1.0f)) << "slot " << slot;
        if (pv != nullptr && pv->rn) {
          EXPECT_EQ(std::count(pv->rn->sca.begin(), pv->rn->sca.end(), kHeld), 0) << "slot " << slot;
        }
      }
      return status;
    };
    std::string by_runs, by_whole, in_order;
    std::vector<int> every(kNodes);
    for (int n = 0; n < kNodes; ++n) every[static_cast<size_t>(n)] = n + 1;
    const int runs = load({{1, 2, 3}, {4, 5, 6, 7}}, &by_runs);
    const int whole = load({{3, 1, 2}}, &by_whole);
    // A part of every node in file order takes the section straight into its values.
    const int straight = load({every}, &in_order);
    EXPECT_NE(whole, 0);
    EXPECT_EQ(runs, whole);
    EXPECT_EQ(straight, whole);
    EXPECT_FALSE(by_whole.empty());
    EXPECT_EQ(by_runs, by_whole);
    EXPECT_EQ(in_order, by_whole);
  }
}

// A run of a section, from each entry to each later one, is the whole section's entries
// there, in every form and byte order, for scalars and vectors, read alone and blended
// with the next step. Runs are refused where they are not read: component by component,
// and on the measured side.
TEST_F(VariableLoading, ARunOfASectionIsTheWholeSectionsEntriesThere) {
  constexpr int kNodes = 13;
  for (const SectionForm& sf : kSectionForms)
    for (int type : {SCALAR, VECTOR}) {
      SCOPED_TRACE(form_name(sf) + (type == SCALAR ? " scalar" : " vector"));
      SetUp();
      BinC = test::binc_of(sf.form);
      swap_bytes = sf.foreign ? 1 : 0;
      num_global_nodes = kNodes;
      file_part(1, kNodes, {{BAR2, 1}});
      part(1, 1, {1});
      const int c = type == SCALAR ? 1 : 3;
      const int v = variable(type, PER_NODE, "f");
      for (int step = 0; step < 2; ++step) {
        std::vector<float> all = section_of(kNodes, c);
        for (float& x : all) x += static_cast<float>(1000 * step);
        FixtureWriter w(sf.form, sf.foreign, sf.crlf);
        w.string80("field").floats(all);
        write_step(pattern(v), step, w);
      }
      ASSERT_EQ(act_fvar(v, 1), 0);  // indexes step 0
      set_tspan_cur_step(v, 0, 1.0f);
      ASSERT_EQ(act_fvar(v, 1), 0);  // and step 1
      std::FILE* file = nullptr;
      ASSERT_EQ(fopen_fvar(&file, pattern(v).c_str(), 0, 0, v), 0);
      for (float fraction : {0.0f, 0.25f}) {
        const size_t cells = static_cast<size_t>(kNodes + 1) * c;
        std::vector<float> whole(cells), got(cells);
        ASSERT_EQ(readvarnix_fvar_sect(file, v, 0, 0, -1, kNodes, whole.data(), cells, -1, 0, fraction, nullptr), 0);
        int wrong = 0;
        for (int first = 1; first < kNodes; ++first)
          for (int n = 1; first + n <= kNodes; ++n) {
            std::fill(got.begin(), got.end(), -1.0f);
            ASSERT_EQ(readvarnix_fvar_sect(file, v, 0, 0, -1, n, got.data(), cells, -1, 0, fraction, nullptr, first), 0)
                << first << " " << n;
            for (int i = 1; i <= n; ++i)
              for (int k = 0; k < c; ++k)
                wrong += got[static_cast<size_t>(i * c + k)] != whole[static_cast<size_t>((first + i) * c + k)];
            // Nothing is written past the run.
            wrong += got[static_cast<size_t>((n + 1) * c)] != -1.0f;
          }
        EXPECT_EQ(wrong, 0) << "fraction " << fraction;
      }
      testing::internal::CaptureStderr();
      float dest[8] = {};
      EXPECT_NE(readvarnix_fvar_sect_data(file, -1, 0, 80, 0, c, 2, dest, 8, 3), 0);
      EXPECT_NE(readvarnix_fvar_sect_data(file, -1, 1, 80, -1, c, 2, dest, 8, 3), 0);
      EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid run of a section from entry 4"),
                std::string::npos);
      en_fclose_fvar(file);
    }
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
