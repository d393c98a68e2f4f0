#include "server/results/point_location.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/platform_pool.h"
#include "server/elements/element_kernels.h"
#include "server/elements/element_walk.h"
#include "server/elements/point_in_element.h"
#include "server/elements/search_grid.h"
#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "server/store/neighbour_maps.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar_cells.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// The location every caller of query_values_at_points shares.
query_location shared_location;

float magnitude(const float* v, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += static_cast<double>(v[i]) * v[i];
  return static_cast<float>(std::sqrt(s));
}

// The parts a fresh search takes first: volume parts (dimension state 0).
bool volume_part(int slot) {
  const PART* p = part_at(slot);
  return p != nullptr && p->dimension_state == 0;
}

// The slots of the listed part numbers that exist, in list order, at most a table's worth.
int listed_slots(int nparts, const int* numbers, int* slots) {
  int n = 0;
  for (int i = 0; i < nparts && n < MAXPART; ++i)
    if (const int s = part_slot(numbers[i]); s >= 0) slots[n++] = s;
  return n;
}

}  // namespace

void put_3D_parts_first(int count, int* slots) {
  if (count <= 1) return;
  Array1<int> flag, tplist;
  if (D1CALLOC(flag, static_cast<size_t>(count), "put_3D_parts_first - flag") < 0) return;
  if (D1CALLOC(tplist, static_cast<size_t>(count), "put_3D_parts_first - tplist") < 0) return;
  int m = 0;
  for (int i = 0; i < count; ++i) {
    flag[static_cast<size_t>(i)] = volume_part(slots[i]);
    if (flag[static_cast<size_t>(i)]) tplist[static_cast<size_t>(m++)] = slots[i];
  }
  for (int i = 0; i < count; ++i)
    if (!flag[static_cast<size_t>(i)]) tplist[static_cast<size_t>(m++)] = slots[i];
  for (int i = 0; i < count; ++i) slots[i] = tplist[static_cast<size_t>(i)];
}

namespace {
constexpr const char* kSearchFailure = "Error initializing the search global structures...\n";
}  // namespace

void prepare_search_records(int count, const int* slots) {
  refresh_search_records(count, slots, get_tspan_cur_time(0, 0), kSearchFailure);
}

namespace {

// The locating of one point: the checks on the remembered location, then a fresh search or
// the walk from it, through window and work row `work`. Unless `ready` (the run readied
// the parts' records beforehand), the records a search needs are readied first.
int locate_query_point(query_location& loc, const float point[3], int n, const int* slots, int force, int walk,
                       int work, bool ready) {
  const float x = point[0], y = point[1], z = model_is_2d ? first_z : point[2];
  if (Geom_change == CONN_CHANGE && !force) {
    const PART* p = part_at(loc.slot);
    if (loc.slot < 0 || loc.type < 0 || loc.element < 0 || p == nullptr || loc.type >= NUM_ELEMENT_TYPES ||
        loc.element >= (p->structured_kind != 0 ? p->num_cells : p->num_elems[loc.type]))
      loc.found = 0;
  }
  if (force || !loc.found) {
    if (!ready) prepare_search_records(n, slots);
    loc.found =
        search_global(x, y, z, n, slots, &loc.slot, 0, &loc.element, &loc.type, loc.w, -1, nullptr, nullptr, work);
  } else if (walk || Geom_change != NO_CHANGE) {
    // A walk that leaves its element falls back to the search of the listed parts, which
    // passes over a part without a record: the point would be lost in a part that no fresh
    // search has readied yet. Only missing records are built here.
    int skin = 0;
    if (!ready && init_search_parts(n, slots, &skin, 0) < 0) std::fputs(kSearchFailure, stdout);
    loc.found = walk_to_element(x, y, z, n, slots, &loc.slot, 0, &loc.element, &loc.type, loc.w, -1, nullptr, 1, work);
  }
  return loc.found;
}

// The request evaluated at a location: 1 with the values and the part's number, or 0 with
// every value undefined when the point was not located.
int evaluate_query_point(const query_location& loc, const PointQuery& q, float* scalar_values, float* vector_values,
                         float* tensor_values, ScalarRecord* scalar_records, VectorRecord* vector_records,
                         TensorRecord* tensor_records, int* part_number_out) {
  if (!loc.found) {
    for (int i = 0; i < q.nscalars; ++i) scalar_values[i] = undef_value;
    for (int i = 0; i < q.nvectors; ++i) vector_values[i] = undef_value;
    for (int i = 0; i < q.ntensors; ++i) tensor_values[i] = undef_value;
    return 0;
  }
  const PART* p = part_at(loc.slot);
  *part_number_out = p->gui_part_num;
  interp_vars_in_element(loc.slot, loc.element, loc.type, loc.w, LOC_ELEM | LOC_NODE, q.nscalars, q.scalars,
                         scalar_records, q.nvectors, q.vectors, vector_records, q.ntensors, q.tensors, tensor_records);
  for (int i = 0; i < q.nscalars; ++i) scalar_values[i] = scalar_records[i][0];
  const bool directed = q.direction[0] != 0.0f || q.direction[1] != 0.0f || q.direction[2] != 0.0f;
  for (int i = 0; i < q.nvectors; ++i) {
    const float* v = vector_records[i].data();
    if (v[0] == undef_value) vector_values[i] = undef_value;
    else if (directed) vector_values[i] = q.direction[0] * v[0] + q.direction[1] * v[1] + q.direction[2] * v[2];
    else vector_values[i] = magnitude(v, 3);
  }
  bool weighted = false;
  for (float tw : q.tensor_weights) weighted = weighted || tw != 0.0f;
  for (int i = 0; i < q.ntensors; ++i) {
    const float* t = tensor_records[i].data();
    if (t[0] == undef_value) {
      tensor_values[i] = undef_value;
    } else if (weighted) {
      float s = 0.0f;
      for (int k = 0; k < 6; ++k) s += q.tensor_weights[k] * t[k];
      tensor_values[i] = s;
    } else {
      tensor_values[i] = magnitude(t, 6);
    }
  }
  return 1;
}

}  // namespace

