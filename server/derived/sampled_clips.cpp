#include "server/derived/sampled_clips.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "server/core/error.h"
#include "server/derived/clip_values.h"
#include "server/elements/element_walk.h"
#include "server/elements/interpolation.h"
#include "server/elements/search_grid.h"
#include "server/native/geometry_file.h"
#include "server/store/classification.h"
#include "server/store/data_set.h"
#include "server/store/neighbour_maps.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

/*
 * A sampled clip is built in passes over a lattice of u x v samples (a line is u x 1),
 * numbered n = j u + i + 1 with i fastest:
 *
 *   1. part     the clip part made or emptied, with room for every sample and cell;
 *   2. nodes    each sample placed at its lattice number and located, walking from the
 *               element of the previous sample when that one was found, else by the
 *               global search; a found sample is flagged and takes the interpolated node
 *               values;
 *   3. elements (only with element variables) the centre of each cell whose corners were
 *               all found is located the same way and takes the values of the element
 *               holding it, undefined when none does; the m-th such cell is element m;
 *   4. keep     those cells become the elements in cell order, the found samples the
 *               nodes 1, 2, ... in lattice order; coordinates and node values move down
 *               in place and the connectivity is renumbered.
 */

namespace {

// What tells the grid and the line apart.
struct SampledKind {
  int part_type;
  const char* description;
  int cell_type;             // QUAD4 or BAR2
  const char* flag_message;  // when the found flags cannot be had (standard output)
  const char* array_block;   // error block of a failed coordinate or connectivity array, or null
};

constexpr SampledKind kGrid = {2, "Clip_grid", QUAD4, "Error allocating T_NID for flagin in build_plane_part\n",
                               nullptr};
constexpr SampledKind kLine = {3, "Clip_line", BAR2, "Error allocating T_NID for flagin in build_line_clip_part\n",
                               "model_lineclip_points"};

// The corners of cell c (lattice numbers) of a lattice u wide.
int cell_corners(const SampledKind& sp, int u, int c, int* out) {
  if (sp.cell_type == BAR2) {
    out[0] = c + 1, out[1] = c + 2;
    return 2;
  }
  const int row = c / (u - 1), col = c % (u - 1);
  const int n = row * u + col + 1;
  out[0] = n, out[1] = n + 1, out[2] = n + u + 1, out[3] = n + u;
  return 4;
}

// A location remembered from one sample to the next.
struct Locator {
  const std::vector<int>& slots;
  int slot = -1, element = -1, type = -1;
  bool found = false;
  double w[MAX_ELEMENT_NODES + 1] = {};

  bool locate(const float x[3]) {
    const int n = static_cast<int>(slots.size());
    if (found)
      found = walk_to_element(x[0], x[1], x[2], n, slots.data(), &slot, 0, &element, &type, w, -1, nullptr, 1, 0) == 1;
    else
      found =
          search_global(x[0], x[1], x[2], n, slots.data(), &slot, 0, &element, &type, w, -1, nullptr, nullptr, 0) == 1;
    return found;
  }
};

// The values of the listed variables at a located point, one interpolation for all, put
// at node or element `at` of the clip part (undefined where the holding part lacks one).
class Interpolator {
 public:
  explicit Interpolator(const std::vector<int>& vars) {
    for (int v : vars) {
      const FVAR* f = var_entry(v);
      (f->type == SCALAR ? s_ : f->type == VECTOR ? v_ : t_).push_back(v);
    }
    sr_.resize(s_.size());
    vr_.resize(v_.size());
    tr_.resize(t_.size());
  }
  bool empty() const { return s_.empty() && v_.empty() && t_.empty(); }
  void put(const Locator& at, int flags, int clip_slot, bool node, int etype, int index) {
    interp_vars_in_element(at.slot, at.element, at.type, at.w, flags, static_cast<int>(s_.size()), s_.data(),
                           sr_.data(), static_cast<int>(v_.size()), v_.data(), vr_.data(), static_cast<int>(t_.size()),
                           t_.data(), tr_.data());
    const PART* src = part_at(at.slot);
    int loc = -1;
    for (size_t i = 0; i < s_.size(); ++i)
      put_clip_value(clip_slot, s_[i], node, etype, index, var_on_part(src, s_[i], &loc) ? &sr_[i][0] : nullptr,
                     &sr_[i][1]);
    for (size_t i = 0; i < v_.size(); ++i)
      put_clip_value(clip_slot, v_[i], node, etype, index, var_on_part(src, v_[i], &loc) ? &vr_[i][0] : nullptr,
                     &vr_[i][3]);
    for (size_t i = 0; i < t_.size(); ++i)
      put_clip_value(clip_slot, t_[i], node, etype, index, var_on_part(src, t_[i], &loc) ? &tr_[i][0] : nullptr,
                     nullptr);
  }
  void undefined(int clip_slot, bool node, int etype, int index) const {
    for (const auto* list : {&s_, &v_, &t_})
      for (int v : *list) put_clip_value(clip_slot, v, node, etype, index, nullptr, nullptr);
  }

