#include "server/derived/elevated_surfaces.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/derived/built_parts.h"
#include "server/derived/created_parts.h"
#include "server/derived/part_copy.h"
#include "server/elements/element_normals.h"
#include "server/elements/node_normals.h"
#include "server/store/averaging.h"
#include "server/store/block_model.h"
#include "server/store/borders.h"
#include "server/store/classification.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

// The generator works in passes over the used parents, each numbering the parent's surface
// nodes the same way (in element order, each parent's nodes anew): count the surface and
// its walls; allocate the part(s); copy the nodes and elements; sum the element normals at
// the nodes and move each node along its normal by its height; then hang a wall quad from
// each border edge (elevated edge above, an unmoved copy of it below). A walls-only part
// is built beside a scratch part that holds the surface, freed at the end.

namespace {

inline constexpr int FIRST_SURFACE_TYPE = TRIA3;
inline constexpr int LAST_SURFACE_TYPE = QUAD8;

struct UsedParent {
  int slot;
  int b2 = 0;  // border bar2 edges of its faces (its own bars have no walls)
  int b3 = 0;
};

bool has_volume_elements(const PART& p) {
  if (p.structured_kind != 0) return p.cell_type == HEXA8 && p.num_elems[HEXA8] > 0;
  for (int t = FIRST_3D_TYPE; t <= LAST_3D_TYPE; ++t)
    if (p.num_elems[t] > 0) return true;
  return false;
}

bool used_parent(const PART& p, int variable) {
  int loc = -1;
  if (!var_on_part(&p, variable, &loc) || p.nnode <= 0) return false;
  if (p.structured_kind != 0) return p.cell_type == QUAD4 && p.num_elems[QUAD4] > 0;
  for (int t = FIRST_SURFACE_TYPE; t <= LAST_3D_TYPE; ++t)
    if (p.num_elems[t] > 0) return true;
  return false;
}

// The surface elements of a parent: its tria3 to quad8 rows, or a block's present cells.
template <class Fn>
void for_each_surface_element(int slot, const PART& p, Fn fn) {
  if (p.structured_kind != 0) {
    int nodes[8];
    for (int c = 0; c < p.num_cells; ++c)
      if (block_elem_nodes(slot, QUAD4, c, nodes, 0) == 1) fn(QUAD4, c, nodes);
    return;
  }
  for (int t = FIRST_SURFACE_TYPE; t <= LAST_SURFACE_TYPE; ++t) {
    const FastArray2<int32_t>* con = p.ele_con[t].get();
    for (int e = 0; con != nullptr && e < p.num_elems[t] && e < con->rows; ++e) fn(t, e, (*con)[e]);
  }
}

// map[q]: the surface node of parent node q, numbered from *next + 1 on; -1 when unused.
void number_surface_nodes(int slot, const PART& p, std::vector<int>& map, int* next) {
  std::fill(map.begin(), map.begin() + p.nnode + 1, -1);
  for_each_surface_element(slot, p, [&](int t, int, const int32_t* nodes) {
    for (int j = 0; j < nodes_per_element[t]; ++j) {
      const int n = nodes[j];
      if (n >= 1 && n <= p.nnode && map[static_cast<size_t>(n)] < 0) map[static_cast<size_t>(n)] = ++*next;
    }
  });
}

void report(const char* message) { report_error("elev_surf_generate", __FILE__, __LINE__, ERR_MEMORY, message); }

// Counts, coordinates, connectivity and the value blocks of every active variable on a part
// of the build; the element counts then start again from 0 and grow as rows are written.
// The values start undefined, so that the nodes and elements of a parent that does not
// hold a variable show no value of it rather than zeros.
bool set_up_part(int slot, int nnode, const int counts[4], const char* coords_message, const char* vars_message) {
  PART& p = *Parts[static_cast<size_t>(slot)];
  ORIG* orig = Origs[static_cast<size_t>(slot)].get();
  p.nnode = nnode;
  std::fill(std::begin(p.num_elems), std::end(p.num_elems), 0);
  if (orig) std::fill(std::begin(orig->num_elems), std::end(orig->num_elems), 0);
  for (int t = FIRST_SURFACE_TYPE; t <= LAST_SURFACE_TYPE; ++t) {
    p.num_elems[t] = counts[t - FIRST_SURFACE_TYPE];
    if (orig) orig->num_elems[t] = p.num_elems[t];
  }
  if (inpart_alloc(slot, PCOORD, 0, 3, nnode + 1, 1) < 0) {
    report(coords_message);
    return false;
  }
  for (int t = FIRST_SURFACE_TYPE; t <= LAST_SURFACE_TYPE; ++t) {
    if (p.num_elems[t] == 0 || inpart_alloc(slot, ELECON, t, p.num_elems[t], nodes_per_element[t], 1) >= 0) continue;
    report_errorf("elev_surf_generate", __FILE__, __LINE__, ERR_MEMORY, "Allocating part_t->ele_con[%d]", t);
    return false;
  }
  std::vector<char> carried(static_cast<size_t>(std::max(Vsum.numvars, 0)) + 1, 0);
  for (int v = 1; v <= Vsum.numvars; ++v) {
    int loc = -1;
    if (carried_variable(v) == nullptr || !var_location(v, &loc) || (loc != PER_NODE && loc != PER_ELEM)) continue;
    if (inpvar_alloc(slot, 0, v, loc, 1) < 0) {
      report_errorf("elev_surf_generate", __FILE__, __LINE__, ERR_MEMORY, vars_message, slot);
      return false;
    }
    set_values_undefined(*values_of(&p, v));
    carried[static_cast<size_t>(v)] = 1;
  }
  drop_uncarried_values(slot, carried);
  for (int t = FIRST_SURFACE_TYPE; t <= LAST_SURFACE_TYPE; ++t) p.num_elems[t] = 0;
  return true;
}

// Appends a row of type t to the part; its index, or -1 when the part has no room.
int append_row(PART& p, int t, const int* nodes) {
  FastArray2<int32_t>* con = p.ele_con[t].get();
  const int k = p.num_elems[t];
  if (con == nullptr || k >= con->rows) return -1;
  std::copy_n(nodes, nodes_per_element[t], (*con)[k]);
  ++p.num_elems[t];
  return k;
}

void set_xyz(PART& p, int k, const float xyz[3]) {
  for (size_t a = 0; a < 3; ++a)
    if (static_cast<size_t>(k) < (*p.coords)[a].size()) (*p.coords)[a][static_cast<size_t>(k)] = xyz[a];
}
void get_xyz(const PART& p, int q, float xyz[3]) {
  for (size_t a = 0; a < 3; ++a)
    xyz[a] = p.coords && static_cast<size_t>(q) < (*p.coords)[a].size() ? (*p.coords)[a][static_cast<size_t>(q)] : 0.0f;
}

struct Build {
  std::vector<UsedParent> used;
  std::vector<int> map;   // parent node to surface node
  std::vector<int> bmap;  // parent node to its unmoved copy
  int surface_nodes = 0;
  int wall_nodes = 0;
  int counts[4] = {};  // tria3, tria6, quad4, quad8 of the surface
  int walls = 0;
  int nslot = -1;  // the new part
  int sslot = -1;  // the part holding the surface (the new part, or the scratch part)
};

// Step 8: the surface's nodes (into the scratch part as well as the new part when walls
// are built alone) and its elements.
bool fill_surface(Build& b, bool walls_only) {
  PART& s = *Parts[static_cast<size_t>(b.sslot)];
  PART& n = *Parts[static_cast<size_t>(b.nslot)];
  int next = 0;
  for (const UsedParent& u : b.used) {
    const PART& p = *Parts[static_cast<size_t>(u.slot)];
    number_surface_nodes(u.slot, p, b.map, &next);
    for (int q = 1; q <= p.nnode; ++q) {
      const int k = b.map[static_cast<size_t>(q)];
      if (k < 0) continue;
      float xyz[3];
      get_xyz(p, q, xyz);
      set_xyz(s, k, xyz);
      if (elsurf_node_pvars(u.slot, q, b.sslot, k) != 0) return report("Updating part_t node-variables"), false;
      if (!walls_only) continue;
      set_xyz(n, k, xyz);
      if (elsurf_node_pvars(u.slot, q, b.nslot, k) != 0) return report("Updating part_n node-variables"), false;
    }
    bool ok = true;
    for_each_surface_element(u.slot, p, [&](int t, int e, const int32_t* nodes) {
      int row[8];
      for (int j = 0; j < nodes_per_element[t]; ++j) {
        const int q = nodes[j];
        row[j] = q >= 1 && q <= p.nnode ? b.map[static_cast<size_t>(q)] : 0;
      }
      const int k = append_row(s, t, row);
      if (ok && k >= 0 && elsurf_elem_pvars(u.slot, t, e, b.sslot, t, k) != 0) ok = false;
    });
    if (!ok) return report("Updating part_t elem-variables"), false;
  }
  return true;
}

// Steps 9 to 12: node normals of the surface, and every node moved along its normal.
bool raise_surface(Build& b, bool walls_only, int kind, int variable, float offset, const float dir[3], float scale) {
  PART& s = *Parts[static_cast<size_t>(b.sslot)];
  PART& n = *Parts[static_cast<size_t>(b.nslot)];
  if (!alloc_node_normals(b.surface_nodes)) return false;
  for (int t = FIRST_SURFACE_TYPE; t <= LAST_SURFACE_TYPE; ++t)
    for (int e = 0; e < s.num_elems[t]; ++e) {
      float normal[3];
      if (elem_normal(b.sslot, t, e, 0, normal, 0) != 0) normal[0] = normal[1] = normal[2] = 0.0f;
      const int32_t* row = (*s.ele_con[t])[e];
      for (int j = 0; j < nodes_per_element[t]; ++j) add_node_normal(normal, row[j]);
    }
  average_node_normals(b.surface_nodes);
  int loc = -1;
  var_location(variable, &loc);
  if (kind != ELEVATE_COORDS && loc == PER_ELEM) {
    const PVAR* pv = values_of(&s, variable);
    if ((pv == nullptr || !pv->rn || !(pv->flags & PVAR_AVERAGED)) &&
        pvar_ave_nodes_from_shared_elems(b.sslot, variable) < 0) {
      free_node_normals();
      report("Averaging pvar nodes from pvar elements");
      return false;
    }
  }
  const PVAR* pv = values_of(&s, variable);
  const bool along = dir[0] != 0.0f || dir[1] != 0.0f || dir[2] != 0.0f;
  for (int i = 1; i <= b.surface_nodes; ++i) {
    float normal[3];
    if (get_node_normal_sum(normal, i) < 1) continue;
    const size_t k = static_cast<size_t>(i);
    float h = 0.0f;
    if (kind == ELEVATE_SCALAR) {
      if (pv == nullptr || !pv->rn || k >= pv->rn->sca.size()) continue;
      h = pv->rn->sca[k];
    } else {
      float x[3];
      if (kind == ELEVATE_VECTOR) {
        if (pv == nullptr || !pv->rn || k >= pv->rn->vec.size()) continue;
        std::copy_n(pv->rn->vec[k].begin(), 3, x);
      } else {
        get_xyz(s, i, x);
      }
      h = along ? x[0] * dir[0] + x[1] * dir[1] + x[2] * dir[2] : std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    }
    const float d = scale * (h + offset);
    float xyz[3];
    get_xyz(s, i, xyz);
    for (int a = 0; a < 3; ++a) xyz[a] += d * normal[a];
    set_xyz(s, i, xyz);
    if (walls_only) set_xyz(n, i, xyz);
  }
  free_node_normals();
  return true;
}

// Step 13: per parent its border nodes again, unmoved, and a wall quad below each border
// edge of its faces (two below a quadratic edge, one per half).
bool build_walls(Build& b) {
  PART& n = *Parts[static_cast<size_t>(b.nslot)];
  if (ORIG* orig = Origs[static_cast<size_t>(b.nslot)].get()) orig->nnode = n.nnode;
  int next = 0;
  int k = b.surface_nodes;
  for (const UsedParent& u : b.used) {
    const PART& p = *Parts[static_cast<size_t>(u.slot)];
    number_surface_nodes(u.slot, p, b.map, &next);
    auto parent_node = [&](int l) {
      return l >= 1 && static_cast<size_t>(l) < p.border_map.size() ? p.border_map[static_cast<size_t>(l)] : 0;
    };
    for (int l = 1; l <= p.num_border_nodes; ++l) {
      const int q = parent_node(l);
      if (q < 1 || q > p.nnode) continue;
      float xyz[3];
      get_xyz(p, q, xyz);
      set_xyz(n, ++k, xyz);
      b.bmap[static_cast<size_t>(q)] = k;
      if (elsurf_node_pvars(u.slot, q, b.nslot, k) != 0) return report("Updating part_n variables"), false;
    }
    // A wall from edge (a, c): elevated a, elevated c, unmoved c, unmoved a.
    auto wall = [&](int a, int c, int running, const char* message) {
      if (a < 1 || a > p.nnode || c < 1 || c > p.nnode) return true;
      const int row[4] = {b.map[static_cast<size_t>(a)], b.map[static_cast<size_t>(c)], b.bmap[static_cast<size_t>(c)],
                          b.bmap[static_cast<size_t>(a)]};
      if (std::any_of(row, row + 4, [](int x) { return x < 1; })) return true;
      const int w = append_row(n, QUAD4, row);
      int pt = -1, pe = -1;
      if (w < 0 || border_parent_element(&p, running, &pt, &pe) < 0) return true;
      if (elsurf_elem_pvars(u.slot, pt, pe, b.nslot, QUAD4, w) == 0) return true;
      report(message);
      return false;
    };
    const int first2 = p.num_border_elems[POINT];
    for (int i = 0; i < u.b2 && i < p.ele_con_border[BAR2].rows; ++i) {
      const int32_t* e = p.ele_con_border[BAR2][i];
      if (!wall(parent_node(e[0]), parent_node(e[1]), first2 + i, "Updating part_t (sidewall/Bar02) elem-vars"))
        return false;
    }
    const int first3 = first2 + p.num_border_elems[BAR2];
    for (int i = 0; i < u.b3 && i < p.ele_con_border[BAR3].rows; ++i) {
      const int32_t* e = p.ele_con_border[BAR3][i];
      const int a = parent_node(e[0]), m = parent_node(e[1]), c = parent_node(e[2]);
      if (!wall(a, m, first3 + i, "Updating part_t (sidewall/Bar03/1:2) elem-vars") ||
          !wall(m, c, first3 + i, "Updating part_t (sidewall/Bar03/2:2) elem-vars"))
        return false;
    }
  }
  return true;
}

}  // namespace

