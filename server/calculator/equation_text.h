// The equation text of "compute_math" before it is compiled: variable names, "PI" and
// "Coordinates" become tokens, blanks and commas go, upper-case function names become
// lower case, a character-level syntax check runs, and references to other time steps
// become time-slot tokens. Also the global state one equation is worked on in.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "server/calculator/equations.h"

namespace varnix {

// The text and every rewritten form of it fit in 251 characters.
inline constexpr int EQUATION_TEXT_ROOM = 251;
// A text that no longer fits, before or after a rewrite.
inline constexpr int EQUATION_TEXT_TOO_LONG = 30;
inline constexpr int EQUATION_REGISTERS = 300;

// Kinds of the time-slot tables, in their order in the record.
inline constexpr int TIME_SLOTS_SCALAR = 0;
inline constexpr int TIME_SLOTS_VECTOR = 1;
inline constexpr int TIME_SLOTS_CONSTANT = 2;
inline constexpr int TIME_SLOTS_COORDS = 3;

// The text with, for each character, whether the rewriting made it. Names are looked
// for only in what the user wrote, and a token character the user typed fails the check.
struct EquationText {
  std::string s;
  std::string made;  // '1' for a character the rewriting made, '0' for the user's
  void assign(const std::string& user) {
    s = user;
    made.assign(user.size(), '0');
  }
};

// The one equation worked on at a time. The instruction and operand records are shared
// with the stored record that keeps them, never copied.
struct EquationState {
  std::array<equation_instruction*, EQUATION_MAX_INSTRUCTIONS> instructions{};
  int instruction_count = 0;
  std::array<equation_operand*, EQUATION_MAX_OPERANDS> operands{};
  int operand_count = 0;
  int next_register = 0;
  std::array<time_slot_table, 4> time_slots{};
  std::array<int32_t, 4> time_slot_counts{};
  std::array<float, EQUATION_REGISTERS> registers{};
  std::array<int, EQUATION_REGISTERS> register_source{};
  // Records compiled by the command and not yet handed to a stored record.
  std::vector<std::unique_ptr<equation_instruction>> own_instructions;
  std::vector<std::unique_ptr<equation_operand>> own_operands;
};

extern EquationState equation_state;
// Raised when an evaluation produced undefined values; cleared by whoever starts one.
extern int equation_undefined;

// Empties the instruction and operand tables and releases what the command owns.
void equation_state_clear();

// Variable names, "PI" and "Coordinates" into tokens. *location falls to the lowest
// location of a scalar or vector read; every occurrence's variable (-1 for Coordinates)
// is appended to list. 0, 28 (complex or tensor), 29 (neither computed nor read), -1
// (300 variables or more), or EQUATION_TEXT_TOO_LONG.
int change_variable_name_to_number(EquationText& text, int* location, int* count, std::vector<int>* list);
void remove_blanks(EquationText& text);
void lowercase_function_names(EquationText& text);
// 1 or -1; *subscript := 1 when an [n] subscript is found.
int check_equation_syntax(const EquationText& text, int* subscript);
// 1, -1, 24, 25, 26 or 27.
int resolve_time_references(EquationText& text);
// The slot of (variable, step) in the kind's table (0 scalar, 1 vector, -1 constant),
// taken when new; -1 when the table is full. *token is the slot's token.
int make_time_slot_token(int kind, int variable, int step, std::string* token);

// Text routines.
void find_substring(const std::string& text, const std::string& name, int* first, int* last);
int find_string_index(const std::string& text, const std::string& what);
void replace_substring(std::string& text, const std::string& token, int first, int last);
int skip_number(const std::string& text, int length, int position);

}  // namespace varnix
