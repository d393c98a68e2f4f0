// The sever engine's entries (`clipper`, `quad_cookie_cutter`, `iso_solid_cutter`), the
// five cut fields `clipper` writes into the field variable, the classification band and
// the driver `clip_solid`, which walks the parents: an uncut parent is copied whole or
// not at all, a cut one goes through the counting and the filling pass of the element
// pass (sever_chop.cpp) into the new part (sever_parts.cpp).
#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/derived/clip_fields.h"
#include "server/derived/created_parts.h"
#include "server/derived/feature_angles.h"
#include "server/derived/plane_frames.h"
#include "server/derived/revolution_field.h"
#include "server/derived/sever.h"
#include "server/elements/vector_math.h"
#include "server/store/averaging.h"
#include "server/store/borders.h"
#include "server/store/classification.h"
#include "server/store/hash_tables.h"
#include "server/store/option_values.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/variables.h"

namespace varnix {

// One global record is shared by the driver, the element pass and the part building: the tallies,
// the target slots and the pass flags all live here. Two cuts can therefore not run at the same
// time or nest, and a flag left raised would steer the next cut.
SeverState sever_state;

namespace {

namespace tk = clip_tool_kind;

// Writes f(x, y, z) at nodes 1..nnode of every listed part as its field. The part's
// cached clip field is gone: a later clip of the part must not contour the severing field.
template <class F>
int write_cut_field(int count, const int* parts, const char* fn, const char* message, F f) {
  // Nodes are numbered from 1, so out[0] is never written here. A listed part without a record is
  // skipped, a failed field allocation returns -1 at once, and the parts before it keep the field
  // already written.
  for (int i = 0; i < count; ++i) {
    const int slot = part_slot(parts[i]);
    PART* p = part_at(slot);
    if (p == nullptr) continue;
    reset_part_settings(slot);
    float* out = new_clip_field(slot, fn, message, 0);
    if (out == nullptr) return -1;
    // A part without coordinates keeps its new field as allocated and still counts as done.
    if (!p->coords) continue;
    const auto& xyz = *p->coords;
    for (int n = 1; n <= p->nnode; ++n)
      out[n] = f(xyz[0][static_cast<size_t>(n)], xyz[1][static_cast<size_t>(n)], xyz[2][static_cast<size_t>(n)]);
  }
  return 1;
}

// Constants are left out because they have no values per node or element that a cut could carry
// over.
bool active_var(int v) {
  const FVAR* f = var_entry(v);
  return f != nullptr && f->active && f->type != CONSTANT;
}

// Which variables the parent carries.
void note_carried(const PART* p) {
  // Both flags are cleared first, so they describe this parent alone. A parent without nodes
  // leaves both at 0, and node_vars_of and alloc_new_part_elems then carry none of its active
  // variables.
  SeverState& s = sever_state;
  s.node_vars = s.elem_vars = 0;
  if (p->nnode > 0)
    for (int v = 1; v <= Vsum.numvars; ++v) {
      int loc = -1;
      if (!active_var(v) || !var_on_part(p, v, &loc)) continue;
      if (loc == PER_NODE) s.node_vars = 1;
      if (loc == PER_ELEM) s.elem_vars = 1;
    }
}

// Steps a to c of the main loop: which variables the parent carries, the field at its
// nodes, and whether its n-sided polygons are cut.
int prepare_parent(int slot, int field_var) {
  PART* p = part_at(slot);
  SeverState& s = sever_state;
  note_carried(p);
  int loc = -1;
  // The cut works with field values at nodes, so a field held per element is first averaged to
  // them. The averaging is skipped when the nodal array already reaches index nnode, which takes
  // nnode + 1 entries.
  if (var_location(field_var, &loc) && loc == PER_ELEM) {
    const PVAR* pv = values_of(p, field_var);
    if (pv == nullptr || !pv->rn || pv->rn->sca.size() <= static_cast<size_t>(p->nnode)) {
      if (pvar_ave_nodes_from_shared_elems(slot, field_var) < 0) {
        VARNIX_ERROR_NAMED("clip_solid", ERR_MEMORY, "Averaging pvar nodes from pvar elements");
        return ERR_MEMORY;
      }
    }
  }
  // N-sided polygons are cut as polygons: leaving them out would lose them from the part.
  s.nsided = p->num_elems[NSIDED] > 0 && p->structured_kind == 0 ? 1 : 0;
  return 0;
}

// This runs before counting and again before filling. The second call must wait until
// init_both_part_and_elems has sized the new part from the tallies, because the filling pass
// starts them afresh.
void zero_counts() {
  SeverState& s = sever_state;
  std::fill(std::begin(s.front_counts), std::end(s.front_counts), 0);
  std::fill(std::begin(s.back_counts), std::end(s.back_counts), 0);
  s.front_nodes = s.back_nodes = 0;
}

// The counting pass over one parent: its elements per type, its node counts and the
// distinct cut edges (found in the edge hash, which then holds them for the filling pass).
int count_parent(int cut_option, int kind, int slot, int field_var, const float cut_values[2], float tol,
                 int* new_nodes) {
  const PART* p = part_at(slot);
  // The table is set up afresh for every parent, since its entries are edges between that parent's
  // own node numbers. One bucket per node plus one keeps the count above zero.
  if (const int r = hash_set_i(p->nnode + 1, 4)) return r;
  isonode_count = 0;
  sever_state.counting = 1;
  // New nodes are numbered after the parent's own. With 100 parent nodes and a counter that comes
  // back as 107, the pass met 7 distinct cut edges.
  int counter = p->nnode;
  if (const int r = split_old_part_elems(cut_option, kind, slot, field_var, &counter, cut_values, tol)) return r;
  *new_nodes = counter - p->nnode;
  return 0;
}

// What the counting pre-pass of a combined iso-volume recorded of one parent.
struct ParentCounts {
  // The tolerance is recorded so that the filling pass decides with the same value as the counting
  // pass. Another value could cut other edges than those the arrays were sized for.
  float tol = 0;
  int new_nodes = 0, front_nodes = 0, back_nodes = 0;
  // Front counts are enough here, because a CUT_ISO result is handled as the front side
  // throughout.
  int counts[NUM_ELEMENT_TYPES] = {};
};

// Slot of the one part that gathers all parents of a combined iso-volume. Every run sets it back
// to -1 before it looks at its parents.
int combined_slot = -1;

// A cut that keeps nothing of a part cut in place leaves it empty.
void empty_in_place(int slot) {
  // The part keeps its slot and number and its arrays stay allocated; only the counts drop to
  // zero. The ORIG record, when there is one, is brought to the same counts.
  PART* p = part_at(slot);
  std::fill(std::begin(p->num_elems), std::end(p->num_elems), 0);
  p->nnode = 0;
  if (ORIG* o = Origs[static_cast<size_t>(slot)].get()) {
    o->nnode = 0;
    std::fill(std::begin(o->num_elems), std::end(o->num_elems), 0);
  }
}

// Takes one parent to its result and returns 0 or an error code. With recorded null the parent is
// counted here. Otherwise the counts of the pre-pass stand in, and the result goes to the
// temporary slot, from which clip_solid_run appends it.
int run_parent(int cut_option, int kind, int slot, int new_part, int field_var, const float cut_values[2],
               const ParentCounts* recorded) {
  SeverState& s = sever_state;
  PART* p = part_at(slot);
  if (const int r = prepare_parent(slot, field_var)) return r;
  // The tallies now hold the running totals over all parents, so this parent's own share is put
  // back before the temporary part is sized from them.
  if (recorded != nullptr) {
    std::copy(std::begin(recorded->counts), std::end(recorded->counts), s.front_counts);
    std::fill(std::begin(s.back_counts), std::end(s.back_counts), 0);
    s.front_nodes = recorded->front_nodes;
    s.back_nodes = recorded->back_nodes;
  } else {
    s.front_slot = s.back_slot = -1;
    zero_counts();
  }
  // The second iso pass reads and rewrites the same numbered part, so it follows the in-place
  // rules even though its kind is an iso kind.
  const bool in_place = kind == CUT_KIND_IN_PLACE || s.second_iso_pass;
  // An empty parent still yields its numbered part: both node tallies are 0 at this point, so
  // make_new_parts_copy_old sets the part up and leaves it without nodes. In place or combined
  // there is nothing to do.
  if (p->nnode <= 0) {
    if (!in_place && !s.combined) return make_new_parts_copy_old(cut_option, kind, slot, new_part, field_var);
    return 0;
  }
  // Particles have no edges to cut, so each goes to one side as a whole and no node is
  // interpolated. The node count passed on is therefore just nnode. A new part is filled node by
  // node only when both sides are occupied.
  if (p->part_type == part_type_code::MEASURED) {
    std::vector<int> flags(static_cast<size_t>(p->nnode) + 1, 0);
    int front = 0, back = 0;
    flag_particle_sides(slot, &front, &back, flags.data(), field_var, cut_values, cut_option, kind);
    s.front_nodes = front;
    s.back_nodes = back;
    if (front > 0 && back > 0) {
      if (const int r = init_both_part_and_elems(cut_option, kind, slot, new_part)) return r;
      return update_parts_nodals(cut_option, kind, slot, p->nnode, flags.data(), field_var);
    }
    // With all particles on one side, a part cut in place is either emptied or left exactly as it
    // is.
    if (in_place && (cut_option == CUT_BACK ? back : front) == 0) empty_in_place(slot);
    if (!in_place && !s.combined) return make_new_parts_copy_old(cut_option, kind, slot, new_part, field_var);
    if (s.combined && front > 0) return make_new_parts_copy_old(cut_option, kind, slot, new_part, field_var);
    return 0;
  }
  int new_nodes = 0;
  float tol = 0;
  bool edges_ready = false;
  if (recorded == nullptr) {
    cut_field_range(slot, &tol, field_var);
    // The seen flags are lowered for this parent before it is counted, or a side met in an earlier
    // parent would make this one look cut.
    s.front_seen = s.back_seen = 0;
    if (const int r = count_parent(cut_option, kind, slot, field_var, cut_values, tol, &new_nodes)) return r;
    edges_ready = true;
  } else {
    tol = recorded->tol;
    new_nodes = recorded->new_nodes;
  }
  // New nodes are not the only sign of a cut. A boundary that runs exactly through existing nodes
  // creates none, yet leaves nodes or elements on both sides, and the parent must still be
  // divided.
  const bool cut = new_nodes > 0 || (s.front_nodes > 0 && s.back_nodes > 0) || (s.front_seen && s.back_seen);
  if (!cut) {
    // An uncut part that is its own result needs no copy: it stays whole when the kept side has
    // nodes and is emptied when it has none.
    if (in_place) {
      if ((cut_option == CUT_BACK ? s.back_nodes : s.front_nodes) == 0) empty_in_place(slot);
      return 0;
    }
    // A parent wholly outside the range adds nothing to the combined part. One wholly inside is
    // copied to the temporary slot and appended from there.
    if (s.combined) {
      if (s.front_nodes == 0) return 0;
      return make_new_parts_copy_old(cut_option, kind, slot, new_part, field_var);
    }
    return make_new_parts_copy_old(cut_option, kind, slot, new_part, field_var);
  }
  // The list can only be sized now that the cut edges are counted. At least one record is
  // requested, so a cut without new nodes does not ask for an empty list.
  if (alloc_isonode_list(std::max(new_nodes, 1)) < 0) return ERR_MEMORY;
  if (const int r = init_both_part_and_elems(cut_option, kind, slot, new_part)) return r;
  // The new part has taken its array sizes from the tallies, so they can start from zero again for
  // the filling pass.
  zero_counts();
  if (!edges_ready) {
    // The hash of the pre-pass is gone: the edges are met again in the same order.
    if (const int r = hash_set_i(p->nnode + 1, 4)) return r;
    isonode_count = 0;
  }
  // The same element pass now runs a second time and writes elements instead of counting them. It
  // must get the same values and tolerance as before.
  s.counting = 0;
  int counter = p->nnode;
  if (const int r = split_old_part_elems(cut_option, kind, slot, field_var, &counter, cut_values, tol)) return r;
  // The list holds every cut edge of the parent, whichever pass first met it.
  counter = p->nnode + isonode_count;
  // Node numbers up to nnode are the parent's, and those above are list records. With 100 parent
  // nodes and 7 records the numbers run to 107, and node 103 is record 3.
  s.new_nodes = isonode_count;
  std::vector<int> flags;
  try {
    flags.assign(static_cast<size_t>(counter) + 1, 0);
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("clip_solid", ERR_MEMORY, "Allocing T_NID for non-particle (int*)flag_nodes");
    return ERR_MEMORY;
  }
  const int r = update_parts_nodals(cut_option, kind, slot, counter, flags.data(), field_var);
  isonode_count = 0;
  return r;
}

// An iso cut of several parents runs in two rounds: all are counted first, one part is sized for
// the total, then each is cut into the temporary slot and appended. In all other cases every
// parent is counted and filled in turn by run_parent.
int clip_solid_run(int cut_option, int kind, int count, const int* parts, int new_part, int field_var,
                   const float cut_values[2]) {
  SeverState& s = sever_state;
  s.front_seen = s.back_seen = 0;
  s.combined = 0;
  combined_slot = -1;
  forget_element_decisions();
  std::vector<ParentCounts> recorded;
  std::vector<int> slots;
  for (int i = 0; i < count; ++i)
    if (part_at(part_slot(parts[i])) != nullptr) slots.push_back(part_slot(parts[i]));
  // With no existing parent among those listed the run succeeds without making a part.
  if (slots.empty()) return 0;
  if (cut_option == CUT_ISO && slots.size() > 1) {
    s.front_slot = s.back_slot = -1;
    // The tallies are cleared once, before the loop, because in the pre-pass they add up over all
    // parents. Their final values are the sizes of the combined part.
    zero_counts();
    recorded.resize(slots.size());
    int new_total = 0, node_total = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
      const int slot = slots[i];
      const PART* p = part_at(slot);
      if (const int r = prepare_parent(slot, field_var)) return r;
      ParentCounts& rec = recorded[i];
      // A parent's share is the difference of the running totals around its count. If front_nodes
      // goes from 40 to 65, this parent recorded 25.
      const int f0 = s.front_nodes, b0 = s.back_nodes;
      int c0[NUM_ELEMENT_TYPES];
      std::copy(std::begin(s.front_counts), std::end(s.front_counts), c0);
      if (p->nnode > 0 && p->part_type != part_type_code::MEASURED) {
        cut_field_range(slot, &rec.tol, field_var);
        if (const int r = count_parent(cut_option, kind, slot, field_var, cut_values, rec.tol, &rec.new_nodes))
          return r;
      } else if (p->nnode > 0) {
        // The particle flags are used here for their counts alone. run_parent works them out again
        // when it fills the part.
        std::vector<int> flags(static_cast<size_t>(p->nnode) + 1, 0);
        int front = 0, back = 0;
        flag_particle_sides(slot, &front, &back, flags.data(), field_var, cut_values, cut_option, kind);
        s.front_nodes += front;
        s.back_nodes += back;
      }
      rec.front_nodes = s.front_nodes - f0;
      rec.back_nodes = s.back_nodes - b0;
      for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) rec.counts[t] = s.front_counts[t] - c0[t];
      new_total += rec.new_nodes;
      node_total += p->nnode;
    }
    const int last = slots.back();
    // Nothing is kept of any parent, but the numbered part must still exist. With front_nodes at 0
    // this call sets it up empty and copies nothing.
    if (new_total == 0 && s.front_nodes == 0)
      return make_new_parts_copy_old(cut_option, kind, last, new_part, field_var);
    // One part for all parents: sized for everything the pre-pass counted.
    s.nsided = 0;
    for (int slot : slots) s.nsided |= part_at(slot)->num_elems[NSIDED] > 0 ? 1 : 0;
    // The combined flag is still 0, so this call makes the numbered part itself. After the flag is
    // raised the same call sets up the temporary slot instead.
    if (const int r = init_both_part_and_elems(cut_option, kind, last, new_part)) return r;
    combined_slot = s.front_slot;
    // Room is made for the worst case, in which every parent node is kept. Two parents of 100 and
    // 50 nodes with 7 new nodes between them get room for 157.
    if (alloc_new_part_nodes(last, combined_slot, new_total + node_total) != 0) {
      VARNIX_ERROR_NAMED("clip_solid", ERR_MEMORY, "Allocating new cut part nodal structs");
      return ERR_MEMORY;
    }
    PART* c = part_at(combined_slot);
    // The arrays keep their full size while the counts go back to zero. append_part_to_combined
    // uses the counts as the next free place and checks them against the array sizes.
    c->nnode = 0;
    std::fill(std::begin(c->num_elems), std::end(c->num_elems), 0);
    s.combined = 1;
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    const int slot = slots[i];
    if (s.combined) {
      // The temporary part starts empty for every parent.
      if (PART* tmp = part_at(SEVER_TMP_SLOT)) {
        tmp->nnode = 0;
        std::fill(std::begin(tmp->num_elems), std::end(tmp->num_elems), 0);
      }
    }
    if (const int r =
            run_parent(cut_option, kind, slot, new_part, field_var, cut_values, s.combined ? &recorded[i] : nullptr))
      return r;
    // The append has to follow each parent directly, because the next one reuses the temporary
    // slot.
    if (s.combined && part_at(SEVER_TMP_SLOT) != nullptr)
      if (const int r = append_part_to_combined(SEVER_TMP_SLOT, combined_slot)) return r;
  }
  if (s.combined) classify_part_dimension(combined_slot);
  return 0;
}

