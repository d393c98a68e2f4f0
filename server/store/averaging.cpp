/*
 * Turns element values into node means and node values into element means. The two pvar_ave_ entry
 * points check the source and the connectivity rows they will read, let inpvar_alloc clear the
 * target location, call the matching _values function and set PVAR_AVERAGED last. The _values
 * functions add straight into the target cells, so those must be zero on entry. They repeat the
 * checks because they can also be called directly, with separate source and target variables. Node
 * means keep their weights in the shared T_SCAL scratch array, which nothing else may use during
 * the call.
 */
#include "server/store/averaging.h"

#include <cstdint>

#include "server/core/error.h"
#include "server/store/block_model.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"

namespace varnix {

// Both means are plain: equal weights, no element size or angle. Vector cells average
// components 0..2, tensor cells 0..5 (6..8 keep what they had). When the source variable
// may hold undefined values, an undefined element value takes no part in a node mean,
// and one undefined node makes the element undefined.

namespace {

// Filled by open_access. The pointers are borrowed from the part; type and undef_aware come from
// the source variable alone, so the target's blocks must have the same layout.
struct Access {
  PART* p = nullptr;
  PVAR* src = nullptr;
  PVAR* tgt = nullptr;
  int type = SCALAR;
  bool undef_aware = false;
};

int components(int type) { return type == VECTOR ? 3 : type == TENSOR ? 6 : 1; }

int open_access(int slot, int source, int target, Access* a) {
  a->p = part_at(slot);
  if (a->p == nullptr || source < 0 || target < 0 || static_cast<size_t>(source) >= a->p->va.size() ||
      static_cast<size_t>(target) >= a->p->va.size() || static_cast<size_t>(source) >= Vars.size() ||
      !Vars[static_cast<size_t>(source)]) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "No part variable to average");
    return -1;
  }
  // Both may be the same PVAR, as with the entry points: one location is read while the other is
  // written.
  a->src = a->p->va[static_cast<size_t>(source)].get();
  a->tgt = a->p->va[static_cast<size_t>(target)].get();
  if (a->src == nullptr || a->tgt == nullptr) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "No part variable to average");
    return -1;
  }
  a->type = Vars[static_cast<size_t>(source)]->type;
  a->undef_aware = Vars[static_cast<size_t>(source)]->any_undef != 0;
  return 1;
}

// Element count of type t and whether the part lists it through its block.
int element_count(const PART& p, int t) {
  // A block has a single cell type, so the other types count 0 and drop out of the loops over
  // types.
  if (p.structured_kind != 0) return t == p.cell_type ? p.num_cells : 0;
  return p.num_elems[t];
}

// Gives the first component of an element's cell, or null when the array is too short. Only the
// upper bound is tested, so e must not be negative.
float* elem_cell(PVAR_ELEM_BLOCK& b, int type, int e) {
  if (type == VECTOR) return b.vec.rows > e ? b.vec[e][0].data() : nullptr;
  if (type == TENSOR) return b.ten.rows > e ? b.ten[e][0].data() : nullptr;
  return b.sca.rows > e ? b.sca[e] : nullptr;
}

// Nodes count from 1, so a part with nnode 8 needs at least 9 entries; asking for the cell of
// nnode therefore tests the whole array at once.
float* node_cell(PVAR_NODES& n, int type, int node) {
  const size_t i = static_cast<size_t>(node);
  if (type == VECTOR) return n.vec.size() > i ? n.vec[i].data() : nullptr;
  if (type == TENSOR) return n.ten.size() > i ? n.ten[i].data() : nullptr;
  return n.sca.size() > i ? &n.sca[i] : nullptr;
}

// Every element block of the types before end_type holds its last element's cell, so a
// missing block is found before anything is summed or written; else the failure (fmt
// takes the type's keyword) is reported under who.
int check_elem_blocks(PVAR_ELEMS& re, const PART& p, int type, int end_type, const char* fmt, const char* who) {
  for (int t = 0; t < end_type; ++t) {
    const int n = element_count(p, t);
    // Rows are a plain count, so when the last of n elements has a cell, the earlier ones have
    // theirs too. Types without elements may lack a block.
    if (n > 0 && elem_cell(re.type[static_cast<size_t>(t)], type, n - 1) == nullptr) {
      report_errorf(who, __FILE__, __LINE__, ERR_INVALID_ARGUMENT, fmt, element_type_table[t].keyword);
      return -1;
    }
  }
  return 1;
}

