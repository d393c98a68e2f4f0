// The comparative query, in four divisions:
//   1. the buffers of one batch;
//   2. the served side: the series set-up (time, neighbour maps, search records), one
//      batch located and evaluated, the time brought back at the end or when the link goes;
//   3. the asking side: a part's nodes in batches of MAX_COMPQ_POINTS, to a peer link or
//      to the local form of the batch, the answers stored as node values;
//   4. the command that makes the variable and its recipe.
// Every count that arrives from a link is bounded before it indexes a buffer, and a batch
// that cannot be answered leaves its nodes undefined: neither server waits for what the
// other will not send.
#include "server/results/comparative_query.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "server/calculator/calc_frame.h"
#include "server/calculator/computed_order.h"
#include "server/calculator/dependency_lists.h"
#include "server/calculator/recipes.h"
#include "server/calculator/recompute.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/elements/element_walk.h"
#include "server/elements/interpolation.h"
#include "server/elements/search_grid.h"
#include "server/native/cobalt_change.h"
#include "server/native/geometry_file.h"
#include "server/results/point_location.h"
#include "server/results/results_update.h"
#include "server/store/data_set.h"
#include "server/store/neighbour_maps.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/span_setup.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

CompqBuffers compq_buffers;
int compq_buffers_ready = 0;
int (*compq_peer_link)(int index) = nullptr;

// ---- 1. Buffers ------------------------------------------------------------------------

void compq_alloc_buffers() {
  if (compq_buffers.points.empty())
    D2FASTCALLOC(compq_buffers.points, COMPQ_POINT_ROWS, MAX_COMPQ_POINTS, "compq points");
  if (compq_buffers.values.empty())
    D2FASTCALLOC(compq_buffers.values, COMPQ_VALUE_ROWS, MAX_COMPQ_POINTS, "compq values");
  compq_buffers_ready = 1;
}

void compq_free_buffers() {
  compq_buffers.points.clear();
  compq_buffers.values.clear();
  compq_buffers_ready = 0;
}

