#include "server/results/point_queries.h"

#include <array>
#include <cmath>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/elements/element_walk.h"
#include "server/elements/point_in_element.h"
#include "server/elements/search_grid.h"
#include "server/native/geometry_file.h"
#include "server/results/point_location.h"
#include "server/results/query_wire.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/neighbour_maps.h"
#include "server/store/part_table.h"

namespace varnix {

namespace {

query_location info_location;    // "point info"
query_location cursor_location;  // "point get query"
query_location node_location;    // the element form of "point get node"

// The slots of the model parts (part type 0) of the given numbers, in the given order, or
// of every model part in slot order when no number is given.
int model_part_slots(const int* numbers, int count, int* slots) {
  int n = 0;
  if (count == 0) {
    for (int s = 0; s < part_count && n < MAXPART; ++s)
      if (const PART* p = part_at(s); p != nullptr && p->part_type == part_type_code::MODEL) slots[n++] = s;
    return n;
  }
  for (int i = 0; i < count && n < MAXPART; ++i) {
    const int s = part_slot(numbers[i]);
    if (const PART* p = part_at(s); p != nullptr && p->part_type == part_type_code::MODEL) slots[n++] = s;
  }
  return n;
}

// The locating of "point info" and "point get query": a fresh search when the client asks
// for one or nothing is remembered, else the walk from the remembered element.
int locate(query_location& loc, float x, float y, float z, int* slots, int n, int search) {
  if (search)
    for (int i = 0; i < n; ++i)
      if (PART* p = part_at(slots[i]); p->structured_kind == 0) build_map(p, 0, 0);
  put_3D_parts_first(n, slots);
  if (search || !loc.found) {
    prepare_search_records(n, slots);
    loc.found = search_global(x, y, z, n, slots, &loc.slot, 0, &loc.element, &loc.type, loc.w, -1, nullptr, nullptr, 0);
  } else {
    loc.found = walk_to_element(x, y, z, n, slots, &loc.slot, 0, &loc.element, &loc.type, loc.w, -1, nullptr, 1, 0);
  }
  return loc.found;
}

// The element's id, or `none` when the part holds no ids of its type.
int element_id(const PART& p, int type, int element, int none) {
  const auto& ids = p.eleid[static_cast<size_t>(type)];
  return element >= 0 && static_cast<size_t>(element) < ids.size() ? ids[static_cast<size_t>(element)] : none;
}

// The node's id, or 0 when the part holds no node ids.
int node_id(const PART& p, int node) {
  return node >= 1 && static_cast<size_t>(node) < p.nodeid.size() ? p.nodeid[static_cast<size_t>(node)] : 0;
}

// The node of the located element nearest to the point (the first of equally near ones).
int nearest_element_node(const query_location& loc, float x, float y, float z) {
  int nodes[MAX_ELEMENT_NODES];
  const float* rows[3];
  const int n = gather_element_nodes(part_at(loc.slot), 0, loc.element, loc.type, nodes, rows);
  int best = n > 0 ? nodes[0] : 0;
  double best_d = -1.0;
  for (int j = 0; j < n; ++j) {
    const double dx = rows[0][nodes[j]] - x, dy = rows[1][nodes[j]] - y, dz = rows[2][nodes[j]] - z;
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (best_d < 0.0 || d < best_d) best = nodes[j], best_d = d;
  }
  return best;
}

}  // namespace

void point_info() {
  const int link = client_connection;
  float x = 0, y = 0, z = 0;
  ccrflt(link, 1, &x);
  ccrflt(link, 1, &y);
  ccrflt(link, 1, &z);
  static std::array<int, MAXPART> numbers;
  static std::array<int, VALUE_REPORT_COLUMNS> vars;
  int nparts = 0, nvars = 0, time_flag = 0, search = 0;
  bool ok = receive_counted_list(link, numbers.data(), MAXPART, &nparts);
  ccrint(link, 1, &time_flag);
  ccrint(link, 1, &search);
  ok = receive_counted_list(link, vars.data(), VALUE_REPORT_COLUMNS, &nvars) && ok;
  if (time_flag != 0) {
    update_for_time_flag("point_info");
    // The time moved: the point is searched afresh.
    info_location.found = 0;
  }
  if (!ok) {
    ccsint(link, 0);
    return;
  }
  if (model_is_2d) z = first_z;
  static std::array<int, MAXPART> slots;
  const int n = model_part_slots(numbers.data(), nparts, slots.data());
  query_location& loc = info_location;
  if (!locate(loc, x, y, z, slots.data(), n, search)) {
    ccsint(link, 0);
    return;
  }
  const PART& p = *part_at(loc.slot);
  ccsint(link, 1);
  ccsint(link, p.gui_part_num);
  ccsint(link, p.structured_kind);
  if (Element_Labels != IDS_OFF) ccsint(link, element_id(p, loc.type, loc.element, 0));
  ccsint(link, loc.type);
  if (Node_Labels != IDS_OFF) ccsint(link, node_id(p, nearest_element_node(loc, x, y, z)));
  if (nvars != 0) {
    static ValueReport report;
    point_var_values(loc.slot, loc.element, loc.type, loc.w, LOC_ELEM | LOC_NODE, nvars, vars.data(), &report);
    send_value_report(link, report, nvars);
  }
}

void given_xyz_return_value() {
  const int link = client_connection;
  float xyz[3] = {0, 0, 0};
  const bool ok = receive_exact_floats(link, xyz, 3);
  int variable = -1, search = 0, nearest = 0;
  ccrint(link, 1, &variable);
  ccrint(link, 1, &search);
  ccrint(link, 1, &nearest);
  static std::array<int, MAXPART> slots;
  const int n = ok ? model_part_slots(nullptr, 0, slots.data()) : 0;
  query_location& loc = cursor_location;
  if (!ok || !locate(loc, xyz[0], xyz[1], xyz[2], slots.data(), n, search)) {
    ccsint(link, 0);
    return;
  }
  const PART& p = *part_at(loc.slot);
  // The cursor asks many times a second: the three ints of the head go in one write.
  int head[3] = {1, p.gui_part_num, Element_Labels != IDS_OFF ? element_id(p, loc.type, loc.element, -1) : -1};
  ccsints_staged(link, head, 3);
  // The nearest node is found whatever the id mode: the node values need it.
  const int node = nearest ? nearest_element_node(loc, xyz[0], xyz[1], xyz[2]) : 0;
  if (Node_Labels != IDS_OFF && nearest) {
    const auto& c = *p.coords;
    const float at[3] = {c[0][static_cast<size_t>(node)], c[1][static_cast<size_t>(node)],
                         c[2][static_cast<size_t>(node)]};
    ccsfar(link, at, 3);
    ccsint(link, node_id(p, node));
    int ijk[3] = {-1, -1, -1};
    if (p.structured_kind != 0) block_node_to_ijk(loc.slot, node, &ijk[0], &ijk[1], &ijk[2]);
    ccsiar(link, ijk, 3);
  }
  static ValueReport report;
  if (nearest) node_var_values(loc.slot, node, 1, &variable, &report);
  else point_var_values(loc.slot, loc.element, loc.type, loc.w, LOC_ELEM | LOC_NODE, 1, &variable, &report);
  // By the row count: a scalar's value, a companion's own value, a vector, a companion
  // vector's own vector, a tensor's six components; nothing for a variable not there.
  float values[6];
  int first = 0, count = 0;
  switch (report.counts[0]) {
    case 1: first = 0, count = 1; break;
    case 3: first = 2, count = 1; break;
    case 4: first = 0, count = 3; break;
    case 10: first = 6, count = 3; break;
    case 6: first = 0, count = 6; break;
    default: break;
  }
  for (int k = 0; k < count; ++k) values[k] = report.rows[first + k][0];
  ccsfar(link, values, count);
}

void point_get_node() {
  const int link = client_connection;
  float x = 0, y = 0, z = 0;
  int node_flag = 0, element_flag = 0, number = -1, ijk_flag = 0;
  ccrflt(link, 1, &x);
  ccrflt(link, 1, &y);
  ccrflt(link, 1, &z);
  ccrint(link, 1, &node_flag);
  ccrint(link, 1, &element_flag);
  ccrint(link, 1, &number);
  ccrint(link, 1, &ijk_flag);
  int slot = part_slot(number);
  PART* p = part_at(slot);
  if (p == nullptr || (!node_flag && !element_flag)) {
    ccsint(link, 0);
    return;
  }
  if (node_flag) {
    int best = 0;
    double best_d = -1.0;
    static const Array2<float> none;
    const auto& c = p->coords ? *p->coords : none;
    for (int n = 1; c.size() >= 3 && n <= p->nnode && static_cast<size_t>(n) < c[2].size(); ++n) {
      const size_t i = static_cast<size_t>(n);
      const double dx = c[0][i] - x, dy = c[1][i] - y, dz = c[2][i] - z;
      const double d = dx * dx + dy * dy + dz * dz;
      if (best_d < 0.0 || d < best_d) best = n, best_d = d;
    }
    if (best == 0 || !(best_d < machine_epsilon)) {
      ccsint(link, 0);
      return;
    }
    int ijk[3] = {-1, -1, -1};
    if (ijk_flag && p->structured_kind != 0) block_node_to_ijk(slot, best, &ijk[0], &ijk[1], &ijk[2]);
    ccsint(link, 1);
    ccsint(link, node_id(*p, best));
    for (int v : ijk) ccsint(link, v);
    return;
  }
  query_location& loc = node_location;
  if (loc.found && loc.slot != slot) loc.found = 0;
  if (p->structured_kind == 0) build_map(p, 0, 0);
  prepare_search_records(1, &slot);
  if (loc.found)
    loc.found = walk_to_element(x, y, z, 1, &slot, &loc.slot, 0, &loc.element, &loc.type, loc.w, -1, nullptr, 1, 0);
  else
    loc.found = search_global(x, y, z, 1, &slot, &loc.slot, 0, &loc.element, &loc.type, loc.w, -1, nullptr, nullptr, 0);
  if (!loc.found) {
    ccsint(link, 0);
    return;
  }
  ccsint(link, 1);
  ccsint(link, element_id(*p, loc.type, loc.element, -1));
}

void point_queries_reset() {
  info_location = query_location{};
  cursor_location = query_location{};
  node_location = query_location{};
}

}  // namespace varnix
