#include "server/native/measured_files.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server/core/error.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/file_patterns.h"
#include "server/native/file_sets.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"

namespace varnix {

namespace {

// ---- Records ----------------------------------------------------------------------------

enum RecordResult { REC_OK = 0, REC_HEAD, REC_VALUES, REC_TAIL };

// One record of n units: the Fortran length words around it are read and not checked.
// `least` units are enough for the payload (raw byte blocks may be one short).
RecordResult meas_record(std::FILE* f, void* dst, size_t n, size_t unit, size_t least, bool words) {
  unsigned char frame[4];
  if (Meas_BinC == FORTRANBIN && std::fread(frame, 1, 4, f) != 4) return REC_HEAD;
  if (n > 0) {
    const size_t got = std::fread(dst, unit, n, f);
    if (got < least) return REC_VALUES;
    if (words && swap_bytes) reverse_words(dst, n);
  }
  if (Meas_BinC == FORTRANBIN && std::fread(frame, 1, 4, f) != 4) return REC_TAIL;
  return REC_OK;
}

// The array readers' framing messages go to the standard output.
int array_record(std::FILE* f, void* dst, int n, size_t unit, size_t least, bool words, const char* head,
                 const char* tail) {
  if (n < 0) return 3;
  const RecordResult r = meas_record(f, dst, static_cast<size_t>(n), unit, least, words);
  if (r == REC_HEAD) std::fputs(head, stdout);
  if (r == REC_TAIL) std::fputs(tail, stdout);
  return r == REC_OK ? 0 : 3;
}

// ---- Counts -----------------------------------------------------------------------------

// Bytes from the file's position to its end; -1 when unknown.
long long bytes_left(std::FILE* f) {
  const long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(f);
  if (std::fseek(f, here, SEEK_SET) != 0 || end < here) return -1;
  return end - here;
}

// Whether the rest of the file can hold `need` bytes.
bool file_holds(std::FILE* f, long long need) {
  const long long left = bytes_left(f);
  return left >= 0 && need <= left;
}

// The smallest file rest that holds n particles after their count: the ids and the
// coordinates records in binary, n lines of the 44 columns and a line end in ASCII (the
// last line may lack its line end).
long long particle_bytes(int n) {
  if (n <= 0) return 0;
  if (Meas_BinC == ASCII_FILE) return static_cast<long long>(n) * (MEAS_LINE_COLUMNS + 1) - 1;
  return 16LL * n + (Meas_BinC == FORTRANBIN ? 16 : 0);
}

// ---- ASCII particle lines ---------------------------------------------------------------

// A fixed-column field, converted up to its first character that does not fit (0 when
// none does).
int int_field(const char* p, int width) {
  char b[16];
  std::memcpy(b, p, static_cast<size_t>(width));
  b[width] = '\0';
  return static_cast<int>(std::strtol(b, nullptr, 10));
}
float float_field(const char* p, int width) {
  char b[16];
  std::memcpy(b, p, static_cast<size_t>(width));
  b[width] = '\0';
  return std::strtof(b, nullptr);
}

// Reads the n particle lines after the count line into Cbuf as one block: the rest of
// the count line is skipped, the characters after column 44 are measured on the first
// particle line and taken for every line (the ASCII block has no framing). *width gets the length of a line. 0, or the
// failure after its report with the given messages.
int read_particle_block(std::FILE* f, int n, int* width, const char* pad_msg, const char* cbuf_msg,
                        const char* block_msg) {
  char rest[HEADER_LINE_CAP];
  if (std::fgets(rest, sizeof rest, f) == nullptr) std::clearerr(f);
  const int extra = extra_chars(f, MEAS_LINE_COLUMNS - 1);
  if (extra <= 0) {
    VARNIX_ERROR(ERR_READ, pad_msg);
    return error_state;
  }
  const long long block = static_cast<long long>(n) * (MEAS_LINE_COLUMNS + extra);
  // The last line needs only its 44 columns: it may lack its line end, CR LF included.
  const long long least = block - extra;
  if (block > INT_MAX - 1 || !file_holds(f, least)) {
    VARNIX_ERRORF(ERR_READ, "%s: %d lines of %d characters do not fit in the file", block_msg, n,
                  MEAS_LINE_COLUMNS + extra);
    return error_state;
  }
  if (TA_D1_CHAR(static_cast<int>(block)) < 0) {
    VARNIX_ERROR(ERR_MEMORY, cbuf_msg);
    return error_state;
  }
  if (meas_record(f, Cbuf.data(), static_cast<size_t>(block), 1, static_cast<size_t>(least), false) != REC_OK) {
    VARNIX_ERROR(ERR_READ, block_msg);
    return error_state;
  }
  *width = MEAS_LINE_COLUMNS + extra;
  return 0;
}

// The step's file name from a pattern, as a full path.
int pattern_step_path(const char* pattern, int step, char* path) {
  if (fix_name(pattern, step, path, geom_tset_ids[1], geom_fset_ids[1]) == -1 && path[0] == '\0') return -1;
  return make_data_path(path);
}

// Single-file transient data give the kind record once, at the start of the file.
bool measured_in_file_set() { return single_file_flag != 0 && geom_fset_ids[1] > 0; }

bool two_words(const char* text, const char* first, const char* second) {
  char words[5][HEADER_LINE_CAP];
  const int n = split_words5(text, words);
  return n >= 2 && std::strcmp(words[0], first) == 0 && (second == nullptr || std::strcmp(words[1], second) == 0);
}

}  // namespace

int determine_file_format(const char* pattern) {
  char path[PATH_CAP] = {};
  pattern_step_path(pattern, 0, path);
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    VARNIX_ERRORF(2, "File: %s", path);
    return 2;
  }
  char buf[81] = {};
  size_t got = std::fread(buf, 1, 80, f);
  buf[got] = '\0';
  int kind = ASCII_FILE;
  if (two_words(buf, "C", "Binary")) {
    kind = CBIN;
  } else {
    std::rewind(f);
    if (std::fseek(f, 4, SEEK_SET) == 0) {
      got = std::fread(buf, 1, 80, f);
      buf[got] = '\0';
      if (two_words(buf, "Fortran", nullptr)) kind = two_words(buf, "Fortran", "Binary") ? FORTRANBIN : ASCII_FILE;
    }
  }
  std::fclose(f);
  Meas_BinC = kind;
  return error_state;
}

