/*
 * Rewrites an equation in place, from what the user typed into a string of fixed-width tokens. The
 * text and its marks are kept at equal length, because later steps go by the mark on a character
 * and not by its look. Names are replaced while the blanks are still there, so a name that
 * contains a blank can match. The syntax check has to run before time references are resolved,
 * since it refuses the B, C and D tokens they leave behind. Time slots are taken in the global
 * equation_state, which the evaluation shares.
 */
#include "server/calculator/equation_text.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "server/core/error.h"
#include "server/native/reader_families.h"
#include "server/store/data_set.h"
#include "server/store/pvar.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

EquationState equation_state;
int equation_undefined = 0;

// The raw pointer tables are emptied before the owning vectors, so no entry is left pointing at a
// freed record. Records owned elsewhere are only dropped from the tables. The time-slot tables,
// their counts and the registers keep their values.
void equation_state_clear() {
  EquationState& st = equation_state;
  st.instructions.fill(nullptr);
  st.operands.fill(nullptr);
  st.instruction_count = 0;
  st.operand_count = 0;
  st.next_register = 0;
  st.own_instructions.clear();
  st.own_operands.clear();
}

namespace {

// acos, asin and atan must stand before cos, sin and tan: lowercase_function_names replaces in
// this order, and with COS first, ACOS would become Acos and no longer be found.
constexpr const char* kFunctions[] = {"cross", "dot", "rms", "sqrt", "abs", "acos",  "asin",
                                      "atan",  "cos", "sin", "tan",  "exp", "log10", "log"};
// The order the syntax check tries them in.
constexpr const char* kCheckOrder[] = {"cross", "dot", "rms", "sqrt", "abs",   "acos", "asin",
                                       "atan",  "cos", "sin", "tan",  "log10", "log",  "exp"};

// Longest first, so that log10( is shielded whole before log( is looked for.
constexpr const char* kByLength[] = {"cross", "log10", "sqrt", "acos", "asin", "atan", "dot",
                                     "rms",   "abs",   "cos",  "sin",  "tan",  "exp",  "log"};

bool starts_with(const std::string& s, size_t at, const char* what) {
  const size_t n = std::strlen(what);
  return at + n <= s.size() && s.compare(at, n, what) == 0;
}

std::string upper(const char* s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The first occurrence of name at or after `from` that lies wholly in the user's text.
size_t find_user(const EquationText& t, const std::string& name, size_t from) {
  // A hit that touches a made or shielded character is passed over and the search moves on by one
  // character, so an overlapping later hit is still seen.
  for (size_t at = t.s.find(name, from); at != std::string::npos; at = t.s.find(name, at + 1))
    if (t.made.compare(at, name.size(), std::string(name.size(), '0')) == 0) return at;
  return std::string::npos;
}

// Both strings get the same cut and the same new length; if they drifted apart, every later look
// at a mark would read the wrong character.
void replace_made(EquationText& t, size_t at, size_t length, const std::string& token) {
  t.s.replace(at, length, token);
  t.made.replace(at, length, std::string(token.size(), '1'));
}

bool fits(const EquationText& t) { return t.s.size() <= static_cast<size_t>(EQUATION_TEXT_ROOM); }

// Three digits for every index the tokens take (below 1000); room for any int all the same.
std::string token3(char letter, int n) {
  // Variable 7 with the letter # gives #007.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%.3d", letter, n);
  return buf;
}

// True for n = 0, so a caller that needs at least one digit has to test for that itself.
bool digits(const std::string& s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t k = 0; k < n; ++k)
    if (!std::isdigit(static_cast<unsigned char>(s[at + k]))) return false;
  return true;
}

}  // namespace

