#include "server/readers/estet/estet_results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/native/file_parts.h"
#include "server/readers/estet/estet_file.h"
#include "server/readers/estet/estet_geometry.h"
#include "server/store/pvar.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// Whether the file goes on behind the last step the tables hold.
bool more_steps_after(int indexed) {
  return indexed == ESTET_MAX_STEPS - 1 && estet_file_bytes > step_offset[static_cast<size_t>(indexed)];
}

// Reads the header of step t (the index positions the file): its time.
bool step_time(int t, float* time) {
  if (estet_seek_step(t) != 0) return false;
  int32_t words[3];
  if (!estet_read_words(words, 3)) return false;
  std::memcpy(time, &words[0], 4);
  return true;
}

// The record of n floats at position `at` into dst.
bool read_values_at(long long at, float* dst, size_t n) {
  return at >= 0 && estet_seek(at) == 0 && estet_read_words(dst, n);
}

// Cell scalar at nodes. Cell (a, b, c) of the (ni + 1)(nj + 1)(nk + 1) grid has the nodes
// a - 1 .. a (likewise b, c) as corners; the outer layer has no nodes on one side. A cell
// counts when it is inner and one of its corners is visible (indicator 1). A node takes
// the trilinear blend of its eight cells' values, placed at the cells' centres, when all
// eight count and the axes are the block's own (a curvilinear block has no axes to blend
// along); otherwise the mean of the cells that count, 0 when none does.
void cell_values_to_nodes(const float* v, const uint8_t* flags, float* b) {
  const long long ni = estet_ni, nj = estet_nj, nk = estet_nk;
  const long long ci = ni + 1, cj = nj + 1;
  auto cell = [&](long long a, long long bb, long long c) { return a + ci * (bb + cj * c); };
  auto node = [&](long long i, long long j, long long k) { return i + ni * (j + nj * k); };
  const double eps = machine_epsilon;
  // The weight of a node between the centres of its two cells along one axis.
  auto weight = [&](double lo, double at, double hi) {
    const double d = (hi + at) * 0.5 - (at + lo) * 0.5;
    return std::fabs(d) > eps ? (at - (at + lo) * 0.5) / d : 0.5;
  };
  for (long long k = 0; k < nk; ++k)
    for (long long j = 0; j < nj; ++j)
      for (long long i = 0; i < ni; ++i) {
        int count = 0;
        double sum = 0.0;
        for (int d = 0; d < 2; ++d)
          for (int e = 0; e < 2; ++e)
            for (int a = 0; a < 2; ++a) {
              const long long c = cell(i + a, j + e, k + d);
              if (flags[c]) {
                ++count;
                sum += v[c];
              }
            }
        const long long n = node(i, j, k);
        double value = count > 0 ? sum / count : 0.0;
        if (count == 8 && i >= 1 && i <= ni - 2 && j >= 1 && j <= nj - 2 && k >= 1 && k <= nk - 2 && coord_kind != 2) {
          // The coordinate arrays keep node m at entry m + 1.
          auto at = [](const Array1<float>& a, long long m) { return a[static_cast<size_t>(m) + 1]; };
          const double wi = weight(at(Xcoore, node(i - 1, j, k)), at(Xcoore, n), at(Xcoore, node(i + 1, j, k)));
          const double wj = weight(at(Ycoore, node(i, j - 1, k)), at(Ycoore, n), at(Ycoore, node(i, j + 1, k)));
          const double wk = weight(at(Zcoore, node(i, j, k - 1)), at(Zcoore, n), at(Zcoore, node(i, j, k + 1)));
          auto face = [&](long long c) {
            return wi * (wj * v[cell(i + 1, j + 1, c)] + (1 - wj) * v[cell(i + 1, j, c)]) +
                   (1 - wi) * (wj * v[cell(i, j + 1, c)] + (1 - wj) * v[cell(i, j, c)]);
          };
          value = (1 - wk) * face(k) + wk * face(k + 1);
        }
        b[n + 1] = static_cast<float>(value);
      }
}