// Reports any negative answer of element_nodes, which also covers a missing connectivity table or
// a polygon count that does not fit its row.
int corrupt(const PART& p, int t, int e) {
  VARNIX_ERRORF(ERR_BAD_PART, "Part %d: %s element %d names a node outside 1..%d", p.gui_part_num,
                element_type_table[t].keyword, e, p.nnode);
  return -1;
}

// Checks every row before a value is written, so a corrupt part loses nothing.
int check_rows(int slot, const PART& p, int last_type) {
  for (int t = 0; t <= last_type; ++t) {
    const int n = element_count(p, t);
    for (int e = 0; e < n; ++e) {
      // Eight entries suffice because only block cells are written here; for other elements
      // element_nodes gives a pointer into the connectivity.
      int32_t buf[8];
      int k = 0;
      const int32_t* nodes = nullptr;
      // An answer of 0 is no corruption: it marks a block cell to skip, such as an iblanked one.
      if (element_nodes(slot, t, e, buf, &k, &nodes) < 0) return corrupt(p, t, e);
    }
  }
  return 1;
}

// The checks of an entry point, made before its target is cleared, so a call that must
// fail loses none of the values the part already holds.
PVAR* entry_pvar(int slot, int v, PART** part) {
  PART* p = part_at(slot);
  if (p == nullptr || v < 0 || static_cast<size_t>(v) >= p->va.size() || !p->va[static_cast<size_t>(v)] ||
      static_cast<size_t>(v) >= Vars.size() || !Vars[static_cast<size_t>(v)]) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "No part variable to average");
    return nullptr;
  }
  *part = p;
  return p->va[static_cast<size_t>(v)].get();
}

}  // namespace

int pvar_ave_nodes_from_shared_elems(int slot, int v) {
  PART* p = nullptr;
  PVAR* pv = entry_pvar(slot, v, &p);
  if (pv == nullptr) return -1;
  if (!pv->re) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "No part variable per element to average");
    return -1;
  }
  const int type = Vars[static_cast<size_t>(v)]->type;
  // NSIDED elements take no part in node means. This check, the row check up to HEXA20 and the
  // summing loop share that limit and must change together.
  if (check_elem_blocks(*pv->re, *p, type, NSIDED, "No part variable per element to average for %s", __func__) < 0)
    return -1;
  if (check_rows(slot, *p, HEXA20) < 0) return -1;
  // From here on the old node values are cleared, so checks that can refuse the call belong above
  // this line.
  if (inpvar_alloc(slot, 0, v, PER_NODE, 1) < 0) return -1;
  const int r = pvar_nodal_from_elems_values(slot, v, v);
  if (r < 0) return -1;
  // Looked up again through va, since pv was fetched before inpvar_alloc ran.
  p->va[static_cast<size_t>(v)]->flags |= PVAR_AVERAGED;
  return r;
}

int pvar_ave_elems_from_shared_nodes(int slot, int v) {
  PART* p = nullptr;
  PVAR* pv = entry_pvar(slot, v, &p);
  if (pv == nullptr) return -1;
  if (!pv->rn || node_cell(*pv->rn, Vars[static_cast<size_t>(v)]->type, p->nnode) == nullptr) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "No part variable per node to average");
    return -1;
  }
  if (check_rows(slot, *p, NSIDED) < 0) return -1;
  if (inpvar_alloc(slot, 0, v, PER_ELEM, 1) < 0) return -1;
  const int r = pvar_elems_from_nodes_values(slot, v, v);
  if (r < 0) return -1;
  p->va[static_cast<size_t>(v)]->flags |= PVAR_AVERAGED;
  return r;
}