int change_variable_name_to_number(EquationText& t, int* location, int* count, std::vector<int>* list) {
  if (Vsum.numvars >= 300) {
    VARNIX_ERROR_NAMED("change_variable_name_to_number", 8, "Increase MAX_MAXVARS");
    return -1;
  }
  if (!fits(t)) return EQUATION_TEXT_TOO_LONG;
  auto note = [&](int v) {
    list->push_back(v);
    ++*count;
  };
  char pi[32];
  std::snprintf(pi, sizeof pi, "%f", M_PI);
  // The search resumes at the replaced place, where the new digits are marked as made, so it
  // cannot match them again. M_PI prints as 3.141593, six characters longer than PI, hence the
  // length test after each one.
  for (size_t at = find_user(t, "PI", 0); at != std::string::npos; at = find_user(t, "PI", at)) {
    replace_made(t, at, 2, pi);
    if (!fits(t)) return EQUATION_TEXT_TOO_LONG;
  }
  const std::string coords = "Coordinates";
  for (size_t at = find_user(t, coords, 0); at != std::string::npos; at = find_user(t, coords, at)) {
    replace_made(t, at, coords.size(), token3('!', 0));
    note(-1);
    if (!fits(t)) return EQUATION_TEXT_TOO_LONG;
  }
  // A function called with its argument list is no place for a name: q is not read out
  // of sqrt( nor c out of cross(. The letters stay the user's, only shielded.
  for (const char* fn : kByLength) {
    // Just the all-lower and all-upper spellings are shielded, the same two that the syntax check
    // accepts. Mark 2 hides the letters from find_user, which wants 0, without passing them off as
    // a token, which needs 1.
    for (const std::string& form : {std::string(fn), upper(fn)}) {
      const std::string call = form + "(";
      for (size_t at = find_user(t, call, 0); at != std::string::npos; at = find_user(t, call, at))
        t.made.replace(at, form.size(), std::string(form.size(), '2'));
    }
  }
  const int numvars = std::min(Vsum.numvars, MAX_MAXVARS - 1);
  // Entry 0 stays 0 and stands for "no name left" in the search below. Undefined variables also
  // keep length 0 and are not picked.
  std::vector<size_t> length(static_cast<size_t>(numvars) + 1, 0);
  for (int v = 1; v <= numvars; ++v) {
    const FVAR* f = var_entry(v);
    if (f && f->defined) length[static_cast<size_t>(v)] = strnlen(f->name, sizeof f->name);
  }
  // The longest remaining name goes first: with Temp and TempMax both defined, TempMax must not be
  // read as Temp followed by Max. Among names of equal length the lower number wins.
  for (;;) {
    int v = 0;
    for (int k = 1; k <= numvars; ++k)
      if (length[static_cast<size_t>(k)] > length[static_cast<size_t>(v)]) v = k;
    if (v == 0) break;
    const FVAR& f = *var_entry(v);
    const std::string name(f.name, length[static_cast<size_t>(v)]);
    for (size_t at = find_user(t, name, 0); at != std::string::npos; at = find_user(t, name, at)) {
      // Noted before the checks, so the list also holds the variable that caused a return of 28 or
      // 29.
      note(v);
      if (var_is_complex(v) || f.type == TENSOR) return 28;
      if ((f.origin & (ORIGIN_COMPUTED | ORIGIN_MODEL)) == 0) return 29;
      // @ stays for what is neither scalar nor vector; such a variable does not lower *location.
      char letter = '@';
      if (f.type == SCALAR || f.type == VECTOR) {
        letter = f.type == SCALAR ? '#' : '$';
        if (static_cast<int>(f.vref) < *location) *location = static_cast<int>(f.vref);
      }
      replace_made(t, at, name.size(), token3(letter, v));
      if (!fits(t)) return EQUATION_TEXT_TOO_LONG;
    }
    // Marks the name as done; without it the outer loop would pick the same name forever.
    length[static_cast<size_t>(v)] = 0;
  }
  return 0;
}

// cross($001,$002) becomes cross($001$002); the operands can still be told apart because each
// token is exactly four characters wide.
void remove_blanks(EquationText& t) {
  std::string s, m;
  for (size_t k = 0; k < t.s.size(); ++k)
    if (t.s[k] != ' ' && t.s[k] != ',') {
      s += t.s[k];
      m += t.made[k];
    }
  t.s = s;
  t.made = m;
}

