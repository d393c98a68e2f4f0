#include "server/native/results_file.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/file_patterns.h"
#include "server/native/file_sets.h"
#include "server/store/data_set.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

// The reader runs in the items' order: item 1 (counts and change flag), item 2 (steps),
// item 3 (the times, in free format), item 4 (file numbering), item 5 (geometry pattern),
// then a first pass over the variable lines that only keeps them as description lines,
// and a second pass that registers each variable and makes its Q_files entries. Every
// item search stops at the end of the file: a file cut off before an item is a failure
// naming that item, never a wait.

namespace varnix {

namespace {

constexpr const char kTimesLine[] = "-- ALL the time values --";

// One read of the results file: the open file, the line just read and the description
// lines kept so far (at most RESU_DESC_LINES; the rest are dropped).
struct ResultsFile {
  std::FILE* file = nullptr;
  char line[RESU_LINE_CHARS + 1] = {};
  std::vector<std::string> desc;

  ~ResultsFile() {
    if (file != nullptr) std::fclose(file);
  }
  void keep(const char* text) {
    if (static_cast<int>(desc.size()) >= RESU_DESC_LINES) return;
    char trimmed[RESU_LINE_CHARS + 1];
    trim_char(text, trimmed, '\n', sizeof trimmed);
    if (char* cr = std::strchr(trimmed, '\r')) *cr = '\0';
    desc.emplace_back(trimmed);
  }
  // The next line, at most 79 characters (a longer line comes as two); false at the end.
  bool next_line() { return std::fgets(line, sizeof line, file) != nullptr; }
  // The next item line after any comment lines, the lines kept when asked; false at the
  // end of the file.
  bool next_item(bool keep_lines) {
    while (next_line()) {
      if (keep_lines) keep(line);
      if (!is_comment_line(line)) return true;
    }
    return false;
  }
};

// A file cut off before an item.
int missing_item(const char* item) {
  VARNIX_ERRORF(7, "Results file ends before %s", item);
  return -1;
}

// Reads `count` floats in free format into times, starting after the comment lines; the
// rest of the line holding the last value is dropped. false when the file ends first.
bool read_times(ResultsFile& r, int count, float* times) {
  if (!r.next_item(false)) return false;
  int got = 0;
  const char* p = r.line;
  while (got < count) {
    char* end = nullptr;
    const float t = std::strtof(p, &end);
    if (end != p) {
      times[got++] = t;
      p = end;
      continue;
    }
    // Nothing more on this line that reads as a number: the next line goes on.
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p != '\0') {
      // A word that is no number is stepped over; its value stays as it was.
      while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) ++p;
      continue;
    }
    if (!r.next_line()) return false;
    p = r.line;
  }
  // A line cut at 79 characters goes on in the next read: its rest belongs to it.
  while (std::strchr(r.line, '\n') == nullptr && r.next_line()) {
  }
  return true;
}

// The first (and only) header line(s) of a step-0 data file into the entry's description.
void read_headers(std::FILE* f, int lines, QFILES& q) {
  for (int l = 0; l < lines && l < static_cast<int>(q.f_desc.size()); ++l) {
    char text[HEADER_LINE_CAP] = {};
    if (BinC == ASCII_FILE) {
      if (read_header_line(f, text) != 0) break;
    } else if (read_binary_string80(f, text, BinC) != 0) {
      break;
    }
    std::snprintf(q.f_desc[static_cast<size_t>(l)].data(), QF_LINE_CAP, "%s", text);
  }
}

// What the entries of the data files share: the table's next entry, the running result.
struct EntryFill {
  int next = 0;
  int result = 1;
  // One entry for step s of a series named by `name`; the step-0 file is opened for its
  // header lines (`header_lines` of them; with 0 an empty line is kept, as movie data
  // have no description). false when the table cannot take the entry's lines.
  bool add(const char* name, int step, int header_lines, const char* open_failure) {
    if (next >= static_cast<int>(Q_files.entries.size())) return true;
    std::FILE* f = nullptr;
    if (step == 0 && !no_io_flag) {
      char full[PATH_CAP];
      std::snprintf(full, sizeof full, "%s", name);
      int status = 0;
      if (make_data_path(full) == 0) f = en_fopen(full, 'r', &status);
      if (f == nullptr) {
        std::fputs(open_failure, stdout);
        result = -1;
        return true;
      }
      if (result == 1) result = 0;
    }
    QFILES& q = Q_files.entries[static_cast<size_t>(next)];
    std::snprintf(q.name, sizeof q.name, "%s", name);
    if (step == 0) {
      const int lines = header_lines > 0 ? header_lines : 1;
      if (D2CALLOC(q.f_desc, static_cast<size_t>(lines), QF_LINE_CAP, "readpelko_resu") < 0) {
        if (f != nullptr) en_fclose(f);
        result = -1;
        return false;
      }
      q.line_count = lines;
      if (f != nullptr && header_lines > 0) read_headers(f, header_lines, q);
      if (f != nullptr) en_fclose(f);
    }
    q.size = 0;
    q.date[0] = '\0';
    file_size_and_date(name, &q.size, q.date);
    ++next;
    return true;
  }
};

