#include "server/native/measured_results.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/file_patterns.h"
#include "server/native/measured_files.h"
#include "server/native/measured_matching.h"
#include "server/store/data_set.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

constexpr int RESULTS_LINE_CAP = 80;  // lines are read 79 characters at a time
constexpr int DESC_LINES = 100;
constexpr int PATTERN_CAP = 255;  // 254 characters
constexpr int VAR_DESC_CAP = 80;  // 79 characters

// Bytes from the file's position to its end (0 when unknown).
long bytes_to_end(std::FILE* f) {
  const long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(f);
  std::fseek(f, here, SEEK_SET);
  return end > here ? end - here : 0;
}

// The reading of the results file: its lines, the lines kept as the file's description,
// and the report of a file that ends before an item.
struct ResultsFile {
  std::FILE* f = nullptr;
  const char* name = "";
  Array2<char> kept;  // DESC_LINES lines of RESULTS_LINE_CAP characters
  int nkept = 0;

  ~ResultsFile() {
    if (f != nullptr) std::fclose(f);
  }

  void keep(const char* line) {
    if (nkept >= DESC_LINES || kept.empty()) return;
    while (*line == '\n' || *line == '\r') ++line;
    char* out = kept[static_cast<size_t>(nkept++)].data();
    std::snprintf(out, RESULTS_LINE_CAP, "%s", line);
    for (size_t n = std::strlen(out); n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r'); --n) out[n - 1] = '\0';
  }

  // The next line that is not a comment (kept when asked); false at the end of the file.
  bool data_line(char* line, bool keep_it) {
    while (std::fgets(line, RESULTS_LINE_CAP, f) != nullptr) {
      if (is_comment_line(line)) continue;
      if (keep_it) keep(line);
      return true;
    }
    return false;
  }

  // A file that ends before one of its items is a read failure (3).
  int ended_before(const char* item) {
    report_errorf("read_measured_file", __FILE__, __LINE__, ERR_READ, "Measured results file %s ends before its %s",
                  name, item);
    return ERR_READ;
  }
};

// Splits a variable line "%s%s" into its file pattern and description (default
// "<kind> number <index>").
void split_var_line(const char* line, const char* kind, int index, char* pattern, char* desc) {
  pattern[0] = desc[0] = '\0';
  char fmt[32];
  std::snprintf(fmt, sizeof fmt, "%%%ds%%%ds", PATTERN_CAP - 1, VAR_DESC_CAP - 1);
  std::sscanf(line, fmt, pattern, desc);
  if (desc[0] == '\0') std::snprintf(desc, VAR_DESC_CAP, "%s number %d", kind, index);
}

// The data set files table grown by `more` cleared entries after those in use; the table
// stays as it was when they cannot be had. 0 or 1.
int grow_q_files(long long more) {
  const long long want = static_cast<long long>(Q_files.count) + more;
  Array1<QFILES> grown;
  if (want > INT32_MAX || D1CALLOC(grown, static_cast<size_t>(want), "read_measure_file - Q_files") < 0) {
    report_error("read_measure_file - Q_files", __FILE__, __LINE__, ERR_MEMORY,
                 "D1REALLOC memory reallocation failed.");
    return 1;
  }
  const size_t keep = std::min<size_t>(static_cast<size_t>(Q_files.count), Q_files.entries.size());
  for (size_t i = 0; i < keep; ++i) grown[i] = std::move(Q_files.entries[i]);
  Q_files.entries.swap(grown);
  clear_q_files(Q_files.count, static_cast<int>(want));
  return 0;
}

// The times, start and increment of the measured geometry's time set, and whether the
// measured geometry changes over time (the counts line's flag, or times that do not
// cover the model's).
int take_times(const Array1<float>& times, int n, int flag_read) {
  const int id = geom_tset_ids[1];
  if (tset_of(id) == nullptr && alloc_init_tsets(id, TSET_DATA) != 0) return 1;
  TSET* e = tset_of(id);
  if (alloc_sim_times(id, n) != 0 || static_cast<int>(e->sim_times.size()) < n) return 1;
  for (int i = 0; i < n; ++i) e->sim_times[static_cast<size_t>(i)] = times[static_cast<size_t>(i)];
  e->nsteps = n;
  e->kind = TSET_DATA;
  int flag = flag_read;
  const TSET* m = tset_of(geom_tset_ids[0]);
  if (tset_usable(m) && m->nsteps > 1) {
    time_const_source.measured = 0;
    if (times[0] > m->sim_times[0] ||
        times[static_cast<size_t>(n - 1)] < m->sim_times[static_cast<size_t>(m->nsteps - 1)])
      flag = 1;
  } else {
    time_const_source.measured = n > 1 ? 1 : 0;
    time_const_source.meas_var = 0;
    geom_tspans[1].cur_time = times[0];
  }
  set_measured_change(flag != 0 ? CONN_CHANGE : NO_CHANGE);
  return 0;
}

}  // namespace

