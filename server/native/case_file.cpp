// The case file of the native format: its lines, its sections and the tables they fill.
// Its divisions, in file order; keep them, and put new code in the division it belongs
// to:
//   1. Keywords, number conversions, the reset, and the range and end-of-file checks.
//   2. Lines and sections: reading and splitting a line, reading a section, FORMAT.
//   3. TIME: the time sets and their lists.
//   4. GEOMETRY: the model and measured geometry patterns.
//   5. VARIABLE: the variable lines, complex variables and constants.
//   6. FILE: the file sets.
//   7. The whole file: readvarnix_casefile and reload_casefile_time.
#include "server/native/case_file.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/native/data_files.h"
#include "server/native/dataset_files.h"
#include "server/native/file_sets.h"
#include "server/native/measured_matching.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/span_setup.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

// An empty string means that the case file has not named that file; hand_geometry_series takes a
// non-empty measured pattern as the sign that measured geometry exists.
char model_geom_pattern[PATH_CAP] = {};
char meas_geom_pattern[PATH_CAP] = {};
char match_file_name[PATH_CAP] = {};
// Holds the lines as read, comment and blank lines included, until free_desclines; every section
// pass appends its lines again, because each pass rewinds the file.
std::vector<std::string> case_desclines;
// The texts point into the line buffer given to split_case_line, so they hold only until that
// buffer is read into again or goes out of scope.
std::vector<LineWord> line_words;

