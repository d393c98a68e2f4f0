/*
 * Turns an equation's text into a register program by rewriting the text in place until a single
 * three-digit register number is left. collect_operands must run first: it replaces each variable,
 * coordinate or literal token with a register and records an operand for it. compile_equation then
 * takes the deepest parenthesised group again and again, and compile_group reduces it one
 * instruction at a time in order of precedence. Operands, instructions and the register counter
 * all live in the shared equation_state, so it has to be cleared before another equation is
 * compiled. Failures come back as status numbers, and the text is then left partly rewritten.
 */
#include "server/calculator/equation_compiler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varnix {

namespace {

std::string reg3(int r) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%.3d", r);
  return buf;
}

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The register written at position, or -1.
int register_at(const std::string& s, int position) {
  // Callers pass position - 3 to look left of an operator, so a negative position is ordinary
  // input and means that no register is there.
  if (position < 0 || static_cast<size_t>(position) + 3 > s.size()) return -1;
  const char* p = s.c_str() + position;
  if (!is_digit(p[0]) || !is_digit(p[1]) || !is_digit(p[2])) return -1;
  return (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
}

// The number after `[` at position: its value (clamped) and the position of its last
// character; the id of a subscript.
int read_index(const std::string& s, int position, int* last) {
  *last = skip_number(s, static_cast<int>(s.size()), position);
  const std::string digits = s.substr(static_cast<size_t>(position), static_cast<size_t>(*last - position + 1));
  const long long n = std::strtoll(digits.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long long>(n, -2147483647LL, 2147483647LL));
}

// "]" at position: 0, 14 at the end of the text, 9 for another character.
int closing(const std::string& s, int position) {
  if (static_cast<size_t>(position) >= s.size()) return 14;
  return s[static_cast<size_t>(position)] == ']' ? 0 : 9;
}

// Without a subscript the token has value type 0, a value per place; with one it is a single
// value, type -1. For "#012[5]" at p = 0 the index is read at 5, the bracket is checked at 6, and
// characters 0 to 6 become one register. The outcome travels in *status; the return value carries
// nothing.
int read_scalar_token(std::string& s, int p, int kind, int* status) {
  const int number = register_at(s, p + 1);
  int value_type = 0, index = 0, last = p + 3;
  if (static_cast<size_t>(p) + 4 < s.size() && s[static_cast<size_t>(p) + 4] == '[') {
    value_type = -1;
    int end = 0;
    index = read_index(s, p + 5, &end);
    if ((*status = closing(s, end + 1)) != 0) return 0;
    last = end + 1;
  }
  *status = add_operand(s, p, last, kind, value_type, number, 0, index);
  return 0;
}

// Value type 1 is a whole vector, 0 one component of it, and -1 one component at one id.
// "$012[y][7]" gives component 1 and index 7, with last moving from 3 to 6 and then to 9. An id
// can only follow a component, so "$012[7]" ends with status 15. Coordinates carry no variable
// number, hence their source is 0.
int read_vector_token(std::string& s, int p, int kind, int* status) {
  const int number = kind == OPERAND_COORDS ? 0 : register_at(s, p + 1);
  int value_type = 1, index = 0, component = 0, last = p + 3;
  const size_t n = s.size();
  if (static_cast<size_t>(p) + 4 < n && s[static_cast<size_t>(p) + 4] == '[') {
    value_type = 0;
    const size_t c = static_cast<size_t>(p) + 5;
    if (c >= n) return *status = 14;
    switch (s[c]) {
      case 'x':
      case 'X': component = 0; break;
      case 'y':
      case 'Y': component = 1; break;
      case 'z':
      case 'Z': component = 2; break;
      default: return *status = 15;
    }
    if ((*status = closing(s, p + 6)) != 0) return 0;
    last = p + 6;
    if (static_cast<size_t>(last) + 1 < n && s[static_cast<size_t>(last) + 1] == '[') {
      value_type = -1;
      int end = 0;
      index = read_index(s, last + 2, &end);
      if ((*status = closing(s, end + 1)) != 0) return 0;
      last = end + 1;
    }
  }
  *status = add_operand(s, p, last, kind, value_type, kind == OPERAND_COORDS ? 0 : number, component, index);
  return 0;
}

equation_instruction* append_instruction(int args, int a, int b, int opcode, int* status) {
  EquationState& st = equation_state;
  // The limit is tested before the record is appended: the table never overflows.
  if (st.instruction_count >= EQUATION_MAX_INSTRUCTIONS) {
    *status = 17;
    return nullptr;
  }
  // The record is owned through a unique_ptr, so its address stays valid when the vector grows or
  // when ownership later moves to a kept equation record; the instructions table holds only the
  // plain pointer.
  st.own_instructions.push_back(std::make_unique<equation_instruction>());
  equation_instruction* in = st.own_instructions.back().get();
  in->arg_count = args;
  in->arg_a = a;
  in->arg_b = b;
  in->opcode = opcode;
  in->result = new_temporary();
  st.instructions[static_cast<size_t>(st.instruction_count++)] = in;
  return in;
}

// A register number doubles as an index into the operand table because add_operand advances both
// together, before any instruction takes a register. Numbers from operand_count upwards are
// intermediate results and give null.
const equation_operand* operand_of(int r) {
  const EquationState& st = equation_state;
  return r >= 0 && r < st.operand_count ? st.operands[static_cast<size_t>(r)] : nullptr;
}

// The result takes the widest type among its operands: -1 for a single value, 0 for a scalar, 1
// for a vector. An intermediate register changes nothing, since its own operands were counted when
// it was compiled.
void type_rule(int r, int* result_type) {
  if (const equation_operand* o = operand_of(r)) *result_type = std::max(*result_type, o->value_type);
}

bool vector_operand(int r) {
  const equation_operand* o = operand_of(r);
  return o != nullptr && o->value_type == 1;
}

struct NamedFunction {
  const char* name;
  int opcode;
};
// Order matters, as names are found by plain substring search: "acos", "asin" and "atan" must come
// before "cos", "sin" and "tan", and "log10" before "log", or the shorter name would match inside
// the longer one.
constexpr NamedFunction kUnary[] = {{"sqrt", OP_SQRT}, {"abs", OP_ABS},     {"acos", OP_ACOS}, {"asin", OP_ASIN},
                                    {"atan", OP_ATAN}, {"cos", OP_COS},     {"sin", OP_SIN},   {"tan", OP_TAN},
                                    {"exp", OP_EXP},   {"log10", OP_LOG10}, {"log", OP_LOG}};

// Matches a name written wholly in lower or wholly in upper case and takes the leftmost of the
// two; mixed case is not found.
int find_either(const std::string& s, const char* lower) {
  std::string up(lower);
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const int a = find_string_index(s, lower), b = find_string_index(s, up);
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

// One round: 1 when an instruction was compiled, 0 when none could be, -1 on a status.
int compile_one(std::string& g, int* result_type, int* status) {
  int a = 0, b = 0;
  auto put = [&](int first, int last, int args, int opcode) {
    // The instruction is recorded before the text changes, so when the table is full g stays as it
    // was.
    equation_instruction* in = append_instruction(args, a, b, opcode, status);
    if (in == nullptr) return -1;
    replace_substring(g, reg3(in->result), first, last);
    return 1;
  };
  // Functions bind tightest and are tried first. By this stage the parentheses of a call are gone
  // and its registers follow the name directly.
  for (const auto& [name, opcode] : {NamedFunction{"cross", OP_CROSS}, NamedFunction{"dot", OP_DOT}}) {
    const int at = find_either(g, name);
    if (at < 0) continue;
    const int len = static_cast<int>(std::strlen(name));
    if (read_call_operands(g, at, len, &a, &b) != 0) return *status = 18, -1;
    // Cross and dot read whole vectors through their operands: an intermediate
    // result holds one component only.
    if (!vector_operand(a) || !vector_operand(b)) return *status = 21, -1;
    *result_type = std::max(*result_type, opcode == OP_CROSS ? 1 : 0);
    // In "dot003004" the name has 3 letters and the registers 6 digits, so characters 0 to 8 are
    // replaced by the result's register.
    return put(at, at + len + 5, 2, opcode);
  }
  if (const int at = find_either(g, "rms"); at >= 0) {
    if (read_unary_operand(g, at, 3, &a) != 0) return *status = 18, -1;
    if (!vector_operand(a)) return *status = 23, -1;
    *result_type = std::max(*result_type, 0);
    return put(at, at + 5, 1, OP_RMS);
  }
  for (const auto& [name, opcode] : kUnary) {
    const int at = find_either(g, name);
    if (at < 0) continue;
    const int len = static_cast<int>(std::strlen(name));
    if (read_unary_operand(g, at, len, &a) != 0) return *status = 18, -1;
    type_rule(a, result_type);
    return put(at, at + len + 2, 1, opcode);
  }
  // A minus is a negation unless a register stands on both sides. In "005*-006" the three
  // characters before the minus are "05*", so "-006" is compiled alone and leaves "005*007".
  // Negation shares OP_SUB with subtraction and is told apart by its argument count of 1. It is
  // compiled before any power or product.
  if (const int at = find_string_index(g, "-"); at >= 0) {
    const bool binary = register_at(g, at - 3) >= 0 && register_at(g, at + 1) >= 0;
    if (!binary) {
      if (read_unary_operand(g, at, 1, &a) != 0) return *status = 18, -1;
      type_rule(a, result_type);
      return put(at, at + 3, 1, OP_SUB);
    }
  }
  auto binary = [&](int at, int opcode) {
    if (read_operator_operands(g, at, 1, &a, &b) != 0) return *status = 18, -1;
    type_rule(a, result_type);
    type_rule(b, result_type);
    return put(at - 3, at + 3, 2, opcode);
  };
  // The leftmost operator of each rank goes first, so equal ranks associate to the left:
  // "003-004+005" subtracts before it adds, and a chain of powers is also raised from the left.
  if (const int at = find_string_index(g, "^"); at >= 0) return binary(at, OP_POW);
  const size_t md = g.find_first_of("*/");
  if (md != std::string::npos) return binary(static_cast<int>(md), g[md] == '*' ? OP_MUL : OP_DIV);
  const size_t pm = g.find_first_of("+-");
  if (pm != std::string::npos) return binary(static_cast<int>(pm), g[pm] == '+' ? OP_ADD : OP_SUB);
  return 0;
}

}  // namespace

// Operands and instruction results draw from the same counter, and a number is not reused within
// an equation.
int new_temporary() { return equation_state.next_register++; }

int add_operand(std::string& text, int first, int last, int kind, int value_type, int number, int component,
                int index) {
  EquationState& st = equation_state;
  // Tested before anything is stored, so a full table leaves the text and the register counter
  // untouched.
  if (st.operand_count >= EQUATION_MAX_OPERANDS) return 16;
  st.own_operands.push_back(std::make_unique<equation_operand>());
  equation_operand* o = st.own_operands.back().get();
  o->value_type = value_type;
  o->operand_kind = kind;
  o->reg = new_temporary();
  switch (kind) {
    case OPERAND_SCALAR:
    case OPERAND_SCALAR_TIME:
      o->source = number;
      o->index = index;
      break;
    case OPERAND_VECTOR:
    case OPERAND_VECTOR_TIME:
      o->source = number;
      o->index = index;
      o->component = component;
      break;
    case OPERAND_COORDS:
      o->index = index;
      o->component = component;
      break;
    case OPERAND_CONSTANT:
    case OPERAND_CONSTANT_TIME: o->source = number; break;
    // A literal has no source; collect_operands fills in its value after this returns.
    default: break;
  }
  st.operands[static_cast<size_t>(st.operand_count++)] = o;
  replace_substring(text, reg3(o->reg), first, last);
  return 0;
}

// Returns 1 while the equation reads only literals and time-bound operands, and 0 once it reads a
// plain variable or the coordinates. "2.5*#012" becomes "000*001".
int collect_operands(std::string& s, int* status) {
  int invariant = 1;
  *status = 0;
  int p = 0;
  while (p < static_cast<int>(s.size())) {
    while (p < static_cast<int>(s.size()) && s[static_cast<size_t>(p)] == '(') ++p;
    if (p >= static_cast<int>(s.size())) break;
    // The digits of "log10" would otherwise be taken for a literal.
    if (s.compare(static_cast<size_t>(p), 5, "log10") == 0) {
      p += 5;
      continue;
    }
    // Capital D, C and B mark time-bound tokens, so function names must already be in lower case
    // here, or "COS" would be read as a scalar.
    const char c = s[static_cast<size_t>(p)];
    int kind = 99;
    if (is_digit(c) || c == '.') {
      const int last = skip_number(s, static_cast<int>(s.size()), p);
      const std::string literal = s.substr(static_cast<size_t>(p), static_cast<size_t>(last - p + 1));
      const size_t before = equation_state.own_operands.size();
      *status = add_operand(s, p, last, OPERAND_LITERAL, -1, 0, 0, 0);
      if (*status == 0 && equation_state.own_operands.size() > before)
        equation_state.own_operands.back()->literal = std::strtof(literal.c_str(), nullptr);
      kind = OPERAND_LITERAL;
    } else if (c == '$' || c == 'D' || c == '!') {
      kind = c == '$' ? OPERAND_VECTOR : c == 'D' ? OPERAND_VECTOR_TIME : OPERAND_COORDS;
      read_vector_token(s, p, kind, status);
    } else if (c == '#' || c == 'C') {
      kind = c == '#' ? OPERAND_SCALAR : OPERAND_SCALAR_TIME;
      read_scalar_token(s, p, kind, status);
    } else if (c == '@' || c == 'B') {
      kind = c == '@' ? OPERAND_CONSTANT : OPERAND_CONSTANT_TIME;
      *status = add_operand(s, p, p + 3, kind, -1, register_at(s, p + 1), 0, 0);
    } else {
      ++p;
      continue;
    }
    if (*status != 0) return invariant;
    if (kind == OPERAND_SCALAR || kind == OPERAND_VECTOR || kind == OPERAND_COORDS || kind == OPERAND_CONSTANT)
      invariant = 0;
    // Whatever the token's length, three digits now stand in its place; the scan resumes right
    // after them.
    p += 3;
  }
  return invariant;
}

// Returns 1 with the group including its parentheses, 0 with the whole text when there are none,
// and -1 when they do not balance. For "(001+(002*003))" first is 5 and last is 13.
int find_innermost_group(const std::string& s, int* first, int* last, std::string* group) {
  int depth = 0, greatest = 0;
  *first = -1;
  *last = -1;
  bool any = false;
  for (int k = 0; k < static_cast<int>(s.size()); ++k) {
    if (s[static_cast<size_t>(k)] == '(') {
      any = true;
      ++depth;
      // Using >= makes the last of several equally deep groups win, which keeps first and last on
      // the same pair.
      if (depth >= greatest) {
        greatest = depth;
        *first = k;
      }
    } else if (s[static_cast<size_t>(k)] == ')') {
      if (depth == greatest) *last = k;
      if (--depth < 0) return -1;
    }
  }
  if (depth != 0) return -1;
  if (!any) {
    *first = 0;
    *last = static_cast<int>(s.size()) - 1;
    *group = s;
    return 0;
  }
  if (*last < *first) return -1;
  *group = s.substr(static_cast<size_t>(*first), static_cast<size_t>(*last - *first + 1));
  return 1;
}

// Removes a pair only when the opening parenthesis closes at the very end: "((001))" becomes
// "001", while "(001)+(002)" is kept.
void strip_outer_parens(std::string& s) {
  while (s.size() > 1 && s.front() == '(') {
    int depth = 0;
    size_t close = std::string::npos;
    for (size_t k = 0; k < s.size(); ++k) {
      if (s[k] == '(') ++depth;
      if (s[k] == ')' && --depth == 0) {
        close = k;
        break;
      }
    }
    if (close != s.size() - 1) return;
    s = s.substr(1, s.size() - 2);
  }
}

int read_unary_operand(const std::string& s, int position, int name_length, int* a) {
  *a = register_at(s, position + name_length);
  return *a < 0 ? -1 : 0;
}

int read_call_operands(const std::string& s, int position, int name_length, int* a, int* b) {
  *a = register_at(s, position + name_length);
  *b = register_at(s, position + name_length + 3);
  return *a < 0 || *b < 0 ? -1 : 0;
}

int read_operator_operands(const std::string& s, int position, int width, int* a, int* b) {
  *a = register_at(s, position - 3);
  *b = register_at(s, position + width);
  return *a < 0 || *b < 0 ? -1 : 0;
}

// Fewer than four characters can hold no operator beside a register, so the group is finished.
int compile_group(std::string& g, int* result_type) {
  int status = 0;
  while (g.size() >= 4) {
    const int r = compile_one(g, result_type, &status);
    if (r < 0) return status;
    if (r == 0) break;
  }
  return 0;
}

int compile_equation(std::string& text, int* result_type, int* result_register) {
  *result_type = -1;
  *result_register = 0;
  int k = 0;
  // A lone operand needs no instruction, so its type is taken here and its register stays 0. The
  // caller strips outer parentheses beforehand; "(000)" would skip this line and keep type -1.
  if (text.size() == 3 && read_unary_operand(text, 0, 0, &k) == 0) type_rule(k, result_type);
  while (text.size() > 3) {
    // Copied before stripping, so a pass that only removes parentheses still counts as progress.
    // "(000+001)*002" becomes "003*002" in the first pass and "004" in the second, which makes 4
    // the result register.
    const std::string before = text;
    strip_outer_parens(text);
    int first = 0, last = 0;
    std::string group;
    if (find_innermost_group(text, &first, &last, &group) < 0) return 9;
    strip_outer_parens(group);
    if (const int status = compile_group(group, result_type); status != 0) return status;
    replace_substring(text, group, first, last);
    *result_register = equation_state.next_register - 1;
    // A pass that shortens nothing can never end: two registers side by side with no
    // operator between them.
    if (text == before) return EQUATION_IRREDUCIBLE;
  }
  // What is left must be one register, else nothing computed the result.
  if (register_at(text, 0) < 0 || text.size() != 3) return EQUATION_IRREDUCIBLE;
  return 0;
}

}  // namespace varnix
