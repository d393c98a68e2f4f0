/*
 * Fills a one-wedge block of variable values for whichever wedge a surface trace has just entered,
 * so the values last only until the next wedge is loaded. skin_trace_step checks its input, picks
 * a filler by the skin's kind and finally projects the velocity onto the faces. Both fillers,
 * copying and sampling, reach the variables through each_filled_variable, which also makes blocks
 * that are lacking. Sampling keeps state between calls: the caller's hint cell and, on the skin,
 * the side of the surface on which samples were found. The skin must already have its wedges, its
 * coordinates and, for sampling, its normals in FIELD_VAR.
 */
#include "server/traces/skin_cells.h"

#include <algorithm>
#include <cmath>

#include "server/core/utils.h"
#include "server/elements/element_walk.h"
#include "server/elements/interpolation.h"
#include "server/elements/search_grid.h"
#include "server/store/pvar.h"
#include "server/store/pvar_cells.h"
#include "server/store/skin_words.h"
#include "server/store/variables.h"
#include "server/traces/skin_part.h"

namespace varnix {

namespace {

int width_of(int type) { return type == VECTOR ? 3 : type == TENSOR ? 6 : 1; }

// The work cell's value of node k (0..5) or of the element row, as a writable span.
float* cell_node(PVAR_NODES* n, int type, int k) { return const_cast<float*>(pvar_node_cell(n, type, k)); }
// The element index is 0 whatever wedge the trace is in, because the block holds a single wedge.
float* cell_elem(PVAR_ELEMS* e, int type) { return const_cast<float*>(pvar_elem_cell(e, type, SKIN_WEDGE, 0)); }

// The work-cell blocks of variable v on the skin: made at one wedge's size for a variable
// that became active after the skin was made. The skin's record, or null when it has none.
PVAR* work_cell_of(int slot, PART& skin, int v, int location) {
  int on = -1;
  if (!var_on_part(&skin, v, &on)) {
    // The counts are lowered to six nodes and one wedge around the allocation so that the block
    // gets work-cell size instead of one value per skin node. They are put back before the result
    // is tested, so a failed allocation also leaves the skin's true counts in place.
    const int nnode = skin.nnode;
    int counts[NUM_ELEMENT_TYPES];
    std::copy(std::begin(skin.num_elems), std::end(skin.num_elems), counts);
    std::fill(std::begin(skin.num_elems), std::end(skin.num_elems), 0);
    skin.nnode = 6;
    skin.num_elems[SKIN_WEDGE] = 1;
    const int r = inpvar_alloc(slot, 1, v, location, 1);
    skin.nnode = nnode;
    std::copy(counts, counts + NUM_ELEMENT_TYPES, skin.num_elems);
    if (r < 0) return nullptr;
  }
  return values_of(&skin, v);
}

// The active variables defined on the part, with their locations, in index order.
template <class F>
void each_filled_variable(int slot, PART& skin, F&& fill) {
  PART* p = part_at(slot);
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = var_entry(v);
    int location = -1;
    // The part, not the skin, decides which variables are filled, and var_on_part sets the
    // location used below. A variable whose block cannot be made is passed over while the rest are
    // still filled.
    if (f == nullptr || !f->active || f->type == CONSTANT || !var_on_part(p, v, &location)) continue;
    if (location != PER_NODE && location != PER_ELEM) continue;
    PVAR* cell = work_cell_of(slot, skin, v, location);
    if (cell != nullptr) fill(v, f->type, location, *cell, *values_of(p, v));
  }
}

void store_node(PVAR& cell, int type, int k, const float* value, bool imaginary = false) {
  PVAR_NODES* n = imaginary ? cell.in.get() : cell.rn.get();
  const int w = width_of(type);
  // The top node gets the value of the bottom node under it, so before projection nothing varies
  // through the wedge's height.
  for (int at : {k, k + 3}) {
    float* c = cell_node(n, type, at);
    if (c != nullptr) std::copy(value, value + w, c);
  }
}

void store_elem(PVAR& cell, int type, const float* value, bool imaginary = false) {
  float* c = cell_elem(imaginary ? cell.ie.get() : cell.re.get(), type);
  if (c != nullptr) std::copy(value, value + width_of(type), c);
}

// Kinds 0 and 1: the part's own values at the wedge's bottom nodes (a centre node gets its
// quad's mean), and the parent element's value.
void skin_copy_values(int slot, PART& skin, int wedge, bool border) {
  const PART& p = *part_at(slot);
  int nb = 0, nq = 0;
  skin_surface_counts(p, &nb, &nq);
  const int32_t* row = (*skin.ele_con[SKIN_WEDGE])[wedge];
  // On a border, skin node numbers are border node numbers and need the map to become part nodes;
  // a number outside the map becomes 0.
  auto part_node = [&](int g) {
    if (!border) return g;
    return g >= 1 && static_cast<size_t>(g) < p.border_map.size() ? p.border_map[static_cast<size_t>(g)] : 0;
  };
  each_filled_variable(slot, skin, [&](int, int type, int location, PVAR& cell, const PVAR& src) {
    const int w = width_of(type);
    if (location == PER_ELEM) {
      // Parent rows are (element type, element index) and run in the same order as the wedges, so
      // the wedge number is also the row.
      const FastArray2<int32_t>* parents = skin.ele_con[SKIN_PARENTS].get();
      if (parents == nullptr || wedge >= parents->rows) return;
      const float* v = pvar_elem_cell(src.re.get(), type, (*parents)[wedge][0], (*parents)[wedge][1]);
      if (v != nullptr) store_elem(cell, type, v);
      return;
    }
    for (int k = 0; k < 3; ++k) {
      const int g = row[k];
      float value[6] = {0, 0, 0, 0, 0, 0};
      // Nodes 1..nb are surface nodes and nb+1..nb+nq are quad centres. With nb = 100, node 103 is
      // the centre of quad row 103 - 100 - 1 = 2.
      if (g <= nb) {
        const float* v = pvar_node_cell(src.rn.get(), type, part_node(g));
        if (v == nullptr) continue;
        std::copy(v, v + w, value);
      } else if (g <= nb + nq && skin.ele_con[SKIN_QUADS] && g - nb - 1 < skin.ele_con[SKIN_QUADS]->rows) {
        const int32_t* quad = (*skin.ele_con[SKIN_QUADS])[g - nb - 1];
        bool all = true;
        for (int c = 0; c < 4; ++c) {
          const float* v = pvar_node_cell(src.rn.get(), type, part_node(quad[c]));
          if (v == nullptr) {
            all = false;
            break;
          }
          // Quarter weights match the way the centre's coordinates were made from the same four
          // corners.
          for (int a = 0; a < w; ++a) value[a] += 0.25f * v[a];
        }
        // A sum that lacks a corner would be too small, so the whole mean is dropped.
        if (!all) continue;
      } else {
        continue;
      }
      store_node(cell, type, k, value);
    }
  });
}

// Where an offset sample is looked for: the listed parts, and whether the hint is used.
struct SampleSearch {
  int nparts;
  const int* slots;
};

// A hint names a cell of one of the searched parts that the part still holds.
bool hint_usable(const SampleSearch& where, const TraceCell& hint) {
  // The type range is tested first because hint.type indexes num_elems below.
  if (hint.element < 0 || hint.type < FIRST_3D_TYPE || hint.type > LAST_3D_TYPE) return false;
  const PART* p = part_at(hint.part);
  if (p == nullptr || std::find(where.slots, where.slots + where.nparts, hint.part) == where.slots + where.nparts)
    return false;
  // A structured part holds cells of one type, so a hint of another type gets a count of 0 and is
  // refused.
  const int count = p->structured_kind != 0 ? (hint.type == p->cell_type ? p->num_cells : 0) : p->num_elems[hint.type];
  return hint.element < count;
}

// Locates point x; the hint moves to the cell found. 1 found, 0 not.
int locate_sample(const SampleSearch& where, const double* x, bool use_hint, TraceCell& hint, double* w, int* part,
                  int* element, int* type) {
  const float px = static_cast<float>(x[0]), py = static_cast<float>(x[1]), pz = static_cast<float>(x[2]);
  int found = 0;
  if (use_hint && hint_usable(where, hint)) {
    *part = hint.part, *element = hint.element, *type = hint.type;
    // The part, element and type go in as the starting cell and come back as the cell found.
    found = walk_to_element(px, py, pz, where.nparts, where.slots, part, 0, element, type, w, -1, nullptr, 1, 0);
  } else {
    const SkinSearchMode plain;
    found = search_global(px, py, pz, where.nparts, where.slots, part, 0, element, type, w, -1, nullptr, &plain, 0);
  }
  // A miss leaves the hint at the last cell that was found, which still serves as a start for the
  // next sample.
  if (found == 1) hint = TraceCell{*part, *element, *type};
  return found == 1 ? 1 : 0;
}

// Kinds 9 and 5: every variable interpolated at the sample points lifted off the skin
// along the normals (node variables at each bottom node, element variables once at the
// bottom triangle's centre).
void skin_sample(int slot, PART& skin, int wedge, float offset, TraceCell& hint, bool own_field) {
  // A new offset makes the remembered side meaningless: the search starts again on the positive
  // side, and clearing the flag keeps this to one reset per change.
  if (!own_field && offset_changed(skin)) {
    set_side_known(skin, 0);
    set_offset_side(skin, 1);
    set_offset_changed(skin, 0);
  }
  const PVAR* normals = values_of(&skin, FIELD_VAR);
  const int32_t* row = (*skin.ele_con[SKIN_WEDGE])[wedge];
  // In the part's own field the normals already point into the volume, so only the size of the
  // offset counts. For offset -0.02 the sample lies at x + 0.02 n there, but at x - 0.02 n for a
  // surface part on side 1.
  const double d = own_field ? std::fabs(offset) : static_cast<double>(offset);
  const SampleSearch where =
      own_field ? SampleSearch{1, &slot} : SampleSearch{skin_search_parts.count, skin_search_parts.slots.data()};
  auto base = [&](int g, double* x, double* n) {
    for (int a = 0; a < 3; ++a) x[a] = (*skin.coords)[static_cast<size_t>(a)][static_cast<size_t>(g)];
    const float* nv = normals ? pvar_node_cell(normals->rn.get(), VECTOR, g) : nullptr;
    // Without a normal the sample stays on the skin itself.
    for (int a = 0; a < 3; ++a) n[a] = nv ? nv[a] : 0.0;
  };
  // Samples 0..2 at the bottom nodes, sample 3 at the triangle's centre.
  for (int k = 0; k < 4; ++k) {
    double x[3] = {0, 0, 0}, n[3] = {0, 0, 0};
    if (k < 3) {
      base(row[k], x, n);
    } else {
      for (int c = 0; c < 3; ++c) {
        double xc[3], nc[3];
        base(row[c], xc, nc);
        // The three normals are averaged without being scaled back to unit length.
        for (int a = 0; a < 3; ++a) x[a] += xc[a] / 3.0, n[a] += nc[a] / 3.0;
      }
    }
    // Read again for each sample, since an earlier sample of this same wedge may have turned the
    // side.
    const double side = own_field ? 1.0 : offset_side(skin);
    double P[3];
    for (int a = 0; a < 3; ++a) P[a] = x[a] + side * d * n[a];
    double w[MAX_ELEMENT_NODES + 1] = {};
    int part = -1, element = -1, type = -1;
    // Until the side is known the hint is not used, and a miss is tried again on the opposite
    // side.
    const bool known = own_field || side_known(skin);
    int found = locate_sample(where, P, known, hint, w, &part, &element, &type);
    if (!own_field && !known) {
      if (found) {
        set_side_known(skin, 1);
      } else {
        // With normal +z, a node at z = 0 and d = 0.1, the first try is at z = 0.1 and this one at
        // z = -0.1. Success here fixes side -1 for later samples until the offset changes; if both
        // miss, the side stays unknown and the next sample tries both again.
        for (int a = 0; a < 3; ++a) P[a] = x[a] - d * n[a];
        found = locate_sample(where, P, false, hint, w, &part, &element, &type);
        if (found) {
          set_offset_side(skin, -1);
          set_side_known(skin, 1);
        }
      }
    }
    // A sample found nowhere writes nothing, so the cell keeps its earlier values there.
    if (!found) continue;
    PART* volume = part_at(part);
    const PointSampler ps(volume, element, type, w, LOC_ELEM | LOC_NODE);
    each_filled_variable(slot, skin, [&](int v, int vtype, int location, PVAR& cell, const PVAR&) {
      // Element variables take only sample 3, node variables only samples 0 to 2.
      if ((location == PER_ELEM) != (k == 3)) return;
      int on = -1;
      if (!var_on_part(volume, v, &on)) return;
      const PVAR* src = values_of(volume, v);
      // The sampler is copied because sampler_for sets it up for one variable, while the located
      // point is shared by all of them. The variable's location on the volume part chooses how it
      // is sampled; its location on the skin chooses where it is stored.
      Sampler s = ps.s;
      if (!sampler_for(on, LOC_ELEM | LOC_NODE, Sampler::WEIGHTED, &s)) return;
      const int width = sampled_width(vtype);
      for (int im = 0; im < 2; ++im) {
        if (im == 1 && !(cell.in || cell.ie)) break;
        float value[6] = {0, 0, 0, 0, 0, 0};
        if (s.take(src, im == 1, vtype, width, value) == Sampler::kMissing) continue;
        if (k == 3) store_elem(cell, vtype, value, im == 1);
        else store_node(cell, vtype, k, value, im == 1);
      }
    });
  }
}

}  // namespace

