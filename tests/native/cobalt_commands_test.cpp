// A Cobalt case driven the way the client drives it: "set data type", "set file path",
// "read casefile", "read geom", "create varnix parts", then its variables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/core/wire.h"
#include "server/native/data_paths.h"
#include "server/native/geometry_file.h"
#include "server/native/geometry_read.h"
#include "server/native/part_builder.h"
#include "server/native/variable_loading.h"
#include "server/results/dataset_info.h"
#include "server/results/part_download.h"
#include "server/results/results_commands.h"
#include "server/results/variable_download.h"
#include "server/session/options.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/variables.h"
#include "tests/native/cobalt_fixture.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::FileForm;

const char* kCase =
    "FORMAT\n"
    "type: varnix cobalt\n"
    "GEOMETRY\n"
    "model: model.geo\n"
    "VARIABLE\n"
    "scalar per node: temperature temp.scl\n";

struct Reply {
  std::vector<int> numbers, labels;
  int status = -12345;
};

class CobaltCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    link = std::make_unique<test::LinkPair>();
    // Every number free, as after "use part numbers" (a command not built yet).
    for (int& u : used_part_numbers) u = -1;
  }

  int peer() const { return link->peer(); }
  int get() {
    int v = -12345;
    EXPECT_EQ(ccrint(peer(), 1, &v), 0);
    return v;
  }
  void put_str(const std::string& s) { ccsstr(peer(), s.c_str(), static_cast<int>(s.size())); }
  std::string get_block() {
    char buf[256] = {};
    int len = 0;
    ccrstr(peer(), 1, buf, 255, &len);
    return std::string(buf);
  }

  // "swapbytes", "set data type" 10, "set file path", "read casefile": the case status and the geometry
  // pattern it sends back.
  int open_case(const std::string& case_text, std::string* pattern) {
    // "swapbytes" 0: the fixtures are written in this host's byte order.
    ccsint(peer(), 0);
    set_swapbytes();
    ccsint(peer(), 10);
    set_data_type();
    put_str(dir.path());
    set_file_path();
    dir.put("c.case", case_text);
    put_str("c.case");
    testing::internal::CaptureStdout();
    read_casefile_cmd();
    testing::internal::GetCapturedStdout();
    const int st = get();
    if (st == -1) return st;
    *pattern = get_block();
    get_block();  // measured pattern
    return st;
  }

  // "read geom" on the pattern: its summary status and the labels of the part table.
  int read_geometry(const std::string& pattern, std::vector<int>* labels, std::vector<int>* kinds) {
    put_str(pattern);
    ccsint(peer(), 0);
    testing::internal::CaptureStdout();
    read_geom();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(get(), 0) << "accepted";
    const int summary = get();
    if (summary != 0) {
      get();  // match reply
    } else {
      EXPECT_EQ(get(), 0);  // highest label below 5000
      const int un = get(), st = get();
      EXPECT_EQ(un + st, expected_parts);
      int n = get(), got = 0;
      std::vector<int> ext(static_cast<size_t>(n));
      ccriar(peer(), 1, ext.data(), n, &got);
      for (int r = 0; r < un + st; ++r) {
        labels->push_back(get());
        char desc[80] = {};
        int len = 0;
        ccrstr(peer(), 1, desc, 79, &len);
        kinds->push_back(get());
        int counts[15];
        ccriar(peer(), 1, counts, 15, &got);
        get();  // class
      }
      EXPECT_EQ(get(), 0) << "no match file";
    }
    get();  // Geom_change
    get();  // node labels
    get();  // element labels
    EXPECT_EQ(get(), summary);
    return summary;
  }

  Reply create(int kind, const std::vector<int>& parts, const std::vector<std::vector<int>>& ranges = {}) {
    ccsint(peer(), static_cast<int>(parts.size()));
    ccsint(peer(), kind);
    ccsiar(peer(), parts.data(), static_cast<int>(parts.size()));
    for (const auto& r : ranges) {
      ccsiar(peer(), r.data(), 9);
      ccsint(peer(), 1);
    }
    testing::internal::CaptureStdout();
    varnix_part_builder();
    testing::internal::GetCapturedStdout();
    Reply rep;
    const int n = get();
    if (n > 0) {
      int got = 0;
      rep.numbers.resize(static_cast<size_t>(n));
      rep.labels.resize(static_cast<size_t>(n));
      ccriar(peer(), 1, rep.numbers.data(), n, &got);
      ccriar(peer(), 1, rep.labels.data(), n, &got);
    }
    rep.status = get();
    return rep;
  }

  // The case, its geometry and the variable file, read and all five parts built.
  void load_all(FileForm form, const std::string& variable_file, const test::CobaltFixtureOptions& o = {}) {
    dir.put("model.geo", test::cobalt_geometry(form, false, o));
    dir.put("temp.scl", variable_file);
    std::string pattern;
    ASSERT_GE(open_case(kCase, &pattern), 0);
    std::vector<int> labels, kinds;
    ASSERT_EQ(read_geometry(pattern, &labels, &kinds), 0);
    ASSERT_EQ(create(0, {1, 2}).status, 0);
    ASSERT_EQ(
        create(1, {3, 4, 5}, {{1, 2, 1, 1, 2, 1, 1, 1, 1}, {1, 3, 1, 1, 2, 1, 1, 1, 1}, {1, 3, 1, 1, 2, 1, 1, 1, 1}})
            .status,
        0);
    ASSERT_EQ(part_count, 5);
  }

  test::TempDir dir;
  std::unique_ptr<test::LinkPair> link;
  int expected_parts = 5;  // the parts "read geom" offers
};

