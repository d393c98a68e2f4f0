#include "server/derived/extract_parts.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/derived/built_parts.h"
#include "server/derived/feature_angles.h"
#include "server/derived/part_copy.h"
#include "server/store/block_model.h"
#include "server/store/borders.h"
#include "server/store/classification.h"
#include "server/store/data_set.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/variables.h"

namespace varnix {

// An extract is built in three passes over its parents' pieces: count (building a parent's
// border or feature lines when it has none yet), allocate the part and the values it
// carries, then append each piece's nodes (offset by the nodes before it) and elements.

namespace {

inline constexpr int EXTRACT_TYPES = NSIDED;  // types 0..14; n-sided elements are not taken

enum class Take { Border, Features, Whole };

struct Piece {
  int slot;
  int position;  // in the parent list
  Take take;
};

Take take_of(const PART& p, int code) {
  if (code == 1) return Take::Border;
  if (code == 0) return p.dimension_state == 0 ? Take::Border : Take::Whole;
  if (code == 2) return Take::Features;
  return Take::Whole;
}

// The present cells of a block's current range, in cell order.
template <class Fn>
void for_present_cells(int slot, const PART& p, Fn fn) {
  int nodes[8];
  for (int c = 0; c < p.num_cells; ++c)
    if (block_elem_nodes(slot, p.cell_type, c, nodes, 0) == 1) fn(c, nodes);
}

// Nodes and elements per type of one piece, its border or feature lines built first.
void count_piece(const Piece& pc, long* nodes, long counts[EXTRACT_TYPES]) {
  PART& p = *Parts[static_cast<size_t>(pc.slot)];
  switch (pc.take) {
    case Take::Border:
      if (p.num_border_nodes == 0) build_border_hash(pc.slot);
      *nodes += p.num_border_nodes;
      for (int t = 0; t < NUM_BORDER_TYPES; ++t) counts[t] += p.num_border_elems[t];
      break;
    case Take::Features:
      if (p.num_feature_nodes == 0)
        build_part_features(pc.slot, feature_param_angle(&p), p.feature_params[1], feature_param_value(&p));
      *nodes += p.num_feature_nodes;
      for (int t = 0; t < NUM_FEATURE_TYPES; ++t) counts[t] += p.num_feature_elems[t];
      break;
    case Take::Whole:
      *nodes += std::max(p.nnode, 0);
      if (p.structured_kind == 0) {
        for (int t = 0; t < EXTRACT_TYPES; ++t) counts[t] += std::max(p.num_elems[t], 0);
      } else if (p.cell_type >= 0 && p.cell_type < EXTRACT_TYPES && p.num_elems[p.cell_type] != 0) {
        for_present_cells(pc.slot, p, [&](int, const int*) { ++counts[p.cell_type]; });
      }
      break;
  }
}

// Appends nodes and elements to the part being built.
struct Appender {
  int slot;
  PART& part;
  const CarriedVariables& vars;
  bool node_ids;
  bool elem_ids;

