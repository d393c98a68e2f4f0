// What a developed part keeps of itself before it was laid flat (its coordinates, unit
// surface normals and pole copies), and the profile data of the a-line of the {M,Theta}
// projection: per node r, m and z, the chain order, the flat (radial) runs and the segment
// directions.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/derived/developed_surfaces.h"
#include "server/derived/iso_vars.h"
#include "server/elements/node_normals.h"
#include "server/store/block_model.h"
#include "server/store/element_types.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"

namespace varnix {

// Node number at each chain position, from position 1; entry 0 is unused, so the chain length is
// size() - 1. store_aline_coords fills it and store_aline_dirvec reads it.
std::vector<int> Aseg_indx;
// Runs are given as first and last chain positions, not node numbers.
std::vector<AlineRun> aline_flat_runs;

namespace {

// Only chooses the wording of an allocation error. It must be asked before inpart_alloc, which may
// change the array's size.
bool grown(const Array2<float>& a, int cols) { return !a.empty() && a[0].size() < static_cast<size_t>(cols); }

// The plain line of a failed array allocation: no block, no error number.
int plain_alloc_failure(const char* routine, const char* array, int slot, bool grow) {
  std::fprintf(stderr, "E>%s:\n  %s Parts[%d]->%s\n", routine, grow ? "REALLOCing" : "CALLOCing", slot, array);
  return -1;
}

}  // namespace

// Copies the coordinates as they stand at the call, so it must run before they are replaced by
// flat ones. The undeveloped normals are computed from this copy and need it to exist first.
int store_undev_coords(int slot) {
  PART* p = part_at(slot);
  const int n = p->nnode;
  const bool grow = grown(p->undev_coords, n + 1);
  if (inpart_alloc(slot, UNDEV_COORDS, 0, 3, n + 1, 1) < 0)
    return plain_alloc_failure("store_undev_coords", "undev_coords", slot, grow);
  for (size_t a = 0; a < 3; ++a)
    for (int i = 1; i <= n; ++i) p->undev_coords[a][static_cast<size_t>(i)] = (*p->coords)[a][static_cast<size_t>(i)];
  return 1;
}

// The pole entries are kept in the store's float rows, which hold node numbers exactly up
// to 2^24; a larger number is kept rounded, and the vector mapping then does not find it
// (that node takes its own position for its frame).
int store_undev_vertex(int slot, int count, int* poles, int* corres) {
  PART* p = part_at(slot);
  // An empty list only sets the count to 0 and leaves the array alone, so readers must go by
  // num_undev_vertex and not by the array's size.
  if (count <= 0) {
    p->num_undev_vertex = 0;
    return 1;
  }
  // Stable insertion sort by pole copy; the corresponding node moves with it.
  for (int i = 1; i < count; ++i) {
    const int kp = poles[i], kc = corres[i];
    int j = i - 1;
    // The caller's two arrays are reordered in place. Poles 7, 5, 7 with nodes 1, 2, 3 become 5,
    // 7, 7 with 2, 1, 3; the strict comparison keeps equal poles in their order.
    for (; j >= 0 && poles[j] > kp; --j) {
      poles[j + 1] = poles[j];
      corres[j + 1] = corres[j];
    }
    poles[j + 1] = kp;
    corres[j + 1] = kc;
  }
  const bool grow = grown(p->undev_vertex, count);
  if (inpart_alloc(slot, UNDEV_VERTEX, 0, 3, count, 1) < 0)
    return plain_alloc_failure("store_undev_vertex", "undev_vertex", slot, grow);
  p->num_undev_vertex = count;
  for (int i = 0; i < count; ++i) {
    // Entries count from 0 here, unlike the node arrays. Row 0 holds the pole copy and row 1 its
    // corresponding node; the third allocated row is not written.
    p->undev_vertex[0][static_cast<size_t>(i)] = static_cast<float>(poles[i]);
    p->undev_vertex[1][static_cast<size_t>(i)] = static_cast<float>(corres[i]);
  }
  return 1;
}

// Takes the cross product of three consecutive nodes and moves on to the next start while that
// product is nearly zero. In a quad whose first two nodes coincide, start 0 fails and start 1
// gives the normal. Returns 0 with a unit normal, or 1 with a zero vector when no start works or
// the type has fewer than 3 nodes.
int elem_undev_normal(int slot, int type, int elem, int, float normal[3]) {
  const PART* p = part_at(slot);
  normal[0] = normal[1] = normal[2] = 0.0f;
  const int k = nodes_per_element[type];
  if (k < 3) return 1;
  const int32_t* row = (*p->ele_con[type])[elem];
  auto P = [&](int pos, int a) {
    return static_cast<double>(p->undev_coords[static_cast<size_t>(a)][static_cast<size_t>(row[pos % k])]);
  };
  for (int s = 0; s < k; ++s) {
    double u[3], v[3];
    for (int a = 0; a < 3; ++a) {
      u[a] = P(s + 1, a) - P(s, a);
      v[a] = P(s + 2, a) - P(s, a);
    }
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > machine_epsilon_double) {
      for (int a = 0; a < 3; ++a) normal[a] = static_cast<float>(n[a] / len);
      return 0;
    }
  }
  return 1;
}

