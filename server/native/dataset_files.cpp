#include "server/native/dataset_files.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "server/core/platform.h"
#include "server/native/data_paths.h"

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

}  // namespace varnix