int elsurf_node_pvars(int source_slot, int source_node, int target_slot, int target_node) {
  const PART* from = part_at(source_slot);
  PART* to = part_at(target_slot);
  if (from == nullptr || to == nullptr) return -1;
  const bool all = for_each_carried_on(from, PER_NODE, [&](int v, int type) {
    PVAR* to_pv = values_of(to, v);
    return to_pv != nullptr && copy_node_value(*values_of(from, v), source_node, *to_pv, target_node, type);
  });
  return all ? 0 : -1;
}

int elsurf_elem_pvars(int source_slot, int source_type, int source_element, int target_slot, int target_type,
                      int target_element) {
  const PART* from = part_at(source_slot);
  PART* to = part_at(target_slot);
  if (from == nullptr || to == nullptr) return -1;
  const bool all = for_each_carried_on(from, PER_ELEM, [&](int v, int type) {
    PVAR* to_pv = values_of(to, v);
    return to_pv != nullptr &&
           copy_elem_value(*values_of(from, v), source_type, source_element, *to_pv, target_type, target_element, type);
  });
  return all ? 0 : -1;
}

int elev_surf_generate(int count, const int* parts, int number, int spare, int elevation_kind, int variable,
                       int sidewalls, int walls_with_surface, float offset, float dx, float dy, float dz, float scale) {
  Build b;
  // 1. The used parents, their borders built for the walls.
  int largest = 0;
  for (int i = 0; i < count && parts != nullptr; ++i) {
    const int s = parts[i] == number || parts[i] == spare ? -1 : part_slot(parts[i]);
    PART* p = part_at(s);
    if (p == nullptr || !used_parent(*p, variable)) continue;
    UsedParent u{s};
    if (sidewalls) {
      build_border_hash(s);
      const bool block = p->structured_kind != 0;
      u.b2 = std::max(p->num_border_elems[BAR2] - (block ? 0 : p->num_elems[BAR2]), 0);
      u.b3 = std::max(p->num_border_elems[BAR3] - (block ? 0 : p->num_elems[BAR3]), 0);
    }
    b.used.push_back(u);
    largest = std::max(largest, p->nnode);
  }
  // 2. A rebuild starts from an empty surface.
  if (PART* old = part_at(part_slot(number))) {
    old->nnode = 0;
    for (int t = FIRST_SURFACE_TYPE; t <= LAST_SURFACE_TYPE; ++t) old->num_elems[t] = 0;
    old->num_border_nodes = 0;
    old->num_feature_nodes = 0;
  }
  if (b.used.empty()) return 0;
  // 4. The node maps.
  try {
    b.map.assign(static_cast<size_t>(largest) + 1, -1);
  } catch (const std::bad_alloc&) {
    report("D1CALLOC memory allocation failed.");
    report("Allocating temporary node hashing");
    return -1;
  }
  if (sidewalls) {
    try {
      b.bmap.assign(static_cast<size_t>(largest) + 1, -1);
    } catch (const std::bad_alloc&) {
      report_error("border_hash_temp", __FILE__, __LINE__, ERR_MEMORY, "D1CALLOC memory allocation failed.");
      report_error("border_hash_temp", __FILE__, __LINE__, ERR_MEMORY, "Allocating temporary border hashing");
      return -1;
    }
  }
  // 5. Count the surface and the walls.
  for (const UsedParent& u : b.used) {
    const PART& p = *Parts[static_cast<size_t>(u.slot)];
    number_surface_nodes(u.slot, p, b.map, &b.surface_nodes);
    for_each_surface_element(u.slot, p, [&](int t, int, const int32_t*) { ++b.counts[t - FIRST_SURFACE_TYPE]; });
    b.walls += u.b2 + 2 * u.b3;
    // Each border node gets its one unmoved copy; no node is kept that no wall uses.
    if (sidewalls) b.wall_nodes += p.num_border_nodes;
  }
  // 6. The slots: the new part, and the scratch part of a walls-only build.
  const bool walls_only = sidewalls && !walls_with_surface;
  bool fresh = false;
  b.nslot = builder_part_slot(number, &fresh);
  if (b.nslot < 0) return report("Allocating both elevated-surface & sidewalls part"), -1;
  b.sslot = b.nslot;
  struct ScratchPart {
    int number = -1;
    ~ScratchPart() {
      if (number >= 0 && part_slot(number) >= 0) free_part_arrays(part_slot(number), number);
    }
  } scratch;
  if (walls_only) {
    if (spare < 0 || spare > MAX_PART_NUMBER || part_slot(spare) >= 0 || part_count >= MAXPART ||
        parts_alloc(part_count) < 0)
      return report("Allocating only elevated-sidewalls part"), -1;
    b.sslot = part_count++;
    part_slot_map[spare] = b.sslot;
    scratch.number = spare;
  }
  // 7. Set up the parts.
  PART& n = *Parts[static_cast<size_t>(b.nslot)];
  PART& s = *Parts[static_cast<size_t>(b.sslot)];
  n.dimension_state = 2;
  n.part_type = part_type_code::ELEVATED_SURFACE;
  const float step = get_tspan_cur_step(variable, 0);
  s.geom_time = step;
  const int total = b.surface_nodes + b.wall_nodes;
  int surface_counts[4];
  std::copy(std::begin(b.counts), std::end(b.counts), surface_counts);
  if (!walls_only) surface_counts[QUAD4 - FIRST_SURFACE_TYPE] += b.walls;
  if (!set_up_part(b.sslot, walls_only ? b.surface_nodes : total, surface_counts, "Allocating part_t->coords",
                   "Allocating inpvar for tmp Parts[%d]"))
    return -1;
  if (walls_only) {
    n.geom_time = step;
    const int wall_counts[4] = {0, 0, b.walls, 0};
    if (!set_up_part(b.nslot, total, wall_counts, "Allocating PRTCOORD", "Allocating inpvar for Parts[ipart=%d]"))
      return -1;
  }
  if (ORIG* orig = Origs[static_cast<size_t>(b.sslot)].get()) orig->nnode = b.surface_nodes;
  // 8 to 13.
  const float dir[3] = {dx, dy, dz};
  if (!fill_surface(b, walls_only) || !raise_surface(b, walls_only, elevation_kind, variable, offset, dir, scale))
    return -1;
  if (sidewalls && !build_walls(b)) return -1;
  // 14. The scratch part goes (its destructor), then 15. on the part that holds the result.
  const int kept = scratch.number;
  scratch.number = -1;
  if (kept >= 0) free_part_arrays(part_slot(kept), kept);
  const int r = part_slot(number);
  for (int v = 1; v <= Vsum.numvars; ++v)
    if (carried_variable(v) != nullptr) scan_part_var_defined(r, v);
  remove_undefined_elements(r, variable);
  classify_part_dimension(r);
  return 0;
}