// Newell's method: the polygon's area vector, robust for n-sided outlines that are not
// quite planar or convex.
int nsided_undev_normal(int slot, int, int elem, float normal[3]) {
  const PART* p = part_at(slot);
  normal[0] = normal[1] = normal[2] = 0.0f;
  const int32_t* row = (*p->ele_con[NSIDED])[elem];
  // An n-sided row starts with its number of sides, followed by the nodes. The clamp bounds how
  // far the row is read.
  const int n = std::clamp(row[0], 0, NSIDED_MAX_SIDES - 1);
  if (n < 3) return 1;
  double N[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    const size_t a = static_cast<size_t>(row[1 + i]), b = static_cast<size_t>(row[1 + (i + 1) % n]);
    const double xi = p->undev_coords[0][a], yi = p->undev_coords[1][a], zi = p->undev_coords[2][a];
    const double xj = p->undev_coords[0][b], yj = p->undev_coords[1][b], zj = p->undev_coords[2][b];
    // Each edge adds one term per axis. For the unit square (0,0), (1,0), (1,1), (0,1) at z = 0
    // only the third edge counts, with (1 - 0) * (1 + 1) = 2, so the sum is (0, 0, 2) and the
    // normal (0, 0, 1).
    N[0] += (yi - yj) * (zi + zj);
    N[1] += (zi - zj) * (xi + xj);
    N[2] += (xi - xj) * (yi + yj);
  }
  const double len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
  // Written as a negated comparison so that a length that is not a number is refused too.
  if (!(len > machine_epsilon)) return 1;
  for (int a = 0; a < 3; ++a) normal[a] = static_cast<float>(N[a] / len);
  return 0;
}

// Computes one normal per surface element from undev_coords, adds it at each of the element's
// nodes and stores the averaged result per node. store_undev_coords must have run for this part.
int store_undev_snorms(int slot) {
  PART* p = part_at(slot);
  const int n = p->nnode;
  const bool grow = grown(p->undev_snorms, n + 1);
  if (inpart_alloc(slot, UNDEV_SNORMS, 0, 3, n + 1, 1) < 0) {
    VARNIX_ERRORF(ERR_MEMORY, grow ? "ReALLOCing Parts[%d]->undev_snorms\n" : "CALLOCing Parts[%d]->undev_snorms\n",
                  slot);
    return -1;
  }
  // The summing arrays are shared static storage: they are set up for n nodes here, filled by
  // add_node_normal, averaged once, read, and then released at the end.
  if (alloc_node_normals(n) != 1) {
    VARNIX_ERROR(ERR_MEMORY, "Problem allocating static smooth arrays.");
    return -1;
  }
  float nrm[3];
  for (int t : {TRIA3, TRIA6, QUAD4, QUAD8, NSIDED}) {
    if (p->num_elems[t] <= 0 || !p->ele_con[t]) continue;
    for (int e = 0; e < p->num_elems[t]; ++e) {
      const int32_t* row = (*p->ele_con[t])[e];
      int k = nodes_per_element[t];
      const int32_t* first = row;
      if (t == NSIDED) {
        // The return value is not needed: a degenerate element leaves nrm at zero, so it adds no
        // direction to its nodes.
        nsided_undev_normal(slot, NSIDED, e, nrm);
        k = std::clamp(row[0], 0, NSIDED_MAX_SIDES - 1);
        first = row + 1;
      } else {
        elem_undev_normal(slot, t, e, 0, nrm);
      }
      for (int i = 0; i < k; ++i) add_node_normal(nrm, first[i]);
    }
  }
  average_node_normals(n);
  for (int i = 1; i <= n; ++i) {
    float s[3] = {0, 0, 0};
    // A node for which no sum is reported, such as one that belongs to no surface element, gets a
    // zero normal.
    if (get_node_normal_sum(s, i) == 0) s[0] = s[1] = s[2] = 0.0f;
    for (size_t a = 0; a < 3; ++a) p->undev_snorms[a][static_cast<size_t>(i)] = s[a];
  }
  free_node_normals();
  return 1;
}