namespace {

inline constexpr int CASE_LINE_CAP = 255;  // 254 characters and the terminating zero
inline constexpr int DESC_CAP = 80;        // descriptions keep at most 79 characters

// Says which list a line without a keyword goes on with. Long lists run over several lines, and
// the continuation lines carry nothing but numbers.
enum ListKind { LIST_NONE = 0, LIST_FNAME_NUMS = 1, LIST_TIMES = 2 };

// The state that carries from line to line (and from read to read).
struct TimeInHand {
  // Keyword lines that come before any "time set" line apply to set 1.
  int tset = 1;
  int list = LIST_NONE;
  int count = 0;
};
// Position inside the file set being filled: step_count is the number of its steps already
// assigned, fname_index the file name number that the next steps will carry.
struct FileInHand {
  int step_count = 0;
  int fname_index = 0;
};
// A constant whose values may run over several lines. The array may be longer than needed, so
// expected, not its size, tells how many entries count. For a complex constant the first half is
// real and the second half imaginary.
struct ConstInHand {
  bool incomplete = false;
  Array1<float> values;
  int collected = 0;
  int expected = 0;
  int per_step = 0;
  bool complex = false;
  int side = 0;
  int location = PER_CASE;
  int tset = 0;
  float freq = 0.0f;
  char desc[DESC_CAP] = {};
  char given_desc[DESC_CAP] = {};
};

// Per time set, what the TIME section being read gave it: whether it named its number
// of steps, and how many time values it stored. Checked when the section ends, so that
// no one reads the times of steps the file left out.
struct TimesGiven {
  bool steps = false;
  int values = 0;
};
std::array<TimesGiven, MAX_SETS> times_given;

TimeInHand time_hand;
FileInHand file_hand;
ConstInHand const_hand;
// True when the line had a colon; line_words[0] is then the whole text before it, blanks included,
// as in "number of steps".
bool has_keyword = false;

// Indexed by the section number passed to read_case_sect, so the order must agree with the SECT_
// constants.
const char* kSectionNames[] = {"FORMAT", "GEOMETRY", "VARIABLE", "TIME", "FILE"};

// The keyword of the line begins with k.
bool kw(const char* k) {
  // A prefix match that respects case, so text after k in the keyword is accepted. A line without
  // a colon matches no keyword.
  return has_keyword && !line_words.empty() && std::strncmp(line_words[0].text, k, std::strlen(k)) == 0;
}

// Index of the first field: 1 after a keyword, 0 on a line that is all fields.
int first_word() { return has_keyword ? 1 : 0; }
int word_count() { return static_cast<int>(line_words.size()); }
// Gives nullptr past the last word, which the number conversions below answer with false; callers
// can therefore test for a missing field and a bad one together.
const char* word(int i) { return i < word_count() ? line_words[static_cast<size_t>(i)].text : nullptr; }

// "%d" at the start of the word; false when it does not begin so (or overflows an int).
bool conv_int(const char* w, int* out) {
  // Text after the digits is ignored, so "12ab" gives 12. On false *out keeps its old value.
  if (w == nullptr) return false;
  const char* p = w;
  if (*p == '+' || *p == '-') ++p;
  // This test is needed because strtol reports 0 without an error for a word that holds no number.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  errno = 0;
  long v = std::strtol(w, nullptr, 10);
  // errno catches what overflows a long; the two comparisons catch what fits a long but not an int
  // on platforms where long is wider.
  if (errno != 0 || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// "%g" at the start of the word.
bool conv_float(const char* w, float* out) {
  if (w == nullptr || *w == '\0') return false;
  char* end = nullptr;
  float v = std::strtof(w, &end);
  // strtof leaves end at the start when it converted nothing, which is how a word is told from a
  // genuine 0.
  if (end == w) return false;
  *out = v;
  return true;
}

// Decides whether a line without a keyword continues a list. With signs, ".5" and "-2" count as
// well, as time values and constants need; file name numbers must begin with a digit.
bool starts_number(const char* w, bool signs) {
  if (w == nullptr) return false;
  unsigned char c = static_cast<unsigned char>(w[0]);
  return std::isdigit(c) || (signs && (c == '.' || c == '-' || c == '+'));
}

// Cuts src to cap - 1 characters and terminates the result in either case.
void copy_cut(char* dst, int cap, const char* src) { std::snprintf(dst, static_cast<size_t>(cap), "%s", src); }

}  // namespace

// Besides the tables, the state carried from line to line must go, or a list or constant left open
// by one read would be continued by the next.
void case_file_reset() {
  model_geom_pattern[0] = meas_geom_pattern[0] = match_file_name[0] = '\0';
  free_desclines();
  free_line_words();
  time_hand = TimeInHand{};
  times_given.fill(TimesGiven{});
  file_hand = FileInHand{};
  const_hand = ConstInHand{};
  has_keyword = false;
}

// Swapping with an empty vector gives the memory back; clear() would keep the capacity.
void free_desclines() { std::vector<std::string>().swap(case_desclines); }
void free_line_words() { std::vector<LineWord>().swap(line_words); }

// Both ends belong to the range. Returns 0 when the value is inside, else reports the error and
// returns its number.
int invalid_range_int(int value, int low, int high, const char* what) {
  if (value >= low && value <= high) return 0;
  VARNIX_ERRORF(ERR_INVALID_OPTION, "%s value %d not in range [%d,%d]", what, value, low, high);
  return ERR_INVALID_OPTION;
}

// conversion is the result of a scanf call, where -1 is the end of the file. Any other result
// returns the error_state in force, so an error raised earlier still reaches the caller.
int scan_is_eof(int conversion) {
  if (conversion == -1) {
    VARNIX_ERROR(ERR_TIME_ORDER, "Unexpected EOF encountered");
    return ERR_TIME_ORDER;
  }
  return error_state;
}

// Returns 1 with a line that is not a comment, -3 at the end of the file, -1 on a read error or
// when memory runs out. A physical line longer than the buffer arrives in pieces, each treated as
// a line of its own. The line may come back empty.
int read_case_line(std::FILE* f, char* line, int* length) {
  for (;;) {
    if (std::fgets(line, CASE_LINE_CAP, f) == nullptr) return std::feof(f) ? -3 : -1;
    try {
      if (case_desclines.size() == case_desclines.capacity()) case_desclines.reserve(case_desclines.size() + 10);
      std::string rec(line);
      // The stored copy loses its line ends but keeps its blanks and comments; a line of line ends
      // alone is stored as an empty string, so the count of lines stays right.
      size_t b = rec.find_first_not_of("\r\n");
      size_t e = rec.find_last_not_of("\r\n");
      case_desclines.push_back(b == std::string::npos ? std::string() : rec.substr(b, e - b + 1));
    } catch (const std::bad_alloc&) {
      free_desclines();
      VARNIX_ERROR(ERR_MEMORY, "D2REALLOC(rows) memory reallocation failed.");
      return -1;
    }
    if (is_comment_line(line)) continue;
    // The cut comes before the trim, so that the blanks in front of a trailing comment are removed
    // too.
    cut_at_chars(line, "#");
    *length = trim_space(line, line);
    return 1;
  }
}

// Splits in place: terminating zeros are written into the line and the words point into it,
// without copies. "time set: 1 flow" gives the keyword "time set" and the words "1" and "flow". An
// empty line gives no words. Returns 1, or -1 when memory runs out.
int split_case_line(char* line, int length) {
  line_words.clear();
  has_keyword = false;
  char* p = line;
  char* end = line + length;
  try {
    // The first colon ends the keyword; later ones stay part of their words. Blanks before it stay
    // in the keyword, which is why a keyword can consist of several words.
    char* colon = static_cast<char*>(std::memchr(line, ':', static_cast<size_t>(length)));
    if (colon != nullptr) {
      *colon = '\0';
      line_words.push_back({line, static_cast<int>(colon - line)});
      has_keyword = true;
      p = colon + 1;
    }
    while (p < end) {
      while (p < end && std::isspace(static_cast<unsigned char>(*p))) *p++ = '\0';
      if (p >= end) break;
      char* start = p;
      while (p < end && !std::isspace(static_cast<unsigned char>(*p))) ++p;
      line_words.push_back({start, static_cast<int>(p - start)});
      // The blank after the word becomes its terminator. The last word has no such blank and ends
      // at the line's own zero.
      if (p < end) *p++ = '\0';
    }
  } catch (const std::bad_alloc&) {
    free_line_words();
    VARNIX_ERROR(ERR_MEMORY, "D1REALLOC memory reallocation failed.");
    return -1;
  }
  return 1;
}

// Finds the section by name, then gives each further line to the section's handler until a line
// begins with a capital letter, which is taken as the next section's heading. Returns 1 there, -3
// at the end of the file (the section was the last one, or is absent) and -1 on failure.
int read_case_sect(std::FILE* f, int section) {
  // Each section is searched from the top, so the sections may stand in any order in the file
  // while the caller picks the order in which they are read.
  en_rewind(f);
  bool found = false;
  const char* name = kSectionNames[section];
  size_t nlen = std::strlen(name);
  char line[CASE_LINE_CAP];
  for (;;) {
    int len = 0;
    int r = read_case_line(f, line, &len);
    if (r != 1) return r;
    if (split_case_line(line, len) < 0) return -1;
    if (line_words.empty()) continue;
    const char* item = line_words[0].text;
    if (!found) {
      if (std::strncmp(item, name, nlen) == 0) found = true;
      continue;
    }
    // This makes lower case part of the format: a keyword inside a section must not begin with a
    // capital, or the section ends at it.
    if (std::isupper(static_cast<unsigned char>(item[0]))) return 1;
    int s = 1;
    switch (section) {
      case SECT_FORMAT: s = set_case_form_sect(); break;
      case SECT_GEOMETRY: s = set_case_geom_sect(); break;
      case SECT_VARIABLE: s = set_case_vari_sect(); break;
      case SECT_TIME: s = set_case_time_sect(); break;
      case SECT_FILE: s = set_case_file_sect(); break;
      default: break;
    }
    if (s == -1) return -1;
  }
}

// Accepts lines of the form "type: varnix", with an optional further word "cobalt" that switches
// that format on. Any other line in the section fails the read.
int set_case_form_sect() {
  if (!kw("type")) {
    VARNIX_ERROR(ERR_INVALID_TYPE, "Invalid 1st keyword in FORMAT section of case file");
    return -1;
  }
  const char* w = word(first_word());
  if (w == nullptr || std::strncmp(w, "varnix", 6) != 0) {
    VARNIX_ERROR(ERR_INVALID_OPTION, "Invalid type in FORMAT section of case file");
    return -1;
  }
  const char* w2 = word(first_word() + 1);
  if (w2 != nullptr && std::strncmp(w2, "cobalt", 6) == 0) set_cobalt_format(1);
  return 1;
}

namespace {

// Stores the line's words from index `from` into the list in hand; entries past the
// room made for the steps are refused.
int store_time_list(int from) {
  // time_hand.count carries over between calls, so a continuation line goes on where the last one
  // stopped: after a first line of 4 numbers, the next line's first number goes into entry 4.
  TSET* ts = tset_of(time_hand.tset);
  for (int i = from; i < word_count(); ++i) {
    if (time_hand.list == LIST_FNAME_NUMS) {
      int v = 0;
      if (!conv_int(word(i), &v)) {
        VARNIX_ERROR(7, "Invalid filename number in TIME section of case file");
        return -1;
      }
      // The room here is the size of the array that was allocated for the numbers, and a missing
      // time set counts as full.
      if (ts == nullptr || time_hand.count >= static_cast<int>(ts->fname_nums.size())) {
        VARNIX_ERRORF(ERR_TIME_ORDER, "More filename numbers than the %d steps of time set %d",
                      ts != nullptr ? ts->nsteps : 0, time_hand.tset);
        return -1;
      }
      ts->fname_nums[static_cast<size_t>(time_hand.count++)] = v;
    } else {
      float v = 0.0f;
      if (!conv_float(word(i), &v)) {
        VARNIX_ERROR(7, "Invalid time_value in TIME section of case file");
        return -1;
      }
      // The room is the smaller of the step count and the array's size, since the two can differ:
      // with 5 steps and an array of 8 a sixth value is refused. Without a time set the room is 0,
      // so ts is not null once the test below is passed.
      int room = ts != nullptr
                     ? (ts->nsteps < static_cast<int>(ts->sim_times.size()) ? ts->nsteps
                                                                            : static_cast<int>(ts->sim_times.size()))
                     : 0;
      if (time_hand.count >= room) {
        VARNIX_ERRORF(ERR_TIME_ORDER, "More time values than the %d steps of time set %d",
                      ts != nullptr ? ts->nsteps : 0, time_hand.tset);
        return -1;
      }
      ts->sim_times[static_cast<size_t>(time_hand.count++)] = v;
      // Recorded after each value, so that read_time_sect can compare the final count with the
      // steps.
      times_given[static_cast<size_t>(time_hand.tset)].values = time_hand.count;
    }
  }
  return 1;
}

// The integer word of a TIME keyword line, range-checked; false after a report.
bool time_int(int lo, int hi, const char* conv_msg, const char* what, int* out) {
  // A missing word and a bad one both get conv_msg; a number outside lo to hi is reported by
  // invalid_range_int under the name in what.
  if (!conv_int(word(first_word()), out)) {
    VARNIX_ERROR(7, conv_msg);
    return false;
  }
  return invalid_range_int(*out, lo, hi, what) == 0;
}

}  // namespace

int set_case_time_sect() {
  const int w0 = first_word();
  // The set in hand as left by the last "time set" line; the null tests below cover a set that
  // does not exist.
  TSET* ts = tset_of(time_hand.tset);
  if (kw("time set")) {
    int id = 0;
    if (!conv_int(word(w0), &id)) {
      VARNIX_ERROR(7, "Invalid time_set_id in TIME section of case file");
      return -1;
    }
    if (id < 1) {
      VARNIX_ERROR(ERR_TIME_ORDER, "Invalid time_set id < 1");
      return -1;
    }
    if (alloc_init_tsets(id, TSET_DATA) != 0) return -1;
    // A set that is named again in the same section starts its count afresh.
    times_given[static_cast<size_t>(id)] = TimesGiven{};
    time_hand.tset = id;
    time_hand.list = LIST_NONE;
    time_hand.count = 0;
    // Looked up again, because ts above belongs to the set that was in hand before this line.
    ts = tset_of(id);
    if (ts != nullptr && word(w0 + 1) != nullptr) {
      // The label is optional and a single word; own_label marks that the case file supplied it.
      copy_cut(ts->label, sizeof ts->label, word(w0 + 1));
      ts->own_label = 1;
    }
    return 1;
  }
  if (kw("number of steps")) {
    int n = 0;
    if (!time_int(1, 65535, "Invalid number_of_time_steps in TIME section of case file", "Time set n_steps", &n))
      return -1;
    if (ts == nullptr) {
      VARNIX_ERRORF(ERR_TIME_ORDER, "Invalid time_set id %d.  Valid range [1,%d]", time_hand.tset, MAX_SETS - 1);
      return -1;
    }
    // Must be known before "time values", which allocates and limits its list by nsteps.
    ts->nsteps = n;
    times_given[static_cast<size_t>(time_hand.tset)].steps = true;
    return 1;
  }
  if (kw("filename start number") || kw("filename increment")) {
    bool start = kw("filename start number");
    int n = 0;
    if (!time_int(0, 65535,
                  start ? "Invalid beginning_time_step in TIME section of case file"
                        : "Invalid time filename increment in TIME section of case file",
                  start ? "Time set fname_beg" : "Time set fname_inc", &n))
      return -1;
    if (ts == nullptr) {
      VARNIX_ERRORF(ERR_TIME_ORDER, "Invalid time_set id %d.  Valid range [1,%d]", time_hand.tset, MAX_SETS - 1);
      return -1;
    }
    (start ? ts->fname_start : ts->fname_incr) = n;
    return 1;
  }
  // Starts a new list: the count goes back to 0 before the numbers on this same line are stored,
  // and lines of bare numbers may follow.
  if (kw("filename numbers")) {
    time_hand.list = LIST_FNAME_NUMS;
    time_hand.count = 0;
    if (alloc_fname_nums(time_hand.tset) != 0) return -1;
    return store_time_list(w0);
  }
  if (!has_keyword && time_hand.list == LIST_FNAME_NUMS && starts_number(word(0), false)) return store_time_list(0);
  // Compared as a whole, unlike the prefix matches above, so the keyword must end directly at the
  // colon.
  if (has_keyword && std::strcmp(line_words[0].text, "time values") == 0) {
    time_hand.list = LIST_TIMES;
    time_hand.count = 0;
    // A second list for the same set replaces the first one's count instead of adding to it.
    times_given[static_cast<size_t>(time_hand.tset)].values = 0;
    if (ts == nullptr || alloc_sim_times(time_hand.tset, ts->nsteps) != 0) return -1;
    return store_time_list(w0);
  }
  if (!has_keyword && time_hand.list == LIST_TIMES && starts_number(word(0), true)) return store_time_list(0);
  VARNIX_ERROR(ERR_INVALID_TYPE, "Invalid 1st keyword in TIME section of case file");
  return -1;
}

// The fields of a geometry line are an optional time set, an optional file set, the file name
// pattern and an optional "change_coords_only". The measured line uses index 1 of the per-side
// tables, the model line index 0.
int set_case_geom_sect() {
  const bool model = kw("model");
  const bool measured = !model && kw("measured");
  if (model || measured) {
    const int s = model ? 0 : 1;
    int i = first_word();
    int id = 0;
    bool have_id = false;
    // A number is a time set only when another word follows it: "model: 1 geo.***" gives set 1 and
    // the pattern "geo.***", while "model: 12" names a file "12".
    if (word_count() - i >= 2 && conv_int(word(i), &id)) {
      if (id < 1 || id > MAX_SETS - 1) {
        VARNIX_ERRORF(ERR_TIME_ORDER, "Invalid time_set id %d.  Valid range [1,%d]", id, MAX_SETS - 1);
        return -1;
      }
      geom_tset_ids[s] = id;
      if (Tym.max_id < id) Tym.max_id = id;
      have_id = true;
      ++i;
    }
    // Without a number of its own the measured geometry follows the model's time set as it stands
    // now, so the model line has to come first for its number to be used.
    if (measured && !have_id) geom_tset_ids[1] = geom_tset_ids[0];
    if (word(i) != nullptr) {
      // Three outcomes: 0 means the word was a file set, now in cur_fset_id; -1 means it was not
      // one and is left to be the file name; anything else is an error number to report.
      int r = read_tfile_set_id(word(i), geom_tset_ids[s]);
      if (r == 0) {
        geom_fset_ids[s] = cur_fset_id;
        ++i;
      } else if (r != -1) {
        VARNIX_ERROR(r, model ? "Invalid model geometry file_set #" : "Invalid measured geometry file_set #");
        return -1;
      }
    }
    if (word(i) == nullptr) {
      VARNIX_ERROR(ERR_TIME_ORDER, "Abort case file read");
      return -1;
    }
    char* pattern = model ? model_geom_pattern : meas_geom_pattern;
    std::memset(pattern, 0, PATH_CAP);
    copy_cut(pattern, PATH_CAP, word(i));
    ++i;
    int& change = model ? Geom_change : Meas_change;
    if (word(i) != nullptr && std::strncmp(word(i), "change_coords_only", 18) == 0) change = COORD_CHANGE;
    // A '*' in the name means a file per step. Without a statement to the contrary the
    // connectivity is then taken to change too; a change kind set before, such as coordinates
    // only, is kept.
    if (change == NO_CHANGE && std::strchr(pattern, '*') != nullptr) change = CONN_CHANGE;
    return 1;
  }
  if (kw("match")) {
    const char* w = word(first_word());
    if (w == nullptr) {
      VARNIX_ERROR(ERR_TIME_ORDER, "Abort case file read");
      return -1;
    }
    std::memset(match_file_name, 0, PATH_CAP);
    copy_cut(match_file_name, PATH_CAP, w);
    return 1;
  }
  VARNIX_ERROR(ERR_INVALID_TYPE, "Invalid 1st keyword in GEOMETRY section of case file");
  return -1;
}

// Reads word w as the frequency. Callers test for a negative result, which marks a failure;
// otherwise error_state is returned. "UNDEFINED" is accepted and also alters the description, so
// callers must copy the description after this call.
int get_complex_frequency(int w, float* frequency, char* description) {
  const char* text = word(w);
  if (text == nullptr) {
    VARNIX_ERROR(7, "Invalid complex frequency in VARIABLE section of case file");
    return -1;
  }
  if (std::strncmp(text, "UNDEFINED", 9) == 0) {
    *frequency = undef_value;
    // 69 characters, the ending's 10 and the terminating zero make 80, exactly DESC_CAP, which the
    // description buffer must hold.
    std::string d = std::string(description).substr(0, 69) + "_<f=UNDEF>";
    std::memcpy(description, d.c_str(), d.size() + 1);
    return error_state;
  }
  if (!conv_float(text, frequency)) {
    VARNIX_ERROR(7, "Invalid complex frequency in VARIABLE section of case file");
    return -1;
  }
  return error_state;
}

namespace {

// One variable line taken apart, in the form register_line needs; finish_constant builds the same
// from a constant gathered over several lines.
struct VarLine {
  int type = SCALAR;
  bool complex = false;
  int ncomp = 0;
  int location = PER_NODE;
  // 0 for the model, 1 for the measured data; also the index into the per-side tables.
  int side = 0;
  int tset = 0;
  int fset = 0;
  float freq = 0.0f;
  char desc[DESC_CAP] = {};        // as registered (with the UNDEF ending)
  char given_desc[DESC_CAP] = {};  // as written
  char fname[PATH_CAP] = {};
  char iname[PATH_CAP] = {};
};

// The modulus or argument variable of complex variable v.
int add_complex_part(int v, const VarLine& l, int part) {
  char name[DESC_CAP];
  // Keeps room for the four-character ending: a description of 79 characters is cut to 75, and 75
  // + 4 + the zero fill the 80 bytes. Up to 74 characters nothing is cut.
  std::snprintf(name, sizeof name, "%.*s%s", std::strlen(l.given_desc) > 74 ? 75 : 79, l.given_desc,
                part == 1 ? "_mod" : "_arg");
  int m = vars_new_slot(0, 0);
  if (m < 0) return -1;
  FVAR& f = *Vars[static_cast<size_t>(m)];
  FVAR& src = *Vars[static_cast<size_t>(v)];
  // A complex vector gives vector parts; all other types give scalar ones, and the matching
  // counter follows that choice.
  f.type = src.type == VECTOR ? VECTOR : SCALAR;
  if (f.type == VECTOR) {
    ++Vsum.numcmpvec;
  } else {
    ++Vsum.numcmpsca;
  }
  f.cplx_part = part;
  // The new variable gets no file here; it refers to the complex variable it is derived from, and
  // its time set is composed from that one's below.
  f.cplx_src = v;
  f.defined = 1;
  f.active = 0;
  f.origin = ORIGIN_PENDING;
  f.vref = src.vref;
  copy_cut(f.name, sizeof f.name, name);
  if (compose_var_tset(0, 1, &v, m) != 0) {
    VARNIX_ERROR(error_state != 0 ? error_state : ERR_INVALID_ARGUMENT, "Composing variable time set");
    return -1;
  }
  return 1;
}

// Enters the line's variable, and for a complex one three more: modulus, argument and a constant
// holding the frequency. For a constant, nvals counts real and imaginary values together; other
// types pass 0 and no values. Returns 1 or -1.
int register_line(VarLine& l, int nvals, const float* vals, int per_step) {
  IMAG_DESC imag;
  const IMAG_DESC* ip = nullptr;
  if (l.complex) {
    imag.freq = l.freq;
    if (l.type == CONSTANT) {
      // The imaginary values follow all the real ones: with 5 steps nvals is 10, and the imaginary
      // half starts at vals + 5.
      imag.nsteps = per_step;
      imag.nvals = nvals / 2;
      imag.vals = vals + nvals / 2;
    } else {
      copy_cut(imag.fname, sizeof imag.fname, l.iname);
    }
    ip = &imag;
  }
  int origin = l.side ? ORIGIN_MEASURED : ORIGIN_MODEL;
  int rvals = l.complex ? nvals / 2 : nvals;
  int v = vars_merge_file(l.type, l.desc, origin, l.location, l.tset, l.fset, l.type == CONSTANT ? nullptr : l.fname,
                          per_step, rvals, l.type == CONSTANT ? vals : nullptr, ip, 0, 0, l.ncomp);
  if (v < 0) return -1;
  if (FVAR* f = var_entry(v); f != nullptr && l.complex) f->side(l.side).freq = l.freq;
  if (!l.complex) return 1;
  // The parts refer to v by its index, so they can be made only after v has been registered.
  if (add_complex_part(v, l, 1) < 0 || add_complex_part(v, l, 2) < 0) return -1;
  char fname[DESC_CAP];
  // The five-character ending needs one more byte than "_mod": 74 + 5 + the zero make 80.
  std::snprintf(fname, sizeof fname, "%.*s_freq", std::strlen(l.given_desc) > 74 ? 74 : 79, l.given_desc);
  float fv = l.freq;
  int c = vars_merge_file(CONSTANT, fname, origin, PER_CASE, l.tset, l.fset, nullptr, 1, 1, &fv, nullptr, 0, v, 0);
  return c < 0 ? -1 : 1;
}

// The words of the line that began the constant may be long overwritten, so its description, time
// set and frequency come from the copies in const_hand.
int finish_constant() {
  VarLine l;
  l.type = CONSTANT;
  l.complex = const_hand.complex;
  l.location = const_hand.location;
  l.side = const_hand.side;
  l.tset = const_hand.tset;
  l.freq = const_hand.freq;
  copy_cut(l.desc, DESC_CAP, const_hand.desc);
  copy_cut(l.given_desc, DESC_CAP, const_hand.given_desc);
  // Cleared before registering, so that a following line of bare numbers is not taken for more
  // values, whether or not the registration succeeds.
  const_hand.incomplete = false;
  return register_line(l, const_hand.expected, const_hand.values.data(), const_hand.per_step);
}

// Takes the words from index from up to, but not including, upto. from is 0 on a continuation
// line, where there is no keyword, and that selects the message.
int append_constant_values(int from, int upto) {
  for (int i = from; i < upto; ++i) {
    float v = 0.0f;
    if (!conv_float(word(i), &v)) {
      VARNIX_ERROR(7, from == 0 ? "Invalid constant value in VARIABLE section of case file"
                                : "Invalid (n) const variable value in case file");
      return -1;
    }
    // Tested before the store: the array is allocated for at least expected values, and this keeps
    // the index inside it.
    if (const_hand.collected >= const_hand.expected) {
      VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "More than %d constant values in case file", const_hand.expected);
      return -1;
    }
    const_hand.values[static_cast<size_t>(const_hand.collected++)] = v;
  }
  return 1;
}

struct TypeRow {
  const char* prefix;
  int type;
  bool complex;
  // Components of a tensor, 6 when symmetric and 9 when not; 0 for the types that need no such
  // count.
  int ncomp;
};
const TypeRow kTypes[] = {
    {"constant", CONSTANT, false, 0},
    {"scalar", SCALAR, false, 0},
    {"vector", VECTOR, false, 0},
    {"tensor symm", TENSOR, false, 6},
    {"tensor asym", TENSOR, false, 9},
    {"complex scalar", SCALAR, true, 0},
    {"complex vector", VECTOR, true, 0},
    {"complex tensor symm", TENSOR, true, 6},
    {"complex tensor asym", TENSOR, true, 9},
    {"complex constant", CONSTANT, true, 0},
};
struct LocRow {
  const char* prefix;
  int location;
  int side;
};
// The first match wins, so "per element node" must stand before "per element", which is a prefix
// of it.
const LocRow kLocs[] = {
    {"per case", PER_CASE, 0},         {"per measured case", PER_CASE, 1}, {"per node", PER_NODE, 0},
    {"per element node", PER_ENOD, 0}, {"per element", PER_ELEM, 0},       {"per measured node", PER_NODE, 1},
};

}  // namespace

// A line is either more numbers for an unfinished constant or a new variable. The latter reads
// "type per place: [time set] [file set] description ...", then values for a constant or file
// names for the rest; a complex variable ends with its frequency.
int set_case_vari_sect() {
  if (const_hand.incomplete && !has_keyword && starts_number(word(0), true)) {
    if (append_constant_values(0, word_count()) < 0) return -1;
    if (const_hand.collected < const_hand.expected) return 1;
    return finish_constant();
  }
  // Any other line ends the constant in hand; one still short of values is dropped without being
  // registered.
  const_hand.incomplete = false;

  const char* key = has_keyword ? line_words[0].text : (word_count() > 0 ? word(0) : "");
  VarLine l;
  const TypeRow* tr = nullptr;
  for (const TypeRow& t : kTypes)
    if (std::strncmp(key, t.prefix, std::strlen(t.prefix)) == 0) {
      tr = &t;
      break;
    }
  if (tr == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_TYPE, "Invalid var-type in VARIABLE section of casefile:\n%s", key);
    return -1;
  }
  l.type = tr->type;
  l.complex = tr->complex;
  l.ncomp = tr->ncomp;
  // None of the type prefixes contains "per", so the first occurrence starts the place.
  const char* per = std::strstr(key, "per");
  const LocRow* lr = nullptr;
  if (per != nullptr)
    for (const LocRow& r : kLocs)
      if (std::strncmp(per, r.prefix, std::strlen(r.prefix)) == 0) {
        lr = &r;
        break;
      }
  if (lr == nullptr) {
    VARNIX_ERROR(ERR_INVALID_TYPE, "Unsupported variable reference in VARIABLE section of case file");
    return -1;
  }
  l.location = lr->location;
  l.side = lr->side;
  // The default is the time set of the geometry on the same side, which requires the GEOMETRY
  // section to have been read already.
  l.tset = geom_tset_ids[l.side];

