/*
 * Sums face normals per node and turns the sums into unit vectors in place. The expected order is
 * alloc_node_normals, add_node_normal per face and node, average_node_normals once, then the
 * getters, which return raw sums if called before averaging. All functions share the arrays and
 * the capacity below.
 */
#include "server/elements/node_normals.h"

#include <cmath>

#include "server/core/utils.h"

namespace varnix {

int node_normal_capacity = 0;
Array1<int16_t> node_normal_counts;
FastArray2<float> node_normal_sums;

namespace {
inline bool valid_node(int node) { return node >= 0 && node < node_normal_capacity; }
}  // namespace

int alloc_node_normals(int n) {
  if (n < 0) return 0;
  int need = n + 1;
  // An allocation that is already large enough is reused; only entries 0..n are cleared.
  if (node_normal_capacity >= need) {
    for (int i = 0; i <= n; ++i) {
      node_normal_counts[static_cast<size_t>(i)] = 0;
      float* s = node_normal_sums[i];
      s[0] = s[1] = s[2] = 0.0f;
    }
    return 1;
  }
  free_node_normals();
  if (D2FASTCALLOC(node_normal_sums, need, 3, "alloc_node_normals") < 0) return 0;
  if (D1CALLOC(node_normal_counts, static_cast<size_t>(need), "alloc_node_normals") < 0) {
    node_normal_sums.clear();
    return 0;
  }
  // Set only after both arrays exist. After a failure it is still 0 from free_node_normals, so
  // valid_node rejects every node.
  node_normal_capacity = need;
  return 1;
}

void add_node_normal(const float* normal, int node) {
  // A node number outside what was allocated would write past the arrays.
  if (!valid_node(node)) return;
  int16_t& c = node_normal_counts[static_cast<size_t>(node)];
  float* s = node_normal_sums[node];
  if (c == 0) {
    s[0] = normal[0];
    s[1] = normal[1];
    s[2] = normal[2];
  } else {
    s[0] += normal[0];
    s[1] += normal[1];
    s[2] += normal[2];
  }
  // The count stops at 32767 instead of overflowing int16_t. The sum still grows, and the later
  // normalisation keeps its direction right.
  if (c < INT16_MAX) ++c;
}

void average_node_normals(int n) {
  // With nothing allocated n becomes -1 and the loop does not run.
  if (n >= node_normal_capacity) n = node_normal_capacity - 1;
  for (int i = 0; i <= n; ++i) {
    int c = node_normal_counts[static_cast<size_t>(i)];
    if (c == 0) continue;
    float* s = node_normal_sums[i];
    float a[3] = {s[0] / c, s[1] / c, s[2] / c};
    float len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    // (1,0,0) and (0,1,0) average to (0.5,0.5,0), length 0.707, giving (0.707,0.707,0). Opposite
    // normals cancel to length 0 and must not be divided.
    if (len >= machine_epsilon) {
      for (int k = 0; k < 3; ++k) s[k] = a[k] / len;
    } else {
      s[0] = s[1] = s[2] = 0.0f;
    }
  }
}

int get_node_normal_sum(float* out, int node) {
  if (!valid_node(node)) {
    out[0] = out[1] = out[2] = 0.0f;
    return 0;
  }
  const float* s = node_normal_sums[node];
  out[0] = s[0];
  out[1] = s[1];
  out[2] = s[2];
  return node_normal_counts[static_cast<size_t>(node)];
}

void get_node_normals(int count, const int* nodes, float* out) {
  for (int i = 0; i < count; ++i) get_node_normal_sum(out + 3 * i, nodes[i]);
}

void free_node_normals() {
  node_normal_sums.clear();
  Array1<int16_t>().swap(node_normal_counts);
  node_normal_capacity = 0;
}

void reset_node_normals() { free_node_normals(); }

}  // namespace varnix
