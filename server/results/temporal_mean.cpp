/*
 * Averages a variable over a span of time steps by moving the whole data set from step to step and
 * integrating the input's values between them. The handler checks the request, prepares the target
 * variable and its storage on the parts, runs the mean and then records a recipe. Values travel
 * through flat arrays: one walk reads the input and a matching walk writes the result, so position
 * alone ties a number to its node or element. A guard object brings the time and the input back to
 * the client's time however the mean ends.
 */
#include "server/results/temporal_mean.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "server/calculator/calc_frame.h"
#include "server/calculator/computed_order.h"
#include "server/calculator/dependency_lists.h"
#include "server/calculator/recipes.h"
#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/kernels/element_values.h"
#include "server/kernels/kernel_frame.h"
#include "server/results/results_update.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// The listed parts that exist and hold values of v, in list order.
std::vector<int> holding_slots(int count, const int* parts, int v) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) {
    const int slot = part_slot(parts[i]);
    int location = 0;
    if (const PART* p = part_at(slot); p != nullptr && var_on_part(p, v, &location)) out.push_back(slot);
  }
  return out;
}

// I's values in the gathering order, `width` floats each: per node the nodes in order,
// per element the types in code order and their elements in order.
void gather(const std::vector<int>& slots, int v, int width, std::vector<float>* out) {
  out->clear();
  const FVAR& f = *Vars[static_cast<size_t>(v)];
  for (int slot : slots) {
    const PART& p = *part_at(slot);
    const PVAR* pv = p.va[static_cast<size_t>(v)].get();
    if (f.vref == PER_NODE) {
      for (int n = 1; n <= p.nnode; ++n) {
        const size_t i = static_cast<size_t>(n);
        for (int k = 0; k < width; ++k) {
          // A node without stored values still adds undef_value, so the array's length depends
          // only on the mesh and the same position means the same node at the next step.
          float x = undef_value;
          if (pv != nullptr && pv->rn) {
            if (width == 1 && i < pv->rn->sca.size()) x = pv->rn->sca[i];
            if (width == 3 && i < pv->rn->vec.size()) x = pv->rn->vec[i][static_cast<size_t>(k)];
          }
          out->push_back(x);
        }
      }
      continue;
    }
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
      for (int e = 0; e < kernels::kernel_elem_count(p, t); ++e)
        for (int k = 0; k < width; ++k)
          out->push_back(
              parse_get_elem_var_value(slot, v, e, t, k, width == 1 ? ELEM_VALUE_SCALAR : ELEM_VALUE_VECTOR));
  }
}

// R's values in the same order: set(index, dst) writes value `index` into dst (width
// floats); the part's has-defined and has-undefined flags follow what was written.
template <class Set>
void scatter(const std::vector<int>& slots, int v, int width, Set set) {
  const FVAR& f = *Vars[static_cast<size_t>(v)];
  size_t z = 0;
  for (int slot : slots) {
    const PART& p = *part_at(slot);
    PVAR* pv = p.va[static_cast<size_t>(v)].get();
    auto put = [&](float* dst) {
      float scratch[3];
      // The index z advances even when there is nowhere to write, with scratch taking the value.
      // Skipping the call instead would shift each later value to the wrong node or element.
      const bool defined = set(z++, dst != nullptr ? dst : scratch);
      if (pv == nullptr) return;
      (defined ? pv->has_defined : pv->has_undefined) = 1;
    };
    // Both flags start at 0 and are raised value by value, so a part with one defined and one
    // undefined node ends with both set.
    if (pv != nullptr) pv->has_defined = pv->has_undefined = 0;
    if (f.vref == PER_NODE) {
      for (int n = 1; n <= p.nnode; ++n) {
        const size_t i = static_cast<size_t>(n);
        float* dst = nullptr;
        if (pv != nullptr && pv->rn) {
          if (width == 1 && i < pv->rn->sca.size()) dst = &pv->rn->sca[i];
          if (width == 3 && i < pv->rn->vec.size()) dst = pv->rn->vec[i].data();
        }
        put(dst);
      }
      continue;
    }
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      for (int e = 0; e < kernels::kernel_elem_count(p, t); ++e) {
        float* dst = nullptr;
        if (pv != nullptr && pv->re) {
          PVAR_ELEM_BLOCK& b = pv->re->type[static_cast<size_t>(t)];
          if (width == 1 && e < b.sca.rows && b.sca.cols > 0) dst = &b.sca[e][0];
          if (width == 3 && e < b.vec.rows && b.vec.cols > 0) dst = b.vec[e][0].data();
        }
        put(dst);
      }
    }
  }
}

// Brings the server back to the client's time, and what I depends on with it, on every
// way out of the mean (a failed update included). The status of that update, or 0.
class TimeGuard {
 public:
  TimeGuard(int result, const NeededList& needed, const ComputedOrder& list)
      : result_(result), needed_(needed), list_(list) {}
  ~TimeGuard() { restore(); }
  void changed() { changed_ = true; }
  int restore() {
    if (!changed_) return 0;
    // The mark is cleared before the update runs, so the destructor does not repeat a restore
    // already made by hand, even one that failed.
    changed_ = false;
    if (get_tspan_cur_time(result_, 0) == active_sim_time) return 0;
    set_active_time_backside(active_sim_time);
    std::fputs("\n", stdout);
    return update_some_results(needed_.count, needed_.ids, needed_.kinds, list_.count, &list_);
  }

