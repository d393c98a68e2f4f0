#include "server/derived/part_ordering.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/store/neighbour_maps.h"
#include "server/store/part_table.h"

namespace varnix {

/*
 * The walk. The seed (element 0 of the first shell type present) keeps its orientation.
 * From each element taken off the stack, every side j (corner j to corner j + 1) is
 * looked across; an unvisited neighbour whose side has two distinct nodes a, b is flipped
 * when it runs a to b too (two consistently oriented elements run a shared side in
 * opposite directions), then marked and pushed. Elements no side reaches (other patches,
 * or reached only across degenerate sides) are left and counted.
 */

namespace {

constexpr int FIRST_2D = TRIA3;
constexpr int LAST_2D = QUAD8;

int corner_count(int type) { return type == TRIA3 || type == TRIA6 ? 3 : 4; }

bool is_2d(int type) { return type >= FIRST_2D && type <= LAST_2D; }

// Swaps side a and side b of element e in both maps.
void swap_sides(PART& p, int type, int e, int a, int b) {
  FastArray2<int32_t>* c = p.ele_map_c[type].get();
  FastArray2<int16_t>* t = p.ele_map_t[type].get();
  if (c == nullptr || t == nullptr || e >= c->cols || e >= t->cols) return;
  std::swap((*c)[a][e], (*c)[b][e]);
  std::swap((*t)[a][e], (*t)[b][e]);
}

// The node row of a shell element of the part in the slot, null when there is none.
int32_t* shell_row(int slot, int type, int element) {
  PART* p = part_at(slot);
  if (p == nullptr || !is_2d(type) || element < 0 || element >= p->num_elems[type] || !p->ele_con[type] ||
      element >= p->ele_con[type]->rows)
    return nullptr;
  return (*p->ele_con[type])[element];
}

}  // namespace

int element_has_edge(int a, int b, int element, int type, int slot) {
  const int32_t* row = shell_row(slot, type, element);
  if (row == nullptr) return 0;
  const int k = corner_count(type);
  for (int i = 0; i < k; ++i)
    if (row[i] == a && row[(i + 1) % k] == b) return 1;
  return 0;
}

void flip_2d_element(int element, int type, int slot) {
  int32_t* row = shell_row(slot, type, element);
  if (row == nullptr) return;
  PART* p = part_at(slot);
  switch (type) {
    case TRIA3: std::swap(row[1], row[2]); break;
    case TRIA6:
      std::swap(row[1], row[2]);
      std::swap(row[3], row[5]);
      break;
    case QUAD4: std::swap(row[1], row[3]); break;
    case QUAD8:
      std::swap(row[1], row[3]);
      std::swap(row[4], row[7]);
      std::swap(row[5], row[6]);
      break;
    default: return;
  }
  if (p->elem_maps_built != 1) return;
  if (corner_count(type) == 3) {
    swap_sides(*p, type, element, 0, 2);
  } else {
    swap_sides(*p, type, element, 0, 3);
    swap_sides(*p, type, element, 1, 2);
  }
}

int order_2d_part(int slot) {
  PART* p = part_at(slot);
  if (p == nullptr) return 5;
  if (p->structured_kind != 0) return 0;
  // The arrays the walk changes, made this part's own first: a second time level that
  // shares them keeps its orientation.
  try {
    for (int t = FIRST_2D; t <= LAST_2D; ++t)
      if (p->num_elems[t] > 0 && p->ele_con[t]) p->ele_con[t].writable();
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("order_2d_part", ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return 5;
  }
  std::array<std::vector<int16_t>, LAST_2D + 1> visited;
  int total = 0;
  int seed_type = -1;
  for (int t = FIRST_2D; t <= LAST_2D; ++t) {
    const int n = p->num_elems[t];
    if (n <= 0) continue;
    if (!p->ele_con[t] || p->ele_con[t]->rows < n) return 5;
    if (D1CALLOC(visited[static_cast<size_t>(t)], static_cast<size_t>(n), "order_2d_part") < 0) return 5;
    total += n;
    if (seed_type < 0) seed_type = t;
  }
  if (seed_type < 0) return 5;
  if (p->elem_maps_built != 1 && build_map(p, 0, 0) < 0) return 5;
  try {
    for (int t = FIRST_2D; t <= LAST_2D; ++t)
      if (p->num_elems[t] > 0) {
        p->ele_map_c[t].writable();
        p->ele_map_t[t].writable();
      }
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("order_2d_part", ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return 5;
  }
  if (st_init() < 0) return 5;
  int result = 0;
  int reached = 0;
  if (st_push(0, seed_type) < 0) {
    result = 5;
  } else {
    visited[static_cast<size_t>(seed_type)][0] = 1;
    reached = 1;
  }
  int e = 0;
  int t = 0;
  while (result == 0 && st_pop(&e, &t) == 1) {
    const int k = corner_count(t);
    for (int j = 0; j < k && result == 0; ++j) {
      // Read afresh: a flip of this element's neighbour never moves this row.
      const int32_t* row = (*p->ele_con[t])[e];
      const int a = row[j];
      const int b = row[(j + 1) % k];
      const FastArray2<int32_t>* mc = p->ele_map_c[t].get();
      const FastArray2<int16_t>* mt = p->ele_map_t[t].get();
      if (mc == nullptr || mt == nullptr || e >= mc->cols) continue;
      const int g = (*mc)[j][e];
      const int gt = (*mt)[j][e];
      if (g < 0 || !is_2d(gt) || g >= p->num_elems[gt] || a == b) continue;
      int16_t& seen = visited[static_cast<size_t>(gt)][static_cast<size_t>(g)];
      if (seen) continue;
      if (element_has_edge(a, b, g, gt, slot) == 1) flip_2d_element(g, gt, slot);
      seen = 1;
      if (st_push(g, gt) < 0) {
        result = 5;
        break;
      }
      ++reached;
    }
  }
  if (result == 0) {
    if (reached == total) std::printf("All 2D elements reordered for part %d\n", p->gui_part_num);
    else
      std::printf("%d elements in non-contiguous portions of part %d not reordered\n", total - reached,
                  p->gui_part_num);
  }
  st_free();
  return result;
}

void order_2d_part_comm() {
  const int c = client_connection;
  int n = 0;
  ccrint(c, 1, &n);
  std::vector<int> numbers(MAXPART);
  int count = 0;
  if (ccriar(c, 1, numbers.data(), MAXPART, &count) < 0) return;
  for (int i = 0; i < count; ++i) {
    const int number = numbers[static_cast<size_t>(i)];
    order_2d_part(number >= 0 && number < MAXPART ? part_slot(number) : -1);
  }
}

}  // namespace varnix
