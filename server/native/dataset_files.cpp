#include "server/native/dataset_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "server/core/platform.h"
#include "server/native/data_paths.h"
#include "server/native/geometry_file.h"

namespace varnix {

QFILES_TABLE Q_files;

int file_size_and_date(const char* name, int* size, char* date) {
  char full[PATH_CAP];
  std::snprintf(full, sizeof full, "%s", name);
  if (make_data_path(full) < 0) return -1;
  int64_t bytes = 0, mtime = 0;
  if (plat_file_size_and_time(full, &bytes, &mtime) != 0) return -1;
  *size = static_cast<int>(bytes);
  std::time_t t = static_cast<std::time_t>(mtime);
  char buf[64];
  const char* text = ctime_r(&t, buf);
  if (text == nullptr) text = "";
  size_t n = std::strcspn(text, "\n");
  if (n > QF_DATE_CAP - 1) n = QF_DATE_CAP - 1;
  std::memcpy(date, text, n);
  date[n] = '\0';
  return 1;
}

void clear_q_files(int first, int end) {
  if (first < 0) first = 0;
  if (end > static_cast<int>(Q_files.entries.size())) end = static_cast<int>(Q_files.entries.size());
  for (int i = first; i < end; ++i) {
    QFILES& q = Q_files.entries[static_cast<size_t>(i)];
    q.name[0] = '\0';
    q.date[0] = '\0';
    q.size = 0;
    q.line_count = 0;
    Array2<char>().swap(q.f_desc);
  }
}

void free_q_files() {
  Array1<QFILES>().swap(Q_files.entries);
  Q_files.count = 0;
}

void dataset_files_reset() { free_q_files(); }

int single_file_table(const char* name, int lines) {
  free_q_files();
  if (D1CALLOC(Q_files.entries, 1, "Q_files") < 0) return 1;
  QFILES& q = Q_files.entries[0];
  std::snprintf(q.name, sizeof q.name, "%s", name);
  if (D2CALLOC(q.f_desc, lines, QF_LINE_CAP, "Q_files[].f_desc") < 0) {
    free_q_files();
    return 1;
  }
  q.line_count = lines;
  for (int l = 0; l < lines && static_cast<size_t>(l) < Gen_desc.size(); ++l)
    std::snprintf(q.f_desc[static_cast<size_t>(l)].data(), QF_LINE_CAP, "%s", Gen_desc[static_cast<size_t>(l)].data());
  file_size_and_date(name, &q.size, q.date);
  Q_files.count = 1;
  return 0;
}

// A record's lines from a table of description lines, each up to its own newline, then the
// file's size and date as they are now.
void refresh_q_file_record(QFILES& q, const Array2<char>& lines, int count) {
  const int n = std::min(count, static_cast<int>(lines.size()));
  if (static_cast<int>(q.f_desc.size()) < n &&
      D2CALLOC(q.f_desc, static_cast<size_t>(n), QF_LINE_CAP, "dataset_info - f_desc") < 0) {
    q.line_count = 0;
    return;
  }
  q.line_count = n;
  for (int l = 0; l < n; ++l) {
    char* line = q.f_desc[static_cast<size_t>(l)].data();
    std::memset(line, 0, QF_LINE_CAP);
    const char* text = lines[static_cast<size_t>(l)].data();
    const size_t len = strnlen(text, lines[static_cast<size_t>(l)].size());
    const char* nl = static_cast<const char*>(std::memchr(text, '\n', len));
    std::memcpy(line, text, std::min<size_t>(nl != nullptr ? static_cast<size_t>(nl - text) : len, QF_LINE_CAP - 1));
  }
  file_size_and_date(q.name, &q.size, q.date);
}

}  // namespace varnix
