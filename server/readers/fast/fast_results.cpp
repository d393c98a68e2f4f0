#include "server/readers/fast/fast_results.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/file_patterns.h"
#include "server/native/file_sets.h"
#include "server/readers/fast/fast_grid.h"
#include "server/readers/fast/fast_values.h"
#include "server/readers/framed_records.h"
#include "server/readers/free_stream.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

/*
 * The results description, a text file read 79 characters to a line; comment lines may
 * stand before every significant line:
 *   an optional keyword, "free" (free-form ASCII values) or "fixed" (12-character fields,
 *     also the default);
 *   NS NV CG: the scalar and vector line counts and the changing-geometry flag
 *     (1 the connectivity changes, 2 the coordinates);
 *   NT: -NT steps timed by their solution files' headers, or max(NT, 1) steps whose times
 *     follow, free-form over as many lines as they need;
 *   with more than one step, the step files' number start and increment;
 *   with CG set, the grid file pattern of the steps;
 *   NS lines "pattern type index [name]", NV lines "pattern type ix iy iz [name]": the type
 *     F for a function file, S or Q for a solution file.
 * The variable lines are read twice: once as the data set's description lines, once to
 * declare the variables, after the file entries of the grid steps are made.
 */

namespace varnix {

int fastuns_free_format = 0;
std::array<std::array<char, FASTUNS_NAME_FIELD>, FASTUNS_MAX_VARS> fastuns_scal_file{};
std::array<std::array<char, 2>, FASTUNS_MAX_VARS> fastuns_scal_type{};
std::array<int, FASTUNS_MAX_VARS> fastuns_scal_index{};
std::array<std::array<char, FASTUNS_NAME_FIELD>, FASTUNS_MAX_VARS> fastuns_vect_file{};
std::array<std::array<char, 2>, FASTUNS_MAX_VARS> fastuns_vect_type{};
std::array<std::array<int, 3>, FASTUNS_MAX_VARS> fastuns_vect_index{};

namespace {

constexpr int KEPT_LINES = 50;
constexpr int LINE_BYTES = 80;

struct Description {
  std::FILE* f = nullptr;
  std::vector<std::string> kept;
  bool keeping = true;
  char line[LINE_BYTES + 1] = {};