// The numbered part a cut made or rebuilt: its values scanned, its outline rebuilt.
void finish_new_part(int new_part) {
  const int slot = part_slot(new_part);
  PART* p = part_at(slot);
  if (p == nullptr) return;
  // The values are scanned again because the flags gathered during filling come partly from the
  // whole parent and may claim undefined values that were cut away.
  for (int v = 1; v <= Vsum.numvars; ++v)
    if (active_var(v)) scan_part_var_defined(slot, v);
  // keep_outline noted these settings before the part was reset. The lines have to be built anew,
  // since the old ones belonged to elements that are gone.
  if (sever_state.kept_border) build_border_hash(slot);
  if (sever_state.kept_features) {
    // The parameters are stored as integers. The first and third hold the bit pattern of a float,
    // which bit_cast gives back unchanged, and the second is a plain integer.
    const int* k = sever_state.kept_feature_params;
    build_part_features(slot, std::bit_cast<float>(k[0]), k[1], std::bit_cast<float>(k[2]));
  }
}

// Runs the driver; a run that fails leaves no half-built part: a part it made is removed,
// a part it rebuilt is emptied.
int clip_solid_guarded(int cut_option, int kind, int count, const int* parts, int new_part, int field_var,
                       const float cut_values[2]) {
  // This must be read before the run, which gives a new part its slot. Afterwards a made part
  // could not be told from a rebuilt one.
  const bool was_new = part_slot(new_part) < 0;
  sever_state.kept_border = sever_state.kept_features = 0;
  const int r = clip_solid(cut_option, kind, count, parts, new_part, field_var, cut_values);
  if (r == 0) {
    finish_new_part(new_part);
    return 0;
  }
  int slot = -1;
  if (was_new && part_slot(new_part) >= 0) delete_part(new_part, &slot);
  else if (PART* p = part_at(part_slot(new_part))) {
    std::fill(std::begin(p->num_elems), std::end(p->num_elems), 0);
    p->nnode = 0;
  }
  return r;
}

}  // namespace

