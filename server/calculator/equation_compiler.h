// The equation compiler: the checked token text becomes operands loaded into registers
// and a flat list of at most 100 instructions, one operation at a time, innermost group
// first, each operation's text replaced by the register of its result.
#pragma once

#include <string>

#include "server/calculator/equation_text.h"

namespace varnix {

// Opcodes of equation_instruction.
enum EquationOpcode {
  OP_SQRT = 0,
  OP_SIN = 1,
  OP_COS = 2,
  OP_TAN = 3,
  OP_ASIN = 4,
  OP_ACOS = 5,
  OP_ATAN = 6,
  OP_ABS = 7,
  OP_POW = 8,
  OP_MUL = 9,
  OP_DIV = 10,
  OP_ADD = 11,
  OP_SUB = 12,
  OP_CROSS = 15,
  OP_DOT = 16,
  OP_RMS = 17,
  OP_EXP = 18,
  OP_LOG = 19,
  OP_LOG10 = 20,
};

// Operand kinds.
inline constexpr int OPERAND_SCALAR = 0;
inline constexpr int OPERAND_VECTOR = 1;
inline constexpr int OPERAND_COORDS = 2;
inline constexpr int OPERAND_CONSTANT = -1;
inline constexpr int OPERAND_LITERAL = -2;
inline constexpr int OPERAND_SCALAR_TIME = 10;
inline constexpr int OPERAND_VECTOR_TIME = 11;
inline constexpr int OPERAND_CONSTANT_TIME = -11;

// A group loop pass that changes nothing: the text cannot be reduced.
inline constexpr int EQUATION_IRREDUCIBLE = 18;

// Operands into registers; the time_invariant flag. *status 0, 9, 14, 15 or 16.
int collect_operands(std::string& text, int* status);
int add_operand(std::string& text, int first, int last, int kind, int value_type, int number, int component, int index);
int new_temporary();
int find_innermost_group(const std::string& text, int* first, int* last, std::string* group);
void strip_outer_parens(std::string& text);
// 0, 17, 18, 21 or 23.
int compile_group(std::string& group, int* result_type);
int read_unary_operand(const std::string& text, int position, int name_length, int* a);
int read_call_operands(const std::string& text, int position, int name_length, int* a, int* b);
int read_operator_operands(const std::string& text, int position, int width, int* a, int* b);

// The group loop after collect_operands: 0, 9, 17, 18, 21 or 23, with the result
// type (from -1) and register (from 0). A text left that is not one register is refused.
int compile_equation(std::string& text, int* result_type, int* result_register);

}  // namespace varnix
