/*
 * Runs the backup handler over a link pair and checks its replies, its messages on stderr, the
 * bytes of the archive and the state a restore brings back. An archive is a 62-byte header
 * followed by sections, each a 25-byte name field and then its data with no length in between. The
 * first reply tells whether the file was opened and its header accepted, and a negative one stands
 * alone; after a 1, a second reply gives the outcome of the sections. The environment variable
 * BACKUP_TEST_SECT limits a run to one section, so it is cleared around each test.
 */
#include "server/session/archive.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/core/archive_frame.h"
#include "server/core/wire.h"
#include "server/store/hash_tables.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;

// The defaults are the same for a save and a restore, so the header check passes unless a test
// changes a field. Of the header ints, 0 is the backup type and 3 to 6 are the dates.
struct Request {
  int mode = BACKUP_SAVE;
  std::string file;
  std::string archive_name = "case-one";
  int header[7] = {3, 11, 12, 2001, 2002, 2003, 2004};
  float version = 7.0f;
  std::string data_dir = "./";
};

class Archive : public ::testing::Test {
 protected:
  test::TempDir tmp_;
  std::string dir;
  void SetUp() override {
    test::reset_all_state();
    // A value inherited from the environment would limit the saves to one section and upset the
    // byte counts.
    unsetenv("BACKUP_TEST_SECT");
    dir = tmp_.path();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { unsetenv("BACKUP_TEST_SECT"); }
  std::string path(const char* name) const { return dir + "/" + name; }

  // Sends the request, runs the handler, and returns the replies it sent; stderr of the
  // run goes to *err.
  std::vector<int> run(const Request& r, std::string* err = nullptr) {
    // Each run has its own pair, so replies of one run cannot mix with those of the next, and a
    // reset between runs does not leave a stale link in use.
    test::LinkPair lp;
    const int p = lp.peer();
    // The whole request is queued in the order the handler receives it before the handler is
    // called, as both ends are served by this one thread.
    EXPECT_EQ(ccsint(p, r.mode), 0);
    EXPECT_EQ(ccsstr(p, r.file.c_str(), static_cast<int>(r.file.size())), 0);
    EXPECT_EQ(ccsstr(p, r.archive_name.c_str(), static_cast<int>(r.archive_name.size())), 0);
    EXPECT_EQ(ccsiar(p, r.header, 7), 0);
    EXPECT_EQ(ccsfar(p, &r.version, 1), 0);
    EXPECT_EQ(ccsstr(p, r.data_dir.c_str(), static_cast<int>(r.data_dir.size())), 0);
    testing::internal::CaptureStderr();
    data_backup();
    std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    std::vector<int> replies;
    // Reads until nothing is pending instead of a fixed count, so a missing reply and a surplus
    // one both show in the comparison.
    while (lp.pending_bytes() > 0) {
      int v = 0;
      if (ccrint(p, 1, &v) != 0) break;
      replies.push_back(v);
    }
    return replies;
  }
  Request save_to(const char* name) {
    Request r;
    r.file = path(name);
    return r;
  }
  Request restore_from(const char* name) {
    Request r = save_to(name);
    r.mode = BACKUP_RESTORE;
    return r;
  }
};

// A file that cannot be opened gives an empty vector, not an error.
std::vector<unsigned char> bytes_of(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& p, const std::vector<unsigned char>& b) {
  // Truncation makes the file exactly these bytes, which is how the tests shorten an archive.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

using Replies = std::vector<int>;

// Offset of the 25-byte name field of a section, found by its name.
size_t section_at(const std::vector<unsigned char>& b, const char* name) {
  const size_t n = std::strlen(name);
  // The sections carry no lengths to walk by, so this scans byte by byte from the end of the
  // 62-byte header. The NUL after the name rules out a longer name that merely starts the same.
  // The first match wins, and npos means the name is absent.
  for (size_t i = 62; i + 25 <= b.size(); ++i)
    if (std::memcmp(b.data() + i, name, n) == 0 && b[i + n] == 0) return i;
  return std::string::npos;
}

TEST(BackupRegistry, SixteenRowsInOrderEachSavedThenTheEndRow) {
  const char* names[] = {"main_data",      "block_data",     "results_data",    "read_data",
                         "measured_data",  "n3sread_data",   "estetread_data",  "abaqusread_data",
                         "fidapread_data", "ansysread_data", "plot3dread_data", "fastunsread_data",
                         "geom_data",      "hash_data",      "userd_data",      "endline_data"};
  for (int r = 0; r < BACKUP_REGISTRY_ROWS; ++r) {
    EXPECT_STREQ(backup_registry[r].name, names[r]);
    EXPECT_NE(backup_registry[r].routine, nullptr);
    EXPECT_TRUE(backup_registry[r].flags & BACKUP_ROW_SAVED);
  }
  // The end row sits one past the counted rows, at index 16, with an empty name and no routine.
  EXPECT_STREQ(backup_registry[BACKUP_REGISTRY_ROWS].name, "");
  EXPECT_EQ(backup_registry[BACKUP_REGISTRY_ROWS].routine, nullptr);
  // Row 13 is checked against its routine as well, which ties the name to the function that does
  // the work.
  EXPECT_EQ(backup_registry[13].routine, hash_data);
}

TEST_F(Archive, SaveThenRestoreAnswersOneOneAndBringsTheTablesBack) {
  // The size 6 gives a table of 7 buckets, and 21 in the byte count below is 7 x 3.
  ASSERT_NE(init_hash_table(2, 6, 3), nullptr);
  int v = 77;
  // With 1 as the second argument the lookup enters a missing key and answers 0; with 0 it only
  // searches, and answers 1 when the key is found.
  ASSERT_EQ(hash_lookup_int_t2(40, 1, &v), 0);
  EXPECT_EQ(run(save_to("a.bkp")), (Replies{1, 1}));

  std::vector<unsigned char> b = bytes_of(path("a.bkp"));
  // hash_data holds table 2 (4 + 4 + 24 + 4 x (7 + 21 + 7)) and an absent table 3; the
  // next section's name follows it directly, and endline_data has no data.
  const size_t hash = section_at(b, "hash_data");
  ASSERT_NE(hash, std::string::npos);
  // The 25 is the name field of hash_data itself. What remains is 4 + 4 + 24 + 140 + 4 = 176 bytes
  // of data.
  EXPECT_EQ(section_at(b, "userd_data") - hash - 25, 4u + 4 + 24 + 4 * 35 + 4);
  EXPECT_EQ(section_at(b, "endline_data") + 25, b.size());
  float version;
  // The header holds the version at 0, seven ints from 4 to 31 and the archive name in the 30
  // bytes from 32 to 61, so the first section name starts at 62.
  std::memcpy(&version, b.data(), 4);
  EXPECT_EQ(version, 7.0f);
  int32_t ints[7];
  std::memcpy(ints, b.data() + 4, 28);
  EXPECT_EQ(ints[0], 3);
  EXPECT_EQ(ints[6], 2004);
  EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 32), "case-one");
  EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 62), "main_data");
  // "fastunsread_data" (16 characters) fills its field with NULs.
  const size_t fastuns = section_at(b, "fastunsread_data");
  ASSERT_NE(fastuns, std::string::npos);
  EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + fastuns), "fastunsread_data");
  for (size_t i = fastuns + 16; i < fastuns + 25; ++i) EXPECT_EQ(b[i], 0);
  // No temporary file is left beside the archive.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // The tables in memory are wiped first, so the 77 found afterwards can only come from the
  // archive.
  test::reset_all_state();
  EXPECT_EQ(run(restore_from("a.bkp")), (Replies{1, 1}));
  v = 0;
  EXPECT_EQ(hash_lookup_int_t2(40, 0, &v), 1);
  EXPECT_EQ(v, 77);
}

