#include "server/results/node_element_info.h"

#include "server/core/connections.h"
#include "server/core/wire.h"
#include "server/results/id_lookup.h"
#include "server/results/query_wire.h"
#include "server/store/block_model.h"
#include "server/store/part_table.h"

namespace varnix {

namespace {

// Room for the nodes of any element (an n-sided row holds fewer).
constexpr int kMaxListNodes = 64;

// The node's coordinates, when the part's coordinate rows hold it.
bool node_xyz(const PART& p, int node, float xyz[3]) {
  if (!p.coords || p.coords->size() < 3 || node < 1 || node > p.nnode) return false;
  for (int a = 0; a < 3; ++a) {
    const auto& row = (*p.coords)[static_cast<size_t>(a)];
    if (static_cast<size_t>(node) >= row.size()) return false;
    xyz[a] = row[static_cast<size_t>(node)];
  }
  return true;
}

void send_position(int link, bool found, const float xyz[3]) {
  ccsint(link, found ? 1 : -1);
  if (found) ccsfar(link, xyz, 3);
}

}  // namespace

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
  if (type == NSIDED) {
    // The row's own count, held to the row.
    n = row[0] < 0 ? 0 : row[0] < con->cols - 1 ? row[0] : con->cols - 1;
    first = 1;
  }
  if (n > room) n = room;
  for (int j = 0; j < n; ++j) nodes[j] = row[first + j];
  return n;
}

void get_xyz_of_node() {
  int id = 0, number = -1;
  ccrint(client_connection, 1, &id);
  ccrint(client_connection, 1, &number);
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
  if (ok && p != nullptr && p->structured_kind == 0) {
    ccsint(client_connection, -2);
    return;
  }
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
  bool ok = n > 0;
  for (int j = 0; ok && j < n; ++j) {
    ok = node_xyz(*part_at(slot), nodes[j], xyz);
    for (int a = 0; a < 3; ++a) sum[a] += xyz[a];
  }
  for (int a = 0; a < 3; ++a) xyz[a] = ok ? sum[a] / static_cast<float>(n) : 0.0f;
  send_position(client_connection, ok, xyz);
}

}  // namespace varnix