void sever_carry_from(int parent_slot) {
  const PART* p = part_at(parent_slot);
  if (p == nullptr) return;
  // The order matters: node_vars_of reads the node_vars flag that note_carried sets, so a list
  // built first would follow the previous parent.
  note_carried(p);
  set_carried_elem_vars(parent_slot);
  set_carried_node_vars(parent_slot);
}

// The tolerance grows with the spread of the field, so it fits fields of any scale. It is 4000
// machine epsilons times the standard deviation. Values 1 and 3 give a deviation of 1.414 and a
// tolerance of about 5657 epsilons. A constant field gives 0, as does one without nodal values.
void cut_field_range(int slot, float* tolerance, int field_var) {
  *tolerance = 0.0f;
  const PART* p = part_at(slot);
  const PVAR* pv = values_of(p, field_var);
  if (p == nullptr || p->nnode < 2 || pv == nullptr || !pv->rn || pv->rn->sca.size() <= static_cast<size_t>(p->nnode))
    return;
  const float* f = pv->rn->sca.data();
  double sum = 0.0;
  for (int n = 1; n <= p->nnode; ++n) sum += f[n];
  const double m = sum / p->nnode;
  double sq = 0.0;
  for (int n = 1; n <= p->nnode; ++n) sq += (f[n] - m) * (f[n] - m);
  // Division by nnode - 1 is why a part with fewer than two nodes returned early.
  const double sigma = std::sqrt(sq / (p->nnode - 1));
  *tolerance = static_cast<float>(static_cast<double>(machine_epsilon) * 1000.0 * 4.0 * sigma);
}