// The flags of the cells: inner, with a visible corner.
void flag_cells(uint8_t* flags) {
  const long long ni = estet_ni, nj = estet_nj, nk = estet_nk;
  const long long ci = ni + 1, cj = nj + 1, ck = nk + 1;
  const int32_t* ind = Pindic.data();
  for (long long c = 0; c < ck; ++c)
    for (long long bb = 0; bb < cj; ++bb)
      for (long long a = 0; a < ci; ++a) {
        uint8_t f = 0;
        if (a > 0 && a < ni && bb > 0 && bb < nj && c > 0 && c < nk)
          for (long long z = c - 1; z <= c && !f; ++z)
            for (long long y = bb - 1; y <= bb && !f; ++y)
              for (long long x = a - 1; x <= a; ++x)
                if (ind[x + ni * (y + nj * z)] == 1) {
                  f = 1;
                  break;
                }
        flags[a + ci * (bb + cj * c)] = f;
      }
}

int read_cell_scalar(int t, int s, float* b) {
  const size_t cells = static_cast<size_t>(estet_cell_values());
  Array1<float> v;
  Array1<uint8_t> flags;
  if (D1CALLOC(v, cells, "estet_read_scalar_values - cell values") < 0 ||
      D1CALLOC(flags, cells, "estet_read_scalar_values - cell flags") < 0)
    return -1;
  if (!read_values_at(estet_record_position(t, s), v.data(), cells)) return -1;
  if ((!coords_loaded || !pindic_loaded) && estet_load_geometry() != 0) return -1;
  flag_cells(flags.data());
  cell_values_to_nodes(v.data(), flags.data(), b);
  // The block's arrays go until a part or another cell scalar needs them again.
  estet_release_geometry();
  return 0;
}

// Offered scalar r's file scalar, -1 when r is not offered.
int offered_scalar(int r) {
  if (r < 0 || r >= Vsum.numfilsca || static_cast<size_t>(r) >= Estscan.size()) return -1;
  return Estscan[static_cast<size_t>(r)];
}

}  // namespace

int readestet_resu() {
  TSET* set = tset_of(geom_tset_ids[0]);
  if (estet_file == nullptr || set == nullptr) return -1;
  std::vector<float> times;
  for (int s = 0;; ++s) {
    if (s >= ESTET_MAX_STEPS - 1) {
      // Steps the index cannot hold are said once per data set.
      if (more_steps_after(s) && !estet_steps_warned) {
        VARNIX_WARNINGF("The file holds more than %d steps; only the first %d are read", s, s);
        estet_steps_warned = 1;
      }
      break;
    }
    if (estet_seek_step(s) != 0) break;
    float t = 0.0f;
    if (!step_time(s, &t)) {
      if (s == 0) return -1;
      break;
    }
    times.push_back(t);
  }
  const int steps = std::max(static_cast<int>(times.size()), 1);
  if (alloc_sim_times(geom_tset_ids[0], steps) != 0) return -1;
  set = tset_of(geom_tset_ids[0]);
  set->nsteps = steps;
  if (times.empty()) {
    set->sim_times[0] = 0.0f;
  } else {
    std::copy(times.begin(), times.end(), set->sim_times.begin());
    if (vars_add_time_const() < 0) return -1;
  }
  set_tspan_cur_step(0, 0, 0.0f);
  set_tspan_cur_time(0, 0, set->sim_times[0]);
  return 0;
}

int estet_read_scalar_values(int t, int s, float* b, float* time) {
  if (s < 0) return -1;
  if (int r = estet_seek_step(t); r != 0) return r;
  if (!step_time(t, time)) return -1;
  if (s < num_node_scalars)
    return read_values_at(estet_record_position(t, s), b + 1, static_cast<size_t>(estet_nodes)) ? 0 : -1;
  if (s >= estet_scalars()) return 0;
  return read_cell_scalar(t, s, b);
}

int readestet_scal(int r, float* b, int t, float fraction) {
  const int s = offered_scalar(r);
  float time = 0.0f;
  if (s < 0 || estet_read_scalar_values(t, s, b, &time) != 0) return 3;
  if (fraction > TSTEP_LOW_TOL) {
    const size_t n = static_cast<size_t>(estet_nodes);
    Array1<float> next;
    if (D1CALLOC(next, n + 1, "readestet_scal:scalar2") < 0) return 3;
    if (estet_read_scalar_values(t + 1, s, next.data(), &time) != 0) return 3;
    for (size_t m = 1; m <= n; ++m) b[m] += fraction * (next[m] - b[m]);
  }
  return 0;
}