// The codes tell the cases apart: -2 for a name that cannot be expanded, -3 for a file that cannot
// be created or read, -4 for one that fails to open. Each comes alone, without a second reply.
TEST_F(Archive, RefusalsBeforeTheFileIsOpen) {
  std::string err;
  Request r = save_to("x");
  r.file = "";
  EXPECT_EQ(run(r, &err), (Replies{-2}));
  EXPECT_NE(err.find("file_backup_exec(backend): Error expanding file name.\n"), std::string::npos);

  r.file = path("no_such_folder/a.bkp");
  EXPECT_EQ(run(r, &err), (Replies{-3}));
  EXPECT_NE(err.find("File cannot be created. Permission Denied.\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(path("no_such_folder")));

  EXPECT_EQ(run(restore_from("missing.bkp"), &err), (Replies{-3}));
  EXPECT_NE(err.find("File cannot be read.\n"), std::string::npos);

  // A folder under the archive's name gets past the test for a place that can be written and fails
  // only at the open, hence -4 and not -3.
  ASSERT_TRUE(fs::create_directory(path("folder.bkp")));
  EXPECT_EQ(run(save_to("folder.bkp"), &err), (Replies{-4}));
  EXPECT_NE(err.find("Could not open file " + path("folder.bkp") + ".\n"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(path("folder.bkp")));
}

TEST_F(Archive, EachHeaderMismatchIsAnsweredMinusOneAlone) {
  ASSERT_EQ(run(save_to("h.bkp")), (Replies{1, 1}));
  struct Case {
    void (*change)(Request&);
    const char* message;
  } cases[] = {
      {[](Request& r) { r.version = 8.0f; },
       "Major version #'s of backup files must match on the frontend and backend."},
      {[](Request& r) { r.header[0] = 4; }, "Backup type must match on the frontend and backend."},
      {[](Request& r) { r.header[3] = 1; }, "Backup file dates must match on frontend and backend."},
      {[](Request& r) { r.header[6] = 1; }, "Backup file dates must match on frontend and backend."},
      {[](Request& r) { r.archive_name = "case-two"; }, "Backup archive name must match on the frontend and backend."},
  };
  for (const Case& c : cases) {
    // Each case starts from a request that matches the archive and changes one field, so the
    // refusal can only come from that field.
    Request r = restore_from("h.bkp");
    c.change(r);
    std::string err;
    EXPECT_EQ(run(r, &err), (Replies{-1})) << c.message;
    EXPECT_NE(err.find(std::string("file_backup_exec(backend): ") + c.message + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("file_backup_exec(backend): Could not read backup file header\n"), std::string::npos);
  }
  // Two dates differ: one line only. Ints 1 and 2 and the minor version are not compared.
  Request r = restore_from("h.bkp");
  r.header[4] = r.header[5] = 0;
  std::string err;
  EXPECT_EQ(run(r, &err), (Replies{-1}));
  // The first and the last occurrence are at the same place only if the message was printed once.
  EXPECT_EQ(err.find("dates must match"), err.rfind("dates must match"));
  r = restore_from("h.bkp");
  r.header[1] = r.header[2] = 99;
  // 7.9 against the saved 7.0 is accepted, since the major number is 7 in both.
  r.version = 7.9f;
  EXPECT_EQ(run(r), (Replies{1, 1}));
}

TEST_F(Archive, ArchiveEndingAfterItsHeaderRestoresNothing) {
  ASSERT_EQ(run(save_to("e.bkp")), (Replies{1, 1}));
  std::vector<unsigned char> b = bytes_of(path("e.bkp"));
  // 62 bytes are the complete header, so the restore meets the end of the file where a section
  // name could start and takes it as a normal end.
  b.resize(62);
  write_bytes(path("e.bkp"), b);
  EXPECT_EQ(run(restore_from("e.bkp")), (Replies{1, 1}));
  // 40 bytes end inside the archive name, which runs from 32 to 61, so the header itself cannot be
  // read.
  b.resize(40);
  write_bytes(path("e.bkp"), b);
  std::string err;
  EXPECT_EQ(run(restore_from("e.bkp"), &err), (Replies{-1}));
  EXPECT_NE(err.find("Could not read backup file header"), std::string::npos);
}

// Builds an archive of the header, a "hash_data" section holding table 2, and then a
// section name this server does not know.
TEST_F(Archive, UnknownSectionStopsTheRestoreAndKeepsEarlierSections) {
  setenv("BACKUP_TEST_SECT", "hash_data", 1);
  ASSERT_NE(init_hash_table(2, 2, 3), nullptr);
  int v = 5;
  ASSERT_EQ(hash_lookup_int_t2(1, 1, &v), 0);
  ASSERT_EQ(run(save_to("u.bkp")), (Replies{1, 1}));
  // Cleared before the restore, which has to go on past hash_data to meet the unknown name.
  unsetenv("BACKUP_TEST_SECT");
  std::vector<unsigned char> b = bytes_of(path("u.bkp"));
  // The rest of the array is zero, so it forms a complete 25-byte name field.
  char bogus[25] = "not_a_section";
  b.insert(b.end(), bogus, bogus + 25);
  write_bytes(path("u.bkp"), b);

  test::reset_all_state();
  std::string err;
  EXPECT_EQ(run(restore_from("u.bkp"), &err), (Replies{1, -1}));
  EXPECT_NE(err.find("Section name 'not_a_section' not found in backup table.\n"), std::string::npos);
  // The sections restored before the failure are not rolled back: key 1 is in the table again
  // after the reset.
  EXPECT_EQ(hash_lookup_int_t2(1, 0, &v), 1);
}

TEST_F(Archive, TestSectionLimitsSaveAndRestoreToOneSection) {
  setenv("BACKUP_TEST_SECT", "block_data", 1);
  ASSERT_EQ(run(save_to("t.bkp")), (Replies{1, 1}));
  std::vector<unsigned char> b = bytes_of(path("t.bkp"));
  // The empty block record is 20 bytes, its version word included.
  ASSERT_EQ(b.size(), 62u + 25 + 20);
  EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 62), "block_data");
  EXPECT_EQ(run(restore_from("t.bkp")), (Replies{1, 1}));

  // A full archive: the named section is reached only by stepping over others, which
  // cannot be done; once the named section has run, the restore ends there.
  unsetenv("BACKUP_TEST_SECT");
  ASSERT_EQ(run(save_to("full.bkp")), (Replies{1, 1}));
  setenv("BACKUP_TEST_SECT", "hash_data", 1);
  std::string err;
  // main_data comes first in the archive, and without a stored length the restore cannot tell
  // where it ends, so it stops there instead of reaching hash_data.
  EXPECT_EQ(run(restore_from("full.bkp"), &err), (Replies{1, -1}));
  EXPECT_NE(err.find("cannot step over section 'main_data'"), std::string::npos);
  setenv("BACKUP_TEST_SECT", "main_data", 1);
  // Here the named section is the first one, so nothing has to be stepped over and the sections
  // after it are not read.
  EXPECT_EQ(run(restore_from("full.bkp")), (Replies{1, 1}));
}

TEST_F(Archive, SaveFailingPartWayLeavesThePreviousArchiveByteIdentical) {
  ASSERT_NE(init_hash_table(2, 6, 3), nullptr);
  ASSERT_EQ(run(save_to("s.bkp")), (Replies{1, 1}));
  const std::vector<unsigned char> before = bytes_of(path("s.bkp"));
  int v = 8;
  // The new entry makes the state differ from the saved one. Without it a save that wrongly
  // replaced the archive could go unseen, and the last check would have no difference to find.
  ASSERT_EQ(hash_lookup_int_t2(3, 1, &v), 0);
  // The different counts make the save break off at different depths. The file was opened each
  // time, hence the 1 before the -1.
  for (long n : {1L, 2L, 4L, 10L, 40L}) {
    archive_fail_write_after(n);
    std::string err;
    EXPECT_EQ(run(save_to("s.bkp"), &err), (Replies{1, -1})) << n;
    EXPECT_EQ(bytes_of(path("s.bkp")), before) << n;
    // One entry in the folder means that the unfinished file was removed and only the old archive
    // is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << n;
  }
  // 0 turns the forced failure off; it is global state and would also hit later saves.
  archive_fail_write_after(0);
  EXPECT_EQ(run(save_to("s.bkp")), (Replies{1, 1}));
  EXPECT_NE(bytes_of(path("s.bkp")), before);
}

TEST_F(Archive, TruncatedAndHostileArchivesAreRefused) {
  ASSERT_NE(init_hash_table(2, 6, 3), nullptr);
  ASSERT_EQ(run(save_to("d.bkp")), (Replies{1, 1}));
  const std::vector<unsigned char> good = bytes_of(path("d.bkp"));
  const size_t hash_at = section_at(good, "hash_data") + 25;  // hash_data's data
  // Cut inside a section name, inside the main section, and inside hash_data.
  for (size_t len : {size_t{62 + 10}, size_t{62 + 27}, hash_at + 20, hash_at + 60}) {
    std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<long>(len));
    write_bytes(path("d.bkp"), cut);
    EXPECT_EQ(run(restore_from("d.bkp")), (Replies{1, -1})) << len;
  }
  std::vector<unsigned char> bad = good;
  const int32_t huge = 0x3fffffff;
  // The count lies 16 bytes into that record, after the two words. Over a thousand million buckets
  // cannot fit in the bytes left, so the section is refused.
  std::memcpy(bad.data() + hash_at + 8 + 16, &huge, 4);  // bucket_count
  write_bytes(path("d.bkp"), bad);
  std::string err;
  EXPECT_EQ(run(restore_from("d.bkp"), &err), (Replies{1, -1}));
  EXPECT_NE(err.find("Backup restore of section 'hash_data' failed.\n"), std::string::npos);
  // The refused count did not reach the table in memory, which still has its 7 buckets.
  EXPECT_EQ(hash_tables[2].bucket_count, 7);
}

TEST_F(Archive, SaveOfEverySectionWarnsOfNone) {
  // Every section keeps its module's state: a save warns about none.
  std::string err;
  ASSERT_EQ(run(save_to("w.bkp"), &err), (Replies{1, 1}));
  for (const char* name : {"W> fastunsread_data()", "W> userd_data()", "W> measured_data()", "W> results_data()",
                           "W> main_data()", "is not built yet"})
    EXPECT_EQ(err.find(name), std::string::npos) << name;
}

TEST_F(Archive, FailedReceiveGetsNoReply) {
  Request r = save_to("r.bkp");
  // 300 characters are more than the handler accepts for the file name. It gives up during the
  // receive, and the rest of the request goes away with the link pair.
  r.file = std::string(300, 'a');
  std::string err;
  EXPECT_EQ(run(r, &err), (Replies{}));
  EXPECT_NE(err.find("data_backup(backend): Receive of restore file name failed.\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(path("r.bkp")));
}

// A record of an int, a float and a pointer, and its one field list.
struct SmallRecord {
  int32_t n = 0;
  float x = 0.0f;
  const void* p = nullptr;
};
// The offsets are those of the image, not of the struct: the pointer takes one 4-byte word at 8,
// which makes 12 bytes in all.
void small_image(image_io io, SmallRecord& r) {
  io.field(0, r.n);
  io.field(4, r.x);
  io.pointer(8);
}

TEST_F(Archive, SectionHelpersWriteFixedImages) {
  FILE* f = std::tmpfile();
  ASSERT_EQ(arc_write_name(f, "a_name_far_too_long_for_its_field", 10), 1);
  record_image<12> img;
  // The fill makes leftovers visible: the pointer word reads back as 0 only if the conversion
  // wrote it.
  std::memset(img.bytes, 0xAB, sizeof img.bytes);
  const SmallRecord out{-2, 1.5f, &out};
  record_to_image(out, img.bytes, small_image);
  ASSERT_EQ(img.write(f), 1);
  std::rewind(f);
  // The name field of 10 and the image of 12 bytes.
  EXPECT_EQ(arc_bytes_left(f), 22);
  // 5 items of 4 bytes need 20 of the 22 bytes left; 6 would need 24 and are refused, as is a
  // negative count.
  EXPECT_EQ(arc_check_count(f, 5, 4, 100), 1);
  EXPECT_EQ(arc_check_count(f, 6, 4, 100), -1);
  EXPECT_EQ(arc_check_count(f, -1, 4, 100), -1);
  char name[10];
  ASSERT_EQ(arc_read_name(f, name, 10), 1);
  // A field of 10 keeps nine characters and the closing NUL.
  EXPECT_STREQ(name, "a_name_fa");
  record_image<12> back;
  ASSERT_EQ(back.read(f), 1);
  int32_t pointer_word = -1;
  std::memcpy(&pointer_word, back.bytes + 8, 4);
  EXPECT_EQ(pointer_word, 0) << "a pointer goes out as a 0 word";
  // The same field list reads the record back; the pointer is not read.
  SmallRecord in;
  record_from_image(back.bytes, &in, small_image);
  EXPECT_EQ(in.n, -2);
  EXPECT_EQ(in.x, 1.5f);
  EXPECT_EQ(in.p, nullptr);
  // The file is used up by now, and a read at its end answers -1.
  EXPECT_EQ(back.read(f), -1);
  std::fclose(f);
}

}  // namespace
}  // namespace varnix