int planar_cut_field(int count, const int* parts, const float a[3], const float b[3], const float c[3]) {
  const double xa = a[0], ya = a[1], za = a[2], xb = b[0], yb = b[1], zb = b[2], xc = c[0], yc = c[1], zc = c[2];
  // The coefficients of Ax + By + Cz + D, zero at all three points, with (A, B, C) equal to (b -
  // a) x (c - a). Points (0,0,2), (1,0,2) and (0,1,2) give z - 2. Swapping b and c flips all four
  // signs, so the point order matters.
  const double A = ya * (zb - zc) + yb * (zc - za) + yc * (za - zb);
  const double B = za * (xb - xc) + zb * (xc - xa) + zc * (xa - xb);
  const double C = xa * (yb - yc) + xb * (yc - ya) + xc * (ya - yb);
  const double D = -(xa * (yb * zc - yc * zb) - ya * (xb * zc - xc * zb) + za * (xb * yc - xc * yb));
  for (int i = 0; i < count; ++i) {
    const int slot = part_slot(parts[i]);
    PART* p = part_at(slot);
    if (p == nullptr) continue;
    reset_part_settings(slot);
    float* out = new_clip_field(slot, "planar_cut_field", "Allocating planar scalar field", 0);
    if (out == nullptr) return -1;
    float factor = 1.0f;
    normalize_planar_field(A, B, C, D, p->nnode + 1, slot, out, &factor);
  }
  return 1;
}