// Fills undev_coords with r in row 0, arc length m in row 1 and z in row 2, then builds the chain
// order and the flat runs. r and z are set for all nodes, m only for nodes on the chain. The axis
// must have unit length, because the projection is not divided by it.
int store_aline_coords(int aline_slot, const float origin[3], const float axis[3]) {
  PART* p = part_at(aline_slot);
  if (p == nullptr) return -1;
  const int n = p->nnode;
  const bool grow = grown(p->undev_coords, n + 1);
  if (inpart_alloc(aline_slot, UNDEV_COORDS, 0, 3, n + 1, 1) < 0) {
    VARNIX_ERRORF(ERR_MEMORY, grow ? "REALLOCing Parts[%d]->undev_coords\n" : "CALLOCing Parts[%d]->undev_coords\n",
                  aline_slot);
    return -1;
  }
  try {
    // Sized for the largest chain, n nodes plus the unused entry 0, and cut to the real length at
    // the end.
    Aseg_indx.assign(static_cast<size_t>(n) + 1, 0);
  } catch (const std::bad_alloc&) {
    VARNIX_ERRORF(ERR_MEMORY, "CALLOCing Aseg_indx for part(%d)\n", p->gui_part_num);
    return -1;
  }
  auto& U = p->undev_coords;
  const auto& C = *p->coords;
  for (int i = 1; i <= n; ++i) {
    double d[3], z = 0;
    for (size_t a = 0; a < 3; ++a) {
      d[a] = C[a][static_cast<size_t>(i)] - origin[a];
      z += d[a] * axis[a];
    }
    double r2 = 0;
    // What remains after taking away the part along the axis is the radial offset. With the origin
    // at zero and axis (0, 0, 1), the point (3, 4, 7) gives z = 7 and r = 5.
    for (size_t a = 0; a < 3; ++a) r2 += (d[a] - z * axis[a]) * (d[a] - z * axis[a]);
    U[2][static_cast<size_t>(i)] = static_cast<float>(z);
    U[0][static_cast<size_t>(i)] = static_cast<float>(std::sqrt(r2));
  }
  // The chain: the bars in chain order (order_bar2s left them so); walked from its lower end.
  std::vector<int> chain;
  if (p->structured_kind != 0) {
    int nodes[8];
    // Finds the first and last cells that yield nodes, so that cells without nodes at either end
    // are trimmed; those in between are passed over.
    int first = -1, last = -1;
    for (int c = 0; c + 1 < p->num_cells && first < 0; ++c)
      if (block_elem_nodes(aline_slot, BAR2, c, nodes, 0) == 1) first = c;
    for (int c = p->num_cells - 1; c > 0 && last < 0; --c)
      if (block_elem_nodes(aline_slot, BAR2, c, nodes, 0) == 1) last = c;
    if (first < 0 || last < 0) {
      VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Invalid beg/end aseg node ids");
      return -1;
    }
    for (int c = first; c <= last; ++c)
      if (block_elem_nodes(aline_slot, BAR2, c, nodes, 0) == 1) {
        // Only the first bar gives both its nodes and later bars add their second one: bars 1-2
        // and 2-3 give the chain 1, 2, 3. This relies on the bars joining head to tail.
        if (chain.empty()) chain.push_back(nodes[0]);
        chain.push_back(nodes[1]);
      }
  } else if (p->num_elems[BAR2] > 0 && p->ele_con[BAR2]) {
    const auto& rows = *p->ele_con[BAR2];
    chain.push_back(rows[0][0]);
    for (int e = 0; e < p->num_elems[BAR2]; ++e) chain.push_back(rows[e][1]);
  }
  // The chain entries index the coordinate arrays from here on, so a node number outside 1..n has
  // to be refused first.
  for (int node : chain)
    if (node < 1 || node > n) {
      VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Invalid beg/end aseg node ids");
      return -1;
    }
  if (!chain.empty() && U[2][static_cast<size_t>(chain.front())] > U[2][static_cast<size_t>(chain.back())])
    std::reverse(chain.begin(), chain.end());
  // A closed chain names its start node again at the end: 4 nodes and 4 bars give 5 entries.
  // Cutting to n keeps the list within Aseg_indx and drops that repeat.
  const int len = std::min(static_cast<int>(chain.size()), n);
  for (int k = 0; k < len; ++k) Aseg_indx[static_cast<size_t>(k) + 1] = chain[static_cast<size_t>(k)];
  // Arc length from position 1.
  double m = 0;
  for (int k = 1; k <= len; ++k) {
    const size_t cur = static_cast<size_t>(Aseg_indx[static_cast<size_t>(k)]);
    if (k > 1) {
      const size_t prev = static_cast<size_t>(Aseg_indx[static_cast<size_t>(k) - 1]);
      double s = 0;
      for (size_t a = 0; a < 3; ++a) s += (C[a][cur] - C[a][prev]) * (C[a][cur] - C[a][prev]);
      m += std::sqrt(s);
    }
    U[1][cur] = static_cast<float>(m);
  }
  // Flat runs: stretches along which z stays put, then widened over the nearly flat
  // positions around them (within 1.9 % of their z) and one position beyond.
  const float eps = machine_epsilon;
  auto Z = [&](int pos) { return U[2][static_cast<size_t>(Aseg_indx[static_cast<size_t>(pos)])]; };
  aline_flat_runs.clear();
  if (len >= 1) {
    // Each z is compared with the z where the stretch began, not with its neighbour, so a slow
    // drift cannot extend a run without limit. For z = 0, 1, 1, 1, 2 the change at position 2 sets
    // a new reference, position 3 opens the run {2, 3}, and position 4 extends it to {2, 4}.
    float ref = Z(1);
    bool may_open = true;
    for (int pos = 2; pos <= len; ++pos) {
      if (std::fabs(Z(pos) - ref) > eps) {
        ref = Z(pos);
        may_open = true;
        continue;
      }
      if (may_open) {
        aline_flat_runs.push_back({pos - 1, pos});
        may_open = false;
      }
      aline_flat_runs.back().last = pos;
    }
  }
  for (AlineRun& run : aline_flat_runs) {
    const int b = run.first, e = run.last;
    float zb = Z(b), ze = Z(e);
    // A z near zero cannot serve as divisor; using 1 instead makes the 0.019 an absolute
    // tolerance.
    if (std::fabs(zb) <= eps) zb = 1.0f;
    if (std::fabs(ze) <= eps) ze = 1.0f;
    if (b > 1) {
      // The search starts one position outside the run and stops at the first position beyond the
      // tolerance, which is included. With z = 100 at the run's start, a neighbour at 98.5 is
      // passed and the next at 97 becomes the new start. Neighbouring runs may overlap after this.
      int q = b - 1;
      while (q > 1 && std::fabs((Z(b) - Z(q)) / zb) <= 0.019f) --q;
      run.first = q;
    }
    if (e < len) {
      int q = e + 1;
      while (q < len && std::fabs((Z(q) - Z(e)) / ze) <= 0.019f) ++q;
      run.last = q;
    }
  }
  // The chain's length n is what get_aseg_indices walks.
  Aseg_indx.resize(static_cast<size_t>(len) + 1);
  return 1;
}

