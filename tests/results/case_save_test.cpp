// "write_geom": a save read back through the case reader gives the parts and values it
// was made from, in every form of the save; a failed save leaves no file of its own and
// every earlier file as it was.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/core/platform_temp.h"
#include "server/core/wire.h"
#include "server/native/case_file.h"
#include "server/native/case_writer.h"
#include "server/native/file_patterns.h"
#include "server/native/file_sets.h"
#include "server/native/measured_part.h"
#include "server/native/save_casefile.h"
#include "server/native/save_files.h"
#include "server/native/save_sets.h"
#include "server/native/variable_loading.h"
#include "server/results/case_save_command.h"
#include "server/results/constants.h"
#include "server/results/results_update.h"
#include "server/store/option_values.h"
#include "tests/native/measured_fixture.h"
#include "tests/results/moving_case.h"
#include "tests/results/rich_case.h"
#include "tests/support/client_process.h"

namespace varnix {
namespace {

using test::MovingCase;

int update_at(float time) {
  error_state = 0;
  active_sim_time = time;
  set_active_time_backside(time);
  return update_results();
}

// What a part holds, as the client would see it drawn and coloured.
struct PartShot {
  std::string desc;
  int nnode = 0, kind = 0;
  int dims[3] = {};
  std::vector<float> xyz;
  std::vector<int> ids, iblank;
  std::vector<std::vector<int>> conn;
  std::vector<float> temp;
  bool operator==(const PartShot&) const = default;
};

// The fields in which two shots differ, for the failure message.
std::string differences(const PartShot& a, const PartShot& b) {
  std::string d;
  if (a.desc != b.desc) d += " desc";
  if (a.nnode != b.nnode) d += " nnode " + std::to_string(a.nnode) + "/" + std::to_string(b.nnode);
  if (a.kind != b.kind) d += " kind";
  if (!std::equal(a.dims, a.dims + 3, b.dims)) d += " dims";
  if (a.xyz != b.xyz) d += " xyz";
  if (a.ids != b.ids) d += " ids";
  if (a.iblank != b.iblank) d += " iblank";
  for (size_t t = 0; t < a.conn.size() && t < b.conn.size(); ++t)
    if (a.conn[t] != b.conn[t]) d += " conn" + std::to_string(t);
  if (a.temp != b.temp) d += " values";
  return d;
}

std::vector<PartShot> shoot(const std::vector<int>& numbers, int temp) {
  std::vector<PartShot> all;
  for (int n : numbers) {
    const PART* p = part_at(part_slot(n));
    PartShot s;
    if (p == nullptr) {
      all.push_back(s);
      continue;
    }
    s.desc = p->description;
    s.nnode = p->nnode;
    s.kind = p->structured_kind;
    for (int a = 0; a < 3; ++a) s.dims[a] = p->structured_kind ? p->ijk[a].count : 0;
    for (int c = 0; c < 3; ++c)
      for (int i = 1; i <= p->nnode; ++i) s.xyz.push_back((*p->coords)[static_cast<size_t>(c)][static_cast<size_t>(i)]);
    // Blocks of the Cobalt edition carry no ids: the reader numbers their nodes.
    if (Node_Labels == IDS_GIVEN && p->structured_kind == 0)
      for (int i = 1; i <= p->nnode; ++i) s.ids.push_back(p->nodeid[static_cast<size_t>(i)]);
    if (Element_Labels == IDS_GIVEN && p->structured_kind == 0)
      for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
        for (int e = 0; e < p->num_elems[t]; ++e) s.ids.push_back(p->eleid[t][static_cast<size_t>(e)]);
    if (p->structured_kind == 2)
      for (int i = 1; i <= p->nnode; ++i) s.iblank.push_back((*p->iblank)[static_cast<size_t>(i)].value);
    s.conn.resize(NUM_ELEMENT_TYPES);
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      if (p->num_elems[t] <= 0 || !p->ele_con[t]) continue;
      const auto& con = *p->ele_con[t];
      for (int e = 0; e < p->num_elems[t]; ++e)
        for (int k = 0; k < con.cols; ++k) s.conn[static_cast<size_t>(t)].push_back(con[e][k]);
    }
    if (const PVAR* pv = values_of(p, temp); pv != nullptr && pv->rn)
      for (int i = 1; i <= p->nnode; ++i) s.temp.push_back(pv->rn->sca[static_cast<size_t>(i)]);
    all.push_back(s);
  }
  return all;
}

// A server as a fresh start that reads case data from the folder (the fixtures and the
// saves are in this host's byte order), with its link to the test.
std::unique_ptr<test::LinkPair> fresh_server(const std::string& folder) {
  test::reset_all_state();
  swap_bytes = 0;
  data_type = 10;
  for (int& u : used_part_numbers) u = -1;
  std::snprintf(data_dir, PATH_CAP, "%s", folder.c_str());
  return std::make_unique<test::LinkPair>();
}

struct SaveForm {
  const char* name;
  int binary;
  int single;
  float mb;
};
const SaveForm kSaveForms[] = {
    {"AsciiPerStep", 0, 0, 100.0f}, {"BinaryPerStep", 1, 0, 100.0f}, {"AsciiSingle", 0, 1, 100.0f},
    {"BinarySingle", 1, 1, 100.0f}, {"BinarySplit", 1, 1, 1e-4f},
};

// Sends the whole request (what the client sends before and after the first reply) and
// runs the handler; the two replies (the second -999 when the first ended it).
std::pair<int, int> run_save(test::LinkPair& lp, const std::string& base, const std::vector<int>& parts, int binary,
                             float mb, int single, const std::vector<float>& times,
                             const std::vector<std::string>& descs = {}, int announced = -1) {
  const int c = lp.peer();
  ccsstr(c, base.c_str(), static_cast<int>(base.size()) + 1);
  ccsiar(c, parts.data(), static_cast<int>(parts.size()));
  ccsint(c, binary);
  ccsflt(c, mb);
  ccsint(c, single);
  ccsint(c, announced >= 0 ? announced : static_cast<int>(times.size()));
  if (!times.empty()) {
    ccsfar(c, times.data(), static_cast<int>(times.size()));
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string d = i < descs.size() ? descs[i] : "saved part " + std::to_string(parts[i]);
      ccsstr(c, d.c_str(), static_cast<int>(d.size()) + 1);
    }
  }
  error_state = 0;
  write_geom();
  int first = -999, second = -999;
  ccrint(c, 1, &first);
  if (first == 0) ccrint(c, 1, &second);
  return {first, second};
}

