// The parts a sever fills: their slots (a numbered part, or the temporary slot 5000 of
// in-place and combined results), their element arrays sized by the counting pass, the
// node set their elements use with copied and interpolated node data, the whole copy of
// an uncut parent, the write-back of an in-place cut and the combined iso-volume.
#include <algorithm>
#include <cstring>
#include <vector>

#include "server/core/error.h"
#include "server/derived/created_parts.h"
#include "server/derived/iso_engine.h"
#include "server/derived/iso_files.h"
#include "server/derived/part_copy.h"
#include "server/derived/sever.h"
#include "server/store/classification.h"
#include "server/store/data_set.h"
#include "server/store/hash_tables.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// Returns the code it reports, so a caller can report and leave in one statement. The message goes
// through "%s", so a percent sign in it is not read as a format.
int fail(const char* fn, int code, const char* message) {
  ::varnix::report_errorf(fn, __FILE__, __LINE__, code, "%s", message);
  return code;
}

// Tells whether parents of this type hand their labels on. The allocating functions count
// iso-volumes in, while copy_old_node_to_cut_part leaves them out.
bool ids_kept_for(int part_type, bool with_iso_volume) {
  return part_type == part_type_code::MODEL || part_type == part_type_code::EXTRACT ||
         part_type == part_type_code::SEVERED || part_type == part_type_code::IBLANK_BOUNDARY ||
         (with_iso_volume && part_type == part_type_code::ISO_VOLUME);
}

// The node variables a cut part carries from its parent: the active ones it holds per
// node, and the field variable while a second iso pass must classify the result.
struct NodeVar {
  int v, type;
};
std::vector<NodeVar> node_vars_of(const PART* parent) {
  std::vector<NodeVar> out;
  // The field comes first and does not depend on node_vars, so the second pass finds it even when
  // the parent carries no other nodal variable.
  if (sever_state.needs_second_pass) {
    int loc = -1;
    if (var_on_part(parent, FIELD_VAR, &loc) && loc == PER_NODE) out.push_back({FIELD_VAR, SCALAR});
  }
  // The flag comes from note_carried, which must have run for this same parent.
  if (sever_state.node_vars)
    for_each_carried_on(parent, PER_NODE, [&](int v, int type) {
      out.push_back({v, type});
      return true;
    });
  return out;
}
// The list is built once per parent and read for every node, which saves a walk over all variables
// each time. It stays valid until the next parent, so append_part_to_combined can use it too.
std::vector<NodeVar> carried_nodes;

// Components per value. Anything that is neither scalar nor vector is taken as a tensor of 9.
int width_of(int type) { return type == SCALAR ? 1 : (type == VECTOR ? 3 : 9); }
// Points at the first component of node k without checking the range. cells_fit is the matching
// check, and interpolation calls it first.
float* node_cell(PVAR_NODES& n, int type, int k) {
  if (type == SCALAR) return n.sca.data() + k;
  if (type == VECTOR) return n.vec[static_cast<size_t>(k)].data();
  return n.ten[static_cast<size_t>(k)].data();
}
// The cast only lets both versions share one body. The pointer handed back is const again, so
// nothing is written through it.
const float* node_cell(const PVAR_NODES& n, int type, int k) { return node_cell(const_cast<PVAR_NODES&>(n), type, k); }

// a + t (b - a) of every component into the new node; undefined when either end is.
void interpolate_cell(const PVAR_NODES& from, int a, int b, float t, PVAR_NODES& to, int k, int type, PVAR& header) {
  const int w = width_of(type);
  const float* va = node_cell(from, type, a);
  const float* vb = node_cell(from, type, b);
  float* out = node_cell(to, type, k);
  bool undefined = false;
  // One undefined component makes the whole value undefined, since a vector with some components
  // blended and others not would mean nothing.
  for (int c = 0; c < w && !undefined; ++c) undefined = va[c] == undef_value || vb[c] == undef_value;
  if (undefined) {
    std::fill(out, out + w, undef_value);
    header.has_undefined = 1;
    return;
  }
  // With 10 at a, 20 at b and t = 0.25 the new value is 12.5. The fraction counts from a, so the
  // two ends must not be swapped.
  for (int c = 0; c < w; ++c) out[c] = static_cast<float>(va[c] + static_cast<double>(t) * (vb[c] - va[c]));
  header.has_defined = 1;
}

