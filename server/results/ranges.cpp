#include "server/results/ranges.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "server/calculator/computed_order.h"
#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/results/part_download.h"
#include "server/results/results_update.h"
#include "server/results/time_visits.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/pvar_cells.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// A range of `width` values, empty until its first defined value.
struct Range {
  int width;
  bool empty = true;
  float lo[4] = {}, hi[4] = {};
  explicit Range(int w) : width(w) {}
  void add(const float* v) {
    for (int k = 0; k < width; ++k) {
      if (empty || v[k] < lo[k]) lo[k] = v[k];
      if (empty || v[k] > hi[k]) hi[k] = v[k];
    }
    empty = false;
  }
};

// One value as the range counts it: a scalar, or a vector's components and magnitude.
// false for an undefined one (tested only when `checked`).
bool counted(const float* cell, int type, bool checked, float* out) {
  if (checked && cell[0] == undef_value) return false;
  if (type != VECTOR) {
    out[0] = cell[0];
    return true;
  }
  for (int k = 0; k < 3; ++k) out[k] = cell[k];
  out[3] = std::sqrt(cell[0] * cell[0] + cell[1] * cell[1] + cell[2] * cell[2]);
  return true;
}

// Folds the values of variable v (of `type`) on every part that holds them, in slot order.
void scan(int v, int type, Range* range) {
  const FVAR* f = var_entry(v);
  if (f == nullptr || f->type != type) return;
  for (int s = 0; s < part_count; ++s) {
    const PART* p = part_at(s);
    int location = -1;
    if (p == nullptr || !var_on_part(p, v, &location)) continue;
    int has_undefined = 0, has_defined = 0;
    pvar_undef_status(s, v, &has_undefined, &has_defined);
    if (!has_defined) continue;
    const PVAR& pv = *p->va[static_cast<size_t>(v)];
    const bool blanked = p->structured_kind == 2 && p->iblank;
    // Values known to hold no undefined entry are taken without the test.
    const bool checked = blanked || has_undefined || f->any_undef;
    float value[4] = {};
    if (location == PER_NODE) {
      const bool select = blanked && p->iblank_select != 2;
      for (int n = 1; n <= p->nnode; ++n) {
        if (select && (static_cast<size_t>(n) >= p->iblank->size() ||
                       (*p->iblank)[static_cast<size_t>(n)].value != p->iblank_select))
          continue;
        const float* cell = pvar_node_cell(pv.rn.get(), type, n);
        if (cell != nullptr && counted(cell, type, checked, value)) range->add(value);
      }
    } else if (location == PER_ELEM) {
      for (int t = 0; t <= HEXA20; ++t) {
        const int count = p->structured_kind != 0 && t == p->cell_type ? p->num_cells : p->num_elems[t];
        for (int e = 0; e < count; ++e) {
          if (blanked && t == p->cell_type &&
              (static_cast<size_t>(e) >= p->iblank->size() ||
               ((*p->iblank)[static_cast<size_t>(e)].cell_code & 3u) == 0))
            continue;
          const float* cell = pvar_elem_cell(pv.re.get(), type, t, e);
          if (cell != nullptr && counted(cell, type, checked, value)) range->add(value);
        }
      }
    }
  }
}

// The range passed in as a Range (start clear), or an empty one.
Range resume(int width, int start, const float* lo_hi) {
  Range r(width);
  if (start || lo_hi[0] == undef_value) return r;
  for (int k = 0; k < width; ++k) r.lo[k] = lo_hi[2 * k], r.hi[k] = lo_hi[2 * k + 1];
  r.empty = false;
  return r;
}

void finish(const Range& r, float* lo_hi) {
  for (int k = 0; k < r.width; ++k) {
    lo_hi[2 * k] = r.empty ? undef_value : r.lo[k];
    lo_hi[2 * k + 1] = r.empty ? undef_value : r.hi[k];
  }
}

}  // namespace

void scalar_minmax_scan(int variable, int start, float* min, float* max) {
  float lo_hi[2] = {*min, *max};
  Range r = resume(1, start, lo_hi);
  scan(variable, SCALAR, &r);
  finish(r, lo_hi);
  *min = lo_hi[0];
  *max = lo_hi[1];
}

void vector_minmax_scan(int variable, int start, float range[8]) {
  Range r = resume(4, start, range);
  scan(variable, VECTOR, &r);
  finish(r, range);
}

void scalar_minmax() {
  int v = -1;
  ccrint(client_connection, 1, &v);
  float lo = 0, hi = 0;
  scalar_minmax_scan(v, 1, &lo, &hi);
  ccsflt(client_connection, lo);
  ccsflt(client_connection, hi);
}

void vector_minmax() {
  int v = -1;
  ccrint(client_connection, 1, &v);
  float r[8];
  vector_minmax_scan(v, 1, r);
  for (float x : r) ccsflt(client_connection, x);
}

void part_minmax() {
  int number = -1;
  ccrint(client_connection, 1, &number);
  const int slot = part_slot(number);
  if (part_at(slot) == nullptr) {
    ccsint(client_connection, 1);
    return;
  }
  float ext[6];
  part_extents(slot, ext);
  ccsint(client_connection, 0);
  ccsint(client_connection, part_at(slot)->nnode);
  for (float x : ext) ccsflt(client_connection, x);
}

