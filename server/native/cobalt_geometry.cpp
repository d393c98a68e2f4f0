#include "server/native/cobalt_geometry.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/file_sets.h"
#include "server/native/geometry_file.h"
#include "server/native/reader_families.h"
#include "server/store/boundary_parts.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"

namespace varnix {

Array1<long> Pbuild_coord_offset;
int cobalt_part_node_count = 0;

namespace {

// Set by the pointer walk when "END" of single-file data ended the step.
bool end_marker = false;

using reader_text::out;
bool binary() { return BinC != ASCII_FILE; }
bool node_ids_in_file() { return Node_Labels == IDS_GIVEN; }
bool element_ids_in_file() { return Element_Labels == IDS_GIVEN; }

// Stores the coordinate offset of record i in both the archive word and the full table.
void store_coord_offset(int i, long offset) {
  if (i < 1 || static_cast<size_t>(i) >= Pbuild.size()) return;
  if (Pbuild_coord_offset.size() < Pbuild.size()) Pbuild_coord_offset.resize(Pbuild.size(), 0);
  Pbuild_coord_offset[static_cast<size_t>(i)] = offset;
  // The archive word cannot hold an offset past 2 GiB; it keeps -1 and the full table
  // is what the readers use.
  Pbuild[static_cast<size_t>(i)].coord_offset = offset <= INT32_MAX ? static_cast<int>(offset) : -1;
}

// Reads an ASCII block of values with width-wide fields, one per line, and parses ints.
int read_ascii_ints(std::FILE* stream, long count, int pad, int32_t* dst) {
  const long stride = 10 + pad;
  int r = read_ascii_block(stream, count * stride);
  if (r != 0) return r;
  const char* buf = Cbuf.data();
  for (long m = 0; m < count; ++m) dst[m] = field_int(buf + m * stride, 10);
  return 0;
}

// An ASCII line of integers ("i j k"); false when fewer than n integers.
bool read_int_line(std::FILE* stream, int n, int* v) {
  char line[HEADER_LINE_CAP];
  if (read_header_line(stream, line) != 0) return false;
  char words[5][HEADER_LINE_CAP];
  int nw = split_words5(line, words);
  if (nw < n) return false;
  for (int a = 0; a < n; ++a) {
    long x = 0;
    if (!word_int(words[a], &x) || x < INT32_MIN || x > INT32_MAX) return false;
    v[a] = static_cast<int>(x);
  }
  return true;
}

}  // namespace

// --- Shared primitives ---

long al_frame() { return BinC == FORTRANBIN ? 8 : 0; }

int al_skip(std::FILE* stream, long bytes) {
  if (bytes < 0) return 3;
  if (no_io_flag || bytes == 0) return 0;
  if (bytes > geom_bytes_left(stream)) return 3;
  return en_fseek(stream, bytes, SEEK_CUR) == 0 ? 0 : 3;
}

int al_pad(std::FILE* stream, int last_column) { return extra_chars(stream, last_column); }

int al_read_part_number(std::FILE* stream, int* label) {
  int v = -1;
  if (read_geom_int(stream, &v) != 0 || v < 0 || v > MAX_FILE_LABEL) return 3;
  *label = v;
  return 0;
}

int al_read_block_ijk(std::FILE* stream, int ijk[3]) {
  int v[3] = {0, 0, 0};
  if (binary()) {
    if (bin_intarray(stream, v, 3) != 0) return 3;
  } else if (!read_int_line(stream, 3, v)) {
    return 3;
  }
  if (block_node_product(v[0], v[1], v[2]) < 0) return 3;
  for (int a = 0; a < 3; ++a) ijk[a] = v[a];
  return 0;
}

void al_block_words(const char* line, int* iblanked, int* layout) {
  char words[5][HEADER_LINE_CAP];
  const int nw = split_words5(line, words);
  int w = 1;
  *iblanked = 0;
  *layout = LAYOUT_CURVILINEAR;
  if (nw > 1 && std::strcmp(words[1], "iblanked") == 0) {
    *iblanked = 1;
    w = 2;
  }
  if (w < nw && std::strcmp(words[w], "curvilinear") == 0) *layout = LAYOUT_CURVILINEAR, ++w;
  if (w < nw && std::strcmp(words[w], "rectilinear") == 0) *layout = LAYOUT_RECTILINEAR, ++w;
  if (w < nw && std::strcmp(words[w], "uniform") == 0) *layout = LAYOUT_UNIFORM, ++w;
}

long al_block_nodes(int s) {
  if (s < 1 || static_cast<size_t>(s) >= Pbuild.size()) return -1;
  const PBUILD& b = Pbuild[static_cast<size_t>(s)];
  return block_node_product(b.elem_counts[0], b.elem_counts[1], b.elem_counts[2]);
}

long al_coord_offset(int i) {
  if (i < 1 || static_cast<size_t>(i) >= Pbuild_coord_offset.size()) return -1;
  return Pbuild_coord_offset[static_cast<size_t>(i)];
}

long long al_block_extent_bytes(int s) {
  const long n = al_block_nodes(s);
  return n < 0 ? 0 : 4LL * (n + 1);
}

long long al_block_part_bytes(int s, const int r9[9], bool iblanked, bool node_ids) {
  const long whole = al_block_nodes(s);
  if (whole < 0) return 0;
  long long n = 1;
  for (int a = 0; a < 3; ++a) {
    const int mn = r9[3 * a], mx = r9[3 * a + 1], st = r9[3 * a + 2];
    n *= mx >= mn && st >= 1 ? (static_cast<long long>(mx) - mn) / st + 1 : 1;
  }
  // Three coordinate rows, the scratch row of one component of the whole block, and the
  // ids, the block's iblank values and the part's.
  long long bytes = 12 * (n + 1) + 4LL * (whole + 1);
  if (node_ids) bytes += 4 * (n + 1);
  if (iblanked) bytes += 8LL * (whole + 1) + 4 * (n + 1);
  return bytes;
}

std::string al_block_memory_note(const int dims[3], long long bytes, const char* what) {
  if (bytes < BLOCK_MEMORY_NOTE_BYTES) return "";
  char line[200];
  std::snprintf(line, sizeof line, "  Block %d x %d x %d (%lld nodes) takes about %.1f GB of memory for its %s\n",
                dims[0], dims[1], dims[2], static_cast<long long>(dims[0]) * dims[1] * dims[2],
                static_cast<double>(bytes) / 1e9, what);
  return line;
}

void al_note_block_memory(int s, long long bytes, const char* what) {
  if (s < 1 || static_cast<size_t>(s) >= Pbuild.size()) return;
  const std::string note = al_block_memory_note(Pbuild[static_cast<size_t>(s)].elem_counts, bytes, what);
  if (!note.empty()) {
    out(note.c_str());
    std::fflush(stdout);
  }
}

// --- Skipping functions ---

long al_element_section_bytes(int type, int m, std::FILE* stream) {
  if (type < 0 || type >= NSIDED || m <= 0) return 0;
  const long k = nodes_per_element[type];
  const long c = m;
  if (binary()) {
    long bytes = 4 * c * k + al_frame();
    if (element_ids_in_file()) bytes += 4 * c + al_frame();
    return bytes;
  }
  const int p = al_pad(stream, element_ids_in_file() ? 9 : static_cast<int>(10 * k - 1));
  if (p == 0) return 0;
  long bytes = c * (10 * k + p);
  if (element_ids_in_file()) bytes += c * (10 + p);
  return bytes;
}

int al_dummy_read_element_section(int type, int m, std::FILE* stream) {
  if (type < 0 || type >= NSIDED || m <= 0) return 0;
  if (element_ids_in_file()) {
    if (temp_array_alloc(T_NEWID, m, 0, 0) < 0) return 1;
    if (bin_intarray(stream, temp_arrays.newid.data(), m) != 0) {
      out("error dummy reading element ids\n");
      return 3;
    }
  }
  const long values = static_cast<long>(m) * nodes_per_element[type];
  if (values > INT32_MAX - 1 || temp_array_alloc(T_NEWID, static_cast<int>(values), 0, 0) < 0) return 1;
  if (bin_intarray(stream, temp_arrays.newid.data(), static_cast<int>(values)) != 0) {
    out("error dummy reading element connectivities\n");
    return 3;
  }
  return 0;
}

int al_skip_nsided_section(int m, std::FILE* stream) {
  if (m <= 0) return 0;
  if (no_io_flag) return 0;
  if (element_ids_in_file()) {
    long bytes = 0;
    if (binary()) {
      bytes = 4L * m + al_frame();
    } else {
      const int p = al_pad(stream, 9);
      if (p == 0) return 3;
      bytes = static_cast<long>(m) * (10 + p);
    }
    if (al_skip(stream, bytes) != 0) {
      out("error seeking past nsided element ids in geom file\n");
      return 3;
    }
  }
  // The counts must be in the file (4 bytes each, or a line each) before the scratch
  // array is sized for them: a claimed count alone sizes nothing.
  const int q = binary() ? 0 : al_pad(stream, 9);
  if ((!binary() && q == 0) || !file_holds(stream, binary() ? 4L * m : static_cast<long>(m) * (10 + q) - 1)) {
    out(binary() ? "error reading nsided number_ofs\n" : "Error reading nsided number_ofs\n");
    return 3;
  }
  if (m > INT32_MAX - 1 || temp_array_alloc(T_NEWID, m + 1, 0, 0) < 0) {
    out("E> Error allocating T_NEWID in al_skip_nsided_section\n");
    return 1;
  }
  int32_t* counts = temp_arrays.newid.data();
  if (binary()) {
    if (bin_intarray(stream, counts, m) != 0) {
      out("error reading nsided number_ofs\n");
      return 3;
    }
  } else {
    int r = read_ascii_ints(stream, m, q, counts);
    if (r == 1) return 1;
    if (r != 0) {
      out("Error reading nsided number_ofs\n");
      return 3;
    }
  }
  long sum = 0;
  long lines = 0;
  for (int e = 0; e < m; ++e) {
    if (counts[e] < 0) {
      out(binary() ? "error reading nsided number_ofs\n" : "Error reading nsided number_ofs\n");
      return 3;
    }
    sum += counts[e];
    lines += 10L * counts[e] + q;
  }
  const long bytes = binary() ? 4 * sum + al_frame() : lines;
  if (al_skip(stream, bytes) != 0) {
    out("error seeking past nsided element conns in geom file\n");
    return 3;
  }
  return 0;
}

int al_skip_part_coords(int n, std::FILE* stream, int first, int label, int print, int i) {
  if (first && print) std::printf("<Part %d in file ... %d nodes>\n", label, n);
  if (n <= 0) {
    if (i > 0) store_coord_offset(i, en_ftell(stream));
    return 0;
  }
  if (node_ids_in_file()) {
    long bytes;
    if (binary()) {
      bytes = 4L * n + al_frame();
    } else {
      const int p = al_pad(stream, 9);
      if (p == 0) return 3;
      bytes = static_cast<long>(n) * (10 + p);
    }
    if (al_skip(stream, bytes) != 0) {
      out(binary() ? "error seeking past part node ids in geom file\n"
                   : "error seeking past part nodeids in geom file\n");
      return 3;
    }
  }
  if (i > 0) store_coord_offset(i, en_ftell(stream));
  long bytes;
  if (binary()) {
    bytes = 12L * n + 3 * al_frame();
  } else {
    const int p = al_pad(stream, 11);
    if (p == 0) return 3;
    bytes = 3L * n * (12 + p);
  }
  if (al_skip(stream, bytes) != 0) {
    out("error seeking past part coords in geom file\n");
    return 3;
  }
  return 0;
}

namespace {

long block_coord_bytes(long i, long j, long k, int layout, std::FILE* stream, bool* bad) {
  *bad = false;
  const long n = i * j * k;
  if (binary()) {
    if (layout == LAYOUT_UNIFORM) return 24 + al_frame();
    if (layout == LAYOUT_RECTILINEAR) return 4 * (i + j + k) + 3 * al_frame();
    return 12 * n + 3 * al_frame();
  }
  if (layout == LAYOUT_CURVILINEAR && n == 0) return 0;
  const int p = al_pad(stream, 11);
  if (p == 0) {
    *bad = true;
    return 0;
  }
  if (layout == LAYOUT_UNIFORM) return 6L * p + 72;
  if (layout == LAYOUT_RECTILINEAR) return (i + j + k) * (12 + p);
  return 3 * n * (12 + p);
}

}  // namespace

int al_read_iblanks(std::FILE* stream, long n) {
  // The values must be in the file (4 bytes each, or a line each) before the scratch
  // array is sized for them: a uniform block's few coordinates hold no such promise.
  const int p = binary() || n == 0 ? 0 : al_pad(stream, 9);
  if (n > 0 && ((!binary() && p == 0) || !file_holds(stream, binary() ? 4 * n : n * (10 + p) - 1))) {
    out(binary() ? "error reading block iblanking\n" : "Error reading block iblanking\n");
    return 3;
  }
  if (temp_array_alloc(T_NEWID, static_cast<int>(n) + 1, 0, 0) < 0) return 1;
  if (n == 0) return 0;
  int32_t* ib = temp_arrays.newid.data();
  if (binary()) {
    if (bin_intarray(stream, ib, static_cast<int>(n)) != 0) {
      out("error reading block iblanking\n");
      return 3;
    }
    return 0;
  }
  int r = read_ascii_ints(stream, n, p, ib);
  if (r == 1) return 1;
  if (r != 0) {
    out("Error reading block iblanking\n");
    return 3;
  }
  return 0;
}

int al_skip_block_coords(int i, int j, int k, int iblanked, std::FILE* stream, int first, int layout) {
  (void)first;
  bool bad = false;
  const long bytes = block_coord_bytes(i, j, k, layout, stream, &bad);
  const char* msg = binary() ? "error seeking past block coords in geometry file\n"
                             : "error seeking past block coords in geom file\n";
  if (bad || al_skip(stream, bytes) != 0) {
    out(msg);
    return 3;
  }
  if (!iblanked) return 0;
  const long n = static_cast<long>(i) * j * k;
  long ib = 0;
  if (binary()) {
    ib = 4 * n + al_frame();
  } else if (n > 0) {
    const int p = al_pad(stream, 9);
    if (p == 0) {
      out(msg);
      return 3;
    }
    ib = n * (10 + p);
  }
  if (al_skip(stream, ib) != 0) {
    out(msg);
    return 3;
  }
  return 0;
}

int al_skip_block_coords_but(int i, int j, int k, int iblanked, std::FILE* stream, int first, int* iblank_class,
                             int layout) {
  // block_node_total is counted when the whole index stands (al_load_part_build_info).
  const long n = static_cast<long>(i) * j * k;
  if (!(iblanked && first)) return al_skip_block_coords(i, j, k, iblanked, stream, first, layout);
  if (int r = al_skip_block_coords(i, j, k, 0, stream, first, layout); r != 0) return r;
  if (int r = al_read_iblanks(stream, n); r != 0) {
    if (r == 1) out("E> Error allocating T_NEWID in al_skip_block_coords_but\n");
    return r;
  }
  long zeros = 0, ones = 0;
  for (long m = 0; m < n; ++m) {
    const int v = temp_arrays.newid[static_cast<size_t>(m)];
    if (v == 0) ++zeros;
    else if (v == 1) ++ones;
    else if (int s = check_bnd_list(v, boundary_name_format(v)); s != 0) return s;
  }
  *iblank_class = zeros && ones ? 2 : zeros ? 0 : ones ? 1 : 3;
  return 0;
}

// --- Index pass ---

int al_load_id_and_extents(int first, std::FILE* stream) {
  size_t next_desc = 3;
  for (;;) {
    const long pos = en_ftell(stream);
    char line[HEADER_LINE_CAP] = {};
    const int r = binary() ? read_binary_string80(stream, line, BinC) : read_header_line(stream, line);
    if (r != 0) {
      VARNIX_ERROR(ERR_READ, binary() ? "Reading geom id line" : "Reading geom file: id lines");
      return ERR_READ;
    }
    char words[5][HEADER_LINE_CAP];
    const int nw = split_words5(line, words);
    if (nw >= 1 && std::strcmp(words[0], "part") == 0) {
      if (en_fseek(stream, pos, SEEK_SET) != 0) return ERR_READ;
      return 0;
    }
    const bool is_node = nw >= 1 && std::strcmp(words[0], "node") == 0;
    const bool is_elem = nw >= 1 && std::strcmp(words[0], "element") == 0;
    if (is_node || is_elem) {
      if (!first) continue;
      if (next_desc < Gen_desc.size()) trim_space(line, Gen_desc[next_desc++].data());
      int& ignore = is_node ? Ignore_node : Ignore_element;
      int& mode = is_node ? Node_Labels : Element_Labels;
      ignore = 0;
      if (nw < 3) continue;
      if (std::strcmp(words[2], "off") == 0) mode = IDS_OFF;
      else if (std::strcmp(words[2], "assign") == 0) mode = IDS_ASSIGN;
      else if (std::strcmp(words[2], "given") == 0) mode = IDS_GIVEN;
      else if (std::strcmp(words[2], "ignore") == 0) mode = IDS_GIVEN, ignore = 1;
      continue;
    }
    if (nw >= 1 && std::strcmp(words[0], "extents") == 0) {
      float e[6];
      if (binary()) {
        if (bin_fltarray(stream, e, 6) != 0) {
          VARNIX_ERROR(ERR_READ, "Reading model extents");
          return ERR_READ;
        }
      } else {
        for (int l = 0; l < 3; ++l) {
          char el[HEADER_LINE_CAP] = {};
          if (read_header_line(stream, el) != 0 || std::strlen(el) < 13) {
            VARNIX_ERROR(ERR_READ, "Reading geom file: id lines");
            return ERR_READ;
          }
          e[2 * l] = field_float(el, 12);
          e[2 * l + 1] = field_float(el + 12, 12);
        }
      }
      for (int a = 0; a < 6; ++a) model_extents[a] = e[a];
      continue;
    }
    if (nw >= 1 && std::strcmp(words[0], "coordinates") == 0) {
      VARNIX_ERROR(ERR_READ, "geom file: Is Regular varnix, instead of Cobalt format");
      return ERR_READ;
    }
    VARNIX_ERROR(ERR_READ, "Reading geom file: id or extent lines");
    return ERR_READ;
  }
}

namespace {

// Steps over a section of m > 0 elements of a type: the n-sided form, a dummy read when
// the file is not seekable, else one seek (seek_failed is that step's message). 0, or the
// failed step's status after its message.
int skip_element_section(int type, int m, std::FILE* stream, const char* seek_failed) {
  int r;
  if (type == NSIDED) {
    r = al_skip_nsided_section(m, stream);
    if (r != 0) out("error dummy reading past nsided elements in geometry file\n");
  } else if (no_io_flag) {
    r = al_dummy_read_element_section(type, m, stream);
    if (r != 0) out("error dummy reading past elements in geometry file\n");
  } else {
    const long bytes = al_element_section_bytes(type, m, stream);
    r = bytes <= 0 || al_skip(stream, bytes) != 0 ? 3 : 0;
    if (r != 0) out(seek_failed);
  }
  return r;
}

// The choices of a block line and the i, j, k sizes behind it; 0, or 3 once the failure
// is out.
int read_block_header(const char* line, std::FILE* stream, int* iblanked, int* layout, int ijk[3]) {
  al_block_words(line, iblanked, layout);
  if (al_read_block_ijk(stream, ijk) == 0) return 0;
  out("error reading geom file: i,j,k dimensions\n");
  return 3;
}

}  // namespace

int al_within_part(int first, std::FILE* stream, int label, int i) {
  char line[HEADER_LINE_CAP] = {};
  bool at_end = false;
  if (read_geom_line(stream, line, &at_end) != 0) {
    out(binary() ? "error reading geom part description line\n" : "error reading geom file: part description\n");
    return 3;
  }
  for (;;) {
    long pos = 0;
    char words[5][HEADER_LINE_CAP];
    int nw = 0;
    if (int r = next_section_line(stream, line, words, &nw, &pos, "error reading geom file, element line\n"); r <= 0)
      return r == 0 ? 0 : 3;
    const int type = etype_from_name(words[0]);
    if (type >= 0 && type < NUM_ELEMENT_TYPES) {
      int m = 0;
      if (read_geom_int(stream, &m) != 0) {
        out(binary() ? "error reading geom file: # of elements of a type\n"
                     : "error reading geom file: # of an element type\n");
        return 3;
      }
      if (m <= 0) continue;
      if (skip_element_section(type, m, stream, "error seeking past elements in geom file\n") != 0) return 3;
      continue;
    }
    if (std::strcmp(words[0], "coordinates") == 0) {
      int n = 0;
      if (read_geom_int(stream, &n) != 0) {
        out("error reading geom file: number of part coordinates\n");
        return 3;
      }
      if (int r = al_skip_part_coords(n, stream, first, label, 1, first ? 0 : i); r != 0) return r;
      continue;
    }
    if (std::strcmp(words[0], "block") == 0) {
      int iblanked = 0, layout = 0;
      int ijk[3];
      if (read_block_header(line, stream, &iblanked, &layout, ijk) != 0) return 3;
      if (first)
        std::printf("<Block %d x %d x %d in file ... %ld nodes>\n", ijk[0], ijk[1], ijk[2],
                    static_cast<long>(ijk[0]) * ijk[1] * ijk[2]);
      return al_skip_block_coords(ijk[0], ijk[1], ijk[2], iblanked, stream, first, layout);
    }
    if (std::strcmp(words[0], "part") == 0) {
      if (en_fseek(stream, pos, SEEK_SET) != 0) {
        out("error seeking back to part in geom file\n");
        return 3;
      }
      return 0;
    }
    if (single_file_flag && std::strcmp(words[0], "END") == 0) {
      end_marker = true;
      return 0;
    }
    return 7;
  }
}

int al_set_geom_part_ptr(std::FILE* stream, int first) {
  if (first) max_file_lab_num = -1;
  end_marker = false;
  int count = 0;
  while (!end_marker) {
    const long pos = en_ftell(stream);
    char line[HEADER_LINE_CAP] = {};
    bool at_end = false;
    if (read_geom_line(stream, line, &at_end) != 0) {
      if (at_end) break;
      VARNIX_ERROR(ERR_READ, binary() ? "Reading geom part line" : "Reading geom file, part lines");
      return ERR_READ;
    }
    char words[5][HEADER_LINE_CAP];
    const int nw = split_words5(line, words);
    if (nw <= 0) continue;  // a line without words
    if (single_file_flag && std::strcmp(words[0], "END") == 0) {
      end_marker = true;
      break;
    }
    if (std::strcmp(words[0], "part") != 0) {
      error_state = ERR_READ;
      return ERR_READ;
    }
    ++count;
    if (static_cast<size_t>(count) >= Geom_ptrs.size()) {
      if (D1REALLOC(Geom_ptrs, Geom_ptrs.size() + GEOM_PTRS_CHUNK, "Geom_ptrs") < 0) {
        VARNIX_ERROR(ERR_MEMORY, "Allocating (long*) Geom_ptrs");
        return ERR_MEMORY;
      }
    }
    Geom_ptrs[static_cast<size_t>(count)] = pos;
    int label = 0;
    if (al_read_part_number(stream, &label) != 0) {
      out("error reading geom file: part number\n");
      error_state = ERR_READ;
      return ERR_READ;
    }
    // A later step may bring a higher part number; the highest label follows it.
    if (label > max_file_lab_num) max_file_lab_num = label;
    if (int r = al_within_part(first, stream, label, count); r != 0) {
      error_state = r;
      return r;
    }
  }
  file_part_count = count;
  if (D1REALLOC(Geom_ptrs, static_cast<size_t>(count) + 1, "Geom_ptrs") < 0) {
    VARNIX_ERROR(ERR_MEMORY, "D1REALLOC memory reallocation failed.");
    return ERR_MEMORY;
  }
  return 0;
}

int al_set_varnix_geometry_pointers(std::FILE* stream, int first, int step) {
  if (fseek_to_beg_byte_of_tstep_data(stream, 0, 0, step) != 0) {
    VARNIX_ERRORF(error_state ? error_state : ERR_READ, "Setting T1file.set[%d]->tstep[%d].modl_begoff[0]",
                  geom_fset_ids[0], step);
    return error_state;
  }
  if (readvarnix_file_descrip(first, stream, BinC, 0, 0, 0) != 0) return error_state ? error_state : ERR_READ;
  if (int r = al_load_id_and_extents(first, stream); r != 0) return r;
  if (first || Geom_ptrs.size() < 2) {
    Array1<long>().swap(Geom_ptrs);
    if (D1CALLOC(Geom_ptrs, GEOM_PTRS_CHUNK, "Geom_ptrs") < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating (long*) Geom_ptrs");
      return ERR_MEMORY;
    }
  }
  return al_set_geom_part_ptr(stream, first);
}

int al_load_element_info_for_part(int first, std::FILE* stream, int i) {
  PBUILD& rec = Pbuild[static_cast<size_t>(i)];
  char line[HEADER_LINE_CAP] = {};
  bool at_end = false;
  if (read_geom_line(stream, line, &at_end) != 0) {
    out(binary() ? "error reading part description\n" : "error reading geom file: part description\n");
    return 3;
  }
  line[49] = '\0';
  cut_at_chars(line, "\n");
  char desc[80] = {};
  trim_space(line, desc);
  std::snprintf(rec.description, sizeof rec.description, "%s", desc);
  for (int& c : rec.elem_counts) c = 0;
  rec.kind = 0;
  rec.nnodes = 0;
  rec.block_layout = 0;
  for (;;) {
    long pos = 0;
    char words[5][HEADER_LINE_CAP];
    int nw = 0;
    if (int r =
            next_section_line(stream, line, words, &nw, &pos,
                              binary() ? "error reading element line\n" : "error reading geom file, element line\n");
        r <= 0)
      return r == 0 ? 0 : 3;
    const int type = etype_from_name(words[0]);
    if (type >= 0 && type < NUM_ELEMENT_TYPES) {
      int m = 0;
      if (read_geom_int(stream, &m) != 0) {
        out("error reading geom file: # of elements\n");
        return 3;
      }
      if (m <= 0) continue;
      const long sum = static_cast<long>(rec.elem_counts[type]) + m;
      if (sum > INT32_MAX) {
        out("error reading geom file: # of elements\n");
        return 3;
      }
      // Counted only once the file is found to hold the section.
      const int r = skip_element_section(type, m, stream, "error seeking past elements in geometry file\n");
      if (r != 0) return r == 1 ? 1 : 3;
      rec.elem_counts[type] = static_cast<int>(sum);
      continue;
    }
    if (std::strcmp(words[0], "coordinates") == 0) {
      int n = 0;
      if (read_geom_int(stream, &n) != 0 || n < 0 || n > INT32_MAX / 3 - 1) {
        out("error reading geom file: number of part coordinates\n");
        return 3;
      }
      if (int r = al_skip_part_coords(n, stream, first, rec.file_lab_num, 0, i); r != 0) return r;
      rec.nnodes = n;  // once the file is found to hold the coordinates
      continue;
    }
    if (std::strcmp(words[0], "block") == 0) {
      int iblanked = 0, layout = 0;
      int ijk[3];
      if (read_block_header(line, stream, &iblanked, &layout, ijk) != 0) return 3;
      int cls = rec.iblank_class;
      if (first) cls = 3;
      const int r = al_skip_block_coords_but(ijk[0], ijk[1], ijk[2], iblanked, stream, first, &cls, layout);
      if (r != 0) return r;
      // Kept once the file is found to hold the block.
      rec.kind = iblanked ? 2 : 1;
      rec.block_layout = layout;
      for (int a = 0; a < 3; ++a) rec.elem_counts[a] = ijk[a];
      rec.iblank_class = cls;
      return 0;
    }
    if (std::strcmp(words[0], "part") == 0) {
      if (en_fseek(stream, pos, SEEK_SET) != 0) {
        out("error seekingback to part in geometry file\n");
        return 3;
      }
      return 0;
    }
    if (single_file_flag && std::strcmp(words[0], "END") == 0) return 0;
    return 7;
  }
}

int al_load_part_build_info(std::FILE* stream, int first) {
  const size_t want_pb = static_cast<size_t>(file_part_count) + 1;
  // A later step that lists more parts or higher labels than the first grows the
  // tables instead of writing past them.
  if (first || Pbuild.size() < want_pb) {
    if (first) Array1<PBUILD>().swap(Pbuild);
    if ((first ? D1CALLOC(Pbuild, want_pb, "Pbuild") : D1REALLOC(Pbuild, want_pb, "Pbuild")) < 0) {
      VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
      return 1;
    }
  }
  if (first) Array1<long>().swap(Pbuild_coord_offset);
  if (Pbuild_coord_offset.size() < Pbuild.size() &&
      D1REALLOC(Pbuild_coord_offset, Pbuild.size(), "Pbuild_coord_offset") < 0)
    return 1;
  const size_t want_ex = static_cast<size_t>(max_file_lab_num < 0 ? 0 : max_file_lab_num) + 1;
  if (first) {
    Array1<int>().swap(Extpn_to_filepn);
    if (D1CALLOC(Extpn_to_filepn, want_ex, "Extpn_to_filepn") < 0) {
      VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
      return 1;
    }
  } else {
    // Labels the new step no longer lists must not name records of the old step.
    for (int& e : Extpn_to_filepn) e = 0;
  }
  long nodes = 0;
  for (int i = 1; i <= file_part_count; ++i) {
    if (en_fseek(stream, Geom_ptrs[static_cast<size_t>(i)], SEEK_SET) != 0) {
      out("error seeking to part in geometry file\n");
      return 3;
    }
    char line[HEADER_LINE_CAP];
    bool at_end = false;
    if (read_geom_line(stream, line, &at_end) != 0) {
      out(binary() ? "error reading part line\n" : "error reading geom file, part lines\n");
      return 3;
    }
    int label = 0;
    if (al_read_part_number(stream, &label) != 0) {
      out("error reading geom file: part number\n");
      return 3;
    }
    if (static_cast<size_t>(label) >= Extpn_to_filepn.size() &&
        D1REALLOC(Extpn_to_filepn, static_cast<size_t>(label) + 1, "Extpn_to_filepn") < 0)
      return 1;
    Extpn_to_filepn[static_cast<size_t>(label)] = i;
    Pbuild[static_cast<size_t>(i)].file_lab_num = label;
    if (int r = al_load_element_info_for_part(first, stream, i); r != 0) return r;
  }
  if (!first) return 0;
  // "dataset info" counts the nodes of the parts the client is offered, as "read geom"
  // lists them; the others are named by a warning.
  long blocks = 0;
  for (int i = 1; i <= file_part_count; ++i) {
    if (!file_part_offered(i)) continue;
    const PBUILD& b = Pbuild[static_cast<size_t>(i)];
    if (b.kind == 0) nodes += b.nnodes;
    else blocks += al_block_nodes(i) > 0 ? al_block_nodes(i) : 0;
  }
  cobalt_part_node_count = nodes > INT32_MAX ? INT32_MAX : static_cast<int>(nodes);
  block_node_total = blocks > INT32_MAX ? INT32_MAX : static_cast<int>(blocks);
  warn_parts_not_offered();
  return 0;
}

int al_varnix_geometry_summary(const char* name, int first, int step) {
  out("==> Varnix Data Type: Cobalt\n");
  if (first) {
    block_node_total = 0;
    cobalt_part_node_count = 0;
    // Parts the store still holds stay reachable by number until the client drops them.
    restart_part_numbers();
  }
  char full[PATH_CAP];
  if (geom_full_path(name, full) < 0) return 2;
  int open_status = 0;
  std::FILE* f = en_fopen(full, 'r', &open_status);
  if (f == nullptr) return 2;
  int r = al_set_varnix_geometry_pointers(f, first, step);
  if (r == 0) r = al_load_part_build_info(f, first);
  if (r == 0) {
    set_model_is_2d(0);
    if (first) geom_element_type_summary();
  }
  en_fclose(f);
  return r;
}

void cobalt_geometry_reset() {
  Array1<long>().swap(Pbuild_coord_offset);
  cobalt_part_node_count = 0;
  end_marker = false;
}

}  // namespace varnix
