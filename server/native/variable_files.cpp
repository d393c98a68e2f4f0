// The variable files of the native format: opening a variable's file for a step, finding
// its sections per part, and reading their values. Its divisions, in file order; keep
// them, and put new code in the division it belongs to:
//   1. Helpers: the file part's shape, block counts, ASCII field layouts and parsing.
//   2. The variable's records and files: fvar_info, the file set, the component count,
//      opening and closing a step's file, binary records, undefined values.
//   3. The section index: prepvarnix_fvar and readvarnix_fvar_sect_ptrs, with the passes
//      that read, classify and record each part's sections (FvarPart).
//   4. Section data: withinvarnix_fvar_part and readvarnix_fvar_sect_data, the undefined
//      value and the partial ids of a section.
//   5. Reading values: one step (read_one_step) or the time interpolation of two
//      (readvarnix_fvar_sect), one node's value, and the edition 6 node value.
//   6. The reset.
#include "server/native/variable_files.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/core/error.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/file_patterns.h"
#include "server/native/file_sets.h"
#include "server/native/geometry_file.h"
#include "server/native/measured_files.h"
#include "server/native/measured_matching.h"
#include "server/native/measured_part.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"

/*
 * A variable file is never read whole. The first load (or query) of a step indexes it:
 * the description is read, then every section keyword line is read and the section's
 * values are skipped by seeking, remembering per part record and section kind the
 * section's offset from the step's begin, its "undef" value and its "partial" count.
 * A later read seeks straight to one section. Value counts always come from the
 * geometry (the file part's counts); a count the file gives (a partial list) is checked
 * against them before it sizes or indexes anything.
 *
 * ASCII values stand in 12-character fields, six to a line (value-major: 6 scalars, 2
 * vectors or 1 tensor) or one to a line (Cobalt, component-major). The line end is
 * measured once per section (extra_chars) and taken to be the same on every line.
 */

namespace varnix {

int sect_has_defined = 0;
int sect_has_undef = 0;
int end_of_step_seen = 0;

namespace {

constexpr int VALUE_WIDTH = 12;
constexpr int ID_WIDTH = 10;

int file_kind(int meas) { return meas ? Meas_BinC : BinC; }

bool cobalt_model(int meas) { return cobalt_format_flag && !meas; }

// The counts of the file part with a label, from the geometry index.
struct FilePartView {
  int kind = 0;  // 0 unstructured, 1 or 2 a block
  int counts[NUM_ELEMENT_TYPES] = {};
  int nnodes = 0;
};

bool file_part_view(int label, FilePartView* out) {
  if (label < 0 || label > max_file_lab_num || Extpn_to_filepn.empty() ||
      static_cast<size_t>(label) >= Extpn_to_filepn.size())
    return false;
  const int rec = Extpn_to_filepn[static_cast<size_t>(label)];
  if (rec < 1 || rec > file_part_count || static_cast<size_t>(rec) >= Pbuild.size()) return false;
  const auto& p = Pbuild[static_cast<size_t>(rec)];
  out->kind = p.kind;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) out->counts[t] = p.elem_counts[t];
  out->nnodes = p.nnodes;
  return true;
}

int dim1(int d) { return d > 1 ? d - 1 : (d < 1 ? 1 : d); }

int block_cell_kind(const int ijk[3]) {
  int unit = 0;
  for (int a = 0; a < 3; ++a)
    if (ijk[a] <= 1) ++unit;
  switch (unit) {
    case 0: return HEXA8;
    case 1: return QUAD4;
    case 2: return BAR2;
    default: return POINT;
  }
}

long long block_count(const int ijk[3], int vref) {
  if (vref == PER_NODE) return static_cast<long long>(std::max(ijk[0], 1)) * std::max(ijk[1], 1) * std::max(ijk[2], 1);
  return static_cast<long long>(dim1(ijk[0])) * dim1(ijk[1]) * dim1(ijk[2]);
}

int measured_count(int left) {
  if (Meas_change != NO_CHANGE) return left ? meas_left_count : meas_right_count;
  return meas_num_particles;
}

int read_floats(std::FILE* f, float* dst, int n, int meas) {
  return meas ? mbin_fltarray(f, dst, n) : bin_fltarray(f, dst, n);
}

// The step's begin offset, or -1 when the step is outside the table.
long step_begoff(const FVIN* vin, int step) {
  if (step < 0 || static_cast<size_t>(step) >= vin->vf_begoff.size()) return -1;
  return vin->vf_begoff[static_cast<size_t>(step)];
}

template <class T>
T per_kind(const std::vector<Array1<T>>& table, int kind, int step) {
  if (kind < 0 || static_cast<size_t>(kind) >= table.size()) return T{};
  const auto& a = table[static_cast<size_t>(kind)];
  if (step < 0 || static_cast<size_t>(step) >= a.size()) return T{};
  return a[static_cast<size_t>(step)];
}

template <class T>
bool table_ready(const std::vector<Array1<T>>& table, int kind, int nsteps) {
  return table.size() == static_cast<size_t>(DEFINED_TYPES1) &&
         table[static_cast<size_t>(kind)].size() >= static_cast<size_t>(nsteps);
}

// Values per ASCII line and the width of one value.
void ascii_layout(int comp, int ncomp, int meas, int* per_line, int* width) {
  if (comp < 0) {
    *width = VALUE_WIDTH * ncomp;
    *per_line = ncomp == 1 ? 6 : (ncomp == 3 ? 2 : 1);
  } else {
    *width = VALUE_WIDTH;
    *per_line = cobalt_model(meas) ? 1 : 6;
  }
}

// The common field, blanks, an optional sign, at most seven digits with an optional point
// and an optional decimal exponent, then blanks, whose power of ten (exponent less the
// fraction digits) lies within 10 of the digits: the digits and the power are then both
// exact floats, and one multiplication or division in double, rounded to float, is the
// correctly rounded value strtof gives (double holds more than twice float's precision
// plus two bits, so its rounding never shifts float's). Anything else is left to strtof.
bool plain_field(const char* p, int n, float* out) {
  static constexpr double kPow10[11] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
  auto digit = [](char c) { return static_cast<unsigned>(c - '0') <= 9u; };
  // What the files hold almost always, " d.ddddde+dd" or "-d.ddddde-dd", read at once.
  if (n == 12 && (p[0] == ' ' || p[0] == '-') && p[2] == '.' && (p[8] == 'e' || p[8] == 'E') &&
      (p[9] == '+' || p[9] == '-') && digit(p[1]) && digit(p[3]) && digit(p[4]) && digit(p[5]) && digit(p[6]) &&
      digit(p[7]) && digit(p[10]) && digit(p[11])) {
    const int32_t m = (p[1] - '0') * 100000 + (p[3] - '0') * 10000 + (p[4] - '0') * 1000 + (p[5] - '0') * 100 +
                      (p[6] - '0') * 10 + (p[7] - '0');
    const int e = (p[10] - '0') * 10 + (p[11] - '0');
    const int power = (p[9] == '-' ? -e : e) - 5;
    if (power >= -10 && power <= 10) {
      const double d = power >= 0 ? static_cast<double>(m) * kPow10[power] : static_cast<double>(m) / kPow10[-power];
      const float v = static_cast<float>(d);
      *out = p[0] == '-' ? -v : v;
      return true;
    }
  }
  int i = 0;
  while (i < n && p[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  int32_t digits = 0, count = 0, fraction = 0;
  while (i < n && p[i] >= '0' && p[i] <= '9') {
    digits = digits * 10 + (p[i++] - '0');
    if (++count > 7) return false;
  }
  if (i < n && p[i] == '.') {
    ++i;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
      digits = digits * 10 + (p[i++] - '0');
      ++fraction;
      if (++count > 7) return false;
    }
  }
  if (count == 0) return false;
  int exponent = 0;
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    ++i;
    bool down = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) down = p[i++] == '-';
    int e = 0, edigits = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
      e = e * 10 + (p[i++] - '0');
      if (++edigits > 3) return false;
    }
    if (edigits == 0) return false;
    exponent = down ? -e : e;
  }
  while (i < n && p[i] == ' ') ++i;
  if (i != n) return false;
  const int power = exponent - fraction;
  if (power < -10 || power > 10) return digits == 0 ? (*out = negative ? -0.0f : 0.0f, true) : false;
  const double d =
      power >= 0 ? static_cast<double>(digits) * kPow10[power] : static_cast<double>(digits) / kPow10[-power];
  const float v = static_cast<float>(d);
  *out = negative ? -v : v;
  return true;
}