std::set<std::string> files_of(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

class CaseSave : public MovingCase {
 protected:
  int temp = -1, inflow = -1;
  std::vector<std::vector<PartShot>> before;

  void activate() {
    temp = var("temp");
    inflow = var("inflow");
    ASSERT_GT(temp, 0);
    ASSERT_GT(inflow, 0);
    ASSERT_EQ(act_fvar(temp, 0), 0);
    ASSERT_EQ(load_constant(inflow, 0, 0, 1), 0);
  }
  std::vector<float> constants_at_steps() {
    std::vector<float> v;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(update_at(static_cast<float>(k)), 0);
      v.push_back(Vars[static_cast<size_t>(inflow)]->modl.r->vc_val);
    }
    return v;
  }
  void record() {
    ::testing::internal::CaptureStdout();
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(update_at(static_cast<float>(k)), 0);
      before.push_back(shoot(numbers(), temp));
    }
    ASSERT_EQ(update_at(1.0f), 0);
    ::testing::internal::GetCapturedStdout();
  }
  // Reads the save back as a fresh server would and builds the same parts.
  std::vector<int> reload(const std::string& folder, int binary) {
    ::testing::internal::CaptureStdout();
    link = fresh_server(folder);
    EXPECT_EQ(readvarnix_casefile("s.case"), 1);
    BinC = binary ? CBIN : ASCII_FILE;
    char first[PATH_CAP];
    EXPECT_NE(fix_name(model_geom_pattern, 0, first, geom_tset_ids[0], geom_fset_ids[0]), -1) << model_geom_pattern;
    EXPECT_EQ(al_varnix_geometry_summary(first, 1, 0), 0) << first;
    std::vector<int> got = unstructured;
    EXPECT_EQ(create_parts(*link, unstructured).status, 0);
    // Each saved block is a whole block of the save.
    std::vector<std::vector<int>> ranges;
    for (size_t b = 0; b < blocks.size(); ++b) {
      const int* d = before[0][unstructured.size() + b].dims;
      ranges.push_back({1, d[0], 1, 1, d[1], 1, 1, d[2], 1});
    }
    const test::BuildReply b = create_parts(*link, blocks, true, ranges, std::vector<int>(blocks.size(), 2));
    EXPECT_EQ(b.status, 0);
    got.insert(got.end(), b.numbers.begin(), b.numbers.end());
    ::testing::internal::GetCapturedStdout();
    if (temp >= 0) activate();  // else a save of the geometry alone
    return got;
  }
};

class CaseSaveRoundTrip : public CaseSave {
 protected:
  void round_trip(const SaveForm& sf);
};

// Each form of the save, from each form of the data set.
TEST_P(CaseSaveRoundTrip, ASaveReadsBackToTheSamePartsValuesAndTimes) {
  for (const SaveForm& sf : kSaveForms) {
    SCOPED_TRACE(sf.name);
    load(GetParam());
    before.clear();
    round_trip(sf);
  }
}

void CaseSaveRoundTrip::round_trip(const SaveForm& sf) {
  activate();
  const std::vector<float> inflow_before = constants_at_steps();
  record();
  const std::string out = dir.file(sf.name);
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  std::vector<std::string> descs;
  for (int n : numbers()) descs.push_back("saved " + std::to_string(n));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto [first, last] =
      run_save(*link, out + "/s", numbers(), sf.binary, sf.mb, sf.single, {0.0f, 1.0f, 2.0f}, descs);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(first, 0) << err;
  ASSERT_EQ(last, sf.mb < 1.0f ? 17 : 0) << err;
  // The time model is back where the client left it.
  EXPECT_EQ(active_sim_time, 1.0f);
  for (const std::string& f : files_of(out)) EXPECT_EQ(f.find(".case."), std::string::npos) << "temporary left: " << f;
  const std::string text = test::slurp(out + "/s.case");
  const std::vector<int> got = reload(out, sf.binary);
  ASSERT_EQ(got.size(), numbers().size());
  std::vector<std::vector<PartShot>> after;
  std::vector<float> inflow_after;
  std::vector<int> updates;
  ::testing::internal::CaptureStdout();
  for (int k = 0; k < 3; ++k) {
    updates.push_back(update_at(static_cast<float>(k)));
    after.push_back(shoot(got, temp));
    inflow_after.push_back(Vars[static_cast<size_t>(inflow)]->modl.r->vc_val);
  }
  ::testing::internal::GetCapturedStdout();
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(updates[k], 0) << text;
    for (size_t i = 0; i < after[k].size(); ++i) {
      EXPECT_EQ(after[k][i].desc, descs[i]);
      after[k][i].desc = before[k][i].desc;
      EXPECT_TRUE(after[k][i] == before[k][i])
          << "part " << got[i] << " step " << k << ":" << differences(after[k][i], before[k][i]) << "\n"
          << text;
    }
    EXPECT_EQ(inflow_after[k], inflow_before[k]) << text;
  }
  const TSET* ts = get_var_tset(temp, 0);
  ASSERT_NE(ts, nullptr);
  ASSERT_EQ(ts->nsteps, 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(ts->sim_times[static_cast<size_t>(k)], static_cast<float>(k));
}

