#include "server/readers/n3s/n3s_parts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/platform_memory.h"
#include "server/core/platform_temp.h"
#include "server/core/wire.h"
#include "server/readers/bar_chains.h"
#include "server/readers/n3s/n3s_results.h"
#include "server/readers/n3s/n3s_state.h"
#include "server/readers/used_nodes.h"
#include "server/store/block_parts.h"
#include "server/store/classification.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/hash_tables.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/store_hooks.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

/*
 * A part is built in five passes over the mesh: mark the whole elements (colour mode: of
 * the selected colour, or of colour 0 with every node of it; code mode: every node's code
 * accepted) and their nodes; mark the selected nodes; number the marked nodes in ascending
 * mesh order; write the whole elements, and for each partly selected element its faces (or
 * edges) whose nodes are all selected, each face stored once by its key in hash table 0;
 * then tidy the line elements: a part of lines only is ordered into a chain, and lines
 * beside surface elements are dropped.
 */

namespace varnix {

namespace {

// Faces of each element type: the element slots of each face, in the face's order.
struct FaceSet {
  int type;  // face element type
  int count;
  int nodes;
  int slots[12][8];
};
const FaceSet kTriaFaces = {BAR2, 3, 2, {{1, 3}, {3, 2}, {2, 1}}};
const FaceSet kTria6Faces = {BAR3, 3, 3, {{1, 6, 3}, {3, 5, 2}, {2, 4, 1}}};
const FaceSet kQuadFaces = {BAR2, 4, 2, {{1, 4}, {4, 3}, {3, 2}, {2, 1}}};
const FaceSet kQuad8Faces = {BAR3, 4, 3, {{1, 8, 4}, {4, 7, 3}, {3, 6, 2}, {2, 5, 1}}};
const FaceSet kTetraFaces = {TRIA3, 4, 3, {{1, 2, 4}, {2, 3, 4}, {3, 1, 4}, {1, 3, 2}}};
const FaceSet kTetraEdges = {BAR2, 6, 2, {{1, 4}, {2, 4}, {3, 4}, {1, 2}, {2, 3}, {3, 1}}};
const FaceSet kTetra10Faces = {
    TRIA6, 4, 6, {{1, 2, 4, 5, 9, 8}, {2, 3, 4, 6, 10, 9}, {3, 1, 4, 7, 8, 10}, {1, 3, 2, 7, 6, 5}}};
const FaceSet kTetra10Edges = {BAR3, 6, 3, {{1, 8, 4}, {2, 9, 4}, {3, 10, 4}, {1, 5, 2}, {2, 6, 3}, {3, 7, 1}}};
const FaceSet kPentaTrias = {TRIA3, 2, 3, {{1, 3, 2}, {4, 5, 6}}};
const FaceSet kPentaQuads = {QUAD4, 3, 4, {{1, 2, 5, 4}, {2, 3, 6, 5}, {3, 1, 4, 6}}};
const FaceSet kHexaFaces = {
    QUAD4, 6, 4, {{1, 4, 3, 2}, {8, 5, 6, 7}, {4, 8, 7, 3}, {5, 1, 2, 6}, {6, 2, 3, 7}, {1, 5, 8, 4}}};
const FaceSet kHexa20Faces = {QUAD8,
                              6,
                              8,
                              {{1, 4, 3, 2, 12, 11, 10, 9},
                               {8, 5, 6, 7, 16, 13, 14, 15},
                               {4, 8, 7, 3, 20, 15, 19, 11},
                               {5, 1, 2, 6, 17, 9, 18, 13},
                               {6, 2, 3, 7, 18, 10, 19, 14},
                               {1, 5, 8, 4, 17, 16, 20, 12}}};

// The face sets of an element, tried in order.
int face_sets(int type, bool prism, const FaceSet* sets[2]) {
  if (prism) {
    sets[0] = &kPentaTrias;
    sets[1] = &kPentaQuads;
    return 2;
  }
  switch (type) {
    case TRIA3: sets[0] = &kTriaFaces; return 1;
    case TRIA6: sets[0] = &kTria6Faces; return 1;
    case QUAD4: sets[0] = &kQuadFaces; return 1;
    case QUAD8: sets[0] = &kQuad8Faces; return 1;
    case TETRA4:
      sets[0] = &kTetraFaces;
      sets[1] = &kTetraEdges;
      return 2;
    case TETRA10:
      sets[0] = &kTetra10Faces;
      sets[1] = &kTetra10Edges;
      return 2;
    case HEXA8: sets[0] = &kHexaFaces; return 1;
    case HEXA20: sets[0] = &kHexa20Faces; return 1;
    default: return 0;
  }
}

// Nodes a face's key is made of.
int key_nodes(int face_type) {
  switch (face_type) {
    case BAR2: return 2;
    case QUAD4:
    case QUAD8: return 4;
    default: return 3;
  }
}

// The face key: the first three distinct of its sorted part nodes, the third negated for
// a four-sided face so that a quad never meets a triangle of the same three nodes.
void face_key(const int32_t* part_nodes, int k, int key[3]) {
  int v[4] = {};
  std::copy(part_nodes, part_nodes + k, v);
  std::sort(v, v + k);
  key[0] = key[1] = key[2] = 0;
  int n = 0;
  for (int i = 0; i < k && n < 3; ++i)
    if (n == 0 || v[i] != key[n - 1]) key[n++] = v[i];
  if (k == 4 && key[2] > 0) key[2] = -key[2];
}

bool volume_type(int type) { return type >= TETRA4; }

struct Selection {
  bool code_mode;
  int selector;
  Array1<int8_t> matches;  // per mesh node: accepted codes (code mode) or 1 for the colour