// The variable lines of one kind: pattern and description of each.
struct VariableLine {
  char pattern[PATH_CAP] = {};
  char name[PATH_CAP] = {};
};

int read_results_file(ResultsFile& r, const char* name) {
  TSET* set = tset_of(geom_tset_ids[0]);
  if (set == nullptr) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "The model geometry has no time set");
    return -1;
  }
  char full[PATH_CAP];
  std::snprintf(full, sizeof full, "%s", name);
  if (name[0] == '\0' || make_data_path(full) < 0 || (r.file = std::fopen(full, "rb")) == nullptr) {
    VARNIX_ERROR(2, "Results file could not be opened");
    return -1;
  }

  // Items 1 and 2.
  if (!r.next_item(true)) return missing_item("item 1 (the variable counts and the change flag)");
  int nscalars = 0, nvectors = 0, flag = 0;
  if (std::sscanf(r.line, "%d %d %d", &nscalars, &nvectors, &flag) != 3) {
    VARNIX_ERROR(7, "Wrong number of values on 1st line of results file");
    return -1;
  }
  // Negative counts name no variable.
  if (nscalars < 0) nscalars = 0;
  if (nvectors < 0) nvectors = 0;
  const bool dt0 = data_type == DATA_TYPE_VARNIX5;
  set_geometry_change(flag == 1 ? CONN_CHANGE : (flag == 2 && dt0) ? COORD_CHANGE : NO_CHANGE);
  if (!r.next_item(true)) return missing_item("item 2 (the number of time steps)");
  int nsteps = set->nsteps;
  std::sscanf(r.line, "%d", &nsteps);
  r.keep(kTimesLine);
  if (nsteps < 1) nsteps = 1;

  // Item 3. Every time value takes at least two bytes of the file: a step count beyond
  // the file's size cannot be met, and must not size the times array.
  const long here = std::ftell(r.file);
  long bytes = -1;
  if (here >= 0 && std::fseek(r.file, 0, SEEK_END) == 0) bytes = std::ftell(r.file);
  if (here < 0 || std::fseek(r.file, here, SEEK_SET) != 0 || bytes < 0) {
    VARNIX_ERROR(ERR_SEEK, "Measuring the results file");
    return -1;
  }
  if (nsteps > (bytes - here) / 2 + 1) return missing_item("item 3 (the time values)");
  if (alloc_sim_times(geom_tset_ids[0], nsteps) < 0) return -1;
  set->nsteps = nsteps;
  if (!read_times(r, nsteps, set->sim_times.data())) return missing_item("item 3 (the time values)");
  for (int s = 1; s < nsteps; ++s) {
    if (set->sim_times[static_cast<size_t>(s)] <= set->sim_times[static_cast<size_t>(s) - 1]) {
      VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Non-increading time value detected for time step %d", s);
      return -10;
    }
  }

  // Items 4 and 5.
  set_tspan_cur_step(0, 0, 0.0f);
  set_tspan_cur_time(0, 0, set->sim_times[0]);
  if (nsteps > 1) {
    if (!r.next_item(true)) return missing_item("item 4 (the file numbering)");
    std::sscanf(r.line, "%d %d", &set->fname_start, &set->fname_incr);
    if (vars_add_time_const() < 0) return -1;
  }
  if (flag != 0) {
    if (!r.next_item(true)) return missing_item("item 5 (the geometry file pattern)");
    char word[PATH_CAP] = {};
    if (std::sscanf(r.line, "%255s", word) == 1) std::snprintf(model_geom_pattern, PATH_CAP, "%s", word);
  }

  // First pass: the variable lines, kept as description lines; the second pass reads
  // them again from here.
  const long variables_at = std::ftell(r.file);
  std::vector<VariableLine> lines(static_cast<size_t>(nscalars) + static_cast<size_t>(nvectors));
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool scalar = i < static_cast<size_t>(nscalars);
    if (!r.next_item(true)) return missing_item(scalar ? "a scalar line (item 6)" : "a vector line (item 7)");
  }
  if (variables_at < 0 || std::fseek(r.file, variables_at, SEEK_SET) != 0) {
    VARNIX_ERROR(ERR_SEEK, "Returning to the variable lines of the results file");
    return -1;
  }

  // The table: the results file, the geometry files (several steps and a changing
  // geometry), each variable's files.
  const int old_count = Q_files.count;
  const long per_series = nsteps > 1 ? nsteps : 1;
  long size = old_count + 1 + static_cast<long>(nscalars + nvectors) * per_series;
  if (nsteps > 1 && flag != 0) size += nsteps;
  if (size > INT32_MAX) return missing_item("the variable lines (too many files)");
  {
    // Grown into a new table, so that a failure leaves the old one whole.
    Array1<QFILES> grown;
    const int ok = Q_files.entries.empty() ? D1CALLOC(grown, static_cast<size_t>(size), "readpelko_resu")
                                           : D1REALLOC(grown, static_cast<size_t>(size), "readpelko_resu");
    if (ok < 0) return -1;
    for (size_t i = 0; i < Q_files.entries.size() && i < grown.size(); ++i) grown[i] = std::move(Q_files.entries[i]);
    Q_files.entries.swap(grown);
  }
  clear_q_files(old_count, static_cast<int>(size));
  Q_files.count = static_cast<int>(size);

  QFILES& resu = Q_files.entries[static_cast<size_t>(old_count)];
  std::snprintf(resu.name, sizeof resu.name, "%s", name);
  if (D2CALLOC(resu.f_desc, r.desc.size(), QF_LINE_CAP, "readpelko_resu") < 0) return -1;
  resu.line_count = static_cast<int>(r.desc.size());
  for (size_t l = 0; l < r.desc.size(); ++l) std::snprintf(resu.f_desc[l].data(), QF_LINE_CAP, "%s", r.desc[l].c_str());
  file_size_and_date(name, &resu.size, resu.date);

  EntryFill fill;
  fill.next = old_count + 1;
  const bool movie = data_type == DATA_TYPE_MOVIE;
  if (nsteps > 1 && flag != 0) {
    for (int s = 0; s < nsteps; ++s) {
      char step_name[PATH_CAP];
      if (fix_name(model_geom_pattern, s, step_name, geom_tset_ids[0], geom_fset_ids[0]) == -1)
        std::snprintf(step_name, sizeof step_name, "%s", model_geom_pattern);
      if (!fill.add(step_name, s, movie ? 1 : 2, "Can not open the changing geometry file\n")) return -1;
    }
  }

  // Second pass: register each variable, then its files step by step.
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool scalar = i < static_cast<size_t>(nscalars);
    const int place = scalar ? static_cast<int>(i) + 1 : static_cast<int>(i) - nscalars + 1;
    if (!r.next_item(false)) return missing_item(scalar ? "a scalar line (item 6)" : "a vector line (item 7)");
    VariableLine& vl = lines[i];
    const int words = std::sscanf(r.line, "%255s%255s", vl.pattern, vl.name);
    if (words < 2) std::snprintf(vl.name, sizeof vl.name, scalar ? "scalar number %d" : "vector number %d", place);
    const int v = vars_merge_file(scalar ? SCALAR : VECTOR, vl.name, ORIGIN_MODEL, PER_NODE, geom_tset_ids[0], 0,
                                  vl.pattern, nsteps, 0, nullptr, nullptr, 0, 0, 0);
    const FVAR* f = var_entry(v);
    if (v < 0 || f == nullptr || !f->modl.r) return -1;
    for (int s = 0; s < per_series; ++s) {
      char step_name[PATH_CAP];
      if (fix_name(f->modl.r->vf_fname, s, step_name, geom_tset_ids[0], 0) == -1)
        std::snprintf(step_name, sizeof step_name, "%s", f->modl.r->vf_fname);
      if (!fill.add(step_name, s, movie ? 0 : 1,
                    scalar ? "Can not open the scalar file\n" : "Can not open the vector file\n"))
        return -1;
    }
  }

  // Files that did not open left their entries unused.
  if (fill.next < Q_files.count) {
    Q_files.count = fill.next;
    Q_files.entries.resize(static_cast<size_t>(fill.next));  // shrinking allocates nothing
  }
  return fill.result;
}

}  // namespace

int readpelko_resu(const char* name) {
  ResultsFile r;
  const int result = read_results_file(r, name != nullptr ? name : "");
  no_io_flag = 0;
  return result;
}

}  // namespace varnix