 private:
  std::vector<int> s_, v_, t_;
  std::vector<ScalarRecord> sr_;
  std::vector<VectorRecord> vr_;
  std::vector<TensorRecord> tr_;
};

template <class Position>
int sampled_clip(const SampledKind& sp, int count, const int* parents, int number, int u, int v, Position position,
                 int realtime, int variable) {
  const long long total = static_cast<long long>(u) * v;
  if (total > CLIP_SAMPLES_MAX) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "%s of %lld samples refused: at most %lld", sp.description, total,
                  CLIP_SAMPLES_MAX);
    return ERR_INVALID_ARGUMENT;
  }
  const int N = static_cast<int>(total);
  const int cells = sp.cell_type == BAR2 ? u - 1 : (u - 1) * (v - 1);
  const int npe = element_type_table[sp.cell_type].nodes;
  if (temp_array_alloc(T_NID, N + 1, 0, 1) < 0) {
    std::fputs(sp.flag_message, stdout);
    return ERR_MEMORY;
  }
  std::vector<int> sources;
  for (int i = 0; i < count; ++i) {
    const int s = part_slot(parents[i]);
    PART* p = part_at(s);
    if (p == nullptr) continue;
    sources.push_back(s);
    // The walk crosses elements through the neighbour maps.
    if (p->structured_kind == 0) build_map(p, 0, 0);
  }
  if (sources.empty() && part_slot(number) < 0) return 0;
  const int slot = clip_part_record(number, sp.part_type, sp.description);
  if (slot < 0) return ERR_MEMORY;
  PART& t = *Parts[static_cast<size_t>(slot)];
  if (inpart_alloc(slot, PCOORD, 0, 3, N + 1, 0) < 0) {
    if (sp.array_block != nullptr) VARNIX_ERROR_NAMED(sp.array_block, ERR_MEMORY, "Allocating PRTCOORD");
    return sp.array_block != nullptr ? error_state : ERR_MEMORY;
  }
  if (cells > 0 && inpart_alloc(slot, ELECON, sp.cell_type, cells, npe, 0) < 0) {
    if (sp.array_block != nullptr) VARNIX_ERROR_NAMED(sp.array_block, ERR_MEMORY, "Allocating ELECON");
    return sp.array_block != nullptr ? error_state : ERR_MEMORY;
  }
  t.nnode = N;
  t.num_elems[sp.cell_type] = cells;
  CarriedVars carried;
  if (const int r = carry_clip_vars(slot, realtime, variable, &carried); r != 0) return r;
  Interpolator node_values(carried.node_vars), elem_values(carried.elem_vars);

  refresh_search_records(static_cast<int>(sources.size()), sources.data(), get_tspan_cur_time(variable, 0),
                         "Error while initializing the search global structures...\n");

  // Pass 2.
  int32_t* flag = temp_arrays.nid.data();
  {
    auto& xyz = t.coords.writable();
    Locator at{sources};
    for (int j = 0; j < v; ++j)
      for (int i = 0; i < u; ++i) {
        const int n = j * u + i + 1;
        float x[3];
        position(i, j, x);
        for (int a = 0; a < 3; ++a) xyz[static_cast<size_t>(a)][static_cast<size_t>(n)] = x[a];
        if (sources.empty() || !at.locate(x)) continue;
        flag[n] = 1;
        if (!node_values.empty()) node_values.put(at, LOC_NODE, slot, true, 0, n);
      }
  }
  // Pass 3.
  int corners[4];
  auto complete = [&](int c) {
    const int k = cell_corners(sp, u, c, corners);
    for (int q = 0; q < k; ++q)
      if (flag[corners[q]] == 0) return false;
    return true;
  };
  if (!elem_values.empty()) {
    const auto& xyz = *t.coords;
    Locator at{sources};
    int m = 0;
    for (int c = 0; c < cells; ++c) {
      if (!complete(c)) continue;
      float centre[3] = {0, 0, 0};
      for (int a = 0; a < 3; ++a) {
        float s = 0.0f;
        for (int q = 0; q < npe; ++q) s += xyz[static_cast<size_t>(a)][static_cast<size_t>(corners[q])];
        centre[a] = s * (npe == 4 ? 0.25f : 0.5f);
      }
      // A cell whose corners were found but whose centre lies in no element keeps its
      // place, with undefined values.
      if (at.locate(centre)) elem_values.put(at, LOC_ELEM, slot, false, sp.cell_type, m);
      else elem_values.undefined(slot, false, sp.cell_type, m);
      ++m;
    }
  }
  // Pass 4.
  FastArray2<int32_t>& con = *t.ele_con[sp.cell_type];
  int kept = 0;
  for (int c = 0; c < cells; ++c) {
    if (!complete(c)) continue;
    std::copy(corners, corners + npe, con[kept++]);
  }
  int nodes = 0;
  {
    auto& xyz = t.coords.writable();
    for (int n = 1; n <= N; ++n) {
      if (flag[n] == 0) continue;
      flag[n] = ++nodes;
      for (int a = 0; a < 3; ++a)
        xyz[static_cast<size_t>(a)][static_cast<size_t>(nodes)] = xyz[static_cast<size_t>(a)][static_cast<size_t>(n)];
      for (int var : carried.node_vars) move_clip_node_value(slot, var, n, nodes);
    }
  }
  part_coords_changed(t);
  for (int e = 0; e < kept; ++e)
    for (int q = 0; q < npe; ++q) con[e][q] = flag[con[e][q]];
  t.nnode = nodes;
  t.num_elems[sp.cell_type] = kept;
  ORIG& o = *Origs[static_cast<size_t>(slot)];
  o.nnode = nodes;
  o.num_elems[sp.cell_type] = kept;
  if (!realtime) {
    classify_part_dimension(slot);
    t.num_border_nodes = 0;
    t.num_feature_nodes = 0;
  }
  return 0;
}

}  // namespace