// Everything of a built part that must not depend on the file form.
struct Image {
  int label, nnode, kind;
  std::vector<int> counts;
  std::vector<float> xyz;
  bool operator==(const Image&) const = default;
};

std::vector<Image> images() {
  std::vector<Image> out;
  for (int s = 0; s < part_count; ++s) {
    const PART* p = part_at(s);
    Image im{static_cast<int>(p->file_lab_num), p->nnode, p->structured_kind, {}, {}};
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) im.counts.push_back(p->num_elems[t]);
    for (int c = 0; c < 3; ++c)
      for (int n = 1; n <= p->nnode; ++n)
        im.xyz.push_back((*p->coords)[static_cast<size_t>(c)][static_cast<size_t>(n)]);
    out.push_back(im);
  }
  return out;
}

TEST_F(CobaltCommands, EveryFormBuildsTheSamePartsThroughTheCommands) {
  struct Form {
    FileForm form;
    bool crlf;
  };
  const Form forms[] = {
      {FileForm::Ascii, false}, {FileForm::Ascii, true}, {FileForm::CBinary, false}, {FileForm::FortranBinary, false}};
  std::vector<Image> reference;
  for (const Form& f : forms) {
    SCOPED_TRACE(static_cast<int>(f.form) * 2 + f.crlf);
    SetUp();
    dir.put("model.geo", test::cobalt_geometry(f.form, f.crlf));
    dir.put("temp.scl", "temperature\n");
    std::string pattern;
    ASSERT_GE(open_case(kCase, &pattern), 0);
    EXPECT_EQ(pattern, "model.geo");
    EXPECT_EQ(cobalt_format_flag, 1);
    std::vector<int> labels, kinds;
    ASSERT_EQ(read_geometry(pattern, &labels, &kinds), 0);
    EXPECT_EQ(labels, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(kinds, (std::vector<int>{0, 0, 2, 1, 1}));
    const Reply un = create(0, {1, 2});
    EXPECT_EQ(un.status, 0);
    EXPECT_EQ(un.labels, (std::vector<int>{1, 2}));
    // Whole blocks, 1-based ranges on the wire.
    const Reply bl =
        create(1, {3, 4, 5}, {{1, 2, 1, 1, 2, 1, 1, 1, 1}, {1, 3, 1, 1, 2, 1, 1, 1, 1}, {1, 3, 1, 1, 2, 1, 1, 1, 1}});
    EXPECT_EQ(bl.status, 0);
    EXPECT_EQ(bl.labels, (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(link->pending_bytes(), 0);
    const auto im = images();
    ASSERT_EQ(im.size(), 5u);
    if (reference.empty()) reference = im;
    else EXPECT_EQ(im, reference);
  }
  EXPECT_EQ(reference[0].counts[HEXA8], 1);
  EXPECT_EQ(reference[1].counts[NSIDED], 2);
  EXPECT_EQ(reference[1].counts[TRIA3], 7);  // pentagon 3 + L-hexagon 4
  EXPECT_EQ(reference[3].nnode, 6);
  // The uniform block: origin (1,2,3), spacing 0.5 along i.
  EXPECT_FLOAT_EQ(reference[4].xyz[2], 2.0f);
}

TEST_F(CobaltCommands, GeometryThatIsNotCobaltIsRefusedByReadGeom) {
  dir.put("model.geo", "not a geometry\n");
  dir.put("temp.scl", "temperature\n");
  std::string pattern;
  ASSERT_GE(open_case(kCase, &pattern), 0);
  std::vector<int> labels, kinds;
  EXPECT_NE(read_geometry(pattern, &labels, &kinds), 0);
  EXPECT_EQ(part_count, 0);
}

TEST_F(CobaltCommands, DatasetInfoComputesExtentsWhenTheFileHasNone) {
  test::CobaltFixtureOptions o;
  o.extents = false;
  ASSERT_NO_FATAL_FAILURE(load_all(FileForm::CBinary, "temperature\n", o));
  for (float e : model_extents) ASSERT_EQ(e, 0.0f);
  testing::internal::CaptureStdout();
  dataset_info();
  testing::internal::GetCapturedStdout();
  std::vector<float> sent(6);
  for (float& e : sent) ccrflt(peer(), 1, &e);
  // x: 0..3 (pentagon), y: 0..6 (rectilinear), z: 0..3 (uniform origin z).
  EXPECT_EQ(sent, (std::vector<float>{0, 3, 0, 6, 0, 3}));
}

// A Cobalt variable file: part 1 "coordinates undef" (-1 marks undefined nodes), part 2
// "coordinates partial" (nodes 3 and 7 only), the curvilinear block with all four values.
std::string cobalt_scalars(FileForm form) {
  test::FixtureWriter w(form);
  w.string80("temperature");
  w.string80("part").ints({1}, 10, 1).string80("coordinates undef").floats({-1.0f}, 1);
  w.floats({10, -1, 30, 40, 50, 60, -1, 80}, 1);
  w.string80("part").ints({2}, 10, 1).string80("coordinates partial").ints({2}, 10, 1);
  w.ints({3, 7}, 10, 1).floats({300, 700}, 1);
  w.string80("part").ints({3}, 10, 1).string80("block").floats({1, 2, 3, 4}, 1);
  return w.bytes();
}

int variable_named(const char* name) {
  for (int v = 1; v <= Vsum.numvars; ++v)
    if (const FVAR* f = var_entry(v); f != nullptr && std::strcmp(f->name, name) == 0) return v;
  return -1;
}

// Loads the case's "temperature" on the built parts; its index, or -1 after a failure.
int load_temperature() {
  const int v = variable_named("temperature");
  EXPECT_GT(v, 0);
  if (v <= 0) return -1;
  testing::internal::CaptureStdout();
  const int st = act_fvar(v, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(st, 0) << out;
  return st == 0 ? v : -1;
}

TEST_F(CobaltCommands, UndefAndPartialSectionsLoadOnTheBuiltPartsAndDownloadInNodeOrder) {
  for (FileForm form : {FileForm::Ascii, FileForm::CBinary}) {
    SCOPED_TRACE(static_cast<int>(form));
    SetUp();
    ASSERT_NO_FATAL_FAILURE(load_all(form, cobalt_scalars(form)));
    const int v = load_temperature();
    ASSERT_GT(v, 0);
    const float U = undef_value;
    struct Want {
      int part;
      std::vector<float> nodes;  // entry 0 unused
      int defined, undefined;
    } wants[] = {
        {1, {0, 10, U, 30, 40, 50, 60, U, 80}, 1, 1},
        {2, {0, U, U, 300, U, U, U, 700, U, U, U, U}, 1, 1},
        {3, {0, 1, 2, 3, 4}, 1, 0},
    };
    for (const Want& w : wants) {
      SCOPED_TRACE(w.part);
      const int slot = part_slot(w.part);
      std::vector<float> got;
      ASSERT_EQ(node_values_for_download(slot, REP_DEFAULT, v, 0, 1, &got), 1);
      got[0] = 0;
      EXPECT_EQ(got, w.nodes);
      const PVAR* pv = part_at(slot)->va[static_cast<size_t>(v)].get();
      EXPECT_EQ(pv->has_defined, w.defined);
      EXPECT_EQ(pv->has_undefined, w.undefined);
    }
  }
}

// A part numbered 0 (as other tools write them) is named by a warning and neither offered
// by "read geom" nor counted by "dataset info"; it stays in the index, so a variable file
// that lists it still loads on the other parts.
TEST_F(CobaltCommands, PartNumberedZeroIsSkippedByReadGeomAndDatasetInfoAlike) {
  test::FixtureWriter g(FileForm::CBinary);
  g.string80("C Binary").string80("d1").string80("d2");
  g.string80("part").ints({0}).string80("far away");
  g.string80("coordinates").ints({3}).floats({100, 101, 100}).floats({0, 0, 50}).floats({0, 0, 0});
  g.string80("quad4").ints({1}).ints({1, 2, 3, 1});
  g.string80("part").ints({1}).string80("near");
  g.string80("coordinates").ints({3}).floats({0, 1, 0}).floats({0, 0, 2}).floats({0, 0, 0});
  g.string80("tria3").ints({1}).ints({1, 2, 3});
  dir.put("model.geo", g.bytes());
  test::FixtureWriter v(FileForm::CBinary);
  v.string80("temperature");
  v.string80("part").ints({0}).string80("coordinates").floats({7, 8, 9});
  v.string80("part").ints({1}).string80("coordinates").floats({1, 2, 3});
  dir.put("temp.scl", v.bytes());

  std::string pattern;
  ASSERT_GE(open_case(kCase, &pattern), 0);
  std::vector<int> labels, kinds;
  expected_parts = 1;
  testing::internal::CaptureStderr();
  ASSERT_EQ(read_geometry(pattern, &labels, &kinds), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(labels, (std::vector<int>{1}));
  EXPECT_NE(err.find("part 0 is outside 1..4999: skipped"), std::string::npos) << err;

  testing::internal::CaptureStdout();
  dataset_info();
  testing::internal::GetCapturedStdout();
  std::vector<float> extents(6);
  for (float& e : extents) ccrflt(peer(), 1, &e);
  EXPECT_EQ(extents, (std::vector<float>{0, 1, 0, 2, 0, 0})) << "part 0's nodes are not in the extents";
  EXPECT_EQ(get(), 1);
  EXPECT_EQ(get(), 3) << "the nodes of part 1 only";
  for (int k = 0; k < 3; ++k) get();
  EXPECT_EQ(get(), 1) << "part 1's triangle only";
  EXPECT_EQ(get(), 1);
  EXPECT_EQ(get_block(), "tria3");
  EXPECT_EQ(get(), 1);
  link = std::make_unique<test::LinkPair>();  // the rest of the reply (the file table) is not read

  ASSERT_EQ(create(0, {1, 0}).status, 0);
  ASSERT_EQ(part_count, 1);
  const int t = load_temperature();
  ASSERT_GT(t, 0);
  EXPECT_EQ(part_at(part_slot(1))->va[static_cast<size_t>(t)]->rn->sca[3], 3.0f);
}

}  // namespace
}  // namespace varnix