  void node(const PART& from, const CarriedVariables::Source& src, int q) {
    const int k = ++part.nnode;
    if (static_cast<size_t>(k) >= (*part.coords)[0].size()) return;
    for (size_t a = 0; a < 3; ++a)
      (*part.coords)[a][static_cast<size_t>(k)] = from.coords && static_cast<size_t>(q) < (*from.coords)[a].size()
                                                      ? (*from.coords)[a][static_cast<size_t>(q)]
                                                      : 0.0f;
    if (node_ids)
      part.nodeid[static_cast<size_t>(k)] =
          q >= 0 && static_cast<size_t>(q) < from.nodeid.size() ? from.nodeid[static_cast<size_t>(q)] : 0;
    vars.node(src, q, part, k);
  }
  // An element of type t on `nodes` (each + offset) with its id; its values from element
  // (vt, vi) of the parent.
  void element(int t, const int32_t* nodes, int count, int offset, int id, const CarriedVariables::Source& src, int vt,
               int vi) {
    const int k = part.num_elems[t];
    FastArray2<int32_t>* con = part.ele_con[t].get();
    if (con == nullptr || k >= con->rows) return;
    int32_t* row = (*con)[k];
    for (int j = 0; j < count && j < con->cols; ++j) row[j] = nodes[j] + offset;
    if (elem_ids && static_cast<size_t>(k) < part.eleid[t].size()) part.eleid[t][static_cast<size_t>(k)] = id;
    vars.elem(src, vt, vi, part, t, k);
    ++part.num_elems[t];
  }
};

// A piece given through a node map (its border or feature lines): the mapped nodes, then
// the elements of each type, each with the values of the element it comes from (its
// parent, by its running position over the types).
void append_mapped_piece(Appender& out, const PART& from, const CarriedVariables::Source& src,
                         const Array1<int32_t>& map, int nodes, const int32_t* counts, const FastArray2<int32_t>* rows,
                         int types, int (*parent)(const PART*, int, int*, int*)) {
  const int o = out.part.nnode;
  for (int l = 1; l <= nodes; ++l)
    out.node(from, src, static_cast<size_t>(l) < map.size() ? map[static_cast<size_t>(l)] : 0);
  int running = 0;
  for (int t = 0; t < types; ++t)
    for (int i = 0; i < counts[t]; ++i, ++running) {
      int pt = -1, pe = -1;
      parent(&from, running, &pt, &pe);
      if (i < rows[t].rows) out.element(t, rows[t][i], nodes_per_element[t], o, -1, src, pt, pe);
    }
}

void append_piece(Appender& out, const Piece& pc) {
  const PART& from = *Parts[static_cast<size_t>(pc.slot)];
  const CarriedVariables::Source src = out.vars.source(from);
  const int o = out.part.nnode;
  switch (pc.take) {
    case Take::Border:
      append_mapped_piece(out, from, src, from.border_map, from.num_border_nodes, from.num_border_elems,
                          from.ele_con_border, NUM_BORDER_TYPES, border_parent_element);
      break;
    case Take::Features:
      append_mapped_piece(out, from, src, from.feature_map, from.num_feature_nodes, from.num_feature_elems,
                          from.ele_con_feature, NUM_FEATURE_TYPES, get_feature_parent);
      break;
    case Take::Whole:
      for (int q = 1; q <= from.nnode; ++q) out.node(from, src, q);
      if (from.structured_kind == 0) {
        for (int t = 0; t < EXTRACT_TYPES; ++t) {
          const FastArray2<int32_t>* con = from.ele_con[t].get();
          const Array1<int32_t>& ids = from.eleid[t];
          for (int e = 0; e < from.num_elems[t] && con != nullptr && e < con->rows; ++e)
            out.element(t, (*con)[e], nodes_per_element[t], o,
                        static_cast<size_t>(e) < ids.size() ? ids[static_cast<size_t>(e)] : -1, src, t, e);
        }
      } else if (from.cell_type >= 0 && from.cell_type < EXTRACT_TYPES && from.num_elems[from.cell_type] != 0) {
        const int t = from.cell_type;
        const Array1<int32_t>& ids = from.eleid[t];
        for_present_cells(pc.slot, from, [&](int c, const int* nodes) {
          int32_t row[8];
          std::copy_n(nodes, nodes_per_element[t], row);
          out.element(t, row, nodes_per_element[t], o,
                      static_cast<size_t>(c) < ids.size() ? ids[static_cast<size_t>(c)] : -1, src, t, c);
        });
      }
      break;
  }
}

// The part's arrays for `nodes` nodes and counts[t] elements of each type, and the values
// of the variables it carries. 1 or -1.
int allocate_extract(int slot, PART& p, long nodes, const long counts[EXTRACT_TYPES], const CarriedVariables& vars) {
  ORIG* orig = Origs[static_cast<size_t>(slot)].get();
  const int n = static_cast<int>(nodes);
  if (orig) orig->nnode = n;
  p.nnode = n;
  if (inpart_alloc(slot, PCOORD, 0, 3, n + 1, 1) < 0) return -1;
  if (node_ids_in_use()) {
    if (inpart_alloc(slot, NODEID, 0, n + 1, 0, 1) < 0) return -1;
  } else {
    inpart_dealloc(slot, NODEID, 0);
  }
  if (vars.allocate(slot, PER_NODE) < 0) return -1;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    const int c = t < EXTRACT_TYPES ? static_cast<int>(counts[t]) : 0;
    if (orig) orig->num_elems[t] = c;
    p.num_elems[t] = c;
    if (c == 0) continue;
    if (inpart_alloc(slot, ELECON, t, c, nodes_per_element[t], 1) < 0) return -1;
    if (element_ids_in_use()) {
      if (inpart_alloc(slot, ELEID, t, c, 0, 0) < 0) return -1;
    } else {
      inpart_dealloc(slot, ELEID, t);
    }
  }
  return vars.allocate(slot, PER_ELEM);
}

}  // namespace

