#include "server/store/sweep_parts.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "server/core/error.h"
#include "server/store/block_model.h"
#include "server/store/classification.h"
#include "server/store/data_set.h"
#include "server/store/iblanking.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// The variables a sweep copies: every defined, active one the source holds, or only the
// one asked for.
std::vector<int> sweep_vars(const PART& source, const SWEEP_REQUEST& q) {
  std::vector<int> out;
  const int last = std::min(Vsum.numvars, static_cast<int>(Vars.size()) - 1);
  for (int v = 1; v <= last; ++v) {
    if (q.one_var && v != q.var) continue;
    const FVAR* f = var_entry(v);
    int loc = -1;
    if (f == nullptr || !f->defined || !f->active || !var_on_part(&source, v, &loc)) continue;
    out.push_back(v);
  }
  return out;
}

int location_of(int v) {
  int loc = -1;
  var_location(v, &loc);
  return loc;
}

// Copies the node value at source node p to sweep node s (1, 3 or 9 floats by type).
void copy_node_value(const PVAR* from, int p, PVAR* to, int s, int type) {
  if (!from || !to || !from->rn || !to->rn) return;
  auto copy = [&](const auto& src, auto& dst) {
    if (p >= 1 && s >= 1 && static_cast<size_t>(p) < src.size() && static_cast<size_t>(s) < dst.size())
      dst[static_cast<size_t>(s)] = src[static_cast<size_t>(p)];
  };
  if (type == SCALAR) copy(from->rn->sca, to->rn->sca);
  else if (type == VECTOR) copy(from->rn->vec, to->rn->vec);
  else if (type == TENSOR) copy(from->rn->ten, to->rn->ten);
}

// One component of the element value of row r in the block of type t.
float elem_component(const PVAR* pv, int t, int r, int type, int component) {
  if (!pv || !pv->re || t < 0 || t >= NUM_ELEMENT_TYPES || r < 0) return 0.0f;
  const PVAR_ELEM_BLOCK& b = pv->re->type[static_cast<size_t>(t)];
  if (type == SCALAR) return r < b.sca.rows && b.sca.cols > 0 ? b.sca[r][0] : 0.0f;
  if (type == VECTOR)
    return r < b.vec.rows && b.vec.cols > 0 && component >= 0 && component < 3
               ? b.vec[r][0][static_cast<size_t>(component)]
               : 0.0f;
  if (type == TENSOR)
    return r < b.ten.rows && b.ten.cols > 0 && component >= 0 && component < 9
               ? b.ten[r][0][static_cast<size_t>(component)]
               : 0.0f;
  return 0.0f;
}

// True when plane index `plane` of the source's axis is one of its selected planes.
bool on_grid(const IJK_AXIS& a, int plane) {
  return a.rgrid && plane >= 0 && static_cast<size_t>(plane) < a.rgrid->size() && (*a.rgrid)[plane] >= 0;
}

}  // namespace

/*
 * A sweep part is built in six passes:
 *   1. range: the request checked against the source block, the planes taken;
 *   2. slot: the sweep's slot made (or the part of that number reset) with its header;
 *   3. arrays: the index maps of the range, then coordinates, iblanking, ids, the node
 *      values and the file node map sized for it;
 *   4. nodes: each sweep node takes its source node's coordinates, id, iblank value and
 *      node values, found through the source's reverse grids;
 *   5. cells: the cell type and count of the range, the dimension state and the cell
 *      codes of an iblanked sweep;
 *   6. element values: each cell's mean over the source cells it covers.
 */
