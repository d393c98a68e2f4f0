/*
 * Runs check_periodic_match_file against small files and checks its answer over a pair of linked
 * ends. The fixture's check() queues the whole request on the peer end, runs the command in the
 * same thread and then reads the answer back, so sends and reads must keep the command's own
 * order.
 */
#include "server/derived/match_check.h"

#include <gtest/gtest.h>

#include <string>

#include "server/core/wire.h"
#include "server/native/data_paths.h"
#include "tests/derived/iso_fixtures.h"
#include "tests/support/fixture_writer.h"

namespace varnix {
namespace {

// Fields stand in the order they come off the link. In the cases below flag 0 marks a file not
// opened, flag 1 missing words or numbers, flag 2 an unknown keyword and flag 3 a kind other than
// the expected one.
struct Reply {
  int flags[4];
  int kind;
  float dx, dy, dz, rotation;
};

class MatchCheck : public test::IsoLinkCase {
 protected:
  Reply check(const std::string& name, int expected) {
    const int c = pair->peer();
    ccsstr(c, name.c_str(), static_cast<int>(name.size()));
    ccsint(c, expected);
    for (int i = 0; i < 4; ++i) ccsflt(c, 9.0f);
    check_periodic_match_file();
    Reply r{};
    for (int& f : r.flags) ccrint(c, 1, &f);
    ccrint(c, 1, &r.kind);
    for (float* x : {&r.dx, &r.dy, &r.dz, &r.rotation}) ccrflt(c, 1, x);
    EXPECT_EQ(pair->pending_bytes(), 0);
    return r;
  }
  test::TempDir dir;
};

TEST_F(MatchCheck, FlagsKindAndDeltasOfTheHead) {
  dir.put("rot.match", "rotation 30.0\n1 2\n3 4\n");
  dir.put("tra.match", "translate 1.5 -2 0.25\n");
  dir.put("short.match", "trans 1 2\n");
  dir.put("odd.match", "helical 3\n");
  dir.put("empty.match", "");
  dir.put("norot.match", "rot x\n");
  // short.match keeps the 1 and 2 read before its numbers ran out. odd.match also raises flag 3,
  // as its kind 0 differs from the expected 1, while empty.match, also kind 0, raises only flag 1.
  struct Case {
    const char* file;
    int expected;
    Reply want;
  } cases[] = {
      {"missing.match", 1, {{1, 0, 0, 0}, 0, 0, 0, 0, 0}}, {"rot.match", 1, {{0, 0, 0, 0}, 1, 0, 0, 0, 30.0f}},
      {"rot.match", 2, {{0, 0, 0, 1}, 1, 0, 0, 0, 30.0f}}, {"tra.match", 2, {{0, 0, 0, 0}, 2, 1.5f, -2, 0.25f, 0}},
      {"short.match", 2, {{0, 1, 0, 0}, 2, 1, 2, 0, 0}},   {"odd.match", 1, {{0, 0, 1, 1}, 0, 0, 0, 0, 0}},
      {"empty.match", 1, {{0, 1, 0, 0}, 0, 0, 0, 0, 0}},   {"norot.match", 1, {{0, 1, 0, 0}, 1, 0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.file) + " as kind " + std::to_string(k.expected));
    const Reply r = check(dir.file(k.file), k.expected);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.flags[i], k.want.flags[i]) << "flag " << i;
    EXPECT_EQ(r.kind, k.want.kind);
    EXPECT_EQ(r.dx, k.want.dx);
    EXPECT_EQ(r.dy, k.want.dy);
    EXPECT_EQ(r.dz, k.want.dz);
    EXPECT_EQ(r.rotation, k.want.rotation);
  }
}

TEST_F(MatchCheck, RelativeNamesLongNamesAndLongWords) {
  dir.put("rel.match", "rotate 45\n");
  dir.put("long.match", "rot" + std::string(2000, 'x') + " 12\n");
  // The bare name in the next check is looked up under data_dir, so this has to come first.
  std::snprintf(data_dir, sizeof data_dir, "%s", dir.path().c_str());
  EXPECT_EQ(check("rel.match", 1).rotation, 45.0f);
  // A word longer than the buffer is read in pieces: its head still says "rot".
  EXPECT_EQ(check(dir.file("long.match"), 1).kind, 1);
  // A name longer than the room is read off the link and reported as not opened.
  const Reply r = check("/" + std::string(600, 'n'), 1);
  EXPECT_EQ(r.flags[0], 1);
  EXPECT_EQ(r.kind, 0);
}

}  // namespace
}  // namespace varnix