INSTANTIATE_TEST_SUITE_P(Forms, CaseSaveRoundTrip, ::testing::Values(test::kMovingForms[0], test::kMovingForms[1]),
                         [](const auto& info) { return std::string(info.param.name); });

// The Cobalt twin, its geometry alone: an n-sided part (a pentagon and an L-shaped
// hexagon) goes out as its polygons and comes back as the same polygons and triangles.
class CobaltGeometrySave : public CaseSave {};

TEST_P(CobaltGeometrySave, PolygonsBlocksAndMovingCoordinatesReadBack) {
  for (const SaveForm& sf : kSaveForms) {
    SCOPED_TRACE(sf.name);
    load(GetParam());
    before.clear();
    record();
    ASSERT_GT(part(unstructured[1]).num_elems[NSIDED], 0);
    const std::string out = dir.file(sf.name);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::vector<std::string> descs(numbers().size(), "cobalt part");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto r = run_save(*link, out + "/s", numbers(), sf.binary, sf.mb, sf.single, {0.0f, 1.0f, 2.0f}, descs);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(r, std::make_pair(0, sf.mb < 1.0f ? 17 : 0)) << err;
    const std::vector<int> got = reload(out, sf.binary);
    ASSERT_EQ(got.size(), numbers().size());
    std::vector<std::vector<PartShot>> after;
    ::testing::internal::CaptureStdout();
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(update_at(static_cast<float>(k)), 0);
      after.push_back(shoot(got, -1));
    }
    ::testing::internal::GetCapturedStdout();
    for (size_t k = 0; k < 3; ++k)
      for (size_t i = 0; i < got.size(); ++i) {
        after[k][i].desc = before[k][i].desc;
        EXPECT_TRUE(after[k][i] == before[k][i])
            << "part " << got[i] << " step " << k << ":" << differences(after[k][i], before[k][i]);
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, CobaltGeometrySave, ::testing::Values(test::kMovingForms[2], test::kMovingForms[3]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnix

namespace varnix {
namespace {

// ---- A failed save leaves nothing of itself and every earlier file as it was --------

class CaseSaveFailure : public CaseSave {
 protected:
  void SetUp() override {
    load(test::kMovingForms[0]);
    activate();
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(update_at(1.0f), 0);
    ::testing::internal::GetCapturedStdout();
    out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  }
  std::pair<int, int> save(int binary = 0, int single = 0, float mb = 100.0f, std::vector<float> times = {0, 1, 2}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto r = run_save(*link, out + "/s", numbers(), binary, mb, single, times);
    err = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    return r;
  }
  std::map<std::string, std::string> contents() {
    std::map<std::string, std::string> m;
    for (const std::string& f : files_of(out)) m[f] = test::slurp(out + "/" + f);
    return m;
  }
  std::string out, err;
};

TEST_F(CaseSaveFailure, AFailingSaveRepliesItsErrorAndLeavesThePreviousSaveAsItWas) {
  ASSERT_EQ(save(), std::make_pair(0, 0)) << err;
  const auto previous = contents();
  ASSERT_EQ(previous.size(), 7u);  // the case file, three geometry and three scalar files
  struct Case {
    const char* what;
    int expected;
    std::function<void()> arm, disarm;
    int single;
  };
  const float keep_limit = Max_fsize_mb;
  const std::vector<Case> cases = {
      {"a write fails half way", ERR_READ, [] { save_write_fail_after(40); }, [] { save_write_fail_after(0); }, 0},
      {"a step above the server's limit", ERR_TABLE_LIMIT, [] { Max_fsize_mb = 1e-6f; },
       [keep_limit] { Max_fsize_mb = keep_limit; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arm();
    const auto r = save(0, c.single);
    c.disarm();
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.second, c.expected) << err;
    EXPECT_EQ(contents(), previous) << err;
    EXPECT_EQ(plat_temp_file_count(), 0);
    EXPECT_EQ(active_sim_time, 1.0f);
  }
  // A folder the save cannot write into: one that is not there, and (for a user the
  // permissions bind) one without write permission.
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto r = run_save(*link, out + "/missing/s", numbers(), 0, 100.0f, 0, {0, 1, 2});
  err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.second, 2) << err;
  EXPECT_NE(err.find("Opening model-geometry save file:\n<" + out + "/missing/s.geo_1>"), std::string::npos) << err;
  ASSERT_EQ(chmod(out.c_str(), 0555), 0);
  if (access(out.c_str(), W_OK) != 0) {
    r = save();
    EXPECT_EQ(r.second, 2) << err;
    EXPECT_NE(err.find("Opening model-geometry save file:\n<" + out + "/s.geo_1>"), std::string::npos) << err;
  }
  ASSERT_EQ(chmod(out.c_str(), 0755), 0);
  EXPECT_EQ(contents(), previous);
  EXPECT_EQ(active_sim_time, 1.0f);
}

TEST_F(CaseSaveFailure, TheWriteThatFailsIsTheOneThatCounts) {
  // Writes early and late in a split single-file save (the last ones are the case file's):
  // the reply is an error and nothing of the save is left.
  save_write_fail_after(0);
  EXPECT_EQ(save(1, 1, 1e-4f).second, 17);
  const long total = save_writes_made();
  const auto previous = contents();
  for (long k : {1L, 2L, total / 2, total}) {
    SCOPED_TRACE(k);
    save_write_fail_after(k);
    const auto r = save(1, 1, 1e-4f);
    save_write_fail_after(0);
    EXPECT_TRUE(r.second == 2 || r.second == ERR_READ) << r.second << err;
    EXPECT_EQ(contents(), previous);
  }
}

TEST_F(CaseSaveFailure, BadRequestsReplyAnErrorAndKeepTheStreamInStep) {
  // No steps: one reply, nothing more is read.
  auto r = save(0, 0, 100.0f, {});
  EXPECT_EQ(r.first, ERR_INVALID_ARGUMENT);
  EXPECT_NE(err.find("Invalid (-) number of time steps specified"), std::string::npos) << err;
  // Parts the store does not hold: nothing is written, and the client hears it.
  ::testing::internal::CaptureStderr();
  r = run_save(*link, out + "/s", {4321}, 0, 100.0f, 0, {0.0f});
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(r.second, ERR_INVALID_ARGUMENT);
  EXPECT_NE(err.find("Invalid created-parts list from the client"), std::string::npos) << err;
  EXPECT_TRUE(files_of(out).empty());
  // A base name longer than the client may send.
  ::testing::internal::CaptureStderr();
  r = run_save(*link, out + "/" + std::string(300, 'a'), numbers(), 0, 100.0f, 0, {});
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.first, ERR_INVALID_ARGUMENT);
  // The link is still in step: a good save follows.
  EXPECT_EQ(save(), std::make_pair(0, 0)) << err;
  EXPECT_EQ(link->pending_bytes(), 0);
  // A step count of 10^9 sizes nothing before its times come: the two times sent are
  // the steps saved, and a list longer than the count is refused.
  ::testing::internal::CaptureStderr();
  r = run_save(*link, out + "/many", numbers(), 0, 100.0f, 0, {0.0f, 1.0f}, {}, 1000000000);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, std::make_pair(0, 0)) << err;
  EXPECT_NE(test::slurp(out + "/many.case").find("number of steps:       2\n"), std::string::npos)
      << test::slurp(out + "/many.case");
  ::testing::internal::CaptureStderr();
  r = run_save(*link, out + "/long", numbers(), 0, 100.0f, 0, {0.0f, 1.0f, 2.0f}, {}, 2);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, std::make_pair(0, static_cast<int>(ERR_INVALID_ARGUMENT)));
  EXPECT_NE(err.find("Invalid time list from the client"), std::string::npos) << err;
  EXPECT_EQ(link->pending_bytes(), 0);
}

// The step count sizes nothing before its times arrive: 10^9 steps announced and three
// times sent is the save of those three, and when the times cannot be had the client
// hears it in the last reply, with the rest of the request read.
TEST_F(CaseSaveFailure, TheStepCountBoundsTheTimeListAndSizesNothingBeforeIt) {
  ASSERT_EQ(save(), std::make_pair(0, 0)) << err;
  const std::set<std::string> three = files_of(out);
  struct Case {
    const char* what;
    int announced;
    long failing;
    std::pair<int, int> reply;
    const char* message;
  } cases[] = {
      {"10^9 steps announced, three sent", 1000000000, 0, {0, 0}, nullptr},
      {"the times cannot be had", 3, 1, {0, ERR_MEMORY}, "Allocating (float*)savf_times"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    alloc_fail_after(c.failing);
    const auto r = run_save(*link, out + "/s", numbers(), 0, 100.0f, 0, {0, 1, 2}, {}, c.announced);
    alloc_fail_after(0);
    err = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.reply) << err;
    if (c.message) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    EXPECT_EQ(link->pending_bytes(), 0);
    EXPECT_EQ(files_of(out), three);
    EXPECT_NE(test::slurp(out + "/s.case").find("number of steps:       3\n"), std::string::npos);
    EXPECT_TRUE(savf_times.empty());
  }
}

TEST_F(CaseSaveFailure, MaxFileSizeIsTheLargestObjectSizeInMillionsOfBytes) {
  set_max_file_size_limit();
  EXPECT_EQ(Max_fsize_mb, static_cast<float>(9223372036854775808.0 / 1e6));
}

}  // namespace
}  // namespace varnix

