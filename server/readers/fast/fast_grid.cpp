#include "server/readers/fast/fast_grid.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/file_parts.h"
#include "server/readers/fast/fast_parts.h"
#include "server/readers/fast/fast_values.h"
#include "server/readers/framed_records.h"
#include "server/readers/reader_parts.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/option_values.h"

/*
 * A FAST grid file, in one of three forms (ASCII free format, C binary, or Fortran binary
 * with its two records framed by their byte lengths):
 *   the counts: nodes, triangles, tetrahedra (Fortran record 1);
 *   X of every node, then Y, then Z (4-byte floats);
 *   per triangle its three node numbers, then the tag of every triangle;
 *   per tetrahedron its four node numbers (all of it Fortran record 2).
 * Node numbers are 1-based. Binary words, the record lengths too, are byte-reversed
 * while "swapbytes" is set.
 *
 * The entry reads the whole grid into arrays of its own and checks it (counts that the
 * file holds, every tetrahedron's nodes inside the grid) before anything of the data set
 * loaded before is touched: only a grid read whole takes over.
 */

namespace varnix {

int fastuns_form = FAST_ASCII;
int fastuns_nnodes = 0;
int fastuns_ntri = 0;
int fastuns_ntet = 0;
std::FILE* fastuns_grid_file = nullptr;
long long fastuns_coord_pos = 0;
int fastuns_coords_alloc = 0;
Array1<float> Xcoord, Ycoord, Zcoord;
Array1<int32_t> Tri_info;
Array1<int32_t> Tri_tags;
Array1<int32_t> Tet_info;

namespace {

// The grid of one read, before it takes over.
struct FastGrid {
  int nodes = 0, tris = 0, tets = 0;
  Array1<float> x, y, z;
  Array1<int32_t> tri, tags, tet;
};

bool read_word(std::FILE* f, int32_t* v) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  *v = load_i32(b, swap_bytes != 0);
  return true;
}

bool read_ascii_int(std::FILE* f, int32_t* v) {
  long long x = 0;
  if (std::fscanf(f, "%lld", &x) != 1 || x < INT_MIN || x > INT_MAX) return false;
  *v = static_cast<int32_t>(x);
  return true;
}

bool plausible(int nodes, int tris, int tets) { return nodes > 0 && tris >= 0 && tets >= 0; }

// Bytes of the grid's data after its counts: coordinates, triangles with tags, tetrahedra.
long long data_bytes(int nodes, int tris, int tets) { return 12LL * nodes + 16LL * tris + 16LL * tets; }

int counts_in_form(std::FILE* f, int form, int* nodes, int* tris, int* tets) {
  if (f == nullptr || fseeko(f, 0, SEEK_SET) != 0) return 7;
  int32_t c[3] = {0, 0, 0};
  int32_t length = 0;
  if (form == FAST_FORTRAN && !read_word(f, &length)) return 7;
  for (int32_t& v : c)
    if (form == FAST_ASCII ? !read_ascii_int(f, &v) : !read_word(f, &v)) return 7;
  if (form == FAST_FORTRAN && !read_word(f, &length)) return 7;
  *nodes = c[0];
  *tris = c[1];
  *tets = c[2];
  return 0;
}

// n floats into dst, in the form. false on a short read.
bool read_floats(std::FILE* f, int form, float* dst, size_t n) {
  if (form == FAST_ASCII) {
    for (size_t m = 0; m < n; ++m)
      if (std::fscanf(f, "%e", &dst[m]) != 1) return false;
    return true;
  }
  if (std::fread(dst, 4, n, f) != n) return false;
  if (swap_bytes) reverse_units(dst, n, 4);
  return true;
}

bool read_ints(std::FILE* f, int form, int32_t* dst, size_t n) {
  if (form == FAST_ASCII) {
    for (size_t m = 0; m < n; ++m)
      if (!read_ascii_int(f, &dst[m])) return false;
    return true;
  }
  if (std::fread(dst, 4, n, f) != n) return false;
  if (swap_bytes) reverse_units(dst, n, 4);
  return true;
}

// The client's two items: an int and, when it is nonzero, the results description name.
void receive_client_items(char* description, size_t cap) {
  const int link = client_connection;
  description[0] = '\0';
  int flag = 0;
  if (ccrint(link, 1, &flag) < 0 || flag == 0) return;
  int len = 0;
  if (ccrstr(link, 1, description, static_cast<int>(cap) - 1, &len) < 0) len = 0;
  description[std::clamp(len, 0, static_cast<int>(cap) - 1)] = '\0';
}

// The change mode from the first significant line of the results description.
int peek_change_mode(const char* name) {
  if (name[0] == '\0') return NO_CHANGE;
  char path[PATH_CAP];
  std::snprintf(path, sizeof path, "%s", name);
  if (std::strlen(name) >= PATH_CAP || make_data_path(path) != 0) return NO_CHANGE;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return NO_CHANGE;
  char line[80];
  int mode = NO_CHANGE;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (is_comment_line(line)) continue;
    int a = 0, b = 0, cg = 0;
    if (std::sscanf(line, "%d %d %d", &a, &b, &cg) == 3)
      mode = cg == 1 ? CONN_CHANGE : cg == 2 ? COORD_CHANGE : NO_CHANGE;
    break;
  }
  std::fclose(f);
  return mode;
}