int load_qfile_query_stuff(const char* pattern, int n, int* entry) {
  for (int i = 0; i < n; ++i) {
    if (*entry < 0 || *entry >= static_cast<int>(Q_files.entries.size())) {
      VARNIX_ERRORF(ERR_MEMORY, "Q_files has no room for entry %d", *entry);
      return ERR_MEMORY;
    }
    QFILES& q = Q_files.entries[static_cast<size_t>(*entry)];
    char name[PATH_CAP] = {};
    fix_name(pattern, i, name, geom_tset_ids[1], 0);
    std::snprintf(q.name, sizeof q.name, "%s", name);
    file_size_and_date(name, &q.size, q.date);
    if (i == 0) {
      char full[PATH_CAP];
      std::snprintf(full, sizeof full, "%s", name);
      std::FILE* f = make_data_path(full) == 0 ? std::fopen(full, "rb") : nullptr;
      if (f == nullptr) {
        VARNIX_ERROR(2, "opening one or more measured geometry files");
        return 2;
      }
      if (D2CALLOC(q.f_desc, 1, QF_LINE_CAP) < 0) {
        std::fclose(f);
        VARNIX_ERROR(ERR_MEMORY, "assigning file description line");
        return ERR_MEMORY;
      }
      q.line_count = 1;
      char line[HEADER_LINE_CAP] = {};
      const int r = Meas_BinC != ASCII_FILE ? read_meas_line(f, line) : read_header_line(f, line);
      if (r != 0) line[0] = '\0';
      std::snprintf(q.f_desc[0].data(), QF_LINE_CAP, "%s", line);
      std::fclose(f);
    }
    ++*entry;
    Q_files.count = *entry;
  }
  return 0;
}

/*
 * The results file is read in two passes. The first keeps its leading comment lines and
 * its data lines as the file's description, reads the counts, the times (into the
 * measured geometry's time set), the file numbers and the geometry pattern, and sizes
 * the data set files table; the second goes back to the geometry pattern and registers
 * the geometry's and every variable's files, the variables themselves on the measured
 * side.
 */