int elev_surf(int count, const int* parts, int number, int source, int variable, int sidewalls, int wall_option,
              float w0, float w1, float w2, float scale, float offset) {
  if (count < 1 || parts == nullptr) return -1;
  const FVAR* f = var_entry(variable);
  if (source < ELEVATE_SCALAR || source > ELEVATE_COORDS ||
      (source == ELEVATE_SCALAR && (f == nullptr || f->type != SCALAR)) ||
      (source == ELEVATE_VECTOR && (f == nullptr || f->type != VECTOR))) {
    VARNIX_ERRORF(ERR_INVALID_OPTION, "Elevation source %d of variable %d cannot give a height", source, variable);
    return -1;
  }
  // Volume parts are not elevated: one refuses the whole list.
  for (int i = 0; i < count; ++i) {
    const PART* p = part_at(part_slot(parts[i]));
    if (p != nullptr && has_volume_elements(*p)) return -1;
  }
  if (vars_cinch_into_lists(0) < 0) {
    VARNIX_ERROR(ERR_COUNT_MISMATCH, "Cinching active variables");
    return -1;
  }
  int spare = -1;
  for (int k = 0; k < MAXPART && spare < 0; ++k)
    if (k != number && part_slot(k) < 0) spare = k;
  if (spare < 0) {
    VARNIX_ERROR(ERR_TABLE_LIMIT, "No free part number for the elevated surface's scratch part");
    return -1;
  }
  elev_surf_generate(count, parts, number, spare, source, variable, sidewalls, wall_option, offset, w0, w1, w2, scale);
  if (PART* p = part_at(part_slot(number))) {
    p->gui_part_num = number;
    p->part_type = part_type_code::ELEVATED_SURFACE;
    std::snprintf(p->description, sizeof p->description, "elevated_surface");
  }
  return 1;
}

