/*
 * Answers client requests about one element, node or part. Each handler reads its whole request
 * from the connection, finds the part and position, then writes a reply whose later fields depend
 * on the codes and counts sent before them, so the order of reads and sends is the protocol.
 * Handlers with a time flag apply it before they look anything up. Slots and elements count from 0
 * and nodes from 1, and a failed lookup ends in a short reply.
 */
#include "server/results/node_element_info.h"

#include <algorithm>
#include <array>
#include <climits>
#include <source_location>

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/wire.h"
#include "server/results/id_lookup.h"
#include "server/results/point_location.h"
#include "server/results/query_wire.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/neighbour_maps.h"
#include "server/store/part_table.h"

namespace varnix {

namespace {

// Room for the nodes of any element (an n-sided row holds fewer).
constexpr int kMaxListNodes = 64;

// The node's coordinates, when the part's coordinate rows hold it.
bool node_xyz(const PART& p, int node, float xyz[3]) {
  // Nodes count from 1, so a coordinate row needs nnode + 1 entries to hold them all, and entry 0
  // is not read here.
  if (!p.coords || p.coords->size() < 3 || node < 1 || node > p.nnode) return false;
  for (int a = 0; a < 3; ++a) {
    const auto& row = (*p.coords)[static_cast<size_t>(a)];
    if (static_cast<size_t>(node) >= row.size()) return false;
    xyz[a] = row[static_cast<size_t>(node)];
  }
  return true;
}

// A miss is the single integer -1, a hit is 1 followed by three floats; the client must read the
// code before it knows whether floats follow.
void send_position(int link, bool found, const float xyz[3]) {
  ccsint(link, found ? 1 : -1);
  if (found) ccsfar(link, xyz, 3);
}

}  // namespace

// Writes at most `room` node numbers and returns how many it wrote; 0 covers an empty slot, a type
// or element out of range and a block asked for a type other than its own cell type. Block cells
// have their nodes computed, other elements are read from the connectivity table.
int element_node_list(int slot, int type, int element, int* nodes, int room) {
  const PART* p = part_at(slot);
  if (p == nullptr || type < 0 || type >= NUM_ELEMENT_TYPES || element < 0) return 0;
  if (p->structured_kind != 0) {
    int buf[8];
    if (type != p->cell_type || block_elem_nodes(slot, type, element, buf, 0) != 1) return 0;
    const int n = type == HEXA8 ? 8 : type == QUAD4 ? 4 : 2;
    for (int j = 0; j < n && j < room; ++j) nodes[j] = buf[j];
    return n < room ? n : room;
  }
  const FastArray2<int32_t>* con = p->ele_con[type].get();
  if (con == nullptr || element >= p->num_elems[type] || element >= con->rows) return 0;
  const int32_t* row = (*con)[element];
  int n = nodes_per_element[type], first = 0;
  // An n-sided row starts with its count and the nodes follow from column 1. With 6 columns, a
  // leading 4 gives 4 nodes, while a leading 9 is cut to the 5 that the row can hold.
  if (type == NSIDED) {
    // The row's own count, held to the row.
    n = row[0] < 0 ? 0 : row[0] < con->cols - 1 ? row[0] : con->cols - 1;
    first = 1;
  }
  if (n > room) n = room;
  for (int j = 0; j < n; ++j) nodes[j] = row[first + j];
  return n;
}

namespace {

// The parts a command searches: the slots of the given numbers that have a part, in the
// given order, or every slot in slot order when no number is given.
int listed_slots(const int* numbers, int count, int* slots) {
  // The order of the result matters, because the searches stop at the first part with a hit.
  // Numbers without a part are dropped, so a list of only such numbers yields no slots, unlike an
  // empty list, which yields all parts.
  int n = 0;
  if (count == 0) {
    for (int s = 0; s < part_count; ++s)
      if (part_at(s) != nullptr) slots[n++] = s;
    return n;
  }
  for (int i = 0; i < count && n < MAXPART; ++i)
    if (const int s = part_slot(numbers[i]); part_at(s) != nullptr) slots[n++] = s;
  return n;
}

// The part's ids of one element type cover its elements.
bool has_element_ids(const PART& p, int type, int count) {
  // A count of 0 is false too, so empty types are skipped. A true result lets the searches index
  // the ids by element without a further check.
  return count > 0 && p.eleid[static_cast<size_t>(type)].size() >= static_cast<size_t>(count);
}
bool has_node_ids(const PART& p) { return p.nodeid.size() >= static_cast<size_t>(p.nnode) + 1; }

// 0 stands for a node out of range as well as for a part without ids.
int id_of_node(const PART& p, int node) {
  return has_node_ids(p) && node >= 1 && node <= p.nnode ? p.nodeid[static_cast<size_t>(node)] : 0;
}
// The id of an element, 0 when its type holds no ids.
int id_of_element(const PART& p, int type, int element) {
  const auto& ids = p.eleid[static_cast<size_t>(type)];
  return element >= 0 && static_cast<size_t>(element) < ids.size() ? ids[static_cast<size_t>(element)] : 0;
}

// The elements a command's searches walk: a block's cells of its cell type, or the
// elements of types first..last.
template <class F>
bool find_element(const PART& p, int first, int last, F&& match) {
  // A block has a single cell type, so first and last play no part here. The walk ends at the
  // first true from match, which has to keep the type and element itself, as only the hit is
  // returned.
  if (p.structured_kind != 0) {
    if (!has_element_ids(p, p.cell_type, p.num_cells)) return false;
    for (int e = 0; e < p.num_cells; ++e)
      if (match(p.cell_type, e)) return true;
    return false;
  }
  for (int t = first; t <= last; ++t) {
    if (!has_element_ids(p, t, p.num_elems[t])) continue;
    for (int e = 0; e < p.num_elems[t]; ++e)
      if (match(t, e)) return true;
  }
  return false;
}

// The element's neighbours in side order: types and ids.
int element_neighbours(int slot, int type, int element, int* types, int* ids) {
  // The caller's two arrays need room for one entry per side, and the return value says how many
  // were filled.
  PART& p = *part_at(slot);
  int m = 0;
  if (p.structured_kind != 0) {
    int nbrs[6];
    block_elem_neighbors(slot, element, nbrs, 0);
    for (int nb : nbrs)
      if (nb >= 0) types[m] = p.cell_type, ids[m++] = id_of_element(p, p.cell_type, nb);
    return m;
  }
  const bool nsided = type == NSIDED;
  // The neighbour maps are requested here on first need, with separate built flags for n-sided and
  // other elements. They are indexed by side and then element, the reverse of the connectivity, so
  // their columns are checked against the element.
  if (build_map(&p, 0, nsided ? 1 : 0) < 0 || !(nsided ? p.nsided_maps_built : p.elem_maps_built)) return 0;
  const FastArray2<int32_t>* c = p.ele_map_c[type].get();
  const FastArray2<int16_t>* t = p.ele_map_t[type].get();
  if (c == nullptr || t == nullptr || element >= c->cols || element >= t->cols) return 0;
  int sides = sides_per_element[type];
  if (nsided) {
    int nodes[64];
    // An n-sided element has as many sides as nodes, so its node count serves as the side count.
    sides = element_node_list(slot, type, element, nodes, 64);
  }
  for (int s = 0; s < sides && s < c->rows && s < t->rows; ++s) {
    const int nb = (*c)[s][element];
    const int nt = (*t)[s][element];
    // Sides without a neighbour are left out and the rest packed together: neighbours on sides 0
    // and 2 alone give two entries, and the client cannot tell the side from the position.
    if (nb < 0 || nt < 0 || nt >= NUM_ELEMENT_TYPES) continue;
    types[m] = nt;
    ids[m++] = id_of_element(p, nt, nb);
  }
  return m;
}

}  // namespace

// Looks an element up by id in the listed parts, n-sided elements included, and replies with its
// type, part, nodes, neighbours, index bounds and variable values. The first hit in list order
// wins.
void element_info() {
  const int link = client_connection;
  // Static storage is shared between calls, so this handler must not run twice at the same time.
  static std::array<int, MAXPART> numbers, slots;
  static std::array<int, VALUE_REPORT_COLUMNS> vars;
  int id = 0, nparts = 0, time_flag = 0, nvars = 0;
  ccrint(link, 1, &id);
  bool ok = receive_counted_list(link, numbers.data(), MAXPART, &nparts);
  ccrint(link, 1, &time_flag);
  // The receive stands left of && so that it runs even after an earlier failure; otherwise its
  // data would stay on the connection and be taken for the next field.
  ok = receive_counted_list(link, vars.data(), VALUE_REPORT_COLUMNS, &nvars) && ok;
  if (time_flag != 0) update_for_time_flag("element_info");
  int slot = -1, type = -1, element = -1;
  const int n = ok ? listed_slots(numbers.data(), nparts, slots.data()) : 0;
  for (int i = 0; i < n && slot < 0; ++i) {
    const PART& p = *part_at(slots[i]);
    if (find_element(p, 0, NSIDED, [&](int t, int e) {
          if (p.eleid[static_cast<size_t>(t)][static_cast<size_t>(e)] != id) return false;
          type = t, element = e;
          return true;
        }))
      slot = slots[i];
  }
  // A request whose lists were not received properly also ends here, since it leaves no slots to
  // search.
  if (slot < 0) {
    ccsint(link, -1);
    return;
  }
  const PART& p = *part_at(slot);
  ccsint(link, type);
  ccsint(link, p.gui_part_num);
  ccsint(link, p.structured_kind);
  int nodes[64];
  const int c = element_node_list(slot, type, element, nodes, 64);
  // With node labels off not even a count goes out, so the client has to know the label setting to
  // read on.
  if (Node_Labels != IDS_OFF) {
    // An n-sided element of a part without node ids sends no ids; any other element its
    // zeros.
    const int count = type == NSIDED && !has_node_ids(p) ? 0 : c;
    int ids[64];
    for (int j = 0; j < count; ++j) ids[j] = id_of_node(p, nodes[j]);
    ccsint(link, count);
    if (count != 0) ccsiar(link, ids, count);
  }
  int ntypes[NSIDED_MAX_SIDES + 1], nids[NSIDED_MAX_SIDES + 1];
  const int m = element_neighbours(slot, type, element, ntypes, nids);
  ccsint(link, m);
  if (m != 0) {
    ccsiar(link, ntypes, m);
    ccsiar(link, nids, m);
  }
  int bounds[6] = {0, 0, 0, 0, 0, 0};
  if (p.structured_kind != 0) {
    int corners[8];
    if (block_plain_cell_nodes(slot, type, element, corners, 0) >= 0) {
      const int k = type == HEXA8 ? 8 : type == QUAD4 ? 4 : 2;
      // Minimum and maximum per direction over the cell's corners: corners spanning i 3 to 4, j 1
      // to 2 and k 5 to 6 send 3 4 1 2 5 6. The flag makes the first converted corner replace the
      // initial zeros, which would otherwise win as minimum.
      bool first = true;
      for (int j = 0; j < k; ++j) {
        int ijk[3];
        if (block_node_to_ijk(slot, corners[j], &ijk[0], &ijk[1], &ijk[2]) < 0) continue;
        for (int a = 0; a < 3; ++a) {
          if (first || ijk[a] < bounds[2 * a]) bounds[2 * a] = ijk[a];
          if (first || ijk[a] > bounds[2 * a + 1]) bounds[2 * a + 1] = ijk[a];
        }
        first = false;
      }
    }
  }
  // Sent for unstructured elements too, as six zeros, so the reply keeps its layout.
  ccsiar(link, bounds, 6);
  if (nvars != 0) {
    static ValueReport report;
    elem_var_values(slot, element, type, nvars, vars.data(), &report);
    send_value_report(link, report, nvars);
  }
}

namespace {

// The element ids of the elements that use a node: room for 25 at first, 25 more each time
// the next id would take the last free place. Once the list cannot grow it keeps what it
// has.
struct ElementIdList {
  Array1<int> ids;
  int count = 0;
  // Once false, later ids are ignored, so the list holds the first hits without gaps.
  bool open = true;
  void add(int id) {
    if (!open) return;
    if (ids.empty() && D1CALLOC(ids, 25, "node_show_info") < 0) {
      open = false;
      return;
    }
    // One place stays free after each add: with 25 places the 25th id (count 24) already triggers
    // the growth to 50.
    if (count + 1 >= static_cast<int>(ids.size())) {
      // Grown into a new block, so that a failure keeps the ids collected so far.
      Array1<int> grown;
      const auto copy = [&] {
        grown.assign(ids.size() + 25, 0);
        std::copy(ids.begin(), ids.end(), grown.begin());
      };
      if (!detail::step(grown, copy, std::source_location::current(), "node_show_info-elenumst",
                        "D1REALLOC memory reallocation failed.")) {
        open = false;
        return;
      }
      // Swapped only after the copy succeeded; until then ids is untouched.
      ids.swap(grown);
    }
    ids[static_cast<size_t>(count++)] = id;
  }
};

}  // namespace

// Finds a node either by its id or by block indices, as the first integer of the request says, and
// stops at the first listed part that has it. The reply gives the position, the part, the node's
// other name where there is one, the ids of the elements using it and variable values.
void node_show_info() {
  const int link = client_connection;
  static std::array<int, MAXPART> numbers, slots;
  static std::array<int, VALUE_REPORT_COLUMNS> vars;
  int id_flag = 0, id = 0, ijk[3] = {0, 0, 0}, nparts = 0, time_flag = 0, nvars = 0;
  ccrint(link, 1, &id_flag);
  bool ok = true;
  if (id_flag != 0) ccrint(link, 1, &id);
  else ok = receive_exact_ints(link, ijk, 3);
  ok = receive_counted_list(link, numbers.data(), MAXPART, &nparts) && ok;
  ccrint(link, 1, &time_flag);
  ok = receive_counted_list(link, vars.data(), VALUE_REPORT_COLUMNS, &nvars, true) && ok;
  if (time_flag != 0) update_for_time_flag("node_show_info");
  const int n = ok ? listed_slots(numbers.data(), nparts, slots.data()) : 0;
  int slot = -1, node = 0, mode = 0, node_ijk[3] = {-1, -1, -1};
  bool unstructured_in_ijk = false;
  ElementIdList list;
  for (int i = 0; i < n && slot < 0; ++i) {
    const int s = slots[i];
    const PART& p = *part_at(s);
    if (p.part_type == part_type_code::MEASURED) {
      // A measured part: its nodes by id; never by block indices.
      for (int k = 1; id_flag && has_node_ids(p) && k <= p.nnode && slot < 0; ++k)
        if (p.nodeid[static_cast<size_t>(k)] == id) slot = s, node = k;
    } else if (p.structured_kind == 0) {
      // Block indices mean nothing in an unstructured part. The search goes on, as a later block
      // may still hold the node.
      if (!id_flag) {
        unstructured_in_ijk = true;
        continue;
      }
      if (!has_node_ids(p)) continue;
      // Every use of the node in the part's elements (the part is scanned to its end).
      for (int t = 0; t <= HEXA20; ++t) {
        const FastArray2<int32_t>* con = p.ele_con[t].get();
        const int k = nodes_per_element[t];
        if (con == nullptr) continue;
        // The loops run on after the first hit because the reply lists the elements around the
        // node. The node comes from the first use found, and a node that no element uses is not
        // found in such a part.
        for (int e = 0; e < p.num_elems[t] && e < con->rows; ++e)
          for (int j = 0; j < k && j < con->cols; ++j) {
            const int m = (*con)[e][j];
            if (m < 1 || m > p.nnode || p.nodeid[static_cast<size_t>(m)] != id) continue;
            if (slot < 0) slot = s, node = m;
            if (Element_Labels != IDS_OFF) {
              // An id of -1 goes out as 0.
              const int eid = id_of_element(p, t, e);
              list.add(eid == -1 ? 0 : eid);
            }
          }
      }
    } else {
      int target = -1;
      if (!id_flag) target = block_ijk_to_node(s, ijk[0], ijk[1], ijk[2]);
      // Indices that name no node of this block leave it to the next part.
      if (!id_flag && target < 1) continue;
      if (id_flag && !has_node_ids(p)) continue;
      // The node is sought among the corners of the block's cells, so one that belongs to no cell
      // obtained here does not count as found, even when its indices are valid.
      for (int c = 0; c < p.num_cells && slot < 0; ++c) {
        int corners[8];
        if (block_elem_nodes(s, p.cell_type, c, corners, 0) != 1) continue;
        const int k = p.cell_type == HEXA8 ? 8 : p.cell_type == QUAD4 ? 4 : 2;
        for (int j = 0; j < k && slot < 0; ++j) {
          const int m = corners[j];
          if (id_flag ? (m >= 1 && m <= p.nnode && p.nodeid[static_cast<size_t>(m)] == id) : m == target)
            slot = s, node = m;
        }
      }
      if (slot < 0) continue;
      // The reply carries the name the client did not give: a search by id returns block indices
      // (mode 3), a search by indices returns the id (mode 1) if node labels are in use. Mode
      // stays 0 when there is nothing to add.
      if (id_flag) {
        if (block_node_to_ijk(s, node, &node_ijk[0], &node_ijk[1], &node_ijk[2]) >= 0) mode = 3;
      } else if ((Node_Labels == IDS_ASSIGN || (Node_Labels == IDS_GIVEN && Ignore_node == 0)) && has_node_ids(p)) {
        mode = 1;
      }
    }
  }
  // This goes ahead of the normal reply and does not replace it: a 0 or 1 still follows, even when
  // a later block held the node.
  if (unstructured_in_ijk) ccsint(link, -999);
  float xyz[3];
  // A node that was found but has no coordinates is reported as not found.
  if (slot < 0 || !node_xyz(*part_at(slot), node, xyz)) {
    ccsint(link, 0);
    return;
  }
  const PART& p = *part_at(slot);
  ccsint(link, 1);
  for (float v : xyz) ccsflt(link, v);
  ccsint(link, p.gui_part_num);
  ccsint(link, p.structured_kind);
  ccsint(link, mode);
  if (mode == 1) {
    // Padded with -1 to three integers, the same length as the indices of mode 3.
    const int ids[3] = {id_of_node(p, node), -1, -1};
    ccsiar(link, ids, 3);
  } else if (mode == 3) {
    ccsiar(link, node_ijk, 3);
  }
  if (Element_Labels != IDS_OFF) {
    // The count stays 0 for nodes of blocks and measured parts, because only the unstructured
    // search fills the list.
    ccsint(link, list.count);
    if (list.count != 0) ccsiar(link, list.ids.data(), list.count);
  }
  if (nvars != 0) {
    static ValueReport report;
    node_var_values(slot, node, nvars, vars.data(), &report);
    send_value_report(link, report, nvars);
  }
}

// Describes a whole part: type, node count, element counts by type, bounding box and, for a block,
// its index ranges. An unknown part number gets a single 0.
void seekpart_info() {
  const int link = client_connection;
  int number = -1, time_flag = 0;
  ccrint(link, 1, &number);
  ccrint(link, 1, &time_flag);
  if (time_flag != 0) update_for_time_flag("seekpart_info");
  const int slot = part_slot(number);
  const PART* rec = part_at(slot);
  if (rec == nullptr) {
    ccsint(link, 0);
    return;
  }
  const PART& p = *rec;
  ccsint(link, 1);
  ccsint(link, p.part_type);
  ccsint(link, p.structured_kind);
  ccsint(link, p.nnode);
  int types[NUM_ELEMENT_TYPES], counts[NUM_ELEMENT_TYPES], e = 0;
  // A block gives one pair even with no cells; other parts list just the types that have elements,
  // up to HEXA20, so n-sided elements are not counted here.
  if (p.structured_kind != 0) {
    types[e] = p.cell_type, counts[e++] = p.num_cells;
  } else {
    for (int t = 0; t <= HEXA20; ++t)
      if (p.num_elems[t] > 0) types[e] = t, counts[e++] = p.num_elems[t];
  }
  ccsint(link, e);
  if (e != 0) {
    ccsiar(link, types, e);
    ccsiar(link, counts, e);
  }
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (int n = 1; n <= p.nnode; ++n) {
    float xyz[3];
    // Stops at the first node without coordinates; the box then covers the nodes before it, or
    // stays all zeros if node 1 already failed.
    if (!node_xyz(p, n, xyz)) break;
    for (int a = 0; a < 3; ++a) {
      if (n == 1 || xyz[a] < lo[a]) lo[a] = xyz[a];
      if (n == 1 || xyz[a] > hi[a]) hi[a] = xyz[a];
    }
  }
  ccsfar(link, lo, 3);
  ccsfar(link, hi, 3);
  if (p.structured_kind != 0) {
    int ranges[9];
    for (int a = 0; a < 3; ++a) {
      // The stored limits count from 0 and go out counting from 1, while the step is unchanged:
      // min 0, max 9, step 2 is sent as 1, 10, 2.
      ranges[3 * a] = p.ijk[a].min + 1;
      ranges[3 * a + 1] = p.ijk[a].max + 1;
      ranges[3 * a + 2] = p.ijk[a].step;
    }
    ccsiar(link, ranges, 9);
    ccsint(link, p.sweep_source_lab == -1 ? -1 : -static_cast<int>(p.file_seq_num));
    ccsint(link, p.iblank_select);
  }
}

void get_xyz_of_node() {
  int id = 0, number = -1;
  ccrint(client_connection, 1, &id);
  ccrint(client_connection, 1, &number);
  // Entering with found at -1 limits the search to this one slot. Without a valid slot it stays
  // -1, which is not a hit either.
  int slot = part_slot(number), node = 0, found = -1;
  float xyz[3];
  if (slot >= 0) find_node_by_id(id, &slot, &node, &found);
  send_position(client_connection, slot >= 0 && found == 1 && node_xyz(*part_at(slot), node, xyz), xyz);
}

void get_xyz_of_ijk() {
  int ijk[3] = {0, 0, 0}, number = -1;
  const bool ok = receive_exact_ints(client_connection, ijk, 3);
  ccrint(client_connection, 1, &number);
  const int slot = part_slot(number);
  const PART* p = part_at(slot);
  float xyz[3];
  // Indices asked of an unstructured part get -2, apart from the -1 for a node or part that is not
  // there.
  if (ok && p != nullptr && p->structured_kind == 0) {
    ccsint(client_connection, -2);
    return;
  }
  // A node of 1 or more implies that p is not null, which the dereference in the next statement
  // relies on.
  const int node = ok && p != nullptr ? block_ijk_to_node(slot, ijk[0], ijk[1], ijk[2]) : -1;
  send_position(client_connection, node >= 1 && node_xyz(*p, node, xyz), xyz);
}

void get_xyz_of_element() {
  int id = 0, number = -1;
  ccrint(client_connection, 1, &id);
  ccrint(client_connection, 1, &number);
  int slot = part_slot(number), type = 0, element = 0, found = -1;
  if (slot >= 0) find_element_by_id(id, &slot, &type, &element, &found);
  int nodes[kMaxListNodes];
  const int n = slot >= 0 && found == 1 ? element_node_list(slot, type, element, nodes, kMaxListNodes) : 0;
  // The centre: the mean of the element's nodes, summed and divided in float.
  float sum[3] = {0, 0, 0}, xyz[3];
  // A single node without coordinates makes the whole reply a miss, as a mean over the others
  // would be a wrong centre. For a quad with x values 0, 2, 2, 0 the centre has x = 1.
  bool ok = n > 0;
  for (int j = 0; ok && j < n; ++j) {
    ok = node_xyz(*part_at(slot), nodes[j], xyz);
    for (int a = 0; a < 3; ++a) sum[a] += xyz[a];
  }
  for (int a = 0; a < 3; ++a) xyz[a] = ok ? sum[a] / static_cast<float>(n) : 0.0f;
  send_position(client_connection, ok, xyz);
}

}  // namespace varnix