int build_plane_part(int count, const int* parents, int number, int u, int v, const float p1_in[3],
                     const float p2_in[3], const float p3_in[3], int realtime, int variable) {
  u = std::max(u, 2);
  v = std::max(v, 2);
  float p1[3], p2[3], p3[3];
  std::copy(p1_in, p1_in + 3, p1);
  std::copy(p2_in, p2_in + 3, p2);
  std::copy(p3_in, p3_in + 3, p3);
  if (model_is_2d) p1[2] = p2[2] = p3[2] = first_z;
  float sa[3], sb[3];
  for (int a = 0; a < 3; ++a) {
    sa[a] = (p2[a] - p1[a]) / static_cast<float>(u - 1);
    sb[a] = (p3[a] - p2[a]) / static_cast<float>(v - 1);
  }
  return sampled_clip(
      kGrid, count, parents, number, u, v,
      [&](int i, int j, float* x) {
        for (int a = 0; a < 3; ++a) x[a] = (static_cast<float>(i) * sa[a] + static_cast<float>(j) * sb[a]) + p1[a];
      },
      realtime, variable);
}

int build_line_clip_part(int count, const int* parents, int number, int samples, const float p1_in[3],
                         const float p2_in[3], int realtime, int variable) {
  const int n = std::max(samples, 2);
  double p1[3] = {p1_in[0], p1_in[1], p1_in[2]}, s[3];
  for (int a = 0; a < 3; ++a) s[a] = (static_cast<double>(p2_in[a]) - p1_in[a]) / (n - 1);
  if (model_is_2d) {
    p1[2] = first_z;
    s[2] = 0.0;
  }
  return sampled_clip(
      kLine, count, parents, number, n, 1,
      [&](int i, int, float* x) {
        for (int a = 0; a < 3; ++a) x[a] = static_cast<float>(i * s[a] + p1[a]);
      },
      realtime, variable);
}

}  // namespace varnix