float field_value(const char* p, int width) {
  char tmp[VALUE_WIDTH + 1];
  const int n = std::min(width, VALUE_WIDTH);
  if (float v = 0.0f; n > 0 && plain_field(p, n, &v)) return v;
  std::memcpy(tmp, p, static_cast<size_t>(n));
  tmp[n] = '\0';
  return std::strtof(tmp, nullptr);
}

// Reads an ascii value section of bytes characters into Cbuf (its last line may lack the
// newline); *got is what was read. false after the error is reported under who.
bool read_ascii_section(std::FILE* file, long long bytes, long long* got, const char* who) {
  if (bytes > INT32_MAX - 2 || TA_D1_CHAR(static_cast<int>(bytes)) < 0) {
    VARNIX_ERROR_NAMED(who, ERR_MEMORY, "Allocating Cbuf");
    return false;
  }
  *got = static_cast<long long>(std::fread(Cbuf.data(), 1, static_cast<size_t>(bytes), file));
  if (*got < bytes - 1) {
    VARNIX_ERROR_NAMED(who, 7, "Error reading variables value in Cbuf");
    return false;
  }
  return true;
}

}  // namespace

FVIN* fvar_info(int v, int meas, int imag) {
  FVAR* f = var_entry(v);
  if (f == nullptr) return nullptr;
  FVAR_SIDE& s = f->side(meas ? 1 : 0);
  return imag ? s.i.get() : s.r.get();
}

int fvar_file_set(int v, int meas) {
  FVAR* f = var_entry(v);
  return f == nullptr ? 0 : static_cast<int>(f->side(meas ? 1 : 0).fset);
}

int fvar_file_components(int type) {
  switch (type) {
    case SCALAR: return 1;
    case VECTOR: return 3;
    case TENSOR: return 6;
    default: return -1;
  }
}

int fopen_fvar(std::FILE** file, const char* pattern, int step, int meas, int v) {
  if (no_io_flag) return 0;
  FVAR* f = var_entry(v);
  const int tset = f ? static_cast<int>(f->side(meas ? 1 : 0).tset) : 0;
  const int fset = fvar_file_set(v, meas);
  char name[PATH_CAP] = {};
  if (fix_name(pattern, step, name, tset, fset) == -1) return error_state ? error_state : ERR_INVALID_ARGUMENT;
  make_data_path(name);
  *file = std::fopen(name, "rb");
  if (*file == nullptr) {
    VARNIX_ERRORF(2, "Opening variable file:\n  %s", name);
    return 2;
  }
  return 0;
}

void en_fclose_fvar(std::FILE* file) {
  if (!no_io_flag && file != nullptr) std::fclose(file);
}

int read_binary_record(std::FILE* file, void* buf, int kind, int n) {
  if (no_io_flag) return 0;
  if (n < 0) return 3;
  unsigned char word[4];
  if (kind == FORTRANBIN && std::fread(word, 1, 4, file) != 4) return 3;
  if (n > 0 && std::fread(buf, 1, static_cast<size_t>(n), file) != static_cast<size_t>(n)) return 3;
  return 0;
}

bool has_modifier(int nwords, const char words[][82], const char* word) {
  for (int i = 1; i < nwords && i < 5; ++i)
    if (std::strcmp(words[i], word) == 0) return true;
  return false;
}

void fill_undef(int count, float* dest) {
  for (int i = 1; i <= count; ++i) dest[i] = undef_value;
}

void mark_undef(float value, int count, float* dest) {
  int marked = 0;
  for (int i = 1; i <= count; ++i) {
    if (dest[i] == value) {
      dest[i] = undef_value;
      ++marked;
    }
  }
  if (marked > 0) sect_has_undef = 1;
  if (marked < count) sect_has_defined = 1;
}

int prepvarnix_fvar(std::FILE* file, int v, int meas, int imag, int step, int* value_major, int desc_mode) {
  FVIN* vin = fvar_info(v, meas, imag);
  FVAR* f = var_entry(v);
  if (vin == nullptr || f == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Variable %d has no file information", v);
    return error_state;
  }
  if (calloc_vf_begoff(v, meas, &vin->vf_begoff) != 0 || vin->vf_begoff.empty())
    return error_state ? error_state : ERR_MEMORY;
  if (step < 0 || static_cast<size_t>(step) >= vin->vf_begoff.size()) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Time step %d outside the variable's %zu steps", step, vin->vf_begoff.size());
    return error_state;
  }
  if (vin->vf_begoff[static_cast<size_t>(step)] != 0) return 0;
  if (fseek_to_beg_byte_of_tstep_data(file, v, meas, step) != 0) {
    VARNIX_ERRORF(error_state ? error_state : ERR_SEEK,
                  meas ? "Setting T1file.set[%d]->tstep[%d].meas_begoff[%d]"
                       : "Setting T1file.set[%d]->tstep[%d].modl_begoff[%d]",
                  fvar_file_set(v, meas), step, v);
    return error_state;
  }
  const int dkind = f->type == SCALAR ? 1 : (f->type == VECTOR ? 2 : 4);
  if (readvarnix_file_descrip(0, file, file_kind(meas), dkind, v, desc_mode) != 0)
    return error_state ? error_state : ERR_READ;
  const long pos = en_ftell(file);
  if (pos <= 0 || pos > INT32_MAX) {
    VARNIX_ERROR(ERR_SEEK, "Variable file position out of range");
    return error_state;
  }
  vin->vf_begoff[static_cast<size_t>(step)] = static_cast<int32_t>(pos);
  const int st = readvarnix_fvar_sect_ptrs(file, v, meas, imag, step, value_major);
  // A step whose scan failed is not kept as indexed: the next load reports it again
  // instead of reading from a half-built index.
  if (st != 0) vin->vf_begoff[static_cast<size_t>(step)] = 0;
  return st;
}