int query_values_at_points(const float point[3], const PointQuery& q, float* scalar_values, float* vector_values,
                           float* tensor_values, ScalarRecord* scalar_records, VectorRecord* vector_records,
                           TensorRecord* tensor_records, int force, int walk, int nparts, const int* part_numbers,
                           int* part_number_out) {
  // The listed parts that exist, by slot (at most a table's worth); volume parts first.
  static std::array<int, MAXPART> slots;
  const int n = listed_slots(nparts, part_numbers, slots.data());
  for (int i = 0; i < n; ++i)
    if (PART* p = part_at(slots[static_cast<size_t>(i)]);
        p->structured_kind == 0 && (force || Geom_change == CONN_CHANGE))
      build_map(p, 0, 0);
  put_3D_parts_first(n, slots.data());
  query_location& loc = shared_location;
  locate_query_point(loc, point, n, slots.data(), force, walk, 0, false);
  return evaluate_query_point(loc, q, scalar_values, vector_values, tensor_values, scalar_records, vector_records,
                              tensor_records, part_number_out);
}

// ---- Many points on the pool ----
//
// Each point of a run starts from the location the point before left (the walk), so a run
// is a chain. The pool breaks it into chunks and guesses: each chunk searches its first
// point afresh and walks on from there. The location carried from point to point is only
// (found, part, element, type), since the weights follow from the element and the point.
// A serial pass then walks into each chunk from the true location the chunk before left;
// where it meets the location the guess carried, the rest of the chunk is what the chain
// gives, and the pass moves on (for the points of a smooth path, at the chunk's first
// point). A point on a shared face may be found in another element by the search than by
// the walk: then the pass redoes the chunk's points until the two agree again.
//
// What a point step writes outside its own slots must not depend on the order of the
// points: the neighbour maps and search records a step would build are built before the
// pool runs, and a planar part whose normal is not yet cached (its first 2-D point test
// keeps the normal of that element for the whole part) keeps the run serial until the
// chain has cached it.

