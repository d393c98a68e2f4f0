// The ESTET archive section: its bytes, a whole "data backup" restored into a fresh
// server that reads through the archived step index and builds parts again, and the
// archives it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "server/core/archive_frame.h"
#include "server/readers/estet/estet_archive.h"
#include "server/readers/estet/estet_file.h"
#include "server/readers/estet/estet_geometry.h"
#include "server/readers/estet/estet_parts.h"
#include "server/readers/estet/estet_results.h"
#include "server/session/archive.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"
#include "tests/readers/estet_fixture.h"
#include "tests/support/client_process.h"
#include "tests/support/section_file.h"

namespace varnix {
namespace {

using test::EstetFile;

class EstetArchive : public test::EstetCase {
 protected:
  // A 10 x 10 x 10 block with nine node scalars (scalar s holds 100 s + node) over two
  // steps; scalars 0..5 make two vectors, 6..8 stay offered; one part built.
  void load_set() {
    declare_set();
    ASSERT_EQ(estet_load_geometry(), 0);
    estet_iblank_select = 1;
    estet_request = {4, {0, 8, 2, 0, 9, 1, 1, 3, 1}};
    ASSERT_EQ(estet_part_builder(4, 0, 8, 2, 0, 9, 1, 1, 3, 1, 1), 0);
  }
  // The data set read and its variables declared.
  void declare_set() {
    EstetFile f = test::axis_block({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    f.c7 = 9;
    for (int t = 0; t < 2; ++t) {
      test::EstetStep s{static_cast<float>(t), {}};
      for (int r = 0; r < 9; ++r) {
        std::vector<float> v(1000);
        for (int n = 0; n < 1000; ++n) v[static_cast<size_t>(n)] = static_cast<float>(1000 * t + 100 * r + n);
        s.records.push_back(v);
      }
      f.steps.push_back(s);
    }
    load(f);
    ASSERT_EQ(readestet_resu(), 0);
    test::LinkPair lp;
    orig_avail_scalars();
    for (const auto& [idx, name] : {std::pair<std::vector<int>, std::string>{{0, 1, 2}, "A"}, {{3, 4, 5}, "B"}}) {
      ccsiar(lp.peer(), idx.data(), 3);
      ccsstr(lp.peer(), name.c_str(), 1);
      combine_to_vector();
    }
    ASSERT_EQ(finish_vector_combine(), 0);
  }
  // The first value of offered scalar r at step t.
  float first_value(int r, int t) {
    std::vector<float> b(1001, -1.0f);
    EXPECT_EQ(readestet_scal(r, b.data(), t, 0.0f), 0);
    return b[1];
  }
};

TEST_P(EstetArchive, SectionHoldsTheControlValuesTheMapsAndTheStepIndex) {
  load_set();
  test::SectionFile s;
  ASSERT_EQ(estetread_data(s.f, BACKUP_SAVE), 1);
  EXPECT_EQ(s.size(), 4 + 4 + 140 + 417 + 12 + 4 + 24 + 4000 + 4000 + 160000);
  const std::vector<unsigned char> b = s.bytes();
  int32_t head[35];
  std::memcpy(head, b.data() + 8, sizeof head);
  EXPECT_EQ((std::vector<int32_t>{head[0], head[2], head[3], head[4], head[7], head[8], head[13], head[32], head[33]}),
            (std::vector<int32_t>{1000, 10, 10, 10, 0, 8, 1, 4, 9}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + 8 + 140 + 162), estet_file_name);

  // Without a part only the version and 0; restoring that changes nothing.
  test::SectionFile empty;
  int gone = -1;
  delete_part(4, &gone);
  ASSERT_EQ(estetread_data(empty.f, BACKUP_SAVE), 1);
  EXPECT_EQ(empty.size(), 8);
  std::rewind(empty.f);
  std::FILE* open = estet_file;
  ASSERT_EQ(estetread_data(empty.f, BACKUP_RESTORE), 1);
  EXPECT_EQ(estet_file, open);
}

TEST_P(EstetArchive, FreshServerReadsThroughTheRestoredIndexAndBuildsParts) {
  load_set();
  const std::string archive = dir_.file("set.bkp");
  auto backup = [&](int mode) { return test::run_data_backup(mode, archive, "estet", &log_); };
  ASSERT_EQ(backup(BACKUP_SAVE), (std::vector<int>{1, 1}));
  EXPECT_EQ(first_value(0, 1), 1600.0f);
  // The restored index is read as it stands, not found again: offered scalar 0's record of
  // step 1 is made to point at scalar 7's.
  std::string bytes = test::slurp(archive);
  const size_t at = bytes.find("estetread_data");
  ASSERT_NE(at, std::string::npos);
  const size_t records = at + BACKUP_SECTION_NAME_FIELD + 8 + 140 + 417 + 12 + 4 + 24 + 8000;
  std::memcpy(&bytes[records + 4 * (40 + 6)], &bytes[records + 4 * (40 + 7)], 4);
  dir_.put("set.bkp", bytes);

  test::reset_all_state();
  SetUp();
  ASSERT_EQ(backup(BACKUP_RESTORE), (std::vector<int>{1, 1})) << log_;
  ASSERT_NE(estet_file, nullptr);
  EXPECT_EQ(estet_nodes, 1000);
  EXPECT_EQ(std::vector<int>(Estscan.begin(), Estscan.begin() + 3), (std::vector<int>{6, 7, 8}));
  EXPECT_EQ(Estvecn.size(), 2u);
  EXPECT_EQ(Estvecn[1], (std::array<int, 3>{3, 4, 5}));
  EXPECT_EQ(estet_request.part, 4);
  EXPECT_EQ(first_value(0, 1), 1700.0f);
  EXPECT_EQ(first_value(0, 0), 600.0f);
  // The part store came back, and the block loads again for a new part.
  ASSERT_NE(part_slot(4), -1);
  ASSERT_EQ(estet_load_geometry(), 0);
  ASSERT_EQ(estet_part_builder(5, 0, 9, 1, 0, 9, 1, 0, 9, 1, 1), 0);
  EXPECT_EQ((*part_at(part_slot(5))->coords)[2][1000], 9.0f);
}

TEST_P(EstetArchive, ArchivesThatDoNotFitAreRefusedAndChangeNothing) {
  load_set();
  test::SectionFile s;
  ASSERT_EQ(estetread_data(s.f, BACKUP_SAVE), 1);
  const std::vector<unsigned char> good = s.bytes();
  auto put_int = [](std::vector<unsigned char>& b, size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); };
  struct Case {
    const char* what;
    size_t cut;  // bytes kept, 0 for all
    int word;    // header word changed, -1 for none
    int32_t value;
    int scalars, vectors;  // the variable summary's counts
    const char* file;      // another file name, nullptr for the archived one
  };
  const Case cases[] = {
      {"a cut-off section", good.size() - 10, -1, 0, 3, 2, nullptr},
      {"N unlike ni nj nk", 0, 0, 999, 3, 2, nullptr},
      {"a negative nk", 0, 4, -10, 3, 2, nullptr},
      {"35 scalars", 0, 34, 26, 3, 2, nullptr},
      {"more offered scalars than the file has", 0, -1, 0, 10, 2, nullptr},
      {"vectors past the variable table", 0, -1, 0, 3, 300, nullptr},
      {"a file that is gone", 0, -1, 0, 3, 2, "gone.estet"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> b = good;
    if (c.word >= 0) put_int(b, 8 + 4 * static_cast<size_t>(c.word), c.value);
    if (c.file != nullptr) {
      std::memset(&b[8 + 140 + 162], 0, 255);
      std::memcpy(&b[8 + 140 + 162], c.file, std::strlen(c.file));
    }
    if (c.cut != 0) b.resize(c.cut);
    s.replace(b);
    Vsum.numfilsca = c.scalars;
    Vsum.numfilvec = c.vectors;
    std::FILE* open = estet_file;
    testing::internal::CaptureStderr();
    EXPECT_EQ(estetread_data(s.f, BACKUP_RESTORE), -1) << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(estet_file, open) << c.what;
    EXPECT_EQ(estet_nodes, 1000) << c.what;
    EXPECT_EQ(num_node_scalars, 9) << c.what;
  }
  Vsum.numfilsca = 3;
  Vsum.numfilvec = 2;
  EXPECT_EQ(first_value(2, 1), 1800.0f);

  // An offset past the archive's 32-bit words fails the save.
  step_offset[5] = 1LL << 32;
  test::SectionFile big;
  testing::internal::CaptureStderr();
  EXPECT_EQ(estetread_data(big.f, BACKUP_SAVE), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("does not fit"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, EstetArchive, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Foreign" : "Native"; });

}  // namespace
}  // namespace varnix
