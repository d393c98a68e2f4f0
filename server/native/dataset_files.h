// The data set files table `Q_files`: one record per data file of the loaded data set with
// its size, date and description lines, as the readers fill it for "dataset info".
#pragma once

#include "server/core/alloc.h"

namespace varnix {

inline constexpr int QF_NAME_CAP = 256;
inline constexpr int QF_DATE_CAP = 40;
inline constexpr int QF_LINE_CAP = 255;

struct QFILES {
  char name[QF_NAME_CAP] = {};
  int size = 0;
  char date[QF_DATE_CAP] = {};
  int line_count = 0;
  Array2<char> f_desc;  // line_count rows of QF_LINE_CAP zeroed bytes
};

struct QFILES_TABLE {
  int count = 0;           // records in use
  Array1<QFILES> entries;  // size() is the room allocated
};
extern QFILES_TABLE Q_files;

int file_size_and_date(const char* name, int* size, char* date);
void clear_q_files(int first, int end);
void free_q_files();
// Q_files as one record for the data file `name` (as the client named it) with `lines`
// description lines copied from Gen_desc, and its size and date. 0, or 1 when memory fails.
int single_file_table(const char* name, int lines);

// Record q takes `count` lines of `lines` (each up to its own newline), then the file's
// size and date as they are now.
void refresh_q_file_record(QFILES& q, const Array2<char>& lines, int count);
void dataset_files_reset();

}  // namespace varnix