  ~Description() {
    if (f != nullptr) std::fclose(f);
  }
  void keep(const char* text) {
    if (!keeping || kept.size() >= KEPT_LINES) return;
    char bare[LINE_BYTES + 1];
    std::snprintf(bare, sizeof bare, "%s", text);
    bare[std::strcspn(bare, "\r\n")] = '\0';
    kept.emplace_back(bare);
  }
  // The next significant line into `line`, the comment lines before it kept. false at
  // the end of the file.
  bool significant() {
    while (std::fgets(line, LINE_BYTES, f) != nullptr) {
      if (!is_comment_line(line)) return true;
      keep(line);
    }
    line[0] = '\0';
    return false;
  }
};

// A line that lacks what it must hold: named, and the read fails.
int bad_line(const char* what, const char* line) {
  const int bare = static_cast<int>(std::min(std::strcspn(line, "\r\n"), static_cast<size_t>(LINE_BYTES)));
  std::printf("PROBLEM: the FAST results description needs %s here:\n  %.*s\n", what, bare, line);
  return -1;
}

bool function_type(char c) { return c == 'F' || c == 'f'; }
bool solution_type(char c) { return c == 'S' || c == 's' || c == 'Q' || c == 'q'; }

// Appends an entry to Q_files: the name, `lines` empty description lines, the file's size
// and date. The entry, or nullptr when the table cannot take it.
QFILES* add_file_entry(const char* name, const char* path, int lines, const char* who) {
  const size_t n = static_cast<size_t>(std::max(Q_files.count, 0));
  if (Q_files.entries.size() < n + 1 && D1REALLOC(Q_files.entries, n + 1, "readfastuns_resu") < 0) return nullptr;
  QFILES& q = Q_files.entries[n];
  q = QFILES{};
  std::snprintf(q.name, sizeof q.name, "%s", name);
  if (lines > 0 && D2CALLOC(q.f_desc, static_cast<size_t>(lines), QF_LINE_CAP, who) >= 0) q.line_count = lines;
  if (path[0] != '\0') file_size_and_date(path, &q.size, q.date);
  Q_files.count = static_cast<int>(n) + 1;
  return &q;
}

struct Declared {
  bool function_files = false;
  bool solution_files = false;
};

struct Counts {
  int ns = 0, nv = 0, cg = 0, steps = 1;
  bool header_times = false;
};

// The files of a variable's family for every step: function files with an empty line,
// solution files with their headers read (and, timed by them, the steps' times).
int add_family_entries(const char* pattern, bool function, const Counts& c, TSET* set) {
  for (int s = 0; s < c.steps; ++s) {
    char path[PATH_CAP];
    if (!fastuns_step_path(pattern, s, path)) return bad_line("a file pattern that names a file", pattern);
    const int lines = function || Geom_change == CONN_CHANGE ? 1 : 0;
    QFILES* q = add_file_entry(path, path, lines, "readfastuns_resu-1");
    if (q == nullptr) {
      VARNIX_ERROR_NAMED("readfastuns_resu", ERR_MEMORY, "D1REALLOC memory reallocation failed.");
      return -1;
    }
    if (function) continue;
    const int h = read_fastuns_solution_header(path);
    if (h != 1 && c.header_times) {
      std::printf("PROBLEM: the time of step %d must come from the solution file %s\n", s, path);
      return -1;
    }
    if (c.header_times) set->sim_times[static_cast<size_t>(s)] = free_stream_header.time;
    if (Geom_change == CONN_CHANGE && q->line_count > 0) {
      const FreeStreamHeader& fh = free_stream_header;
      std::snprintf(q->f_desc[0].data(), QF_LINE_CAP, "%f %f %f %f", static_cast<double>(fh.fsmach),
                    static_cast<double>(fh.alpha), static_cast<double>(fh.re), static_cast<double>(fh.time));
    }
  }
  return 0;
}

// One variable line of the second pass: declared, and its table entries set.
int declare_line(Description& d, bool vector, int number, const Counts& c, TSET* set, Declared* done) {
  if (!d.significant()) return bad_line(vector ? "a vector line" : "a scalar line", "(end of file)");
  char pattern[LINE_BYTES + 1] = {}, type[LINE_BYTES + 1] = {}, name[LINE_BYTES + 1] = {};
  int k[3] = {0, 0, 0};
  const int got = vector ? std::sscanf(d.line, "%80s%80s%d%d%d%80s", pattern, type, &k[0], &k[1], &k[2], name)
                         : std::sscanf(d.line, "%80s%80s%d%80s", pattern, type, &k[0], name);
  if (got < (vector ? 5 : 3))
    return bad_line(vector ? "a pattern, a type and three numbers" : "a pattern, a type and a number", d.line);
  const char letter = type[0];
  if (!function_type(letter) && !solution_type(letter)) return -1;
  if (got < (vector ? 6 : 4) || name[0] == '\0')
    std::snprintf(name, sizeof name, vector ? "vector number %d" : "scalar number %d", number);
  const int v = vars_merge_file(vector ? VECTOR : SCALAR, name, ORIGIN_MODEL, PER_NODE, geom_tset_ids[0], 0, "", 0, 0,
                                nullptr, nullptr, 0, 0, 0);
  if (v < 0) return -1;
  if (v >= FASTUNS_MAX_VARS) {
    std::printf("PROBLEM: the variable %s takes index %d; FAST variables end at %d\n", name, v, FASTUNS_MAX_VARS - 1);
    return -1;
  }
  FVAR* f = var_entry(v);
  if (f == nullptr || f->modl.r == nullptr) return -1;
  std::snprintf(f->modl.r->vf_fname, sizeof f->modl.r->vf_fname, "%d", v);
  const size_t at = static_cast<size_t>(v);
  auto& file = vector ? fastuns_vect_file[at] : fastuns_scal_file[at];
  auto& kind = vector ? fastuns_vect_type[at] : fastuns_scal_type[at];
  std::snprintf(file.data(), file.size(), "%s", pattern);
  kind = {letter, '\0'};
  if (vector) fastuns_vect_index[at] = {k[0], k[1], k[2]};
  else fastuns_scal_index[at] = k[0];
  const bool function = function_type(letter);
  bool& made = function ? done->function_files : done->solution_files;
  if (made) return 0;
  made = true;
  return add_family_entries(pattern, function, c, set);
}

// The steps and their times (`set` sized for them).
int read_steps(Description& d, Counts* c, TSET** set) {
  if (!d.significant()) return bad_line("the step count", "(end of file)");
  int nt = 0;
  if (std::sscanf(d.line, "%d", &nt) != 1) return bad_line("the step count", d.line);
  d.keep(d.line);
  c->header_times = nt < 0;
  // Every step stands for a file (or, timed here, a value) of its own: a count past the
  // description's own size is no count.
  const long long steps = nt < 0 ? -static_cast<long long>(nt) : std::max(nt, 1);
  const long long left = file_bytes_left(d.f);
  if (!c->header_times && steps > left / 2 + 1) return bad_line("a step count its times can follow", d.line);
  if (c->header_times && steps > 100000) return bad_line("a step count of at most 100000", d.line);
  c->steps = static_cast<int>(steps);
  const int id = geom_tset_ids[0];
  alloc_sim_times(id, c->steps);
  *set = tset_of(id);
  if (*set == nullptr || (*set)->sim_times.size() < static_cast<size_t>(c->steps))
    return error_state != 0 ? error_state : -1;
  (*set)->nsteps = c->steps;
  if (c->header_times) return 0;
  d.keep("-- ALL the time values --");
  // The times start on the first line that is no comment; the rest of the line of the
  // last one is passed over.
  long at = std::ftell(d.f);
  while (std::fgets(d.line, LINE_BYTES, d.f) != nullptr && is_comment_line(d.line)) at = std::ftell(d.f);
  if (at < 0 || std::fseek(d.f, at, SEEK_SET) != 0) return -1;
  for (int s = 0; s < c->steps; ++s) {
    float t = 0.0f;
    if (std::fscanf(d.f, "%f", &t) != 1) {
      std::printf("PROBLEM: the FAST results description gives %d of its %d step times\n", s, c->steps);
      return -1;
    }
    (*set)->sim_times[static_cast<size_t>(s)] = t;
  }
  if (std::fgets(d.line, LINE_BYTES, d.f) == nullptr) d.line[0] = '\0';
  return 0;
}

// The description's file entry with the kept lines.
int add_description_entry(const char* name, const char* path, const Description& d) {
  QFILES* q = add_file_entry(name, path, static_cast<int>(d.kept.size()), "readfastuns_resu");
  if (q == nullptr) {
    VARNIX_ERROR_NAMED("readfastuns_resu", ERR_MEMORY, "D1REALLOC memory reallocation failed.");
    return -1;
  }
  for (int k = 0; k < q->line_count; ++k)
    std::snprintf(q->f_desc[static_cast<size_t>(k)].data(), QF_LINE_CAP, "%s", d.kept[static_cast<size_t>(k)].c_str());
  return 0;
}

// The grid files of steps 1 .. S - 1 (step 0's is the one "read geom" read).
int add_grid_step_entries(const Counts& c) {
  for (int s = 1; s < c.steps; ++s) {
    char path[PATH_CAP];
    if (!fastuns_step_path(model_geom_pattern, s, path))
      return bad_line("a grid pattern that names a file", model_geom_pattern);
    if (c.cg == 2) {
      if (add_file_entry(path, path, 1, "readfastuns_resu") == nullptr) return -1;
      continue;
    }
    // A replay opens no file: the entry keeps the name alone.
    if (no_io_flag) {
      if (add_file_entry(path, "", 0, "readfastuns_resu") == nullptr) return -1;
      continue;
    }
    int nodes = 0, tris = 0, tets = 0;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
      std::printf("Can not open the changing geometry file\n");
      if (add_file_entry("", "", 0, "readfastuns_resu") == nullptr) return -1;
      continue;
    }
    const int r = read_fastuns_counts(f, &nodes, &tris, &tets);
    std::fclose(f);
    QFILES* q = add_file_entry(path, path, 1, "readfastuns_resu");
    if (q == nullptr) return -1;
    if (r == 0 && q->line_count > 0) std::snprintf(q->f_desc[0].data(), QF_LINE_CAP, "%d %d %d", nodes, tris, tets);
  }
  return 0;
}

int read_description(const char* name, const char* path, Description& d) {
  free_stream_shown = 0;
  fastuns_free_format = 0;
  // The keyword line, when there is one, is not kept.
  if (!d.significant()) return -1;
  const bool free = std::strncmp(d.line, "free", 4) == 0;
  if (free || std::strncmp(d.line, "fixed", 5) == 0) {
    fastuns_free_format = free ? 1 : 0;
    if (!d.significant()) return -1;
  }
  Counts c;
  if (std::sscanf(d.line, "%d %d %d", &c.ns, &c.nv, &c.cg) != 3 || (c.ns == 0 && c.nv == 0 && c.cg == 0) || c.ns < 0 ||
      c.nv < 0)
    return -1;
  d.keep(d.line);
  set_geometry_change(c.cg == 1 ? CONN_CHANGE : c.cg == 2 ? COORD_CHANGE : NO_CHANGE);
  TSET* set = nullptr;
  if (int r = read_steps(d, &c, &set); r != 0) return r;
  if (c.steps > 1) {
    if (!d.significant()) return bad_line("the step files' start and increment", "(end of file)");
    int start = 0, incr = 0;
    if (std::sscanf(d.line, "%d %d", &start, &incr) != 2)
      return bad_line("the step files' start and increment", d.line);
    set->fname_start = start;
    set->fname_incr = incr;
    d.keep(d.line);
    if (vars_add_time_const() < 0) return -1;
  }
  if (c.cg != 0) {
    if (!d.significant()) return bad_line("the grid file pattern", "(end of file)");
    char pattern[LINE_BYTES + 1] = {};
    if (std::sscanf(d.line, "%80s", pattern) != 1) return bad_line("the grid file pattern", d.line);
    std::snprintf(model_geom_pattern, sizeof model_geom_pattern, "%s", pattern);
    d.keep(d.line);
  }
  // First pass: the variable lines (and the comments between them) as description lines.
  const long at = std::ftell(d.f);
  for (int k = 0; k < c.ns + c.nv; ++k) {
    if (!d.significant()) break;
    d.keep(d.line);
  }
  if (at < 0 || std::fseek(d.f, at, SEEK_SET) != 0) return -1;
  d.keeping = false;
  // A new description replaces the results files of the one read before; the grid's entry
  // stays first.
  clear_q_files(std::min(Q_files.count, 1), Q_files.count);
  Q_files.count = std::min(Q_files.count, 1);
  // Room for every entry at once: the description, the step grids, two families.
  const size_t room =
      static_cast<size_t>(Q_files.count) + 1 + (c.cg != 0 ? c.steps - 1 : 0) + 2 * static_cast<size_t>(c.steps);
  if (Q_files.entries.size() < room && D1REALLOC(Q_files.entries, room, "readfastuns_resu") < 0) return -1;
  if (add_description_entry(name, path, d) != 0) return -1;
  if (c.cg != 0 && add_grid_step_entries(c) != 0) return -1;
  Declared done;
  for (int k = 1; k <= c.ns; ++k)
    if (int r = declare_line(d, false, k, c, set, &done); r != 0) return r;
  for (int k = 1; k <= c.nv; ++k)
    if (int r = declare_line(d, true, k, c, set, &done); r != 0) return r;
  for (int s = 0; s < c.steps; ++s) {
    const float t = set->sim_times[static_cast<size_t>(s)];
    if (t < 0.0f || (s > 0 && t < set->sim_times[static_cast<size_t>(s) - 1])) return -10;
  }
  set_tspan_cur_step(0, 0, 0.0f);
  set_tspan_cur_time(0, 0, set->sim_times[0]);
  return 0;
}

}  // namespace

