// The PLOT3D archive section: its bytes, a whole "data backup" restored into a fresh
// server that reopens the grid and builds the same part, and the sections it refuses.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "server/core/archive_frame.h"
#include "server/readers/plot3d/plot3d_archive.h"
#include "server/readers/plot3d/plot3d_grid.h"
#include "server/readers/plot3d/plot3d_parts.h"
#include "server/session/archive.h"
#include "server/store/block_model.h"
#include "server/store/part_table.h"
#include "tests/readers/plot3d_fixture.h"
#include "tests/support/client_process.h"
#include "tests/support/section_file.h"

namespace varnix {
namespace {

using test::FileForm;
using test::Plot3dGrid;

// Everything under test lives in globals, so the fixture only holds the temporary folder and the
// captured logs. That is why a test can wipe the server's state half way and still find its files.
class Plot3dArchive : public ::testing::Test, protected test::Plot3dFrame {
 protected:
  void SetUp() override {
    start();
    // Has to follow start(), which resets all state and would undo it.
    set_tspan_cur_step(0, 0, 0.0f);
  }
  void TearDown() override { test::reset_all_state(); }

  // One zone of 4 x 3 x 2, iblanked, read and a part of it built through the command.
  void one_zone_with_part() {
    Plot3dGrid g;
    g.zones = {test::lattice_zone(4, 3, 2)};
    // Index 5 is node (1, 1, 0) counted from 0: 1 + 4 * (1 + 3 * 0).
    g.zones[0].iblank[5] = 0;
    load(g, FileForm::FortranBinary);
    plot3d_iblank_select = 1;
    test::LinkPair lp;
    const int r[9] = {1, 4, 2, 1, 3, 1, 1, 2, 1};
    const int zones[1] = {1};
    // The whole request is queued on the peer before create_plot3d_part() runs, because the test
    // plays client and server in one thread.
    ccsint(lp.peer(), 3);
    ccsiar(lp.peer(), r, 9);
    ccsint(lp.peer(), 1);
    ccsiar(lp.peer(), zones, 1);
    ccsint(lp.peer(), 1);
    create_plot3d_part();
    int mid = -1, status = -1;
    ASSERT_EQ(ccrint(lp.peer(), 1, &mid), 0);
    ASSERT_EQ(ccrint(lp.peer(), 1, &status), 0);
    ASSERT_EQ(status, 0);
  }
  // Returns the replies the client side got; the callers expect 1, 1 on success. Standard output
  // is captured and dropped, while log_ is kept for the failure messages.
  std::vector<int> backup(int mode, const std::string& archive) {
    testing::internal::CaptureStdout();
    std::vector<int> replies = test::run_data_backup(mode, archive, "plot3d", &log_);
    testing::internal::GetCapturedStdout();
    return replies;
  }
};

TEST_F(Plot3dArchive, SectionBytes) {
  // A data set without a part: the version and 0.
  load(test::two_zone_grid());
  test::SectionFile none;
  ASSERT_EQ(plot3dread_data(none.f, BACKUP_SAVE), 1);
  EXPECT_EQ(none.size(), 8);

  test::reset_all_state();
  start();
  one_zone_with_part();
  test::SectionFile s;
  ASSERT_EQ(plot3dread_data(s.f, BACKUP_SAVE), 1);
  // With one zone there is one 16-byte zone entry, and the empty list takes no bytes at all.
  EXPECT_EQ(s.size(), 4 + 4 + 164 + 672 + 4 + 20000 + 16 + 20000 + 8);
  const std::vector<unsigned char> b = s.bytes();
  // 41 words of 4 bytes make the 164-byte state record, which begins at byte 8 after the version
  // and one more int. Word 0 is the zone count and word 30 the list count.
  int32_t rec[41];
  std::memcpy(rec, b.data() + 8, sizeof rec);
  EXPECT_EQ((std::vector<int32_t>{rec[0], rec[2], rec[3], rec[4], rec[5], rec[8], rec[27], rec[28], rec[29], rec[32],
                                  rec[33], rec[34], rec[35], rec[36], rec[37], rec[39], rec[40]}),
            (std::vector<int32_t>{1, 0, 3, 0, 2, 1, 3, 1, 1, 1, 1, 2, 2, 1, 1, -1, -1}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + 8 + 164 + 162), dir_.file("grid.xyz"));
  // The zone entry starts at byte 20848, with the node count in its first word and the file offset
  // in its fourth.
  int32_t nodes = 0, start_word = -1;
  std::memcpy(&nodes, b.data() + 8 + 164 + 672 + 4 + 20000, 4);
  std::memcpy(&start_word, b.data() + 8 + 164 + 672 + 4 + 20000 + 12, 4);
  EXPECT_EQ(nodes, 24);
  // A byte offset: the Fortran count record takes 4 + 4 + 4 = 12 bytes and the sizes record 4 + 12
  // + 4 = 20, so the zone's own record begins at 32.
  EXPECT_EQ(start_word, 12 + 20);

  // Another data type writes nothing.
  select_data_type(DATA_TYPE_ESTET);
  test::SectionFile other;
  ASSERT_EQ(plot3dread_data(other.f, BACKUP_SAVE), 1);
  EXPECT_EQ(other.size(), 0);
  // Needed before the next save, which would otherwise write nothing and return 1 without looking
  // at the offset.
  select_data_type(DATA_TYPE_PLOT3D);

  // An offset past the archive's 32-bit words fails the save.
  Zone_start[0] = int64_t{1} << 32;
  test::SectionFile big;
  testing::internal::CaptureStderr();
  EXPECT_EQ(plot3dread_data(big.f, BACKUP_SAVE), -1);
  testing::internal::GetCapturedStderr();
}

TEST_F(Plot3dArchive, FreshServerReopensTheGridAndBuildsTheSamePart) {
  one_zone_with_part();
  const PART& built = *part_at(part_slot(3));
  const int nnode = built.nnode;
  // Copies are taken because the reset below discards the part that built refers to. Node indices
  // run from 1 to nnode.
  std::vector<float> coords;
  for (int c = 0; c < 3; ++c)
    for (int n = 1; n <= nnode; ++n) coords.push_back((*built.coords)[static_cast<size_t>(c)][static_cast<size_t>(n)]);
  const int id2 = built.nodeid[2];
  const std::string archive = dir_.file("set.bkp");
  ASSERT_EQ(backup(BACKUP_SAVE, archive), (std::vector<int>{1, 1})) << log_;

  // Stands in for a new server process. The grid and the archive stay on disk in dir_, and the
  // restore needs both, since the section holds the grid's path and not its coordinates.
  test::reset_all_state();
  start();
  set_tspan_cur_step(0, 0, 0.0f);
  ASSERT_EQ(backup(BACKUP_RESTORE, archive), (std::vector<int>{1, 1})) << log_;
  ASSERT_NE(plot3d_grid_file, nullptr);
  EXPECT_EQ(plot3d_zone_count, 1);
  EXPECT_EQ(plot3d_form, PLOT3D_FORTRAN);
  EXPECT_EQ(plot3d_imax, 3);
  EXPECT_EQ(plot3d_part_number, 3);
  EXPECT_EQ(plot3d_grid_precision, 0);
  // Part 3 is back from the archive before anything is built, so the rebuild below goes to number
  // 4.
  ASSERT_NE(part_slot(3), -1);
  // The same request builds the same part from the reopened grid.
  ASSERT_EQ(plot3d_part_builder(4, 0, plot3d_imin, plot3d_imax, 2, plot3d_jmin, plot3d_jmax, 1, plot3d_kmin,
                                plot3d_kmax, 1, 1),
            0);
  const PART& again = *part_at(part_slot(4));
  ASSERT_EQ(again.nnode, nnode);
  std::vector<float> rebuilt;
  for (int c = 0; c < 3; ++c)
    for (int n = 1; n <= nnode; ++n) rebuilt.push_back((*again.coords)[static_cast<size_t>(c)][static_cast<size_t>(n)]);
  EXPECT_EQ(rebuilt, coords);
  EXPECT_EQ(again.nodeid[2], id2);
}

// Each case spoils a fresh copy of one good section. As a refused restore must leave the globals
// alone, all cases start from the same loaded grid.
TEST_F(Plot3dArchive, SectionsThatDoNotFitAreRefusedAndChangeNothing) {
  one_zone_with_part();
  test::SectionFile s;
  ASSERT_EQ(plot3dread_data(s.f, BACKUP_SAVE), 1);
  const std::vector<unsigned char> good = s.bytes();
  auto put_int = [](std::vector<unsigned char>& b, size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); };
  struct Case {
    const char* what;
    size_t cut;  // bytes kept, 0 for all
    int word;    // state record word changed, -1 for none
    int32_t value;
    const char* file;  // another grid name
  };
  const Case cases[] = {
      {"a cut-off section", good.size() - 10, -1, 0, nullptr},
      {"zone count 5001", 0, 0, 5001, nullptr},
      {"zone count -1", 0, 0, -1, nullptr},
      {"more zones than blocks", 0, 0, 2, nullptr},
      {"a list count past the file", 0, 30, 1 << 28, nullptr},
      {"a grid that is gone", 0, -1, 0, "gone.xyz"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> b = good;
    // Word 30, for example, lies at byte 8 + 4 * 30 = 128.
    if (c.word >= 0) put_int(b, 8 + 4 * static_cast<size_t>(c.word), c.value);
    if (c.file != nullptr) {
      // Clears the old path first, so that the shorter name ends at a zero byte and not in the
      // rest of that path.
      std::memset(&b[8 + 164 + 162], 0, 255);
      std::memcpy(&b[8 + 164 + 162], c.file, std::strlen(c.file));
    }
    if (c.cut != 0) b.resize(c.cut);
    s.replace(b);
    // The same handle afterwards shows that the refused restore neither closed nor replaced the
    // open grid.
    std::FILE* open = plot3d_grid_file;
    testing::internal::CaptureStderr();
    EXPECT_EQ(plot3dread_data(s.f, BACKUP_RESTORE), -1) << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(plot3d_grid_file, open) << c.what;
    EXPECT_EQ(plot3d_zone_count, 1) << c.what;
    EXPECT_EQ(plot3d_zone_nodes[0], 24) << c.what;
  }
  // The archived-only fields come back as they went.
  plot3d_archived_only.ints[2] = 77;
  plot3d_archived_only.list_count = 2;
  plot3d_archived_only.list.assign({5, 6});
  std::snprintf(plot3d_archived_only.first_text, 81, "%s", "kept");
  test::SectionFile t;
  ASSERT_EQ(plot3dread_data(t.f, BACKUP_SAVE), 1);
  // 12 bytes more than the section with an empty list: one extra 4-byte int and the two entries.
  EXPECT_EQ(t.size(), 4 + 4 + 164 + 672 + 4 + 20000 + 16 + 4 + 8 + 20000 + 8);
  // Emptied so that the values checked below can only come from the section.
  plot3d_archived_only = Plot3dArchivedOnly{};
  std::rewind(t.f);
  ASSERT_EQ(plot3dread_data(t.f, BACKUP_RESTORE), 1);
  EXPECT_EQ(plot3d_archived_only.ints[2], 77);
  EXPECT_EQ(std::vector<int32_t>(plot3d_archived_only.list.begin(), plot3d_archived_only.list.end()),
            (std::vector<int32_t>{5, 6}));
  EXPECT_STREQ(plot3d_archived_only.first_text, "kept");
}

}  // namespace
}  // namespace varnix