namespace {

// What the passes of one sweep share.
struct Sweep {
  explicit Sweep(const SWEEP_REQUEST& request) : q(request) {}
  const SWEEP_REQUEST& q;
  int src_slot = -1;
  PART* src = nullptr;
  int slot = -1;
  PART* t = nullptr;
  int lo[3] = {}, hi[3] = {}, step[3] = {};
  bool iblanked = false;
  bool ids = false;
  bool keep_map = false;
  std::vector<int> node_vars, elem_vars;
};

// Pass 1. 0, or 5 for a request the source cannot serve.
int sweep_range(Sweep& w) {
  const SWEEP_REQUEST& q = w.q;
  w.src_slot = part_slot(q.source);
  w.src = part_at(w.src_slot);
  if (w.src == nullptr || w.src_slot >= part_count) return ERR_BAD_PART;
  // A source that is not a block is refused before any slot is made for the sweep.
  if (w.src->structured_kind == 0) return ERR_BAD_PART;
  if (q.number < 1 || q.number > MAX_PART_NUMBER) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Bad sweep part number %d", q.number);
    return ERR_BAD_PART;
  }
  const int req_min[3] = {q.imin, q.jmin, q.kmin};
  const int req_max[3] = {q.imax, q.jmax, q.kmax};
  const int req_step[3] = {q.istep, q.jstep, q.kstep};
  for (int a = 0; a < 3; ++a) {
    const IJK_AXIS& ax = w.src->ijk[a];
    if (req_step[a] <= 0 || req_min[a] > req_max[a]) {
      VARNIX_ERRORF(ERR_BAD_PART, "Bad sweep range %d..%d step %d", req_min[a], req_max[a], req_step[a]);
      return ERR_BAD_PART;
    }
    w.lo[a] = std::clamp(req_min[a], ax.min, ax.max);
    w.hi[a] = std::clamp(req_max[a], ax.min, ax.max);
    w.step[a] = req_step[a] * std::max(ax.step, 1);
    // Every plane the sweep selects must be one of the source's: the ends are checked here,
    // and the planes between them lie on the source's step grid from there.
    if (!on_grid(ax, w.lo[a]) || !on_grid(ax, w.hi[a])) {
      VARNIX_ERRORF(ERR_BAD_PART, "Sweep planes %d..%d are not planes of block %d", w.lo[a], w.hi[a], q.source);
      return ERR_BAD_PART;
    }
  }
  return 0;
}

// Pass 2. 0, 1 when no slot can be made, 5 when the part of the number cannot be reset.
int sweep_slot(Sweep& w) {
  const SWEEP_REQUEST& q = w.q;
  int slot = part_slot(q.number);
  if (slot < 0) {
    slot = part_count;
    if (part_count >= MAXPART || parts_alloc(slot) < 0) return 1;
    PART& t = *Parts[static_cast<size_t>(slot)];
    t.dimension_state = 1;
    t.elem_maps_built = 0;
    t.nsided_maps_built = 0;
    t.sweep_source_lab = q.source;
    std::snprintf(t.description, sizeof t.description, "sweep from block %d", q.source);
    part_slot_map[q.number] = slot;
    ++part_count;
  } else {
    reset_part(q.number, &slot);
    if (slot < 0) return ERR_BAD_PART;
    PART& t = *Parts[static_cast<size_t>(slot)];
    t.dimension_state = 1;
    t.elem_maps_built = 0;
    t.nsided_maps_built = 0;
    t.sweep_source_lab = q.source;
    t.part_type = SWEEP_PART_TYPE;
  }
  w.slot = slot;
  w.t = Parts[static_cast<size_t>(slot)].get();
  PART& t = *w.t;
  t.structured_kind = w.src->structured_kind;
  if (ORIG* o = Origs[static_cast<size_t>(slot)].get()) o->structured_kind = w.src->structured_kind;
  t.iblank_select = w.src->iblank_select;
  t.file_lab_num = w.src->file_lab_num;
  t.file_seq_num = w.src->file_seq_num;
  t.gui_part_num = q.number;
  return 0;
}

// Pass 3. 0, or 1 when an array cannot be allocated.
int sweep_arrays(Sweep& w) {
  PART& t = *w.t;
  const int slot = w.slot;
  if (block_set_orig_index_maps(slot, w.lo[0], w.hi[0], w.step[0], w.lo[1], w.hi[1], w.step[1], w.lo[2], w.hi[2],
                                w.step[2], 0) < 0)
    return 1;
  const int nnode = t.nnode;
  w.iblanked = w.src->structured_kind == 2 && w.src->iblank;
  w.ids = Node_Labels == IDS_ASSIGN || (Node_Labels == IDS_GIVEN && Ignore_node == 0);
  if (inpart_alloc(slot, PCOORD, 0, 3, nnode + 1, w.q.new_part != 0 ? 1 : 0) < 0) return 1;
  if (w.iblanked && inpart_alloc(slot, IBLANKING, 0, nnode + 1, 0, 1) < 0) return 1;
  if (w.ids && inpart_alloc(slot, NODEID, 0, nnode + 1, 0, 0) < 0) return 1;
  for (int v : sweep_vars(*w.src, w.q)) {
    const int loc = location_of(v);
    if (loc == PER_NODE) {
      if (inpvar_alloc(slot, 0, v, PER_NODE, 0) < 0) return 1;
      w.node_vars.push_back(v);
    } else if (loc == PER_ELEM) {
      w.elem_vars.push_back(v);
    }
  }
  w.keep_map = !w.elem_vars.empty();
  // Rewritten in place by the node pass.
  t.fnode_map_identity = false;
  t.fnode_map_run = -1;
  if (w.keep_map && static_cast<int>(t.fnode_map.size()) < nnode + 1 &&
      inpart_alloc(slot, FNODE_MAP, 0, nnode + 1, 0, 0) < 0)
    return 1;
  return 0;
}