bool allocate(FastGrid* g) {
  const size_t n = static_cast<size_t>(g->nodes) + 1;
  return D1CALLOC(g->x, n, "readfastuns_geom - Xcoord") >= 0 && D1CALLOC(g->y, n, "readfastuns_geom - Ycoord") >= 0 &&
         D1CALLOC(g->z, n, "readfastuns_geom - Zcoord") >= 0 &&
         D1CALLOC(g->tri, std::max<size_t>(3 * static_cast<size_t>(g->tris), 1), "readfastuns_geom - Tri_info") >= 0 &&
         D1CALLOC(g->tags, std::max<size_t>(static_cast<size_t>(g->tris), 1), "readfastuns_geom - Tri_tags") >= 0 &&
         D1CALLOC(g->tet, std::max<size_t>(4 * static_cast<size_t>(g->tets), 1), "readfastuns_geom - Tet_info") >= 0;
}

// The grid of the open file f in the form. 0, 1 or 3.
int read_grid(std::FILE* f, int form, FastGrid* g, long long* coord_pos) {
  if (counts_in_form(f, form, &g->nodes, &g->tris, &g->tets) != 0) {
    std::printf("PROBLEM: the counts of the FAST grid file cannot be read\n");
    return 3;
  }
  if (!plausible(g->nodes, g->tris, g->tets)) {
    std::printf("PROBLEM: the FAST grid file gives %d nodes, %d triangles and %d tetrahedra\n", g->nodes, g->tris,
                g->tets);
    return 3;
  }
  int32_t length = 0;
  if (form == FAST_FORTRAN && !read_word(f, &length)) return 3;
  {
    // Coordinates, triangles with tags, tetrahedra: 4 bytes a value, or in ASCII at least
    // a digit and the blank or line end after it (the file's last value may go without).
    const long long values = 3LL * g->nodes + 4LL * g->tris + 4LL * g->tets;
    const long long want = form != FAST_ASCII ? data_bytes(g->nodes, g->tris, g->tets) : 2 * values - 1;
    const long long left = file_bytes_left(f);
    if (left < want) {
      std::printf("PROBLEM: the FAST grid file ends before its %lld bytes of data\n", want);
      return 3;
    }
  }
  const off_t at = ftello(f);
  *coord_pos = at;
  if (!allocate(g)) return 1;
  const size_t n = static_cast<size_t>(g->nodes);
  if (!read_floats(f, form, g->x.data() + 1, n) || !read_floats(f, form, g->y.data() + 1, n) ||
      !read_floats(f, form, g->z.data() + 1, n) ||
      !read_ints(f, form, g->tri.data(), 3 * static_cast<size_t>(g->tris)) ||
      !read_ints(f, form, g->tags.data(), static_cast<size_t>(g->tris)) ||
      !read_ints(f, form, g->tet.data(), 4 * static_cast<size_t>(g->tets))) {
    std::printf("PROBLEM: the FAST grid file ends before its coordinates and elements\n");
    return 3;
  }
  return 0;
}

// The first tetrahedron with a node outside the grid is reported; false then.
bool tetras_inside(const FastGrid& g) {
  const int32_t* t = g.tet.data();
  for (int i = 0; i < g.tets; ++i, t += 4) {
    if (t[0] >= 1 && t[0] <= g.nodes && t[1] >= 1 && t[1] <= g.nodes && t[2] >= 1 && t[2] <= g.nodes && t[3] >= 1 &&
        t[3] <= g.nodes)
      continue;
    std::printf("\nBad tetra connectivity - tetra %d)\n", i);
    std::printf("Has nodes: %d %d %d %d\n", t[0], t[1], t[2], t[3]);
    std::printf("Data File is Corrupt!\n\n");
    return false;
  }
  return true;
}