  // A line without ":" is all type words; no field is left for it.
  int i = has_keyword ? 1 : word_count();
  int id = 0;
  if (conv_int(word(i), &id)) {
    if (id < 1) {
      VARNIX_ERRORF(ERR_TIME_ORDER, "Invalid time_set (%d) < 1", id);
      return -1;
    }
    if (id > MAX_SETS - 1) {
      VARNIX_ERRORF(ERR_TIME_ORDER, "Invalid time_set id %d.  Valid range [1,%d]", id, MAX_SETS - 1);
      return -1;
    }
    l.tset = id;
    if (Tym.max_id < id) Tym.max_id = id;
    ++i;
  }
  // A constant has no file, so it has no file set either, and this word is already its
  // description.
  if (l.type != CONSTANT && word(i) != nullptr) {
    int r = read_tfile_set_id(word(i), l.tset);
    if (r == 0) {
      l.fset = cur_fset_id;
      ++i;
    } else if (r != -1) {
      VARNIX_ERROR(r, "Invalid variable file_set #");
      return -1;
    }
  }
  if (word(i) == nullptr) {
    VARNIX_ERROR(ERR_TIME_ORDER, "Missing variable description in VARIABLE section of case file");
    return -1;
  }
  std::snprintf(l.given_desc, DESC_CAP, "%.79s", word(i));
  copy_cut(l.desc, DESC_CAP, l.given_desc);
  ++i;

