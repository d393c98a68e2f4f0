#include "server/readers/n3s/n3s_geometry.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "server/core/connections.h"
#include "server/core/platform_memory.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/file_parts.h"
#include "server/native/geometry_read.h"
#include "server/readers/fixed_columns.h"
#include "server/readers/n3s/n3s_mesh.h"
#include "server/readers/n3s/n3s_state.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/periodic_match.h"

/*
 * The results file's header, as this reader takes it (columns 1-based): lines 1-4 describe
 * the data set; line 5 holds "ntyp" (or "NTYP", "Ntyp") in columns 5-8; line 6 the counts
 * (kind, elements, dimension, vertex nodes, nodes, scalar and vector records, one or two
 * more); line 8 which of the 25 result slots are present; line 10 the periodicity (a digit,
 * a blank, three fields of 10); line 12 the version in columns 27-34; line 13 the names of
 * the five constants in fields of 12 from column 13; lines 14-15, when there are records,
 * the step's time and constants; then one record per present slot: two header lines and
 * its values, ten characters each, eight to a line. Every step repeats that block.
 */

namespace varnix {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

constexpr int kResDescLines = 4;
// Widths of the presence fields of slots 2..25 after the free-format first one.
constexpr int kPresenceWidths[24] = {2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 3, 3, 2, 2, 2};

bool header_line(std::FILE* file, char (&line)[N3S_LINE_CAP + 16]) { return n3s_read_line(file, line); }

// The line's text without its line end and outer blanks, into out (cap bytes).
void trimmed(const char* line, size_t len, char* out, int cap) {
  char text[N3S_LINE_CAP + 16] = {};
  std::memcpy(text, line, std::min(len, sizeof text - 1));
  text[std::strcspn(text, "\r\n")] = '\0';
  trim_char(text, out, ' ', cap);
}

bool ntyp_heading(const char* line) {
  return std::strncmp(line + 4, "ntyp", 4) == 0 || std::strncmp(line + 4, "NTYP", 4) == 0 ||
         std::strncmp(line + 4, "Ntyp", 4) == 0;
}

int64_t file_bytes(std::FILE* f) {
  struct stat st {};
  return fstat(fileno(f), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// A file name made a full path and opened; the name as received is kept in `kept`.
File open_named(const char* name, char* kept) {
  std::snprintf(kept, N3S_PATH_CAP + 1, "%s", name);
  char path[PATH_CAP];
  std::snprintf(path, sizeof path, "%s", name);
  if (name[0] == '\0' || make_data_path(path) < 0) return File();
  return File(std::fopen(path, "rb"));
}

bool mesh_usable(std::FILE* f) {
  if (f == nullptr) return false;
  char head[81] = {};
  const size_t got = std::fread(head, 1, 79, f);
  std::rewind(f);
  head[got] = '\0';
  char words[5][HEADER_LINE_CAP];
  if (split_words5(head, words) < 1) return false;
  return words[0][0] == 'C' || words[0][0] == 'c' || std::strcmp(words[0], "-") == 0 || std::strcmp(words[0], "1") == 0;
}

bool results_usable(std::FILE* f) {
  if (f == nullptr) return false;
  char line[N3S_LINE_CAP + 16];
  bool ok = true;
  for (int l = 1; l <= 5 && ok; ++l) ok = header_line(f, line);
  ok = ok && ntyp_heading(line);
  std::rewind(f);
  return ok;
}

// The data-set file table: the mesh file (its comment lines) and the results file (four
// lines), filled by "dataset info".
int make_file_table(int mesh_lines) {
  free_q_files();
  if (D1CALLOC(Q_files.entries, 2, "readn3s_geom - q files") < 0) return 1;
  const int lines[2] = {mesh_lines, kResDescLines};
  const char* names[2] = {n3s_geom_path, n3s_resu_path};
  for (int i = 0; i < 2; ++i) {
    QFILES& q = Q_files.entries[static_cast<size_t>(i)];
    std::snprintf(q.name, sizeof q.name, "%s", names[i]);
    if (lines[i] > 0 && D2CALLOC(q.f_desc, static_cast<size_t>(lines[i]), QF_LINE_CAP,
                                 i == 0 ? "readn3s_geom-Q_files[].f_desc" : "readn3s_geom - Q_files[].f_desc") < 0)
      return 1;
    q.line_count = lines[i];
    file_size_and_date(q.name, &q.size, q.date);
  }
  Q_files.count = 2;
  return 0;
}

// The header's first pass: description strings, version and line end. Then lines 1-13
// from the start, and the slot records of the first step measured. 0, or 2 for a header
// the reader cannot take (its message printed).
int read_results_header(std::FILE* f, int* ndim) {
  char line[N3S_LINE_CAP + 16];
  char text[N3S_LINE_CAP + 16];
  for (int l = 1; l <= 12; ++l) {
    if (!header_line(f, line)) {
      std::printf("N3S results: the header ends at line %d\n", l);
      return 2;
    }
    if (l == 3) {
      trimmed(line, sizeof line, text, GEN_DESC_CAP);
      desc_string(text, 0, 0, 1);
    }
  }
  char version[9] = {};
  std::memcpy(version, line + 26, 8);
  for (char& c : version)
    if (c == '\r' || c == '\n') c = ' ';
  n3s_version3 = std::strncmp(version, "3.", 2) == 0 ? 1 : 0;
  if (n3s_version3) std::printf("N3S version %s\n", version);
  char vtrim[12] = {};
  trim_char(version, vtrim, ' ', sizeof vtrim);
  std::snprintf(text, sizeof text, "Version %s", vtrim);
  desc_string(text, 0, 1, 1);
  n3s_eol_len = std::memchr(line, '\r', N3S_LINE_CAP) != nullptr ? 2 : 1;
  char word[N3S_LINE_CAP + 16] = {};
  if (std::sscanf(line + 34, "%99s", word) == 1) {
    word[std::strcspn(word, "\r\n")] = '\0';
    desc_string(word, 0, 2, 1);
  }
  std::rewind(f);

  Array2<char>().swap(Res_desc);
  if (D2CALLOC(Res_desc, kResDescLines, N3S_RES_DESC_CAP, "readn3s_geom - Res_desc") < 0) return 1;
  for (int l = 0; l < kResDescLines; ++l) {
    header_line(f, line);
    trimmed(line, sizeof line, Res_desc[static_cast<size_t>(l)].data(), N3S_RES_DESC_CAP);
  }
  n3s_nres_desc = kResDescLines;
  header_line(f, line);  // the heading
  header_line(f, line);
  int c[9] = {};
  const int want = n3s_version3 ? 9 : 8;
  const int got =
      n3s_version3
          ? std::sscanf(line, "%d%d%d%d%d%d%d%d%d", &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8])
          : std::sscanf(line, "%d%d%d%d%d%d%d%d", &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]);
  if (got < 7) {
    std::printf("N3S results: the counts line holds %d of its %d numbers\n", got < 0 ? 0 : got, want);
    return 2;
  }
  n3s_ntyp = c[0];
  n3s_nelem = c[1];
  *ndim = c[2];
  n3s_np1 = c[3];
  n3s_nnode = c[4];
  n3s_nscal = c[5];
  n3s_nvect = c[6];
  // The counts size the model arrays and the variable table (summed in 64 bits: two
  // counts of 2^30 would wrap an int sum below the limit).
  if (n3s_nnode < 1 || n3s_nelem < 1 || n3s_np1 < 1 || n3s_np1 > n3s_nnode || n3s_nscal < 0 || n3s_nvect < 0 ||
      static_cast<long long>(n3s_nscal) + n3s_nvect > 25) {
    std::printf("N3S results: counts out of range: %d elements, %d vertex nodes, %d nodes, %d scalars, %d vectors\n",
                n3s_nelem, n3s_np1, n3s_nnode, n3s_nscal, n3s_nvect);
    return 2;
  }
  header_line(f, line);  // line 7
  header_line(f, line);  // line 8, the presence line
  const bool records = n3s_nscal > 0 || n3s_nvect > 0;
  if (records) {
    int first = 0, at = 0;
    if (std::sscanf(line, "%d%n", &first, &at) >= 1) {
      n3s_var_present[1] = first;
      for (int k = 2; k <= 25; ++k) {
        const int w = kPresenceWidths[k - 2];
        n3s_var_present[k] = at + w <= N3S_LINE_CAP ? fixed_int(line + at, w) : 0;
        at += w;
      }
    }
  }
  if (n3s_var_present[23] > 0 || n3s_var_present[24] > 0 || n3s_var_present[25] > 0) set_geometry_change(COORD_CHANGE);
  header_line(f, line);  // line 9
  header_line(f, line);  // line 10, the periodicity
  int kind = 0;
  if (std::sscanf(line, "%1d", &kind) != 1) kind = 0;
  match_kind = kind;
  for (int i = 0; i < 3; ++i) match_deltas[i] = static_cast<float>(fixed_real(line + 2 + 10 * i, 10));
  Model_match_array.periodic_kind = kind;
  if (kind == 2) Model_match_array.rotation_step = match_deltas[0];
  header_line(f, line);  // line 11
  header_line(f, line);  // line 12
  header_line(f, line);  // line 13, the constant names
  line[std::strcspn(line, "\r\n")] = ' ';
  for (int i = 0; i < 5; ++i) {
    char field[13] = {};
    std::memcpy(field, line + 12 + 12 * i, 12);
    trim_char(field, n3s_const_names[i], ' ', N3S_CONST_CAP);
    sanitize_name(n3s_const_names[i]);
  }
  if (records) {
    header_line(f, line);
    header_line(f, line);
  }
  n3s_first_rec_pos = static_cast<int64_t>(ftello(f));
  int listed = 0;
  for (int k = 1; k <= 25; ++k) {
    if (n3s_var_present[k] <= 0) continue;
    n3s_var_list[listed++] = k;
    const int64_t start = static_cast<int64_t>(ftello(f));
    if (!header_line(f, line)) {
      std::printf("N3S results: the record of slot %d is missing\n", k);
      return 2;
    }
    char name[13] = {};
    std::memcpy(name, line, 12);
    name[std::strcspn(name, "\r\n")] = '\0';
    std::memset(n3s_var_names[k], 0, N3S_NAME_CAP);
    trim_char(name, n3s_var_names[k], ' ', N3S_NAME_CAP);
    sanitize_name(n3s_var_names[k]);
    char kindword[10] = {};
    std::memcpy(kindword, line + 24, 9);
    const char* w = kindword + std::strspn(kindword, " ");
    const char letter = *w != '\0' ? *w : kindword[0];
    n3s_var_kind[k] = letter == 'S' || letter == 's' ? 0 : letter == 'V' || letter == 'v' ? 1 : -1;
    n3s_var_group[k] = fixed_int(line + 36, 2);
    n3s_var_loc[k] = fixed_int(line + 51, 20);
    if (!header_line(f, line)) {
      std::printf("N3S results: the record of slot %d is missing\n", k);
      return 2;
    }
    if (n3s_var_loc[k] == 1 && n3s_np1 < n3s_nnode) n3s_has_p1_vars = 1;
    const int64_t after = static_cast<int64_t>(ftello(f));
    const int64_t data = n3s_data_bytes(n3s_slot_values(k));
    n3s_rec_size[k] = after - start + data;
    if (fseeko(f, static_cast<off_t>(after + data), SEEK_SET) != 0) return 2;
  }
  n3s_var_list[listed] = 0;
  n3s_step_size = static_cast<int64_t>(ftello(f));
  return 0;
}

// The element type from the counts (version 3) or the kind code; its summary row.
int choose_element_type(int ndim) {
  const char* text = nullptr;
  int code = n3s_ntyp;
  if (n3s_version3) {
    const bool tetra = ndim >= 3;
    if (n3s_np1 == n3s_nnode) code = tetra ? 17 : 13;
    else if (n3s_ntyp == 1) code = tetra ? 20 : 21;
    else code = tetra ? 18 : 14;
  }
  const int type = n3s_kind_type(code, &text);
  if (type < 0) {
    std::printf("N3S results: element kind %d is not one this reader knows\n", code);
    return -1;
  }
  n3s_elem_type = type;
  ElementCountSummary& s = element_count_summary;
  s = ElementCountSummary{};
  std::snprintf(s.name[0], sizeof s.name[0], "%s", text);
  s.count[0] = n3s_nelem;
  s.used = 1;
  s.total = n3s_nelem;
  return 0;
}

// Leading comment lines of the mesh file; the file is set back to its start.
int count_comments(std::FILE* f) {
  char line[N3S_LINE_CAP + 16];
  int n = 0;
  while (header_line(f, line) && (line[0] == 'C' || line[0] == 'c')) ++n;
  std::rewind(f);
  return n;
}

// The boundary-code rows of nodes on no boundary stay zero and unwritten (the node cuts
// leave them as they are), and only a part chosen by its codes reads them: most of that
// array's pages are never touched, so they are not taken before the read.
int allocate_codes() {
  const PlatLazyPages lazy;
  return D2FASTCALLOC(Bc, n3s_nnode + 1, N3S_CODE_SLOTS, "readn3s_geom - Bc");
}

// The periodic partners likewise: the block mode cuts store only the partners that are
// not 0, and most nodes have none.
int allocate_partners(N3sMeshScratch& s, int n) {
  const PlatLazyPages lazy;
  return D1CALLOC(s.nper, static_cast<size_t>(n), "readn3s_geom - nper");
}

int allocate_model(N3sMeshScratch& s) {
  const int n = n3s_nnode + 1, e = n3s_nelem + 1;
  if (Nodes.allocate(n, "readn3s_geom - Nodes") < 0 ||
      D1CALLOC(Nodcol, static_cast<size_t>(n), "readn3s_geom - Nodcol") < 0 || allocate_partners(s, n) < 0 ||
      allocate_codes() < 0 ||
      Elements.allocate(n3s_nelem, nodes_per_element[n3s_elem_type], "readn3s_geom - Elements") < 0 ||
      D1CALLOC(Elemcol, static_cast<size_t>(e), "readn3s_geom - Elemcol") < 0)
    return 1;
  if (n3s_has_p1_vars && D2FASTCALLOC(P1, n, 2, "readn3s_geom - P1") < 0) return 1;
  if (n3s_has_p1_vars && n3s_version3 && D1CALLOC(s.tempp1, static_cast<size_t>(n), "readn3s_geom - tempp1") < 0)
    return 1;
  return 0;
}

// The version-3 P1 numbering: vertex nodes numbered in ascending order, the negated node
// numbers of the mid-side nodes replaced by those numbers.
void number_v3_vertices(const N3sMeshScratch& s) {
  int next = 0;
  for (int i = 1; i <= n3s_nnode; ++i)
    if (s.tempp1[static_cast<size_t>(i)]) P1[i][0] = ++next;
  for (int i = 1; i <= n3s_nnode; ++i) {
    if (P1[i][0] < 0) P1[i][0] = P1[-P1[i][0]][0];
    if (P1[i][1] < 0) P1[i][1] = P1[-P1[i][1]][0];
  }
}

// The colours in use, and per present code slot the code values in use.
Array1<int32_t> N3scolors;
Array1<int32_t> N3snumbccodes;
Array2<int32_t> N3sbccodes;

void code_tables(const N3sMeshScratch& s) {
  Array1<int32_t>().swap(N3scolors);
  n3s_ncolors = 0;
  for (int c = 0; c < s.colour_bound && c < N3S_MAX_COLORS; ++c)
    if (s.colact[c]) ++n3s_ncolors;
  if (D1CALLOC(N3scolors, static_cast<size_t>(n3s_ncolors) + 1, "readn3s_geom - N3scolors") < 0) n3s_ncolors = 0;
  size_t at = 0;
  for (int c = 0; c < s.colour_bound && c < N3S_MAX_COLORS && at < N3scolors.size(); ++c)
    if (s.colact[c]) N3scolors[at++] = c;
  n3s_nbcvars = 0;
  for (int k = 1; k <= 20; ++k)
    if (n3s_var_present[k] > 0) ++n3s_nbcvars;
  Array1<int32_t>().swap(N3snumbccodes);
  Array2<int32_t>().swap(N3sbccodes);
  if (D1CALLOC(N3snumbccodes, static_cast<size_t>(n3s_nbcvars) + 1, "readn3s_geom - N3snumbccodes") < 0 ||
      D2CALLOC(N3sbccodes, static_cast<size_t>(n3s_nbcvars) + 1, N3S_MAX_CODE + 1, "readn3s_geom - N3sbccodes") < 0) {
    n3s_nbcvars = 0;
    return;
  }
  int row = 0;
  for (int i = 0; i < N3S_SLOTS && n3s_var_list[i] != 0; ++i) {
    const int k = n3s_var_list[i];
    if (k > 20) continue;
    int n = 0;
    for (int code = 0; code <= N3S_MAX_CODE; ++code)
      if (s.bc_flags[k][code]) N3sbccodes[static_cast<size_t>(row)][static_cast<size_t>(n++)] = code;
    N3snumbccodes[static_cast<size_t>(row++)] = n;
  }
}

int write_p1_file() {
  const void* block = P1.block.data();
  const size_t bytes = P1.block.size() * sizeof(int32_t);
  return n3s_temp_write(1, &block, &bytes, 1);
}

// Everything read before the flags go out: the header, the mesh, the pairs and the P1
// map's file. *mesh_bad or *results_bad names the file that could not be taken; otherwise
// the status (0, 1, 2 or 4).
int read_data_set(std::FILE* mesh, std::FILE* resu, int* mesh_bad, int* results_bad) {
  int ndim = 3;
  if (int r = read_results_header(resu, &ndim); r != 0) {
    *results_bad = 1;
    return r;
  }
  Q_files.count = 0;
  if (choose_element_type(ndim) != 0) {
    *results_bad = 1;
    return 2;
  }
  num_global_nodes = n3s_nnode;
  // The counts of the header size the model arrays: a mesh file too short to hold that
  // many records is refused before anything is allocated.
  const int64_t size = file_bytes(mesh);
  if (size < 0 || static_cast<int64_t>(n3s_nnode) * 73 + static_cast<int64_t>(n3s_nelem) * 29 > size) {
    std::printf("N3S mesh: %s cannot hold %d nodes and %d elements\n", n3s_geom_path, n3s_nnode, n3s_nelem);
    *mesh_bad = 1;
    return 2;
  }
  N3sMeshScratch s;
  s.ndim = ndim;
  s.file_size = size;
  if (allocate_model(s) != 0) return 1;
  const int comments = count_comments(mesh);
  Array2<char>().swap(Gen_desc);
  if (comments > 0 && D2CALLOC(Gen_desc, static_cast<size_t>(comments), GEN_DESC_CAP, "readn3s_geom - Gen_desc") < 0)
    return 1;
  if (make_file_table(comments) != 0) return 1;
  int r = readn3s_geom_records(mesh, s);
  if (r == 0) r = readn3s_geom_elements(mesh, s);
  if (r != 0) {
    *mesh_bad = 1;
    return 2;
  }
  MODEL_MATCH& mm = Model_match_array;
  mm.num_pairs = 0;
  Array1<int32_t>().swap(mm.pairs);
  int pairs = 0;
  for (int i = 1; i <= n3s_nnode; ++i)
    if (s.nper[static_cast<size_t>(i)] > 0) ++pairs;
  if (pairs > 0) {
    if (D1CALLOC(mm.pairs, static_cast<size_t>(2 * pairs), "readn3s_geom - match_array") < 0) return 1;
    size_t at = 0;
    for (int i = 1; i <= n3s_nnode; ++i)
      if (s.nper[static_cast<size_t>(i)] > 0) {
        mm.pairs[at++] = i;
        mm.pairs[at++] = s.nper[static_cast<size_t>(i)];
      }
    mm.num_pairs = pairs;
  }
  for (int i = 1; i <= n3s_nnode; ++i) {
    const int32_t c = Nodcol[static_cast<size_t>(i)];
    s.colact[c] = 1;
    s.colour_bound = std::max(s.colour_bound, c + 1);
  }
  if (n3s_has_p1_vars && n3s_version3) number_v3_vertices(s);
  if (n3s_has_p1_vars) {
    if (int w = write_p1_file(); w != 0) return w;
  }
  P1.clear();
  n3s_p1_loaded = 0;
  code_tables(s);
  return 0;
}

void undo_read() {
  n3s_free_model();
  // A model read in part leaves no prism count for a model that a later part may restore.
  n3s_forget_mesh_counts();
  Array2<char>().swap(Gen_desc);
  Array2<char>().swap(Res_desc);
  free_q_files();
  n3s_nres_desc = 0;
  n3s_model_loaded = n3s_model_saved = 0;
}

bool send_tables(int link) {
  if (ccsint(link, n3s_ncolors) < 0 || ccsiar(link, N3scolors.data(), n3s_ncolors) < 0) return false;
  if (ccsint(link, n3s_nbcvars) < 0 || ccsiar(link, n3s_var_list, n3s_nbcvars) < 0 ||
      ccsiar(link, N3snumbccodes.data(), n3s_nbcvars) < 0)
    return false;
  for (int i = 0; i < n3s_nbcvars; ++i)
    if (ccsiar(link, N3sbccodes[static_cast<size_t>(i)].data(), N3snumbccodes[static_cast<size_t>(i)]) < 0)
      return false;
  for (int k = 1; k <= 20; ++k)
    if (ccsstr(link, n3s_var_names[k], static_cast<int>(strnlen(n3s_var_names[k], N3S_NAME_CAP - 1))) < 0) return false;
  return true;
}

}  // namespace