  int match(int node) const { return matches[static_cast<size_t>(node)]; }
};

int make_selection(Selection& s) {
  s.code_mode = !(n3s_nbc_codes < 1 || n3s_req_selector < 0);
  s.selector = n3s_req_selector;
  if (D1CALLOC(s.matches, static_cast<size_t>(n3s_nnode) + 1, "n3s_part_builder:flagc") < 0) return 1;
  for (int i = 1; i <= n3s_nnode; ++i) {
    int m = 0;
    if (s.code_mode) {
      const int32_t code = Bc[i][s.selector];
      for (int c = 0; c < n3s_nbc_codes; ++c)
        if (Bc_codes[static_cast<size_t>(c)] == code) ++m;
    } else {
      m = Nodcol[static_cast<size_t>(i)] == s.selector ? 1 : 0;
    }
    s.matches[static_cast<size_t>(i)] = static_cast<int8_t>(std::min(m, 100));
  }
  return 0;
}

int load_file_constants() {
  if (!n3s_add_constants) return 0;
  n3s_add_constants = 0;
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = var_entry(v);
    if (f == nullptr || f->type != CONSTANT || f->origin == ORIGIN_COMPUTED || !f->defined) continue;
    const int r = store_hooks.load_constant != nullptr ? store_hooks.load_constant(v, 0, 0, 0) : 0;
    if (r != 0) {
      VARNIX_ERROR_NAMED("n3s_part_builder", r, "adding n3s constant");
      return r;
    }
  }
  return 0;
}

// Takes back a part slot whose selection held nothing: its number and the part count too.
void take_back(int slot, int number) {
  part_free(slot);
  part_slot_map[number] = -1;
  if (part_count == slot + 1) part_count = slot;
}

// Sizes the arrays of one element type for n elements; 0, or 1 when they cannot be had.
int size_type(int slot, int type, int n) {
  PART& p = *Parts[static_cast<size_t>(slot)];
  ORIG& o = *Origs[static_cast<size_t>(slot)];
  p.num_elems[type] = o.num_elems[type] = 0;
  if (n == 0) return 0;
  if (inpart_alloc(slot, ELECON, type, n, nodes_per_element[type], 1) < 0 ||
      inpart_alloc(slot, ELEID, type, n, 0, 1) < 0)
    return 1;
  p.num_elems[type] = o.num_elems[type] = n;
  return 0;
}

int fill_type(int slot, int type, const std::vector<int32_t>& rows, const std::vector<int32_t>& ids) {
  const int n = static_cast<int>(ids.size());
  if (n == 0) return 0;
  if (size_type(slot, type, n) != 0) return 1;
  PART& p = *Parts[static_cast<size_t>(slot)];
  std::copy(rows.begin(), rows.end(), p.ele_con[type].writable().block.data());
  std::copy(ids.begin(), ids.end(), p.eleid[type].data());
  return 0;
}

// The whole mesh (colour mode, no colour named) takes every element whole. Its nodes are
// marked in map (-1) here; with no prisms the rows stand as the part keeps them, and are
// given to the part once its numbering is known (whole_mesh_give). With prisms the rows
// of the two types go into the part's arrays now, sized from the element count and the
// prisms the mesh read made, in the same pass as the marks; they hold mesh node numbers
// until the part's numbering is known (renumber_rows). With map null every node is known
// to be used and the prism count to be the read's, so nothing is marked and the rows are
// not read. 0, 2 for rows left to give, or 1 when the arrays cannot be had or a row is a
// prism the count did not name.
int whole_mesh_rows(int slot, int32_t* map) {
  const int type = n3s_elem_type, npe = nodes_per_element[type];
  const bool hexa = type == HEXA8;
  int prisms = hexa ? n3s_prism_count : 0;
  if (prisms < 0) {
    prisms = 0;
    for (int e = 1; e <= n3s_nelem; ++e) prisms += Elements[e][6] == 0 ? 1 : 0;
  }
  if (prisms > n3s_nelem) return 1;
  if (prisms == 0) {
    if (size_type(slot, PENTA6, 0) != 0) return 1;
    PART& p = *Parts[static_cast<size_t>(slot)];
    ORIG& o = *Origs[static_cast<size_t>(slot)];
    p.num_elems[type] = o.num_elems[type] = 0;
    if (n3s_nelem == 0) return 0;
    if (Elements.size() != static_cast<size_t>(n3s_nelem) * static_cast<size_t>(npe)) return 1;
    if (map == nullptr) return 2;
    const int32_t* v = Elements.data();
    const size_t cells = Elements.size();
    if (!hexa) {
      for (size_t i = 0; i < cells; ++i) map[v[i]] = -1;
      return 2;
    }
    // A hexa8 row that is a prism after all (slot 7 zero, the count said none) was never
    // sized for; the test is a flag, not a branch, in the loop. The row is taken whole
    // before its marks: a mark stored through map could be a node of the row as far as
    // the compiler knows, and would have each node loaded again.
    int prism = 0;
    for (size_t i = 0; i < cells; i += 8) {
      int32_t t[8];
      std::memcpy(t, v + i, sizeof t);
      for (const int32_t node : t) map[node] = -1;
      prism |= t[6] == 0 ? 1 : 0;
    }
    return prism != 0 ? 1 : 2;
  }
  if (size_type(slot, type, n3s_nelem - prisms) != 0 || size_type(slot, PENTA6, prisms) != 0) return 1;
  PART& p = *Parts[static_cast<size_t>(slot)];
  int32_t *rows[2] = {}, *ids[2] = {};
  int64_t left[2] = {n3s_nelem - prisms, prisms};
  for (int k = 0; k < 2; ++k) {
    const int as = k == 0 ? type : PENTA6;
    if (left[k] == 0) continue;
    rows[k] = p.ele_con[as].writable().block.data();
    ids[k] = p.eleid[as].data();
  }
  for (int e = 1; e <= n3s_nelem; ++e) {
    const int32_t* t = Elements[e];
    const int k = hexa && t[6] == 0 ? 1 : 0;
    // A count that does not match the rows is never written past.
    if (left[k]-- == 0) return 1;
    const int n = k == 1 ? 6 : npe;
    int32_t*& row = rows[k];
    std::memcpy(row, t, static_cast<size_t>(n) * sizeof(int32_t));
    for (int j = 0; j < n && map != nullptr; ++j) map[t[j]] = -1;
    row += n;
    *ids[k]++ = e;
  }
  return 0;
}

// The rows whole_mesh_rows left to give, once the part's numbering is in map: when every
// mesh node is the part's (map the identity) the part holds the model's own block, else a
// block of its own with the rows renumbered. 0, or 1 when the arrays cannot be had.
int whole_mesh_give(int slot, const int32_t* map, bool identity) {
  const int type = n3s_elem_type, n = n3s_nelem;
  PART& p = *Parts[static_cast<size_t>(slot)];
  ORIG& o = *Origs[static_cast<size_t>(slot)];
  const int shared = identity ? inpart_share_elements(slot, type, Elements.held()) : 0;
  if (shared < 0) return 1;
  if (shared == 0 && inpart_alloc(slot, ELECON, type, n, nodes_per_element[type], 1) < 0) return 1;
  {
    // The ids 1, 2, ... are written on first use, so their pages are taken only then.
    const PlatLazyPages lazy;
    if (inpart_alloc(slot, ELEID, type, n, 0, 0) < 0) return 1;
  }
  p.eleid[type].write_later(0, n, number_in_order, {}, 0);
  p.num_elems[type] = o.num_elems[type] = n;
  if (shared == 0) {
    int32_t* row = p.ele_con[type].writable().block.data();
    const int32_t* v = Elements.data();
    const size_t cells = Elements.size();
    if (identity) std::memcpy(row, v, cells * sizeof(int32_t));
    else
      for (size_t i = 0; i < cells; ++i) row[i] = map[v[i]];
  }
  return 0;
}

// The rows of the whole mesh from mesh node numbers to the part's.
void renumber_rows(int slot, const int32_t* map) {
  PART& p = *Parts[static_cast<size_t>(slot)];
  for (const int as : {n3s_elem_type, static_cast<int>(PENTA6)}) {
    if (p.num_elems[as] == 0) continue;
    const size_t n = static_cast<size_t>(p.num_elems[as]) * static_cast<size_t>(nodes_per_element[as]);
    int32_t* row = p.ele_con[as].writable().block.data();
    for (size_t i = 0; i < n; ++i) row[i] = map[row[i]];
  }
}

}  // namespace