void skin_project_node_vector(PART& skin, int node, int wedge, int v, int location) {
  PVAR* cell = values_of(&skin, v);
  if (cell == nullptr) return;
  const int32_t* row = (*skin.ele_con[SKIN_WEDGE])[wedge];
  auto project = [&](float* vec, bool top) {
    // Both faces are taken in the same turning order. The normal's sign does not matter, since it
    // enters the projection twice.
    const int a = top ? 3 : 0, b = top ? 5 : 2, c = top ? 4 : 1;
    double xa[3], e1[3], e2[3], n[3];
    for (int k = 0; k < 3; ++k) {
      const auto& r = (*skin.coords)[static_cast<size_t>(k)];
      xa[k] = r[static_cast<size_t>(row[a])];
      e1[k] = r[static_cast<size_t>(row[b])] - xa[k];
      e2[k] = r[static_cast<size_t>(row[c])] - xa[k];
    }
    n[0] = e1[1] * e2[2] - e1[2] * e2[1];
    n[1] = e1[2] * e2[0] - e1[0] * e2[2];
    n[2] = e1[0] * e2[1] - e1[1] * e2[0];
    const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    double u[3] = {vec[0], vec[1], vec[2]};
    // A face without area has no normal to divide by, so its vector is left unprojected.
    // Otherwise, n = (0,0,2) and u = (1,0,3) give f = 6/4 = 1.5 and u = (1,0,0).
    if (nn > 0) {
      const double f = (u[0] * n[0] + u[1] * n[1] + u[2] * n[2]) / nn;
      for (int k = 0; k < 3; ++k) u[k] -= f * n[k];
    }
    // Components below machine_epsilon become exactly zero, which clears the rounding residue of
    // the subtraction.
    for (int k = 0; k < 3; ++k) vec[k] = std::fabs(u[k]) < machine_epsilon ? 0.0f : static_cast<float>(u[k]);
  };
  if (location == PER_NODE) {
    float* vec = cell_node(cell->rn.get(), VECTOR, node);
    if (vec != nullptr) project(vec, node >= 3);
  } else if (location == PER_ELEM) {
    float* vec = cell_elem(cell->re.get(), VECTOR);
    if (vec != nullptr) project(vec, node >= 3);
  }
}