int meas_step_path(int step, char* path) { return pattern_step_path(meas_geom_pattern, step, path); }

int read_meas_headers(int caller, int side, std::FILE** file, int step, char label[MEAS_LABEL_CAP], int* count) {
  *file = nullptr;
  char path[PATH_CAP] = {};
  if (meas_step_path(step, path) == 0) *file = std::fopen(path, "rb");
  std::FILE* f = *file;
  if (f == nullptr) {
    VARNIX_ERRORF(2, "Opening measured file: %s", path);
    return error_state;
  }
  if (fseek_to_beg_byte_of_tstep_data(f, 0, 1, step) != 0) {
    VARNIX_ERRORF(error_state != 0 ? error_state : ERR_SEEK, "Setting T1file.set[%d]->tstep[%d].meas_begoff[0]",
                  geom_fset_ids[1], step);
    return error_state;
  }
  char desc[HEADER_LINE_CAP] = {};
  if (Meas_BinC != ASCII_FILE) {
    char kind[80];
    if (!measured_in_file_set() && read_meas_line(f, kind) != 0) {
      VARNIX_ERROR(ERR_READ, "Reading measured binary flag line");
      return error_state;
    }
    if (read_meas_line(f, desc) != 0) {
      VARNIX_ERROR(ERR_READ, "Reading measured description line");
      return error_state;
    }
  } else if (read_header_line(f, desc) != 0) {
    VARNIX_ERROR(ERR_READ, "Reading measured description line");
    return error_state;
  }
  if (caller == 1 && side == 1) desc_string(desc, 3, 0, 1);

  std::memset(label, 0, MEAS_LABEL_CAP);
  if ((Meas_BinC != ASCII_FILE ? read_meas_line(f, label) : read_header_line(f, label)) != 0) {
    VARNIX_ERROR(ERR_READ, "Reading measured/particle coordinate descriptor");
    return error_state;
  }
  if (!two_words(label, "particle", "coordinates")) {
    VARNIX_ERROR(ERR_READ, "Reading invalid 'particle coordinates' label");
    return error_state;
  }
  int n = 0;
  if (Meas_BinC != ASCII_FILE) {
    if (mbin_int(f, &n) != 0) {
      VARNIX_ERROR(ERR_READ, "Reading # of measured/particle coordinates");
      return error_state;
    }
  } else if (std::fscanf(f, "%d", &n) != 1) {
    n = 0;
    std::clearerr(f);
  }
  // The count sizes the callers' arrays: the file must be able to hold that many.
  if (n < 0 || !file_holds(f, particle_bytes(n))) {
    VARNIX_ERRORF(ERR_READ, "Invalid # of measured/particle coordinates (%d) for the rest of file %s", n, path);
    return error_state;
  }
  *count = n;
  return error_state;
}

int read_meas_node_ids(std::FILE* file, int n, int* ids) {
  if (n <= 0) return 0;
  if (Meas_BinC != ASCII_FILE) {
    if (mbin_intarray(file, ids, n) != 0) {
      VARNIX_ERROR(ERR_READ, "Reading measured file node ids");
      return error_state;
    }
    return 0;
  }
  int width = 0;
  if (read_particle_block(file, n, &width, "Reading extra end-of-record characters", "Allocating Cbuf",
                          "Reading particle coordinate node ids") != 0)
    return error_state;
  const char* b = Cbuf.data();
  for (int i = 0; i < n; ++i) ids[i] = int_field(b + static_cast<size_t>(i) * width, 8);
  return 0;
}