namespace {

bool buffers_usable() {
  if (compq_buffers_ready == 0) compq_alloc_buffers();
  return !compq_buffers.points.empty() && !compq_buffers.values.empty();
}

void clear_values() { std::fill(compq_buffers.values.block.begin(), compq_buffers.values.block.end(), undef_value); }

struct Rows {
  float* p[COMPQ_VALUE_ROWS];
};
Rows point_rows() {
  Rows r{};
  for (int k = 0; k < COMPQ_POINT_ROWS; ++k) r.p[k] = compq_buffers.points[k];
  return r;
}
Rows value_rows() {
  Rows r{};
  for (int k = 0; k < COMPQ_VALUE_ROWS; ++k) r.p[k] = compq_buffers.values[k];
  return r;
}

// ---- 2. The served side ----------------------------------------------------------------

// Where a series of exchanges stands: the searched parts, the remembered location, and
// the time the series moved this server from with what it brought up to date there.
struct Series {
  std::vector<int> slots;
  query_location loc;
  int link = -1;  // the link whose series changed the time; -1 none
  float saved_time = 0.0f;
  std::unique_ptr<ComputedOrder> list;
  std::unique_ptr<NeededList> needed;
};
Series served;
Series local;

// Every part slot in slot order, model and derived parts alike.
void all_slots(Series* s) {
  s->slots.clear();
  for (int slot = 0; slot < part_count; ++slot)
    if (part_at(slot) != nullptr) s->slots.push_back(slot);
}

int bring_up_to_date(const Series& s) {
  if (!s.list || !s.needed) return 0;
  return update_some_results(s.needed->count, s.needed->ids, s.needed->kinds, s.list->count, s.list.get());
}

// Back to the time the series moved from, and what the variable depends on with it.
void restore_time(Series* s, const char* message) {
  if (s->link < 0) return;
  s->link = -1;
  set_active_time_backside(s->saved_time);
  if (bring_up_to_date(*s) != 0) std::fprintf(stderr, "%s\n", message);
}

// The set-up of a series: the located parts prepared at the variable's time tv.
void prepare_parts(Series* s, float tv) {
  all_slots(s);
  for (int slot : s->slots)
    if (PART* p = part_at(slot); p->structured_kind == 0) build_map(p, 0, 0);
  refresh_search_records(static_cast<int>(s->slots.size()), s->slots.data(), tv,
                         "Error while initializing the search global structures...\n");
  s->loc.found = 0;
  if (cobalt_format_flag != 0) {
    bool none = true;
    for (float e : model_extents) none = none && e == 0.0f;
    if (none || Geom_change != NO_CHANGE) al_model_extents();
  }
}

// Moves this server to the asker's time ta for variable v, once per series.
void move_to(Series* s, int link, int v, float ta) {
  const float tv = get_tspan_cur_time(v, 0);
  if (ta == tv) return;
  // A series left open by a link that never ended it gives its time back first.
  restore_time(s, "ERROR: updating some results from interval time");
  s->list = new_computed_order_list();
  s->needed = std::make_unique<NeededList>();
  if (s->list && s->needed) {
    int n = 0;
    const FVAR* f = var_entry(v);
    const int ids[] = {v}, kinds[] = {f != nullptr ? f->type : 0};
    build_dependency_list(0, 1, ids, kinds, s->list.get(), &n, s->needed.get());
  }
  s->saved_time = tv;
  s->link = link;
  set_active_time_backside(ta);
  if (bring_up_to_date(*s) != 0) std::fputs("ERROR: updating some results from changed time\n", stderr);
}

bool outside_model(const float* p) {
  return p[0] < model_extents[0] || p[0] > model_extents[1] || p[1] < model_extents[2] || p[1] > model_extents[3] ||
         p[2] < model_extents[4] || p[2] > model_extents[5];
}

// Locates the count points of the buffers and puts the values of v in their columns.
// The kind of the last point that got values; 1 (all undefined) when none did.
int locate_batch(Series* s, int v, int count) {
  clear_values();
  int kind = COMPQ_SCALAR;
  const int n = static_cast<int>(s->slots.size());
  query_location& loc = s->loc;
  // A location remembered from an earlier exchange may name an element no longer there.
  if (loc.found) {
    const PART* p = part_at(loc.slot);
    if (p == nullptr || loc.type < 0 || loc.type >= NUM_ELEMENT_TYPES || loc.element < 0 ||
        loc.element >= (p->structured_kind != 0 ? p->num_cells : p->num_elems[loc.type]))
      loc.found = 0;
  }
  for (int i = 0; i < count; ++i) {
    const float p[3] = {compq_buffers.points[0][i], compq_buffers.points[1][i], compq_buffers.points[2][i]};
    if (outside_model(p)) {
      loc.found = 0;
      continue;
    }
    if (loc.found)
      loc.found = walk_to_element(p[0], p[1], p[2], n, s->slots.data(), &loc.slot, 0, &loc.element, &loc.type, loc.w,
                                  -1, nullptr, 1, 0);
    else
      loc.found = search_global(p[0], p[1], p[2], n, s->slots.data(), &loc.slot, 0, &loc.element, &loc.type, loc.w, -1,
                                nullptr, nullptr, 0);
    if (!loc.found) continue;
    int location = 0;
    const PART* part = part_at(loc.slot);
    if (part == nullptr || !var_on_part(part, v, &location)) continue;
    float out[COMPQ_VALUE_ROWS];
    int k = 0;
    compq_point_values(loc.slot, loc.element, loc.type, loc.w, LOC_ELEM | LOC_NODE, v, &k, out);
    if (k == 0) continue;
    kind = k;
    const int used = k == COMPQ_TENSOR ? 6 : k;
    for (int r = 0; r < used; ++r) compq_buffers.values[r][i] = out[r];
  }
  return kind;
}

}  // namespace