// Pass 4: each sweep position takes its file planes from its own grid and finds the source
// position of those planes through the source's reverse grids.
void sweep_nodes(Sweep& w) {
  const PART* src = w.src;
  PART& t = *w.t;
  const int I = t.ijk[0].count, J = t.ijk[1].count, K = t.ijk[2].count;
  const int Is = src->ijk[0].count, Js = src->ijk[1].count;
  const Array2<float>* sc = src->coords.get();
  Array2<float>& tc = *t.coords;
  for (int pk = 0; pk < K; ++pk) {
    const int sk = (*src->ijk[2].rgrid)[(*t.ijk[2].grid)[pk]];
    for (int pj = 0; pj < J; ++pj) {
      const int sj = (*src->ijk[1].rgrid)[(*t.ijk[1].grid)[pj]];
      for (int pi = 0; pi < I; ++pi) {
        const int si = (*src->ijk[0].rgrid)[(*t.ijk[0].grid)[pi]];
        const int S = (pk * J + pj) * I + pi + 1;
        if (si < 0 || sj < 0 || sk < 0) continue;
        const int P = (sk * Js + sj) * Is + si + 1;
        if (P > src->nnode) continue;
        const size_t ps = static_cast<size_t>(P), ss = static_cast<size_t>(S);
        if (sc)
          for (size_t a = 0; a < 3; ++a)
            if (ps < (*sc)[a].size()) tc[a][ss] = (*sc)[a][ps];
        if (w.ids) t.nodeid[ss] = ps < src->nodeid.size() ? src->nodeid[ps] : P;
        if (w.keep_map) t.fnode_map[ss] = P;
        if (w.iblanked && ps < src->iblank->size()) t.iblank.writable()[ss].value = (*src->iblank)[ps].value;
        for (int v : w.node_vars) copy_node_value(values_of(src, v), P, values_of(&t, v), S, var_entry(v)->type);
      }
    }
  }
  for (int v : w.node_vars) scan_part_var_defined(w.slot, v);
}

// The defined / undefined flags of v as the source has them.
void take_defined_flags(const Sweep& w, int v) {
  PVAR* to = values_of(w.t, v);
  const PVAR* from = values_of(w.src, v);
  if (to && from) {
    to->has_defined = from->has_defined;
    to->has_undefined = from->has_undefined;
  }
}

// Pass 5. 0, or 1 when the cell codes cannot be stored.
int sweep_cells(Sweep& w) {
  PART& t = *w.t;
  classify_block_dimension(w.slot);
  int cell_type = 0, cells = 0, existing = 0;
  block_reduced_dims(w.slot, &cell_type, &cells, &existing, 0, 0);
  t.cell_type = cell_type;
  t.num_cells = cells;
  t.num_cell_elems = existing;
  if (cell_type >= 0 && cell_type < NUM_ELEMENT_TYPES) t.num_elems[cell_type] = existing;
  for (int v : w.node_vars) take_defined_flags(w, v);
  classify_part_dimension(w.slot);
  if (w.iblanked && block_assign_cell_codes(w.slot) < 0) return 1;
  t.geom_time = get_tspan_cur_step(0, 0);
  return 0;
}

// Pass 6. 0, or 1 when a value block cannot be allocated.
int sweep_elem_values(Sweep& w) {
  for (int v : w.elem_vars) {
    if (inpvar_alloc(w.slot, 0, v, PER_ELEM, 0) < 0) return 1;
    copy_sweep_elem_values(w.src_slot, w.slot, v);
    take_defined_flags(w, v);
  }
  return 0;
}

}  // namespace

int extract_sweep_part(const SWEEP_REQUEST& q) {
  Sweep w(q);
  if (const int r = sweep_range(w); r != 0) return r;
  if (const int r = sweep_slot(w); r != 0) return r;
  if (sweep_arrays(w) != 0) return 1;
  sweep_nodes(w);
  if (sweep_cells(w) != 0 || sweep_elem_values(w) != 0) return 1;
  reset_part_settings(w.slot);
  return 0;
}

