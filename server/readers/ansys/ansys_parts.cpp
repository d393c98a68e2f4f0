// The ANSYS part builder: one part per material, its elements mapped from their element
// routine through the shape table (a degenerate brick becomes a tetrahedron, a prism or a
// pyramid), grouped by internal type in file order, with their element numbers as ids and
// the part's own numbering of the model nodes they use.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <new>
#include <vector>

#include "server/core/error.h"
#include "server/native/file_parts.h"
#include "server/readers/ansys/ansys_geometry.h"
#include "server/readers/reader_parts.h"
#include "server/readers/used_nodes.h"
#include "server/store/element_types.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"

namespace varnix {

namespace {

constexpr int kReportedElements = 20;

// The model node index of a node number; 0 when the model has no such node.
int model_node(int32_t number) {
  return number >= 1 && static_cast<size_t>(number) < Idtonod.size() ? Idtonod[static_cast<size_t>(number)] : 0;
}

// An element's node numbers at positions 0..19, 0 for a position its type does not give.
void positions_of(int e, int type, int32_t nodes[ANSYS_SHAPE_NODES]) {
  const int given = std::clamp(Nodes_per_type[static_cast<size_t>(type)], 0, ANSYS_SHAPE_NODES);
  const int32_t* row = element_node_table[e];
  std::copy(row, row + given, nodes);
  std::fill(nodes + given, nodes + ANSYS_SHAPE_NODES, 0);
}

}  // namespace

void ansys_element_shape(int routine, const int32_t* nd, int* count, int* type, int32_t* out, int fill) {
  *count = 0;
  *type = -1;
  auto take = [&](int t, std::initializer_list<int> positions) {
    *count = 1;
    *type = t;
    if (fill) {
      int k = 0;
      for (int p : positions) out[k++] = nd[p];
    }
  };
  auto first = [&](int t) {
    *count = 1;
    *type = t;
    if (fill)
      for (int k = 0; k < nodes_per_element[t]; ++k) out[k] = nd[k];
  };
  auto absent = [&](int a, int b) {
    for (int p = a; p <= b; ++p)
      if (nd[p] == 0) return true;
    return false;
  };
  auto same = [&](std::initializer_list<int> positions) {
    for (int p : positions)
      if (nd[p] != nd[*positions.begin()]) return false;
    return true;
  };
  const bool two_three = nd[2] == nd[3];
  const bool top_point = same({4, 5, 6, 7});
  const bool prism = two_three && nd[6] == nd[7];
  const int code = ansys_shape_code(routine);
  if (code >= 0) return first(code);
  switch (-code) {
    case 1: return absent(3, 5) ? first(TRIA3) : first(TRIA6);
    case 2: return absent(4, 9) ? first(TETRA4) : first(TETRA10);
    case 3: return prism ? take(PENTA6, {0, 1, 2, 4, 5, 6}) : first(HEXA8);
    case 4: return two_three ? first(TRIA3) : first(QUAD4);
    case 5:
      if (two_three && top_point) return take(TETRA4, {0, 1, 2, 4});
      return prism ? take(PENTA6, {0, 1, 2, 4, 5, 6}) : first(HEXA8);
    case 6: return two_three ? take(TETRA4, {0, 1, 2, 4}) : first(PYRAMID5);
    case 7: {
      const bool linear = absent(4, 7);
      const bool triangle = linear ? two_three : same({2, 3, 6});
      if (triangle) return linear ? first(TRIA3) : take(TRIA6, {0, 1, 2, 4, 5, 7});
      return linear ? first(QUAD4) : first(QUAD8);
    }
    case 8:
    case 10:
      if (-code == 8 || absent(8, 19)) {
        if (two_three && top_point) return take(TETRA4, {0, 1, 2, 4});
        if (top_point) return first(PYRAMID5);
        return prism ? take(PENTA6, {0, 1, 2, 4, 5, 6}) : first(HEXA8);
      }
      if (same({2, 3, 10}) && same({4, 5, 6, 7, 12, 13, 14, 15}) && nd[18] == nd[19])
        return take(TETRA10, {0, 1, 2, 4, 8, 9, 11, 16, 17, 18});
      if (same({2, 3, 10}) && same({6, 7, 14}) && nd[18] == nd[19])
        return take(PENTA15, {0, 1, 2, 4, 5, 6, 8, 9, 11, 12, 13, 15, 16, 17, 18});
      if (same({4, 5, 6, 7, 12, 13, 14, 15})) return take(PYRAMID13, {0, 1, 2, 3, 4, 8, 9, 10, 11, 16, 17, 18, 19});
      return first(HEXA20);
    case 9:
      if (absent(8, 19)) return prism ? take(PENTA6, {0, 1, 2, 4, 5, 6}) : first(HEXA8);
      if (same({2, 3, 10}) && same({6, 7, 14}) && nd[18] == nd[19])
        return take(PENTA15, {0, 1, 2, 4, 5, 6, 8, 9, 11, 12, 13, 15, 16, 17, 18});
      return first(HEXA20);
    case 11: {
      int k = 0;
      while (k < 8 && nd[k] != 0) ++k;
      if (same({2, 3, 6}) || k < 4) return first(TRIA3);
      return first(QUAD4);
    }
    default: return;  // not shown
  }
}

/*
 * Three passes per material: map every element of the material, keep its internal type and
 * the model node indices of its chosen nodes (an element whose chosen nodes the model does
 * not have is left out here, with a message); size the part's element arrays by the counts
 * and fill them from what the mapping kept, with the element numbers; then the used-nodes
 * pass numbers the part's own nodes. Elements are taken by material from one bucket list,
 * so the build costs the elements once, not once per material.
 */
int ansys_build_parts(const Array1<int32_t>& material, const Array1<int32_t>& number,
                      const std::vector<int>& materials) {
  part_count = 0;
  const int n = num_index_elements;
  std::vector<int> start(ANSYS_MAX_MATERIAL + 2, 0);
  std::vector<int> order;
  std::vector<int8_t> mapped;
  std::vector<int32_t> kept;  // the chosen model nodes of the material's mapped elements, in order
  UsedNodeMarks marks;
  try {
    order.resize(static_cast<size_t>(n));
    mapped.assign(static_cast<size_t>(n), -1);
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("ansys_build_parts", ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return ERR_MEMORY;
  }
  if (!marks.prepare(num_global_nodes)) return ERR_MEMORY;
  auto material_of = [&](int e) {
    const int32_t m = material[static_cast<size_t>(e)];
    return m >= 0 && m <= ANSYS_MAX_MATERIAL ? m : -1;
  };
  for (int e = 0; e < n; ++e)
    if (const int m = material_of(e); m >= 0) ++start[static_cast<size_t>(m) + 1];
  for (size_t m = 1; m < start.size(); ++m) start[m] += start[m - 1];
  {
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (int e = 0; e < n; ++e)
      if (const int m = material_of(e); m >= 0) order[static_cast<size_t>(fill[static_cast<size_t>(m)]++)] = e;
  }
  const FastArray2<float>& xyz = temp_arrays.coord;
  const ModelNodeList model{xyz[0], xyz[1], xyz[2], temp_arrays.nid.data(), num_global_nodes};
  int left_out = 0;
  int32_t nodes[ANSYS_SHAPE_NODES], chosen[ANSYS_SHAPE_NODES];
  auto fail = [&](int code) {
    drop_reader_parts_from(0);
    return code;
  };
  for (const int m : materials) {
    const int* first = order.data() + start[static_cast<size_t>(m)];
    const int* last = order.data() + start[static_cast<size_t>(m) + 1];
    int count[NUM_ELEMENT_TYPES] = {};
    kept.clear();
    // Room for the most nodes an element can keep: only the part used is ever touched.
    try {
      kept.reserve(static_cast<size_t>(last - first) * ANSYS_SHAPE_NODES);
    } catch (const std::bad_alloc&) {
      VARNIX_ERROR_NAMED("ansys_build_parts", ERR_MEMORY, "D1CALLOC memory allocation failed.");
      return fail(ERR_MEMORY);
    }
    for (const int* it = first; it < last; ++it) {
      const int e = *it;
      const int t = ansys_type_of_ref(Etype[static_cast<size_t>(e)]);
      if (t < 0) continue;
      int c = 0, type = -1;
      positions_of(e, t, nodes);
      ansys_element_shape(element_routine_numbers[static_cast<size_t>(t)], nodes, &c, &type, chosen, 1);
      if (c == 0) continue;
      bool known = true;
      for (int k = 0; k < nodes_per_element[type] && known; ++k) known = (chosen[k] = model_node(chosen[k])) != 0;
      if (!known) {
        if (++left_out <= kReportedElements)
          std::fprintf(stderr, "Element %d uses a node the model does not have; left out\n",
                       number[static_cast<size_t>(e)]);
        continue;
      }
      try {
        kept.insert(kept.end(), chosen, chosen + nodes_per_element[type]);
      } catch (const std::bad_alloc&) {
        VARNIX_ERROR_NAMED("ansys_build_parts", ERR_MEMORY, "D1CALLOC memory allocation failed.");
        return fail(ERR_MEMORY);
      }
      mapped[static_cast<size_t>(e)] = static_cast<int8_t>(type);
      ++count[type];
    }
    long total = 0;
    for (int c : count) total += c;
    if (total == 0) continue;
    const int slot = part_count;
    char description[80];
    std::snprintf(description, sizeof description, "Material type %d", m);
    int part_number = -1;
    if (open_reader_part(slot, -1, 0, description, &part_number) < 0) return fail(ERR_MEMORY);
    PART& p = *Parts[static_cast<size_t>(slot)];
    ORIG& o = *Origs[static_cast<size_t>(slot)];
    p.file_lab_num = static_cast<uint32_t>(part_number) & 0x7fffu;
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      p.num_elems[t] = o.num_elems[t] = count[t];
      if (count[t] == 0) continue;
      if (inpart_alloc(slot, ELECON, t, count[t], nodes_per_element[t], 0) < 0 ||
          inpart_alloc(slot, ELEID, t, count[t], 0, 0) < 0)
        return fail(ERR_MEMORY);
    }
    int filled[NUM_ELEMENT_TYPES] = {};
    decltype(&p.ele_con[0].writable()) con[NUM_ELEMENT_TYPES] = {};
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
      if (count[t] > 0) con[t] = &p.ele_con[t].writable();
    const int32_t* from = kept.data();
    for (const int* it = first; it < last; ++it) {
      const int e = *it;
      const int type = mapped[static_cast<size_t>(e)];
      if (type < 0) continue;
      const int k = filled[type]++;
      std::copy(from, from + nodes_per_element[type], (*con[type])[k]);
      from += nodes_per_element[type];
      p.eleid[type][static_cast<size_t>(k)] = number[static_cast<size_t>(e)];
    }
    if (const int r = compact_part_nodes(slot, model, marks); r != 0) return fail(ERR_MEMORY);
    if (p.nnode > 0) finish_reader_part(slot);
  }
  if (left_out > kReportedElements) std::fprintf(stderr, "... %d elements left out in all\n", left_out);
  return 0;
}

}  // namespace varnix