int readvarnix_fvar_sect_ptrs(std::FILE* file, int v, int meas, int imag, int step, int* value_major) {
  FVIN* vin = fvar_info(v, meas, imag);
  FVAR* f = var_entry(v);
  const int kind = file_kind(meas);
  const int c = fvar_file_components(f->type);
  int n = 0;
  bool global_allowed = true;
  end_of_step_seen = 0;
  char line[HEADER_LINE_CAP] = {};
  char words[5][HEADER_LINE_CAP];
  while (!is_eof(file) && !end_of_step_seen) {
    const long p = en_ftell(file);
    std::memset(line, 0, sizeof line);
    if (kind != ASCII_FILE) {
      if (read_binary_record(file, line, kind, 4) != 0) {
        if (is_eof(file) || std::feof(file)) break;
        VARNIX_ERROR(ERR_READ, "Reading binary var-file, uns-node data or part id");
        return error_state;
      }
      line[4] = '\0';
      if (std::strncmp(line, "part", 4) == 0) {
        if (en_fseek(file, p, SEEK_SET) != 0) {
          VARNIX_ERROR(ERR_SEEK, "Seeking back to begin-line of data in variable file");
          return error_state;
        }
        if (read_binary_string80(file, line, kind) != 0) {
          VARNIX_ERROR(ERR_READ, "Reading binary var-file, uns-node data or part id");
          return error_state;
        }
      }
    } else if (read_header_line(file, line) != 0) {
      if (is_eof(file) || std::feof(file)) break;
      VARNIX_ERROR(ERR_READ, "Reading ascii var-file, uns-node data or part id");
      return error_state;
    }
    const int nw = split_words5(line, words);
    if (nw > 0 && std::strcmp(words[0], "part") == 0) {
      int label = 0;
      if (cobalt_model(meas)) {
        int st = 0;
        if (kind == ASCII_FILE) {
          char num[HEADER_LINE_CAP] = {};
          st = (read_header_line(file, num) != 0 || std::sscanf(num, "%d", &label) != 1) ? 3 : 0;
        } else {
          st = bin_int(file, &label) != 0 ? 3 : 0;
        }
        if (st != 0) {
          VARNIX_ERROR(ERR_READ, "error reading geom file: part number");
          return error_state;
        }
      } else {
        label = std::atoi(words[1]);
      }
      // Room is one record per part of the geometry file; a file with more "part"
      // sections cannot be one of this geometry's.
      if (n >= static_cast<int>(vin->vf_lparts.size())) {
        VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Variable file has more parts than the geometry file (%d)",
                      static_cast<int>(vin->vf_lparts.size()));
        vin->vf_nparts = n;
        return error_state;
      }
      vin->vf_lparts[static_cast<size_t>(n)].lpart = label;
      if (withinvarnix_fvar_part(file, v, meas, imag, step, n, label, value_major) != 0) {
        vin->vf_nparts = n;
        return error_state;
      }
      ++n;
      continue;
    }
    if (single_file_flag && nw > 0 && std::strcmp(words[0], "END") == 0) {
      end_of_step_seen = 1;
      continue;
    }
    if (global_allowed && f->vref == PER_NODE && !cobalt_model(meas)) {
      if (en_fseek(file, p, SEEK_SET) != 0) {
        VARNIX_ERROR(ERR_SEEK, "Seeking back to beg-line of data in var-file");
        return error_state;
      }
      const int count = meas ? measured_count(1) : num_global_nodes;
      if (readvarnix_fvar_sect_data(file, -1, meas, 0, -1, c, count, nullptr, 0) != 0) return error_state;
      vin->vf_flags |= VF_HAS_GLOBAL;
      *value_major = 1;
      global_allowed = false;
      continue;
    }
    // A line without words (split gives -1) ends the step, as the end of the file does.
    if (nw <= 0) break;
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT,
                  "Not EOF, expecting part id in variable file.  Possible extra white space appended to record in data "
                  "file:\n  %s",
                  vin->vf_fname);
    vin->vf_nparts = n;
    return error_state;
  }
  vin->vf_nparts = n;
  return 0;
}

/*
 * The sections of one file part in one step, in three passes per section line:
 *   1. read the line (an 80-byte string record, or a 12-byte one for a value line's
 *      leftover in a binary file; a header line in an ASCII file);
 *   2. tell what it opens: a block, an element type, the Cobalt coordinates, or the end
 *      of the part (the next "part" line, the step's "END");
 *   3. record the section: its offset from the step's begin, with the Cobalt modifiers
 *      (its undefined value, its partial list), then step over its values.
 * A block part has one section; an unstructured part one per element type it lists.
 */