int readestet_vect(int r, float* b, int t, float fraction) {
  if (r < 0 || r >= Vsum.numfilvec || static_cast<size_t>(r) >= Estvecn.size()) return 3;
  const size_t n = static_cast<size_t>(estet_nodes);
  const bool blend = fraction > TSTEP_LOW_TOL;
  Array1<float> t1, t2;
  if (D1CALLOC(t1, n + 1, "readestet_vect - tvect1") < 0) return 3;
  if (blend && D1CALLOC(t2, n + 1, "readestet_vect - tvect2") < 0) return 3;
  float time = 0.0f;
  for (int q = 0; q < 3; ++q) {
    const int x = Estvecn[static_cast<size_t>(r)][static_cast<size_t>(q)];
    if (x < 0) continue;
    if (estet_read_scalar_values(t, x, t1.data(), &time) != 0) return 3;
    if (blend) {
      if (estet_read_scalar_values(t + 1, x, t2.data(), &time) != 0) return 3;
      for (size_t m = 1; m <= n; ++m) b[3 * m + static_cast<size_t>(q)] = (1 - fraction) * t1[m] + fraction * t2[m];
    } else {
      for (size_t m = 1; m <= n; ++m) b[3 * m + static_cast<size_t>(q)] = t1[m];
    }
  }
  return 0;
}

void orig_avail_scalars() {
  const int link = client_connection;
  int n = estet_scalars();
  Estvecn.clear();
  Vector_desc.clear();
  Scalar_desc.clear();
  Array1<int>().swap(Estscan);
  try {
    Namevar.assign(static_cast<size_t>(n), {});
    Unitvar.assign(static_cast<size_t>(n), {});
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("orig_avail_scalars - Namevar", ERR_MEMORY, "D2FASTCALLOC(row*col) memory allocation failed.");
    n = 0;
  }
  // Names that cannot be read leave nothing to choose from; the client is told so.
  if (n > 0 && estet_read_names() != n) {
    VARNIX_ERROR(ERR_READ, "The name records cannot be read");
    n = 0;
  }
  if (D2CALLOC(Gen_desc, 2, GEN_DESC_CAP, "orig_avail_scalars-Gen_desc") > 0)
    for (int l = 0; l < 2; ++l) trim_char(estet_title[l], Gen_desc[static_cast<size_t>(l)].data(), ' ', GEN_DESC_CAP);
  Vsum.numfilsca = n;
  Vsum.numfilvec = 0;
  if (ccsint(link, n) < 0) return;
  try {
    Scalar_desc.assign(static_cast<size_t>(n), {});
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("orig_avail_scalars - Scalar_desc", ERR_MEMORY,
                       "D2FASTCALLOC(row*col) memory allocation failed.");
  }
  if (D1CALLOC(Estscan, static_cast<size_t>(n), "orig_avail_scalars - Estscan") < 0) Scalar_desc.clear();
  for (int s = 0; s < n; ++s) {
    char desc[ESTET_DESC_CAP] = {};
    trim_char(Namevar[static_cast<size_t>(s)].data(), desc, ' ', ESTET_DESC_CAP);
    sanitize_name(desc);
    if (static_cast<size_t>(s) < Scalar_desc.size()) {
      std::memcpy(Scalar_desc[static_cast<size_t>(s)].data(), desc, ESTET_DESC_CAP);
      Estscan[static_cast<size_t>(s)] = s;
    }
    if (ccsstr(link, desc, ESTET_DESC_CAP) < 0) return;
  }
  ccsint(link, 0);
}