// The file record of the data set: the name as given, its counts line, size and date.
int make_file_record(const char* name, const char* path, const FastGrid& g) {
  free_q_files();
  if (D1CALLOC(Q_files.entries, 1, "readfastuns_geom - Q_files") < 0) return 1;
  QFILES& q = Q_files.entries[0];
  std::snprintf(q.name, sizeof q.name, "%s", name);
  if (D2CALLOC(q.f_desc, 1, QF_LINE_CAP, "readfastuns_geom") < 0) return 1;
  q.line_count = 1;
  Q_files.count = 1;
  std::snprintf(q.f_desc[0].data(), QF_LINE_CAP, "%d %d %d", g.nodes, g.tris, g.tets);
  file_size_and_date(path, &q.size, q.date);
  return 0;
}

// The summary of "dataset info": node and element counts, the two element rows.
void fill_summary(const FastGrid& g) {
  num_global_nodes = g.nodes;
  ElementCountSummary& s = element_count_summary;
  s = ElementCountSummary{};
  s.total = g.tris + g.tets;
  s.count[TRIA3] = g.tris;
  s.count[TETRA4] = g.tets;
  if (g.tris > 0) std::snprintf(s.name[TRIA3], sizeof s.name[TRIA3], "%s", "3-noded triangles");
  if (g.tets > 0) std::snprintf(s.name[TETRA4], sizeof s.name[TETRA4], "%s", "4-noded tetras");
  s.used = (g.tris > 0) + (g.tets > 0);
}

void take_over(FastGrid& g, int form, long long coord_pos) {
  fastuns_form = form;
  fastuns_nnodes = g.nodes;
  fastuns_ntri = g.tris;
  fastuns_ntet = g.tets;
  fastuns_coord_pos = coord_pos;
  Xcoord = std::move(g.x);
  Ycoord = std::move(g.y);
  Zcoord = std::move(g.z);
  fastuns_coords_alloc = 1;
  Tri_info = std::move(g.tri);
  Tri_tags = std::move(g.tags);
  Tet_info = std::move(g.tet);
}

// The grid the module holds (a replay reads no file: the archive restored it).
bool grid_of_module(FastGrid* g) {
  g->nodes = fastuns_nnodes;
  g->tris = fastuns_ntri;
  g->tets = fastuns_ntet;
  if (!plausible(g->nodes, g->tris, g->tets) || Xcoord.size() < static_cast<size_t>(g->nodes) + 1 ||
      Tri_info.size() < 3 * static_cast<size_t>(g->tris) || Tri_tags.size() < static_cast<size_t>(g->tris) ||
      Tet_info.size() < 4 * static_cast<size_t>(g->tets))
    return false;
  g->x = Xcoord;
  g->y = Ycoord;
  g->z = Zcoord;
  g->tri = Tri_info;
  g->tags = Tri_tags;
  g->tet = Tet_info;
  return true;
}

}  // namespace

int detect_fastuns_form(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return -1;
  unsigned char b[100];
  const size_t got = std::fread(b, 1, sizeof b, f);
  std::fclose(f);
  size_t printable = 0;
  for (size_t i = 0; i < got; ++i) printable += std::isalnum(b[i]) || std::isspace(b[i]) || std::ispunct(b[i]) ? 1 : 0;
  if (static_cast<double>(printable) >= 0.9 * static_cast<double>(got)) return FAST_ASCII;
  int nodes = 0, tris = 0, tets = 0;
  for (int form : {FAST_FORTRAN, FAST_CBIN}) {
    f = std::fopen(path, "rb");
    if (f == nullptr) return -1;
    int32_t first = 0;
    bool fits = form == FAST_CBIN || (read_word(f, &first) && first == 12);
    fits = fits && counts_in_form(f, form, &nodes, &tris, &tets) == 0 && plausible(nodes, tris, tets);
    // The counts say how many bytes follow them, and the Fortran form says it once more
    // in the length of its second record: a file holding another number (8-byte reals,
    // say, or a C binary grid whose node count happens to be 12) is not the grid its
    // counts describe.
    const long long want = data_bytes(nodes, tris, tets);
    int32_t length = 0;
    if (fits && form == FAST_FORTRAN) fits = read_word(f, &length) && static_cast<uint32_t>(length) == want;
    fits = fits && fastuns_data_fits(f, form, nodes, tris, tets);
    std::fclose(f);
    if (fits) return form;
  }
  return -1;
}