 private:
  int result_;
  const NeededList& needed_;
  const ComputedOrder& list_;
  bool changed_ = false;
};

}  // namespace

int temp_mean(int count, const int* parts, int kind, int input, int result, int first, int last) {
  const FVAR* fr = var_entry(result);
  const TSET* T = get_var_tset(result, 0);
  // Steps index sim_times directly further down, so a set with fewer times than nsteps is refused
  // here.
  if (fr == nullptr || T == nullptr || T->nsteps < 1 || static_cast<int>(T->sim_times.size()) < T->nsteps) {
    VARNIX_ERROR_NAMED("temp_mean", ERR_INVALID_ARGUMENT, "No time set for the mean");
    return ERR_INVALID_ARGUMENT;
  }
  const bool may_undef = fr->any_undef != 0;
  const int L = T->nsteps - 1;
  // With 10 steps L is 9: a request for 2..20 becomes 2..9, which is n = 7 intervals, and 12..20
  // becomes 9..9, which is a plain copy.
  first = std::min(std::max(first, 0), L);
  if (last < first - 1) last = first;
  last = std::min(last, L);
  const int n = last - first;
  const int width = kind == 1 ? 3 : 1;
  const std::vector<int> slots = holding_slots(count, parts, input);

  auto list = new_computed_order_list();
  auto needed = std::make_unique<NeededList>();
  if (!list) return ERR_MEMORY;
  int nlist = 0;
  const int ids[] = {input}, kinds[] = {kind};
  build_dependency_list(0, 1, ids, kinds, list.get(), &nlist, needed.get());
  // The guard keeps references to both lists. Being declared after them it is destroyed first, so
  // its restore still finds them alive.
  TimeGuard guard(result, *needed, *list);
  auto go_to = [&](int step) {
    if (get_tspan_cur_step(result, 0) == static_cast<float>(step)) return 0;
    set_active_time_backside(T->sim_times[static_cast<size_t>(step)]);
    // Marked after the time has moved but before the update, so that a failed update is undone as
    // well.
    guard.changed();
    return update_some_results(needed->count, needed->ids, needed->kinds, list->count, list.get());
  };
  // The first component speaks for the whole value, so a vector counts as undefined when its x is.
  auto is_undef = [&](const float* x) { return x[0] == undef_value; };
  std::vector<float> lower, upper;

  if (n < 1) {
    if (const int r = go_to(first); r != 0) return r;
    gather(slots, input, width, &upper);
    scatter(slots, result, width, [&](size_t z, float* dst) {
      const float* x = &upper[z * static_cast<size_t>(width)];
      const bool undef = may_undef && is_undef(x);
      for (int k = 0; k < width; ++k) dst[k] = undef ? undef_value : x[k];
      return !undef;
    });
  } else {
    // Running sums per value: the integral and the time it covers.
    std::vector<double> sum;
    std::vector<double> covered;
    double total = 0.0;
    for (int X = first; X <= last; ++X) {
      if (const int r = go_to(X); r != 0) return r;
      // The previous step's values become the lower end of the interval, and gather then refills
      // upper from empty.
      lower.swap(upper);
      gather(slots, input, width, &upper);
      // The first step only supplies a lower end. The arrays are sized here because the number of
      // values is known only after a gather: sum has one entry per component, covered one per
      // value.
      if (X == first) {
        if (D1CALLOC(sum, upper.size(), "temp_mean") < 0 || D1CALLOC(covered, upper.size() / width, "temp_mean") < 0)
          return error_state != 0 ? error_state : ERR_MEMORY;
        continue;
      }
      const double dt =
          static_cast<double>(T->sim_times[static_cast<size_t>(X)]) - T->sim_times[static_cast<size_t>(X - 1)];
      total += dt;
      for (size_t z = 0; z < covered.size(); ++z) {
        const float* lo = &lower[z * static_cast<size_t>(width)];
        const float* up = &upper[z * static_cast<size_t>(width)];
        // An interval counts only when both ends are defined. With three steps and the middle one
        // undefined, both intervals drop out, covered stays 0 and the result is undefined.
        if (may_undef && (is_undef(lo) || is_undef(up))) continue;
        // For times 0, 1, 3 and values 2, 4, 8 the intervals add 3 and 12, and 15 over a covered
        // time of 3 gives 5. If the last value were undefined, the result would be 3 / 1 = 3.
        for (int k = 0; k < width; ++k)
          sum[z * static_cast<size_t>(width) + static_cast<size_t>(k)] +=
              (static_cast<double>(up[k]) + lo[k]) * 0.5 * dt;
        covered[z] += dt;
      }
    }
    scatter(slots, result, width, [&](size_t z, float* dst) {
      // Where undefined values may occur, each value is divided by its own covered time, not by
      // the full span, so gaps do not pull the mean towards 0.
      const double time = may_undef ? covered[z] : total;
      for (int k = 0; k < width; ++k)
        dst[k] = time != 0.0 ? static_cast<float>(sum[z * static_cast<size_t>(width) + static_cast<size_t>(k)] / time)
                             : undef_value;
      return time != 0.0;
    });
  }
  // Restoring here, not in the destructor, lets a failed return to the client's time reach the
  // caller.
  if (const int r = guard.restore(); r != 0) return r;
  return error_state;
}