int read_meas_coords(std::FILE* file, int mode, int slot, int n, float* scratch) {
  if (Meas_BinC != ASCII_FILE) {
    if (read_meas_binary_coords(file, mode, slot, n, scratch) != 0)
      VARNIX_ERROR(error_state, "Reading meas-geom binary coords");
  } else if (read_meas_ascii_coords(file, mode, slot, n, scratch) != 0) {
    VARNIX_ERROR(error_state, "Reading meas-geom ascii coords");
  }
  return error_state;
}

namespace {

// The measured part of the slot with room for n nodes, or nullptr after the report.
PART* part_sized_for(int slot, int n) {
  PART* p = part_at(slot);
  const size_t need = static_cast<size_t>(n) + 1;
  if (p == nullptr || !p->coords || p->coords->size() < 3 || (*p->coords)[0].size() < need ||
      (Node_Labels != 0 && p->nodeid.size() < need)) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Part slot %d has no room for %d measured particles", slot, n);
    return nullptr;
  }
  return p;
}

}  // namespace

int read_meas_binary_coords(std::FILE* file, int mode, int slot, int n, float* scratch) {
  if (n <= 0) return 0;
  PART* p = nullptr;
  if (mode == 0 && (p = part_sized_for(slot, n)) == nullptr) return error_state;
  if (mode == 0 && Node_Labels != 0) {
    if (mbin_intarray(file, p->nodeid.data() + 1, n) != 0) {
      VARNIX_ERROR(ERR_READ, "Reading measured node ids");
      return 3;
    }
  } else if (std::fseek(file, 4L * n + (Meas_BinC == FORTRANBIN ? 8 : 0), SEEK_CUR) != 0) {
    VARNIX_ERROR(ERR_READ, "Reading measured node ids");
    return 3;
  }
  if (mbin_fltarray(file, scratch, 3 * n) != 0) {
    VARNIX_ERROR(ERR_READ, "Reading measured coordinates");
    return error_state;
  }
  if (mode == 0) {
    Array2<float>& c = *p->coords;
    const int nodes = p->nnode < n ? p->nnode : n;
    for (int i = 1; i <= nodes; ++i)
      for (int a = 0; a < 3; ++a) c[static_cast<size_t>(a)][static_cast<size_t>(i)] = scratch[3 * (i - 1) + a];
  }
  return 0;
}

int read_meas_ascii_coords(std::FILE* file, int mode, int slot, int n, float* scratch) {
  if (n <= 0) {
    char rest[HEADER_LINE_CAP];
    if (std::fgets(rest, sizeof rest, file) == nullptr) std::clearerr(file);
    return 0;
  }
  PART* p = nullptr;
  if (mode == 0 && (p = part_sized_for(slot, n)) == nullptr) return error_state;
  int width = 0;
  if (read_particle_block(file, n, &width, "Reading ascii measured extra_chars",
                          "Allocating measured Cbuf for ascii coords", "Reading ascii measured CB.Cbuf") != 0)
    return error_state;
  const char* b = Cbuf.data();
  for (int i = 0; i < n; ++i) {
    const char* line = b + static_cast<size_t>(i) * width;
    const float xyz[3] = {float_field(line + 8, 12), float_field(line + 20, 12), float_field(line + 32, 12)};
    if (mode != 0) {
      for (int a = 0; a < 3; ++a) scratch[3 * i + a] = xyz[a];
      continue;
    }
    if (i + 1 > p->nnode) break;
    for (int a = 0; a < 3; ++a) (*p->coords)[static_cast<size_t>(a)][static_cast<size_t>(i) + 1] = xyz[a];
    if (Node_Labels != 0) p->nodeid[static_cast<size_t>(i) + 1] = int_field(line, 8);
  }
  return 0;
}

void close_meas_file(std::FILE* file) {
  if (file != nullptr) std::fclose(file);
}

int read_meas_line(std::FILE* file, char line[80]) {
  if (meas_record(file, line, 80, 1, 80, false) != REC_OK) return 3;
  line[79] = '\0';
  return 0;
}

int mbin_int(std::FILE* file, int* value) {
  const RecordResult r = meas_record(file, value, 1, 4, 1, true);
  if (r == REC_HEAD) VARNIX_ERROR(ERR_READ, "Reading binary fortran header");
  else if (r == REC_TAIL) VARNIX_ERROR(ERR_READ, "Reading binary fortran tail");
  else if (r == REC_VALUES) error_state = ERR_READ;
  return error_state;
}

int mbin_intarray(std::FILE* file, int* values, int n) {
  return array_record(file, values, n, 4, static_cast<size_t>(n), true, "error reading binary fortran header\n",
                      "error reading binary fortran tail\n");
}

int mbin_fltarray(std::FILE* file, float* values, int n) {
  return array_record(file, values, n, 4, static_cast<size_t>(n), true, "E> Reading binary fortran header\n",
                      "E> Reading binary fortran tail\n");
}

int mbin_carray(std::FILE* file, char* bytes, int n) {
  return array_record(file, bytes, n, 1, n > 0 ? static_cast<size_t>(n) - 1 : 0, false,
                      "E> Reading binary fortran header\n", "E> Reading binary fortran tail\n");
}

}  // namespace varnix