// Index k itself must exist, so the array needs more than k entries: node 8 needs at least 9, as
// numbering starts at 1.
bool cells_fit(const PVAR_NODES* n, int type, int k) {
  if (n == nullptr) return false;
  const size_t need = static_cast<size_t>(k);
  if (type == SCALAR) return n->sca.size() > need;
  if (type == VECTOR) return n->vec.size() > need;
  return n->ten.size() > need;
}

// The outline settings of a part rebuilt in place, kept over its reset.
void keep_outline(const PART& p) {
  // This has to run before the part's record is reset, because it reads what the reset clears.
  // finish_new_part builds the lines again from the settings saved here.
  sever_state.kept_border = p.num_border_nodes > 0 ? 1 : 0;
  sever_state.kept_features = 0;
  // One flag stands for all feature types: a single type with elements is enough to have the
  // features rebuilt.
  for (int t = 0; t < NUM_FEATURE_TYPES; ++t) sever_state.kept_features |= p.num_feature_elems[t] > 0 ? 1 : 0;
  std::copy(std::begin(p.feature_params), std::end(p.feature_params), sever_state.kept_feature_params);
}

}  // namespace

// A missing parent clears the list, so values of an earlier parent's variables are not copied by
// mistake.
void set_carried_node_vars(int parent_slot) {
  const PART* parent = part_at(parent_slot);
  carried_nodes = parent != nullptr ? node_vars_of(parent) : std::vector<NodeVar>{};
}

// A result that takes its parent's place keeps the parent's type, and so does the second iso pass,
// whose parent is the result of the first. The range test relies on the iso kinds lying next to
// each other.
int cut_part_type(int kind, int parent_type) {
  if (kind == CUT_KIND_IN_PLACE || kind == CUT_KIND_IN_PLACE_KEEP || sever_state.second_iso_pass) return parent_type;
  if (kind >= CUT_KIND_ISO_ABOVE && kind <= CUT_KIND_ISO_BETWEEN) return part_type_code::ISO_VOLUME;
  return part_type_code::SEVERED;
}

// At least one bucket is requested whatever the caller passes. The table is number 0, so a new
// sever table takes the place of the one used for the previous parent.
int hash_set_i(int buckets, int record_length) {
  if (init_hash_table(0, std::max(buckets, 1), record_length) == nullptr)
    return fail("hash_set_i", ERR_MEMORY, "Allocating sever hash table");
  return 0;
}

int alloc_new_part(int slot) {
  if (Parts[static_cast<size_t>(slot)] == nullptr) {
    // The temporary slot may only be allocated while this permission is up. The old value is put
    // back before the result is checked, so a failed allocation does not leave it raised.
    const int allowed = special_slot_allowed;
    if (slot == SEVER_TMP_SLOT) special_slot_allowed = 1;
    const int r = parts_alloc(slot);
    special_slot_allowed = allowed;
    if (r < 0) {
      ::varnix::report_errorf("alloc_new_part", __FILE__, __LINE__, ERR_MEMORY, "Allocating cut Parts[%d]", slot);
      return ERR_MEMORY;
    }
    return 0;
  }
  PART& p = *Parts[static_cast<size_t>(slot)];
  // A rebuild keeps the border and feature lines the part was shown with.
  if (slot != SEVER_TMP_SLOT) keep_outline(p);
  // An existing part is cleared and not freed, so its slot remains. The outline had to be noted
  // first, and a skin is a second record that needs its own reset.
  reset_part_record(slot, 0);
  if (p.skin) reset_part_record(slot, 1);
  return 0;
}

int init_new_part_com_attr(int kind, int parent_slot, int new_slot, const int* counts) {
  const PART* parent = part_at(parent_slot);
  PART* p = part_at(new_slot);
  if (parent == nullptr || p == nullptr)
    return fail("init_new_part_com_attr", ERR_BAD_PART, "Initializing new part common attributes");
  p->file_lab_num = parent->file_lab_num;
  p->file_seq_num = parent->file_seq_num;
  p->part_type = cut_part_type(kind, parent->part_type);
  // The whole description is zeroed first, so no end of a longer old text remains behind the new
  // one.
  if (p->part_type == part_type_code::ISO_VOLUME) {
    std::memset(p->description, 0, sizeof p->description);
    std::strcpy(p->description, "Iso_volume");
  }
  p->geom_time = parent->geom_time;
  // The new part gets other elements than its parent, so maps are marked as not built, and it does
  // not take over the parent's structured_kind.
  p->elem_maps_built = 0;
  p->nsided_maps_built = 0;
  p->structured_kind = 0;
  p->dimension_state = 2;
  p->nsided_as_polygons = parent->nsided_as_polygons;
  // Both conditions are needed: the cut handles polygons, and the counting pass found some on this
  // side.
  p->has_nsided = sever_state.nsided && counts[NSIDED] != 0 ? 1 : 0;
  return 0;
}

