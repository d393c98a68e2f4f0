// The command table: every command literal the client may send, the number of bytes
// compared, and the handler that serves it, in the fixed order of testing.
#pragma once

namespace varnix {

using CommandHandler = int (*)();

struct CommandRow {
  const char* literal;
  int compared;            // bytes compared; literal length + 1 for exact-only rows
  CommandHandler handler;
  const char* handler_name;  // the handler's name
};

inline constexpr int COMMAND_COUNT = 218;
extern CommandRow command_table[COMMAND_COUNT];

// 1 when the command's first `compared` bytes equal the literal's (a command that ends
// early matches only where the literal ends too).
int command_matches(const CommandRow& row, const char* cmd);
// Index of the first matching row, or -1.
int find_command_row(const char* cmd);

}  // namespace varnix