int extract_parts(int count, const int* parents, std::span<const int> representations, int number) {
  if (vars_cinch_into_lists(0) < 0) return -1;
  bool fresh = false;
  const int slot = builder_part_slot(number, &fresh);
  if (slot < 0) return -1;
  PART& p = *Parts[static_cast<size_t>(slot)];
  start_built_part(p, number, part_type_code::EXTRACT);
  p.nnode = 0;
  std::fill(std::begin(p.num_elems), std::end(p.num_elems), 0);

  std::vector<Piece> pieces;
  std::vector<const PART*> parent_parts;
  for (int i = 0; i < count && parents != nullptr; ++i) {
    const int s = parents[i] == number ? -1 : part_slot(parents[i]);
    const PART* q = part_at(s);
    if (q == nullptr) continue;
    const int code = static_cast<size_t>(i) < representations.size() ? representations[static_cast<size_t>(i)] : 0;
    pieces.push_back({s, i, take_of(*q, code)});
    parent_parts.push_back(q);
  }
  long nodes = 0;
  long counts[EXTRACT_TYPES] = {};
  for (const Piece& pc : pieces) count_piece(pc, &nodes, counts);
  if (nodes >= INT_MAX || std::any_of(std::begin(counts), std::end(counts), [](long c) { return c >= INT_MAX; })) {
    VARNIX_ERROR(ERR_TABLE_LIMIT, "Too many nodes or elements for one extracted part");
    return -1;
  }
  CarriedVariables vars;
  vars.collect(parent_parts);
  if (allocate_extract(slot, p, nodes, counts, vars) < 0) return -1;
  p.nnode = 0;
  std::fill(std::begin(p.num_elems), std::end(p.num_elems), 0);

  char description[96] = "Extract of parts: ";
  Appender out{slot, p, vars, node_ids_in_use(), element_ids_in_use()};
  for (const Piece& pc : pieces) {
    const size_t used = std::strlen(description);
    if (pc.position < 5) std::snprintf(description + used, sizeof description - used, "%d,", parents[pc.position]);
    else if (pc.position == 5) std::snprintf(description + used, sizeof description - used, "...");
    append_piece(out, pc);
  }
  std::snprintf(p.description, sizeof p.description, "%.79s", description);
  vars.finish(slot);
  classify_part_dimension(slot);
  return 1;
}

void extract_part_comm() {
  const int link = client_connection;
  int n = 0;
  ccrint(link, 1, &n);
  bool ok = n >= 1 && n <= MAXPART;
  Array1<int> parents, representations;
  if (ok &&
      (D1CALLOC(parents, static_cast<size_t>(n), "") < 0 || D1CALLOC(representations, static_cast<size_t>(n), "") < 0))
    ok = false;
  // Every list is read against its room: a longer one is read and dropped, and refused.
  const int room = ok ? n : 0;
  int got = 0;
  if (ccriar(link, 1, parents.data(), room, &got) < 0) ok = false;
  int number = 0;
  ccrint(link, 1, &number);
  const bool is_new = part_slot(number) < 0;
  if (is_new && ccriar(link, 1, representations.data(), room, &got) < 0) ok = false;

  int status = -1;
  if (ok && number_takes_kind(number, part_type_code::EXTRACT)) {
    status = is_new ? extract_parts(n, parents.data(), representations, number) : 1;
    created_part_recipe* r = status == 1 ? register_built_part(number, is_new ? 1 : 0, part_type_code::EXTRACT,
                                                               parents.data(), n, nullptr, 0)
                                         : nullptr;
    if (r != nullptr) pack_extract({number}, r);
    if (r == nullptr) {
      status = -1;
    } else if (is_new) {
      r->extract_list.assign(representations.begin(), representations.end());
    } else if (r->extract_list.size() < static_cast<size_t>(n)) {
      // A recipe restored without its codes, or given more parents, takes code 0 for them.
      r->extract_list.resize(static_cast<size_t>(n), 0);
    }
    // A new part that failed or could not be registered is not left behind.
    if (status != 1 && is_new && part_slot(number) >= 0) {
      int gone = -1;
      delete_part(number, &gone);
    }
  }
  ccsint(link, status);
}

void pack_extract(const ExtractRecipe& e, created_part_recipe* r) { r->iparam[0] = e.number; }

ExtractRecipe unpack_extract(const created_part_recipe& r) { return {r.iparam[0]}; }

}  // namespace varnix