// Sizes the part from the tallies of the counting pass, so those must still be unchanged when this
// is called. Types with a count of zero get no arrays.
int alloc_new_part_elems(int parent_slot, int new_slot, const int* counts) {
  const PART* parent = part_at(parent_slot);
  PART* p = part_at(new_slot);
  // Polygons are included only if prepare_parent found them to be cut. Otherwise the loop ends
  // with the last ordinary type.
  const int last = sever_state.nsided ? NSIDED : HEXA20;
  ORIG* o = Origs[static_cast<size_t>(new_slot)].get();
  for (int t = 0; t <= last; ++t) {
    p->num_elems[t] = counts[t];
    if (o != nullptr) o->num_elems[t] = counts[t];
    if (counts[t] == 0) continue;
    if (inpart_alloc(new_slot, ELECON, t, counts[t], nodes_per_element[t], 1) < 0) {
      ::varnix::report_errorf("alloc_new_part_elems", __FILE__, __LINE__, ERR_MEMORY,
                              "Allocating cut part ELECON type %d", t);
      return ERR_MEMORY;
    }
    // Element labels need three things: labels switched on, a parent type that hands them on, and
    // a type with elements.
    if (Element_Labels != IDS_OFF && ids_kept_for(parent->part_type, true) &&
        inpart_alloc(new_slot, ELEID, t, counts[t], 1, 1) < 0) {
      ::varnix::report_errorf("alloc_new_part_elems", __FILE__, __LINE__, ERR_MEMORY,
                              "Allocating cut part ELEID type %d", t);
      return ERR_MEMORY;
    }
  }
  // inpvar_alloc is given no size, which is why the element counts are written into the part
  // above. The callback returns false to stop at the first variable that fails.
  if (sever_state.elem_vars) {
    bool ok = for_each_carried_on(parent, PER_ELEM, [&](int v, int) {
      if (inpvar_alloc(new_slot, 0, v, PER_ELEM, 1) >= 0) return true;
      ::varnix::report_errorf("alloc_new_part_elems", __FILE__, __LINE__, ERR_MEMORY, "Allocing cut pvar(%d) PER_ELEM",
                              v);
      return false;
    });
    if (!ok) return ERR_MEMORY;
  }
  return 0;
}

int alloc_new_part_nodes(int parent_slot, int new_slot, int n) {
  const PART* parent = part_at(parent_slot);
  PART* p = part_at(new_slot);
  // The count is set before the variables are allocated, because their calls name the slot but no
  // size. The ORIG record is kept equal.
  p->nnode = n;
  if (ORIG* o = Origs[static_cast<size_t>(new_slot)].get()) o->nnode = n;
  if (n <= 0) return 0;
  // One more entry than nodes is requested because index 0 is unused.
  if (inpart_alloc(new_slot, PCOORD, 0, 3, n + 1, 0) < 0)
    return fail("alloc_new_part_nodes", ERR_MEMORY, "Allocating PRTCOORD for new cut part");
  for (const NodeVar& nv : node_vars_of(parent)) {
    // The cut field has its own allocation call. It is in the list only while a second iso pass is
    // due.
    const int r = nv.v == FIELD_VAR ? inpvar_alloc_field(new_slot, 0, SCALAR, PER_NODE, nullptr, 0)
                                    : inpvar_alloc(new_slot, 0, nv.v, PER_NODE, 0);
    if (r < 0) {
      ::varnix::report_errorf("alloc_new_part_nodes", __FILE__, __LINE__, ERR_MEMORY, "Allocing cut pvar(%d) PER_NODE",
                              nv.v);
      return ERR_MEMORY;
    }
    PVAR* pv = values_of(p, nv.v);
    const PVAR* from = values_of(parent, nv.v);
    if (pv != nullptr && from != nullptr) {
      // The defined and undefined flags start at 0 and are raised as nodes are written, so they do
      // not repeat what the allocation left there. The time is taken over from the parent.
      pv->has_defined = 0;
      pv->has_undefined = 0;
      pv->time = from->time;
    }
  }
  // While node ids are debugged every cut part shows them, with or without the parent's.
  const bool ids = debug_node_ids != 0 ||
                   (Node_Labels != IDS_OFF && !parent->nodeid.empty() && ids_kept_for(parent->part_type, true));
  if (ids && inpart_alloc(new_slot, NODEID, 0, n + 1, 1, 1) < 0)
    return fail("alloc_new_part_nodes", ERR_MEMORY, "Allocating NODEID for new cut part");
  return 0;
}

