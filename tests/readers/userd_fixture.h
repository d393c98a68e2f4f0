// What the user-defined reader's tests share: the mock plug-in bound in-process, a model
// file written for it with its call log beside it, and the exchanges of "send userd
// files", "read geom"'s summary and "create userd parts" over a link pair.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/core/platform_process.h"
#include "server/core/wire.h"
#include "server/readers/userd/userd_files.h"
#include "server/readers/userd/userd_geometry.h"
#include "server/readers/userd/userd_parts.h"
#include "server/readers/userd_binding.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix::test {

// The mock library of that form ("complete" or "no_bkup"), opened once per process.
inline void* mock_library(const char* form) {
  const std::string path = std::string(VARNIX_USERD_HOME) + "/server/user_defined/" + form + "/libuserd.so";
  return plat_dl_open(path.c_str());
}

class UserdCase : public ::testing::Test {
 protected:
  void SetUp() override { start("complete"); }
  void TearDown() override { reset_all_state(); }

  void start(const char* form) {
    reset_all_state();
    void* lib = mock_library(form);
    ASSERT_NE(lib, nullptr) << plat_dl_error();
    testing::internal::CaptureStderr();
    bind_userd_library(lib);
    testing::internal::GetCapturedStderr();
    select_data_type(DATA_TYPE_USERD);
    ASSERT_EQ(alloc_init_tsets(geom_tset_ids[0], TSET_DATA), 0);
    ASSERT_EQ(alloc_init_tsets(geom_tset_ids[1], TSET_DATA), 0);
    // Every part number free, as after the client's table.
    for (int& u : used_part_numbers) u = -1;
  }

  // The model file (its call log named first); its path.
  std::string model(const std::string& text, const std::string& name = "model.txt") {
    return dir_.put(name, "log " + dir_.file("calls.log") + "\n" + text);
  }
  // The calls logged since the last look, one per line.
  std::vector<std::string> calls() {
    std::ifstream f(dir_.file("calls.log"));
    std::vector<std::string> all;
    for (std::string l; std::getline(f, l);) all.push_back(l);
    std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
  }
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }

  // "send userd files" with the two names (nullptr: its flag 0); the reply.
  int send_files(const char* first, const char* second = nullptr) {
    LinkPair lp;
    ccsint(lp.peer(), first != nullptr ? 1 : 0);
    if (first != nullptr) ccsstr(lp.peer(), first, static_cast<int>(std::string(first).size()));
    ccsint(lp.peer(), second != nullptr ? 1 : 0);
    if (second != nullptr) ccsstr(lp.peer(), second, static_cast<int>(std::string(second).size()));
    capture();
    userd_send_files();
    release();
    int reply = -99;
    EXPECT_EQ(ccrint(lp.peer(), 1, &reply), 0);
    EXPECT_EQ(lp.pending_bytes(), 0);
    return reply;
  }
  // The model sent and its summary read; the summary's status.
  int load(const std::string& text) {
    const std::string path = model(text);
    EXPECT_EQ(send_files(path.c_str()), 1) << out_;
    capture();
    const int r = userd_geometry_summary("", 1);
    release();
    return r;
  }
  // "create userd parts": the parts made and the status. Block requests carry 1-based
  // ranges and a selection each.
  struct Created {
    std::vector<int> parts;
    int status = -99;
  };
  Created create(const std::vector<int>& ids, const std::vector<std::vector<int>>& ranges = {},
                 const std::vector<int>& select = {}, int announced = -1) {
    LinkPair lp;
    ccsint(lp.peer(), announced >= 0 ? announced : static_cast<int>(ids.size()));
    ccsint(lp.peer(), ranges.empty() ? 0 : 1);
    ccsiar(lp.peer(), ids.data(), static_cast<int>(ids.size()));
    for (size_t q = 0; q < ranges.size(); ++q) {
      ccsiar(lp.peer(), ranges[q].data(), static_cast<int>(ranges[q].size()));
      ccsint(lp.peer(), q < select.size() ? select[q] : 2);
    }
    capture();
    userd_part_builder();
    release();
    Created c;
    int m = -1;
    EXPECT_EQ(ccrint(lp.peer(), 1, &m), 0);
    if (m > 0) {
      c.parts.assign(static_cast<size_t>(m), 0);
      int got = 0;
      EXPECT_EQ(ccriar(lp.peer(), 1, c.parts.data(), m, &got), 0);
    }
    EXPECT_EQ(ccrint(lp.peer(), 1, &c.status), 0);
    EXPECT_EQ(lp.pending_bytes(), 0);
    return c;
  }
  static PART& part(int number) { return *part_at(part_slot(number)); }

  void capture() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  void release() {
    err_ = testing::internal::GetCapturedStderr();
    out_ = testing::internal::GetCapturedStdout();
  }

  TempDir dir_;
  std::string out_, err_;
  size_t seen_ = 0;
};

}  // namespace varnix::test