  if (l.type == CONSTANT) {
    // On a complex constant the last word is the frequency and is not counted as a value.
    int n = word_count() - i - (l.complex ? 1 : 0);
    if (n < 0) n = 0;
    const TSET* ts = tset_of(l.tset);
    int nsteps = ts != nullptr ? ts->nsteps : 0;
    int expected, per_step;
    if (!l.complex) {
      // A single value holds for all steps; any other count means one value per step, and those
      // missing here come on the following lines. With 10 steps and 4 values on the line, 6 are
      // still awaited.
      expected = n == 1 ? 1 : nsteps;
      per_step = n == 1 ? 1 : nsteps;
    } else {
      // Real and imaginary values are counted together: two values make one pair for all steps,
      // otherwise 4 steps need 8 values.
      expected = n == 2 ? 2 : 2 * nsteps;
      per_step = n == 2 ? 1 : nsteps;
    }
    // Reached when the time set is absent or has no steps and the line does not give the one
    // value, or pair, that would do without them.
    if (expected <= 0) {
      VARNIX_ERROR(ERR_INVALID_ARGUMENT, "No constant values specified in case file.");
      return -1;
    }
    // Must come before the copies into const_hand, since an undefined frequency changes the
    // description.
    if (l.complex && get_complex_frequency(word_count() - 1, &l.freq, l.desc) < 0) return -1;
    // The array grows but is not shrunk, so a later, shorter constant reuses it.
    if (static_cast<int>(const_hand.values.size()) < expected &&
        D1REALLOC(const_hand.values, static_cast<size_t>(expected)) < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating T_SCAL for CONSTANT time values");
      return -1;
    }
    const_hand.collected = 0;
    const_hand.expected = expected;
    const_hand.per_step = per_step;
    const_hand.complex = l.complex;
    const_hand.side = l.side;
    const_hand.location = l.location;
    const_hand.tset = l.tset;
    const_hand.freq = l.freq;
    copy_cut(const_hand.desc, DESC_CAP, l.desc);
    copy_cut(const_hand.given_desc, DESC_CAP, l.given_desc);
    if (append_constant_values(i, i + n) < 0) return -1;
    if (const_hand.collected < expected) {
      const_hand.incomplete = true;
      return 1;
    }
    return finish_constant();
  }