// The marks need no change, as a name keeps its length. Run before the names are tokens, this
// would also alter capitals inside variable names.
void lowercase_function_names(EquationText& t) {
  for (const char* f : kFunctions) {
    const std::string u = upper(f);
    for (size_t at = t.s.find(u); at != std::string::npos; at = t.s.find(u, at + 1)) t.s.replace(at, u.size(), f);
  }
}

// Returns the index of the last character taken, not the one after it, so callers add 1. For
// "1.5e-3+2" from 0 the result is 5; where no number starts, it is position - 1.
int skip_number(const std::string& text, int length, int position) {
  int p = position;
  const int n = std::min<int>(length, static_cast<int>(text.size()));
  while (p < n) {
    const char c = text[static_cast<size_t>(p)];
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      ++p;
    } else if (c == 'E' || c == 'e') {
      ++p;
      if (p < n && (text[static_cast<size_t>(p)] == '+' || text[static_cast<size_t>(p)] == '-')) ++p;
      for (int k = 0; k < 3 && p < n && std::isdigit(static_cast<unsigned char>(text[static_cast<size_t>(p)])); ++k)
        ++p;
    } else {
      break;
    }
  }
  return p - 1;
}

// One pass that classifies characters and counts operators and operands. Parentheses are stepped
// over without being paired, and a leading minus counts as an operator.
int check_equation_syntax(const EquationText& t, int* subscript) {
  const std::string& s = t.s;
  const size_t n = s.size();
  const int len = static_cast<int>(n);
  int operators = 0, operands = 0;
  *subscript = 0;
  size_t p = 0;
  while (p < n) {
    const char c = s[p];
    if (c == '(' || c == ')' || c == '}') {
      ++p;
    } else if (c == '{') {
      // The step number in braces is skipped without counting as an operand, since it belongs to
      // the token before it.
      if (p + 1 < n && std::isdigit(static_cast<unsigned char>(s[p + 1])))
        p = static_cast<size_t>(skip_number(s, len, static_cast<int>(p + 1)) + 1);
      else ++p;
    } else if (c == '[') {
      if (p + 2 < n && std::strchr("xXyYzZ", s[p + 1]) && s[p + 2] == ']') {
        p += 3;
      } else {
        if (p + 1 >= n || !std::isdigit(static_cast<unsigned char>(s[p + 1]))) return -1;
        // For "[12]" starting at 0, skip_number gives 2, so end is 3 and must hold the closing
        // bracket.
        const size_t end = static_cast<size_t>(skip_number(s, len, static_cast<int>(p + 1)) + 1);
        if (end >= n || s[end] != ']') return -1;
        *subscript = 1;
        p = end + 1;
      }
    } else if (std::strchr("$#@!", c)) {
      // Only the rewriting makes tokens: one the user typed is no variable.
      if (t.made[p] != '1' || !digits(s, p + 1, 3)) return -1;
      p += 4;
      ++operands;
    } else if (std::strchr("-+^*/", c)) {
      ++operators;
      ++p;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      p = static_cast<size_t>(skip_number(s, len, static_cast<int>(p)) + 1);
      ++operands;
    } else {
      bool found = false;
      // log10 is tried before log; otherwise the 10 would be left over and counted as a number.
      for (const char* f : kCheckOrder) {
        if (starts_with(s, p, f) || starts_with(s, p, upper(f).c_str())) {
          ++operators;
          p += std::strlen(f);
          found = true;
          break;
        }
      }
      if (!found) return -1;
    }
  }
  // Two tokens side by side with no operator fail, and so does "cos()", an operator without an
  // operand. An empty text has neither and passes.
  if ((operands > 1 && operators == 0) || (operators > 0 && operands == 0)) return -1;
  return 1;
}