// Positive inside the cylinder, zero on its surface, negative outside. The node is first moved
// into the frame of the axis, where its radial distance is read off: radius 2 and a distance of
// 1.5 give 0.5.
int cyl_cut_field(int count, const int* parts, float radius, const float axis[3], const float origin[3]) {
  float m[16];
  axis_frame(axis, origin, m);
  return write_cut_field(count, parts, "cyl_cut_field", "Allocating memory for scalar field",
                         [&](float x, float y, float z) {
                           float q[3] = {x, y, z}, rtz[3];
                           transform_point(q, m);
                           if (std::fabs(q[1]) < 1e-6f) q[1] = 0.0f;
                           cart_to_cyl(q, rtz);
                           return radius - rtz[0];
                         });
}

// Positive inside and zero on the sphere. With radius 5, a node offset by (3, 4, 0) from the
// centre gets 0 and one offset by (0, 0, 2) gets 3.
int sphere_cut_field(int count, const int* parts, float radius, const float centre[3]) {
  return write_cut_field(count, parts, "sphere_cut_field", "Allocating memory for scalar field",
                         [&](float x, float y, float z) {
                           const float dx = x - centre[0], dy = y - centre[1], dz = z - centre[2];
                           return radius - std::sqrt(dx * dx + dy * dy + dz * dz);
                         });
}