// Needs the node arrays from alloc_new_part_nodes and the list from set_carried_node_vars. Old and
// new numbers differ as soon as an earlier node was dropped.
void copy_old_node_to_cut_part(int parent_slot, int old_node, int new_slot, int new_node) {
  const PART& from = *part_at(parent_slot);
  PART& to = *part_at(new_slot);
  auto& dst = *to.coords;
  for (int a = 0; a < 3; ++a)
    dst[static_cast<size_t>(a)][static_cast<size_t>(new_node)] =
        (*from.coords)[static_cast<size_t>(a)][static_cast<size_t>(old_node)];
  for (const NodeVar& nv : carried_nodes) {
    const PVAR* pf = values_of(&from, nv.v);
    PVAR* pt = values_of(&to, nv.v);
    if (pf == nullptr || pt == nullptr) continue;
    // The flags are those of the whole parent and may say more than the copied nodes hold. The
    // later scan in finish_new_part settles them for the numbered part.
    pt->has_defined |= pf->has_defined;
    pt->has_undefined |= pf->has_undefined;
    copy_node_value(*pf, old_node, *pt, new_node, nv.type);
  }
  // A part without labels has an empty array, so this test also covers the case where none were
  // allocated.
  if (static_cast<size_t>(new_node) >= to.nodeid.size()) return;
  const bool has_ids = static_cast<size_t>(old_node) < from.nodeid.size();
  // For debugging, a node whose parent has no labels shows its node number in the parent, so it
  // can be traced back.
  if (debug_node_ids != 0) {
    to.nodeid[static_cast<size_t>(new_node)] = has_ids ? from.nodeid[static_cast<size_t>(old_node)] : old_node;
  } else if (Node_Labels != IDS_OFF && has_ids && ids_kept_for(from.part_type, false)) {
    to.nodeid[static_cast<size_t>(new_node)] = from.nodeid[static_cast<size_t>(old_node)];
  }
}

// Places a node on a cut edge, described by a list record with two parent nodes and the fraction
// of the way from first to second. Ends at x = 2 and x = 6 with fraction 0.25 give x = 3.
// Coordinates and carried values use the same fraction, so they stay in step.
void add_interpolated_cut_node(int parent_slot, int record, int new_slot, int new_node) {
  const PART& from = *part_at(parent_slot);
  PART& to = *part_at(new_slot);
  const ISONODE_LIST& e = isonodes[static_cast<size_t>(record)];
  const double t = e.fraction;
  const auto& src = *from.coords;
  auto& dst = *to.coords;
  for (size_t a = 0; a < 3; ++a) {
    const double pa = src[a][static_cast<size_t>(e.first)], pb = src[a][static_cast<size_t>(e.second)];
    dst[a][static_cast<size_t>(new_node)] = static_cast<float>(pa + t * (pb - pa));
  }
  for (const NodeVar& nv : carried_nodes) {
    const PVAR* pf = values_of(&from, nv.v);
    PVAR* pt = values_of(&to, nv.v);
    // All arrays are checked for the larger of the two end nodes and for the new node. A variable
    // that does not fit is skipped, and the others are still interpolated.
    if (pf == nullptr || pt == nullptr || !cells_fit(pf->rn.get(), nv.type, std::max(e.first, e.second)) ||
        !cells_fit(pt->rn.get(), nv.type, new_node))
      continue;
    interpolate_cell(*pf->rn, e.first, e.second, e.fraction, *pt->rn, new_node, nv.type, *pt);
    // The second value set is interpolated in the same way, but only if parent and new part both
    // have one.
    if (pf->in && pt->in && cells_fit(pf->in.get(), nv.type, std::max(e.first, e.second)) &&
        cells_fit(pt->in.get(), nv.type, new_node))
      interpolate_cell(*pf->in, e.first, e.second, e.fraction, *pt->in, new_node, nv.type, *pt);
  }
  if (static_cast<size_t>(new_node) >= to.nodeid.size()) return;
  // In debugging the node shows its own new number. Otherwise it gets -1, since a node made by the
  // cut has no label of its own in the data.
  if (debug_node_ids != 0) to.nodeid[static_cast<size_t>(new_node)] = new_node;
  else if (Node_Labels != IDS_OFF && !from.nodeid.empty() && ids_kept_for(from.part_type, true))
    to.nodeid[static_cast<size_t>(new_node)] = -1;
}