void compq_point_values(int slot, int element, int type, const double* w, int flags, int v, int* kind,
                        float out[COMPQ_VALUE_ROWS]) {
  for (int k = 0; k < COMPQ_VALUE_ROWS; ++k) out[k] = 0.0f;
  *kind = 0;
  PART* p = part_at(slot);
  int location = 0;
  const FVAR* f = v >= 1 && v < MAX_MAXVARS ? var_entry(v) : nullptr;
  if (p == nullptr || f == nullptr || !var_on_part(p, v, &location)) return;
  const PVAR* pv = p->va[static_cast<size_t>(v)].get();
  const bool node = location == PER_NODE;
  const bool imaginary = pv != nullptr && (node ? pv->in != nullptr : pv->ie != nullptr);
  if (f->type == SCALAR) *kind = imaginary ? COMPQ_COMPLEX_SCALAR : COMPQ_SCALAR;
  else if (f->type == VECTOR) *kind = imaginary ? COMPQ_COMPLEX_VECTOR : COMPQ_VECTOR;
  else if (f->type == TENSOR) *kind = COMPQ_TENSOR;
  else return;
  const int used = *kind == COMPQ_TENSOR ? 6 : *kind;
  auto undefined = [&] {
    for (int k = 0; k < used; ++k) out[k] = undef_value;
  };
  if (get_tspan_cur_step(v, 0) == undef_value || (node && w[0] == undef_value)) return undefined();
  ScalarRecord sr{};
  VectorRecord vr{};
  TensorRecord tr{};
  const int one[1] = {v};
  interp_vars_in_element(slot, element, type, w, flags, f->type == SCALAR ? 1 : 0, one, &sr, f->type == VECTOR ? 1 : 0,
                         one, &vr, f->type == TENSOR ? 1 : 0, one, &tr);
  const float* rec = f->type == SCALAR ? sr.data() : f->type == VECTOR ? vr.data() : tr.data();
  if (rec[0] == undef_value) return undefined();
  // Real values first, then the imaginary ones where the kind has them.
  for (int k = 0; k < used; ++k) out[k] = rec[k];
}

int compq_local_values(int mode, int first_batch, int v, int count, int* kind) {
  *kind = COMPQ_SCALAR;
  if ((mode & COMPQ_FIRST) != 0 && first_batch != 0) prepare_parts(&local, get_tspan_cur_time(v, 0));
  else all_slots(&local);
  if (count <= 0) return 0;
  *kind = locate_batch(&local, v, count);
  return 1;
}

int serve_compq_points(int link) {
  int mode = 0, v = 0;
  float ta = 0.0f;
  if (ccrint(link, 1, &mode) != 0 || ccrint(link, 1, &v) != 0 || ccrflt(link, 1, &ta) != 0) {
    compq_link_lost(link);
    return -1;
  }
  // A variable this server does not have answers every point undefined, in step.
  const FVAR* f = v >= 1 && v < MAX_MAXVARS ? var_entry(v) : nullptr;
  const bool usable = f != nullptr && f->defined && buffers_usable();
  if (usable && (mode & COMPQ_FIRST) != 0) {
    move_to(&served, link, v, ta);
    prepare_parts(&served, get_tspan_cur_time(v, 0));
  } else {
    all_slots(&served);
  }
  const bool buffers = buffers_usable();
  for (;;) {
    int c = 0;
    if (ccrint(link, 1, &c) != 0 || c < 0) break;
    if (c == 0) {
      if ((mode & COMPQ_LAST) != 0 && served.link == link)
        restore_time(&served, "ERROR: updating some results from interval time");
      return 1;
    }
    Rows pr = point_rows(), vr = value_rows();
    if (c > MAX_COMPQ_POINTS || !buffers) {
      // More points than a batch holds: they are read and dropped, and the answer holds
      // no values, which the asker takes as a wrong shape; the link stays in step.
      ccrfl2_in_step(link, 1, pr.p, COMPQ_POINT_ROWS, 0);
      if (ccsint(link, COMPQ_SCALAR) != 0 || ccsfl2(link, vr.p, COMPQ_VALUE_ROWS, 0) != 0) break;
      continue;
    }
    // Points of another shape than announced are dropped and answered as undefined.
    const bool got = ccrfl2_in_step(link, 1, pr.p, COMPQ_POINT_ROWS, c) == 0;
    int kind = COMPQ_SCALAR;
    if (got && usable) kind = locate_batch(&served, v, c);
    else clear_values();
    if (ccsint(link, kind) != 0 || ccsfl2(link, vr.p, COMPQ_VALUE_ROWS, c) != 0) break;
  }
  compq_link_lost(link);
  return -1;
}

void compq_link_lost(int link) {
  if (served.link == link) restore_time(&served, "ERROR: updating some results from interval time");
}