void elev_surf_comm() {
  const int link = client_connection;
  int source = 0, variable = 0, sidewalls = 0, wall_option = 0, n = 0, number = 0;
  float w[3] = {}, scale = 0.0f, offset = 0.0f;
  ccrint(link, 1, &source);
  ccrint(link, 1, &variable);
  ccrint(link, 1, &sidewalls);
  ccrint(link, 1, &wall_option);
  for (float& x : w) ccrflt(link, 1, &x);
  ccrflt(link, 1, &scale);
  ccrflt(link, 1, &offset);
  ccrint(link, 1, &n);
  bool ok = n >= 0 && n <= MAXPART;
  Array1<int> received;
  if (ok && n > 0 && D1CALLOC(received, static_cast<size_t>(n), "to_be_elev") < 0) ok = false;
  int got = 0;
  if (ccriar(link, 1, received.data(), ok ? n : 0, &got) < 0) ok = false;
  ccrint(link, 1, &number);
  ok = ok && source >= ELEVATE_SCALAR && source <= ELEVATE_COORDS &&
       number_takes_kind(number, part_type_code::ELEVATED_SURFACE);
  std::vector<int> kept;
  for (int i = 0; ok && i < n; ++i)
    if (received[static_cast<size_t>(i)] != number && part_slot(received[static_cast<size_t>(i)]) >= 0)
      kept.push_back(received[static_cast<size_t>(i)]);
  const bool is_new = part_slot(number) < 0;
  int status = ok ? 1 : -1;
  if (ok && !kept.empty() && is_new)
    status = elev_surf(static_cast<int>(kept.size()), kept.data(), number, source, variable, sidewalls, wall_option,
                       w[0], w[1], w[2], scale, offset);
  if (status == 1 && part_slot(number) >= 0) {
    created_part_recipe* r = register_built_part(number, is_new ? 1 : 0, part_type_code::ELEVATED_SURFACE, kept.data(),
                                                 static_cast<int>(kept.size()), nullptr, 0);
    if (r != nullptr) {
      pack_elevated_surface({source, variable, sidewalls, wall_option, {w[0], w[1], w[2]}, scale, offset}, r);
    } else {
      status = -1;
    }
  }
  if (status != 1 && is_new && part_slot(number) >= 0) {
    int gone = -1;
    delete_part(number, &gone);
  }
  ccsint(link, status);
}

void pack_elevated_surface(const ElevatedRecipe& e, created_part_recipe* r) {
  r->iparam[0] = e.source;
  r->iparam[1] = e.variable;
  r->iparam[2] = e.sidewalls;
  r->iparam[3] = e.wall_option;
  r->fparam = {e.w[0], e.w[1], e.w[2], e.scale, e.offset};
}

ElevatedRecipe unpack_elevated_surface(const created_part_recipe& r) {
  return {r.iparam[0], r.iparam[1], r.iparam[2], r.iparam[3], {r.fparam[0], r.fparam[1], r.fparam[2]},
          r.fparam[3], r.fparam[4]};
}

}  // namespace varnix