namespace varnix {
namespace {

// ---- The case file ----------------------------------------------------------------

class CaseSaveFile : public CaseSaveFailure {};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  size_t at = 0;
  while (at < text.size()) {
    size_t e = text.find('\n', at);
    if (e == std::string::npos) e = text.size();
    v.push_back(text.substr(at, e - at));
    at = e + 1;
  }
  return v;
}

TEST_F(CaseSaveFile, TenStepsShareOneTimeSetWhoseCloseTimesWrapAndReloadApart) {
  std::vector<float> times;
  for (int i = 0; i < 10; ++i) times.push_back(static_cast<float>(i) * 0.2222222f);
  // Two times closer than "%g" tells apart.
  times[9] = 1.9999999f;
  times[8] = 1.9999997f;
  ASSERT_EQ(save(0, 0, 100.0f, times), std::make_pair(0, 0)) << err;
  const std::string text = test::slurp(out + "/s.case");
  EXPECT_NE(text.find("model:                     1 s.geo_** change_coords_only\n"), std::string::npos) << text;
  EXPECT_NE(text.find("scalar per node:           1 temp s.temp_**\n"), std::string::npos) << text;
  EXPECT_NE(text.find("constant per case:         1 inflow"), std::string::npos) << text;
  EXPECT_EQ(text.find("time set:          2"), std::string::npos) << text;
  EXPECT_NE(text.find("number of steps:       10\nfilename start number: 1\nfilename increment:    1\n"),
            std::string::npos)
      << text;
  bool wrapped = false;
  for (const std::string& l : lines_of(text)) {
    EXPECT_LE(l.size(), 80u) << l;
    if (l.rfind(std::string(22, ' '), 0) == 0 && l.size() > 22 && l[22] == ' ') wrapped = true;
  }
  EXPECT_TRUE(wrapped) << text;
  EXPECT_TRUE(files_of(out).count("s.geo_10") && files_of(out).count("s.temp_01")) << text;
  // Read back, the times are the listed ones, bit for bit.
  test::reset_all_state();
  std::snprintf(data_dir, PATH_CAP, "%s", out.c_str());
  data_type = 10;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(readvarnix_casefile("s.case"), 1);
  ::testing::internal::GetCapturedStdout();
  const TSET* ts = tset_of(geom_tset_ids[0]);
  ASSERT_NE(ts, nullptr);
  ASSERT_EQ(ts->nsteps, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ts->sim_times[static_cast<size_t>(i)], times[static_cast<size_t>(i)]) << i;
}

TEST_F(CaseSaveFile, ASplitSingleFileSaveListsItsFilesAndAOneStepSaveHasNoSets) {
  ASSERT_EQ(save(1, 1, 1e-4f), std::make_pair(0, 17)) << err;
  EXPECT_NE(err.find("exceeding user-defined file size limit(0.0001 MB)"), std::string::npos) << err;
  std::string text = test::slurp(out + "/s.case");
  EXPECT_NE(text.find("model:                     1 1 s.geo* change_coords_only\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nFILE\n\nfile set:          1\nfilename index:        1\nnumber of steps:       1\n"
                      "filename index:        2\nnumber of steps:       1\nfilename index:        3\n"
                      "number of steps:       1\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("file set:          2"), std::string::npos) << text;
  // Under the limit: one file of three steps between markers.
  ASSERT_EQ(save(0, 1, 100.0f), std::make_pair(0, 0)) << err;
  text = test::slurp(out + "/s.case");
  EXPECT_NE(text.find("file set:          1\nfilename index:        1\nnumber of steps:       3\n"), std::string::npos)
      << text;
  const std::string geo = test::slurp(out + "/s.geo1");
  EXPECT_NE(geo.find("BEGIN TIME STEP # 3 (2)\n"), std::string::npos);
  EXPECT_EQ(geo.rfind("END TIME STEP\n"), geo.size() - 14);
  // One step: plain names, no time sets, a plain constant.
  const std::string one = dir.file("one");
  ASSERT_EQ(mkdir(one.c_str(), 0755), 0);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto r = run_save(*link, one + "/s", numbers(), 0, 100.0f, 0, {2.0f});
  err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, std::make_pair(0, 0)) << err;
  text = test::slurp(one + "/s.case");
  EXPECT_NE(text.find("model:                     s.geo change_coords_only\n"), std::string::npos) << text;
  EXPECT_NE(text.find("scalar per node:           temp s.temp\n"), std::string::npos) << text;
  EXPECT_NE(text.find("constant per case:           inflow 30\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("TIME"), std::string::npos) << text;
  EXPECT_EQ(files_of(one), (std::set<std::string>{"s.case", "s.geo", "s.temp"}));
}

TEST_F(CaseSaveFile, AnUndefinedListedTimeIsSkippedAndOtherOrdersWriteThePrefixedFiles) {
  struct Case {
    int both, other;
    std::set<std::string> files;
  };
  const std::vector<Case> cases = {
      {0, 1, {"s.case", "s.geo_1", "s.geo_2", "s.E_temp_1", "s.E_temp_2"}},
      {1, 0, {"s.case", "s.geo_1", "s.geo_2", "s.N_temp_1", "s.N_temp_2", "s.E_temp_1", "s.E_temp_2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.both * 10 + c.other);
    for (const std::string& f : files_of(out)) std::remove((out + "/" + f).c_str());
    both_orders_flag = c.both;
    other_order_flag = c.other;
    const auto r = save(0, 0, 100.0f, {0.0f, undef_value, 2.0f});
    both_orders_flag = other_order_flag = 0;
    EXPECT_EQ(r, std::make_pair(0, 0)) << err;
    EXPECT_EQ(files_of(out), c.files);
    const std::string text = test::slurp(out + "/s.case");
    EXPECT_NE(text.find("scalar per element:        1 temp s.E_temp_*\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("number of steps:       3"), std::string::npos) << text;
    EXPECT_NE(text.find("constant per case:         1 inflow 10 30\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("time set:          2"), std::string::npos) << text;
    EXPECT_NE(text.find("time values:           0 2\n"), std::string::npos) << text;
  }
}

TEST_F(CaseSaveFile, ValueListsWrapBeforeColumnEightyUnderTheirLabel) {
  char path[] = "/tmp/vxlistXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  SaveOut o;
  o.f = fdopen(fd, "w");
  std::vector<float> v(30, 123.456f);
  write_value_list(&o, "time values:          ", 30, v.data());
  ASSERT_EQ(save_file_close(&o), 0);
  const std::vector<std::string> ls = lines_of(test::slurp(path));
  std::remove(path);
  ASSERT_GT(ls.size(), 3u);
  EXPECT_EQ(ls[0].rfind("time values:           123.456001 123.456001", 0), 0u) << ls[0];
  for (size_t i = 1; i < ls.size(); ++i) EXPECT_EQ(ls[i].rfind(std::string(22, ' ') + " 123.456001", 0), 0u) << ls[i];
  for (const std::string& l : ls) EXPECT_LE(l.size(), 80u);
}

TEST(SaveFormats, Coord12FieldsAreTwelveCharactersWithTwoExponentDigits) {
  const std::vector<std::pair<float, const char*>> cases = {
      {0.0f, " 0.00000e+00"},   {-1.5f, "-1.50000e+00"},    {123456.0f, " 1.23456e+05"},
      {1e-30f, " 1.00000e-30"}, {-3.4e38f, "-3.40000e+38"}, {2.5e-3f, " 2.50000e-03"},
  };
  char f[16];
  for (const auto& [v, want] : cases) {
    format_coord12(v, f);
    EXPECT_STREQ(f, want);
  }
}

}  // namespace
}  // namespace varnix

namespace varnix {
namespace {

using test::FileForm;

// Everything a part holds of the variables, flattened.
std::vector<float> var_values(const PART& p, int v) {
  std::vector<float> out;
  const PVAR* pv = values_of(&p, v);
  if (pv == nullptr) return out;
  auto nodes = [&](const PVAR_NODES* b) {
    if (b == nullptr) return;
    for (int i = 1; i <= p.nnode; ++i) {
      const size_t k = static_cast<size_t>(i);
      if (k < b->sca.size()) out.push_back(b->sca[k]);
      if (k < b->vec.size()) out.insert(out.end(), b->vec[k].begin(), b->vec[k].end());
      if (k < b->ten.size()) out.insert(out.end(), b->ten[k].begin(), b->ten[k].begin() + 6);
    }
  };
  auto elems = [&](const PVAR_ELEMS* b) {
    if (b == nullptr) return;
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      const PVAR_ELEM_BLOCK& e = b->type[static_cast<size_t>(t)];
      for (int r = 0; r < p.num_elems[t]; ++r) {
        if (!e.sca.empty()) out.push_back(e.sca[r][0]);
        if (!e.vec.empty()) out.insert(out.end(), e.vec[r][0].begin(), e.vec[r][0].end());
        if (!e.ten.empty()) out.insert(out.end(), e.ten[r][0].begin(), e.ten[r][0].begin() + 6);
      }
    }
  };
  nodes(pv->rn.get());
  nodes(pv->in.get());
  elems(pv->re.get());
  elems(pv->ie.get());
  out.push_back(static_cast<float>(pv->has_defined));
  out.push_back(static_cast<float>(pv->has_undefined));
  return out;
}

class RichSave : public ::testing::TestWithParam<FileForm> {
 protected:
  const std::vector<std::string> names = {"p", "vel", "sig", "cp", "size"};

  int var(const char* name) const {
    for (int v = 1; v <= Vsum.numvars; ++v)
      if (const FVAR* f = var_entry(v); f != nullptr && std::strcmp(f->name, name) == 0) return v;
    return -1;
  }
  // Reads a case of the folder and builds parts 1 and 2 and the measured part 7, with
  // every variable active.
  void open(const std::string& folder, const char* casefile, int binary) {
    link = fresh_server(folder);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(readvarnix_casefile(casefile), 1);
    BinC = binary ? CBIN : ASCII_FILE;
    Meas_BinC = BinC;
    char first[PATH_CAP];
    ASSERT_NE(fix_name(model_geom_pattern, 0, first, geom_tset_ids[0], geom_fset_ids[0]), -1);
    ASSERT_EQ(al_varnix_geometry_summary(first, 1, 0), 0) << first;
    ASSERT_EQ(create_parts(*link, {1}).status, 0);
    ASSERT_EQ(create_parts(*link, {2}, true, {{1, 3, 1, 1, 2, 1, 1, 1, 1}}, {2}).status, 0);
    error_state = 0;
    active_sim_time = 0.0f;
    set_active_time_backside(0.0f);
    ccsint(link->peer(), 7);
    build_measured_part_comm();
    int status = -1;
    ccrint(link->peer(), 1, &status);
    ASSERT_EQ(status, 0);
    for (const std::string& n : names) ASSERT_EQ(act_fvar(var(n.c_str()), 0), 0) << n;
    ASSERT_EQ(load_constant(var("c0"), 0, 0, 1), 0);
    ASSERT_EQ(load_constant(var("inflow"), 0, 0, 1), 0);
    ::testing::internal::GetCapturedStdout();
  }
  // Per step: coordinates, ids, iblank and connectivity of each part, every variable's
  // values on it, and the constants.
  std::vector<std::vector<float>> steps() {
    std::vector<std::vector<float>> all;
    ::testing::internal::CaptureStdout();
    for (int k = 0; k < 3; ++k) {
      error_state = 0;
      set_active_time_backside(static_cast<float>(k));
      EXPECT_EQ(update_results(), 0);
      std::vector<float> s;
      for (int number : {1, 2, 7}) {
        const PART* p = part_at(part_slot(number));
        EXPECT_NE(p, nullptr) << number;
        if (p == nullptr) continue;
        for (const PartShot& shot : shoot({number}, 0)) {
          s.insert(s.end(), shot.xyz.begin(), shot.xyz.end());
          for (int i : shot.ids) s.push_back(static_cast<float>(i));
          for (int i : shot.iblank) s.push_back(static_cast<float>(i));
          for (const auto& c : shot.conn)
            for (int i : c) s.push_back(static_cast<float>(i));
        }
        for (const std::string& n : names) {
          const std::vector<float> v = var_values(*p, var(n.c_str()));
          s.push_back(static_cast<float>(v.size()));
          s.insert(s.end(), v.begin(), v.end());
        }
      }
      s.push_back(Vars[static_cast<size_t>(var("c0"))]->modl.r->vc_val);
      s.push_back(Vars[static_cast<size_t>(var("inflow"))]->modl.r->vc_val);
      all.push_back(s);
    }
    ::testing::internal::GetCapturedStdout();
    return all;
  }
  std::unique_ptr<test::LinkPair> link;
};

TEST_P(RichSave, EveryKindOfValueReadsBackInEveryFormOfTheSave) {
  const FileForm form = GetParam();
  test::TempDir dir;
  test::write_rich_case(dir, form);
  open(dir.path(), "r.case", form != FileForm::Ascii);
  const std::vector<std::vector<float>> before = steps();
  ASSERT_EQ(before.size(), 3u);
  // Every variable is on the parts it belongs to (values and the two flags).
  const PART* p1 = part_at(part_slot(1));
  const PART* p7 = part_at(part_slot(7));
  ASSERT_NE(p1, nullptr);
  ASSERT_NE(p7, nullptr);
  EXPECT_EQ(var_values(*p1, var("p")).size(), 5u + 2);
  EXPECT_EQ(var_values(*p1, var("vel")).size(), 6u + 2);
  EXPECT_EQ(var_values(*p1, var("sig")).size(), 30u + 2);
  EXPECT_EQ(var_values(*p1, var("cp")).size(), 10u + 2);
  EXPECT_EQ(var_values(*p7, var("size")).size(), 2u + 2);
  EXPECT_EQ(p7->nnode, 2);
  for (const SaveForm& sf : kSaveForms) {
    SCOPED_TRACE(sf.name);
    open(dir.path(), "r.case", form != FileForm::Ascii);
    const std::string out = dir.file(sf.name);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto r = run_save(*link, out + "/s", {1, 2, 7}, sf.binary, sf.mb, sf.single, {0.0f, 1.0f, 2.0f},
                            {"quad and tria", "blanked block", "particles"});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(r, std::make_pair(0, sf.mb < 1.0f ? 17 : 0)) << err;
    const std::string text = test::slurp(out + "/s.case");
    EXPECT_NE(text.find("complex scalar per node:           1 "), std::string::npos) << text;
    EXPECT_NE(text.find(" cp s.cp_r"), std::string::npos) << text;
    EXPECT_NE(text.find(" 2.5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("constant per case:           c0 5.5\n"), std::string::npos) << text;
    open(out, "s.case", sf.binary);
    const std::vector<std::vector<float>> after = steps();
    ASSERT_EQ(after.size(), 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(after[k], before[k]) << "step " << k << "\n" << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, RichSave, ::testing::Values(FileForm::Ascii, FileForm::CBinary),
                         [](const auto& info) { return info.param == FileForm::Ascii ? "Ascii" : "CBinary"; });

}  // namespace
}  // namespace varnix

namespace varnix {
namespace {

// The files of a save in the making are temporary files beside their targets: listed, so
// that the signal path removes them, and renamed over the target only by the commit.
TEST(SaveFiles, TemporariesStandBesideTheirTargetsUntilTheCommit) {
  test::TempDir dir;
  const std::string target = dir.put("s.geo", "the previous save\n");
  char name[PLAT_TEMP_NAME_MAX];
  const int before = plat_temp_file_count();
  const int fd = plat_temp_file_beside(target.c_str(), name, sizeof name);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(std::string(name).rfind(target + ".", 0), 0u) << name;
  EXPECT_EQ(plat_temp_file_count(), before + 1);
  ASSERT_EQ(write(fd, "new\n", 4), 4);
  close(fd);
  // A signal now: the handler's sweep removes the temporary and leaves the target.
  plat_temp_files_remove_all();
  EXPECT_NE(access(name, F_OK), 0);
  EXPECT_EQ(test::slurp(target), "the previous save\n");
  // Written and committed, it replaces the target and leaves the list.
  const int fd2 = plat_temp_file_beside(target.c_str(), name, sizeof name);
  ASSERT_GE(fd2, 0);
  ASSERT_EQ(write(fd2, "new\n", 4), 4);
  close(fd2);
  ASSERT_EQ(plat_temp_file_commit(name, target.c_str()), 0);
  EXPECT_EQ(plat_temp_file_count(), before);
  EXPECT_EQ(test::slurp(target), "new\n");
  // A name too long for the list is refused before anything is made.
  EXPECT_EQ(plat_temp_file_beside((dir.path() + "/" + std::string(600, 'a')).c_str(), name, sizeof name), -1);
}

}  // namespace
}  // namespace varnix

namespace varnix {
namespace {

// A geometry that does not change goes out once, beside the scalar's single-file series
// whose file set the reader gives it: as one marked step. Without a series beside it, it
// is a plain file.
TEST_F(CaseSaveFile, StaticGeometryOfASingleFileSaveIsWrittenOnce) {
  Geom_change = NO_CHANGE;
  ASSERT_EQ(save(1, 1, 100.0f), std::make_pair(0, 0)) << err;
  EXPECT_EQ(files_of(out), (std::set<std::string>{"s.case", "s.geo_1", "s.temp1"}));
  const std::string text = test::slurp(out + "/s.case");
  EXPECT_NE(text.find("model:                     s.geo_1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("scalar per node:           1 1 temp s.temp*\n"), std::string::npos) << text;
  EXPECT_EQ(test::slurp(out + "/s.geo_1").find("BEGIN TIME STEP # 0 (0)"), 80u);
  std::vector<std::vector<float>> saved;
  ::testing::internal::CaptureStdout();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(update_at(static_cast<float>(k)), 0);
    saved.push_back(shoot(numbers(), temp)[0].temp);
  }
  ::testing::internal::GetCapturedStdout();
  record();  // the parts' dimensions for the reload
  const std::vector<int> got = reload(out, 1);
  ASSERT_EQ(got.size(), numbers().size());
  ::testing::internal::CaptureStdout();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(update_at(static_cast<float>(k)), 0);
    EXPECT_EQ(shoot(got, temp)[0].temp, saved[static_cast<size_t>(k)]) << k;
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Geom_change, NO_CHANGE);
  // The geometry alone: no series, no markers, and it reads back.
  const std::string alone = dir.file("alone");
  ASSERT_EQ(mkdir(alone.c_str(), 0755), 0);
  // Both variables off, as the client's "remove" would leave them.
  Vars[static_cast<size_t>(temp)]->active = 0;
  Vars[static_cast<size_t>(inflow)]->active = 0;
  Vsum.numactsca -= 1;
  Vsum.numactcon -= 1;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto r = run_save(*link, alone + "/s", got, 0, 100.0f, 1, {0.0f, 1.0f, 2.0f});
  err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, std::make_pair(0, 0)) << err;
  EXPECT_EQ(files_of(alone), (std::set<std::string>{"s.case", "s.geo_1"}));
  EXPECT_EQ(test::slurp(alone + "/s.geo_1").rfind("Varnix Model Geometry File\n", 0), 0u);
  EXPECT_EQ(test::slurp(alone + "/s.case").find("FILE"), std::string::npos);
  temp = -1;
  EXPECT_EQ(reload(alone, 0).size(), numbers().size());
}

}  // namespace
}  // namespace varnix

namespace varnix {
namespace {

// What the readers cannot take is not written, and the save says so rather than drop it
// silently: values at element nodes, and tensors of three components (the scalar is
// dressed as each in turn).
TEST_F(CaseSaveFailure, VariablesWithoutASavedFormAreNamedAndLeftOut) {
  struct Case {
    const char* what;
    std::function<void(FVAR&)> make;
    const char* warning;
    int tensors;  // the scalar counted as an active tensor instead
  };
  const std::vector<Case> cases = {
      {"element nodes", [](FVAR& f) { f.vref = PER_ENOD; }, "values at element nodes have no saved form", 0},
      {"three components",
       [](FVAR& f) {
         f.type = TENSOR;
         f.tens_ncomp = 3;
       },
       "tensors of three components have no saved form", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FVAR& f = *Vars[static_cast<size_t>(temp)];
    const int type = f.type, ncomp = f.tens_ncomp;
    const uint32_t vref = f.vref;
    c.make(f);
    Vsum.numactsca -= c.tensors;
    Vsum.numactten += c.tensors;
    // One step at the time in hand: no results update reads the variable in its new form.
    const auto r = save(0, 0, 100.0f, {1.0f});
    f.type = type;
    f.tens_ncomp = ncomp;
    f.vref = vref;
    Vsum.numactsca += c.tensors;
    Vsum.numactten -= c.tensors;
    EXPECT_EQ(r, std::make_pair(0, 0)) << err;
    EXPECT_NE(err.find("Variable temp is not saved: " + std::string(c.warning)), std::string::npos) << err;
    EXPECT_EQ(files_of(out), (std::set<std::string>{"s.case", "s.geo"}));
    EXPECT_EQ(test::slurp(out + "/s.case").find("temp"), std::string::npos);
    for (const std::string& name : files_of(out)) std::remove((out + "/" + name).c_str());
  }
}

}  // namespace
}  // namespace varnix