void compute_temporal_mean() {
  const int link = client_connection;
  int n = 0;
  if (ccrint(link, 1, &n) < 0) return;
  std::vector<int> list;
  if (n < 0 || n > MAXPART || D1CALLOC(list, static_cast<size_t>(n), "compute_temporal_mean") < 0) {
    if (n < 0 || n > MAXPART)
      report_errorf("compute_temporal_mean", __FILE__, __LINE__, ERR_INVALID_ARGUMENT, "Invalid part count %d", n);
    ccsint(link, -1);
    return;
  }
  // Values of different steps are added by position, which needs the same nodes and elements at
  // every step.
  if (Geom_change == CONN_CHANGE) {
    report_warning("compute_temporal_mean", __FILE__, __LINE__, "Problem No temporal mean with changing connectivity");
    ccsint(link, -1);
    return;
  }
  ccsint(link, 1);
  int got = 0;
  // A list longer than announced is read and dropped; the command goes on without parts.
  if (ccriar(link, 1, list.data(), n, &got) != 0 || got < 0 || got > n) got = 0;
  drop_measured_parts(&got, list.data());
  // The list is cut to the count that remains, because the loop over the parts below walks the
  // whole vector.
  list.resize(static_cast<size_t>(got));
  int kind = 0, input = 0;
  if (ccrint(link, 1, &kind) < 0 || ccrint(link, 1, &input) < 0) return;
  const FVAR* fi = input >= 1 && input < MAX_MAXVARS ? var_entry(input) : nullptr;
  // A kind the command makes no variable for, or an input of another type, is refused too.
  if (fi == nullptr || !fi->defined || !fi->active || (kind != 0 && kind != 1) || fi->type != kind) {
    ccsint(link, -1);
    return;
  }
  ccsint(link, 1);
  calc::Request rq;
  rq.handler = "compute_temporal_mean";
  int first = 0, last = 0;
  if (!calc::receive_int(&first) || !calc::receive_int(&last) || !calc::receive_name(rq) ||
      !calc::receive_int(&rq.target))
    return;
  int R = rq.target;
  if (R == -1) {
    R = vars_new_slot(0, 0);
    // R also indexes How_NCV_var further down, hence the limit of MAX_RECIPES.
    if (R < 0 || R >= MAX_RECIPES) return calc::send_final(-1);
    FVAR& f = *Vars[static_cast<size_t>(R)];
    f.type = kind;
    f.defined = 1;
    f.active = 1;
    f.origin = ORIGIN_COMPUTED;
    // The reading walk follows the input's location and the writing walk follows R's, so the two
    // must agree for positions to match.
    f.vref = fi->vref;
    f.any_undef = fi->any_undef;
    f.modl.tset = fi->modl.tset & 0x1FFu;
    // The counters rise only for a new slot; a reused target leaves them alone.
    if (kind == 0) ++Vsum.numcmpsca, ++Vsum.numactsca;
    else ++Vsum.numcmpvec, ++Vsum.numactvec;
  } else {
    const FVAR* ft = R >= 1 && R < MAX_RECIPES ? var_entry(R) : nullptr;
    if (ft == nullptr || !ft->defined || ft->type != kind) return calc::send_final(-1);
  }
  const uint32_t location = Vars[static_cast<size_t>(R)]->vref;
  for (int number : list) {
    const int slot = part_slot(number);
    if (slot >= 0 && inpvar_alloc(slot, 0, R, static_cast<int>(location), 0) < 0) return calc::send_final(-1);
  }
  forget_special_part_var(R);
  computed_order_add(kind, R);
  if (rq.target == -1 && temp_mean(got, list.data(), kind, input, R, first, last) != 0) return calc::send_final(-1);
  // A reference to the table's slot, so the recipe that alloc_compute_recipe puts there is seen
  // through it. A reused target keeps its recipe object, and the fields below are overwritten.
  auto& entry = How_NCV_var[static_cast<size_t>(R)];
  if (!entry && alloc_compute_recipe(R, kind) < 0) return calc::send_final(-1);
  compute_recipe& r = *entry;
  r.compute_type = 15;
  r.inputs.fill(-1);
  // A scalar input goes into place 0 and a vector into place 3; the other places stay -1.
  r.inputs[kind == 0 ? 0 : 3] = input;
  // The steps are stored as the client sent them, since temp_mean clamps only its own copies.
  r.first_step = first;
  r.last_step = last;
  r.part_count = got;
  // The list is moved out, so this must stay after its last use as an argument of temp_mean.
  r.part_list = std::move(list);
  calc::store_name(rq, R);
  calc::send_final(1);
}

}  // namespace varnix
