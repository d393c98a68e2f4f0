#include "server/store/borders.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/hash_tables.h"
#include "server/store/iblanking.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/periodic_match.h"
#include "server/store/scratch_pool.h"
#include "server/store/side_matching.h"

namespace varnix {

// The border of a part is what is left when every side that two elements share has
// cancelled. Each side is keyed by its smallest node and its next two distinct nodes (the
// third negated for a four-node side, so a triangle and a quadrilateral with the same
// three smallest nodes never cancel), and sides with equal keys cancel in pairs
// (side_matching.h). The sides left, in order of smallest node and then of listing,
// become the border elements; the nodes they use are then renumbered
// 1..num_border_nodes in part node order.
//
// Every side below is listed so that its nodes wind counter-clockwise seen from outside
// the element (right-hand normal pointing out); the quadratic lists carry each edge's
// mid-side node in edge order after the corners (for bar3: end, middle, end).

namespace {

// The matching's sides by sequence number: the parent code (type * 8 + side) and the
// element, and the sides left, in border order. Grow-only scratch.
struct BorderSides {
  Array1<int32_t> code;
  Array1<int32_t> elem;
  Array1<int32_t> left;
  long left_count = 0;
};
BorderSides sides_scratch;

struct BorderSide {
  int type;  // border element type
  int pos[8];
};
struct ParentSides {
  int sides;
  BorderSide side[6];
};

// By parent type 3..14.
const ParentSides kSides[NUM_ELEMENT_TYPES] = {
    {},
    {},
    {},
    {3, {{BAR2, {0, 2}}, {BAR2, {2, 1}}, {BAR2, {1, 0}}}},                                  // tria3
    {3, {{BAR3, {0, 5, 2}}, {BAR3, {2, 4, 1}}, {BAR3, {1, 3, 0}}}},                         // tria6
    {4, {{BAR2, {0, 3}}, {BAR2, {3, 2}}, {BAR2, {2, 1}}, {BAR2, {1, 0}}}},                  // quad4
    {4, {{BAR3, {0, 7, 3}}, {BAR3, {3, 6, 2}}, {BAR3, {2, 5, 1}}, {BAR3, {1, 4, 0}}}},      // quad8
    {4, {{TRIA3, {0, 1, 3}}, {TRIA3, {1, 2, 3}}, {TRIA3, {2, 0, 3}}, {TRIA3, {0, 2, 1}}}},  // tetra4
    {4,
     {{TRIA6, {0, 1, 3, 4, 8, 7}},
      {TRIA6, {1, 2, 3, 5, 9, 8}},
      {TRIA6, {2, 0, 3, 6, 7, 9}},
      {TRIA6, {0, 2, 1, 6, 5, 4}}}},  // tetra10
    // pyramid5: the listing "0 4 1; 1 4 2; 2 4 3; 3 4 0; 0 1 2 3" winds every face
    // inward; these are the same faces wound outward, as pyramid13 has them.
    {5, {{TRIA3, {0, 1, 4}}, {TRIA3, {1, 2, 4}}, {TRIA3, {2, 3, 4}}, {TRIA3, {3, 0, 4}}, {QUAD4, {0, 3, 2, 1}}}},
    {5,
     {{TRIA6, {0, 1, 4, 5, 10, 9}},
      {TRIA6, {1, 2, 4, 6, 11, 10}},
      {TRIA6, {2, 3, 4, 7, 12, 11}},
      {TRIA6, {3, 0, 4, 8, 9, 12}},
      {QUAD8, {0, 3, 2, 1, 8, 7, 6, 5}}}},  // pyramid13
    {5, {{TRIA3, {0, 2, 1}}, {TRIA3, {3, 4, 5}}, {QUAD4, {0, 1, 4, 3}}, {QUAD4, {1, 2, 5, 4}}, {QUAD4, {2, 0, 3, 5}}}},
    {5,
     {{TRIA6, {0, 2, 1, 8, 7, 6}},
      {TRIA6, {3, 4, 5, 9, 10, 11}},
      {QUAD8, {0, 1, 4, 3, 6, 13, 9, 12}},
      {QUAD8, {1, 2, 5, 4, 7, 14, 10, 13}},
      {QUAD8, {2, 0, 3, 5, 8, 12, 11, 14}}}},  // penta15
    {6,
     {{QUAD4, {0, 3, 2, 1}},
      {QUAD4, {7, 4, 5, 6}},
      {QUAD4, {3, 7, 6, 2}},
      {QUAD4, {4, 0, 1, 5}},
      {QUAD4, {5, 1, 2, 6}},
      {QUAD4, {0, 4, 7, 3}}}},  // hexa8
    {6,
     {{QUAD8, {0, 3, 2, 1, 11, 10, 9, 8}},
      {QUAD8, {7, 4, 5, 6, 15, 12, 13, 14}},
      {QUAD8, {3, 7, 6, 2, 19, 14, 18, 10}},
      {QUAD8, {4, 0, 1, 5, 16, 8, 17, 12}},
      {QUAD8, {5, 1, 2, 6, 17, 9, 18, 13}},
      {QUAD8, {0, 4, 7, 3, 16, 15, 19, 11}}}},  // hexa20
    {},
};

// Corners of a border element, by position within its node list.
int corner_positions(int border_type, int out[4]) {
  switch (border_type) {
    case BAR2:
      out[0] = 0;
      out[1] = 1;
      return 2;
    case BAR3:
      out[0] = 0;
      out[1] = 2;
      return 2;
    case TRIA3:
    case TRIA6:
      out[0] = 0;
      out[1] = 1;
      out[2] = 2;
      return 3;
    case QUAD4:
    case QUAD8:
      out[0] = 0;
      out[1] = 1;
      out[2] = 2;
      out[3] = 3;
      return 4;
    default: return 0;
  }
}

int border_type_of_code(int code) {
  const int pt = code / 8;
  const int s = code % 8;
  if (pt >= BLANKED_SIDE_CODE) {
    const int n = pt - BLANKED_SIDE_CODE;
    return n == 2 ? BAR2 : n == 3 ? TRIA3 : QUAD4;
  }
  return kSides[pt].side[s].type;
}

void zero_border(PART& p) {
  for (int t = 0; t < NUM_BORDER_TYPES; ++t) p.num_border_elems[t] = 0;
  p.num_border_nodes = 0;
}

// Rows and node numbers of every type the build reads are checked before any of them
// picks a bucket or a mark.
int check_rows(const PART& p, int t) {
  const int n = p.num_elems[t];
  if (n <= 0) return 1;
  const FastArray2<int32_t>* con = p.ele_con[t].get();
  const int k = nodes_per_element[t];
  if (con == nullptr || con->rows < n || con->cols < k) {
    VARNIX_ERRORF(ERR_BAD_PART, "Part %d has no connectivity for its %d %s elements", p.gui_part_num, n,
                  element_type_table[t].keyword);
    return -1;
  }
  for (int e = 0; e < n; ++e) {
    const int32_t* row = (*con)[e];
    for (int j = 0; j < k; ++j) {
      if (row[j] < 1 || row[j] > p.nnode) {
        VARNIX_ERRORF(ERR_BAD_PART, "Part %d: node %d of %s element %d is outside 1..%d", p.gui_part_num, row[j],
                      element_type_table[t].keyword, e, p.nnode);
        return -1;
      }
    }
  }
  return 1;
}

// Lower types copied whole into the border: all of 0..6 for a volume part, points and
// bars for a surface part.
int last_copied_type(const PART& p) { return p.dimension_state == 0 ? QUAD8 : BAR3; }

// The keys of a side of n nodes (2, 3 or 4), sorting its node list s in place.
inline void border_keys(int* s, int n, int32_t k[3]) {
  sort_side_nodes(s, n);
  k[0] = s[0];
  if (n >= 3 && s[0] != s[1] && s[1] != s[2]) {  // the usual side: no node repeated
    k[1] = s[1];
    k[2] = n == 4 ? -s[2] : s[2];
    return;
  }
  k[1] = k[2] = 0;
  int found = 0;
  int last = s[0];
  for (int i = 1; i < n && found < 2; ++i) {
    if (s[i] != last) {
      k[1 + found++] = s[i];
      last = s[i];
    }
  }
  if (n == 4 && k[2] > 0) k[2] = -k[2];
}

// The node list of element e of type t, nullptr when the cell is absent or the element
// is not whole.
const int32_t* element_row(int slot, int t, int e, int32_t* buf) {
  int count = 0;
  const int32_t* row = nullptr;
  return element_nodes(slot, t, e, buf, &count, &row) == 1 ? row : nullptr;
}

// The shape code of a partly blanked cell of an iblanked block, or -1 when the cell is
// taken with the full cell's sides (not partial, or its shape is the whole cell).
int partial_shape(const PART& p, int cell) {
  if (p.structured_kind != 2 || !p.iblank || cell < 0 || static_cast<size_t>(cell) >= p.iblank->size()) return -1;
  const uint32_t cc = (*p.iblank)[static_cast<size_t>(cell)].cell_code;
  if ((cc & CELL_STATE_MASK) != CELL_PARTIAL) return -1;
  const int code = static_cast<int>((cc & CELL_SHAPE_MASK) >> 2);
  const int c = shape_case_of(code);
  if (c == 1 || c == 9) return -1;
  return code;
}

// The cell whose sides a blanked-side code names: a two-node side comes from a quad cell,
// three and four nodes from a hexa cell.
int blanked_parent_type(int pt) { return pt - BLANKED_SIDE_CODE == 2 ? QUAD4 : HEXA8; }

// Fills rows of ele_con_border from the sides the matching left (write = true), or only
// counts them (write = false).
void walk_records(int slot, PART& p, bool write, int counts[NUM_BORDER_TYPES], const int offset[NUM_BORDER_TYPES],
                  int* marked) {
  const BorderSides& bs = sides_scratch;
  for (long i = 0; i < bs.left_count; ++i) {
    {
      const size_t seq = static_cast<size_t>(bs.left[static_cast<size_t>(i)]);
      const int code = bs.code[seq];
      const int elem = bs.elem[seq];
      const int bt = border_type_of_code(code);
      if (!write) {
        ++counts[bt];
        continue;
      }
      const int pt = code / 8;
      int32_t buf[8];
      int side_nodes[4] = {-1, -1, -1, -1};
      const int32_t* row = nullptr;
      if (pt >= BLANKED_SIDE_CODE) {
        // A side of a partly blanked cell: the same face of the same shape as was hashed.
        const int shape = partial_shape(p, elem);
        row = shape < 0 ? nullptr : element_row(slot, blanked_parent_type(pt), elem, buf);
        if (row != nullptr && block_hexa_subcell_nodes(code % 8, row, shape, p.iblank_select == 0 ? 1 : 0,
                                                       side_nodes) != pt - BLANKED_SIDE_CODE)
          row = nullptr;
        // The triangle of a quad cell lists its edges against the turn of the full cell's
        // edges; turn them round so that a part's border bars all run one way.
        if (row != nullptr && pt - BLANKED_SIDE_CODE == 2 && shape_case_of(shape) == 7)
          std::swap(side_nodes[0], side_nodes[1]);
      } else {
        row = element_row(slot, pt, elem, buf);
        if (row != nullptr)
          for (int j = 0; j < nodes_per_element[bt] && j < 4; ++j) side_nodes[j] = j;
      }
      if (row == nullptr) continue;  // counted from the same cells, so never absent here
      int32_t* out = p.ele_con_border[bt][counts[bt]];
      for (int j = 0; j < nodes_per_element[bt]; ++j) {
        const int node = pt >= BLANKED_SIDE_CODE ? side_nodes[j] : row[kSides[pt].side[code % 8].pos[j]];
        out[j] = node;
        if (F_flag[node] == 0) {
          F_flag[node] = 1;
          ++*marked;
        }
      }
      set_border_parent(&p, offset[bt] + counts[bt], pt, elem);
      ++counts[bt];
    }
  }
}

}  // namespace

void set_border_parent(PART* record, int index, int type_code, int elem) {
  if (record != nullptr)
    set_element_parent(record->elem_border_parent_el, record->elem_border_parent_type, index, type_code, elem);
}

int get_border_parent(const PART* record, int index, int* type_code, int* elem) {
  if (record == nullptr) return -1;
  return get_element_parent(record->elem_border_parent_el, record->elem_border_parent_type, record->num_border_elems,
                            NUM_BORDER_TYPES, index, type_code, elem);
}

int build_border_hash(int slot) {
  PART* rec = part_at(slot);
  if (rec == nullptr) return -1;
  PART& p = *rec;
  zero_border(p);
  int first = TRIA3;
  int last = HEXA20;
  int skip_through = p.dimension_state == 0 ? QUAD8 : -1;
  if (p.structured_kind != 0) {
    // A block part takes its cell type only, over the cells of its current range; a
    // partly blanked cell gives the faces (or edges) of its shape in the part's view.
    first = last = p.cell_type;
    skip_through = -1;
    if (first != QUAD4 && first != HEXA8) first = 1, last = 0;  // bar cells have no sides
  } else {
    for (int t = 0; t <= HEXA20; ++t) {
      const bool hashed = t >= TRIA3 && t > skip_through;
      const bool copied = t <= last_copied_type(p);
      if ((hashed || copied) && check_rows(p, t) < 0) return -1;
    }
  }
  // The sides are listed twice (counted, then placed); the second listing also keeps
  // each side's parent code and element by its sequence number.
  BorderSides& bs = sides_scratch;
  bs.left_count = 0;
  int listing = 0;
  long listed = 0;
  auto list = [&](auto&& put) {
    const bool keep = listing++ == 1;
    const size_t n = static_cast<size_t>(listed);
    if (keep && (scratch_at_least(bs.code, n, "build_border_hash") < 0 ||
                 scratch_at_least(bs.elem, n, "build_border_hash") < 0 ||
                 scratch_at_least(bs.left, n, "build_border_hash") < 0))
      return -1;
    int32_t seq = 0;
    auto side = [&](int* nodes, int n, int code, int e) {
      int32_t k[3];
      border_keys(nodes, n, k);
      put(k[0], k[1], k[2]);
      if (keep) {
        bs.code[static_cast<size_t>(seq)] = code;
        bs.elem[static_cast<size_t>(seq)] = e;
      }
      ++seq;
    };
    for (int t = first; t <= last; ++t) {
      if (t <= skip_through) continue;
      const ParentSides& ps = kSides[t];
      // Each side's corners by position in its parent's row.
      int corners[6][4];
      int corner_count[6];
      for (int s = 0; s < ps.sides; ++s) {
        int cp[4];
        corner_count[s] = corner_positions(ps.side[s].type, cp);
        for (int j = 0; j < corner_count[s]; ++j) corners[s][j] = ps.side[s].pos[cp[j]];
      }
      const bool block = p.structured_kind != 0;
      const int count = block ? p.num_cells : p.num_elems[t];
      for (int e = 0; e < count; ++e) {
        int32_t buf[8];
        // An element part's rows were checked above.
        const int32_t* row = block ? element_row(slot, t, e, buf) : (*p.ele_con[t])[e];
        if (row == nullptr) continue;
        const int shape = p.structured_kind != 0 ? partial_shape(p, e) : -1;
        if (shape >= 0) {
          const int complement = p.iblank_select == 0 ? 1 : 0;
          const int faces = std::min(block_code_corner(shape, complement), 8);
          for (int f = 0; f < faces; ++f) {
            int nodes[4] = {};
            const int n = block_hexa_subcell_nodes(f, row, shape, complement, nodes);
            if (n >= 2) side(nodes, n, (BLANKED_SIDE_CODE + n) * 8 + f, e);
          }
          continue;
        }
        for (int s = 0; s < ps.sides; ++s) {
          int nodes[4] = {};
          for (int j = 0; j < corner_count[s]; ++j) nodes[j] = row[corners[s][j]];
          side(nodes, corner_count[s], t * 8 + s, e);
        }
      }
    }
    listed = seq;
    return 1;
  };
  const long matched = match_sides(
      p.nnode, "build_border_hash", list, [](int32_t, int32_t) {},
      [&](int32_t seq) { bs.left[static_cast<size_t>(bs.left_count++)] = seq; });
  if (matched < 0) {
    std::printf("E> Error setting up border hash table\n");
    std::fflush(stdout);
    zero_border(p);
    return -1;
  }
  if (build_border_elements(slot) < 0) return -1;
  if (shared_border_removal) build_border_match(slot);
  return 1;
}

int build_border_elements(int slot) {
  PART* rec = part_at(slot);
  if (rec == nullptr) return -1;
  PART& p = *rec;
  int counts[NUM_BORDER_TYPES] = {};
  int offset[NUM_BORDER_TYPES] = {};
  int marked = 0;
  walk_records(slot, p, false, counts, offset, &marked);
  // A block part has no connectivity of its own to copy.
  const int last_copy = p.structured_kind != 0 ? -1 : last_copied_type(p);
  for (int t = 0; t <= last_copy; ++t) counts[t] += std::max(0, p.num_elems[t]);
  int total = 0;
  for (int t = 0; t < NUM_BORDER_TYPES; ++t) {
    offset[t] = total;
    total += counts[t];
  }
  for (int t = 0; t < NUM_BORDER_TYPES; ++t)
    if (counts[t] > 0 && inpart_alloc(slot, ELEBORD, t, counts[t], nodes_per_element[t], 1) < 0) {
      zero_border(p);
      return -1;
    }
  if (total > 0 && inpart_alloc(slot, BORDMAP_ELEM, 0, total, 1, 1) < 0) {
    zero_border(p);
    return -1;
  }
  if (feature_temp_array(0, 0, p.nnode + 1, 1) < 0) {
    std::printf("E> Error allocating for F_flag array\n");
    std::fflush(stdout);
    zero_border(p);
    return -1;
  }
  int filled[NUM_BORDER_TYPES] = {};
  walk_records(slot, p, true, filled, offset, &marked);
  for (int t = 0; t <= last_copy; ++t) {
    for (int e = 0; e < p.num_elems[t]; ++e) {
      const int32_t* row = (*p.ele_con[t])[e];
      int32_t* out = p.ele_con_border[t][filled[t]];
      for (int j = 0; j < nodes_per_element[t]; ++j) {
        out[j] = row[j];
        if (F_flag[row[j]] == 0) {
          F_flag[row[j]] = 1;
          ++marked;
        }
      }
      set_border_parent(&p, offset[t] + filled[t], t, e);
      ++filled[t];
    }
  }
  for (int t = 0; t < NUM_BORDER_TYPES; ++t) p.num_border_elems[t] = counts[t];
  if (marked == 0) return 1;
  if (inpart_alloc(slot, BORDMAP, 0, marked + 1, 1, 1) < 0) {
    zero_border(p);
    return -1;
  }
  // Without the inverse numbering the rows would keep part node numbers, which no
  // reader of the border could tell from border numbers: the border is then empty.
  if (feature_temp_array(1, 0, p.nnode + 1, 0) < 0) {
    std::printf("E> Error allocating for F_tran array\n");
    std::fflush(stdout);
    zero_border(p);
    return -1;
  }
  int next = 0;
  for (int n = 1; n <= p.nnode; ++n) {
    if (F_flag[n]) {
      ++next;
      p.border_map[static_cast<size_t>(next)] = n;
      F_tran[n] = next;
    }
  }
  p.num_border_nodes = marked;
  for (int t = 0; t < NUM_BORDER_TYPES; ++t) {
    const int k = nodes_per_element[t];
    for (int r = 0; r < counts[t]; ++r) {
      int32_t* row = p.ele_con_border[t][r];
      for (int j = 0; j < k; ++j) row[j] = F_tran[row[j]];
    }
  }
  return 1;
}

int set_border_match(int slot, int a, int b) {
  PART* p = part_at(slot);
  if (p == nullptr || a < 1 || b < 1 || a > p->num_border_nodes || b > p->num_border_nodes ||
      p->border_match.size() <= static_cast<size_t>(std::max(a, b)))
    return -1;
  p->border_match[static_cast<size_t>(a)] = b;
  if (a != b) p->border_match[static_cast<size_t>(b)] = -a;
  p->border_match_built = 1;
  return 1;
}

int build_border_match(int slot) {
  PART* rec = part_at(slot);
  if (rec == nullptr) return -1;
  PART& p = *rec;
  const MODEL_MATCH& m = Model_match_array;
  if (m.num_pairs <= 0 && m.block_match_flag == 0) return 1;
  if (p.border_match_built == 1 && Geom_change != CONN_CHANGE) return 1;
  p.border_match_built = 0;
  const int nb = p.num_border_nodes;
  if (nb <= 0) return 1;

  if (p.structured_kind == 0) {
    if (m.num_pairs <= 0) return 1;
    if (p.nodeid.size() <= static_cast<size_t>(p.nnode)) return 1;  // no ids to match by
    // Table 1, not table 2: table 2 holds the readers' node-id map between part builds.
    if (init_hash_table(1, nb, 3) == nullptr) return -1;
    for (int k = 1; k <= nb; ++k) {
      const int id = p.nodeid[static_cast<size_t>(p.border_map[static_cast<size_t>(k)])];
      int v = k;
      if (id >= 0 && hash_lookup_int_t1(id, 1, &v) < 0) return -1;
    }
    if (inpart_alloc(slot, BORDMATCH, 0, nb + 1, 1, 1) < 0) return -1;
    const long pairs = std::min<long>(m.num_pairs, static_cast<long>(m.pairs.size() / 2));
    for (long i = 0; i < pairs; ++i) {
      const int id1 = m.pairs[static_cast<size_t>(2 * i)];
      const int id2 = m.pairs[static_cast<size_t>(2 * i + 1)];
      int b1 = 0;
      int b2 = 0;
      if (id1 < 0 || id2 < 0) continue;
      if (hash_lookup_int_t1(id1, 0, &b1) == 1 && hash_lookup_int_t1(id2, 0, &b2) == 1) set_border_match(slot, b1, b2);
    }
    return 1;
  }

  if (m.block_match_flag == 0) return 1;
  const int label = static_cast<int>(p.file_lab_num);
  const int axis = label < MATCH_AXIS_COUNT ? m.block_match_axis[label] : 0;
  if (axis < 1 || axis > 3) return 1;
  // The inverse of border_map, sized by the part's node count so that every plane node
  // indexes inside it; a plane node that is not on the border stays 0 and is skipped.
  if (temp_array_alloc(T_NID, p.nnode + 1, 0, 1) < 0) return -1;
  Array1<int32_t>& inv = temp_arrays.nid;
  for (int k = 1; k <= nb; ++k) {
    const int node = p.border_map[static_cast<size_t>(k)];
    if (node >= 1 && node <= p.nnode) inv[static_cast<size_t>(node)] = k;
  }
  if (inpart_alloc(slot, BORDMATCH, 0, nb + 1, 1, 1) < 0) return -1;
  const long long idim = p.ijk[0].count;
  const long long jdim = p.ijk[1].count;
  const long long kdim = p.ijk[2].count;
  auto pair = [&](long long h, long long g) {
    if (h < 1 || g < 1 || h > p.nnode || g > p.nnode) return;
    const int a = inv[static_cast<size_t>(h)];
    const int b = inv[static_cast<size_t>(g)];
    if (a > 0 && b > 0) set_border_match(slot, a, b);
  };
  if (idim < 1 || jdim < 1 || kdim < 1) return 1;
  if (axis == 1) {
    for (long long line = 0; line < jdim * kdim; ++line) pair(line * idim + 1, line * idim + idim);
  } else if (axis == 2) {
    for (long long layer = 0; layer < kdim; ++layer)
      for (long long i = 1; i <= idim; ++i) {
        const long long h = layer * idim * jdim + i;
        pair(h, h + (jdim - 1) * idim);
      }
  } else {
    for (long long h = 1; h <= idim * jdim; ++h) pair(h, h + idim * jdim * (kdim - 1));
  }
  return 1;
}

int compact_border_elems(int slot) {
  PART* rec = part_at(slot);
  if (rec == nullptr) return 1;
  PART& p = *rec;
  // One pass in global border order: each kept row moves up within its type and its
  // parent moves up with it to the row's new global index.
  size_t read = 0;
  size_t write = 0;
  const size_t parents = std::min(p.elem_border_parent_el.size(), p.elem_border_parent_type.size());
  for (int t = 0; t < NUM_BORDER_TYPES; ++t) {
    const int n = p.num_border_elems[t];
    const int k = nodes_per_element[t];
    int kept = 0;
    for (int r = 0; r < n; ++r, ++read) {
      const int32_t* row = p.ele_con_border[t][r];
      if (row[0] == -1) continue;
      if (kept != r) std::copy(row, row + k, p.ele_con_border[t][kept]);
      if (read != write && read < parents) {
        p.elem_border_parent_el[write] = p.elem_border_parent_el[read];
        p.elem_border_parent_type[write] = p.elem_border_parent_type[read];
      }
      ++kept;
      ++write;
    }
    p.num_border_elems[t] = kept;
  }
  return 1;
}

}  // namespace varnix
