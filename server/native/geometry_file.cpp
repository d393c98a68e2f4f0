// The geometry file of the native format, editions 5 and 6: finding and sizing what the
// file holds, without building parts (part_builder.cpp builds them). Its divisions, in
// file order; keep them, and put new code in the division it belongs to:
//   1. Shared primitives: lines, ints and fixed-width fields of either form, block sizes
//      and the byte counts of ASCII blocks, the full path of a geometry file.
//   2. Description and id lines: the two description lines and the node/element id modes.
//   3. Section sizes: the bytes of an element section, and stepping over one.
//   4. The part index: within_part, the coordinate and part pointers, the block iblank
//      classes and the element counts of each part (load_part_build_info).
//   5. Global coordinates: seeking, streaming and reading the global node list.
//   6. Block data: one component of a block part's coordinates.
//   7. Extents and summaries: the model extents, the parts not offered, the element type
//      summary, the results change flag and varnix_geometry_summary.
//   8. The block dimensions of a file part, and the reset.
#include "server/native/geometry_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/platform.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/file_sets.h"
#include "server/native/part_builder.h"
#include "server/native/reader_families.h"
#include "server/native/shared_read.h"
#include "server/store/block_model.h"
#include "server/store/boundary_parts.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"

namespace varnix {

Array1<long> Geom_ptrs;
float geom_ptrs_time = GEOM_PTRS_TIME_NONE;
int global_nodes_loaded = 0;

namespace {

// The file kind of a data type 0 geometry is determined once per run.
bool geom_kind_known = false;
// Set by the pointer pass when a multi-step file's "END" line ended the step.
bool step_end_seen = false;

bool multi_step() { return single_file_flag != 0; }
bool fortran() { return BinC == FORTRANBIN; }
long frame() { return fortran() ? 8 : 0; }
bool node_ids_in_file() { return Node_Labels == IDS_GIVEN; }
bool element_ids_in_file() { return Element_Labels == IDS_GIVEN; }

using reader_text::out;

// Seeks forward over `bytes`, refusing to move beyond the end of the file (which fseek
// would allow): data that is not there is a read error, not something to skip.
int skip_bytes(std::FILE* stream, long bytes, bool* short_file) {
  *short_file = false;
  if (bytes < 0) return 3;
  if (no_io_flag) return 0;
  if (bytes > geom_bytes_left(stream)) {
    *short_file = true;
    return 3;
  }
  return en_fseek(stream, bytes, SEEK_CUR) == 0 ? 0 : 13;
}

int first_word(const char* line, char words[5][HEADER_LINE_CAP]) { return split_words5(line, words); }

}  // namespace

// --- Shared primitives ---

bool word_int(const char* w, long* value) {
  if (w == nullptr || *w == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(w, &end, 10);
  if (end == w || *end != '\0' || errno != 0) return false;
  *value = v;
  return true;
}

int read_geom_line(std::FILE* stream, char* line, bool* at_end) {
  *at_end = false;
  line[0] = '\0';
  if (!no_io_flag && geom_bytes_left(stream) == 0) {
    *at_end = true;
    return 3;
  }
  if (BinC != ASCII_FILE) return read_binary_string80(stream, line, BinC) == 0 ? 0 : 3;
  if (read_header_line(stream, line) != 0) {
    if (std::feof(stream) || is_eof(stream)) *at_end = true;
    std::clearerr(stream);
    return 3;
  }
  return 0;
}

int next_section_line(std::FILE* stream, char* line, char words[5][HEADER_LINE_CAP], int* nw, long* pos,
                      const char* msg) {
  for (;;) {
    *pos = en_ftell(stream);
    bool at_end = false;
    if (read_geom_line(stream, line, &at_end) != 0) {
      if (at_end) return 0;
      out(msg);
      return -1;
    }
    *nw = split_words5(line, words);
    // Lines without words (split gives -1) are skipped.
    if (*nw > 0) return 1;
  }
}

int read_geom_int(std::FILE* stream, int* value) {
  if (BinC != ASCII_FILE) return bin_int(stream, value) == 0 ? 0 : 3;
  char line[HEADER_LINE_CAP];
  if (read_header_line(stream, line) != 0) return 3;
  char words[5][HEADER_LINE_CAP];
  long v = 0;
  if (split_words5(line, words) < 1 || !word_int(words[0], &v) || v < INT32_MIN || v > INT32_MAX) return 3;
  *value = static_cast<int>(v);
  return 0;
}

int measured_extra(std::FILE* stream, int width) {
  if (no_io_flag) return 1;
  long pos = std::ftell(stream);
  int count = 0;
  int c;
  long len = 0;
  // Only the tail of the line matters; lines are short, but a bound keeps a file
  // without line ends from being scanned whole.
  while ((c = std::fgetc(stream)) != EOF && len < 4096) {
    ++len;
    if (c == '\n') break;
  }
  if (len > width) count = static_cast<int>(len - width);
  std::clearerr(stream);
  if (std::fseek(stream, pos, SEEK_SET) != 0) return 0;
  if (c != '\n') return 0;
  return count;
}

int read_ascii_block(std::FILE* stream, long bytes) {
  if (bytes <= 0) return 0;
  // The last line may lack its line end; anything shorter is not there to be read.
  if (bytes > INT32_MAX - 2 || !file_holds(stream, bytes - 1)) return 3;
  if (TA_D1_CHAR(static_cast<int>(bytes)) < 0) {
    out("Error getting Cbuf\n");
    return 1;
  }
  char* buf = Cbuf.data();
  size_t got = no_io_flag ? static_cast<size_t>(bytes) : std::fread(buf, 1, static_cast<size_t>(bytes), stream);
  if (static_cast<long>(got) < bytes - 1) return 3;
  for (long i = static_cast<long>(got); i <= bytes; ++i) buf[i] = i < bytes ? ' ' : '\0';
  return 0;
}

int field_int(const char* p, int width) {
  char f[24];
  int w = width < 23 ? width : 23;
  std::memcpy(f, p, static_cast<size_t>(w));
  f[w] = '\0';
  return static_cast<int>(std::strtol(f, nullptr, 10));
}

float field_float(const char* p, int width) {
  char f[24];
  int w = width < 23 ? width : 23;
  std::memcpy(f, p, static_cast<size_t>(w));
  f[w] = '\0';
  return std::strtof(f, nullptr);
}

long ascii_block_component_bytes(long n, int e) {
  long bytes = (n / 6) * (72 + e);
  if (n % 6 != 0) bytes += 12 * (n % 6) + e;
  return bytes;
}

long ascii_iblank_bytes(long n, int e) {
  long bytes = (n / 10) * (80 + e);
  if (n % 10 != 0) bytes += 8 * (n % 10) + e;
  return bytes;
}

int geom_full_path(const char* name, char* full) {
  std::snprintf(full, PATH_CAP, "%s", name);
  return make_data_path(full);
}

// --- Description and id lines ---

int readvarnix_file_descrip(int first, std::FILE* stream, int binc, int kind, int index, int mode) {
  const bool geometry = mode == 0;
  if (geometry && first && Gen_desc.empty()) {
    size_t rows = cobalt_format_flag ? GEN_DESC_ROWS_COBALT : GEN_DESC_ROWS;
    if (D2CALLOC(Gen_desc, rows, GEN_DESC_CAP, "Gen_desc") < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating Gen_desc");
      return ERR_MEMORY;
    }
  }
  char line[HEADER_LINE_CAP] = {};
  if (binc != ASCII_FILE && geometry && !single_file_flag) {
    if (read_binary_string80(stream, line, binc) != 0) {
      VARNIX_ERROR(ERR_READ, "Error reading geom file format line");
      return ERR_READ;
    }
  }
  const int lines = geometry ? 2 : 1;
  for (int l = 0; l < lines; ++l) {
    int r = binc != ASCII_FILE ? read_binary_string80(stream, line, binc) : read_header_line(stream, line);
    if (r != 0) {
      if (binc != ASCII_FILE)
        VARNIX_ERROR(ERR_READ,
                     geometry ? "Reading geom file description line" : "Reading variable file description line");
      else VARNIX_ERROR(ERR_READ, geometry ? "Reading geom file" : "Reading variable file");
      return ERR_READ;
    }
    if (mode == 2) continue;
    line[80] = '\0';
    desc_string(line, kind, index + l, 1);
    if (geometry && first && static_cast<size_t>(l) < Gen_desc.size())
      trim_space(line, Gen_desc[static_cast<size_t>(l)].data());
  }
  return 0;
}

int load_id_info(int first, std::FILE* stream) {
  size_t next_desc = 3;
  for (;;) {
    long pos = en_ftell(stream);
    char line[HEADER_LINE_CAP] = {};
    int r = BinC != ASCII_FILE ? read_binary_string80(stream, line, BinC) : read_header_line(stream, line);
    if (r != 0) {
      VARNIX_ERROR(ERR_READ, BinC != ASCII_FILE ? "Reading geom id line" : "Reading geom file: id lines");
      return ERR_READ;
    }
    char words[5][HEADER_LINE_CAP];
    int n = first_word(line, words);
    if (n >= 1 && std::strcmp(words[0], "coordinates") == 0) {
      if (en_fseek(stream, pos, SEEK_SET) != 0) return ERR_READ;
      return 0;
    }
    bool is_node = n >= 1 && std::strcmp(words[0], "node") == 0;
    bool is_elem = n >= 1 && std::strcmp(words[0], "element") == 0;
    if (!is_node && !is_elem) {
      VARNIX_ERROR(ERR_READ, "Reading geom file: id lines");
      return ERR_READ;
    }
    if (!first) continue;
    // Entries 3 onward hold the id lines; a file with more lines than the table keeps
    // the first ones.
    if (next_desc < Gen_desc.size()) trim_space(line, Gen_desc[next_desc++].data());
    if (n < 3) continue;
    int mode = -1, ignore = 0;
    if (std::strcmp(words[2], "off") == 0) mode = IDS_OFF;
    else if (std::strcmp(words[2], "given") == 0) mode = IDS_GIVEN;
    else if (std::strcmp(words[2], "assign") == 0) mode = IDS_ASSIGN;
    else if (std::strcmp(words[2], "ignore") == 0) mode = IDS_GIVEN, ignore = 1;
    if (mode < 0) continue;
    if (is_node) set_node_id_mode(mode, ignore);
    else set_element_id_mode(mode, ignore);
  }
}

// --- Section sizes ---

long element_section_bytes(int type, int count, std::FILE* stream) {
  const long nodes = nodes_per_element[type];
  const long c = count;
  if (BinC != ASCII_FILE) {
    long bytes = c * nodes * 4 + frame();
    if (element_ids_in_file()) bytes += c * 4 + frame();
    return bytes;
  }
  if (c == 0) return 0;
  int w = static_cast<int>(nodes * 8 + (element_ids_in_file() ? 8 : 0));
  int e = measured_extra(stream, w);
  if (e == 0) return -1;
  return c * (w + e);
}

int dummy_read_element_section(int type, int count, std::FILE* stream) {
  long values = static_cast<long>(count) * nodes_per_element[type];
  if (values <= 0) return 0;
  if (element_ids_in_file()) {
    if (temp_array_alloc(T_NEWID, count, 0, 0) < 0) return 1;
    if (bin_intarray(stream, temp_arrays.newid.data(), count) != 0) return 3;
  }
  if (values > INT32_MAX - 1 || temp_array_alloc(T_NEWID, static_cast<int>(values), 0, 0) < 0) return 1;
  return bin_intarray(stream, temp_arrays.newid.data(), static_cast<int>(values)) == 0 ? 0 : 3;
}

namespace {

// Passes over the coordinates (and iblank lines) of a block; the stream stands at the
// first coordinate line. 0, or 3 when the file is too short or a line end cannot be
// measured.
int skip_block_coords(long n, bool iblanked, std::FILE* stream, bool* short_file) {
  *short_file = false;
  long bytes;
  if (BinC != ASCII_FILE) {
    bytes = 12 * n + frame();
    if (iblanked) bytes += 4 * n + frame();
    return skip_bytes(stream, bytes, short_file);
  }
  int e = measured_extra(stream, static_cast<int>(n < 6 ? 12 * n : 72));
  if (e == 0) return 3;
  int r = skip_bytes(stream, 3 * ascii_block_component_bytes(n, e), short_file);
  if (r != 0 || !iblanked) return r;
  int e2 = measured_extra(stream, static_cast<int>(n < 10 ? 8 * n : 80));
  if (e2 == 0) return 3;
  return skip_bytes(stream, ascii_iblank_bytes(n, e2), short_file);
}

// Reads the block's i, j, k; false (with the failure printed, as both passes report it)
// when they are missing or not sizes of a block this server can hold.
bool read_block_sizes(std::FILE* stream, int ijk[3], long* n) {
  auto read = [&] {
    if (BinC != ASCII_FILE) {
      if (bin_intarray(stream, ijk, 3) != 0) return false;
    } else {
      char line[HEADER_LINE_CAP];
      if (read_header_line(stream, line) != 0) return false;
      char words[5][HEADER_LINE_CAP];
      if (split_words5(line, words) < 3) return false;
      for (int a = 0; a < 3; ++a) {
        long v;
        if (!word_int(words[a], &v) || v < INT32_MIN || v > INT32_MAX) return false;
        ijk[a] = static_cast<int>(v);
      }
    }
    PBUILD b;
    for (int a = 0; a < 3; ++a) b.elem_counts[a] = ijk[a];
    *n = block_record_nodes(b);
    return *n > 0;
  };
  if (read()) return true;
  out("error reading geom file: i,j,k dimensions\n");
  return false;
}

// Seeks past one section of c elements of a type; 0, or the seek's status once msg is out.
int skip_element_section(std::FILE* stream, int type, int c, const char* msg) {
  bool short_file;
  const long bytes = element_section_bytes(type, c, stream);
  const int r = bytes < 0 ? ERR_READ : skip_bytes(stream, bytes, &short_file);
  if (r != 0) out(msg);
  return r;
}

// The element count of a section; false when it is missing or negative.
bool read_section_count(std::FILE* stream, int* c) { return read_geom_int(stream, c) == 0 && *c >= 0; }

// Passes over one part (its description, sections and block); the stream stands
// behind its part line. 0, or the pass's error number.
int within_part(std::FILE* stream, int first) {
  char line[HEADER_LINE_CAP];
  bool at_end;
  if (read_geom_line(stream, line, &at_end) != 0) {
    out(BinC != ASCII_FILE ? "error reading geom part description line\n"
                           : "error reading geom file: part description\n");
    return ERR_READ;
  }
  for (;;) {
    long pos = 0;
    char words[5][HEADER_LINE_CAP];
    int nw = 0;
    if (int r = next_section_line(stream, line, words, &nw, &pos, "error reading geom file, element line\n"); r <= 0)
      return r == 0 ? 0 : ERR_READ;
    int type = etype_from_name(words[0]);
    if (type >= 0 && type < NSIDED) {
      int c = 0;
      if (!read_section_count(stream, &c)) {
        out(BinC != ASCII_FILE ? "error reading geom file: # of elements of a type\n"
                               : "error reading geom file: # of an element type\n");
        return ERR_READ;
      }
      if (int r = skip_element_section(stream, type, c, "error seeking past elements in geometry file\n"); r != 0)
        return r;
      continue;
    }
    if (std::strcmp(words[0], "block") == 0) {
      bool iblanked = nw >= 2 && std::strcmp(words[1], "iblanked") == 0;
      int ijk[3];
      long n = 0;
      if (!read_block_sizes(stream, ijk, &n)) return ERR_READ;
      bool short_file;
      int r = skip_block_coords(n, iblanked, stream, &short_file);
      if (r != 0) {
        out("error seeking past block coords in geometry file\n");
        return r;
      }
      if (first) std::printf("<Block %d x %d x %d in file ... %ld nodes>\n", ijk[0], ijk[1], ijk[2], n);
      return 0;
    }
    if (std::strcmp(words[0], "part") == 0) return en_fseek(stream, pos, SEEK_SET) == 0 ? 0 : ERR_SEEK;
    if (multi_step() && std::strcmp(words[0], "END") == 0) {
      step_end_seen = true;
      return 0;
    }
    out("Error, expecting element type, block or part line\n");
    std::printf("first token found was: [%s]\n", words[0]);
    out("Whole line read was:\n");
    std::printf("%s\n", line);
    return 7;
  }
}

int set_geom_coord_ptr(std::FILE* stream, int first) {
  char line[HEADER_LINE_CAP];
  bool at_end;
  if (read_geom_line(stream, line, &at_end) != 0) {
    if (BinC != ASCII_FILE) VARNIX_ERROR(ERR_READ, "Reading geom coordinate line");
    return ERR_READ;
  }
  char words[5][HEADER_LINE_CAP];
  if (split_words5(line, words) < 1 || std::strcmp(words[0], "coordinates") != 0) {
    if (!Geom_ptrs.empty()) Geom_ptrs[0] = 0;
    geom_ptrs_time = GEOM_PTRS_TIME_NONE;
    return ERR_READ;
  }
  // The pointer, its time and the node count are kept only once the whole list has been
  // passed: a count the file does not hold must not size what is read next.
  const long at = en_ftell(stream);
  int n = 0;
  if (read_geom_int(stream, &n) != 0 || n < 0) {
    VARNIX_ERROR(ERR_READ, "Reading geom file: # of nodes");
    return ERR_READ;
  }
  if (first) std::printf("<Unstructured nodes in file ... %d>\n", n);
  auto keep = [&] {
    Geom_ptrs[0] = at;
    geom_ptrs_time = get_tspan_cur_time(0, 0);
    num_global_nodes = n;
    return 0;
  };
  if (n == 0) return keep();
  long bytes;
  if (BinC == ASCII_FILE) {
    int w = node_ids_in_file() ? 44 : 36;
    int e = measured_extra(stream, w);
    if (e == 0) return ERR_READ;
    bytes = static_cast<long>(n) * (w + e);
  } else {
    bytes = static_cast<long>(n) * 12 + frame();
    if (node_ids_in_file()) bytes += static_cast<long>(n) * 4 + frame();
  }
  bool short_file;
  int r = skip_bytes(stream, bytes, &short_file);
  if (r != 0) {
    VARNIX_ERROR(BinC == ASCII_FILE || short_file ? ERR_READ : ERR_SEEK, "Seeking past coords in geometry file");
    return error_state;
  }
  return keep();
}

int set_geom_part_ptr(std::FILE* stream, int first) {
  if (first) max_file_lab_num = -1;
  int count = 0;
  step_end_seen = false;
  for (;;) {
    long pos = en_ftell(stream);
    char line[HEADER_LINE_CAP];
    bool at_end;
    if (read_geom_line(stream, line, &at_end) != 0) {
      if (at_end) break;
      VARNIX_ERROR(ERR_READ, BinC != ASCII_FILE ? "Reading geom part line" : "Reading geom file, part lines");
      return ERR_READ;
    }
    char words[5][HEADER_LINE_CAP];
    int nw = split_words5(line, words);
    if (nw <= 0) continue;  // a line without words
    if (multi_step() && std::strcmp(words[0], "END") == 0) break;
    if (std::strcmp(words[0], "part") != 0) {
      std::fprintf(stderr, "Error,expecting part or END, found:[%s]\n", words[0]);
      std::fputs("line read was:\n", stderr);
      std::fprintf(stderr, "%s\n", line);
      error_state = ERR_READ;
      return ERR_READ;
    }
    long label = -1;
    if (nw < 2 || !word_int(words[1], &label) || label < 0 || label > MAX_FILE_LABEL) {
      VARNIX_ERRORF(ERR_BAD_PART, "Part line without a part number of 0..%d: [%s]", MAX_FILE_LABEL, line);
      return ERR_BAD_PART;
    }
    // A part's record number is kept in a 15-bit field, as its label is.
    if (++count > MAX_FILE_LABEL) {
      VARNIX_ERRORF(ERR_BAD_PART, "More than %d parts in the geometry file", MAX_FILE_LABEL);
      return ERR_BAD_PART;
    }
    if (static_cast<size_t>(count) >= Geom_ptrs.size()) {
      if (D1REALLOC(Geom_ptrs, Geom_ptrs.size() + GEOM_PTRS_CHUNK, "Geom_ptrs") < 0) {
        VARNIX_ERROR(ERR_MEMORY, "Allocating (long*) Geom_ptrs");
        return ERR_MEMORY;
      }
    }
    Geom_ptrs[static_cast<size_t>(count)] = pos;
    // A later step of changing connectivity may bring a part with a higher number: the
    // label map grows to it, and the highest label must too, or its sections are refused.
    if (label > max_file_lab_num) max_file_lab_num = static_cast<int>(label);
    int r = within_part(stream, first);
    if (r != 0) return r;
    if (step_end_seen) break;
  }
  file_part_count = count;
  if (D1REALLOC(Geom_ptrs, static_cast<size_t>(count) + 1, "Geom_ptrs") < 0) {
    out("Error allocating Geom_ptrs back down\n");
    return ERR_MEMORY;
  }
  return 0;
}

// Reads the iblank values that follow the block's coordinates and classifies them.
int classify_block_iblanks(std::FILE* stream, long n, PBUILD& rec) {
  int r = read_block_iblanks(stream, n);
  if (r != 0) return r;
  long zeros = 0, ones = 0;
  for (long m = 0; m < n; ++m) {
    int v = temp_arrays.newid[static_cast<size_t>(m)];
    if (v == 0) ++zeros;
    else if (v == 1) ++ones;
    else if (int s = check_bnd_list(v, boundary_name_format(v)); s != 0) return s;
  }
  rec.iblank_class = zeros && ones ? 2 : zeros ? 0 : ones ? 1 : 3;
  return 0;
}

int skip_block_coords_but(std::FILE* stream, long n, bool iblanked, int first, PBUILD& rec) {
  const long total = static_cast<long>(block_node_total) + n;
  if (first && total > INT32_MAX) {
    out("error: block node total exceeds the server's limit\n");
    return ERR_READ;
  }
  rec.iblank_class = 3;
  bool short_file;
  // With iblank values to classify, pass the coordinates only and stand at them.
  const bool classify = iblanked && first;
  int r = skip_block_coords(n, iblanked && !classify, stream, &short_file);
  if (r != 0) {
    out("error seeking past block coords in geometry file\n");
    return r;
  }
  if (classify && (r = classify_block_iblanks(stream, n, rec)) != 0) return r;
  // Counted once the file is found to hold the block.
  if (first) block_node_total = static_cast<int>(total);
  return 0;
}

int load_element_info_for_part(int first, std::FILE* stream, int i) {
  PBUILD& rec = Pbuild[static_cast<size_t>(i)];
  char line[HEADER_LINE_CAP] = {};
  bool at_end;
  if (read_geom_line(stream, line, &at_end) != 0) {
    out(BinC != ASCII_FILE ? "error reading part description\n" : "error reading geom file: part description\n");
    return ERR_READ;
  }
  line[49] = '\0';
  cut_at_chars(line, "\n");
  char desc[80];
  trim_space(line, desc);
  if (desc[0] == '\0') std::snprintf(desc, sizeof desc, "Part %d", i);
  std::snprintf(rec.description, sizeof rec.description, "%s", desc);
  for (int t = 0; t < NSIDED; ++t) rec.elem_counts[t] = 0;
  rec.kind = 0;
  rec.iblank_class = 3;
  for (;;) {
    long pos = 0;
    char words[5][HEADER_LINE_CAP];
    int nw = 0;
    if (int r = next_section_line(
            stream, line, words, &nw, &pos,
            BinC != ASCII_FILE ? "error reading element line\n" : "error reading geom file, element line\n");
        r <= 0)
      return r == 0 ? 0 : ERR_READ;
    int type = etype_from_name(words[0]);
    if (type >= 0 && type < NSIDED) {
      rec.kind = 0;
      int c = 0;
      if (!read_section_count(stream, &c)) {
        out("error reading geom file: # of elements\n");
        return ERR_READ;
      }
      long sum = static_cast<long>(rec.elem_counts[type]) + c;
      if (sum > INT32_MAX) {
        out("error reading geom file: # of elements\n");
        return ERR_READ;
      }
      if (no_io_flag) {
        if (dummy_read_element_section(type, c, stream) != 0) {
          out("error dummy reading past elements in geometry file\n");
          return ERR_READ;
        }
      } else if (skip_element_section(stream, type, c, "error seeking past elements in geom file\n") != 0) {
        return ERR_READ;
      }
      rec.elem_counts[type] = static_cast<int>(sum);  // once the file is found to hold the section
      continue;
    }
    if (std::strcmp(words[0], "block") == 0) {
      bool iblanked = nw >= 2 && std::strcmp(words[1], "iblanked") == 0;
      int ijk[3];
      long n = 0;
      if (!read_block_sizes(stream, ijk, &n)) return ERR_READ;
      if (int r = skip_block_coords_but(stream, n, iblanked, first, rec); r != 0) return r;
      // Kept once the file is found to hold the block.
      rec.kind = iblanked ? 2 : 1;
      for (int a = 0; a < 3; ++a) rec.elem_counts[a] = ijk[a];
      return 0;
    }
    if (std::strcmp(words[0], "part") == 0) {
      if (en_fseek(stream, pos, SEEK_SET) != 0) {
        out("error seeking back to part in geom file\n");
        return ERR_READ;
      }
      return 0;
    }
    if (multi_step() && std::strcmp(words[0], "END") == 0) return 0;
    return 7;
  }
}

}  // namespace

int read_block_iblanks(std::FILE* stream, long n) {
  // The file must hold the values (at least 8 characters each in text) before the
  // scratch array is sized for them.
  if (!file_holds(stream, BinC != ASCII_FILE ? 4 * n : 8 * n)) {
    out(BinC != ASCII_FILE ? "error reading block iblanking\n" : "Error reading block iblanking\n");
    return ERR_READ;
  }
  if (temp_array_alloc(T_NEWID, static_cast<int>(n) + 1, 0, 0) < 0) return ERR_MEMORY;
  int32_t* ib = temp_arrays.newid.data();
  if (BinC != ASCII_FILE) {
    if (bin_intarray(stream, ib, static_cast<int>(n)) != 0) {
      out("error reading block iblanking\n");
      return ERR_READ;
    }
    return 0;
  }
  int e = measured_extra(stream, static_cast<int>(n < 10 ? 8 * n : 80));
  if (e == 0) return ERR_READ;
  long bytes = ascii_iblank_bytes(n, e);
  int r = read_ascii_block(stream, bytes);
  if (r == 1) return ERR_MEMORY;
  if (r != 0) {
    out("Error reading block iblanking\n");
    return ERR_READ;
  }
  const char* buf = Cbuf.data();
  for (long m = 0; m < n; ++m) ib[m] = field_int(buf + (m / 10) * (80 + e) + (m % 10) * 8, 8);
  return 0;
}

int set_varnix_geometry_pointers(std::FILE* stream, int first, int step) {
  if (fseek_to_beg_byte_of_tstep_data(stream, 0, 0, step) != 0) {
    VARNIX_ERRORF(error_state ? error_state : ERR_READ, "Seeking model geometry data of time step: %d", step);
    return error_state;
  }
  if (readvarnix_file_descrip(first, stream, BinC, 0, 0, 0) != 0) {
    std::fputs("Error loading description lines\n", stderr);
    return error_state ? error_state : ERR_READ;
  }
  if (load_id_info(first, stream) != 0) {
    std::fputs("Error loading node and element id info lines\n", stderr);
    return ERR_READ;
  }
  if (first || Geom_ptrs.empty()) {
    if (D1CALLOC(Geom_ptrs, GEOM_PTRS_CHUNK, "Geom_ptrs") < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating (long*) Geom_ptrs");
      return ERR_MEMORY;
    }
  } else if (Geom_ptrs.size() < GEOM_PTRS_CHUNK && D1REALLOC(Geom_ptrs, GEOM_PTRS_CHUNK, "Geom_ptrs") < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating (long*) Geom_ptrs");
    return ERR_MEMORY;
  }
  int r = set_geom_coord_ptr(stream, first);
  if (r != 0) {
    std::fputs("Error setting coordinate location pointer\n", stderr);
    return r;
  }
  r = set_geom_part_ptr(stream, first);
  if (r != 0) {
    std::fputs("Error setting part location pointers\n", stderr);
    return r;
  }
  return 0;
}

int load_part_build_info(std::FILE* stream, int first) {
  // A later step may list more parts, or higher numbers, than the first: the tables
  // grow to hold them rather than being written beyond.
  const size_t want_pb = static_cast<size_t>(file_part_count) + 1;
  if (first || Pbuild.size() < want_pb) {
    if ((first ? D1CALLOC(Pbuild, want_pb, "Pbuild") : D1REALLOC(Pbuild, want_pb, "Pbuild")) < 0) return ERR_MEMORY;
  }
  const size_t want_ex = static_cast<size_t>(max_file_lab_num < 0 ? 0 : max_file_lab_num) + 1;
  if (first) {
    if (D1CALLOC(Extpn_to_filepn, want_ex, "Extpn_to_filepn") < 0) return ERR_MEMORY;
  } else {
    // Entries of parts the new step no longer has must not name stale records.
    for (int& e : Extpn_to_filepn) e = 0;
  }
  for (int i = 1; i <= file_part_count; ++i) {
    if (en_fseek(stream, Geom_ptrs[static_cast<size_t>(i)], SEEK_SET) != 0) {
      out("error seeking to part in geometry file\n");
      return ERR_READ;
    }
    char line[HEADER_LINE_CAP];
    bool at_end;
    char words[5][HEADER_LINE_CAP];
    long p = -1;
    if (read_geom_line(stream, line, &at_end) != 0 || split_words5(line, words) < 2 || !word_int(words[1], &p) ||
        p < 0 || p > MAX_FILE_LABEL) {
      out(BinC != ASCII_FILE ? "error reading part line\n" : "error reading geom file, part lines\n");
      return ERR_READ;
    }
    if (static_cast<size_t>(p) >= Extpn_to_filepn.size() &&
        D1REALLOC(Extpn_to_filepn, static_cast<size_t>(p) + 1, "Extpn_to_filepn") < 0)
      return ERR_MEMORY;
    Extpn_to_filepn[static_cast<size_t>(p)] = i;
    Pbuild[static_cast<size_t>(i)].file_lab_num = static_cast<int>(p);
    int r = load_element_info_for_part(first, stream, i);
    if (r != 0) return r;
  }
  return 0;
}

namespace {

// Positions the stream at the first coordinate of the binary global list (past the count,
// the ids and, with Fortran framing, the record's length word) after checking that the
// file holds all of them; 0 or ERR_READ with its message printed.
int seek_binary_global_coords(std::FILE* stream, const GlobalCoordList& list) {
  const long n = list.count;
  if (list.at < 0 || en_fseek(stream, list.at, SEEK_SET) != 0) {
    out("error seeking to global coordinates in geom file\n");
    return ERR_READ;
  }
  if (en_fseek(stream, fortran() ? 12 : 4, SEEK_CUR) != 0) {
    out("error seeking past number of nodes in geometry file\n");
    return ERR_READ;
  }
  bool short_file;
  if (node_ids_in_file() && skip_bytes(stream, n * 4 + frame(), &short_file) != 0) {
    out("error seeking past node ids in geometry file\n");
    return ERR_READ;
  }
  if (!no_io_flag && 12 * n + frame() > geom_bytes_left(stream)) {
    out("error reading node coords\n");
    return ERR_READ;
  }
  if (fortran() && skip_bytes(stream, 4, &short_file) != 0) {
    out("error reading binary fortran header\n");
    return ERR_READ;
  }
  return 0;
}

}  // namespace

int global_coords_in_memory = 0;

GlobalCoordList current_global_list() {
  return GlobalCoordList{num_global_nodes, Geom_ptrs.empty() ? -1 : Geom_ptrs[0]};
}

namespace {

// The binary list piece by piece, each read (and byte-swapped) at into + first when a
// destination is given, else in a small buffer that stays in the cache between the read,
// the swap and the visit. With a list beside it (another file's list of the same count,
// its stream positioned at the first coordinate), each piece of that one is read at
// beside_into + first just before the piece of this one.
int stream_pieces(std::FILE* stream, const GlobalCoordList& list, gcoord_rec* into, const CoordPieceVisitor& visit,
                  std::FILE* beside = nullptr, gcoord_rec* beside_into = nullptr) {
  const long n = list.count;
  if (n <= 0) return 0;
  if (BinC == ASCII_FILE || n > INT32_MAX / 3 - 1) return ERR_READ;
  if (int r = seek_binary_global_coords(stream, list); r != 0) return r;
  constexpr long kPiece = 1L << 15;
  static Array1<gcoord_rec> piece;
  if (into == nullptr && piece.size() < static_cast<size_t>(kPiece) &&
      D1CALLOC(piece, static_cast<size_t>(kPiece), "coordinate piece") < 0)
    return ERR_MEMORY;
  // The pieces are parts of one record: read them unframed.
  const int keep = BinC;
  BinC = CBIN;
  auto read = [](std::FILE* from, gcoord_rec* to, long k) {
    if (no_io_flag) std::fill(to, to + k, gcoord_rec{});
    return bin_xyzarray(from, reinterpret_cast<float*>(to), static_cast<int>(k)) == 0;
  };
  int status = 0;
  for (long done = 0; done < n; done += kPiece) {
    const long k = n - done < kPiece ? n - done : kPiece;
    gcoord_rec* to = into != nullptr ? into + done : piece.data();
    if ((beside != nullptr && !read(beside, beside_into + done, k)) || !read(stream, to, k)) {
      out("error reading node coords\n");
      status = ERR_READ;
      break;
    }
    visit(done, to, k);
  }
  BinC = keep;
  return status;
}

// The same by the helper threads (see stream_global_coords_shared), each piece read at
// into + first when a destination is given, else in its share's buffer; a list beside it
// as above, each of its pieces read by the same share just before.
bool stream_pieces_shared(std::FILE* stream, const GlobalCoordList& list, gcoord_rec* into,
                          const SharedCoordVisitor& visit, int* status, std::FILE* beside = nullptr,
                          gcoord_rec* beside_into = nullptr) {
  const long n = list.count;
  const unsigned shares = shared_read_shares(n, sizeof(gcoord_rec));
  if (no_io_flag || BinC == ASCII_FILE || n <= 0 || n > INT32_MAX / 3 - 1 || shares < 2) return false;
  *status = seek_binary_global_coords(stream, list);
  if (*status != 0) return true;
  // One piece per share, each in its own processor's cache between its read and its visit.
  static std::vector<Array1<gcoord_rec>> pieces;
  constexpr size_t kPiece = size_t{1} << 15;
  if (into == nullptr) {
    if (pieces.size() < shares) pieces.resize(shares);
    for (unsigned s = 0; s < shares; ++s)
      if (pieces[s].size() < kPiece && D1CALLOC(pieces[s], kPiece, "coordinate piece") < 0) {
        *status = ERR_MEMORY;
        return true;
      }
  }
  auto at = [&](unsigned s, long first) { return into != nullptr ? into + first : pieces[s].data(); };
  SharedRun runs[2];
  int nruns = 0;
  if (beside != nullptr)
    runs[nruns++] = {beside, en_ftell(beside),
                     [&](unsigned, long first, long) -> void* { return beside_into + first; }};
  runs[nruns++] = {stream, en_ftell(stream), [&](unsigned s, long first, long k) -> void* {
                     return into != nullptr || static_cast<size_t>(k) <= pieces[s].size() ? at(s, first) : nullptr;
                   }};
  const int r = read_runs_shared(runs, nruns, sizeof(gcoord_rec), n,
                                 [&](unsigned s, long first, long k) { visit(s, first, at(s, first), k); });
  if (r != 0) {
    out("error reading node coords\n");
    *status = ERR_READ;
  }
  return true;
}

}  // namespace

int stream_global_coords(std::FILE* stream, const CoordPieceVisitor& visit) {
  return stream_pieces(stream, current_global_list(), nullptr, visit);
}

unsigned global_coords_shares() { return shared_read_shares(num_global_nodes, sizeof(gcoord_rec)); }

bool stream_global_coords_shared(std::FILE* stream, const SharedCoordVisitor& visit, int* status) {
  return stream_pieces_shared(stream, current_global_list(), nullptr, visit, status);
}

int copy_global_coords(std::FILE* stream, gcoord_rec* g, const GlobalCoordList& list) {
  // Each piece is read at its own place in g, so the pieces may come in any order.
  int status = 0;
  if (stream_pieces_shared(
          stream, list, g, [](unsigned, long, const gcoord_rec*, long) {}, &status))
    return status;
  return stream_pieces(stream, list, g, [](long, const gcoord_rec*, long) {});
}

int seek_global_coords(std::FILE* stream) {
  if (BinC == ASCII_FILE || num_global_nodes > INT32_MAX / 3 - 1) return ERR_READ;
  return num_global_nodes > 0 ? seek_binary_global_coords(stream, current_global_list()) : 0;
}

int stream_global_coords_beside(std::FILE* stream, std::FILE* beside, gcoord_rec* beside_into,
                                const SharedCoordVisitor& visit) {
  int status = 0;
  const GlobalCoordList list = current_global_list();
  if (stream_pieces_shared(stream, list, nullptr, visit, &status, beside, beside_into)) return status;
  return stream_pieces(
      stream, list, nullptr, [&](long first, const gcoord_rec* c, long k) { visit(0, first, c, k); }, beside,
      beside_into);
}

namespace {

// Parses the n ASCII coordinate lines that follow the count line into g.
int read_ascii_global_coords(std::FILE* stream, gcoord_rec* g, long n) {
  const int w = node_ids_in_file() ? 44 : 36;
  const int skip = node_ids_in_file() ? 8 : 0;
  int e = measured_extra(stream, w);
  if (e == 0) return ERR_READ;
  int r = read_ascii_block(stream, n * (w + e));
  if (r == 1) return ERR_MEMORY;
  if (r != 0) {
    out("Error reading coords\n");
    return ERR_READ;
  }
  const char* buf = Cbuf.data();
  for (long m = 0; m < n; ++m) {
    const char* p = buf + m * (w + e) + skip;
    g[m].x = field_float(p, 12);
    g[m].y = field_float(p + 12, 12);
    g[m].z = field_float(p + 24, 12);
  }
  return 0;
}

}  // namespace

int read_varnix_global_coords(std::FILE* stream) {
  const long n = num_global_nodes;
  if (BinC == ASCII_FILE) {
    if (Geom_ptrs.empty() || en_fseek(stream, Geom_ptrs[0], SEEK_SET) != 0) {
      out("error seeking to global coordinates in geom file\n");
      return ERR_READ;
    }
    char line[HEADER_LINE_CAP];
    if (read_header_line(stream, line) != 0) {
      out("error reading geom file, number of nodes\n");
      return ERR_READ;
    }
  }
  if (n > 0) {
    if (n > INT32_MAX / 3 - 1 || temp_array_alloc(T_GCOORD, static_cast<int>(n) + 1, 0, 1) < 0) return ERR_MEMORY;
    gcoord_rec* g = temp_arrays.gcoord.data();
    const int r = BinC != ASCII_FILE ? copy_global_coords(stream, g) : read_ascii_global_coords(stream, g, n);
    if (r != 0) return r;
  }
  global_nodes_loaded = 1;
  global_coords_in_memory = 1;
  return 0;
}

int get_varnix_block_data(std::FILE* stream, int file_part, int component) {
  if (file_part < 1 || file_part > file_part_count || static_cast<size_t>(file_part) >= Pbuild.size())
    return ERR_BAD_PART;
  const PBUILD& rec = Pbuild[static_cast<size_t>(file_part)];
  const long n = block_record_nodes(rec);
  if (n < 0) return ERR_BAD_PART;
  if (component == 0)
    std::printf(rec.kind == 2 ? "<Reading iblanked block, %d x %d x %d>\n" : "<Reading block, %d x %d x %d>\n",
                rec.elem_counts[0], rec.elem_counts[1], rec.elem_counts[2]);
  if (en_fseek(stream, Geom_ptrs[static_cast<size_t>(file_part)], SEEK_SET) != 0) {
    out("error seeking to block part in geom file\n");
    return ERR_READ;
  }
  if (BinC == ASCII_FILE) {
    char line[HEADER_LINE_CAP];
    for (int l = 0; l < 4; ++l) {
      if (read_header_line(stream, line) != 0) {
        out("error reading block line and ijk line in geometry file\n");
        return ERR_READ;
      }
    }
  } else if (en_fseek(stream, fortran() ? 284 : 252, SEEK_CUR) != 0) {
    out("error seeking past block line and ijk line in geometry file\n");
    return ERR_READ;
  }
  if (temp_array_alloc(T_SCAL, static_cast<int>(n) + 1, 0, 0) < 0) {
    out("E> Error allocating T_SCAL in get_varnix_block_data\n");
    return ERR_MEMORY;
  }
  float* v = temp_arrays.scal.data();
  bool short_file;
  if (BinC == ASCII_FILE) {
    int e = measured_extra(stream, static_cast<int>(n < 6 ? 12 * n : 72));
    if (e == 0) return ERR_READ;
    const long bytes = ascii_block_component_bytes(n, e);
    if (skip_bytes(stream, component * bytes, &short_file) != 0) {
      out("error seeking past coord components in geometry file\n");
      return ERR_READ;
    }
    int r = read_ascii_block(stream, bytes);
    if (r == 1) return ERR_MEMORY;
    if (r != 0) {
      out("Error reading block coords\n");
      return ERR_READ;
    }
    const char* buf = Cbuf.data();
    for (long m = 0; m < n; ++m) v[m + 1] = field_float(buf + (m / 6) * (72 + e) + (m % 6) * 12, 12);
    return 0;
  }
  // The coordinates are one record: component c starts 4cn bytes into it, and with
  // Fortran framing the leading length word stands before the first component.
  if (skip_bytes(stream, component * 4 * n + (fortran() ? 4 : 0), &short_file) != 0 ||
      (!no_io_flag && 4 * n > geom_bytes_left(stream))) {
    out("error reading block node coord component\n");
    return ERR_READ;
  }
  // Read the values raw (no framing words of their own) and reverse them as a record.
  const int keep = BinC;
  BinC = CBIN;
  int r = bin_fltarray(stream, v + 1, static_cast<int>(n));
  BinC = keep;
  if (r != 0) {
    out("error reading block node coord component\n");
    return ERR_READ;
  }
  return 0;
}

namespace {

// The bounds of the global coordinates, taken piece by piece with the comparisons of a
// plain scan: the first node starts every bound, and a value replaces a bound only when
// it lies strictly beyond it (so a NaN never enters, and of equal values the first
// stays). The scan runs in 16 lanes per component, which the default optimised build
// vectorises; the lanes' bounds are compared the same way at the end. Equal values have
// equal bits except zeros (+0 and -0): a bound of zero is therefore the list's first zero
// of that component, which is what the plain scan keeps.
// Scans of separate parts of the list, each seeded with the list's first node, fold into
// the scan of the whole: the bounds do not depend on the order the values come in, and
// the first zero is the one at the lowest position.
class ExtentScan {
 public:
  // Starts every bound at node g0, as a plain scan starts at the list's first node.
  void seed(const gcoord_rec& g0) {
    for (int a = 0; a < 3; ++a)
      for (int j = 0; j < W; ++j) lo_[a][j] = hi_[a][j] = component(g0, a);
    started_ = true;
  }
  // Nodes at + 1 .. at + k of the list.
  void add(const gcoord_rec* g, long k, long at) {
    if (k <= 0) return;
    if (!started_) seed(g[0]);
    // Local lanes: the compiler cannot see that the members do not alias the floats of g.
    float lo[3][W], hi[3][W];
    std::memcpy(lo, lo_, sizeof lo);
    std::memcpy(hi, hi_, sizeof hi);
    long m = 0;
    for (; m + W <= k; m += W) {
      lanes<&gcoord_rec::x>(g + m, lo[0], hi[0]);
      lanes<&gcoord_rec::y>(g + m, lo[1], hi[1]);
      lanes<&gcoord_rec::z>(g + m, lo[2], hi[2]);
    }
    for (; m < k; ++m)
      for (int a = 0; a < 3; ++a) {
        const float v = component(g[m], a);
        lo[a][0] = v < lo[a][0] ? v : lo[a][0];
        hi[a][0] = v > hi[a][0] ? v : hi[a][0];
      }
    std::memcpy(lo_, lo, sizeof lo);
    std::memcpy(hi_, hi, sizeof hi);
    for (int a = 0; a < 3; ++a)
      if (!zero_seen_[a] || zero_at_[a] > at) find_first_zero(g, k, at, a);
  }

  // Takes in the scan of another part of the list (seeded with the same node).
  void fold(const ExtentScan& o) {
    for (int a = 0; a < 3; ++a) {
      for (int j = 0; j < W; ++j) {
        lo_[a][j] = o.lo_[a][j] < lo_[a][j] ? o.lo_[a][j] : lo_[a][j];
        hi_[a][j] = o.hi_[a][j] > hi_[a][j] ? o.hi_[a][j] : hi_[a][j];
      }
      if (o.zero_seen_[a] && (!zero_seen_[a] || o.zero_at_[a] < zero_at_[a])) {
        zero_seen_[a] = true;
        zero_at_[a] = o.zero_at_[a];
        first_zero_[a] = o.first_zero_[a];
      }
    }
  }

  // x min, x max, y min, y max, z min, z max.
  void bounds(float out[6]) const {
    for (int a = 0; a < 3; ++a) {
      float l = lo_[a][0], h = hi_[a][0];
      for (int j = 1; j < W; ++j) {
        l = lo_[a][j] < l ? lo_[a][j] : l;
        h = hi_[a][j] > h ? hi_[a][j] : h;
      }
      out[2 * a] = l == 0.0f ? first_zero_[a] : l;
      out[2 * a + 1] = h == 0.0f ? first_zero_[a] : h;
    }
  }

 private:
  static constexpr int W = 16;
  static float component(const gcoord_rec& c, int a) { return a == 0 ? c.x : a == 1 ? c.y : c.z; }
  // One block of W nodes into the lanes of one component.
  template <float gcoord_rec::*F>
  static void lanes(const gcoord_rec* g, float* lo, float* hi) {
    for (int j = 0; j < W; ++j) {
      const float v = g[j].*F;
      lo[j] = v < lo[j] ? v : lo[j];
      hi[j] = v > hi[j] ? v : hi[j];
    }
  }
  // The first zero of component a in g[0..k) (nodes at + 1 ..), block by block (the test
  // of a block vectorises), if it holds one.
  void find_first_zero(const gcoord_rec* g, long k, long at, int a) {
    for (long m = 0; m < k; m += W) {
      const long end = m + W < k ? m + W : k;
      bool any = false;
      if (end - m == W)
        for (int j = 0; j < W; ++j) any |= component(g[m + j], a) == 0.0f;
      else any = true;
      if (!any) continue;
      for (long q = m; q < end; ++q)
        if (component(g[q], a) == 0.0f) {
          if (zero_seen_[a] && zero_at_[a] < at + q) return;
          first_zero_[a] = component(g[q], a);
          zero_at_[a] = at + q;
          zero_seen_[a] = true;
          return;
        }
    }
  }
  float lo_[3][W] = {}, hi_[3][W] = {};
  bool started_ = false;
  bool zero_seen_[3] = {};
  long zero_at_[3] = {};
  float first_zero_[3] = {};
};

// The list's first node; 0 or ERR_READ (message printed).
int first_global_coord(std::FILE* stream, gcoord_rec* g0) {
  if (int r = seek_binary_global_coords(stream, current_global_list()); r != 0) return r;
  // The node is the start of the list's record: read unframed.
  const int keep = BinC;
  BinC = CBIN;
  const int r = bin_xyzarray(stream, &g0->x, 1);
  BinC = keep;
  if (r != 0) {
    out("error reading node coords\n");
    return ERR_READ;
  }
  return 0;
}

// The bounds of the binary list (and for the first index whether the model is flat) by the
// helper threads, each share scanning its own pieces; the shares fold into *bounds as one
// scan of the list. Whether the model is flat does not depend on the order either: it is
// not once any z differs from the first one. False, nothing read, when the list is not one
// for the helpers; else *status is 0 or the read's.
bool shared_extents(std::FILE* stream, int first, ExtentScan* bounds, int* status) {
  const unsigned shares = global_coords_shares();
  if (no_io_flag || BinC == ASCII_FILE || shares < 2) return false;
  gcoord_rec g0{};
  if ((*status = first_global_coord(stream, &g0)) != 0) return true;
  std::vector<ExtentScan> scans(shares);
  for (ExtentScan& e : scans) e.seed(g0);
  std::vector<char> differs(shares, 0);
  const float fz = first_z == FIRST_Z_UNSET ? g0.z : first_z;
  // A first z equal to the mark of "none yet" leaves the next node's z to be the first.
  if (first && fz == FIRST_Z_UNSET) return false;
  const bool shared = stream_global_coords_shared(
      stream,
      [&](unsigned s, long at, const gcoord_rec* g, long k) {
        scans[s].add(g, k, at);
        if (!first || differs[s]) return;
        bool d = false;
        for (long m = 0; m < k; ++m) d |= g[m].z != fz;
        differs[s] = d;
      },
      status);
  if (!shared || *status != 0) return shared;
  bounds->seed(g0);
  for (const ExtentScan& e : scans) bounds->fold(e);
  if (first) {
    first_z = fz;
    if (std::find(differs.begin(), differs.end(), 1) != differs.end()) model_is_2d = 0;
  }
  return true;
}

}  // namespace

int geom_model_extents(std::FILE* stream, int first) {
  bool have = false;
  auto widen = [&](int axis, float value, bool init) {
    float& lo = model_extents[2 * axis];
    float& hi = model_extents[2 * axis + 1];
    if (init) {
      lo = hi = value;
    } else {
      if (value < lo) lo = value;
      if (value > hi) hi = value;
    }
    if (first && axis == 2) note_model_z(value);
  };
  auto fail = [&](int r) {
    for (float& e : model_extents) e = 0.0f;
    return r;
  };
  if (num_global_nodes > 0) {
    // The same comparisons as widen, over the list piece by piece.
    ExtentScan bounds;
    auto scan = [&](long at, const gcoord_rec* g, long k) {
      bounds.add(g, k, at);
      // Once the model is known not to be flat and first_z is set, nothing here changes.
      if (first)
        for (long m = 0; m < k && (model_is_2d != 0 || first_z == FIRST_Z_UNSET); ++m) note_model_z(g[m].z);
    };
    if (BinC != ASCII_FILE) {
      // Binary coordinates are only scanned here: each part reads the nodes it uses when
      // it is built, so the index pass holds no copy of the whole list.
      global_coords_in_memory = 0;
      int r = 0;
      if (!shared_extents(stream, first, &bounds, &r)) r = stream_global_coords(stream, scan);
      if (r != 0) return fail(r);
    } else {
      int r = read_varnix_global_coords(stream);
      if (r != 0) return fail(r);
      scan(0, temp_arrays.gcoord.data(), num_global_nodes);
    }
    bounds.bounds(model_extents);
    have = true;
  }
  if (block_node_total > 0 || !first) {
    bool block_init = !have;
    for (int i = 1; i <= file_part_count; ++i) {
      const PBUILD& rec = Pbuild[static_cast<size_t>(i)];
      if (rec.kind != 1 && rec.kind != 2) continue;
      const long n = block_record_nodes(rec);
      for (int c = 0; c < 3; ++c) {
        int r = get_varnix_block_data(stream, i, c);
        if (r != 0) return fail(r);
        const float* v = temp_arrays.scal.data();
        for (long m = 1; m <= n; ++m) widen(c, v[m], block_init && m == 1);
      }
      block_init = false;
    }
  }
  return 0;
}

int read_results_change_flag() {
  int has = 0;
  if (ccrint(client_connection, 1, &has) < 0 || has == 0) return 0;
  char name[PATH_CAP] = {};
  int len = 0;
  if (ccrstr(client_connection, 1, name, PATH_CAP - 1, &len) < 0) return 0;
  name[len] = '\0';
  if (make_data_path(name) < 0) return 0;
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return 0;
  char line[256];
  int flag = 0;
  bool got = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (is_comment_line(line)) continue;
    got = true;
    break;
  }
  if (!got) {
    out("Error reading first line of results file\n");
  } else {
    int a, b, c;
    if (std::sscanf(line, "%d %d %d", &a, &b, &c) == 3) flag = c;
  }
  if (std::fclose(f) != 0) out("Error closing results file\n");
  return flag;
}

int varnix_geometry_summary(const char* name, int first, int step) {
  out(data_type == DATA_TYPE_CASE ? "==> Varnix Data Type: Case (Varnix6)\n" : "==> Varnix Data Type: Varnix5\n");
  if (first) {
    set_model_is_2d(1);
    first_z = FIRST_Z_UNSET;
    block_node_total = 0;
    // The id map belongs to the file indexed before; the next build makes it anew.
    node_id_hash_built = 0;
    // A new index forgets the part numbers, except those of parts the store still
    // holds: they stay reachable by number (and can be deleted) until the client
    // removes them.
    restart_part_numbers();
  }
  if (data_type == DATA_TYPE_VARNIX5 && first) {
    int flag = read_results_change_flag();
    set_geometry_change(flag == 1 ? CONN_CHANGE : flag == 2 ? COORD_CHANGE : NO_CHANGE);
    if (gdbg) std::fprintf(stderr, "VNX_CHECK: Geom_change = %d\n", Geom_change);
  }
  char full[PATH_CAP];
  if (geom_full_path(name, full) < 0) {
    std::fprintf(stderr, "Error opening %s\n", name);
    return 2;
  }
  if (data_type == DATA_TYPE_VARNIX5 && first && !geom_kind_known) {
    int kind = determine_data_file_type(full);
    if (kind < 0) return 2;
    BinC = kind;
    geom_kind_known = true;
  }
  if (gdbg) std::fprintf(stderr, "VNX_CHECK: BinC = %d\n", BinC);
  int status = 0;
  std::FILE* f = en_fopen(full, 'r', &status);
  if (f == nullptr) {
    std::fprintf(stderr, "Error opening %s\n", full);
    return 2;
  }
  if (gdbg) std::fprintf(stderr, "VNX_CHECK: Opened %s successfully\n", full);
  if (data_type == DATA_TYPE_VARNIX5 && first) {
    free_q_files();
    if (D1CALLOC(Q_files.entries, 2, "Q_files") < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating (QFILES*) Q_files");
      en_fclose(f);
      return ERR_MEMORY;
    }
    Q_files.count = 0;
    int entry = 0;
    if (load_dataset_query(0, 0, name, BinC, &entry) < 0) {
      en_fclose(f);
      return ERR_READ;
    }
    Q_files.count = entry;
  }
  int r = set_varnix_geometry_pointers(f, first, step);
  if (gdbg) std::fprintf(stderr, "VNX_CHECK: set_varnix_geometry_pointers = %d\n", r);
  if (r == 0) {
    r = load_part_build_info(f, first);
    if (gdbg) std::fprintf(stderr, "VNX_CHECK: load_part_build_info = %d\n", r);
  }
  if (r == 0) {
    r = geom_model_extents(f, first);
    if (gdbg) std::fprintf(stderr, "VNX_CHECK: geom_model_extents = %d\n", r);
  }
  if (r == 0 && first) geom_element_type_summary();
  en_fclose(f);
  return r;
}

void geometry_file_reset() {
  Array1<long>().swap(Geom_ptrs);
  geom_ptrs_time = GEOM_PTRS_TIME_NONE;
  file_parts_reset();
  first_z = FIRST_Z_UNSET;
  global_nodes_loaded = 0;
  global_coords_in_memory = 0;
  geom_kind_known = false;
  step_end_seen = false;
}

}  // namespace varnix