// Stores at each chain node the unit direction to the next one, in the chain's order from its
// lower end. It must follow store_aline_coords for the same part, because it takes the order and
// length from Aseg_indx.
int store_aline_dirvec(int aline_slot) {
  PART* p = part_at(aline_slot);
  if (p == nullptr) return -1;
  const int n = p->nnode;
  const bool grow = grown(p->undev_snorms, n + 1);
  if (inpart_alloc(aline_slot, UNDEV_SNORMS, 0, 3, n + 1, 1) < 0)
    return plain_alloc_failure("store_aline_dirvec", "undev_snorms", aline_slot, grow);
  const int len = static_cast<int>(Aseg_indx.size()) - 1;
  const auto& C = *p->coords;
  // Declared outside the loop so that the last segment's direction is still at hand for the final
  // node.
  float d[3] = {0, 0, 0};
  for (int k = 1; k < len; ++k) {
    const size_t a = static_cast<size_t>(Aseg_indx[static_cast<size_t>(k)]);
    const size_t b = static_cast<size_t>(Aseg_indx[static_cast<size_t>(k) + 1]);
    for (size_t c = 0; c < 3; ++c) d[c] = C[c][b] - C[c][a];
    FUNIT3(d, "d");
    for (size_t c = 0; c < 3; ++c) p->undev_snorms[c][a] = d[c];
  }
  // The last node takes the last segment's direction; a single node has none.
  if (len >= 2)
    for (size_t c = 0; c < 3; ++c) p->undev_snorms[c][static_cast<size_t>(Aseg_indx[static_cast<size_t>(len)])] = d[c];
  return 1;
}

}  // namespace varnix