namespace {

// What the passes over one file part share.
struct FvarPart {
  std::FILE* file;
  FVIN* vin;
  FVAR* f;
  VF_LPART* r;
  int kind;    // the file kind (ASCII, C or Fortran binary)
  int c;       // components of a value
  int nsteps;  // steps of the offset tables
  int step;
  int record;  // the part's record in vin->vf_lparts
  int label;
  long begoff;  // where the step's data begin
  bool cobalt;
  FilePartView fp;
  bool block;
  long long bcount;  // values of the block section
  int cell_kind;
};

// One section: its kind (element type, block cell kind or the coordinates), its value
// count and the component the read starts with.
struct FvarSection {
  int skind = -1;
  long long count = 0;
  int comp = 0;
};

// Pass 1: the next section line into line. 1 read, 0 at the end of the file, -1 after a
// reported failure.
int read_section_line(FvarPart& q, char line[HEADER_LINE_CAP]) {
  const long p = en_ftell(q.file);
  std::memset(line, 0, HEADER_LINE_CAP);
  if (q.kind != ASCII_FILE) {
    if (read_binary_record(q.file, line, q.kind, 12) != 0) {
      if (is_eof(q.file) || std::feof(q.file)) return 0;
      VARNIX_ERROR(ERR_READ, "Reading binary var-file, element line");
      return -1;
    }
    line[12] = '\0';
    char w0[5][HEADER_LINE_CAP];
    split_words5(line, w0);
    if (std::strcmp(w0[0], "block") == 0 || etype_from_name(w0[0]) >= 0 || std::strcmp(w0[0], "part") == 0 ||
        (q.cobalt && std::strcmp(w0[0], "coordinates") == 0)) {
      if (en_fseek(q.file, p, SEEK_SET) != 0) {
        VARNIX_ERROR(ERR_SEEK, "Seeking to begin-line of data in variable file");
        return -1;
      }
      if (read_binary_string80(q.file, line, q.kind) != 0) {
        if (is_eof(q.file)) return 0;
        VARNIX_ERROR(ERR_READ, "Reading binary variable file, element line");
        return -1;
      }
    }
    return 1;
  }
  if (read_header_line(q.file, line) != 0) {
    if (is_eof(q.file) || std::feof(q.file)) return 0;
    VARNIX_ERROR(ERR_READ, "Reading ascii varialble file, element line");
    return -1;
  }
  return 1;
}

// Pass 2: what the line (at position p) opens. 1 a section, 0 the end of the part (the
// file stands at the next "part" line), -1 after a reported failure.
int classify_section(FvarPart& q, const char words[5][HEADER_LINE_CAP], long p, FvarSection* s) {
  if (std::strcmp(words[0], "part") == 0) {
    if (en_fseek(q.file, p, SEEK_SET) != 0) {
      VARNIX_ERROR(ERR_SEEK, "Seeking back to part in variable file");
      return -1;
    }
    return 0;
  }
  if (single_file_flag && std::strcmp(words[0], "END") == 0) {
    end_of_step_seen = 1;
    return 0;
  }
  if (q.block) {
    if (std::strcmp(words[0], "block") != 0) {
      VARNIX_ERROR(ERR_READ, "Expecting block identifier in variable file");
      return -1;
    }
    s->skind = q.cell_kind;
    s->count = q.bcount;
    s->comp = 0;
  } else if (const int t = etype_from_name(words[0]); t >= 0) {
    if (t == NSIDED && q.f->vref == PER_ELEM) {
      VARNIX_ERROR(ERR_INVALID_ARGUMENT,
                   "Nsided per element data not yet implemented\nMust remove Nsided per elem data from file to read");
      return -1;
    }
    s->skind = t;
    s->count = q.fp.counts[t];
    s->comp = q.cobalt ? 0 : -1;
  } else if (q.cobalt && std::strcmp(words[0], "coordinates") == 0) {
    s->skind = COORDS_SECTION_KIND;
    s->count = q.fp.nnodes;
    s->comp = 0;
  } else {
    VARNIX_ERRORF(ERR_READ, "Unidentifiable line read in variable file:\n%s", q.vin->vf_fname);
    return -1;
  }
  if (s->count < 0 || s->count > INT32_MAX / 8) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Section count %lld of part %d out of range", s->count, q.label);
    return -1;
  }
  return 1;
}

// Pass 3: the section's offset (and, in Cobalt files, its undefined value and partial
// list), the file left at its values. 0, or -1 after a reported failure; a partial list
// leaves its length as the count of values to step over.
int record_section(FvarPart& q, const char words[5][HEADER_LINE_CAP], int nw, FvarSection* s) {
  VF_LPART& r = *q.r;
  const int skind = s->skind;
  const size_t k = static_cast<size_t>(skind), st = static_cast<size_t>(q.step);
  const char* what = skind == COORDS_SECTION_KIND ? "coords" : (q.block ? "block" : "etype");
  if (calloc_long_etyp_by_nsteps(&r.deloff, skind, q.nsteps) != 0 || !table_ready(r.deloff, skind, q.nsteps)) {
    VARNIX_ERRORF(ERR_MEMORY, "callocing (long*)->vm->vf_lparts[%d].deloff[%d]x[%d]", q.record, skind, q.nsteps);
    return -1;
  }
  if (q.cobalt && has_modifier(nw, words, "undef")) {
    if (calloc_float_etyp_by_nsteps(&r.fundef_val, skind, q.nsteps) != 0 ||
        !table_ready(r.fundef_val, skind, q.nsteps)) {
      VARNIX_ERRORF(ERR_MEMORY, "callocing %s (float*)->vm->vf_lparts[%d].fundef_val[%d]x[%d]", what, q.record, skind,
                    q.nsteps);
      return -1;
    }
    if (calloc_int_etyp_by_nsteps(&r.any_fundef, skind, q.nsteps) != 0 || !table_ready(r.any_fundef, skind, q.nsteps)) {
      VARNIX_ERRORF(ERR_MEMORY, "callocing %s (int*)->vm->vf_lparts[%d].any_fundef[%d]x[%d]", what, q.record, skind,
                    q.nsteps);
      return -1;
    }
    r.any_fundef[k][st] = 1;
    q.vin->vf_flags |= VF_HAS_UNDEF;
    q.f->any_undef = 1;
    float uv = 0.0f;
    if (read_fundef_val(q.file, q.kind, 0, &uv) != 0) {
      VARNIX_ERRORF(error_state, "reading specified undefined value in %s file sect", words[0]);
      return -1;
    }
    r.fundef_val[k][st] = uv;
  }
  if (!(q.cobalt && has_modifier(nw, words, "partial"))) {
    r.deloff[k][st] = static_cast<int32_t>(en_ftell(q.file) - q.begoff);
    return 0;
  }
  if (calloc_int_etyp_by_nsteps(&r.n_partials, skind, q.nsteps) != 0 || !table_ready(r.n_partials, skind, q.nsteps)) {
    VARNIX_ERRORF(ERR_MEMORY, "callocing %s (int*)->vm->vf_lparts[%d].n_partials[%d]x[%d]", what, q.record, skind,
                  q.nsteps);
    return -1;
  }
  int np = 0;
  if (get_num_partial_ids(q.file, q.kind, 0, &np) != 0) {
    VARNIX_ERRORF(error_state,
                  skind == COORDS_SECTION_KIND ? "retrieving number of partial %s nodes"
                                               : "retrieving number of partial %s elems",
                  words[0]);
    return -1;
  }
  // The list names entries of this section: it cannot be longer than the section.
  if (np < 0 || np > s->count) {
    VARNIX_ERRORF(ERR_READ, "Partial count %d of %s section exceeds its %lld entries", np, words[0], s->count);
    return -1;
  }
  r.n_partials[k][st] = np > 0 ? np : -1;
  q.vin->vf_flags |= VF_HAS_PARTIAL;
  r.deloff[k][st] = static_cast<int32_t>(en_ftell(q.file) - q.begoff);
  if (get_partial_ids(q.file, q.kind, 0, np, nullptr) != 0) {
    VARNIX_ERROR(error_state,
                 skind == COORDS_SECTION_KIND ? "retrieving partial node values" : "retrieving partial elem values");
    return -1;
  }
  s->count = np;
  return 0;
}

}  // namespace