  if (word(i) == nullptr) {
    VARNIX_ERROR(ERR_TIME_ORDER, "Missing variable file name in VARIABLE section of case file");
    return -1;
  }
  copy_cut(l.fname, PATH_CAP - 1, word(i++));
  if (l.complex) {
    if (word(i) == nullptr) {
      VARNIX_ERROR(ERR_TIME_ORDER, "Missing imaginary file name in VARIABLE section of case file");
      return -1;
    }
    copy_cut(l.iname, PATH_CAP - 1, word(i++));
    // Here the frequency follows both file names; for a complex constant it is the last word of
    // the line.
    if (get_complex_frequency(i, &l.freq, l.desc) < 0) return -1;
  }
  return register_line(l, 0, nullptr, 0);
}

// A "file set" line selects the set; then, for each file, an optional "filename index" and a
// "number of steps" line describe which steps that file holds.
int set_case_file_sect() {
  const int w0 = first_word();
  if (kw("file set")) {
    if (read_tfile_set_id(word(w0), -1) != 0) {
      VARNIX_ERROR(error_state != 0 ? error_state : ERR_INVALID_ARGUMENT, "Invalid FILE sect file_set #");
      return -1;
    }
    // Naming a file set is what marks the data as several steps per file; readvarnix_casefile and
    // geometry_file_fixed act on this flag after the section is read.
    single_file_flag = 1;
    file_hand.step_count = 0;
    file_hand.fname_index = 0;
    return 1;
  }
  if (kw("filename index")) {
    int v = 0;
    if (!conv_int(word(w0), &v)) {
      VARNIX_ERRORF(7, "Invalid filename link number (%d) for file set %d", file_hand.fname_index, cur_fset_id);
      return -1;
    }
    if (v < 0) {
      VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Invalid file name index < 0");
      return -1;
    }
    // The index is stored in 16 bits per step, and 65535 is the largest value that survives the
    // cast below.
    if (v > 65535) {
      VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid file name index %d > 65535", v);
      return -1;
    }
    file_hand.fname_index = v;
    return 1;
  }
  if (kw("number of steps")) {
    int n = 0;
    if (!conv_int(word(w0), &n)) {
      VARNIX_ERROR(7, "Invalid number of time steps in file");
      return -1;
    }
    // The number is checked before it is used as an index, and a number out of range is handled
    // like a set that does not exist.
    OTFSET* set = cur_fset_id >= 1 && cur_fset_id <= MAX_FILE_SET_ID
                      ? T1file.set[static_cast<size_t>(cur_fset_id)].get()
                      : nullptr;
    // A set's records were sized from its time set's steps; no step may go past them.
    if (set == nullptr || n < 0 || n > set->ntsteps - file_hand.step_count) {
      VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "File set %d holds %d time steps; %d more do not fit", cur_fset_id,
                    set != nullptr ? set->ntsteps : 0, n);
      return -1;
    }
    for (int k = 0; k < n; ++k) {
      // Steps are numbered from 1 within each file while the records run on through the set: files
      // of 3 and 2 steps fill records 0 to 2 with 1, 2, 3 and records 3 and 4 with 1, 2.
      TSTEP_REC& r = set->tsteps[static_cast<size_t>(file_hand.step_count + k)];
      r.step_in_file = static_cast<uint16_t>(k + 1);
      r.file_index = static_cast<uint16_t>(file_hand.fname_index);
    }
    file_hand.step_count += n;
    // Each "number of steps" line stands for one file; geometry_file_fixed relies on this count.
    ++set->num_files;
    return 1;
  }
  VARNIX_ERROR(ERR_INVALID_TYPE, "Invalid 1st keyword in FILE section of case file");
  return -1;
}