// ---- 3. The asking side ----------------------------------------------------------------

namespace {

// Whether a kind fits the own variable's type.
bool kind_fits(int kind, int type) {
  if (type == SCALAR) return kind == COMPQ_SCALAR || kind == COMPQ_COMPLEX_SCALAR;
  if (type == VECTOR) return kind == COMPQ_VECTOR || kind == COMPQ_COMPLEX_VECTOR;
  return type == TENSOR && kind == COMPQ_TENSOR;
}

// Stores the batch's values at its nodes; nodes[k] is the node of column k.
void store_batch(PART* part, int own, const std::vector<int>& nodes, int count, int kind) {
  FVAR* f = Vars[static_cast<size_t>(own)].get();
  PVAR* pv = part->va[static_cast<size_t>(own)].get();
  if (f == nullptr || pv == nullptr || !pv->rn) return;
  // An answer of a kind this variable cannot hold is no value at all.
  if (!kind_fits(kind, f->type)) clear_values();
  for (int k = 0; k < count; ++k) {
    const size_t n = static_cast<size_t>(nodes[static_cast<size_t>(k)]);
    float v[COMPQ_VALUE_ROWS];
    for (int r = 0; r < COMPQ_VALUE_ROWS; ++r) v[r] = compq_buffers.values[r][k];
    if (v[0] == undef_value) {
      pv->has_undefined = 1;
      f->any_undef = 1;
      for (float& x : v) x = undef_value;
    } else {
      pv->has_defined = 1;
    }
    // An imaginary part the variable has no room for is left out: the real part stays.
    if (f->type == SCALAR) {
      if (n < pv->rn->sca.size()) pv->rn->sca[n] = v[0];
      if (kind == COMPQ_COMPLEX_SCALAR && pv->in && n < pv->in->sca.size()) pv->in->sca[n] = v[1];
    } else if (f->type == VECTOR) {
      if (n < pv->rn->vec.size()) pv->rn->vec[n] = {v[0], v[1], v[2]};
      if (kind == COMPQ_COMPLEX_VECTOR && pv->in && n < pv->in->vec.size()) pv->in->vec[n] = {v[3], v[4], v[5]};
    } else if (n < pv->rn->ten.size()) {
      for (int r = 0; r < 6; ++r) pv->rn->ten[n][static_cast<size_t>(r)] = v[r];
    }
  }
}

// Every node of the part undefined: nothing could be asked.
int all_undefined(PART* part, int own) {
  FVAR* f = Vars[static_cast<size_t>(own)].get();
  PVAR* pv = part->va[static_cast<size_t>(own)].get();
  if (f == nullptr || pv == nullptr || !pv->rn) return -1;
  const float u = undef_value;
  for (float& x : pv->rn->sca) x = u;
  for (auto& x : pv->rn->vec) x = {u, u, u};
  for (auto& x : pv->rn->ten) x.fill(u);
  pv->has_undefined = 1;
  f->any_undef = 1;
  return -1;
}

}  // namespace

