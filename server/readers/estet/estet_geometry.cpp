#include "server/readers/estet/estet_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/loops.h"
#include "server/core/wire.h"
#include "server/native/coordinate_scans.h"
#include "server/native/dataset_files.h"
#include "server/native/file_parts.h"
#include "server/readers/estet/estet_file.h"
#include "server/store/boundary_parts.h"
#include "server/store/data_set.h"

namespace varnix {

namespace {

// The data set's one file record, its two description lines empty until "dataset info"
// fills them from the titles.
void make_file_record(const char* name) {
  free_q_files();
  if (D1CALLOC(Q_files.entries, 1, "readestet_geom - Q_files") < 0) return;
  Q_files.count = 1;
  QFILES& q = Q_files.entries[0];
  std::snprintf(q.name, sizeof q.name, "%s", name);
  if (D2CALLOC(q.f_desc, 2, QF_LINE_CAP, "readestet_geom-Q_files[].f_desc") < 0) return;
  q.line_count = 2;
}

bool alloc_coords() {
  const size_t n = static_cast<size_t>(estet_nodes) + 1;
  if (D1CALLOC(Xcoore, n, "read_coordinates - Xcoore") < 0 || D1CALLOC(Ycoore, n, "read_coordinates - Ycoore") < 0 ||
      D1CALLOC(Zcoore, n, "read_coordinates - Zcoore") < 0) {
    estet_release_coordinates();
    return false;
  }
  coords_loaded = 1;
  return true;
}

// The point of node (i, j) of the axis arrays: (R cos T, R sin T) for cylindrical axes.
inline void axis_point(const Array1<float>& a, const Array1<float>& b, int i, int j, float* x, float* y) {
  const float u = a[static_cast<size_t>(i)], v = b[static_cast<size_t>(j)];
  if (coord_kind == 0) {
    *x = static_cast<float>(u * std::cos(static_cast<double>(v)));
    *y = static_cast<float>(u * std::sin(static_cast<double>(v)));
  } else {
    *x = u;
    *y = v;
  }
}

void widen(float* lo, float* hi, float v) {
  *lo = std::min(*lo, v);
  *hi = std::max(*hi, v);
}

}  // namespace

int readestet_geom(const char* name) {
  const int link = client_connection;
  set_geometry_change(NO_CHANGE);
  set_model_is_2d(1);
  first_z = FIRST_Z_UNSET;
  set_node_id_mode(IDS_ASSIGN, Ignore_node);
  set_element_id_mode(IDS_ASSIGN, Ignore_element);
  file_part_count = 1;
  make_file_record(name);
  // A file that cannot be read leaves the data set loaded before as it is.
  int status = estet_probe(name);
  if (status == 0) {
    // A new data set: nothing of the one before stays (its arrays, its variable tables).
    const int select = estet_iblank_select;
    estet_reset();
    estet_iblank_select = select;
    // The description lines come from this file's titles ("orig avail scalars").
    Array2<char>().swap(Gen_desc);
    std::snprintf(estet_file_name, sizeof estet_file_name, "%s", name);
    if (estet_open(name) != 0) status = 1;
    else if (read_control() != 0) status = 7;
    if (status != 0) estet_close();
  }
  if (ccsint(link, status) < 0 || status != 0) return status == 1 ? 2 : 7;
  ElementCountSummary& s = element_count_summary;
  s = ElementCountSummary{};
  std::snprintf(s.name[0], sizeof s.name[0], "%s", "Original cells");
  s.count[0] = estet_cells;
  s.used = 1;
  s.total = estet_cells;
  num_global_nodes = estet_nodes;
  const int coords = read_coordinates(0);
  const int indicators = read_indicators(0);
  if (ccsint(link, estet_ni) < 0 || ccsint(link, estet_nj) < 0 || ccsint(link, estet_nk) < 0 ||
      ccsint(link, indicator_kind) < 0)
    return 7;
  return coords == 0 && indicators == 0 ? 0 : 7;
}

int read_coordinates(int mode) {
  if (mode == 1 && coords_loaded) return 0;
  const bool every_node = coord_kind == 2;
  if ((mode == 1 || every_node) && !coords_loaded && !alloc_coords()) return -1;
  if (estet_seek_coords() != 0) {
    if (mode == 1 || every_node) estet_release_coordinates();
    return -1;
  }
  const int ni = estet_ni, nj = estet_nj, nk = estet_nk;
  if (every_node) {
    const size_t n = static_cast<size_t>(estet_nodes);
    if (!estet_read_words(Xcoore.data() + 1, n) || !estet_read_words(Ycoore.data() + 1, n) ||
        !estet_read_words(Zcoore.data() + 1, n)) {
      estet_release_coordinates();
      return -1;
    }
    if (mode == 0) {
      // The first node sets the extents, the shared vectorised scan widens them.
      const Array1<float>* rows[3] = {&Xcoore, &Ycoore, &Zcoore};
      for (int a = 0; a < 3; ++a) {
        const float* v = rows[a]->data() + 1;
        model_extents[2 * a] = model_extents[2 * a + 1] = v[0];
        row_min_max(v, static_cast<long>(n), &model_extents[2 * a], &model_extents[2 * a + 1]);
      }
    }
    return 0;
  }
  Array1<float> axis[3];
  const int len[3] = {ni, nj, nk};
  for (int a = 0; a < 3; ++a)
    if (D1CALLOC(axis[a], static_cast<size_t>(len[a]), "read_coordinates - axes") < 0 ||
        !estet_read_words(axis[a].data(), static_cast<size_t>(len[a]))) {
      if (mode == 1) estet_release_coordinates();
      return -1;
    }
  if (mode == 0) {
    // The block is the axes' tensor product: its extents come from the (i, j) points and
    // the z axis.
    float x, y;
    axis_point(axis[0], axis[1], 0, 0, &x, &y);
    float e[6] = {x, x, y, y, axis[2][0], axis[2][0]};
    for (int j = 0; j < nj; ++j)
      for (int i = 0; i < ni; ++i) {
        axis_point(axis[0], axis[1], i, j, &x, &y);
        widen(&e[0], &e[1], x);
        widen(&e[2], &e[3], y);
      }
    for (int k = 0; k < nk; ++k) widen(&e[4], &e[5], axis[2][static_cast<size_t>(k)]);
    std::copy(e, e + 6, model_extents);
    return 0;
  }
  size_t n = 1;
  for (int k = 0; k < nk; ++k)
    for (int j = 0; j < nj; ++j)
      for (int i = 0; i < ni; ++i, ++n) {
        axis_point(axis[0], axis[1], i, j, &Xcoore[n], &Ycoore[n]);
        Zcoore[n] = axis[2][static_cast<size_t>(k)];
      }
  return 0;
}

int read_indicators(int mode) {
  if (mode == 1 && pindic_loaded) return 0;
  const size_t n = static_cast<size_t>(estet_nodes);
  if (!pindic_loaded) {
    if (D1CALLOC(Pindic, n, mode == 1 ? "readestet_geom - Pindic" : "read_indicators - Pindic") < 0) return -1;
    pindic_loaded = 1;
  }
  auto fail = [] {
    Array1<int32_t>().swap(Pindic);
    pindic_loaded = 0;
    return -1;
  };
  if (estet_seek_indicators() != 0 || !estet_read_words(Pindic.data(), n)) return fail();
  // The file's -1 marks a visible node: after the exchange 1 is visible and 0 blanked.
  // One pass exchanges them and notes which values are met: 0, 1, or anything else.
  int32_t* v = Pindic.data();
  int32_t any0 = 0, any1 = 0, other = 0;
  // Kept branch-free, with notes of the elements' own type, so that it vectorises.
  for_blocks(n, [&](size_t m) {
    const int32_t x = v[m];
    const int32_t y = x == 1 || x == -1 ? -x : x;
    v[m] = y;
    any0 |= y == 0;
    any1 |= y == 1;
    other |= (y & ~1) != 0;
  });
  if (mode == 1) return 0;
  indicator_kind = 3;
  // Every other value is a boundary code, registered once.
  int32_t last = 0;
  for (size_t m = 0; m < n && other != 0; ++m) {
    if (v[m] == 0 || v[m] == 1 || v[m] == last) continue;
    last = v[m];
    if (check_bnd_list(last, estet_boundary_name(last)) != 0) return -1;
  }
  indicator_kind = any0 && any1 ? 2 : any0 ? 0 : any1 ? 1 : 3;
  return 0;
}

int estet_load_geometry() {
  if (int r = read_coordinates(1); r != 0) return r;
  return read_indicators(1);
}

void estet_release_coordinates() {
  for (Array1<float>* a : {&Xcoore, &Ycoore, &Zcoore}) Array1<float>().swap(*a);
  coords_loaded = 0;
}

void estet_release_geometry() {
  estet_release_coordinates();
  Array1<int32_t>().swap(Pindic);
  pindic_loaded = 0;
}

const char* estet_boundary_name(int value) { return value == 4 ? "Symmetry (%d)" : nullptr; }

}  // namespace varnix