int withinvarnix_fvar_part(std::FILE* file, int v, int meas, int imag, int step, int record, int label,
                           int* value_major) {
  FvarPart q{};
  q.file = file;
  q.vin = fvar_info(v, meas, imag);
  q.f = var_entry(v);
  q.r = &q.vin->vf_lparts[static_cast<size_t>(record)];
  q.kind = file_kind(meas);
  q.c = fvar_file_components(q.f->type);
  q.nsteps = static_cast<int>(q.vin->vf_begoff.size());
  q.step = step;
  q.record = record;
  q.label = label;
  q.begoff = step_begoff(q.vin, step);
  q.cobalt = cobalt_model(meas);
  // A label the geometry does not list has no counts, so none of its sections can be
  // sized; it is refused rather than guessed.
  if (!file_part_view(label, &q.fp)) {
    VARNIX_ERRORF(ERR_INVALID_TYPE, "Variable file part %d is not in the geometry file", label);
    return error_state;
  }
  q.block = q.fp.kind != 0;
  q.cell_kind = POINT;
  if (q.block) {
    if (q.f->vref != PER_NODE && q.f->vref != PER_ELEM) {
      VARNIX_ERRORF(ERR_INVALID_TYPE, "Unsupported variable reference option: %u", static_cast<unsigned>(q.f->vref));
      return error_state;
    }
    q.bcount = block_count(q.fp.counts, static_cast<int>(q.f->vref));
    q.cell_kind = block_cell_kind(q.fp.counts);
  } else if (!q.cobalt) {
    *value_major = 1;
  }

  char line[HEADER_LINE_CAP];
  char words[5][HEADER_LINE_CAP];
  for (;;) {
    const long p = en_ftell(file);
    const int got = read_section_line(q, line);
    if (got <= 0) return got == 0 ? 0 : error_state;
    const int nw = split_words5(line, words);
    // A line without words (split gives -1), such as the rest of a value line whose
    // trailing blank the section skip did not count, is skipped.
    if (nw <= 0) {
      if (is_eof(file)) return 0;
      continue;
    }
    FvarSection s;
    const int opens = classify_section(q, words, p, &s);
    if (opens <= 0) return opens == 0 ? 0 : error_state;
    if (record_section(q, words, nw, &s) < 0) return error_state;
    if (readvarnix_fvar_sect_data(file, s.skind, meas, 0, s.comp, q.c, static_cast<int>(s.count), nullptr, 0) != 0)
      return error_state;
    if (q.block) return 0;
  }
}

int readvarnix_fvar_sect_data(std::FILE* file, int kind, int meas, long offset, int comp, int ncomp, int count,
                              float* dest, size_t cap, long first) {
  (void)kind;
  const int binc = file_kind(meas);
  if (count < 0 || ncomp < 1) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid section size %d x %d", count, ncomp);
    return error_state;
  }
  // A run of a section is read from the model's value-major sections only.
  if (first < 0 || (first > 0 && (comp >= 0 || meas || dest == nullptr))) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid run of a section from entry %ld", first + 1);
    return error_state;
  }
  const int stride = comp >= 0 ? 1 : ncomp;
  if (dest != nullptr && (static_cast<size_t>(count) + 1) * static_cast<size_t>(stride) > cap) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Section of %d values does not fit its buffer", count);
    return error_state;
  }
  long long bytes = 0;
  int per_line = 1, width = VALUE_WIDTH, e = 0;
  long long lines = 0;
  if (binc == ASCII_FILE) {
    ascii_layout(comp, ncomp, meas, &per_line, &width);
    if (dest != nullptr && en_fseek(file, offset, SEEK_SET) != 0) {
      VARNIX_ERROR(ERR_SEEK, "Seeking to the ascii data section in the variable file");
      return error_state;
    }
    if (count > 0) {
      e = no_io_flag ? 1 : extra_chars(file, per_line * width - 1);
      if (e == 0 && !is_eof(file)) {
        VARNIX_ERROR(ERR_READ, "Reading extra_chars() in a variable file's value section");
        return error_state;
      }
    }
    lines = (static_cast<long long>(count) + per_line - 1) / per_line;
    bytes = static_cast<long long>(count) * width + static_cast<long long>(e) * lines;
    if (first > 0 && count > 0) {
      // A run: from its first field to the end of its last, the fields before it stepped
      // over by their lines.
      auto at = [&](long long k) { return (k / per_line) * (per_line * width + e) + (k % per_line) * width; };
      const long long from = at(first);
      bytes = at(first + count - 1) + width - from;
      if (en_fseek(file, static_cast<long>(offset + from), SEEK_SET) != 0) {
        VARNIX_ERROR(ERR_SEEK, "Seeking to the ascii data section in the variable file");
        return error_state;
      }
    }
  } else {
    bytes = (comp >= 0 && dest != nullptr) ? 4LL * count : 4LL * count * ncomp + (binc == FORTRANBIN ? 8 : 0);
  }
  if (dest == nullptr) {
    const long long skip = (binc == ASCII_FILE && comp >= 0) ? bytes * ncomp : bytes;
    if (!no_io_flag && en_fseek(file, static_cast<long>(skip), SEEK_CUR) != 0) {
      VARNIX_ERROR(ERR_SEEK, "Seeking from curr offset to next data section in var-file");
      return error_state;
    }
    return 0;
  }
  if (no_io_flag) return 0;
  if (binc != ASCII_FILE && en_fseek(file, offset, SEEK_SET) != 0) {
    VARNIX_ERROR(ERR_SEEK, "Seeking to the binary data section in the variable file");
    return error_state;
  }
  if (comp > 0 && en_fseek(file, static_cast<long>(bytes * comp), SEEK_CUR) != 0) {
    VARNIX_ERROR(ERR_SEEK, "Seeking from current offset to next data section, var-file");
    return error_state;
  }
  if (count == 0) return 0;
  if (binc != ASCII_FILE && first > 0) {
    // A run inside the section's record: its frame word and the values before it are
    // stepped over.
    const long skip = (binc == FORTRANBIN ? 4 : 0) + 4L * stride * first;
    if (en_fseek(file, skip, SEEK_CUR) != 0 || bin_fltrun(file, dest + stride, count * stride) != 0) {
      VARNIX_ERROR(ERR_READ, "Reading binary values of a variable file section");
      return error_state;
    }
    return 0;
  }
  if (binc != ASCII_FILE) {
    if (read_floats(file, dest + stride, count * stride, meas) != 0) {
      VARNIX_ERROR(ERR_READ, "Reading binary values of a variable file section");
      return error_state;
    }
    return 0;
  }
  long long got = 0;
  if (!read_ascii_section(file, bytes, &got, __func__)) return error_state;
  const char* buf = Cbuf.data();
  const int fields = comp >= 0 ? 1 : ncomp;
  long long pos = 0;
  for (int i = 1; i <= count; ++i) {
    if (pos + static_cast<long long>(fields) * VALUE_WIDTH > got) {
      VARNIX_ERROR(7, "Error reading variables value in Cbuf");
      return error_state;
    }
    float* out = dest + static_cast<size_t>(i) * stride;
    for (int k = 0; k < fields; ++k)
      out[k] = field_value(buf + pos + static_cast<long long>(k) * VALUE_WIDTH, VALUE_WIDTH);
    pos += width;
    if ((first + i) % per_line == 0) pos += e;
  }
  return 0;
}

