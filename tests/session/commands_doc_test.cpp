// docs/commands.md gives every row of the command table an entry, so a command cannot be
// added without saying what it receives and answers. A missing entry fails with the
// skeleton to fill in.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "server/session/command_table.h"

namespace varnix {
namespace {

TEST(CommandsDoc, EveryTableRowHasItsEntry) {
  std::ifstream in(std::string(VARNIX_SOURCE_DIR) + "/docs/commands.md");
  ASSERT_TRUE(in) << "docs/commands.md cannot be read";
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  std::string missing;
  for (int i = 0; i < COMMAND_COUNT; ++i) {
    const std::string literal = command_table[i].literal;
    // An entry is a table row that opens with the literal, as `"literal"`.
    if (doc.find("| `\"" + literal + "\"`") == std::string::npos)
      missing += "| `\"" + literal + "\"` | receives | replies |\n";
  }
  EXPECT_TRUE(missing.empty()) << "docs/commands.md has no entry for these rows; add them to their group:\n" << missing;
}

}  // namespace
}  // namespace varnix