int pvar_nodal_from_elems_values(int slot, int source, int target) {
  Access a;
  if (open_access(slot, source, target, &a) < 0) return -1;
  PART& p = *a.p;
  if (!a.src->re || !a.tgt->rn) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "No part variable per element to average");
    return -1;
  }
  const int nc = components(a.type);
  // Every source block and target cell is looked at before anything is summed, so a
  // missing block leaves the target as it was.
  if (check_elem_blocks(*a.src->re, p, a.type, NSIDED, "No part variable per element to average for %s", __func__) < 0)
    return -1;
  if (node_cell(*a.tgt->rn, a.type, p.nnode) == nullptr) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "No part variable per node to average into");
    return -1;
  }
  if (check_rows(slot, p, HEXA20) < 0) return -1;
  if (temp_array_alloc(T_SCAL, p.nnode + 1, 0, 1) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating T_SCAL");
    return -1;
  }
  Array1<float>& count = temp_arrays.scal;
  for (int t = 0; t < NSIDED; ++t) {
    const int n = element_count(p, t);
    for (int e = 0; e < n; ++e) {
      int32_t buf[8];
      int k = 0;
      const int32_t* nodes = nullptr;
      const int got = element_nodes(slot, t, e, buf, &k, &nodes);
      if (got < 0) return corrupt(p, t, e);
      if (got == 0) continue;
      const float* v = elem_cell(a.src->re->type[static_cast<size_t>(t)], a.type, e);
      // Only the first component is compared with the undefined marker. Skipping leaves out both
      // sum and weight: 2, 4 and undefined around a node give 6 / 2 = 3.
      if (a.undef_aware && v[0] == undef_value) continue;
      for (int j = 0; j < k; ++j) {
        float* c = node_cell(*a.tgt->rn, a.type, nodes[j]);
        for (int q = 0; q < nc; ++q) c[q] += v[q];
        count[static_cast<size_t>(nodes[j])] += 1.0f;
      }
    }
  }
  for (int node = 1; node <= p.nnode; ++node) {
    float* c = node_cell(*a.tgt->rn, a.type, node);
    const float w = count[static_cast<size_t>(node)];
    if (w > 0.0f) {
      for (int q = 0; q < nc; ++q) c[q] /= w;
      a.tgt->has_defined = 1;
    } else {
      // Reached when no counted element touches the node, for instance one used only by NSIDED
      // elements, or when all that do are undefined.
      for (int q = 0; q < nc; ++q) c[q] = undef_value;
      a.tgt->has_undefined = 1;
    }
  }
  return 1;
}

// The target comes before the source here, the reverse of pvar_nodal_from_elems_values; both are
// int, so the compiler does not catch a swap.
int pvar_elems_from_nodes_values(int slot, int target, int source) {
  Access a;
  if (open_access(slot, source, target, &a) < 0) return -1;
  PART& p = *a.p;
  if (!a.src->rn || !a.tgt->re) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "No part variable per node to average");
    return -1;
  }
  const int nc = components(a.type);
  if (node_cell(*a.src->rn, a.type, p.nnode) == nullptr) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "No part variable per node to average");
    return -1;
  }
  if (check_elem_blocks(*a.tgt->re, p, a.type, NUM_ELEMENT_TYPES, "No part variable per element to average into for %s",
                        __func__) < 0)
    return -1;
  if (check_rows(slot, p, NSIDED) < 0) return -1;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    const int n = element_count(p, t);
    for (int e = 0; e < n; ++e) {
      int32_t buf[8];
      int k = 0;
      const int32_t* nodes = nullptr;
      const int got = element_nodes(slot, t, e, buf, &k, &nodes);
      if (got < 0) return corrupt(p, t, e);
      // A skipped block cell keeps its cleared value and is not marked undefined.
      if (got == 0) continue;
      float* out = elem_cell(a.tgt->re->type[static_cast<size_t>(t)], a.type, e);
      bool undefined = false;
      for (int j = 0; j < k && !undefined; ++j) {
        const float* v = node_cell(*a.src->rn, a.type, nodes[j]);
        if (a.undef_aware && v[0] == undef_value) {
          undefined = true;
          break;
        }
        for (int q = 0; q < nc; ++q) out[q] += v[q];
      }
      if (undefined) {
        // Overwrites the partial sum left by the nodes before the undefined one.
        for (int q = 0; q < nc; ++q) out[q] = undef_value;
        a.tgt->has_undefined = 1;
      } else if (k > 0) {
        for (int q = 0; q < nc; ++q) out[q] /= static_cast<float>(k);
        a.tgt->has_defined = 1;
      }
    }
  }
  return 1;
}

}  // namespace varnix
