// ESTET files for the reader's tests, written from the format's description through the
// Fortran-record writer (either byte order): the control record, the name records, the
// coordinates (axis arrays or every node), the node indicators and the steps; and the
// link-pair set-up that reads one the way the client does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/wire.h"
#include "server/native/geometry_read.h"
#include "server/readers/estet/estet_file.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/time_sets.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix::test {

struct EstetStep {
  float time = 0.0f;
  std::vector<std::vector<float>> records;  // per scalar: node values, then cell values
};

struct EstetFile {
  int ni = 2, nj = 2, nk = 2;
  int c7 = 0, c8 = 0;
  std::map<int, int> control;      // further control words (14, 15, or hostile values)
  std::vector<float> ax, ay, az;   // axis arrays (kinds 0 and 1)
  std::vector<float> x, y, z;      // coordinates of every node (kind 2)
  std::vector<int32_t> indic;      // as the file holds them; empty: every node -1 (visible)
  std::vector<std::string> names;  // one per scalar; empty: "s0", "s1", ...
  std::string title1 = "An ESTET test data set", title2 = "Second title line";
  std::vector<EstetStep> steps;

  int nodes() const { return ni * nj * nk; }
  int cell_values() const { return (ni + 1) * (nj + 1) * (nk + 1); }
  int node(int i, int j, int k) const { return i + ni * (j + nj * k); }

  std::string bytes(bool foreign) const {
    FixtureWriter w(FileForm::FortranBinary, foreign);
    std::vector<int32_t> words(100, 0);
    words[0] = ni;
    words[1] = nj;
    words[2] = nk;
    words[7] = c7;
    words[8] = c8;
    for (auto [k, v] : control) words[static_cast<size_t>(k)] = v;
    w.ints(words);
    w.ints(std::vector<int32_t>(100, 0));
    const int n = c7 + c8;
    std::string rec(800, ' ');
    auto put = [](std::string& r, size_t at, const std::string& t, size_t width) {
      r.replace(at, std::min(t.size(), width), t.substr(0, width));
    };
    put(rec, 0, title1, 80);
    put(rec, 688, title2, 80);
    for (int s = 0; s < std::min(n, 9); ++s) {
      put(rec, 400 + 16 * static_cast<size_t>(s), name(s), 16);
      put(rec, 544 + 16 * static_cast<size_t>(s), "unit", 16);
    }
    w.record(rec);
    if (n > 9) {
      std::string more(800, ' ');
      for (int s = 9; s < n; ++s) {
        put(more, 16 * static_cast<size_t>(s - 9), name(s), 16);
        put(more, 400 + 16 * static_cast<size_t>(s - 9), "unit", 16);
      }
      w.record(more);
    }
    const bool every = control.count(15) && control.at(15) == 1;
    if (every) {
      w.floats(x).floats(y).floats(z);
    } else {
      w.floats(ax).floats(ay).floats(az);
    }
    w.ints(indic.empty() ? std::vector<int32_t>(static_cast<size_t>(nodes()), -1) : indic);
    for (const EstetStep& s : steps) {
      w.floats({s.time, 0.0f, 0.0f});
      for (const auto& r : s.records) w.floats(r);
    }
    return w.bytes();
  }

  std::string name(int s) const {
    return static_cast<size_t>(s) < names.size() ? names[static_cast<size_t>(s)] : "s" + std::to_string(s);
  }
};

// A block on axis arrays ax, ay, az (coordinate kind 1).
inline EstetFile axis_block(std::vector<float> ax, std::vector<float> ay, std::vector<float> az) {
  EstetFile f;
  f.ni = static_cast<int>(ax.size());
  f.nj = static_cast<int>(ay.size());
  f.nk = static_cast<int>(az.size());
  f.ax = std::move(ax);
  f.ay = std::move(ay);
  f.az = std::move(az);
  return f;
}

// Node values of f(x, y, z) on an axis block.
template <class F>
std::vector<float> node_field(const EstetFile& e, F f) {
  std::vector<float> v;
  for (int k = 0; k < e.nk; ++k)
    for (int j = 0; j < e.nj; ++j)
      for (int i = 0; i < e.ni; ++i)
        v.push_back(f(e.ax[static_cast<size_t>(i)], e.ay[static_cast<size_t>(j)], e.az[static_cast<size_t>(k)]));
  return v;
}

// The tests' frame: fresh state, data type 4, a temporary folder, the byte order of the
// parameter (true: the file is in the other byte order, read under the default swap flag).
class EstetCase : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    reset_all_state();
    select_data_type(DATA_TYPE_ESTET);
    ASSERT_EQ(alloc_init_tsets(geom_tset_ids[0], TSET_DATA), 0);
    ASSERT_EQ(alloc_init_tsets(geom_tset_ids[1], TSET_DATA), 0);
    swap_bytes = foreign() ? 1 : 0;
  }
  void TearDown() override { reset_all_state(); }

  bool foreign() const { return GetParam(); }
  std::string write(const EstetFile& f, const std::string& name = "data.estet") {
    return dir_.put(name, f.bytes(foreign()));
  }

  // "read geom" of the file through the front end; every int it sent. With fail_at, the
  // server's fail_at-th allocation request from the command's start fails.
  std::vector<int> read_geom_of(const std::string& path, long fail_at = 0) {
    LinkPair lp;
    ccsstr(lp.peer(), path.c_str(), static_cast<int>(path.size()));
    ccsint(lp.peer(), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const long before = alloc_request_count();
    alloc_fail_after(fail_at);
    read_geom();
    alloc_fail_after(0);
    requests_ = alloc_request_count() - before;
    log_ = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    std::vector<int> got;
    while (lp.pending_bytes() > 0) {
      int v = 0;
      if (ccrint(lp.peer(), 1, &v) < 0) break;
      got.push_back(v);
    }
    return got;
  }
  // Writes and reads the file; ASSERTs the status 0.
  void load(const EstetFile& f) {
    const std::vector<int> got = read_geom_of(write(f));
    ASSERT_GE(got.size(), 2u);
    ASSERT_EQ(got[1], 0) << log_;
  }

  TempDir dir_;
  std::string log_;
  long requests_ = 0;  // allocation requests of the last "read geom"
};

}  // namespace varnix::test