// The filled element rows still use the numbers of the parent and the cut list. This marks the
// nodes in use, numbers them without gaps, rewrites the rows and then copies or interpolates each
// node. With nodes 2, 5 and 6 in use, a row 5, 2, 6 becomes 2, 1, 3.
int add_new_part_nodals(int parent_slot, int new_slot, int count, int* flags) {
  const PART* parent = part_at(parent_slot);
  PART* p = part_at(new_slot);
  const bool particles = parent->part_type == part_type_code::MEASURED;
  const int last = sever_state.nsided ? NSIDED : HEXA20;
  // Visits every node entry by reference, so the same loop serves for marking and for rewriting.
  auto each_row_node = [&](auto fn) {
    for (int t = 0; t <= last; ++t) {
      if (p->num_elems[t] == 0 || !p->ele_con[t]) continue;
      auto& rows = p->ele_con[t].writable();
      for (int e = 0; e < p->num_elems[t]; ++e) {
        int32_t* r = rows[e];
        // A polygon row starts with its number of sides and the nodes follow. The clamp keeps a
        // bad count from leading past the end of the row.
        const int n = t == NSIDED ? std::clamp(r[0], 0, NSIDED_MAX_SIDES - 1) : nodes_per_element[t];
        int32_t* first = t == NSIDED ? r + 1 : r;
        for (int i = 0; i < n; ++i) fn(first[i]);
      }
    }
  };
  // Particles skip the element walk: their flags come ready from the caller and say which nodes to
  // keep.
  if (!particles)
    each_row_node([&](int32_t node) {
      if (node >= 1 && node <= count) flags[node] = 1;
    });
  int marked = 0;
  // Numbers are given in rising order, so kept nodes stay in their old order. A flag of 0 still
  // means dropped, and therefore counting starts at 1.
  for (int i = 1; i <= count; ++i)
    if (flags[i] != 0) flags[i] = ++marked;
  if (!particles)
    each_row_node([&](int32_t& node) {
      if (node >= 1 && node <= count) node = flags[node];
    });
  // The arrays can be sized only now, when the nodes in use are known. For an ordinary part, nodes
  // that no element uses get no place.
  if (const int r = alloc_new_part_nodes(parent_slot, new_slot, marked)) return r;
  set_carried_node_vars(parent_slot);
  const int nnode = parent->nnode;
  for (int i = 1; i <= count; ++i) {
    if (flags[i] == 0) continue;
    // Numbers up to nnode are the parent's own nodes, and those above it are list records counted
    // from 1. With nnode = 100, node 103 is made from record 3.
    if (i <= nnode) copy_old_node_to_cut_part(parent_slot, i, new_slot, flags[i]);
    else add_interpolated_cut_node(parent_slot, i - nnode, new_slot, flags[i]);
  }
  // The coordinates were written straight into the array, so the part has to be told of the
  // change.
  part_coords_changed(*p);
  return 0;
}