namespace {

// The per-entry answer of "minm_many" and "minm_range": a not-found flag, a node count and
// the extents of each requested part. Every entry is answered; only the first MAXPART can
// name a part of the table, so only those are kept: the entries past them are read and
// dropped, and answered as not found without a table sized by their count.
struct PartTable {
  int count = 0;
  int kept = 0;       // entries held in the tables: at most MAXPART
  bool room = false;  // the arrays could be had
  bool ok = false;    // the client's list was as announced
  Array1<int> numbers, flags, nodes;
  Array1<float> ext;       // six rows of kept: x min, x max, y min, y max, z min, z max
  std::vector<char> seen;  // a part had nodes at some step

  // Reads n and the n part numbers.
  void receive(int link, const char* who) {
    int n = 0;
    ccrint(link, 1, &n);
    count = n > 0 ? n : 0;
    kept = std::min(count, MAXPART);
    const size_t c = static_cast<size_t>(kept);
    room = D1CALLOC(numbers, c, who) >= 0 && D1CALLOC(flags, c, who) >= 0 && D1CALLOC(nodes, c, who) >= 0 &&
           D1CALLOC(ext, c * 6, who) >= 0;
    try {
      if (room) seen.assign(c, 0);
    } catch (const std::bad_alloc&) {
      room = false;
    }
    int got = 0;
    ok = ccriar_prefix(link, 1, room ? numbers.data() : nullptr, room ? kept : 0, &got) == 0 && got == n && room;
    for (int& f : flags) f = 1;
  }
  int slot_of_entry(int i) const { return ok && i < kept ? part_slot(numbers[static_cast<size_t>(i)]) : -1; }
  // One step's state of every entry: found or not, its nodes, and its extents folded in
  // (over the steps at which the part has nodes).
  void fold_current() {
    for (int i = 0; i < kept; ++i) {
      const int slot = slot_of_entry(i);
      const PART* p = part_at(slot);
      flags[static_cast<size_t>(i)] = p == nullptr ? 1 : 0;
      if (p == nullptr) continue;
      nodes[static_cast<size_t>(i)] = p->nnode;
      if (p->nnode <= 0) continue;
      float e[6];
      part_extents(slot, e);
      for (int a = 0; a < 6; ++a) {
        float& x = ext[static_cast<size_t>(a) * kept + i];
        if (!seen[static_cast<size_t>(i)] || (a % 2 == 0 ? e[a] < x : e[a] > x)) x = e[a];
      }
      seen[static_cast<size_t>(i)] = 1;
    }
  }
  void set_all_not_found() {
    for (int& f : flags) f = 1;
  }
  void send(int link) const {
    if (!room) {
      ccsiar_repeat(link, 1, count);
      ccsiar_repeat(link, 0, count);
      for (int a = 0; a < 6; ++a) ccsfar_repeat(link, 0.0f, count);
      return;
    }
    ccsiar_padded(link, flags.data(), kept, 1, count);
    ccsiar_padded(link, nodes.data(), kept, 0, count);
    for (int a = 0; a < 6; ++a) ccsfar_padded(link, ext.data() + static_cast<size_t>(a) * kept, kept, 0.0f, count);
  }
};

// A variable range's request: the variable, the first and the last step.
void receive_range_request(int link, int* v, int* first, int* last) {
  ccrint(link, 1, v);
  ccrint(link, 1, first);
  ccrint(link, 1, last);
}

}  // namespace

void part_minmax_many() {
  PartTable table;
  table.receive(client_connection, "part_minmax_many");
  if (table.room) table.fold_current();
  table.send(client_connection);
}

void scalar_minmax_range() {
  const int link = client_connection;
  int v = -1, first = 0, last = -1;
  receive_range_request(link, &v, &first, &last);
  float lo = undef_value, hi = undef_value;
  if (part_count > 0) scalar_minmax_scan(v, 1, &lo, &hi);
  variable_range_over_steps(
      v, SCALAR, first, last, "scalar_minmax_range", "updating some results from the sim-time array",
      "updating some results from the saved time", [&](int) { scalar_minmax_scan(v, 0, &lo, &hi); });
  ccsflt(link, lo);
  ccsflt(link, hi);
}

void vector_minmax_range() {
  const int link = client_connection;
  int v = -1, first = 0, last = -1;
  receive_range_request(link, &v, &first, &last);
  float r[8];
  for (float& x : r) x = undef_value;
  if (part_count > 0) vector_minmax_scan(v, 1, r);
  variable_range_over_steps(v, VECTOR, first, last, "vector_minmax_range", "update results from a tset sim-time array",
                            "update results from the saved time", [&](int) { vector_minmax_scan(v, 0, r); });
  for (float x : r) ccsflt(link, x);
}

void part_minmax_all_range() {
  const int link = client_connection;
  PartTable table;
  table.receive(link, "part_minmax_all_range");
  int first = 0, last = -1;
  ccrint(link, 1, &first);
  ccrint(link, 1, &last);
  if (!table.room) {
    table.send(link);
    return;
  }
  const TSET* set = tset_of(geom_tset_ids[0]);
  bool changed = false;
  if (!clamp_steps(set, &first, &last)) {
    // No step in the range: the parts as they are now.
    table.fold_current();
  } else {
    for (int step = first; step <= last; ++step) {
      const float t = set->sim_times[static_cast<size_t>(step)];
      if (t != get_tspan_cur_time(0, 0)) {
        set_active_time_backside(t);
        changed = true;
        if (changing_geometry() != 0) {
          table.set_all_not_found();
          break;
        }
      }
      table.fold_current();
    }
  }
  if (changed) {
    set_active_time_backside(active_sim_time);
    std::printf("\n");
    if (changing_geometry() != 0)
      report_error("part_minmax_all_range", __FILE__, __LINE__, error_state, "changing geometry back to saved time");
  }
  table.send(link);
}

}  // namespace varnix