int readn3s_geom(const char* name) {
  const int link = client_connection;
  set_model_is_2d(1);
  first_z = FIRST_Z_UNSET;
  n3s_clear_slots();
  n3s_has_p1_vars = 0;
  n3s_model_loaded = n3s_model_saved = 0;
  n3s_free_model();
  n3s_forget_mesh_counts();
  N3svarn.clear();
  for (int& c : n3s_coord_vars) c = 0;
  set_geometry_change(NO_CHANGE);
  File mesh = open_named(name, n3s_geom_path);
  const bool mesh_ok = mesh_usable(mesh.get());
  // A name longer than the buffer is read to its end and refused.
  char resu_name[N3S_PATH_CAP + 1] = {};
  int len = 0;
  const bool received = ccrstr(link, 1, resu_name, N3S_PATH_CAP, &len) >= 0;
  resu_name[received ? std::clamp(len, 0, N3S_PATH_CAP) : 0] = '\0';
  File resu = received ? open_named(resu_name, n3s_resu_path) : File();
  int mesh_bad = mesh_ok ? 0 : 1;
  int results_bad = results_usable(resu.get()) ? 0 : 1;
  int status = 0;
  if (!mesh_bad && !results_bad) status = read_data_set(mesh.get(), resu.get(), &mesh_bad, &results_bad);
  mesh.reset();
  resu.reset();
  if (ccsint(link, mesh_bad) < 0 || ccsint(link, results_bad) < 0) return 2;
  if (mesh_bad || results_bad) {
    undo_read();
    return 2;
  }
  // The client waits for the status whatever it is.
  if (ccsint(link, status) < 0 || status != 0) {
    undo_read();
    return status != 0 ? status : 2;
  }
  if (ccsint(link, match_kind) < 0) return 2;
  if (match_kind == 1) {
    for (float d : match_deltas)
      if (ccsflt(link, d) < 0) return 2;
  } else if (match_kind == 2 && ccsflt(link, match_deltas[0]) < 0) {
    return 2;
  }
  n3s_model_saved = 0;
  n3s_model_loaded = 1;
  const bool sent = send_tables(link);
  Array1<int32_t>().swap(N3scolors);
  Array1<int32_t>().swap(N3snumbccodes);
  Array2<int32_t>().swap(N3sbccodes);
  return sent ? 0 : 2;
}

void n3s_node_counts(int* nodes, int* vertices) {
  *nodes = n3s_nnode;
  *vertices = n3s_np1;
}

const Array2<char>& n3s_file_desc(int* count) {
  *count = std::min(n3s_nres_desc, static_cast<int>(Res_desc.size()));
  return Res_desc;
}

// The N3S records: the mesh file's comment lines and the results file's first four lines.
void refresh_n3s_records() {
  if (Q_files.count < 2 || Q_files.entries.size() < 2) return;
  refresh_q_file_record(Q_files.entries[0], Gen_desc, static_cast<int>(Gen_desc.size()));
  int count = 0;
  const Array2<char>& desc = n3s_file_desc(&count);
  refresh_q_file_record(Q_files.entries[1], desc, count);
}

}  // namespace varnix