int update_parts_nodals(int cut_option, int kind, int parent_slot, int count, int* flags, int field_var) {
  PART* parent = part_at(parent_slot);
  const bool front = cut_option != CUT_BACK;
  if (!front) {
    const bool particles = parent->part_type == part_type_code::MEASURED;
    // Particle flags mark the front side and are turned round for a back cut. For other parts they
    // are cleared, because add_new_part_nodals marks nodes from the element rows.
    for (int i = 1; i <= count; ++i) flags[i] = particles ? (flags[i] != 0 ? 0 : 1) : 0;
  }
  const int slot = front ? sever_state.front_slot : sever_state.back_slot;
  if (add_new_part_nodals(parent_slot, slot, count, flags) != 0)
    return fail("update_parts_nodals", error_state != 0 ? error_state : ERR_MEMORY,
                front ? "Adding the front severed part nodal structs" : "Adding the back severed part nodal structs");
  classify_part_dimension(slot);
  // Iso files of an earlier content of this slot no longer match the new elements.
  delete_part_isofiles(slot);
  // A numbered result is complete at this point, and so is a combined one, which clip_solid_run
  // appends itself. What follows is only for a result that replaces its parent.
  if (!(front && (kind == CUT_KIND_IN_PLACE || sever_state.second_iso_pass))) return 0;
  // The result replaces the parent, which keeps its number, description and outline.
  const int number = parent->gui_part_num;
  char description[sizeof parent->description];
  std::memcpy(description, parent->description, sizeof description);
  const int type = parent->part_type;
  // Outline, number, description and type must all be read before the reset on the next line
  // clears the parent.
  keep_outline(*parent);
  reset_part_record(parent_slot, 0);
  if (copy_part_internal(SEVER_TMP_SLOT, parent_slot, number, 0, description) != 0)
    return fail("update_parts_nodals", error_state != 0 ? error_state : ERR_MEMORY,
                "Copying the cut positive/front-to-parent part");
  parent = part_at(parent_slot);
  // The copy comes from the temporary part, so the saved type and description are put back after
  // it.
  parent->part_type = type;
  std::memcpy(parent->description, description, sizeof description);
  // The field goes with the result, so that elements left undefined by it are dropped.
  const PART* tmp = part_at(SEVER_TMP_SLOT);
  const PVAR* tf = values_of(tmp, field_var);
  if (tf != nullptr && tf->rn && parent->nnode > 0 &&
      inpvar_alloc_field(parent_slot, 0, SCALAR, PER_NODE, nullptr, 0) >= 0) {
    PVAR* pf = values_of(parent, field_var);
    // The copy has the same node numbers as the temporary part, so values go across one to one.
    // The second bound guards against a field shorter than the part.
    for (int n = 1; n <= parent->nnode && static_cast<size_t>(n) < tf->rn->sca.size(); ++n)
      pf->rn->sca[static_cast<size_t>(n)] = tf->rn->sca[static_cast<size_t>(n)];
    scan_part_var_defined(parent_slot, field_var);
    remove_undefined_elements(parent_slot, field_var);
  }
  // The result now lives in the parent's slot, and the state must name that slot and no longer the
  // temporary one.
  sever_state.front_slot = parent_slot;
  return 0;
}

// Picks the slot and prepares an empty part in it: the temporary slot for a combined run, the
// present slot for a known number, or a new one. The counts are used here only to see whether
// there are polygons.
int log_new_cut_part(int kind, int parent_slot, int* slot_out, const int* counts, int new_part) {
  int slot = -1;
  if (sever_state.combined) {
    slot = SEVER_TMP_SLOT;
  } else {
    slot = part_slot(new_part);
    if (slot < 0) {
      slot = new_derived_part_slot(new_part);
      if (slot < 0) return fail("log_new_cut_part", ERR_TABLE_LIMIT, "Allocating new cut part");
      // A part made just now has no earlier border or feature lines, so none may be carried over.
      sever_state.kept_border = sever_state.kept_features = 0;
    }
  }
  if (alloc_new_part(slot) != 0) return fail("log_new_cut_part", ERR_MEMORY, "Allocating new cut part");
  // The number is entered in the map once the slot really holds a part. The temporary slot is
  // never entered, so it cannot be reached by number this way.
  if (slot != SEVER_TMP_SLOT) part_slot_map[new_part] = slot;
  part_at(slot)->gui_part_num = slot == SEVER_TMP_SLOT ? part_at(parent_slot)->gui_part_num : new_part;
  *slot_out = slot;
  if (init_new_part_com_attr(kind, parent_slot, slot, counts) != 0)
    return fail("log_new_cut_part", ERR_BAD_PART, "Initializing new part common attributes");
  return 0;
}

namespace {

// slot_out points into sever_state, so the chosen slot is known to the filling pass as soon as it
// is set.
int init_new_part_and_elems(int kind, int parent_slot, int* slot_out, const int* counts, int new_part) {
  if (const int r = log_new_cut_part(kind, parent_slot, slot_out, counts, new_part)) return r;
  if (alloc_new_part_elems(parent_slot, *slot_out, counts) != 0)
    return fail("init_new_part_and_elems", ERR_MEMORY, "Allocating new cut part elems");
  return 0;
}

int init_tmp_part_elems(int kind, int parent_slot) {
  if (alloc_new_part(SEVER_TMP_SLOT) != 0)
    return fail("init_tmp_part_elems", ERR_MEMORY, "Allocating cut postive/front part");
  // Only the front side uses the temporary slot, so the front slot and front counts are enough
  // here.
  sever_state.front_slot = SEVER_TMP_SLOT;
  part_at(SEVER_TMP_SLOT)->gui_part_num = part_at(parent_slot)->gui_part_num;
  if (init_new_part_com_attr(kind, parent_slot, SEVER_TMP_SLOT, sever_state.front_counts) != 0)
    return fail("init_tmp_part_elems", ERR_BAD_PART, "Initializing new part common attributes");
  if (alloc_new_part_elems(parent_slot, SEVER_TMP_SLOT, sever_state.front_counts) != 0)
    return fail("init_tmp_part_elems", ERR_MEMORY, "Allocating cut postive/front part elems");
  return 0;
}

}  // namespace