namespace {

constexpr int kRunChunk = 1024;  // points a pool task takes at a time
constexpr int kRunRecheck = 64;  // serial points between two looks at whether the pool can take over

struct ChainLink {
  int found = 0, slot = -1, element = -1, type = -1;
  bool operator==(const ChainLink&) const = default;
};

ChainLink link_of(const query_location& l) { return {l.found, l.slot, l.element, l.type}; }
query_location location_of(const ChainLink& c) {
  query_location l;
  l.found = c.found;
  l.slot = c.slot;
  l.element = c.element;
  l.type = c.type;
  return l;
}

// The slots query_values_at_points searches for the listed part numbers, in its order
// (put_3D_parts_first's, without its work arrays, for the pool's tasks).
int ordered_slots(int nparts, const int* numbers, int* slots) {
  const int n = listed_slots(nparts, numbers, slots);
  std::stable_partition(slots, slots + n, volume_part);
  return n;
}

class QueryRun {
 public:
  QueryRun(const PointRun& r, const PointQuery& q, float* sv, float* vv, float* tv, int* parts)
      : r_(r), q_(q), sv_(sv), vv_(vv), tv_(tv), parts_(parts) {}

  int run() {
    if (!records_for(1)) {
      // Without records nothing is evaluated: every point is undefined.
      const query_location none;
      for (int i = 0; i < r_.count; ++i) {
        evaluate_query_point(none, q_, out_s(i), out_v(i), out_t(i), nullptr, nullptr, nullptr, nullptr);
        if (parts_ != nullptr) parts_[i] = 0;
      }
      return 0;
    }
    for (int i = 0; i < r_.count; ++i) {
      if (i > 0 && (i - 1) % kRunRecheck == 0 && r_.count - i >= 2 * kRunChunk && pool_ready() && run_on_pool(i)) break;
      serial_step(i);
    }
    return located_;
  }

 private:
  // Point i through query_values_at_points itself.
  void serial_step(int i) {
    int part = 0;
    const int force = r_.search_each || i == 0 ? 1 : 0;
    const int found = query_values_at_points(&r_.points[3 * static_cast<size_t>(i)], q_, out_s(i), out_v(i), out_t(i),
                                             records_s_[0].data(), records_v_[0].data(), records_t_[0].data(), force, 1,
                                             r_.nparts, numbers(i), &part);
    located_ += found;
    if (parts_ != nullptr) parts_[i] = found ? part : 0;
  }

  // Point i from location loc on work slot `work`, the parts readied: what a task runs.
  void pool_step(int i, query_location& loc, int force, int work, int* slot_buffer) {
    int n = shared_count_;
    const int* slots = shared_slots_.data();
    if (r_.part_stride != 0) {
      n = ordered_slots(r_.nparts, numbers(i), slot_buffer);
      slots = slot_buffer;
    }
    locate_query_point(loc, &r_.points[3 * static_cast<size_t>(i)], n, slots, force, 1, work, true);
    const size_t w = static_cast<size_t>(work);
    int part = 0;
    const int found = evaluate_query_point(loc, q_, out_s(i), out_v(i), out_t(i), records_s_[w].data(),
                                           records_v_[w].data(), records_t_[w].data(), &part);
    if (parts_ != nullptr) parts_[i] = found ? part : 0;
  }

  const int* numbers(int i) const { return r_.part_numbers + static_cast<size_t>(i) * r_.part_stride; }
  float* out_s(int i) const { return sv_ + static_cast<size_t>(i) * q_.nscalars; }
  float* out_v(int i) const { return vv_ + static_cast<size_t>(i) * q_.nvectors; }
  float* out_t(int i) const { return tv_ + static_cast<size_t>(i) * q_.ntensors; }