void copy_sweep_elem_values(int source_slot, int sweep_slot, int v) {
  PART* sw = part_at(sweep_slot);
  const FVAR* f = var_entry(v);
  int loc = -1;
  if (sw == nullptr || f == nullptr || !f->active || !var_on_part(sw, v, &loc) || loc != PER_ELEM) return;
  const int t = sw->cell_type;
  if (t < 0 || t >= NUM_ELEMENT_TYPES) return;
  PVAR_ELEM_BLOCK& b = values_of(sw, v)->re->type[static_cast<size_t>(t)];
  for (int q = 0; q < sw->num_cells; ++q) {
    if (f->type == SCALAR) {
      if (q < b.sca.rows && b.sca.cols > 0) b.sca[q][0] = sweep_elem_mean(source_slot, sweep_slot, q, v, 0);
    } else if (f->type == VECTOR) {
      if (q < b.vec.rows && b.vec.cols > 0)
        for (int c = 0; c < 3; ++c)
          b.vec[q][0][static_cast<size_t>(c)] = sweep_elem_mean(source_slot, sweep_slot, q, v, c);
    } else if (f->type == TENSOR) {
      const int n = std::clamp(f->tens_ncomp, 0, 9);
      if (q < b.ten.rows && b.ten.cols > 0)
        for (int c = 0; c < n; ++c)
          b.ten[q][0][static_cast<size_t>(c)] = sweep_elem_mean(source_slot, sweep_slot, q, v, c);
    }
  }
}

float sweep_elem_mean(int source_slot, int sweep_slot, int q, int v, int component) {
  PART* src = part_at(source_slot);
  PART* sw = part_at(sweep_slot);
  if (src == nullptr || sw == nullptr) return 0.0f;
  int nodes[8];
  if (block_elem_nodes(sweep_slot, sw->cell_type, q, nodes, 0) < 0) return 0.0f;
  const int per_cell = sw->cell_type == HEXA8 ? 8 : sw->cell_type == QUAD4 ? 4 : 2;
  int lo = -1, hi = -1;
  for (int i = 0; i < per_cell; ++i) {
    const int n = nodes[i];
    if (n < 1 || static_cast<size_t>(n) >= sw->fnode_map.size()) return 0.0f;
    const int s = sw->fnode_map[static_cast<size_t>(n)];
    if (lo < 0 || s < lo) lo = s;
    if (hi < 0 || s > hi) hi = s;
  }
  if (lo < 1 || hi < 1) return 0.0f;
  const int cnt[3] = {std::max(src->ijk[0].count, 1), std::max(src->ijk[1].count, 1), std::max(src->ijk[2].count, 1)};
  const int a[3] = {(lo - 1) % cnt[0], ((lo - 1) / cnt[0]) % cnt[1], (lo - 1) / (cnt[0] * cnt[1])};
  const int b[3] = {(hi - 1) % cnt[0], ((hi - 1) / cnt[0]) % cnt[1], (hi - 1) / (cnt[0] * cnt[1])};
  int from[3], to[3];
  for (int x = 0; x < 3; ++x) {
    const int largest = std::max(cnt[x] - 2, 0);
    // The cells between the corners; a sweep that is flat on this axis (one plane) covers
    // the one source cell on the plane's upper side (the last plane: its lower side).
    from[x] = std::clamp(a[x], 0, largest);
    to[x] = b[x] == a[x] ? from[x] : std::clamp(b[x] - 1, 0, largest);
    if (to[x] < from[x]) std::swap(from[x], to[x]);
  }
  // A flat source numbers its cells over its free axes, which is this formula with the
  // flat axis's cell count taken as 1.
  const int ci = std::max(cnt[0] - 1, 1), cj = std::max(cnt[1] - 1, 1);
  const PVAR* pv = values_of(src, v);
  const FVAR* f = var_entry(v);
  if (pv == nullptr || f == nullptr) return 0.0f;
  double sum = 0.0;
  long n = 0;
  for (int k = from[2]; k <= to[2]; ++k)
    for (int j = from[1]; j <= to[1]; ++j)
      for (int i = from[0]; i <= to[0]; ++i) {
        sum += elem_component(pv, src->cell_type, i + (j + k * cj) * ci, f->type, component);
        ++n;
      }
  return n > 0 ? static_cast<float>(sum / static_cast<double>(n)) : 0.0f;
}

}  // namespace varnix