int read_fundef_val(std::FILE* file, int kind, long offset, float* value) {
  if (offset > 0 && en_fseek(file, offset, SEEK_SET) != 0) {
    VARNIX_ERROR(ERR_SEEK, "Seeking to the binary data section in the variable file");
    return error_state;
  }
  if (kind == ASCII_FILE) {
    char b[VALUE_WIDTH + 2] = {};
    if (std::fread(b, 1, VALUE_WIDTH + 1, file) < VALUE_WIDTH) {
      VARNIX_ERROR(7, "Error reading variables value in Cbuf");
      return error_state;
    }
    *value = field_value(b, VALUE_WIDTH);
    return 0;
  }
  if (bin_flt(file, value) != 0) {
    VARNIX_ERROR(ERR_READ, "Reading the undefined value of a variable file section");
    return error_state;
  }
  return 0;
}

int get_num_partial_ids(std::FILE* file, int kind, long offset, int* n) {
  if (offset > 0 && en_fseek(file, offset, SEEK_SET) != 0) {
    VARNIX_ERROR(ERR_SEEK, "Seeking to the binary data section in the variable file");
    return error_state;
  }
  if (kind == ASCII_FILE) {
    char b[HEADER_LINE_CAP] = {};
    if (read_header_line(file, b) != 0 || std::sscanf(b, "%d", n) != 1) {
      VARNIX_ERROR(ERR_READ, "reading partial variable file: numn");
      return error_state;
    }
    return 0;
  }
  if (bin_int(file, n) != 0) {
    VARNIX_ERROR(ERR_READ, "reading partial variable file: numn");
    return error_state;
  }
  return 0;
}

int get_partial_ids(std::FILE* file, int kind, long offset, int n, int* dest) {
  if (dest != nullptr && en_fseek(file, offset, SEEK_SET) != 0) {
    VARNIX_ERROR(ERR_SEEK, "Seeking to the partial indices section in the variable file");
    return error_state;
  }
  if (n < 0) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Invalid partial count");
    return error_state;
  }
  long long bytes = 0;
  int e = 0;
  if (kind == ASCII_FILE) {
    if (n > 0) {
      e = no_io_flag ? 1 : extra_chars(file, 79);
      if (e == 0 && !is_eof(file)) {
        VARNIX_ERROR(ERR_READ, "Reading extra_chars() in a variable file's value section");
        return error_state;
      }
    }
    bytes = static_cast<long long>(ID_WIDTH + e) * n;
  } else {
    bytes = 4LL * n + (kind == FORTRANBIN ? 8 : 0);
  }
  if (dest == nullptr) {
    if (!no_io_flag && en_fseek(file, static_cast<long>(bytes), SEEK_CUR) != 0) {
      VARNIX_ERROR(ERR_SEEK, "Seeking from current offset to next data section, var-file");
      return error_state;
    }
    return 0;
  }
  if (no_io_flag || n == 0) return 0;
  if (kind != ASCII_FILE) {
    if (bin_intarray(file, dest + 1, n) != 0) {
      VARNIX_ERROR(ERR_READ, "Reading partial indices of a variable file section");
      return error_state;
    }
    return 0;
  }
  long long got = 0;
  if (!read_ascii_section(file, bytes, &got, __func__)) return error_state;
  const char* buf = Cbuf.data();
  for (int i = 1; i <= n; ++i) {
    const long long pos = static_cast<long long>(i - 1) * (ID_WIDTH + e);
    if (pos + ID_WIDTH > got) {
      VARNIX_ERROR(7, "Error reading variables value in Cbuf");
      return error_state;
    }
    char tmp[ID_WIDTH + 1];
    std::memcpy(tmp, buf + pos, ID_WIDTH);
    tmp[ID_WIDTH] = '\0';
    dest[i] = std::atoi(tmp);
  }
  return 0;
}

namespace {

// Steps 2-4 of a section read for one step: the raw values, resolved through the
// partial list and the "undef" value. *special is set when the step has either.
int read_one_step(std::FILE* file, FVIN* vin, int meas, int comp, int c, int count, float* dest, size_t cap, int kind,
                  int step, const VF_LPART* rec, long first, bool* special) {
  long off = 0;
  int any_undef = 0, np = 0;
  float uv = 0.0f;
  if (rec != nullptr) {
    off = per_kind(rec->deloff, kind, step);
    any_undef = per_kind(rec->any_fundef, kind, step);
    uv = per_kind(rec->fundef_val, kind, step);
    np = per_kind(rec->n_partials, kind, step);
  }
  const long begoff = step_begoff(vin, step);
  if (begoff <= 0) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Variable file step %d is not indexed", step);
    return error_state;
  }
  const long position = begoff + off;
  // A partial section stores its list length; a list of no entries is stored as -1 so
  // that it is not taken for a plain section (whose values would then be read from
  // wherever the next section starts).
  const bool partial = rec != nullptr && cobalt_model(meas) && np != 0;
  *special = any_undef != 0 || partial;
  if (!partial) {
    if (readvarnix_fvar_sect_data(file, kind, meas, position, comp, c, count, dest, cap, first) != 0)
      return error_state;
  } else if (first != 0) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "A partial section is read whole");
    return error_state;
  } else if (np < 0) {
    fill_undef(count, dest);
  } else {
    if (np > count) {
      VARNIX_ERRORF(ERR_READ, "Partial count %d exceeds the section's %d entries", np, count);
      return error_state;
    }
    if (temp_array_alloc(T_INT1, np + 1, 0, 0) < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating T_INT1 for vidbuf for partial indices");
      return error_state;
    }
    if (temp_array_alloc(T_SCAL4, np + 1, 0, 0) < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating T_SCAL4 for partial_buf");
      return error_state;
    }
    int* ids = temp_arrays.int_[0].data();
    float* vals = temp_arrays.scal4.data();
    if (get_partial_ids(file, file_kind(meas), position, np, ids) != 0) {
      VARNIX_ERROR(error_state, "Reading partial indices buffer vidbuf");
      return error_state;
    }
    const long after = en_ftell(file);
    if (readvarnix_fvar_sect_data(file, kind, meas, after, comp, c, np, vals, temp_arrays.scal4.size()) != 0) {
      VARNIX_ERROR(error_state, "Reading partial values in buffer partial_buf");
      return error_state;
    }
    fill_undef(count, dest);
    for (int i = 1; i <= np; ++i) {
      // An id outside the section would index past the part's values.
      if (ids[i] < 1 || ids[i] > count) {
        VARNIX_ERRORF(ERR_READ, "Partial id %d outside the section's %d entries", ids[i], count);
        return error_state;
      }
      dest[ids[i]] = vals[i];
    }
  }
  if (any_undef) mark_undef(uv, count, dest);
  return 0;
}

}  // namespace