void combine_to_vector() {
  const int link = client_connection;
  int idx[3] = {-1, -1, -1};
  int count = 0;
  // An array of another length is read to its end and refused.
  const bool indices = ccriar(link, 1, idx, 3, &count) >= 0 && count == 3;
  char name[ESTET_FILE_NAME_CAP] = {};
  int len = 0;
  const bool named = ccrstr(link, 1, name, ESTET_FILE_NAME_CAP - 1, &len) >= 0;
  if (named) name[std::clamp(len, 0, ESTET_DESC_CAP - 1)] = '\0';
  int status = indices && named ? 0 : 1;
  const int n = estet_scalars();
  for (int q = 0; q < 3 && status == 0; ++q)
    if (idx[q] >= n) status = 1;
  for (const auto& d : Vector_desc)
    if (status == 0 && std::strcmp(d.data(), name) == 0) status = 1;
  const bool none = idx[0] < 0 && idx[1] < 0 && idx[2] < 0;
  // Every vector becomes a variable beside the scalars; the table keeps room for them.
  if (status == 0 && !none && n + static_cast<int>(Estvecn.size()) + 1 >= ESTET_MARK_LIMIT) status = 1;
  if (ccsint(link, status) < 0 || status != 0 || none) return;
  try {
    Estvecn.push_back({idx[0], idx[1], idx[2]});
    std::array<char, ESTET_DESC_CAP> d{};
    std::memcpy(d.data(), name, ESTET_DESC_CAP - 1);
    Vector_desc.push_back(d);
  } catch (const std::bad_alloc&) {
    if (Estvecn.size() > Vector_desc.size()) Estvecn.pop_back();
    VARNIX_ERROR_NAMED("combine_to_vector - Estvecn", ERR_MEMORY, "D2REALLOC(cols) memory reallocation failed.");
    return;
  }
  Vsum.numfilvec = static_cast<int>(Estvecn.size());
}

namespace {

// Fills variable slot v as a per-node variable of the model read by the reader's
// number r.
void declare_variable(int v, int type, const char* name, int r) {
  FVAR& f = *Vars[static_cast<size_t>(v)];
  f.type = type;
  f.tens_ncomp = 0;
  f.cplx_part = 0;
  std::memset(f.name, 0, sizeof f.name);
  std::snprintf(f.name, sizeof f.name, "%s", name);
  f.defined = 1;
  f.active = 0;
  f.origin = ORIGIN_MODEL;
  f.vref = PER_NODE;
  f.modl.tset = static_cast<uint32_t>(geom_tset_ids[0]);
  std::snprintf(f.modl.r->vf_fname, sizeof f.modl.r->vf_fname, "%d", r);
}

}  // namespace

int finish_vector_combine() {
  const int n = estet_scalars();
  // Without the list of "orig avail scalars" (or once it has been turned into variables)
  // there is nothing to declare.
  if (n == 0 || static_cast<int>(Scalar_desc.size()) < n || static_cast<int>(Estscan.size()) < n) {
    VARNIX_WARNING("No scalar list to declare variables from");
    return -1;
  }
  std::vector<uint8_t> marked(static_cast<size_t>(n), 0);
  for (const auto& row : Estvecn)
    for (int x : row)
      if (x >= 0 && x < n) marked[static_cast<size_t>(x)] = 1;
  int kept = 0;
  for (int s = 0; s < n; ++s)
    if (!marked[static_cast<size_t>(s)]) Estscan[static_cast<size_t>(kept++)] = s;
  for (int s = kept; s < n; ++s) Estscan[static_cast<size_t>(s)] = -1;
  Vsum.numfilsca = kept;
  int status = 0;
  for (int r = 0; r < kept && status == 0; ++r) {
    const int v = vars_new_slot(0, 0);
    if (v < 0) status = -1;
    else declare_variable(v, SCALAR, Scalar_desc[static_cast<size_t>(Estscan[static_cast<size_t>(r)])].data(), r);
  }
  for (size_t r = 0; r < Vector_desc.size() && status == 0; ++r) {
    const int v = vars_new_slot(0, 0);
    if (v < 0) {
      status = -1;
      break;
    }
    char name[ESTET_DESC_CAP] = {};
    trim_char(Vector_desc[r].data(), name, ' ', ESTET_DESC_CAP);
    sanitize_name(name);
    declare_variable(v, VECTOR, name, static_cast<int>(r));
  }
  Scalar_desc.clear();
  Namevar.clear();
  Unitvar.clear();
  Vector_desc.clear();
  return status;
}

}  // namespace varnix