// Must run after counting and before zero_counts, as it sizes the arrays from the tallies. The
// back test comes first, so a back cut goes to the numbered part whatever the kind is.
int init_both_part_and_elems(int cut_option, int kind, int parent_slot, int new_part) {
  if (cut_option == CUT_BACK)
    return init_new_part_and_elems(kind, parent_slot, &sever_state.back_slot, sever_state.back_counts, new_part);
  if (kind == CUT_KIND_IN_PLACE || sever_state.second_iso_pass || sever_state.combined)
    return init_tmp_part_elems(kind, parent_slot);
  return init_new_part_and_elems(kind, parent_slot, &sever_state.front_slot, sever_state.front_counts, new_part);
}

// Handles a parent the cut does not pass through. The new part is always set up, then the parent
// is copied into it if it lies on the kept side, so a cut that misses still gives a part, possibly
// an empty one.
int make_new_parts_copy_old(int cut_option, int kind, int parent_slot, int new_part, int field_var) {
  const bool front = cut_option != CUT_BACK;
  int slot = -1;
  const int parent_number = part_at(parent_slot)->gui_part_num;
  if (const int r = log_new_cut_part(kind, parent_slot, &slot,
                                     front ? sever_state.front_counts : sever_state.back_counts, new_part))
    return r;
  (front ? sever_state.front_slot : sever_state.back_slot) = slot;
  // The new part holds no elements yet: the counts were only for a cut.
  std::fill(std::begin(part_at(slot)->num_elems), std::end(part_at(slot)->num_elems), 0);
  delete_part_isofiles(slot);
  // Any node tallied on the wanted side means the whole parent belongs to it, because callers come
  // here only with an undivided parent or with nothing to keep.
  const bool kept = front ? sever_state.front_nodes != 0 : sever_state.back_nodes != 0;
  if (!kept) return 0;
  char description[sizeof part_at(parent_slot)->description];
  std::memcpy(description, part_at(parent_slot)->description, sizeof description);
  if (sever_state.combined) {
    if (copy_part_internal(parent_slot, SEVER_TMP_SLOT, parent_number, 0, description) != 0)
      return fail("make_new_parts_copy_old", ERR_MEMORY, "Copying the cut positive/front-to-parent part");
  } else {
    // The outline settings noted when the part was reset must outlive the copy, so they are saved
    // before it and put back after it.
    const SeverState keep = sever_state;
    if (copy_one_part_to_another(parent_number, new_part, 0, description) < 0)
      return fail("make_new_parts_copy_old", ERR_MEMORY, "Copying the parent part to the new cut part");
    sever_state.kept_border = keep.kept_border;
    sever_state.kept_features = keep.kept_features;
    std::copy(std::begin(keep.kept_feature_params), std::end(keep.kept_feature_params),
              sever_state.kept_feature_params);
    // The slot is looked up again by number, so the state names the slot the part has after the
    // copy.
    slot = part_slot(new_part);
    (front ? sever_state.front_slot : sever_state.back_slot) = slot;
  }
  // Elements whose field is undefined stay out of the copy as they stay out of a cut.
  const PART* parent = part_at(parent_slot);
  PART* p = part_at(slot);
  const PVAR* pf = values_of(parent, field_var);
  bool any_undefined = false;
  if (pf != nullptr && pf->rn)
    for (int n = 1; n <= parent->nnode && static_cast<size_t>(n) < pf->rn->sca.size() && !any_undefined; ++n)
      any_undefined = pf->rn->sca[static_cast<size_t>(n)] == undef_value;
  // Field values can be moved by node number only if the copy has as many nodes as the parent.
  // Without undefined values the step is skipped, as there would be nothing to remove.
  if (any_undefined && p->nnode == parent->nnode && inpvar_alloc_field(slot, 0, SCALAR, PER_NODE, nullptr, 0) >= 0) {
    PVAR* to = values_of(p, field_var);
    for (int n = 1; n <= p->nnode; ++n) to->rn->sca[static_cast<size_t>(n)] = pf->rn->sca[static_cast<size_t>(n)];
    scan_part_var_defined(slot, field_var);
    remove_undefined_elements(slot, field_var);
  }
  // Type and description are set last because the copy brought those of the parent.
  p->part_type = cut_part_type(kind, parent->part_type);
  if (p->part_type == part_type_code::ISO_VOLUME) {
    std::memset(p->description, 0, sizeof p->description);
    std::strcpy(p->description, "Iso_volume");
  }
  return 0;
}

