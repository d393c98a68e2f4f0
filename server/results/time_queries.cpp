#include "server/results/time_queries.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/kernels/element_values.h"
#include "server/native/data_files.h"
#include "server/native/reader_families.h"
#include "server/native/step_files.h"
#include "server/results/fft_amplitudes.h"
#include "server/results/id_lookup.h"
#include "server/results/point_location.h"
#include "server/results/query_wire.h"
#include "server/results/time_visits.h"
#include "server/results/values_at_time.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/pvar_cells.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

// Each query reads its whole request first, so the link stays in step whatever it finds;
// then it finds what it asks about, chooses where the values come from (the data files at
// each time, or the data set moved to each time), builds its series and replies, and last
// puts the data set back at the time of the last "active time".

namespace varnix {

namespace {

// ---- Requests -------------------------------------------------------------------------

// A part list of at most MAXPART numbers.
struct PartList {
  std::array<int, MAXPART> numbers{};
  int count = 0;
  bool ok = false;
  void receive(int link) { ok = receive_counted_list(link, numbers.data(), MAXPART, &count, true); }
  // The candidates in order: the listed numbers that have a part, else every part slot.
  std::vector<int> candidate_slots() const {
    std::vector<int> slots;
    if (count == 0) {
      for (int s = 0; s < part_count; ++s) slots.push_back(s);
    } else {
      for (int i = 0; i < count; ++i)
        if (const int s = part_slot(numbers[static_cast<size_t>(i)]); part_at(s) != nullptr) slots.push_back(s);
    }
    return slots;
  }
};

// The client's times: their count, then the array (held to MAX_QUERY_TIMES).
struct TimeList {
  std::vector<float> t;
  bool ok = false;
  void receive(int link) {
    int n = 0;
    ccrint(link, 1, &n);
    const int room = n > 0 && n <= MAX_QUERY_TIMES ? n : 0;
    if (room > 0 && D1CALLOC(t, static_cast<size_t>(room), "query_node:tf_values") < 0) {
      float none = 0.0f;
      int got = 0;
      ccrfar(link, 1, &none, 0, &got);
      return;
    }
    int got = 0;
    ok = ccrfar(link, 1, t.data(), room, &got) == 0 && got > 0;
    t.resize(ok ? static_cast<size_t>(got) : 0);
  }
  int size() const { return static_cast<int>(t.size()); }
};

// The query's objects for its update list: the variable, then the created parts listed.
QueryUpdates updates_of(int v, const PartList* parts) {
  std::vector<int> ids{v}, kinds{var_entry(v) != nullptr ? var_entry(v)->type : SCALAR};
  if (parts != nullptr) {
    for (int i = 0; i < parts->count; ++i) {
      const int number = parts->numbers[static_cast<size_t>(i)];
      const PART* p = part_at(part_slot(number));
      if (p == nullptr || p->part_type == part_type_code::MODEL || p->part_type == part_type_code::MEASURED) continue;
      ids.push_back(number);
      kinds.push_back(-3);
    }
  }
  return QueryUpdates(static_cast<int>(ids.size()), ids.data(), kinds.data());
}

// ---- Values from loaded data ---------------------------------------------------------------

// One value as the queries form it: a scalar, or a vector's magnitude (direction 0, 0, 0)
// or dot product; undefined when the first component is; 0 for any other type.
float project(const float* cell, int type, const float d[3]) {
  if (cell == nullptr || cell[0] == undef_value) return undef_value;
  if (type == SCALAR) return cell[0];
  if (type != VECTOR) return 0.0f;
  if (d[0] == 0.0f && d[1] == 0.0f && d[2] == 0.0f)
    return std::sqrt(cell[0] * cell[0] + cell[1] * cell[1] + cell[2] * cell[2]);
  return d[0] * cell[0] + d[1] * cell[1] + d[2] * cell[2];
}

float loaded_node_value(int slot, int node, int v, const float d[3]) {
  const FVAR* f = var_entry(v);
  const PART* p = part_at(slot);
  if (f == nullptr || p == nullptr) return undef_value;
  if (f->type != SCALAR && f->type != VECTOR) return 0.0f;
  const PVAR* pv = pvar_of(p->va, v);
  return project(pv != nullptr ? pvar_node_cell(pv->rn.get(), f->type, node) : nullptr, f->type, d);
}

float loaded_elem_value(int slot, int type, int element, int v, const float d[3]) {
  const FVAR* f = var_entry(v);
  const PART* p = part_at(slot);
  if (f == nullptr || p == nullptr) return undef_value;
  if (f->type != SCALAR && f->type != VECTOR) return 0.0f;
  const PVAR* pv = pvar_of(p->va, v);
  return project(pv != nullptr ? pvar_elem_cell(pv->re.get(), f->type, type, element) : nullptr, f->type, d);
}

// A variable whose values must come from the data set moved to each time (any type
// listed): a computed one, or one that may hold undefined values.
bool derived_or_patchy(const FVAR* f, bool tensors) {
  if (f == nullptr) return true;
  const bool typed = f->type == SCALAR || f->type == VECTOR || (tensors && f->type == TENSOR);
  return typed && ((f->origin & ORIGIN_COMPUTED) != 0 || f->any_undef != 0);
}

// ---- Replies ----------------------------------------------------------------------------

// The series of a query, or with the spectrum option its magnitudes, under the times or
// the frequencies.
struct Series {
  std::vector<float> times;  // the reply's row 0
  int spectrum = 0;
  int nf = 0;
  std::vector<float> frequencies;
  // The series of the client's times: the spectrum check and frequencies, and the values
  // array (when asked for) of one value per time. false after the reply that ends the
  // command (-1: a time without a step; 0: no room).
  bool begin(int link, const TimeList& list, int option, int v, int side, const char* who, std::vector<float>* values) {
    times = list.t;
    spectrum = option;
    if (!prepare(link, v, side)) return false;
    if (values != nullptr && D1CALLOC(*values, times.size(), who) < 0) {
      ccsint(link, 0);
      return false;
    }
    return true;
  }
  bool prepare(int link, int v, int side) {
    if (spectrum != 1) return true;
    if (!spectrum_times_defined(v, side, times.data(), static_cast<int>(times.size()))) {
      ccsint(link, -1);
      return false;
    }
    const float dt = times.size() > 1 ? times[1] - times[0] : 0.0f;
    if (fft_frequencies(static_cast<int>(times.size()), dt, &nf, &frequencies) < 0) {
      ccsint(link, 0);
      return false;
    }
    return true;
  }
  int count() const { return spectrum == 1 ? nf : static_cast<int>(times.size()); }
  const float* row0() const { return spectrum == 1 ? frequencies.data() : times.data(); }
  // The reply of a node or element history: -1 after a time without a step, else the
  // series under the part's number.
  void reply(int link, int number, bool undefined_time, std::vector<float>* values) const {
    if (undefined_time) {
      ccsint(link, -1);
    } else if (!shape(values)) {
      ccsint(link, 0);
    } else {
      ccsint(link, 1);
      ccsint(link, count());
      ccsint(link, number);
      ccsfar(link, row0(), count());
      ccsfar(link, values->data(), count());
    }
  }
  // The values, or their magnitudes; false when the work array cannot be had.
  bool shape(std::vector<float>* values) const {
    if (spectrum != 1) return true;
    std::vector<float> m;
    if (D1CALLOC(m, static_cast<size_t>(nf), "query_node:fvalues") < 0) return false;
    if (fft_magnitudes(static_cast<int>(values->size()), values->data(), m.data()) < 0) return false;
    values->swap(m);
    return true;
  }
};

// ---- "node query" ---------------------------------------------------------------------------

// The node a query follows: its part number, part node and file node.
struct QueryNode {
  int number = -1;
  int node = -1;
  int fnode = -1;
  int side = 0;
};

// The node by i, j, k or by id in the part in the slot; false when the part does not hold
// it (or holds it outside the file).
bool node_in_part(int slot, int mode, int id, const int ijk[3], QueryNode* q) {
  const PART* p = part_at(slot);
  if (p == nullptr) return false;
  int node = -1;
  if (mode == 0) {
    node = block_ijk_to_node(slot, ijk[0], ijk[1], ijk[2]);
  } else {
    int s = slot, found = -1;
    find_node_by_id(id, &s, &node, &found);
    if (!found) node = -1;
  }
  if (node < 1) return false;
  const int fnode = part_file_node(slot, node);
  if (fnode == -1) return false;
  q->number = p->gui_part_num;
  q->node = node;
  q->fnode = fnode;
  q->side = p->part_type == part_type_code::MEASURED ? 1 : 0;
  return true;
}

// Where a node query's values come from: the data set moved to each time (true) or the
// files.
bool node_query_steps(const FVAR* f, const QueryNode& q) {
  if (derived_or_patchy(f, false) || no_io_flag) return true;
  if (q.side == 0 && Geom_change == CONN_CHANGE) return true;
  if (q.side == 1 && Meas_change != 0) return true;
  // A family without a single-value read has only the loaded values to give.
  if (q.side == 0 && loaded_family().node_value == nullptr) return true;
  return false;
}

}  // namespace

void query_node() {
  const int link = client_connection;
  int id = 0, ijk[3] = {0, 0, 0}, mode = 0, spectrum = 0, v = -1;
  ccrint(link, 1, &id);
  for (int& x : ijk) ccrint(link, 1, &x);
  ccrint(link, 1, &mode);
  ccrint(link, 1, &spectrum);
  PartList parts;
  parts.receive(link);
  ccrint(link, 1, &v);
  TimeList times;
  times.receive(link);
  float d[3] = {0, 0, 0};
  for (float& x : d) ccrflt(link, 1, &x);

  // The node: the first candidate that holds it decides.
  QueryNode q;
  bool found = false, unstructured_in_ijk = false;
  if (parts.ok) {
    for (int slot : parts.candidate_slots()) {
      if (mode == 0 && part_at(slot)->structured_kind == 0) {
        unstructured_in_ijk = true;
        continue;
      }
      if ((found = node_in_part(slot, mode, id, ijk, &q))) break;
    }
  }
  if (unstructured_in_ijk) ccsint(link, -999);
  const FVAR* f = var_entry(v);
  if (!found || !times.ok || f == nullptr) {
    ccsint(link, 0);
    return;
  }

  Series series;
  std::vector<float> values;
  if (!series.begin(link, times, spectrum, v, q.side, "query_node:values", &values)) return;

  QueryUpdates updates = updates_of(v, &parts);
  TimeVisits visits{updates, v, q.side, "query_node"};
  const bool steps = node_query_steps(f, q);
  bool read_model_files = false, undefined_time = false;
  for (size_t i = 0; i < times.t.size() && !undefined_time; ++i) {
    const float t = times.t[i];
    float& value = values[i];
    const int slot = part_slot(q.number);
    if (t == get_tspan_cur_time(v, q.side)) {
      value = loaded_node_value(slot, q.node, v, d);
    } else if (steps) {
      if (!visits.visit(t, "updating some results from changed interval time")) {
        value = undef_value;
        continue;
      }
      // The node is found again where the geometry was read anew.
      const int now = part_slot(q.number);
      if ((q.side == 0 && Geom_change == CONN_CHANGE) || (q.side == 1 && Meas_change != 0)) {
        QueryNode again = q;
        if (!node_in_part(now, mode, id, ijk, &again)) {
          if (q.side == 0) std::fputs("Query node not found, setting value to 0.0\n", stderr);
          value = undef_value;
          continue;
        }
        q = again;
      }
      value = loaded_node_value(now, q.node, v, d);
    } else {
      const int r = q.side == 1 ? grab_meas_node_value(q.fnode, v, d[0], d[1], d[2], t, &value)
                                : grab_node_value(slot, q.node, v, 0, d[0], d[1], d[2], t, &value);
      read_model_files = read_model_files || q.side == 0;
      undefined_time = r == undef_step;
    }
  }
  if (read_model_files) close_query_files();
  series.reply(link, q.number, undefined_time, &values);
  visits.come_back("updating some results from saved time");
}

// ---- "query elem over time" -----------------------------------------------------------------

void query_elem_over_time() {
  const int link = client_connection;
  PartList parts;
  parts.receive(link);
  int id = 0, spectrum = 0, v = -1;
  ccrint(link, 1, &id);
  TimeList times;
  times.receive(link);
  ccrint(link, 1, &spectrum);
  ccrint(link, 1, &v);
  float d[3] = {0, 0, 0};
  const bool direction_ok = receive_exact_floats(link, d, 3);

  int number = -1, type = -1, element = -1;
  if (parts.ok) {
    for (int slot : parts.candidate_slots()) {
      int s = slot, found = -1;
      find_element_by_id(id, &s, &type, &element, &found);
      if (found) {
        number = part_at(slot)->gui_part_num;
        break;
      }
    }
  }
  const FVAR* f = var_entry(v);
  if (number < 0 || !times.ok || !direction_ok || f == nullptr) {
    ccsint(link, 0);
    return;
  }
  Series series;
  std::vector<float> values;
  if (!series.begin(link, times, spectrum, v, 0, "query_elem_over_time", &values)) return;
  QueryUpdates updates = updates_of(v, &parts);
  TimeVisits visits{updates, v, 0, "query_elem_over_time"};
  const bool steps =
      derived_or_patchy(f, true) || no_io_flag || Geom_change == CONN_CHANGE || loaded_family().elem_value == nullptr;
  bool undefined_time = false;
  for (size_t i = 0; i < times.t.size() && !undefined_time; ++i) {
    const float t = times.t[i];
    float& value = values[i];
    if (t == get_tspan_cur_time(v, 0)) {
      value = loaded_elem_value(part_slot(number), type, element, v, d);
    } else if (steps) {
      if (!visits.visit(t, "updating some results from changed interval time")) {
        value = undef_value;
        continue;
      }
      if (Geom_change == CONN_CHANGE) {
        int s = part_slot(number), found = -1;
        find_element_by_id(id, &s, &type, &element, &found);
        if (!found) {
          value = undef_value;
          continue;
        }
      }
      value = loaded_elem_value(part_slot(number), type, element, v, d);
    } else {
      undefined_time = grab_elem_value(part_slot(number), type, element, v, 0, 0, d, t, &value) == undef_step;
    }
  }
  series.reply(link, number, undefined_time, &values);
  visits.come_back("updating some results from changed interval time");
}

// ---- "query variable" ---------------------------------------------------------------------

bool part_extremes(int part_number, int type, int v, const float d[3], float* min, float* max, int* min_id,
                   int* max_id) {
  *min = *max = undef_value;
  *min_id = *max_id = 0;
  const int slot = part_slot(part_number);
  const PART* p = part_at(slot);
  FVAR* f = var_entry(v);
  if (p == nullptr || f == nullptr) return false;
  if (type == CONSTANT) {
    const FVIN* vin = f->side((f->origin & ORIGIN_MEASURED) && !(f->origin & ORIGIN_MODEL) ? 1 : 0).r.get();
    if (vin == nullptr) return false;
    *min = *max = vin->vc_val;
    return true;
  }
  int location = -1;
  var_location(v, &location);
  if (location != PER_NODE && location != PER_ELEM) return false;
  const PVAR* pv = var_on_part(p, v, &location) ? pvar_of(p->va, v) : nullptr;
  if (pv == nullptr || (type != SCALAR && type != VECTOR)) return true;
  bool any = false;
  auto fold = [&](float x, int id) {
    if (x == undef_value) return;
    if (!any || x < *min) *min = x, *min_id = id;
    if (!any || x > *max) *max = x, *max_id = id;
    any = true;
  };
  if (location == PER_NODE) {
    const bool ids = node_ids_in_use() && p->nodeid.size() > static_cast<size_t>(p->nnode);
    const bool select = p->structured_kind == 2 && p->iblank && p->iblank_select != 2;
    for (int n = 1; n <= p->nnode; ++n) {
      if (select && (static_cast<size_t>(n) >= p->iblank->size() ||
                     (*p->iblank)[static_cast<size_t>(n)].value != p->iblank_select))
        continue;
      fold(project(pvar_node_cell(pv->rn.get(), type, n), type, d), ids ? p->nodeid[static_cast<size_t>(n)] : 0);
    }
  } else {
    for (int t = 0; t <= HEXA20; ++t) {
      const auto& eids = p->eleid[static_cast<size_t>(t)];
      const bool ids = element_ids_in_use() && eids.size() >= static_cast<size_t>(p->num_elems[t]);
      for (int e = 0; e < p->num_elems[t]; ++e) {
        float c[3] = {0, 0, 0};
        for (int k = 0; k < (type == VECTOR ? 3 : 1); ++k)
          c[k] = parse_get_elem_var_value(slot, v, e, t, k, type == VECTOR ? ELEM_VALUE_VECTOR : ELEM_VALUE_SCALAR);
        fold(project(c, type, d), ids ? eids[static_cast<size_t>(e)] : 0);
      }
    }
  }
  return true;
}

namespace {

// The series times of "query variable": count evenly spaced times between the first and
// the last received time, held to the variable's simulation times on the side.
std::vector<float> spaced_times(const std::vector<float>& received, int v, int side) {
  const TSET* set = get_var_tset(v, side);
  float first = received.front(), last = received.back();
  if (set != nullptr && set->nsteps > 0 && !set->sim_times.empty()) {
    const size_t top = static_cast<size_t>(std::min<int>(set->nsteps, static_cast<int>(set->sim_times.size()))) - 1;
    const float lo = set->sim_times[0], hi = set->sim_times[top];
    first = std::min(std::max(first, lo), hi);
    last = std::min(std::max(last, first), hi);
  }
  const int n = static_cast<int>(received.size());
  const float step = last > first && n > 1 ? (last - first) / static_cast<float>(n - 1) : 0.0f;
  std::vector<float> t(received.size());
  for (int i = 0; i < n; ++i) t[static_cast<size_t>(i)] = first + static_cast<float>(i) * step;
  return t;
}

// The smallest (or largest) entry of a row with its place; ties keep the earliest.
void row_extreme(const std::vector<float>& row, bool largest, float* value, int* at) {
  *at = 0;
  *value = row.empty() ? 0.0f : row[0];
  for (size_t i = 1; i < row.size(); ++i)
    if (largest ? row[i] > *value : row[i] < *value) *value = row[i], *at = static_cast<int>(i);
}

}  // namespace

void query_variable_minmax() {
  const int link = client_connection;
  PartList parts;
  parts.receive(link);
  const std::vector<int> slots = parts.ok ? parts.candidate_slots() : std::vector<int>{};
  if (slots.empty()) {
    ccsint(link, 0);
    return;
  }
  ccsint(link, 1);
  TimeList times;
  times.receive(link);
  int spectrum = 0, v = -1, row_choice = 0;
  ccrint(link, 1, &spectrum);
  ccrint(link, 1, &v);
  ccrint(link, 1, &row_choice);
  const FVAR* f = var_entry(v);
  if (!times.ok || f == nullptr) {
    ccsint(link, 0);
    return;
  }
  // The side: the measured one when the first listed part is the measured part; a query
  // without a list looks at the model parts.
  const int side = parts.count > 0 && part_at(slots.front())->part_type == part_type_code::MEASURED ? 1 : 0;
  const int type = f->type;
  const std::vector<float> at = spaced_times(times.t, v, side);
  const size_t n = at.size();
  std::vector<float> mins(n, undef_value), maxs(n, undef_value);
  std::vector<int> min_ids(n, 0), max_ids(n, 0);

  Series series;
  if (!series.begin(link, times, spectrum, v, side, "query_variable_minmax", nullptr)) return;

  QueryUpdates updates = updates_of(v, &parts);
  TimeVisits visits{updates, v, side, "query_variable_minmax"};
  const float none[3] = {0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    if (!visits.visit(at[i], "updating some results from changed interval time")) continue;
    for (int slot : parts.candidate_slots()) {
      float lo, hi;
      int lo_id, hi_id;
      if (!part_extremes(part_at(slot)->gui_part_num, type, v, none, &lo, &hi, &lo_id, &hi_id)) continue;
      if (lo != undef_value && (mins[i] == undef_value || lo < mins[i])) mins[i] = lo, min_ids[i] = lo_id;
      if (hi != undef_value && (maxs[i] == undef_value || hi > maxs[i])) maxs[i] = hi, max_ids[i] = hi_id;
    }
  }
  visits.come_back("updating some results from changed interval time");

  // The overall extremes over the defined entries: 0 at the first time with id 1 when
  // there is none.
  float omin = 0.0f, omax = 0.0f, tmin = at.front(), tmax = at.front();
  float idmin = 1.0f, idmax = 1.0f;
  bool seen_min = false, seen_max = false;
  for (size_t i = 0; i < n; ++i) {
    if (mins[i] != undef_value && (!seen_min || mins[i] < omin))
      omin = mins[i], tmin = at[i], idmin = static_cast<float>(min_ids[i]), seen_min = true;
    if (maxs[i] != undef_value && (!seen_max || maxs[i] > omax))
      omax = maxs[i], tmax = at[i], idmax = static_cast<float>(max_ids[i]), seen_max = true;
  }
  if (spectrum == 1) {
    if (!series.shape(&mins) || !series.shape(&maxs)) {
      ccsint(link, 0);
      return;
    }
    int k = 0;
    row_extreme(mins, false, &omin, &k);
    tmin = series.frequencies[static_cast<size_t>(k)];
    row_extreme(maxs, true, &omax, &k);
    tmax = series.frequencies[static_cast<size_t>(k)];
    idmin = idmax = 0.0f;
  }
  ccsint(link, 1);
  ccsint(link, series.count());
  ccsfar(link, series.row0(), series.count());
  if (row_choice == 7) ccsfar(link, mins.data(), series.count());
  if (row_choice == 8) ccsfar(link, maxs.data(), series.count());
  const float extremes[2] = {omin, omax}, places[2] = {tmin, tmax}, ids[2] = {idmin, idmax};
  ccsfar(link, extremes, 2);
  ccsfar(link, places, 2);
  ccsfar(link, ids, 2);
}

// ---- "query point over time" ----------------------------------------------------------------

void query_point_over_time() {
  const int link = client_connection;
  PartList parts;
  parts.receive(link);
  float point[3] = {0, 0, 0}, d[3] = {0, 0, 0};
  const bool point_ok = receive_exact_floats(link, point, 3);
  TimeList times;
  times.receive(link);
  int spectrum = 0, v = -1;
  ccrint(link, 1, &spectrum);
  ccrint(link, 1, &v);
  const bool direction_ok = receive_exact_floats(link, d, 3);
  const FVAR* f = var_entry(v);
  if (!parts.ok || !point_ok || !times.ok || !direction_ok || f == nullptr) {
    ccsint(link, 0);
    return;
  }
  // The model parts among the listed ones.
  std::vector<int> searched;
  for (int i = 0; i < parts.count; ++i) {
    const int number = parts.numbers[static_cast<size_t>(i)];
    const PART* p = part_at(part_slot(number));
    if (p != nullptr && p->part_type == part_type_code::MODEL) searched.push_back(number);
  }
  PointQuery q;
  if (f->type == SCALAR) q.nscalars = 1, q.scalars = &v;
  if (f->type == VECTOR) q.nvectors = 1, q.vectors = &v;
  if (f->type == TENSOR) q.ntensors = 1, q.tensors = &v;  // the zero weights: the components' root sum of squares
  for (int k = 0; k < 3; ++k) q.direction[k] = d[k];

  Series series;
  std::vector<float> values;
  if (!series.begin(link, times, spectrum, v, 0, "values", &values)) return;
  QueryUpdates updates = updates_of(v, nullptr);
  TimeVisits visits{updates, v, 0, "query_point_over_time"};
  int found_part = -1;
  int search_anew = 1;
  for (size_t i = 0; i < times.t.size(); ++i) {
    if (!visits.visit(times.t[i], "updating some results from changed interval time")) {
      values[i] = undef_value;
      continue;
    }
    float sv = undef_value, vv = undef_value, tv = undef_value;
    ScalarRecord sr{};
    VectorRecord vr{};
    TensorRecord tr{};
    int number = -1;
    const int located = query_values_at_points(point, q, &sv, &vv, &tv, &sr, &vr, &tr, search_anew, 1,
                                               static_cast<int>(searched.size()), searched.data(), &number);
    values[i] = f->type == SCALAR ? sv : f->type == VECTOR ? vv : f->type == TENSOR ? tv : undef_value;
    if (!located) values[i] = undef_value;
    if (located) found_part = number;
    if (Geom_change == NO_CHANGE) search_anew = 0;
  }
  visits.come_back("updating some results from saved time");
  if (!series.shape(&values)) {
    ccsint(link, 0);
    return;
  }
  // The row's extremes and the first place of each; undefined without a defined value.
  float ext[2] = {undef_value, undef_value}, places[2] = {undef_value, undef_value};
  for (int i = 0; i < series.count(); ++i) {
    const float x = values[static_cast<size_t>(i)];
    if (x == undef_value) continue;
    if (ext[0] == undef_value || x < ext[0]) ext[0] = x, places[0] = series.row0()[i];
    if (ext[1] == undef_value || x > ext[1]) ext[1] = x, places[1] = series.row0()[i];
  }
  ccsint(link, 1);
  ccsint(link, series.count());
  ccsint(link, found_part);
  ccsfar(link, series.row0(), series.count());
  ccsfar(link, values.data(), series.count());
  ccsfar(link, ext, 2);
  ccsfar(link, places, 2);
}

}  // namespace varnix