int get_compq_points(int mode, int peer_var, int own, PART* part, int peer) {
  if (part == nullptr || own < 1 || own >= MAX_MAXVARS || var_entry(own) == nullptr) return -1;
  if (!buffers_usable()) {
    VARNIX_ERROR_NAMED("get_compq_points", ERR_MEMORY, "No comparative query buffers");
    return all_undefined(part, own);
  }
  const float t = get_tspan_cur_time(own, 0);
  int link = -1;
  if (peer != -1) {
    link = compq_peer_link != nullptr ? compq_peer_link(peer) : -1;
    if (link < 0) {
      report_errorf("get_compq_points", __FILE__, __LINE__, ERR_INVALID_ARGUMENT, "No peer server %d", peer);
      return all_undefined(part, own);
    }
    static const char command[] = "get compq points";
    if (ccsstr(link, command, 16) != 0 || ccsint(link, mode) != 0 || ccsint(link, peer_var) != 0 ||
        ccsflt(link, t) != 0)
      link = -2;
  }
  std::vector<int> nodes;
  nodes.reserve(MAX_COMPQ_POINTS);
  bool failed = link == -2;
  bool first = true;
  int node = 1;
  const auto& xyz = *part->coords;
  do {
    nodes.clear();
    for (; node <= part->nnode && static_cast<int>(nodes.size()) < MAX_COMPQ_POINTS; ++node) {
      const int c = static_cast<int>(nodes.size());
      for (int k = 0; k < 3; ++k) compq_buffers.points[k][c] = xyz[static_cast<size_t>(k)][static_cast<size_t>(node)];
      nodes.push_back(node);
    }
    const int c = static_cast<int>(nodes.size());
    clear_values();
    int kind = COMPQ_SCALAR;
    if (failed) {
      // The link is gone or the answer was of the wrong shape: the rest is undefined.
    } else if (peer == -1) {
      compq_local_values(mode, first ? 1 : 0, peer_var, c, &kind);
    } else if (c > 0) {
      Rows pr = point_rows(), vr = value_rows();
      if (ccsint(link, c) != 0 || ccsfl2(link, pr.p, COMPQ_POINT_ROWS, c) != 0 || ccrint(link, 1, &kind) != 0 ||
          ccrfl2_in_step(link, 1, vr.p, COMPQ_VALUE_ROWS, c) != 0) {
        failed = true;
        clear_values();
      }
    }
    first = false;
    if (c > 0) store_batch(part, own, nodes, c, failed ? COMPQ_SCALAR : kind);
  } while (node <= part->nnode);
  // The end marker goes also after a failed batch, so a peer still in step ends its
  // exchange (and its series) instead of waiting for points that will not come.
  if (link >= 0 && ccsint(link, 0) != 0) failed = true;
  if (failed) {
    report_errorf("get_compq_points", __FILE__, __LINE__, ERR_INVALID_ARGUMENT,
                  "The exchange with peer server %d failed; its values are undefined", peer);
    return -1;
  }
  return 1;
}

// ---- 4. "compute comp query" -----------------------------------------------------------

namespace {

// More step times than any time set of a data set holds.
constexpr int MAX_COMPQ_STEPS = 1 << 20;

}  // namespace

void comparative_query() {
  const int link = client_connection;
  calc::Request rq;
  rq.handler = "comparative_query";
  if (!calc::receive_parts(rq)) return;
  int peer_var = 0, kind = 0, m = 0;
  if (!calc::receive_int(&peer_var) || !calc::receive_int(&kind) || !calc::receive_int(&m)) return;
  // The client waits for a status after the step count: -1 when there are no steps.
  std::vector<float> times;
  if (m < 1 || m > MAX_COMPQ_STEPS || D1CALLOC(times, static_cast<size_t>(m), "comparative_query") < 0) {
    ccsint(link, -1);
    return;
  }
  ccsint(link, 1);
  int got = 0;
  if (ccrfar(link, 1, times.data(), m, &got) != 0 || got != m) rq.refused = true;
  int peer = 0;
  if (!calc::receive_int(&peer) || !calc::receive_name(rq) || !calc::receive_int(&rq.target)) return;
  rq.result_type = kind == 0 ? SCALAR : kind == 1 ? VECTOR : kind == 4 ? TENSOR : -1;
  rq.location = PER_NODE;
  rq.step_times = &times;
  rq.placeholder = true;
  if (rq.result_type < 0 || !calc::frame_checks(rq)) return calc::send_final(-1);
  const bool fresh = rq.target == -1;
  const FVAR* before = fresh ? nullptr : var_entry(rq.target);
  const bool placeholder = before != nullptr && calc::is_plot3d_placeholder(*before);
  int v = -1;
  bool compute = false;
  if (calc::prepare_result(rq, &v, &compute) < 0) return calc::send_final(-1);
  compute_recipe* r = calc::renew_recipe(rq, v);
  if (r == nullptr) return calc::send_final(-1);
  r->compute_type = 76;
  r->inputs.fill(-1);
  r->inputs[0] = peer_var;
  r->inputs[1] = peer;
  calc::store_name(rq, v);
  // The values are fetched for a new variable or a filled placeholder; an existing one
  // gets them at the next replay.
  if (fresh || placeholder) fetch_comparative(v);
  calc::send_final(1);
}

void comparative_query_reset() {
  compq_free_buffers();
  served = Series{};
  local = Series{};
  compq_peer_link = nullptr;
}

}  // namespace varnix
