// The command table: every command literal the client may send, the number of bytes
// compared, the handler that serves it and the row's flags, in the fixed order of testing.
// The table is constant; tests that need another handler on a row use the override seam.
#pragma once

#include <cstdint>

namespace varnix {

using CommandHandler = int (*)();

// Row flags: the properties that cut across commands, one bit each, kept on the row so
// that no other module keeps a list of commands of its own.
//
// CMD_QUIET: the dispatcher does not echo the command to the log. The client sends these
// many times a second while the user drags a tool, an ijk plane or an iso value; echoing
// them would flood the log. Only the row's whole literal is quiet: a longer text that the
// row also matches is echoed like any other command.
inline constexpr uint32_t CMD_QUIET = 1u << 0;

struct CommandRow {
  const char* literal;
  int compared;  // bytes compared; literal length + 1 for exact-only rows
  CommandHandler handler;
  const char* handler_name;  // the handler's name
  uint32_t flags = 0;        // CMD_* bits
};

inline constexpr int COMMAND_COUNT = 218;
extern const CommandRow command_table[COMMAND_COUNT];

// 1 when the command's first `compared` bytes equal the literal's (a command that ends
// early matches only where the literal ends too).
int command_matches(const CommandRow& row, const char* cmd);
// Index of the first matching row, or -1.
int find_command_row(const char* cmd);

// Whether the dispatcher echoes cmd, which row serves (-1: no row serves it).
bool command_echoed(int row, const char* cmd);

// The handler the dispatcher runs for a row of the table: the override a test set on it,
// else the row's own.
CommandHandler command_handler(int row);

// The test seam: `handler` runs in place of the row's own until the row is put back with
// nullptr (command_table_reset puts every row back). 0, or -1 for a row outside the table.
int override_command_handler(int row, CommandHandler handler);
// Puts every row's own handler back.
void command_table_reset();

}  // namespace varnix