// Adds the temporary part behind what the combined part already holds. It relies on the sizes from
// the pre-pass and on carried_nodes still being the list of the parent just cut. A missing place
// is an error, and the arrays are not enlarged.
int append_part_to_combined(int tmp_slot, int combined_slot) {
  const PART* t = part_at(tmp_slot);
  PART* c = part_at(combined_slot);
  if (t == nullptr || c == nullptr)
    return fail("append_part_to_combined", ERR_BAD_PART, "Appending to the combined part");
  // This is the shift for all node numbers. With 40 nodes already there and 25 to add, the new
  // ones become 41 to 65.
  const int c0 = c->nnode;
  const int n = t->nnode;
  if (n > 0) {
    // Index c0 + n must exist, so the size has to be larger than that sum.
    if (!c->coords || (*c->coords)[0].size() <= static_cast<size_t>(c0 + n))
      return fail("append_part_to_combined", ERR_MEMORY, "No room for the nodes of the combined part");
    for (size_t a = 0; a < 3; ++a)
      for (int i = 1; i <= n; ++i)
        (*c->coords)[a][static_cast<size_t>(c0 + i)] = (*t->coords)[a][static_cast<size_t>(i)];
    if (Node_Labels != IDS_OFF && Ignore_node == 0 && !t->nodeid.empty() &&
        c->nodeid.size() > static_cast<size_t>(c0 + n))
      for (int i = 1; i <= n && static_cast<size_t>(i) < t->nodeid.size(); ++i)
        c->nodeid[static_cast<size_t>(c0 + i)] = t->nodeid[static_cast<size_t>(i)];
    for (const NodeVar& nv : carried_nodes) {
      const PVAR* pf = values_of(t, nv.v);
      PVAR* pt = values_of(c, nv.v);
      if (pf == nullptr || pt == nullptr) continue;
      pt->has_defined |= pf->has_defined;
      pt->has_undefined |= pf->has_undefined;
      for (int i = 1; i <= n; ++i) copy_node_value(*pf, i, *pt, c0 + i, nv.type);
    }
    // The count is raised after all values are in place, while the element rows below still use
    // the old count c0 as their shift.
    c->nnode = c0 + n;
    if (ORIG* o = Origs[static_cast<size_t>(combined_slot)].get()) o->nnode = c->nnode;
    part_coords_changed(*c);
  }
  for (int type = 0; type <= HEXA20; ++type) {
    for (int e = 0; e < t->num_elems[type]; ++e) {
      // The element count is also the next free row. It started at 0 in clip_solid_run and grows
      // by one for each row added.
      const int at = c->num_elems[type];
      if (!c->ele_con[type] || at >= c->ele_con[type]->rows)
        return fail("append_part_to_combined", ERR_MEMORY, "No room for the elements of the combined part");
      const int32_t* from = (*t->ele_con[type])[e];
      int32_t* to = c->ele_con[type].writable()[at];
      // A row that names node 3 of the temporary part names node 43 once 40 nodes stand before it.
      for (int i = 0; i < nodes_per_element[type]; ++i) to[i] = from[i] + c0;
      if (Element_Labels != IDS_OFF && Ignore_element == 0 && static_cast<size_t>(e) < t->eleid[type].size() &&
          static_cast<size_t>(at) < c->eleid[type].size())
        c->eleid[type][static_cast<size_t>(at)] = t->eleid[type][static_cast<size_t>(e)];
      // Element values move together with their row, so row and values keep the same index.
      ext_elem_pvars(t, type, e, c, type, at);
      ++c->num_elems[type];
    }
    if (ORIG* o = Origs[static_cast<size_t>(combined_slot)].get()) o->num_elems[type] = c->num_elems[type];
  }
  return 0;
}

}  // namespace varnix