  // Interpolation records for `tasks` tasks. false when they cannot be had.
  bool records_for(int tasks) {
    if (static_cast<int>(records_s_.size()) >= tasks) return true;
    try {
      records_s_.assign(static_cast<size_t>(tasks), std::vector<ScalarRecord>(static_cast<size_t>(q_.nscalars) + 1));
      records_v_.assign(static_cast<size_t>(tasks), std::vector<VectorRecord>(static_cast<size_t>(q_.nvectors) + 1));
      records_t_.assign(static_cast<size_t>(tasks), std::vector<TensorRecord>(static_cast<size_t>(q_.ntensors) + 1));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // Whether the remaining points can go to the pool: every part a point lists (or a walk
  // may stand in) has the records and maps its steps would build, and no planar part
  // waits for its normal.
  bool pool_ready() {
    if (plat_pool_size() <= 1) return false;
    if (!parts_listed_ && !list_parts()) return false;
    const bool maps = r_.search_each || Geom_change == CONN_CHANGE;
    int skin = 0;
    if (init_search_parts(static_cast<int>(distinct_.size()), distinct_.data(), &skin, 0) < 0) return false;
    for (int s : distinct_) {
      PART* p = part_at(s);
      if (p == nullptr || !p->srchg) return false;
      if (maps && p->structured_kind == 0 && build_map(p, 0, 0) < 0) return false;
      if (part_normal_pending(p)) return false;
    }
    return true;
  }

  // The distinct slots of every point's list (the location a walk starts from lies in one
  // of them: a run's first point is searched afresh).
  bool list_parts() {
    try {
      std::vector<char> seen(MAXPART + 1, 0);
      const int points = r_.part_stride == 0 ? std::min(r_.count, 1) : r_.count;
      for (int i = 0; i < points; ++i)
        for (int k = 0; k < r_.nparts; ++k) {
          const int s = part_slot(numbers(i)[k]);
          if (s < 0 || s > MAXPART || seen[static_cast<size_t>(s)]) continue;
          seen[static_cast<size_t>(s)] = 1;
          distinct_.push_back(s);
        }
      shared_slots_.assign(MAXPART, 0);
      if (r_.part_stride == 0) shared_count_ = ordered_slots(r_.nparts, r_.part_numbers, shared_slots_.data());
    } catch (const std::bad_alloc&) {
      return false;
    }
    parts_listed_ = true;
    return true;
  }

  // Points from..count-1 on the pool. false (nothing done) when the work arrays cannot be had.
  bool run_on_pool(int from) {
    const int total = r_.count - from;
    const int chunks = (total + kRunChunk - 1) / kRunChunk;
    const int tasks = std::min(plat_pool_size(), chunks);
    std::vector<ChainLink> chain;
    std::vector<int> buffers;
    try {
      chain.resize(static_cast<size_t>(total));
      if (r_.part_stride != 0) buffers.resize(static_cast<size_t>(tasks) * MAXPART);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!records_for(tasks)) return false;
    auto chunk_end = [&](int c) { return std::min(r_.count, from + (c + 1) * kRunChunk); };
    std::atomic<int> next{0};
    plat_parallel_for(tasks, [&](int t) {
      int* buffer = buffers.empty() ? nullptr : buffers.data() + static_cast<size_t>(t) * MAXPART;
      for (int c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) {
        query_location loc;  // nothing remembered: the chunk's first point is searched afresh
        for (int i = from + c * kRunChunk; i < chunk_end(c); ++i) {
          pool_step(i, loc, r_.search_each || i == from + c * kRunChunk ? 1 : 0, t, buffer);
          chain[static_cast<size_t>(i - from)] = link_of(loc);
        }
      }
    });
    int* buffer = buffers.empty() ? nullptr : buffers.data();
    if (!r_.search_each) {
      // The join: each chunk walked into from the location the chunk before really left.
      for (int c = 0; c < chunks; ++c) {
        const int first = from + c * kRunChunk;
        query_location loc = c == 0 ? shared_location : location_of(chain[static_cast<size_t>(first - 1 - from)]);
        for (int i = first; i < chunk_end(c); ++i) {
          pool_step(i, loc, 0, 0, buffer);
          ChainLink& guessed = chain[static_cast<size_t>(i - from)];
          if (link_of(loc) == guessed) break;
          guessed = link_of(loc);
        }
      }
    }
    for (const ChainLink& l : chain) located_ += l.found;
    // The location left remembered is the last point's own, weights included.
    const int last = r_.count - 1;
    query_location loc = last == from ? shared_location : location_of(chain[static_cast<size_t>(last - 1 - from)]);
    pool_step(last, loc, r_.search_each, 0, buffer);
    shared_location = loc;
    return true;
  }

  const PointRun& r_;
  const PointQuery& q_;
  float *sv_, *vv_, *tv_;
  int* parts_;
  int located_ = 0;
  std::vector<std::vector<ScalarRecord>> records_s_;
  std::vector<std::vector<VectorRecord>> records_v_;
  std::vector<std::vector<TensorRecord>> records_t_;
  bool parts_listed_ = false;
  std::vector<int> distinct_;
  std::vector<int> shared_slots_;
  int shared_count_ = 0;
};

}  // namespace

int query_values_at_many_points(const PointRun& run, const PointQuery& q, float* scalar_values, float* vector_values,
                                float* tensor_values, int* part_numbers_out) {
  if (run.count <= 0 || run.points == nullptr) return 0;
  QueryRun r(run, q, scalar_values, vector_values, tensor_values, part_numbers_out);
  return r.run();
}

// ---- The value report ----

namespace {

void set_rows(ValueReport* r, int column, int first, int count, const float* v) {
  for (int i = 0; i < count; ++i) r->rows[first + i][column] = v[i];
}

// One column of the report: the variable's rows from the sampler, as the kind gives them.
void report_column(PART* p, int v, int flags, const Sampler& base, Sampler::Mode point_mode, ValueReport* r,
                   int column) {
  r->counts[column] = 0;
  for (int row = 0; row < VALUE_REPORT_ROWS; ++row) r->rows[row][column] = 0.0f;
  int location = -1;
  const FVAR* f = var_entry(v);
  if (v == -1 || f == nullptr || !var_on_part(p, v, &location)) return;
  if (f->type != SCALAR && f->type != VECTOR && f->type != TENSOR) return;
  Sampler s = base;
  if (!sampler_for(location, flags, point_mode, &s)) return;
  const int type = f->type;
  const int width = sampled_width(type);
  const bool companion = f->cplx_part == 1 || f->cplx_part == 2;
  const bool step_undefined = get_tspan_cur_step(v, 0) == undef_value;
  const int count = type == SCALAR ? (companion ? 3 : 1) : type == VECTOR ? (companion ? 10 : 4) : 6;
  float own[6];
  const int got = s.take(pvar_of(p->va, v), false, type, width, own);
  float all[VALUE_REPORT_ROWS];
  if (step_undefined || got == Sampler::kUndefined) {
    for (float& a : all) a = undef_value;
    set_rows(r, column, 0, count, all);
    r->counts[column] = count;
    return;
  }
  if (got == Sampler::kMissing) return;
  if (type == TENSOR || !companion) {
    set_rows(r, column, 0, width, own);
    if (type == VECTOR) r->rows[3][column] = magnitude(own, 3);
    r->counts[column] = count;
    return;
  }
  // A modulus or argument companion: the source's real and imaginary values first; a
  // source without values on the part gives undefined rows there.
  const FVAR* src = var_entry(f->cplx_src);
  const PVAR* spv = src != nullptr && src->type == type ? pvar_of(p->va, f->cplx_src) : nullptr;
  float re[3], im[3];
  if (s.take(spv, false, type, width, re) != Sampler::kHeld)
    for (float& a : re) a = undef_value;
  if (s.take(spv, true, type, width, im) != Sampler::kHeld)
    for (float& a : im) a = undef_value;
  set_rows(r, column, 0, width, re);
  set_rows(r, column, width, width, im);
  set_rows(r, column, 2 * width, width, own);
  if (type == VECTOR) r->rows[9][column] = magnitude(own, 3);
  r->counts[column] = count;
}

void report(PART* p, const Sampler& s, Sampler::Mode point_mode, int flags, int nvars, const int* vars,
            ValueReport* r) {
  const int n = nvars < VALUE_REPORT_COLUMNS ? nvars : VALUE_REPORT_COLUMNS;
  for (int c = 0; c < n; ++c) report_column(p, vars[c], flags, s, point_mode, r, c);
}

}  // namespace

void point_var_values(int slot, int element, int type, const double* w, int flags, int nvars, const int* vars,
                      ValueReport* r) {
  PART* p = part_at(slot);
  if (p == nullptr) return;
  const PointSampler ps(p, element, type, w, flags);
  report(p, ps.s, Sampler::WEIGHTED, flags, nvars, vars, r);
}

void node_var_values(int slot, int node, int nvars, const int* vars, ValueReport* r) {
  PART* p = part_at(slot);
  if (p == nullptr) return;
  Sampler s;
  s.node = node;
  report(p, s, Sampler::NODE, LOC_NODE, nvars, vars, r);
}

void elem_var_values(int slot, int element, int type, int nvars, const int* vars, ValueReport* r) {
  PART* p = part_at(slot);
  if (p == nullptr) return;
  Sampler s;
  s.etype = type;
  s.element = element;
  report(p, s, Sampler::ELEMENT, LOC_ELEM, nvars, vars, r);
}

void point_location_reset() {
  shared_location = query_location{};
  search_time = -1.0f;
}

}  // namespace varnix