// The half angle is in degrees, so the node's angle from the axis is converted from radians before
// it is subtracted. A half angle of 30 and a node at 0.5 radians, or 28.65 degrees, give 1.35,
// which is inside.
int cone_cut_field(int count, const int* parts, float half_angle, const float axis[3], const float apex[3]) {
  float m[16];
  axis_frame(axis, apex, m);
  return write_cut_field(count, parts, "cone_cut_field", "Allocating memory for scalar field",
                         [&](float x, float y, float z) {
                           float q[3] = {x, y, z}, rpt[3];
                           transform_point(q, m);
                           cart_to_sph(q, rpt);
                           return half_angle - static_cast<float>(rpt[1] * 57.29577951308232);
                         });
}

// The last coefficient is subtracted, so the surface is where the quadratic equals c[9]. Ones in
// c[0], c[1], c[2] and c[9] describe the unit sphere with -1 at its centre, the opposite sign to
// sphere_cut_field.
int general_cut_field(int count, const int* parts, const float c[10]) {
  return write_cut_field(count, parts, "general_cut_field", "Allocating memory for scalar field",
                         [&](float x, float y, float z) {
                           return c[0] * x * x + c[1] * y * y + c[2] * z * z + c[3] * x * y + c[4] * y * z +
                                  c[5] * x * z + c[6] * x + c[7] * y + c[8] * z - c[9];
                         });
}

int clip_solid(int cut_option, int kind, int count, const int* parts, int new_part, int field_var,
               const float cut_values[2]) {
  const int r = clip_solid_run(cut_option, kind, count, parts, new_part, field_var, cut_values);
  // The flags are lowered here because the run has many early error returns. A combined flag left
  // up would send the next cut to the temporary slot.
  sever_state.combined = 0;
  sever_state.counting = 0;
  return r;
}