namespace {

// The path is completed in a local copy, so the caller's name stays as given. Returns nullptr when
// no path can be made or the file does not open.
std::FILE* open_case(const char* name) {
  char path[PATH_CAP];
  copy_cut(path, PATH_CAP, name);
  if (make_data_path(path) < 0) return nullptr;
  int status = 0;
  return en_fopen(path, 'r', &status);
}

// The TIME section, read as any section, then checked: every time set whose steps it
// named must have a time value for each of them.
int read_time_sect(std::FILE* f) {
  // Cleared first, so that the check sees what this pass read and not an earlier one.
  times_given.fill(TimesGiven{});
  const int r = read_case_sect(f, SECT_TIME);
  if (r == -1) return r;
  for (int id = 0; id < MAX_SETS; ++id) {
    const TimesGiven& g = times_given[static_cast<size_t>(id)];
    const TSET* ts = tset_of(id);
    // Sets that named no step count in this pass are passed over. For the others, 5 steps with 3
    // values fail here; too many values were already refused while storing.
    if (!g.steps || ts == nullptr || g.values >= ts->nsteps) continue;
    VARNIX_ERRORF(ERR_COUNT_MISMATCH, "Time set %d has %d time values for its %d steps", id, g.values, ts->nsteps);
    return -1;
  }
  return r;
}

// Whether a side's geometry file is the same one at every step: a name without '*', or in
// single-file data one file set of one file and one step (or a set adopted from the model).
bool geometry_file_fixed(const char* pattern, int side) {
  if (!single_file_flag) return std::strchr(pattern, '*') == nullptr;
  const int fs = geom_fset_ids[side];
  // Without a file set, or with an adopted one, the geometry counts as fixed, whatever the pattern
  // says.
  if (fs == 0 || geom_fset_adopted[side]) return true;
  const OTFSET* f = (fs > 0 && fs < MAX_SETS) ? T1file.set[static_cast<size_t>(fs)].get() : nullptr;
  return f != nullptr && f->num_files == 1 && f->ntsteps == 1;
}

// Tells the time-span set-up what the case file says of its geometry over time.
void hand_geometry_series() {
  // Uses the patterns, the single-file flag and the file sets' counts, so in a full read it has to
  // run after the FILE section.
  GeometrySeries g;
  g.decided = 1;
  g.has_measured = meas_geom_pattern[0] != '\0';
  g.same_file[0] = geometry_file_fixed(model_geom_pattern, 0);
  g.same_file[1] = geometry_file_fixed(meas_geom_pattern, 1);
  set_geometry_series(g);
}

void fail_cleanup() {
  free_q_files();
  free_all_tsets(0);
  free_file_sets();
}

}  // namespace

