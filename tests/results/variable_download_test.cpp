/*
 * Runs the handlers that load, send and delete variables in the same process, against small parts
 * and step files built for each test. A test puts the whole request on the peer end of a link
 * pair, calls the handler, then reads the reply from that same end, so the request has to be
 * queued before the call. Handlers and tests share the global part and variable tables, which the
 * fixture resets first. Reading a reply to its last byte matters as much as its values: bytes left
 * over would shift the reading of the next one.
 */
#include "server/results/variable_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "server/calculator/recipes.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/results/variable_commands.h"
#include "server/store/borders.h"
#include "tests/support/link_pair.h"
#include "tests/support/variable_fixture.h"

namespace varnix {
namespace {

using test::FileForm;
using test::FixtureWriter;

// Receives one int array of up to MAXPART entries and cuts it to the count that came; a negative
// count gives an empty vector.
std::vector<int> read_ints(int c) {
  std::vector<int> v(MAXPART);
  int n = 0;
  EXPECT_EQ(ccriar(c, 1, v.data(), MAXPART, &n), 0);
  v.resize(static_cast<size_t>(std::max(n, 0)));
  return v;
}

// The five arrays hold one entry per requested part, in request order. The total counts the values
// of the parts together, and im is filled only for a complex variable.
struct PartsReply {
  std::vector<int> var, rep, count, undef, defined;
  int total = 0;
  std::vector<float> re, im;  // scalars, or vectors as x, y, z triples
};

class VariableDownload : public test::VariableCase {
 protected:
  // The link pair enters the link table, which the reset empties: it comes after it.
  void SetUp() override {
    // SetUp can run twice in one test, as the loop over the file forms does. The old pair then has
    // to go before the reset empties the table it is entered in.
    pair.reset();
    test::VariableCase::SetUp();
    pair = std::make_unique<test::LinkPair>();
  }
  // Sends the variable number, runs the handler and returns the status it answered. The start
  // value -99 is a status no test expects.
  int add(void (*handler)(), int v) {
    ccsint(pair->peer(), v);
    handler();
    int st = -99;
    ccrint(pair->peer(), 1, &st);
    return st;
  }
  // The request is the part count, the part numbers, one representation per part and the variable.
  // Only the parts are counted, so reps must be as long as parts.
  PartsReply load_parts(bool vectors, const std::vector<int>& parts, const std::vector<int>& reps, int v,
                        bool complex = false) {
    const int c = pair->peer();
    ccsint(c, static_cast<int>(parts.size()));
    ccsiar(c, parts.data(), static_cast<int>(parts.size()));
    ccsiar(c, reps.data(), static_cast<int>(reps.size()));
    ccsint(c, v);
    vectors ? download_vector_parts() : download_scalar_parts();
    PartsReply r;
    r.var = read_ints(c);
    r.rep = read_ints(c);
    r.count = read_ints(c);
    r.undef = read_ints(c);
    r.defined = read_ints(c);
    ccrint(c, 1, &r.total);
    // A total of 0 is followed by no values, so nothing may be read then. A complex variable sends
    // its values a second time, and that pass goes to im.
    for (int pass = 0; pass < (complex ? 2 : 1) && r.total > 0; ++pass) {
      std::vector<float>& out = pass ? r.im : r.re;
      if (!vectors) {
        out.resize(static_cast<size_t>(r.total));
        int got = 0;
        EXPECT_EQ(ccrscal(c, 1, out.data(), r.total, &got), 0);
        EXPECT_EQ(got, r.total);
      } else {
        // For vectors the total counts triples, so a total of 3 means nine floats.
        std::vector<float> xyz(static_cast<size_t>(r.total) * 3);
        EXPECT_EQ(ccrnvec(c, 1, reinterpret_cast<float(*)[3]>(xyz.data()), r.total), 0);
        out = xyz;
      }
    }
    EXPECT_EQ(pair->pending_bytes(), 0);
    return r;
  }
  // Edition 6, per-node scalar from a global section of 5 nodes; parts 1 (nodes 3, 1, 2)
  // and 2 (nodes 5, 4).
  int node_scalar_case(bool complex = false) {
    // The part node lists are out of order on purpose: nodes 3, 1, 2 pick 30, 10, 20 from the
    // global section and nodes 5, 4 pick 50, 40, so a mapping by position would show. The
    // imaginary values come from a step file of their own. The variable is only described here;
    // the caller still has to add it.
    BinC = CBIN;
    num_global_nodes = 5;
    file_part(1, 3, {{TRIA3, 1}});
    file_part(2, 2, {{BAR2, 1}});
    part(1, 1, {3, 1, 2});
    part(2, 2, {5, 4});
    const int v = variable(SCALAR, PER_NODE, "p", complex);
    FixtureWriter w(FileForm::CBinary);
    w.string80("p").floats({10, 20, 30, 40, 50});
    write_step(pattern(v), 0, w);
    if (complex) {
      FixtureWriter wi(FileForm::CBinary);
      wi.string80("p imaginary").floats({-1, -2, -3, -4, -5});
      write_step(pattern(v, 1), 0, wi);
    }
    return v;
  }
  std::unique_ptr<test::LinkPair> pair;
};

// Part 77 does not exist. It keeps its place in the arrays with variable -1 and count 0, but is
// not flagged undefined. The counts include the placeholder: 2 nodes give 3, 3 nodes give 4, 7 in
// all.
TEST_F(VariableDownload, NodeScalarsGoInRequestOrderWithStampsAndFlags) {
  const int v = node_scalar_case();
  ASSERT_EQ(add(add_scalar_ui, v), 0);
  EXPECT_FLOAT_EQ(values(0, v)->time, 0.0f);
  PartsReply r = load_parts(false, {2, 77, 1}, {3, 3, 3}, v);
  EXPECT_EQ(r.var, (std::vector<int>{v, -1, v}));
  EXPECT_EQ(r.count, (std::vector<int>{3, 0, 4}));
  EXPECT_EQ(r.undef, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(r.defined, (std::vector<int>{1, 1, 1}));
  ASSERT_EQ(r.total, 7);
  // Entry 0 of each part's block is the placeholder.
  EXPECT_EQ((std::vector<float>(r.re.begin() + 1, r.re.begin() + 3)), (std::vector<float>{50, 40}));
  // Part 2 takes entries 0 to 2, so part 1 has its placeholder at 3 and its nodes from 4.
  EXPECT_EQ((std::vector<float>(r.re.begin() + 4, r.re.end())), (std::vector<float>{30, 10, 20}));
}

TEST_F(VariableDownload, ComplexScalarIsSentTwice) {
  const int v = node_scalar_case(true);
  ASSERT_EQ(add(add_scalar_ui, v), 0);
  PartsReply r = load_parts(false, {2}, {3}, v, true);
  ASSERT_EQ(r.total, 3);
  EXPECT_EQ((std::vector<float>(r.re.begin() + 1, r.re.end())), (std::vector<float>{50, 40}));
  EXPECT_EQ((std::vector<float>(r.im.begin() + 1, r.im.end())), (std::vector<float>{-5, -4}));
}

TEST_F(VariableDownload, PartWithUndefinedTimeIsSkippedWithoutAGap) {
  const int v = node_scalar_case();
  ASSERT_EQ(add(add_scalar_ui, v), 0);
  // The step becomes undefined only after the load, so values are held in memory and the parts are
  // still skipped.
  set_tspan_cur_step(v, 0, undef_value);
  PartsReply r = load_parts(false, {1, 2}, {3, 3}, v);
  EXPECT_EQ(r.var, (std::vector<int>{-1, -1}));
  EXPECT_EQ(r.undef, (std::vector<int>{1, 1}));
  EXPECT_EQ(r.defined, (std::vector<int>{0, 0}));
  EXPECT_EQ(r.total, 0);
}

TEST_F(VariableDownload, ElementVectorsOnTria3AndQuad4FollowThePolygons) {
  for (FileForm form : {FileForm::Ascii, FileForm::CBinary, FileForm::FortranBinary}) {
    SCOPED_TRACE(static_cast<int>(form));
    // Each file form starts from an empty state; otherwise the variable of the previous form would
    // still be there.
    SetUp();
    int s = -1;
    const int v = tria_quad_element_vectors(form, &s);
    ASSERT_EQ(add(add_vector_ui, v), 0);
    PartsReply r = load_parts(true, {1}, {3}, v);
    ASSERT_EQ(r.total, 3);
    // Element values have no placeholder: the first vector is already that of the first element.
    EXPECT_EQ(r.re, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Already active: answered 0, nothing read again.
    EXPECT_EQ(add(add_vector_ui, v), 0);
  }
}

TEST_F(VariableDownload, BorderElementsTakeTheirParentsValue) {
  BinC = CBIN;
  file_part(1, 12, {{HEXA8, 2}});
  const int s = part(1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  Parts[s]->dimension_state = 0;
  // Two hexahedra sharing the face 2, 5, 11, 8.
  test::add_test_elems(s, HEXA8, {{7, 8, 11, 10, 1, 2, 5, 4}, {8, 9, 12, 11, 2, 3, 6, 5}});
  ASSERT_GT(build_border_hash(s), 0);
  const int v = variable(SCALAR, PER_ELEM, "e");
  FixtureWriter w(FileForm::CBinary);
  w.string80("e").string80("part 1").string80("hexa8").floats({10, 20});
  write_step(pattern(v), 0, w);
  ASSERT_EQ(add(add_scalar_ui, v), 0);

  PartsReply r = load_parts(false, {1}, {1}, v);
  // Two hexahedra have 12 faces; the shared one drops out of both, which leaves 10, five per
  // parent.
  ASSERT_EQ(r.total, 10);  // the ten outer faces of the two hexahedra
  EXPECT_EQ(std::count(r.re.begin(), r.re.end(), 10.0f), 5);
  EXPECT_EQ(std::count(r.re.begin(), r.re.end(), 20.0f), 5);

  // "load results" on the same border: one scalar, then no vectors.
  const int c = pair->peer();
  ccsint(c, 1);
  ccsint(c, 0);
  result_download();
  int found = 0, nsca = 0, idx = 0, got = 0, nvec = -1;
  ccrint(c, 1, &found);
  ccrint(c, 1, &nsca);
  ccrint(c, 1, &idx);
  // The room of 64 exceeds the ten values expected, so a surplus would show in got.
  std::vector<float> vals(64);
  ccrscal(c, 1, vals.data(), 64, &got);
  ccrint(c, 1, &nvec);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(nsca, 1);
  EXPECT_EQ(idx, v);
  EXPECT_EQ(got, 10);
  EXPECT_EQ(std::count(vals.begin(), vals.begin() + 10, 20.0f), 5);
  EXPECT_EQ(nvec, 0);
}

// Only the part number is sent: the handler answers 0 without needing the second int of the
// request.
TEST_F(VariableDownload, LoadResultsForAMissingPartSendsOnlyZero) {
  ccsint(pair->peer(), 9);
  result_download();
  int found = -1;
  ccrint(pair->peer(), 1, &found);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(pair->pending_bytes(), 0);
}

TEST_F(VariableDownload, AddScalarOfAVectorAnswers12AndStillLoadsIt) {
  BinC = CBIN;
  num_global_nodes = 2;
  file_part(1, 2, {{BAR2, 1}});
  const int s = part(1, 1, {1, 2});
  const int v = variable(VECTOR, PER_NODE, "w");
  FixtureWriter w(FileForm::CBinary);
  w.string80("w").floats({1, 2, 3, 4, 5, 6});
  write_step(pattern(v), 0, w);
  EXPECT_EQ(add(add_scalar_ui, v), 12);
  EXPECT_EQ(Vars[v]->active, 1u);
  // Entry 0 is the placeholder, so entry 2 is node 2 with the vector (4, 5, 6), whose z is 6.
  EXPECT_FLOAT_EQ(values(s, v)->rn->vec[2][2], 6);
}

TEST_F(VariableDownload, DeleteScalarFreesTheValues) {
  const int v = node_scalar_case();
  ASSERT_EQ(add(add_scalar_ui, v), 0);
  ASSERT_NE(values(0, v), nullptr);
  ccsint(pair->peer(), v);
  delete_scalar();
  EXPECT_EQ(values(0, v), nullptr);
  EXPECT_EQ(values(1, v), nullptr);
  EXPECT_EQ(Vars[v]->active, 0u);
  EXPECT_EQ(Vsum.numactsca, 0);
  EXPECT_EQ(pair->pending_bytes(), 0);
  // Loaded again after a delete, the values come back.
  ASSERT_EQ(add(add_scalar_ui, v), 0);
  // Slot 1 is part 2, whose first node is global node 5, hence 50.
  EXPECT_FLOAT_EQ(values(1, v)->rn->sca[1], 50);
}

TEST_F(VariableDownload, OneConstantAfterAFailedReadSendsTheFailure) {
  const int v = vars_new_slot(0, 0);
  FVAR& f = *Vars[v];
  f.type = CONSTANT;
  f.defined = 1;
  f.modl.tset = 1;
  f.modl.has_vin = 1;
  f.modl.r->vc_val = 7.0f;  // a stale value
  set_tspan_cur_step(v, 0, undef_value);
  ccsint(pair->peer(), v);
  load_one_constant();
  int ok = -1;
  ccrint(pair->peer(), 1, &ok);
  // The reply is the 0 alone. The stale 7 must not follow it, or the client would take it for the
  // start of the next reply.
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(pair->pending_bytes(), 0);

  // Active: the value held is sent.
  error_state = 0;
  // The step is still undefined, so the value can only be the one held, sent after a 1.
  f.active = 1;
  ccsint(pair->peer(), v);
  load_one_constant();
  float value = 0;
  ccrint(pair->peer(), 1, &ok);
  ccrflt(pair->peer(), 1, &value);
  EXPECT_EQ(ok, 1);
  EXPECT_FLOAT_EQ(value, 7.0f);
}

TEST_F(VariableDownload, CheckNvcExistsListsTheRecipesPartsButNotForTensors) {
  const int v = vars_new_slot(0, 0);
  Vars[v]->defined = 1;
  How_NCV_var[v] = std::make_unique<compute_recipe>();
  How_NCV_var[v]->part_count = 2;
  How_NCV_var[v]->part_list = {4, 9};
  const int c = pair->peer();
  ccsint(c, v);
  ccsint(c, 0);
  check_nvc_variable();
  int found = 0, n = 0;
  ccrint(c, 1, &found);
  ccrint(c, 1, &n);
  EXPECT_EQ(found, 1);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(read_ints(c), (std::vector<int>{4, 9}));
  ccsint(c, v);
  ccsint(c, 4);
  check_nvc_variable();
  ccrint(c, 1, &found);
  ccrint(c, 1, &n);
  // With 4 as the second int the reply ends after the two zeros and no part list follows.
  EXPECT_EQ(found, 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(pair->pending_bytes(), 0);
}

// The slot gets no recipe in How_NCV_var, and the delete then leaves both the active flag and the
// count of active constants as they were.
TEST_F(VariableDownload, DeleteConstantLeavesAConstantReadFromFiles) {
  const int v = vars_new_slot(0, 0);
  Vars[v]->type = CONSTANT;
  Vars[v]->defined = 1;
  Vars[v]->active = 1;
  Vsum.numactcon = 1;
  ccsint(pair->peer(), v);
  delete_constant();
  EXPECT_EQ(Vars[v]->active, 1u);
  EXPECT_EQ(Vsum.numactcon, 1);
}

}  // namespace
}  // namespace varnix
