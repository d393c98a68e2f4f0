#include "server/derived/iso_engine.h"

#include <algorithm>
#include <cstdio>

#include "server/core/error.h"
#include "server/core/options.h"
#include "server/derived/iso_cells.h"
#include "server/derived/iso_files.h"
#include "server/derived/iso_tables.h"
#include "server/derived/iso_vars.h"
#include "server/derived/isonodes.h"
#include "server/derived/unbuilt.h"
#include "server/store/averaging.h"
#include "server/store/block_model.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"

namespace varnix {

/*
 * The isosurface engine. Given source parts, a scalar field at their nodes and an iso
 * value per part, it appends the surface where the field equals the value to a new part.
 * Per source part it runs four passes:
 *
 *   1. cells    make the part's iso-cell working set current: the one in memory when it
 *               is this part's, variable's and field's and still current; else the part's
 *               temporary iso file when that is current (the working set being left is
 *               saved to its own file first); else a rebuild (iso_cells.cpp).
 *   2. window   narrow the cells, ordered by their smallest corner value, to those whose
 *               minimum lies in [v - R, v], R the widest cell, by two bisections from the
 *               previous window: only these can hold v.
 *   3. cut      each window cell whose range holds v, taken in ascending cell number so
 *               that neighbours follow each other, is classified by its corner values
 *               into a case of its shape (BAR, TRI, QUA, TET, PYR, PEN, HEX) and cut by
 *               that case's row of the shape's table (iso_tables.cpp): a point on each
 *               crossed edge, the points joined into the row's polygons. Each point becomes
 *               an isonode through the isonode hash: an interior point is keyed by its
 *               edge (smaller node first), a point at a node by that node alone, so every
 *               element cutting the same edge or reaching the same node shares one new
 *               node. In normal mode a polygon stored already under its smallest isonode
 *               is not stored again, and collapsed polygons are dropped (isonodes.cpp).
 *   4. gather   isonodes become nodes after those the part has, each polygon one n-sided
 *               element plus its triangles (realtime: triangles only), and the active
 *               variables follow (iso_vars.cpp).
 *
 * Storage for a cell is reserved from its shape's largest case before it is cut, never per
 * point; every list only grows and lives on to the next call, and so does the working
 * set, so the same part cut again at another value costs the window and the cut only.
 */

namespace {

// The new part's counts before this source part: node, n-sided, bar2, tria3.
void grow_failed(int slot, int type) {
  VARNIX_ERRORF(ERR_MEMORY, "Alloc'ing part[%d]->ele_con[%d]", slot, type);
}

// An element cell of an unstructured part through the iso-cell map.
struct MapEntry {
  int type, first, end, corners, shape;
  const FastArray2<int32_t>* con;
};

// The cells of the window whose range holds the value, in ascending cell number: cut in
// that order, neighbouring cells follow each other, so their corner values and the
// isonodes they share are still at hand. A wide window is gathered through a bitmap of
// the part's cells, a narrow one sorted; both give the same list.
Array1<int32_t> window_list;
Array1<uint64_t> window_marks;

int window_cells(int lo, int hi, float iso) {
  const int total = isocell_map_count > 0 ? Isocell_map[static_cast<size_t>(isocell_map_count) - 1].cumulative : 0;
  const size_t span = hi >= lo ? static_cast<size_t>(hi - lo) + 1 : 0;
  if (window_list.size() < span && D1REALLOC(window_list, span, "create_isopolys") < 0) return -1;
  int n = 0;
  // A bitmap scan reads a word per 64 cells; a sort costs some twenty steps per cell.
  const bool wide = span * 1024 >= static_cast<size_t>(total);
  const size_t words = (static_cast<size_t>(total) + 63) / 64;
  if (wide && window_marks.size() < words && D1CALLOC(window_marks, words, "create_isopolys") < 0) return -1;
  for (int i = lo; i <= hi; ++i) {
    const Isocell& c = isocells[static_cast<size_t>(i)];
    if (c.cell < 0 || c.cell >= total || !(c.min <= iso && iso <= c.max)) continue;
    if (wide)
      window_marks[static_cast<size_t>(c.cell) >> 6] |= uint64_t{1} << (c.cell & 63);
    else
      window_list[static_cast<size_t>(n++)] = c.cell;
  }
  if (!wide) {
    std::sort(window_list.begin(), window_list.begin() + n);
    return n;
  }
  for (size_t w = 0; w < words; ++w) {
    uint64_t bits = window_marks[w];
    if (bits == 0) continue;
    window_marks[w] = 0;
    while (bits != 0) {
      window_list[static_cast<size_t>(n++)] = static_cast<int32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
      bits &= bits - 1;
    }
  }
  return n;
}

}  // namespace

int create_isopolys(int realtime, int keep_parent, int slot, int field_var, int lo, int hi, int span, float iso) {
  const PART* p = part_at(slot);
  if (p == nullptr) return -1;
  const int n = span + 29;
  iso_grow_step = n / 2;
  const int m = n % 2 == 0 ? n + 1 : n;
  if (init_isonode_hash_memry(m) < 0 || init_isonode_hash_table(m) < 0) return -1;
  isonode_count = 0;
  if (alloc_isonode_list(n) < 0) return -1;
  isopoly_count = 0;
  if (init_isopoly_list(n) < 0) return -1;
  isoconn_count = 0;
  if (init_isoconn_list(4 * n) < 0) return -1;
  isopolys[1].start = 0;
  iso_realtime_triangles = 0;

  const NodeField f = iso_node_field(*p, field_var);
  if (f.base == nullptr) return 1;
  const bool block = p->structured_kind != 0;
  const bool plain_hexa = p->structured_kind == 1 && p->cell_type == HEXA8;
  const int I = p->ijk[0].count, J = p->ijk[1].count;
  MapEntry map[ISOCELL_MAP_MAX];
  for (int k = 0; k < isocell_map_count; ++k) {
    const int type = Isocell_map[static_cast<size_t>(k)].type;
    const iso_etype_info* info = iso_etype_of(type);
    MapEntry& e = map[k];
    e.type = type;
    e.first = k == 0 ? 0 : Isocell_map[static_cast<size_t>(k) - 1].cumulative;
    e.end = Isocell_map[static_cast<size_t>(k)].cumulative;
    e.corners = info ? info->corners : 0;
    e.shape = info ? info->shape : -1;
    e.con = block || !p->ele_con[type] ? nullptr : p->ele_con[type].get();
  }
  const iso_etype_info* block_info = block ? iso_etype_of(p->cell_type) : nullptr;

  const int count = window_cells(lo, hi, iso);
  if (count < 0) return -1;
  // The cut waits on memory, not on arithmetic: the corner values of the cells a few
  // places ahead (and, for elements, their connectivity rows further ahead) are asked for
  // before they are needed.
  constexpr int AHEAD = 8;
  int entry = 0;
  const int IJ = I * J;
  const int layer = (I - 1) * (J - 1);
  auto block_base = [&](int cell) {
    const int k = cell / layer, j = (cell % layer) / (I - 1);
    return cell + j + k * (I + J - 1) + 1;
  };
  auto prefetch = [&](int w) {
    if (w >= count) return;
    const int number = window_list[static_cast<size_t>(w)];
    if (plain_hexa) {
      const int b = block_base(number);
      for (int off : {0, I, IJ, IJ + I}) {
        __builtin_prefetch(f.base + static_cast<size_t>(b + off) * f.stride);
        isonode_hash_prefetch(b + off);
        isonode_hash_prefetch(b + off + 1);
      }
      return;
    }
    if (block) return;
    int k = entry;
    while (k < isocell_map_count - 1 && number >= map[k].end) ++k;
    if (map[k].con == nullptr) return;
    const int32_t* row = (*map[k].con)[number - map[k].first];
    if (w + AHEAD < count) {
      int k2 = k;
      const int n2 = window_list[static_cast<size_t>(w + AHEAD)];
      while (k2 < isocell_map_count - 1 && n2 >= map[k2].end) ++k2;
      if (map[k2].con != nullptr) __builtin_prefetch((*map[k2].con)[n2 - map[k2].first]);
    }
    for (int c = 0; c < map[k].corners; ++c) {
      __builtin_prefetch(f.base + static_cast<size_t>(row[c]) * f.stride);
      isonode_hash_prefetch(row[c]);
    }
  };
  for (int w = 0; w < count; ++w) {
    prefetch(w + AHEAD);
    const int number = window_list[static_cast<size_t>(w)];
    int nodes[ISO_MAX_CORNERS];
    float values[ISO_MAX_CORNERS];
    int type, elem, corners, shape;
    if (block) {
      if (block_info == nullptr) continue;
      type = p->cell_type;
      elem = number;
      corners = block_info->corners;
      shape = block_info->shape;
      if (plain_hexa) {
        // Whole cells of a block without iblanking, numbered i fastest.
        const int b = block_base(elem);
        const int list[8] = {b + IJ, b + IJ + I, b + IJ + I + 1, b + IJ + 1, b, b + I, b + I + 1, b + 1};
        std::copy(list, list + 8, nodes);
      } else if (block_elem_nodes(slot, type, elem, nodes, 0) != 1) {
        continue;
      }
    } else {
      while (entry < isocell_map_count - 1 && number >= map[entry].end) ++entry;
      const MapEntry& e = map[entry];
      if (e.con == nullptr || e.shape < 0) continue;
      type = e.type;
      elem = number - e.first;
      corners = e.corners;
      shape = e.shape;
      const int32_t* row = (*e.con)[elem];
      std::copy(row, row + corners, nodes);
    }
    for (int c = 0; c < corners; ++c) values[c] = f.at(nodes[c]);

    // Room for the shape's largest case before the cell is cut.
    const int kmax = iso_shape[shape].max_points, pmax = iso_shape[shape].max_polys;
    if (isonode_link_target < isonode_count + kmax + 1) {
      isonode_link_target += iso_grow_step;
      if (static_cast<int>(isonode_links.size()) < isonode_link_target + 1) {
        const size_t want = std::max(isonode_links.size() + static_cast<size_t>(iso_grow_step),
                                     static_cast<size_t>(isonode_link_target) + 1);
        if (D1REALLOC(isonode_links, want, "Realloc Iso-node Hash Memory") < 0) {
          std::fprintf(stderr, "E>create_isopolys:\n  Isonode Hash Memory D1REALLOC failed at %d \n", static_cast<int>(want));
          return -1;
        }
      }
    }
    if (static_cast<int>(isonodes.size()) < isonode_count + kmax + 1) {
      const int want = std::max(static_cast<int>(isonodes.size()) + iso_grow_step, isonode_count + kmax + 1);
      if (alloc_isonode_list(want) < 0) {
        VARNIX_ERROR(ERR_MEMORY, "ReAllocating Isonode list");
        return -1;
      }
    }
    if (static_cast<int>(isopolys.size()) < isopoly_count + pmax + 2) {
      const size_t want = static_cast<size_t>(std::max(static_cast<int>(isopolys.size()) + iso_grow_step, isopoly_count + pmax + 2));
      if (D1REALLOC(isopolys, want, "create_isopolys") < 0) {
        std::fprintf(stderr, "E>create_isopolys:\n  Isopolys reallocation failed beyond %d \n", static_cast<int>(want));
        return -1;
      }
    }
    if (static_cast<int>(isoconn.size()) < isoconn_count + kmax) {
      const size_t want = static_cast<size_t>(std::max(static_cast<int>(isoconn.size()) + 4 * iso_grow_step, isoconn_count + kmax));
      if (D1REALLOC(isoconn, want, "create_isoconns") < 0) {
        std::fprintf(stderr, "E>create_isopolys:\n  Isoconns reallocation failed beyond %d \n", static_cast<int>(want));
        return -1;
      }
    }
    if (lookup_isopolys(realtime, keep_parent, type, elem, shape, iso, nodes, values) < 0) return -1;
  }
  return 1;
}

int iso_part_polys(int slot, int field_var, int keep_parent, int realtime, float iso) {
  const PART* p = part_at(slot);
  if (p == nullptr) return -1;
  const int kind = slot < PART_SETTINGS_SLOTS ? part_settings.iso_field_kind[slot] : -1;
  if (iso_cells_stale(slot, field_var)) {
    // The working set being left goes to its own file first, when it has none yet.
    const int cached = iso_cache_part >= 0 ? part_slot(iso_cache_part) : -1;
    if (cached >= 0 && iso_cache_var != -1 && isofile_wanted(cached, iso_cache_var, iso_cache_kind) &&
        io_tmp_isofile(0, cached, iso_cache_var, iso_cache_kind) != 0)
      return -1;
    isocell_map_count = 0;
    if (isofile_usable(slot, field_var, kind)) {
      if (io_tmp_isofile(1, slot, field_var, kind) != 0) return -1;
    } else {
      isocell_map_count = 0;
      if (create_isolists(slot, field_var, iso) < 0) {
        iso_forget_cells(0);
        return -1;
      }
      last_iso = iso - max_cell_range;
      isocell_lo = isocell_hi = 0;
    }
  }
  iso_cache_part = p->gui_part_num;
  iso_cache_var = field_var;
  iso_cache_kind = kind;
  if (update_tmpisofile_attr(slot, field_var) < 0) return -1;
  if (N_isocells == 0) {
    isonode_count = 0;
    isopoly_count = 0;
    last_iso = iso;
    return 1;
  }
  if (iso_window(iso) == 0) return 0;
  if (create_isopolys(realtime, keep_parent, slot, field_var, isocell_lo, isocell_hi, span_count, iso) < 0) return -1;
  last_iso = iso;
  return 1;
}

namespace {

// Normal mode: the header of the new part from its sources.
int prep_iso_node_hist(int tool_bits, int count, const int* parts) {
  int state = 0;
  for (int i = 0; i < count; ++i)
    if (const PART* s = part_at(part_slot(parts[i]))) state |= s->dimension_state;
  const int tool = tool_bits >> 1;
  if (tool == 1 || tool == 2) state = 1;
  if (state == 0) state = 2;
  return state;
}

// The element values of a part that keep_parent needs: the field's own, or else the first
// active scalar, vector, then tensor with element values on the part.
bool wants_parents(const PART& s, int field_var) {
  int loc = -1;
  if (var_on_part(&s, field_var, &loc) && loc == PER_ELEM) return true;
  const std::pair<const Array1<int>*, int> lists[3] = {
      {&Vsum.scalis, Vsum.numlissca}, {&Vsum.veclis, Vsum.numlisvec}, {&Vsum.tenlis, Vsum.numlisten}};
  for (const auto& [list, n] : lists)
    for (int i = 0; i < n && i < static_cast<int>(list->size()); ++i)
      if (var_on_part(&s, (*list)[static_cast<size_t>(i)], &loc) && loc == PER_ELEM) return true;
  return false;
}

int grow_elems(int slot, PART& t, int type, int add) {
  if (add <= 0) return 1;
  if (inpart_alloc(slot, ELECON, type, t.num_elems[type] + add, element_type_table[type].nodes, 0) < 0) {
    grow_failed(slot, type);
    return -1;
  }
  return 1;
}

// The polygon's corner points, in the plane frame: false when they miss the plane.
bool polygon_on_plane(const PART& t, int base, int poly, const float rect[4], const float frame[4][4]) {
  const int b = isopolys[static_cast<size_t>(poly)].start, e = isopolys[static_cast<size_t>(poly) + 1].start;
  float pts[ISO_MAX_POLY_CORNERS][3];
  const int n = std::min(e - b, ISO_MAX_POLY_CORNERS);
  for (int j = 0; j < n; ++j) {
    const int node = base + isoconn[static_cast<size_t>(b + j)];
    for (int a = 0; a < 3; ++a) pts[j][a] = (*t.coords)[static_cast<size_t>(a)][static_cast<size_t>(node)];
  }
  return transform_points_to_plane(n, pts, rect[0], rect[1], rect[2], rect[3], frame) == 0;
}

void append_triangles(PART& t, int base, int poly) {
  const int b = isopolys[static_cast<size_t>(poly)].start, n = isopolys[static_cast<size_t>(poly) + 1].start - b;
  const poly_tri_entry& tri = poly_tri_table[std::min(n, ISO_MAX_POLY_CORNERS)];
  FastArray2<int32_t>& con = *t.ele_con[TRIA3];
  for (int k = 0; k < tri.count; ++k) {
    int32_t* row = con[t.num_elems[TRIA3]++];
    for (int c = 0; c < 3; ++c) row[c] = base + isoconn[static_cast<size_t>(b + tri.tri[k][c])];
  }
}

}  // namespace

int iso_generate(int realtime, int tool_bits, const float plane[3][3], int count, const int* parts, int number,
                 int field_var, int source_var, const float* iso_values) {
  int slot = part_slot(number);
  if (slot < 0) {
    if (number < 1 || number > MAX_PART_NUMBER || part_count >= MAXPART) {
      VARNIX_ERRORF(ERR_TABLE_LIMIT, "No part slot for part %d", number);
      return -1;
    }
    slot = part_count;
    if (parts_alloc(slot) < 0) return -1;
    part_slot_map[number] = slot;
    ++part_count;
  }
  {
    PART& t = *Parts[static_cast<size_t>(slot)];
    t.structured_kind = 0;
  }
  const bool finite = realtime && (tool_bits & ISO_TOOL_FINITE) != 0;
  float rect[4] = {0, 0, 0, 0};
  float frame[4][4] = {};
  if (realtime) {
    if (finite && plane_frame_matrix(plane[0], plane[1], plane[2], &rect[0], &rect[1], &rect[2], &rect[3], frame) < 0)
      return -1;
    Parts[static_cast<size_t>(slot)]->dimension_state = 2;
  } else {
    PART& t = *Parts[static_cast<size_t>(slot)];
    t.dimension_state = prep_iso_node_hist(tool_bits, count, parts);
    t.file_lab_num = 0;
    t.file_seq_num = 0;
    t.from_block = 0;
    t.sweep_source_lab = -1;
  }

  for (int ip = 0; ip < count; ++ip) {
    const int src = part_slot(parts[ip]);
    PART* s = part_at(src);
    int loc = -1;
    if (s == nullptr || !var_on_part(s, field_var, &loc) || s->nnode <= 0) continue;
    const bool keep_parent = wants_parents(*s, field_var);
    if (keep_parent && loc == PER_ELEM) {
      const PVAR* pv = s->va[static_cast<size_t>(field_var)].get();
      if (!pv->rn || (pv->flags & PVAR_AVERAGED) == 0) {
        if (pvar_ave_nodes_from_shared_elems(src, field_var) < 0) {
          VARNIX_ERROR(error_state != 0 ? error_state : ERR_INVALID_ARGUMENT, "Averaging nodes from elems");
          return -1;
        }
      }
    }
    const float iso = iso_values[ip];
    const int r = iso_part_polys(src, field_var, keep_parent ? 1 : 0, realtime, iso);
    if (r < 0) return -1;
    if (r == 0 || isonode_count == 0) continue;

    PART& t = *Parts[static_cast<size_t>(slot)];
    ORIG& o = *Origs[static_cast<size_t>(slot)];
    // Nodes: isonode k becomes node base + k on its edge.
    const int base = t.nnode;
    t.nnode += isonode_count;
    if (inpart_alloc(slot, PCOORD, 0, 3, t.nnode + 1, 0) < 0) {
      VARNIX_ERRORF(ERR_MEMORY, "inpart_alloc'ing part[%d]->coords\n", slot);
      return -1;
    }
    if (debug_node_ids && inpart_alloc(slot, NODEID, 0, t.nnode + 1, 1, 0) < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating NODEID for isosurface part");
      return -1;
    }
    {
      auto& xyz = t.coords.writable();
      const auto& sxyz = *s->coords;
      for (int k = 1; k <= isonode_count; ++k) {
        if (k + 16 <= isonode_count) {
          // The source coordinates of isonodes ahead: three rows, two nodes each.
          const ISONODE_LIST& ahead = isonodes[static_cast<size_t>(k) + 16];
          for (int a = 0; a < 3; ++a) {
            __builtin_prefetch(sxyz[static_cast<size_t>(a)].data() + ahead.first);
            __builtin_prefetch(sxyz[static_cast<size_t>(a)].data() + ahead.second);
          }
        }
        const ISONODE_LIST& nd = isonodes[static_cast<size_t>(k)];
        for (int a = 0; a < 3; ++a) {
          const float x1 = sxyz[static_cast<size_t>(a)][static_cast<size_t>(nd.first)];
          const float x2 = sxyz[static_cast<size_t>(a)][static_cast<size_t>(nd.second)];
          xyz[static_cast<size_t>(a)][static_cast<size_t>(base + k)] = x1 + (x2 - x1) * nd.fraction;
        }
        if (debug_node_ids) t.nodeid[static_cast<size_t>(base + k)] = base + k;
      }
    }
    if (realtime) {
      if (grow_elems(slot, t, TRIA3, iso_realtime_triangles) < 0) return -1;
      for (int q = 1; q <= isopoly_count; ++q) {
        if (finite && !polygon_on_plane(t, base, q, rect, frame)) continue;
        append_triangles(t, base, q);
      }
    } else {
      if (grow_elems(slot, t, NSIDED, isopoly_count) < 0) {
        VARNIX_ERRORF(ERR_MEMORY, " Alloc'ing part[%d]->ele_con[%d]", slot, NSIDED);
        return -1;
      }
      int bars = 0, tris = 0;
      FastArray2<int32_t>& ns = *t.ele_con[NSIDED];
      for (int q = 1; q <= isopoly_count; ++q) {
        const int b = isopolys[static_cast<size_t>(q)].start, n = isopolys[static_cast<size_t>(q) + 1].start - b;
        int32_t* row = ns[t.num_elems[NSIDED]++];
        row[0] = n;
        for (int j = 0; j < n; ++j) row[1 + j] = base + isoconn[static_cast<size_t>(b + j)];
        if (n == 2)
          ++bars;
        else
          tris += n - 2;
      }
      if (grow_elems(slot, t, BAR2, bars) < 0 || grow_elems(slot, t, TRIA3, tris) < 0) return -1;
      for (int q = 1; q <= isopoly_count; ++q) {
        const int b = isopolys[static_cast<size_t>(q)].start, n = isopolys[static_cast<size_t>(q) + 1].start - b;
        if (n == 2) {
          int32_t* row = (*t.ele_con[BAR2])[t.num_elems[BAR2]++];
          row[0] = base + isoconn[static_cast<size_t>(b)];
          row[1] = base + isoconn[static_cast<size_t>(b + 1)];
        } else {
          append_triangles(t, base, q);
        }
      }
    }
    const std::pair<const Array1<int>*, int> lists[3] = {
        {&Vsum.scalis, Vsum.numlissca}, {&Vsum.veclis, Vsum.numlisvec}, {&Vsum.tenlis, Vsum.numlisten}};
    for (const auto& [list, n] : lists) {
      if (n == 0) continue;
      if (update_isovars(realtime, finite ? 1 : 0, src, slot, n, list->data(), rect, source_var, iso, frame) != 0)
        return -1;
    }
    o.nnode += isonode_count;
    o.num_elems[TRIA3] = t.num_elems[TRIA3];
    if (!realtime) {
      o.num_elems[BAR2] = t.num_elems[BAR2];
      o.num_elems[NSIDED] = t.num_elems[NSIDED];
    }
    isopoly_count = 0;
    isoconn_count = 0;
    isonode_count = 0;
  }
  PART& t = *Parts[static_cast<size_t>(slot)];
  t.nsided_as_polygons = realtime ? 0 : 1;
  t.num_border_nodes = 0;
  t.num_feature_nodes = 0;
  reset_part_settings(slot);
  return 1;
}

void iso_reset() {
  free_isonode_list();
  free_isopoly_list();
  free_isoconn_list();
  free_isonode_hash();
  Array1<int32_t>().swap(window_list);
  Array1<uint64_t>().swap(window_marks);
  iso_forget_cells(1);
  iso_grow_step = 0;
  iso_realtime_triangles = 0;
}

}  // namespace varnix