bool fastuns_data_fits(std::FILE* f, int form, int nodes, int tris, int tets) {
  if (form == FAST_ASCII) return true;
  const long long want = data_bytes(nodes, tris, tets), left = file_bytes_left(f);
  // The trailing length of the last record is not needed, and may be missing.
  return left == want || (form == FAST_FORTRAN && left == want + 4);
}

int read_fastuns_counts(std::FILE* file, int* nodes, int* triangles, int* tetras) {
  return counts_in_form(file, fastuns_form, nodes, triangles, tetras);
}

int read_fastuns_coordinates_into(std::FILE* f, Array1<float>* x, Array1<float>* y, Array1<float>* z, const char* who) {
  const size_t n = static_cast<size_t>(std::max(fastuns_nnodes, 0)) + 1;
  if (x->size() < n || y->size() < n || z->size() < n) {
    char tag[80];
    const char* axis[3] = {"Xcoord", "Ycoord", "Zcoord"};
    Array1<float>* rows[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
      std::snprintf(tag, sizeof tag, "%s - %s", who, axis[a]);
      if (D1CALLOC(*rows[a], n, tag) < 0) return 1;
    }
  }
  if (f == nullptr) return 3;
  const bool ok = read_floats(f, fastuns_form, x->data() + 1, n - 1) &&
                  read_floats(f, fastuns_form, y->data() + 1, n - 1) &&
                  read_floats(f, fastuns_form, z->data() + 1, n - 1);
  return ok ? 0 : 3;
}

int read_fastuns_coordinates() {
  if (!fastuns_coords_alloc) {
    for (auto* a : {&Xcoord, &Ycoord, &Zcoord}) Array1<float>().swap(*a);
  }
  const int r = read_fastuns_coordinates_into(fastuns_grid_file, &Xcoord, &Ycoord, &Zcoord, "read_fastuns_coordinates");
  if (r != 1) fastuns_coords_alloc = 1;
  return r;
}

int readfastuns_geom(const char* name, int first) {
  char path[PATH_CAP] = {};
  std::snprintf(path, sizeof path, "%s", name);
  const bool have_path = std::strlen(name) < PATH_CAP && make_data_path(path) == 0;
  char description[PATH_CAP];
  const int form = have_path ? detect_fastuns_form(path) : -1;
  // The client's items come whatever the file turns out to be.
  receive_client_items(description, sizeof description);
  if (form < 0) {
    std::printf("PROBLEM: %s is not a FAST grid file\n", name);
    return 3;
  }
  const int mode = peek_change_mode(description);
  FastGrid g;
  long long coord_pos = fastuns_coord_pos;
  if (no_io_flag) {
    if (!grid_of_module(&g)) return 3;
  } else {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return 2;
    fastuns_grid_file = f;
    const int r = read_grid(f, form, &g, &coord_pos);
    std::fclose(f);
    fastuns_grid_file = nullptr;
    if (r != 0) return r;
  }
  if (!tetras_inside(g)) return 5;
  // The grid is whole: it replaces the data set loaded before.
  fastuns_query_reset();
  drop_reader_parts_from(0);
  file_part_count = 1;
  if (make_file_record(name, path, g) != 0) return 1;
  set_geometry_change(mode);
  set_model_is_2d(1);
  fill_summary(g);
  note_model_nodes(g.x.data(), g.y.data(), g.z.data(), g.nodes);
  take_over(g, form, coord_pos);
  const int status = fastuns_part_builder(first);
  if (Geom_change == NO_CHANGE) {
    for (auto* a : {&Xcoord, &Ycoord, &Zcoord}) Array1<float>().swap(*a);
    fastuns_coords_alloc = 0;
  }
  return status;
}

void fastuns_grid_reset() {
  if (fastuns_grid_file != nullptr) std::fclose(fastuns_grid_file);
  fastuns_grid_file = nullptr;
  fastuns_form = FAST_ASCII;
  fastuns_nnodes = fastuns_ntri = fastuns_ntet = 0;
  fastuns_coord_pos = 0;
  fastuns_coords_alloc = 0;
  for (auto* a : {&Xcoord, &Ycoord, &Zcoord}) Array1<float>().swap(*a);
  for (auto* a : {&Tri_info, &Tri_tags, &Tet_info}) Array1<int32_t>().swap(*a);
}

}  // namespace varnix