int read_measured_file(const char* name) {
  measured_matching_forget();
  char path[PATH_CAP];
  std::snprintf(path, sizeof path, "%s", name);
  ResultsFile rf;
  rf.name = name;
  if (make_data_path(path) == 0) rf.f = std::fopen(path, "rb");
  if (rf.f == nullptr) return 2;
  if (D2CALLOC(rf.kept, DESC_LINES, RESULTS_LINE_CAP) < 0) return 1;

  char line[RESULTS_LINE_CAP];
  // Leading comment lines: the file's description.
  bool have = false;
  while (std::fgets(line, sizeof line, rf.f) != nullptr) {
    if (!is_comment_line(line)) {
      have = true;
      break;
    }
    if (rf.nkept < DESC_LINES - 1) rf.keep(line);
  }
  if (!have) return rf.ended_before("counts line");
  rf.keep(line);
  int nscal = 0, nvec = 0, flag_read = 0;
  std::sscanf(line, "%d %d %d", &nscal, &nvec, &flag_read);
  // Every variable takes a line of the file and an entry of the variable table.
  if (nscal < 0 || nvec < 0 || nscal + nvec > MAX_MAXVARS) {
    VARNIX_ERRORF(ERR_READ, "Invalid numbers of measured scalars (%d) and vectors (%d)", nscal, nvec);
    return ERR_READ;
  }

  if (!rf.data_line(line, true)) return rf.ended_before("number of steps");
  int n = 1;
  if (std::sscanf(line, "%d", &n) != 1 || n < 1) n = 1;
  // Each time takes a number and a separator of the file.
  if (n > bytes_to_end(rf.f) / 2 + 1) {
    VARNIX_ERRORF(ERR_READ, "Invalid number of measured time steps %d for file %s", n, name);
    return ERR_READ;
  }
  Array1<float> times;
  if (D1CALLOC(times, static_cast<size_t>(n), "read_measured_file") < 0) return 1;
  long at = std::ftell(rf.f);
  while (std::fgets(line, sizeof line, rf.f) != nullptr && is_comment_line(line)) at = std::ftell(rf.f);
  std::fseek(rf.f, at, SEEK_SET);
  for (int i = 0; i < n; ++i)
    if (std::fscanf(rf.f, "%f", &times[static_cast<size_t>(i)]) != 1) return rf.ended_before("time values");
  if (std::fgets(line, sizeof line, rf.f) == nullptr) std::clearerr(rf.f);
  rf.keep("---Time Values---");
  for (int i = 1; i < n; ++i) {
    if (!(times[static_cast<size_t>(i)] > times[static_cast<size_t>(i - 1)])) {
      VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Non-increasing time value for time step %d", i);
      return ERR_INVALID_ARGUMENT;
    }
  }
  if (take_times(times, n, flag_read) != 0) return 1;
  TSET* e = tset_of(geom_tset_ids[1]);
  if (n > 1) {
    int start = 0, incr = 0;
    if (!rf.data_line(line, true) || std::sscanf(line, "%d %d", &start, &incr) < 1)
      return rf.ended_before("file numbers");
    e->fname_start = start;
    e->fname_incr = incr;
    if (time_const_source.measured && vars_add_time_const() < 0) return -1;
  } else {
    e->fname_start = 0;
    e->fname_incr = 0;
  }

  const long pattern_at = std::ftell(rf.f);
  if (!rf.data_line(line, true)) return rf.ended_before("geometry file name");
  char pattern[PATTERN_CAP] = {};
  char fmt[16];
  std::snprintf(fmt, sizeof fmt, "%%%ds", PATTERN_CAP - 1);
  if (std::sscanf(line, fmt, pattern) != 1) return rf.ended_before("geometry file name");
  std::memset(meas_geom_pattern, 0, sizeof meas_geom_pattern);
  std::snprintf(meas_geom_pattern, sizeof meas_geom_pattern, "%s", pattern);
  GeometrySeries series = geometry_series;
  series.has_measured = 1;
  set_geometry_series(series);
  for (int v = 0; v < nscal + nvec; ++v)
    if (!rf.data_line(line, true)) return rf.ended_before(v < nscal ? "scalar variables" : "vector variables");

  const int per_geometry = flag_read != 0 ? n : 1;
  if (grow_q_files(1LL + per_geometry + static_cast<long long>(n) * (nscal + nvec)) != 0) return 1;
  int entry = Q_files.count;
  QFILES& own = Q_files.entries[static_cast<size_t>(entry)];
  std::snprintf(own.name, sizeof own.name, "%s", name);
  if (rf.nkept > 0 && D2CALLOC(own.f_desc, static_cast<size_t>(rf.nkept), QF_LINE_CAP) < 0) return 1;
  own.line_count = rf.nkept;
  for (int l = 0; l < rf.nkept; ++l)
    std::snprintf(own.f_desc[static_cast<size_t>(l)].data(), QF_LINE_CAP, "%s", rf.kept[static_cast<size_t>(l)].data());
  file_size_and_date(name, &own.size, own.date);
  Q_files.count = ++entry;
  Array2<char>().swap(rf.kept);

  // Second pass: the geometry's and the variables' files.
  std::fseek(rf.f, pattern_at, SEEK_SET);
  rf.data_line(line, false);
  if (const int r = load_qfile_query_stuff(meas_geom_pattern, per_geometry, &entry); r != 0) return r;
  for (int v = 0; v < nscal + nvec; ++v) {
    const bool scalar = v < nscal;
    if (!rf.data_line(line, false)) return rf.ended_before(scalar ? "scalar variables" : "vector variables");
    char file[PATTERN_CAP], desc[VAR_DESC_CAP];
    split_var_line(line, scalar ? "mscalar" : "mvector", scalar ? v : v - nscal, file, desc);
    if (vars_merge_file(scalar ? SCALAR : VECTOR, desc, ORIGIN_MEASURED, PER_NODE, geom_tset_ids[1], 0, file, n, 0,
                        nullptr, nullptr, 0, 0, 0) < 0)
      return error_state != 0 ? error_state : -1;
    if (const int r = load_qfile_query_stuff(file, n, &entry); r != 0) return r;
  }
  return 0;
}

void read_meas_comm() {
  const int link = client_connection;
  char name[PATH_CAP] = {};
  int len = 0;
  int status = 0;
  if (ccrstr(link, 1, name, PATH_CAP - 2, &len) < 0) {
    VARNIX_ERROR(2, "Receiving the measured results file name (at most 254 characters)");
    status = 2;
  } else {
    name[len] = '\0';
    // A case file names its measured data itself.
    status = data_type != DATA_TYPE_CASE ? read_measured_file(name) : 0;
  }
  ccsint(link, Meas_change != NO_CHANGE ? 1 : 0);
  ccsint(link, status);
}

}  // namespace varnix