// Reads all sections and then sets up the time spans, the single-file offsets and the query, each
// step running only while the result is still 1. A failure (-1) frees the query files, time sets
// and file sets; -3 means the file ended while FORMAT was being read.
int readvarnix_casefile(const char* name) {
  // A new case's measured particles are matched afresh.
  measured_matching_forget();
  std::FILE* f = open_case(name);
  if (f == nullptr) {
    VARNIX_ERROR(2, "Varnix Case file could not be opened");
    return -1;
  }
  int result = read_case_sect(f, SECT_FORMAT);
  if (result == -1) {
    VARNIX_ERROR(error_state != 0 ? error_state : 7, "Reading case file FORMAT section");
  } else if (result == -3) {
    VARNIX_ERROR(7, "EOF in reading format section of Varnix case file");
  } else {
    // The order is fixed by what each section needs: constants take their step counts from TIME,
    // variables their default time set from GEOMETRY, and FILE fills sets that are tied to a time
    // set when a geometry or variable line names them.
    struct {
      int sect;
      const char* msg;
    } const order[] = {{SECT_TIME, "Reading case file's TIME section"},
                       {SECT_GEOMETRY, "Reading case file's GEOMETRY section"},
                       {SECT_VARIABLE, "Reading case file's VARIABLE section"},
                       {SECT_FILE, "Reading case file's (combined time step) FILE section"}};
    result = 1;
    for (const auto& o : order) {
      // -3 is no failure here: the section is absent or is the last one in the file.
      if ((o.sect == SECT_TIME ? read_time_sect(f) : read_case_sect(f, o.sect)) == -1) {
        VARNIX_ERROR(error_state != 0 ? error_state : 7, o.msg);
        result = -1;
        break;
      }
    }
    // The span set-up that follows depends on this, so it must be handed over first.
    if (result == 1) hand_geometry_series();
    if (result == 1 && init_tset_spans() != 0) {
      VARNIX_ERROR(error_state != 0 ? error_state : ERR_TIME_ORDER,
                   "initializing time-set spans using case data format");
      result = -1;
    }
    if (result == 1 && single_file_flag && alloc_all_fsets_tsteps_begoffs() != 0) result = -1;
    if (result == 1) result = set_case_query(name);
  }
  // The words point into a buffer that ended with read_case_sect, so they must not outlive the
  // read.
  free_line_words();
  free_desclines();
  en_fclose(f);
  if (result == -1) fail_cleanup();
  return result;
}

// Reads the TIME section again and redoes the time spans and the query. The geometry patterns,
// file sets and single-file flag are used as the full read left them, so that must have come
// before. On failure the time sets and file sets are freed just as there.
int reload_casefile_time(const char* name) {
  std::FILE* f = open_case(name);
  if (f == nullptr) {
    VARNIX_ERROR(2, "Varnix Case file could not be opened");
    return -1;
  }
  int result = 1;
  if (read_time_sect(f) == -1) {
    VARNIX_ERROR(error_state != 0 ? error_state : 7, "Reading case file's TIME section");
    result = -1;
  }
  if (result == 1) hand_geometry_series();
  if (result == 1 && init_tset_spans() != 0) {
    VARNIX_ERROR(error_state != 0 ? error_state : ERR_TIME_ORDER, "initializing time-set spans using case data format");
    result = -1;
  }
  if (result == 1) result = set_case_query(name);
  free_line_words();
  free_desclines();
  en_fclose(f);
  if (result == -1) fail_cleanup();
  return result;
}

}  // namespace varnix