int skin_trace_step(int slot, int velocity, int wedge, TraceCell& hint, float offset) {
  PART* p = part_at(slot);
  PART* skin = p ? p->skin.get() : nullptr;
  int location = -1;
  if (skin == nullptr || !var_on_part(skin, velocity, &location)) return -1;
  // Every check comes before the first write, so -1 leaves both the work cell and the hint as they
  // were.
  if (!skin->ele_con[SKIN_WEDGE] || wedge < 0 || wedge >= skin->num_elems[SKIN_WEDGE] ||
      wedge >= skin->ele_con[SKIN_WEDGE]->rows || !skin->coords)
    return -1;
  switch (skin_kind(*skin)) {
    case 1: skin_copy_values(slot, *skin, wedge, true); break;
    case 9: skin_sample(slot, *skin, wedge, offset, hint, true); break;
    case 5: skin_sample(slot, *skin, wedge, offset, hint, false); break;
    default: skin_copy_values(slot, *skin, wedge, false); break;
  }
  // This must follow the fill, which writes the velocity unprojected. An element velocity is a
  // single vector, so it is projected onto the bottom plane and then the top one, and ends tangent
  // to the top.
  for (int k = 0; k < 6; ++k) skin_project_node_vector(*skin, k, wedge, velocity, location);
  return 1;
}

}  // namespace varnix