int n3s_hash_setup(int size) {
  if (init_hash_table(0, size, 4) == nullptr) {
    std::fputs("E> Error setting up hash table\n", stdout);
    return -1;
  }
  return 0;
}

int n3s_part_builder() {
  const int number = n3s_req_part;
  const bool code_request = !(n3s_nbc_codes < 1 || n3s_req_selector < 0);
  // The request must name a part the table can take and a slot that has codes.
  if (number < 1 || number >= MAXPART || part_slot(number) >= 0 || (code_request && n3s_req_selector > 20) ||
      (code_request && n3s_req_selector < 1) || n3s_nnode < 1 || Nodes.empty()) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "N3S part %d of selector %d cannot be built", number, n3s_req_selector);
    return 1;
  }
  if (int r = load_file_constants(); r != 0) return r;
  // Colour mode with no colour named: every element whole, and no node selected but one
  // of that colour.
  const bool all_whole = !code_request && n3s_req_selector < 0;
  const int sel_colour = n3s_req_selector;
  Selection sel;
  if (!all_whole && make_selection(sel) != 0) return 1;
  const int nn = n3s_nnode;
  // The whole mesh of rows the read found to name every node: the part's nodes are the
  // mesh's, in order, and no map from one to the other is made.
  const bool every_node_used =
      all_whole && n3s_used_node_count == nn && n3s_prism_count >= 0 && n3s_prism_count == n3s_used_count_prisms;
  Array1<int32_t> map;  // mesh node -> part node
  if (!every_node_used && D1CALLOC(map, static_cast<size_t>(nn) + 1, "n3s_part_builder:flagc") < 0) return 1;
  const int slot = part_count;
  if (slot >= MAXPART || parts_alloc(slot) < 0) return 1;
  char description[80];
  std::snprintf(description, sizeof description, "Part %d", number);
  start_model_part(slot, number, 0, description, sizeof description);
  n3s_part_slot = slot;
  set_node_id_mode(IDS_ASSIGN, Ignore_node);
  set_element_id_mode(IDS_ASSIGN, Ignore_element);
  PART& p = *Parts[static_cast<size_t>(slot)];
  ORIG& o = *Origs[static_cast<size_t>(slot)];
  p.dimension_state = 1;
  const int type = n3s_elem_type;
  const int npe = nodes_per_element[type];
  const bool hexa = type == HEXA8;
  Array1<uint8_t> whole;
  int whole_rows_left = 0;
  if (all_whole) {
    whole_rows_left = whole_mesh_rows(slot, every_node_used ? nullptr : map.data());
    if (whole_rows_left == 1) {
      take_back(slot, number);
      return 1;
    }
  } else if (D1CALLOC(whole, static_cast<size_t>(n3s_nelem) + 1, "n3s_part_builder:flagc") < 0) {
    take_back(slot, number);
    return 1;
  }
  // Pass 1: whole elements and their nodes. Their counts size the part's arrays of them,
  // which pass 4 then fills in place.
  int whole_count[NUM_ELEMENT_TYPES] = {};
  for (int e = 1; e <= n3s_nelem && !all_whole; ++e) {
    const int32_t* t = Elements[e];
    const int n = hexa && t[6] == 0 ? 6 : npe;
    bool w = false;
    if (!sel.code_mode) {
      if (sel.selector < 0 || Elemcol[static_cast<size_t>(e)] == sel.selector) {
        w = true;
      } else if (Elemcol[static_cast<size_t>(e)] == 0) {
        w = true;
        for (int j = 0; j < n && w; ++j) w = sel.match(t[j]) > 0;
      }
    } else {
      int sum = 0;
      for (int j = 0; j < n; ++j) sum += sel.match(t[j]);
      w = sum == n;
    }
    if (!w) continue;
    whole[static_cast<size_t>(e)] = 1;
    ++whole_count[n == npe ? type : PENTA6];
    for (int j = 0; j < n; ++j) map[static_cast<size_t>(t[j])] = -1;
  }
  // Pass 2 and 3: the selected nodes, then the part's nodes in ascending mesh order.
  int count = every_node_used ? nn : 0;
  const int32_t* colour = Nodcol.data();
  for (int i = 1; i <= nn && !every_node_used; ++i)
    if ((all_whole ? colour[i] == sel_colour : sel.match(i) > 0) || map[static_cast<size_t>(i)] != 0)
      map[static_cast<size_t>(i)] = ++count;
  if (count == 0) {
    take_back(slot, number);
    return 0;
  }
  // Every mesh node the part's, in the same order: the part holds the model's coordinate
  // rows themselves, and the node ids 1, 2, ... are written on first use, so their pages
  // are taken only then.
  const bool every_node = count == nn;
  bool ids_taken = false;
  const int shared = every_node ? inpart_share_coords(slot, Nodes.held()) : 0;
  if (shared > 0 || (shared == 0 && inpart_alloc(slot, PCOORD, 0, 3, count + 1, 1) >= 0)) {
    std::optional<PlatLazyPages> lazy;
    if (every_node) lazy.emplace();
    ids_taken = inpart_alloc(slot, NODEID, 0, count + 1, 0, every_node ? 0 : 1) >= 0;
  }
  if (!ids_taken || inpart_alloc(slot, FNODE_MAP, 0, count + 1, 0, 1) < 0) {
    take_back(slot, number);
    return 1;
  }
  {
    int32_t* fm = p.fnode_map.data();
    if (every_node) {
      if (shared == 0) {
        Array2<float>& xyz = p.coords.writable();
        for (int c = 0; c < 3; ++c)
          std::memcpy(xyz[c].data() + 1, Nodes[c] + 1, static_cast<size_t>(nn) * sizeof(float));
      }
      p.nodeid.write_later(1, nn, number_in_order, {}, 0);
      for (int i = 1; i <= nn; ++i) fm[i] = i;
      note_model_zs(Nodes[2] + 1, nn, 1);
    }
    int32_t* id = every_node ? nullptr : p.nodeid.data();
    Array2<float>* into = every_node ? nullptr : &p.coords.writable();
    for (int i = 1; i <= nn && !every_node; ++i) {
      Array2<float>& xyz = *into;
      const int32_t k = map[static_cast<size_t>(i)];
      if (k == 0) continue;
      xyz[0][static_cast<size_t>(k)] = Nodes[0][i];
      xyz[1][static_cast<size_t>(k)] = Nodes[1][i];
      xyz[2][static_cast<size_t>(k)] = Nodes[2][i];
      id[k] = i;
      fm[k] = i;
      note_model_z(Nodes[2][i]);
    }
    p.fnode_map_identity = count == nn;
  }
  p.nnode = o.nnode = count;
  // The whole mesh's rows keep the mesh's numbers when every node is the part's.
  if (whole_rows_left == 2 && whole_mesh_give(slot, map.data(), count == nn) != 0) {
    take_back(slot, number);
    return 1;
  }
  if (all_whole && whole_rows_left == 0 && count != nn) renumber_rows(slot, map.data());
  // Pass 4: whole elements and the faces of partly selected ones. Faces are never of the
  // whole elements' types (the mesh's own and the prism of a degenerate hexa8), so those
  // arrays hold the whole elements only.
  std::vector<int32_t> rows[NUM_ELEMENT_TYPES], ids[NUM_ELEMENT_TYPES];
  int32_t* whole_rows[NUM_ELEMENT_TYPES] = {};
  int32_t* whole_ids[NUM_ELEMENT_TYPES] = {};
  int status = 0;
  for (const int as : {type, static_cast<int>(PENTA6)}) {
    if (status == 0 && whole_count[as] > 0) status = size_type(slot, as, whole_count[as]);
    if (status != 0 || whole_count[as] == 0) continue;
    whole_rows[as] = p.ele_con[as].writable().block.data();
    whole_ids[as] = p.eleid[as].data();
  }
  if (status != 0) {
    take_back(slot, number);
    return status;
  }
  bool hashed = false;
  try {
    for (int e = 1; e <= n3s_nelem && status == 0 && !all_whole; ++e) {
      const int32_t* t = Elements[e];
      const bool prism = hexa && t[6] == 0;
      const int n = prism ? 6 : npe;
      if (whole[static_cast<size_t>(e)]) {
        const int as = prism ? PENTA6 : type;
        int32_t*& row = whole_rows[as];
        for (int j = 0; j < n; ++j) *row++ = map[static_cast<size_t>(t[j])];
        *whole_ids[as]++ = e;
        continue;
      }
      int matching = 0;
      for (int j = 0; j < n; ++j) matching += sel.match(t[j]) > 0 ? (sel.code_mode ? sel.match(t[j]) : 1) : 0;
      if (matching <= 1) continue;
      const FaceSet* sets[2] = {};
      const int nsets = face_sets(type, prism, sets);
      for (int fs = 0; fs < nsets; ++fs) {
        const FaceSet& f = *sets[fs];
        for (int q = 0; q < f.count; ++q) {
          int sum = 0;
          bool all = true;
          for (int j = 0; j < f.nodes; ++j) {
            const int m = sel.match(t[f.slots[q][j] - 1]);
            sum += m;
            all = all && m > 0;
          }
          if (sel.code_mode ? sum != f.nodes : !all) continue;
          if (!hashed) {
            if (n3s_hash_setup(nn + 1) != 0) {
              status = 1;
              break;
            }
            hashed = true;
          }
          int32_t face[8];
          for (int j = 0; j < f.nodes; ++j) face[j] = map[static_cast<size_t>(t[f.slots[q][j] - 1])];
          int key[3];
          face_key(face, key_nodes(f.type), key);
          const int added = hash_add_unique_triple(key[0], key[1], key[2]);
          if (added < 0) {
            status = 1;
            break;
          }
          if (added == 0) continue;
          rows[f.type].insert(rows[f.type].end(), face, face + f.nodes);
          ids[f.type].push_back(-1);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("n3s_part_builder", ERR_MEMORY, "D2FASTREALLOC(row*col) memory reallocation failed.");
    status = 1;
  }
  if (hashed) hash_reset_mark(0);
  for (int t = 0; t < NUM_ELEMENT_TYPES && status == 0; ++t) status = fill_type(slot, t, rows[t], ids[t]);
  if (status != 0) {
    take_back(slot, number);
    return status;
  }
  // Pass 5: the line elements.
  const int bars = p.num_elems[BAR2] + p.num_elems[BAR3];
  int others = 0, surfaces = 0;
  for (int t = TRIA3; t < NUM_ELEMENT_TYPES; ++t) others += p.num_elems[t];
  for (int t : {TRIA3, TRIA6, QUAD4, QUAD8}) surfaces += p.num_elems[t];
  if (bars > 0 && others == 0) order_bar2s(slot);
  if (bars > 0 && surfaces > 0) {
    for (int t : {BAR2, BAR3}) {
      inpart_dealloc(slot, ELECON, t);
      inpart_dealloc(slot, ELEID, t);
      p.num_elems[t] = o.num_elems[t] = 0;
    }
  }
  if ((volume_type(type) && p.num_elems[type] > 0) || p.num_elems[PENTA6] > 0) p.dimension_state = 0;
  p.loaded = 1;
  const bool moving = n3s_coord_vars[0] < 0 || n3s_coord_vars[1] < 0 || n3s_coord_vars[2] < 0;
  int step = 0;
  float fraction = 0.0f;
  p.geom_time = get_tspan_cur_step(0, 0);
  if (moving && get_current_tstep(0, 0, &step, &fraction) != undef_step) {
    p.geom_time = -1.0f;
    update_n3s_coords_by_parts(1, &slot, step, fraction);
  }
  classify_part_dimension(slot);
  return 0;
}

int save_n3s_temp(int n, int e, int c) {
  // Arrays smaller than the sizes say are never written past.
  if (Nodes.row_size() < static_cast<size_t>(n) || Nodcol.size() < static_cast<size_t>(n) ||
      Bc.block.size() < 21 * static_cast<size_t>(n) ||
      Elements.size() < static_cast<size_t>(e - 1) * static_cast<size_t>(c - 1) ||
      Elemcol.size() < static_cast<size_t>(e))
    return 4;
  // The rows go out in their stored image, as the archive writes them.
  Array1<int32_t> image;
  if (n3s_element_image(Elements, image, "save_n3s_temp - Elements") < 0) return 1;
  const void* blocks[8] = {Nodes[0],        Nodes[1],     Nodes[2],       Nodcol.data(),
                           Bc.block.data(), image.data(), Elemcol.data(), n3s_var_list};
  const size_t row = sizeof(float) * static_cast<size_t>(n);
  const size_t bytes[8] = {row,
                           row,
                           row,
                           sizeof(int32_t) * static_cast<size_t>(n),
                           sizeof(int32_t) * 21 * static_cast<size_t>(n),
                           sizeof(int32_t) * static_cast<size_t>(e) * static_cast<size_t>(c),
                           sizeof(int32_t) * static_cast<size_t>(e),
                           sizeof n3s_var_list};
  if (image.size() < static_cast<size_t>(e) * static_cast<size_t>(c)) return 4;
  const int r = n3s_temp_write(0, blocks, bytes, 8);
  if (r == 4 && n3s_temp_file_names[0][0] != '\0') {
    // A file written short is of no use to a later read.
    plat_temp_file_remove(n3s_temp_file_names[0]);
    n3s_temp_file_names[0][0] = '\0';
  }
  return r;
}

int getn3stmp() {
  if (n3s_temp_file_names[0][0] == '\0') return 2;
  const int n = n3s_nnode + 1, e = n3s_nelem + 1, c = n3s_element_columns();
  if (n3s_nnode < 1 || n3s_nelem < 1) return 2;
  Array1<int32_t> image;  // the rows' stored image
  if (Nodes.allocate(n, "getn3stmp - Nodes") < 0 ||
      D1CALLOC(Nodcol, static_cast<size_t>(n), "getn3stmp - Nodcol") < 0 ||
      D2FASTCALLOC(Bc, n, N3S_CODE_SLOTS, "getn3stmp - Bc") < 0 ||
      D1CALLOC(image, static_cast<size_t>(e) * static_cast<size_t>(c), "getn3stmp - Elements") < 0 ||
      D1CALLOC(Elemcol, static_cast<size_t>(e), "getn3stmp - Elemcol") < 0) {
    n3s_free_model();
    return 1;
  }
  int list[N3S_SLOTS] = {};
  void* blocks[8] = {Nodes[0], Nodes[1], Nodes[2], Nodcol.data(), Bc.block.data(), image.data(), Elemcol.data(), list};
  const size_t row = Nodes.row_size() * sizeof(float);
  const size_t bytes[8] = {row,
                           row,
                           row,
                           Nodcol.size() * sizeof(int32_t),
                           Bc.block.size() * sizeof(int32_t),
                           image.size() * sizeof(int32_t),
                           Elemcol.size() * sizeof(int32_t),
                           sizeof list};
  const int r = n3s_temp_read(0, blocks, bytes, 8);
  if (r != 0 || n3s_element_image_in(image.data(), n3s_nelem, c - 1, Elements, "getn3stmp - Elements") < 0) {
    n3s_free_model();
    return r != 0 ? r : 1;
  }
  std::memcpy(n3s_var_list, list, sizeof list);
  return 0;
}

void create_n3s_part() {
  const int link = client_connection;
  int part = 0, selector = 0, count = 0;
  if (ccrint(link, 1, &part) < 0 || ccrint(link, 1, &selector) < 0 || ccrint(link, 1, &count) < 0) return;
  int status = 0;
  Array1<int32_t> codes;
  if (count > 0) {
    // The array comes whatever its count; one of another length is read to its end and
    // refused.
    int got = 0;
    const bool room = count <= 6 * 20 && D1CALLOC(codes, static_cast<size_t>(count), "create_n3s_part - Bc_codes") >= 0;
    int scratch = 0;
    const int r =
        room ? ccriar(link, 1, reinterpret_cast<int*>(codes.data()), count, &got) : ccriar(link, 1, &scratch, 0, &got);
    if (r < 0 || got != count) status = 1;
  }
  n3s_req_part = part;
  n3s_req_selector = selector;
  if (status == 0) {
    n3s_nbc_codes = count;
    Bc_codes.swap(codes);
  }
  if (status == 0 && n3s_model_loaded != 1) {
    status = getn3stmp();
    if (status == 0) n3s_model_loaded = 1;
  }
  if (status == 0) status = n3s_part_builder();
  ccsint(link, status);
}

void stop_n3s_parts() {
  int status = 0;
  if (n3s_model_loaded == 1) {
    if (n3s_model_saved == 0) {
      status = save_n3s_temp(n3s_nnode + 1, n3s_nelem + 1, n3s_element_columns());
      if (status == 0) n3s_model_saved = 1;
    }
    // The arrays are let go only once they are safe in the file.
    if (status == 0) {
      n3s_model_loaded = 0;
      n3s_free_model();
    }
  }
  ccsint(client_connection, status);
}

}  // namespace varnix