int readvarnix_fvar_sect(std::FILE* file, int v, int meas, int imag, int comp, int count, float* dest, size_t cap,
                         int kind, int step, float fraction, const VF_LPART* rec, long first) {
  FVAR* f = var_entry(v);
  FVIN* vin = fvar_info(v, meas, imag);
  if (f == nullptr || vin == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Variable %d has no file information", v);
    return error_state;
  }
  const int c = fvar_file_components(f->type);
  int next_count = count;
  if (meas && Meas_change != NO_CHANGE) {
    count = meas_left_count;
    next_count = meas_right_count;
  }
  const int stride = comp >= 0 ? 1 : c;
  bool special = false;
  if (read_one_step(file, vin, meas, comp, c, count, dest, cap, kind, step, rec, first, &special) != 0)
    return error_state;

  bool next_special = false;
  if (fraction > TSTEP_LOW_TOL) {
    const size_t need = (static_cast<size_t>(std::max(next_count, count)) + 1) * static_cast<size_t>(c);
    if (temp_array_alloc(T_SCAL2, static_cast<int>(need), 0, 1) < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Can not allocate memory to do variable interpolation");
      return error_state;
    }
    std::FILE* nf = nullptr;
    if (fopen_fvar(&nf, vin->vf_fname, step + 1, meas, v) != 0) return error_state;
    float* next = temp_arrays.scal2.data();
    const int st = read_one_step(nf, vin, meas, comp, c, next_count, next, temp_arrays.scal2.size(), kind, step + 1,
                                 rec, first, &next_special);
    en_fclose_fvar(nf);
    if (st != 0) return error_state;
    const float w = fraction;
    if (!meas && (comp >= 0 || cobalt_model(meas))) {
      const bool guard = special || next_special;
      const int n = count * stride;
      for (int i = stride; i < (count + 1) * stride && i - stride < n; ++i) {
        if (guard && (dest[i] == undef_value || next[i] == undef_value)) {
          dest[i] = undef_value;
          continue;
        }
        dest[i] = (1.0f - w) * dest[i] + w * next[i];
      }
    } else if (meas && Meas_change == CONN_CHANGE) {
      // Value i of the result blends the left value of match i with its right value; the
      // matches are 0-based file indices, the values 1-based.
      const int nb = std::min<int>(between_count, static_cast<int>(Between_info.left.size()));
      for (int i = 1; i <= nb; ++i) {
        const int l = Between_info.left[static_cast<size_t>(i - 1)] + 1;
        const int r = Between_info.right[static_cast<size_t>(i - 1)] + 1;
        if (l < 1 || l > count || r < 1 || r > next_count) continue;
        for (int k = 0; k < stride; ++k)
          dest[static_cast<size_t>(i) * stride + k] =
              (1.0f - w) * dest[static_cast<size_t>(l) * stride + k] + w * next[static_cast<size_t>(r) * stride + k];
      }
    } else {
      for (int i = 1; i <= count; ++i)
        for (int k = 0; k < stride; ++k)
          dest[static_cast<size_t>(i) * stride + k] =
              (1.0f - w) * dest[static_cast<size_t>(i) * stride + k] + w * next[static_cast<size_t>(i) * stride + k];
    }
  }

  if (!cobalt_model(meas) || (!special && !next_special)) {
    sect_has_defined = 1;
  } else {
    for (int i = 1; i <= count * stride && !(sect_has_defined && sect_has_undef); ++i) {
      if (dest[stride + i - 1] == undef_value) sect_has_undef = 1;
      else sect_has_defined = 1;
    }
  }
  return 0;
}

bool global_section_in_file(std::FILE* file, int v, int imag, int step, int count) {
  const FVAR* f = var_entry(v);
  const FVIN* vin = fvar_info(v, 0, imag);
  if (no_io_flag || file == nullptr || f == nullptr || vin == nullptr || count <= 0) return false;
  const int c = fvar_file_components(f->type);
  const long at = step_begoff(vin, step);
  if (c < 1 || at <= 0 || en_fseek(file, at, SEEK_SET) != 0) return false;
  long long bytes = 4LL * count * c + (BinC == FORTRANBIN ? 8 : 0);
  if (BinC == ASCII_FILE) {
    int per_line = 1, width = VALUE_WIDTH;
    ascii_layout(-1, c, 0, &per_line, &width);
    const int e = extra_chars(file, per_line * width - 1);
    if (e == 0) return false;
    const long long lines = (static_cast<long long>(count) + per_line - 1) / per_line;
    // The whole read takes its last line without its line end.
    bytes = static_cast<long long>(count) * width + static_cast<long long>(e) * lines - 1;
  }
  return bytes <= geom_bytes_left(file);
}

