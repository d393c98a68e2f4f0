#include "server/elements/element_normals.h"

#include <cmath>

#include "server/core/utils.h"
#include "server/elements/vector_math.h"
#include "server/store/block_model.h"
#include "server/store/part_table.h"

namespace varnix {

namespace {

// The corner list of an element: a row of node numbers (a border element's numbered
// through the border map), or a block cell's nodes computed into the buffer.
struct Corners {
  const int32_t* row = nullptr;
  const Array1<int32_t>* map = nullptr;  // border elements number their nodes through it
  int buffer[8] = {};
  int count = 0;
  int node(int i) const {
    const int n = row[i];
    if (map == nullptr) return n;
    return n >= 0 && static_cast<size_t>(n) < map->size() ? (*map)[static_cast<size_t>(n)] : -1;
  }
};

bool corners_of(int slot, const PART& p, int type, int element, int border, Corners* c) {
  if (border) {
    if (type >= NUM_BORDER_TYPES || element >= p.num_border_elems[type]) return false;
    const FastArray2<int32_t>& con = p.ele_con_border[type];
    if (element >= con.rows || con.cols < nodes_per_element[type]) return false;
    c->row = con[element];
    c->map = &p.border_map;
    c->count = nodes_per_element[type];
    return true;
  }
  if (p.structured_kind != 0) {
    if (block_elem_nodes(slot, type, element, c->buffer, 0) != 1) return false;
    c->row = c->buffer;
    c->count = nodes_per_element[type];
    return true;
  }
  const auto& con = p.ele_con[type];
  if (!con || element >= p.num_elems[type] || element >= con->rows) return false;
  const int32_t* row = (*con)[element];
  if (type == NSIDED) {
    // An n-sided row leads with its node count and its polygon follows.
    if (row[0] < 1 || row[0] > con->cols - 1) return false;
    c->row = row + 1;
    c->count = row[0];
    return true;
  }
  c->row = row;
  c->count = nodes_per_element[type];
  return true;
}

}  // namespace

int elem_normal(int slot, int type, int element, int border, float normal[3], int nsided) {
  // An n-sided row is always read as its polygon, flag or not, so that its count is
  // never taken for a node.
  (void)nsided;
  normal[0] = normal[1] = normal[2] = 0.0f;
  const PART* p = part_at(slot);
  if (p == nullptr || type < TRIA3 || type >= NUM_ELEMENT_TYPES || element < 0 || !p->coords || p->coords->size() < 3)
    return 1;
  Corners c;
  if (!corners_of(slot, *p, type, element, border, &c) || c.count < 3) return 1;
  const Array2<float>& xyz = *p->coords;
  for (int i = 0; i < c.count; ++i) {
    const int n = c.node(i);
    if (n < 1 || n > p->nnode || static_cast<size_t>(n) >= xyz[0].size()) return 1;
  }
  auto position = [&](int i, float out[3]) {
    const size_t n = static_cast<size_t>(c.node(i));
    for (int a = 0; a < 3; ++a) out[a] = xyz[static_cast<size_t>(a)][n];
  };
  // The first corner whose edges to its neighbours span a plane gives the normal.
  float n[3] = {0.0f, 0.0f, 0.0f};
  double length = 0.0;
  bool found = false;
  for (int i = 0; i < c.count && !found; ++i) {
    float here[3], next[3], prev[3];
    position(i, here);
    position(i + 1 < c.count ? i + 1 : 0, next);
    position(i > 0 ? i - 1 : c.count - 1, prev);
    float u[3] = {next[0] - here[0], next[1] - here[1], next[2] - here[2]};
    float w[3] = {prev[0] - here[0], prev[1] - here[1], prev[2] - here[2]};
    normalize3(u);
    normalize3(w);
    n[0] = u[1] * w[2] - w[1] * u[2];
    n[1] = w[0] * u[2] - u[0] * w[2];
    n[2] = u[0] * w[1] - w[0] * u[1];
    length = std::sqrt(static_cast<double>(n[0]) * n[0] + static_cast<double>(n[1]) * n[1] +
                       static_cast<double>(n[2]) * n[2]);
    found = length > machine_epsilon_double;
  }
  if (length < machine_epsilon_double) length = 1e-6;
  for (int a = 0; a < 3; ++a) normal[a] = static_cast<float>(n[a] / length);
  return found ? 0 : 1;
}

}  // namespace varnix