// A repeated pair shares its slot: the first scalar reference takes C000, the same variable and
// step again gives C000, and another step gives C001. Row 2 of the table is not written here. When
// the table is full, *token is left as it was.
int make_time_slot_token(int kind, int variable, int step, std::string* token) {
  const int table = kind == SCALAR ? TIME_SLOTS_SCALAR : kind == VECTOR ? TIME_SLOTS_VECTOR : TIME_SLOTS_CONSTANT;
  time_slot_table& tab = equation_state.time_slots[static_cast<size_t>(table)];
  int32_t& count = equation_state.time_slot_counts[static_cast<size_t>(table)];
  int slot = 0;
  while (slot < count && !(tab[0][static_cast<size_t>(slot)] == variable && tab[1][static_cast<size_t>(slot)] == step))
    ++slot;
  if (slot == count) {
    if (count >= EQUATION_TIME_SLOTS) return -1;
    ++count;
  }
  tab[0][static_cast<size_t>(slot)] = variable;
  tab[1][static_cast<size_t>(slot)] = step;
  *token = token3(kind == SCALAR ? 'C' : kind == VECTOR ? 'D' : 'B', slot);
  return slot;
}

// Each pass turns the first brace reference and its token into one slot token, so "#012{3}" may
// become C000. The braces go with it, which is what ends the loop.
int resolve_time_references(EquationText& t) {
  for (;;) {
    const size_t b = t.s.find('{');
    if (b == std::string::npos) return 1;
    const size_t e = t.s.find('}', b);
    if (e == std::string::npos) return -1;
    // The brace must directly follow a made token, so the letter is expected four places back.
    // This also keeps b - 4 from wrapping below zero.
    if (b < 4 || t.made[b - 4] != '1' || !digits(t.s, b - 3, 3)) return -1;
    int kind;
    // The digits of a written-out PI are marked as made too; with a brace behind them they get
    // this far and fall to the default.
    switch (t.s[b - 4]) {
      case '!': return 25;
      case '@': kind = CONSTANT; break;
      case '#': kind = SCALAR; break;
      case '$': kind = VECTOR; break;
      default: return -1;
    }
    const int v = std::stoi(t.s.substr(b - 3, 3));
    // A step of more than six digits is no step of any time set.
    if (e == b + 1 || e - b - 1 > 6 || !digits(t.s, b + 1, e - b - 1)) return 26;
    // Steps count from 0: with 10 steps, 9 is the last one accepted. The limit of six digits above
    // keeps stoi within int.
    const int step = std::stoi(t.s.substr(b + 1, e - b - 1));
    const TSET* ts = tset_of(geom_tset_ids[0]);
    if (ts == nullptr || ts->nsteps < 1 || step >= ts->nsteps) return 26;
    if (loaded_family().time_operands.current_step_only) {
      const float cur = get_tspan_cur_step(v, 0);
      if (std::fabs(static_cast<double>(step) - static_cast<double>(cur)) > 0.001) return 24;
    }
    const FVAR* f = var_entry(v);
    if (f == nullptr || f->origin == ORIGIN_COMPUTED) return 27;
    std::string token;
    // Taken after all checks, so a refused reference uses no slot; slots of references resolved
    // before it stay taken.
    if (make_time_slot_token(kind, v, step, &token) < 0) return 26;
    // No length test is needed: at least seven characters shrink to four.
    replace_made(t, b - 4, e - (b - 4) + 1, token);
  }
}

// *last is inclusive: "bc" in "abcd" gives 1 and 2. An empty name counts as not found.
void find_substring(const std::string& text, const std::string& name, int* first, int* last) {
  const size_t at = name.empty() ? std::string::npos : text.find(name);
  *first = at == std::string::npos ? -1 : static_cast<int>(at);
  *last = at == std::string::npos ? -1 : static_cast<int>(at + name.size()) - 1;
}

// Unlike find_substring, an empty search string is found at 0.
int find_string_index(const std::string& text, const std::string& what) {
  const size_t at = text.find(what);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

// Takes the inclusive pair that find_substring gives. The caller must rule out -1 first, as it
// would turn into a huge position and make replace throw.
void replace_substring(std::string& text, const std::string& token, int first, int last) {
  text.replace(static_cast<size_t>(first), static_cast<size_t>(last - first + 1), token);
}

}  // namespace varnix