int readvarnix_fvar_node_value(std::FILE* file, int kind, long offset, int n, int comp, int c, int count, float* out,
                               int meas) {
  if (en_fseek(file, offset, SEEK_SET) != 0) {
    VARNIX_ERROR(ERR_SEEK, "Seeking to the data section in the variable file");
    return error_state;
  }
  if (n < 1) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Entry %d of a variable file section (entries count from 1)", n);
    return error_state;
  }
  long long skip = 0;
  // Entry n counts from 1 in every file kind, so an ASCII file and its binary twin give
  // the same value: k = n - 1 entries stand before it.
  const long long k = static_cast<long long>(n) - 1;
  if (kind == ASCII_FILE) {
    int per_line = 1, width = VALUE_WIDTH;
    ascii_layout(comp, c, meas, &per_line, &width);
    const int e = extra_chars(file, per_line * width - 1);
    if (e == 0) {
      VARNIX_ERROR(ERR_READ, "Reading extra chars in variable file's section");
      return error_state;
    }
    skip = k * width + static_cast<long long>(e) * (k / per_line);
    if (comp >= 0)
      skip += static_cast<long long>(comp) *
              (static_cast<long long>(count) * VALUE_WIDTH +
               static_cast<long long>(e) * ((static_cast<long long>(count) + per_line - 1) / per_line));
  } else {
    skip = (kind == FORTRANBIN ? 4 : 0) + (comp >= 0 ? 4LL * (static_cast<long long>(count) * comp + k) : 4LL * k * c);
  }
  if (!no_io_flag && en_fseek(file, static_cast<long>(skip), SEEK_CUR) != 0) {
    VARNIX_ERROR(ERR_SEEK, "Updating file ptr to queried node value location");
    return error_state;
  }
  const int fields = comp >= 0 ? 1 : c;
  if (kind == ASCII_FILE) {
    char b[VALUE_WIDTH * 6 + 1] = {};
    if (std::fread(b, 1, static_cast<size_t>(fields) * VALUE_WIDTH, file) !=
        static_cast<size_t>(fields) * VALUE_WIDTH) {
      VARNIX_ERROR(ERR_READ, "Reading queried node value in var-file section");
      return error_state;
    }
    for (int k = 0; k < fields; ++k) {
      char tmp[VALUE_WIDTH + 1];
      std::memcpy(tmp, b + k * VALUE_WIDTH, VALUE_WIDTH);
      tmp[VALUE_WIDTH] = '\0';
      char* end = nullptr;
      out[k] = std::strtof(tmp, &end);
      if (end == tmp) {
        VARNIX_ERROR(ERR_READ, "Reading queried node value in var-file section");
        return error_state;
      }
    }
    return 0;
  }
  if (no_io_flag) return 0;
  // The entry is read as bare floats: the record framing was stepped over above.
  if (std::fread(out, 4, static_cast<size_t>(fields), file) != static_cast<size_t>(fields)) {
    VARNIX_ERROR(ERR_READ, "Reading queried node value in var-file section");
    return error_state;
  }
  if (swap_bytes) {
    for (int k = 0; k < fields; ++k) {
      unsigned char* p = reinterpret_cast<unsigned char*>(out + k);
      std::swap(p[0], p[3]);
      std::swap(p[1], p[2]);
    }
  }
  return 0;
}

float get_varnix6_node_value(int slot, int kind, int n, int v, int meas, int imag, float dx, float dy, float dz,
                             int step, std::FILE* file) {
  int vm = 0;
  if (prepvarnix_fvar(file, v, meas, imag, step, &vm, 2) != 0) return 0.0f;
  FVAR* f = var_entry(v);
  FVIN* vin = fvar_info(v, meas, imag);
  PART* p = part_at(slot);
  if (f == nullptr || vin == nullptr || p == nullptr) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Invalid part or variable of a value query");
    return 0.0f;
  }
  const int binc = file_kind(meas);
  const int c = fvar_file_components(f->type);
  if (c < 1) return 0.0f;
  const VF_LPART* rec = nullptr;
  for (int r = 0; r < vin->vf_nparts && r < static_cast<int>(vin->vf_lparts.size()); ++r) {
    const VF_LPART& lp = vin->vf_lparts[static_cast<size_t>(r)];
    if (lp.found && lp.lpart == static_cast<int>(p->file_lab_num)) {
      rec = &lp;
      break;
    }
  }
  const bool block = p->structured_kind != 0 || p->from_block;
  long offset = 0;
  int skind = kind;
  if (rec != nullptr) {
    if (block) skind = p->cell_type;
    else if (f->vref == PER_NODE && cobalt_model(meas)) skind = COORDS_SECTION_KIND;
    offset = per_kind(rec->deloff, skind, step);
  } else if (!(vin->vf_flags & VF_HAS_GLOBAL)) {
    VARNIX_ERRORF(ERR_INVALID_TYPE, "Finding file's data section containing lnn(%d)", n);
    return 0.0f;
  }
  long position = step_begoff(vin, step) + offset;
  // Entries and component blocks of a section are counted in the file part's entries
  // (a block's section holds the whole file block), not in the part's.
  FilePartView fp;
  const bool have_fp = rec != nullptr && file_part_view(rec->lpart, &fp);
  int count = 0;
  if (rec == nullptr) {
    count = meas ? measured_count(1) : num_global_nodes;
  } else if (block) {
    count = have_fp ? static_cast<int>(block_count(fp.counts, static_cast<int>(f->vref))) : p->nnode;
  } else if (f->vref == PER_NODE) {
    count = have_fp ? fp.nnodes : p->nnode;
  } else if (skind >= 0 && skind < NUM_ELEMENT_TYPES) {
    count = have_fp ? fp.counts[skind] : p->num_elems[skind];
  }
  if (n < 1 || n > count) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Entry %d outside the section's %d entries", n, count);
    return 0.0f;
  }
  // A Cobalt "partial" section lists the entries it holds: entry n is the j-th value of
  // the list when n is its j-th id, and undefined when the list does not name it.
  int entry = n;
  if (rec != nullptr && cobalt_model(meas)) {
    const int np = per_kind(rec->n_partials, skind, step);
    if (np < 0) return undef_value;
    if (np > 0) {
      if (np > count) {
        VARNIX_ERRORF(ERR_READ, "Partial count %d exceeds the section's %d entries", np, count);
        return 0.0f;
      }
      std::vector<int> ids(static_cast<size_t>(np) + 1, 0);
      if (get_partial_ids(file, binc, position, np, ids.data()) != 0) return 0.0f;
      const auto it = std::find(ids.begin() + 1, ids.end(), n);
      if (it == ids.end()) return undef_value;
      entry = static_cast<int>(it - ids.begin());
      position = en_ftell(file);
      count = np;
    }
  }
  float val[6] = {};
  if (block || cobalt_model(meas)) {
    for (int k = 0; k < c; ++k)
      if (readvarnix_fvar_node_value(file, binc, position, entry, k, c, count, &val[k], meas) != 0) return 0.0f;
  } else if (readvarnix_fvar_node_value(file, binc, position, entry, -1, c, 0, val, meas) != 0) {
    return 0.0f;
  }
  if (rec != nullptr && per_kind(rec->any_fundef, skind, step)) {
    const float uv = per_kind(rec->fundef_val, skind, step);
    for (int k = 0; k < c; ++k)
      if (val[k] == uv) return undef_value;
  }
  if (f->type == SCALAR) return val[0];
  if (f->type == VECTOR) {
    if (dx == 0.0f && dy == 0.0f && dz == 0.0f) return std::sqrt(val[0] * val[0] + val[1] * val[1] + val[2] * val[2]);
    return dx * val[0] + dy * val[1] + dz * val[2];
  }
  return 0.0f;
}

void variable_files_reset() {
  sect_has_defined = 0;
  sect_has_undef = 0;
  end_of_step_seen = 0;
}

}  // namespace varnix