// The points change their meaning with the tool: three points of a plane, a centre in p1 for the
// sphere, and an origin or apex in p1 with the axis in p2 for the others that use them. Failures
// are reported through the error state, as nothing is returned.
void clipper(const float p1[3], const float p2[3], const float p3[3], int cut_option, int count, const int* parts,
             int new_part, int tool, float radius, float half_angle, int profile_count, const float* profile_r,
             const float* profile_z, const float* coefs, int line_part) {
  if (cut_option != CUT_FRONT && cut_option != CUT_BACK) {
    VARNIX_ERROR_NAMED("clipper", ERR_INVALID_TYPE, "Undefined cut option");
    return;
  }
  // Both flags belong to iso cuts. A raised second_iso_pass would make this cut overwrite its
  // parent.
  sever_state.second_iso_pass = 0;
  sever_state.needs_second_pass = 0;
  int r = 0;
  const char* message = nullptr;
  switch (tool) {
    case tk::PLANE:
      r = planar_cut_field(count, parts, p1, p2, p3);
      message = "Problems with planar cutting field generation";
      break;
    case tk::CYLINDER:
      r = cyl_cut_field(count, parts, radius, p2, p1);
      message = "Problems with cylindrical cutting field generation";
      break;
    case tk::SPHERE:
      r = sphere_cut_field(count, parts, radius, p1);
      message = "Problems with sphere cutting field generation";
      break;
    case tk::CONE:
      r = cone_cut_field(count, parts, half_angle, p2, p1);
      message = "Problems with conical cutting field generation";
      break;
    case tk::GENERAL:
      r = general_cut_field(count, parts, coefs);
      message = "Problems with general cutting field generation";
      break;
    case tk::REVOLUTION:
    case tk::REVOLUTION_LINE:
      r = revolution_clip_field(count, parts, p2, p1, profile_count, profile_r, profile_z, line_part,
                                tool == tk::REVOLUTION_LINE ? 1 : 0, 1);
      // The other builders reset the part settings themselves, part by part. For this tool it is
      // done here, once the field is written.
      for (int i = 0; i < count; ++i) reset_part_settings(part_slot(parts[i]));
      message = "Problems with revolution cutting field generation";
      break;
    default:
      // Without a field of its own the tool would cut along whatever the field holds.
      ::varnix::report_errorf("clipper", __FILE__, __LINE__, ERR_INVALID_TYPE, "Clip tool %d has no cutting field",
                              tool);
      return;
  }
  if (r < 0) {
    VARNIX_ERROR_NAMED("clipper", error_state != 0 ? error_state : ERR_MEMORY, message);
    return;
  }
  // The tool surface is the zero level of the field, so both cut values are zero.
  const float zero[2] = {0.0f, 0.0f};
  if (clip_solid_guarded(cut_option, tool, count, parts, new_part, FIELD_VAR, zero) != 0)
    VARNIX_ERROR_NAMED("clipper", error_state != 0 ? error_state : ERR_MEMORY, "Problem cutting parts");
}