bool fastuns_step_path(const char* pattern, int step, char* path) {
  // A step whose file is missing still has its name: the open that follows reports it.
  fix_name(pattern, step, path, geom_tset_ids[0], geom_fset_ids[0]);
  return path[0] != '\0' && make_data_path(path) == 0;
}

int read_fastuns_solution_header(const char* path) {
  int status = 1;
  if (!no_io_flag) status = read_fastuns_header_of(path, &free_stream_header);
  if (status == 2) {
    std::printf("Can not open the solution file\n");
    return 2;
  }
  show_free_stream_header();
  return status;
}

int readfastuns_resu(const char* name) {
  fastuns_query_reset();
  char path[PATH_CAP];
  std::snprintf(path, sizeof path, "%s", name);
  if (std::strlen(name) >= PATH_CAP || make_data_path(path) != 0) return -1;
  Description d;
  d.f = std::fopen(path, "rb");
  if (d.f == nullptr) return -1;
  return read_description(name, path, d);
}

void fastuns_results_reset() {
  fastuns_free_format = 0;
  fastuns_scal_file = {};
  fastuns_scal_type = {};
  fastuns_scal_index = {};
  fastuns_vect_file = {};
  fastuns_vect_type = {};
  fastuns_vect_index = {};
}

}  // namespace varnix