// Leaves the normal unscaled in n and returns its length, so the caller can reject points on one
// line before dividing. Points (0,0,0), (2,0,0) and (2,1,0) give (0,0,2) and 2.
double plane_tool_normal(const float p1[3], const float p2[3], const float p3[3], double n[3]) {
  double e1[3], e2[3];
  for (int a = 0; a < 3; ++a) e1[a] = static_cast<double>(p2[a]) - p1[a], e2[a] = static_cast<double>(p3[a]) - p1[a];
  n[0] = e1[1] * e2[2] - e1[2] * e2[1];
  n[1] = e1[2] * e2[0] - e1[0] * e2[2];
  n[2] = e1[0] * e2[1] - e1[1] * e2[0];
  return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// Trims a part in place to the parallelogram spanned by the three points, with one planar cut per
// edge. Each cut works on what the last one left, so a failure at a later edge leaves the earlier
// trims done.
int quad_cookie_cutter(int part, const float p1[3], const float p2[3], const float p3[3]) {
  double n[3];
  const double len = plane_tool_normal(p1, p2, p3, n);
  // Written as a negated comparison so that a length that is not a number is rejected as well.
  if (!(len > static_cast<double>(machine_epsilon))) {
    VARNIX_ERROR_NAMED("quad_cookie_cutter", ERR_INVALID_TYPE, "Undefined plane tool normal, <0,0,0>");
    return ERR_INVALID_TYPE;
  }
  float un[3];
  for (int a = 0; a < 3; ++a) un[a] = static_cast<float>(n[a] / len);
  float p4[3];
  // The fourth corner completes the parallelogram: (0,0,0), (2,0,0) and (2,1,0) give (0,1,0).
  for (int a = 0; a < 3; ++a) p4[a] = p1[a] + p3[a] - p2[a];
  sever_state.second_iso_pass = 0;
  sever_state.needs_second_pass = 0;
  struct Edge {
    const float* a;
    const float* b;
    const char* message;
  };
  // All edges run the same way round, which puts the kept side of each plane towards the inside.
  // For the corners above the first edge gives the normal (0,2,0), pointing into the
  // parallelogram. Reversing a single pair would keep the outside of that edge.
  const Edge edges[4] = {{p2, p1, "Problem cutting the bottom edge of the finite plane"},
                         {p3, p2, "Problem cutting the right edge of the finite plane"},
                         {p4, p3, "Problem cutting the top edge of the finite plane"},
                         {p1, p4, "Problem cutting the left edge of the finite plane"}};
  const float zero[2] = {0.0f, 0.0f};
  const int one[1] = {part};
  for (const Edge& e : edges) {
    float c[3];
    // The third point is the edge's end raised by the unit normal, so the cutting plane holds the
    // edge and stands upright on the parallelogram.
    for (int a = 0; a < 3; ++a) c[a] = e.b[a] + un[a];
    // The field is written anew for every edge, since each needs its own plane and the previous
    // cut changed the nodes.
    int r = planar_cut_field(1, one, e.a, e.b, c) < 0 ? ERR_MEMORY : 0;
    if (r == 0) r = clip_solid_guarded(CUT_FRONT, CUT_KIND_IN_PLACE, 1, one, part, FIELD_VAR, zero);
    if (r != 0) {
      VARNIX_ERROR_NAMED("quad_cookie_cutter", r, e.message);
      return r;
    }
  }
  return 0;
}

int iso_solid_cutter(int cut_option, int kind, int count, const int* parts, int new_part, int field_var,
                     float cut_values[2]) {
  if (cut_option != CUT_ISO || kind < CUT_KIND_ISO_ABOVE || kind > CUT_KIND_ISO_BETWEEN) {
    VARNIX_ERROR_NAMED("iso_solid_cutter", ERR_INVALID_TYPE, "Undefined iso_solid option");
    return ERR_INVALID_TYPE;
  }
  sever_state.needs_second_pass = 0;
  sever_state.second_iso_pass = 0;
  if (const int r = clip_solid_guarded(cut_option, kind, count, parts, new_part, field_var, cut_values)) {
    VARNIX_ERROR_NAMED("iso_solid_cutter", r, "Problem producing iso_solid part - Pass 1");
    return r;
  }
  // The flag was lowered before the first pass, so it is up only if that pass asked for a second
  // one. It also makes node_vars_of carry the field into the result, which the second pass needs
  // to cut again.
  if (kind == CUT_KIND_ISO_BETWEEN && sever_state.needs_second_pass) {
    sever_state.second_iso_pass = 1;
    // The second pass gets the upper bound as its first value. For a range of 2 to 5 the array
    // becomes {5, 5}, and the caller sees this change in its own array.
    cut_values[0] = cut_values[1];
    const int one[1] = {new_part};
    // The part is both parent and result here. It already has a slot, so a failure of this pass
    // empties it and does not remove it.
    const int r = clip_solid_guarded(CUT_ISO, CUT_KIND_ISO_BELOW, 1, one, new_part, field_var, cut_values);
    sever_state.second_iso_pass = 0;
    sever_state.needs_second_pass = 0;
    if (r != 0) {
      VARNIX_ERROR_NAMED("iso_solid_cutter", r, "Problem producing iso_solid part - Pass 2");
      return r;
    }
  }
  sever_state.needs_second_pass = 0;
  return 0;
}

void sever_reset() {
  sever_state = SeverState{};
  forget_element_decisions();
  // This slot is a variable of its own outside SeverState and so has to be reset separately.
  combined_slot = -1;
}

}  // namespace varnix
