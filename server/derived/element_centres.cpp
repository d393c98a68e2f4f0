/*
 * Computes the centre of a part's elements and the variable values there, and answers the client
 * command that asks for centres. The command reads part numbers, representations and a thinning
 * fraction, then walks the chosen elements twice: once to count them, once to fill a table of
 * exactly that size. The set walker decides which (type, index) pairs exist in a representation,
 * and the centre routine reads the same pairs back under the same representation number, so the
 * two must agree on numbering. Variable values are gathered through a list of held variables and a
 * parallel list of running sums.
 */
#include "server/derived/element_centres.h"

#include <algorithm>
#include <vector>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/derived/built_parts.h"
#include "server/derived/feature_angles.h"
#include "server/derived/part_copy.h"
#include "server/store/block_model.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// One variable held at the centre: a scalar or vector the part holds, where it holds it.
struct Held {
  int v;
  int type;
  int location;
  bool undefined_aware;  // FVAR's any-undefined flag
  // Borrowed from the part's own storage, so an entry is good for the current pass over the
  // variables; the list is refilled on the next call.
  const PVAR* pv;
};

// Into h (kept between calls, so that a pass over a part's elements allocates nothing).
void held_variables(const PART& p, std::vector<Held>& h) {
  h.clear();
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = carried_variable(v);
    int loc = -1;
    if (f == nullptr || (f->type != SCALAR && f->type != VECTOR) || !var_on_part(&p, v, &loc)) continue;
    h.push_back({v, f->type, loc, f->any_undef != 0, values_of(&p, v)});
  }
}

// The first three components (a scalar: one) of a node or element value; false when the
// record has no cell for it.
bool node_value(const Held& h, int n, float out[3]) {
  const PVAR_NODES* nodes = h.pv->rn.get();
  // Node numbers start at 1 and index the value arrays directly, so no offset is taken off here.
  if (nodes == nullptr || n < 0) return false;
  const size_t i = static_cast<size_t>(n);
  if (h.type == SCALAR) {
    if (i >= nodes->sca.size()) return false;
    out[0] = nodes->sca[i];
    return true;
  }
  if (i >= nodes->vec.size()) return false;
  std::copy_n(nodes->vec[i].begin(), 3, out);
  return true;
}
bool elem_value(const Held& h, int t, int e, float out[3]) {
  // A negative type is a legal input: the caller sets it when a border or feature element has no
  // parent, and the lookup then simply fails.
  if (!h.pv->re || t < 0 || t >= NUM_ELEMENT_TYPES || e < 0) return false;
  const PVAR_ELEM_BLOCK& b = h.pv->re->type[static_cast<size_t>(t)];
  if (h.type == SCALAR) {
    if (e >= b.sca.rows || b.sca.cols < 1) return false;
    out[0] = b.sca[e][0];
    return true;
  }
  if (e >= b.vec.rows || b.vec.cols < 1) return false;
  std::copy_n(b.vec[e][0].begin(), 3, out);
  return true;
}

// A running sum that turns undefined, for a variable that may hold undefined values, as
// soon as one added value (its first component) or the sum itself is undefined.
struct Sum {
  float x[3] = {0, 0, 0};
  bool undefined = false;
  void add(const Held& h, const float v[3]) {
    // The undefined state is sticky: later defined values cannot bring the sum back.
    if (undefined) return;
    if (h.undefined_aware && (v[0] == undef_value || x[0] == undef_value)) {
      undefined = true;
      return;
    }
    const int n = h.type == SCALAR ? 1 : 3;
    for (int k = 0; k < n; ++k) x[k] += v[k];
  }
  void put(const Held& h, float divisor, float* veccenter, float* scalcenter) const {
    const size_t v = static_cast<size_t>(h.v);
    for (int k = 0; k < (h.type == SCALAR ? 1 : 3); ++k) {
      // The marker is written as it is, since dividing it by the node count would turn it into an
      // ordinary number.
      const float value = undefined ? undef_value : x[k] / divisor;
      if (h.type == SCALAR) scalcenter[v] = value;
      else veccenter[3 * v + static_cast<size_t>(k)] = value;
    }
  }
};

// The running position of element `index` of `type` over a part's border or feature types.
int running_index(const int32_t* counts, int type, int index) {
  // With counts {2, 3, 5}, index 4 of type 2 gives 4 + 2 + 3 = 9. Type 0 is counted too, although
  // the set walker starts at BAR2, because the parent lookups number elements over all types.
  int r = index;
  for (int t = 0; t < type; ++t) r += counts[t];
  return r;
}

}  // namespace

bool thinning_keeps(float fraction, uint32_t* state) { return fraction >= 1.0f || random_unit(state) <= fraction; }

void visit_element_set(int slot, int rep, const std::function<void(int, int)>& visit) {
  const PART* p = part_at(slot);
  if (p == nullptr) return;
  if (rep == 1) {
    for (int t = BAR2; t < NUM_BORDER_TYPES; ++t)
      for (int e = 0; e < p->num_border_elems[t]; ++e) visit(t, e);
  } else if (rep == 2) {
    for (int t = BAR2; t < NUM_FEATURE_TYPES; ++t)
      for (int e = 0; e < p->num_feature_elems[t]; ++e) visit(t, e);
  } else if (p->nsided_as_polygons) {
    // A part with this flag shows its n-sided elements alone; elements of its other types are not
    // visited.
    for (int e = 0; e < p->num_elems[NSIDED]; ++e) visit(NSIDED, e);
  } else if (p->structured_kind != 0) {
    int nodes[8];
    // The index passed on is the cell number with absent cells still counted, which is what the
    // centre routine hands back to the block lookup.
    for (int c = 0; c < p->num_cells; ++c)
      if (block_elem_nodes(slot, p->cell_type, c, nodes, 0) == 1) visit(p->cell_type, c);
  } else {
    for (int t = 0; t < NSIDED; ++t)
      for (int e = 0; e < p->num_elems[t]; ++e) visit(t, e);
  }
}

void element_center_values(int slot, int type, int index, float centre[3], float* veccenter, float* scalcenter,
                           int rep) {
  // Outputs are cleared before any check, so an early return, or a variable the part does not
  // hold, leaves zeros and not the previous element's values.
  centre[0] = centre[1] = centre[2] = 0.0f;
  for (int v = 1; v <= Vsum.numvars; ++v) {
    scalcenter[v] = 0.0f;
    for (int k = 0; k < 3; ++k) veccenter[3 * v + k] = 0.0f;
  }
  const PART* rec = part_at(slot);
  if (rec == nullptr || type < 0 || type >= NUM_ELEMENT_TYPES || index < 0) return;
  const PART& p = *rec;
  // The element's nodes, and the element its element values come from.
  int32_t buffer[8];
  const int32_t* nodes = nullptr;
  const Array1<int32_t>* map = nullptr;
  int count = nodes_per_element[type];
  int vt = type, vi = index;
  // Tested before the representation, since n-sided rows have their own layout whatever
  // representation is asked for.
  if (type == NSIDED) {
    const FastArray2<int32_t>* con = p.ele_con[NSIDED].get();
    if (con == nullptr || index >= con->rows || index >= p.num_elems[NSIDED]) return;
    // An n-sided row starts with its node count, followed by the nodes. The clamp keeps the count
    // inside the row: a count of 9 in a row of 7 columns becomes 6.
    count = std::clamp((*con)[index][0], 0, con->cols - 1);
    nodes = (*con)[index] + 1;
  } else if (rep == 1) {
    if (type >= NUM_BORDER_TYPES || index >= p.num_border_elems[type] || index >= p.ele_con_border[type].rows) return;
    nodes = p.ele_con_border[type][index];
    map = &p.border_map;
    // Without a parent the element values stay zero, but the centre and the node values are still
    // computed from the border nodes.
    if (border_parent_element(&p, running_index(p.num_border_elems, type, index), &vt, &vi) < 0) vt = -1;
  } else if (rep == 2) {
    if (type >= NUM_FEATURE_TYPES || index >= p.num_feature_elems[type] || index >= p.ele_con_feature[type].rows)
      return;
    nodes = p.ele_con_feature[type][index];
    map = &p.feature_map;
    if (get_feature_parent(&p, running_index(p.num_feature_elems, type, index), &vt, &vi) < 0) vt = -1;
  } else if (p.structured_kind != 0) {
    if (block_elem_nodes(slot, type, index, buffer, 0) != 1) return;
    nodes = buffer;
  } else {
    const FastArray2<int32_t>* con = p.ele_con[type].get();
    if (con == nullptr || index >= con->rows || index >= p.num_elems[type]) return;
    nodes = (*con)[index];
  }
  if (count < 1) return;
  // Static to reuse their memory, which makes this function unfit for concurrent or nested calls.
  static std::vector<Held> held;
  static std::vector<Sum> sums;
  held_variables(p, held);
  sums.assign(held.size(), Sum{});
  for (int j = 0; j < count; ++j) {
    int n = nodes[j];
    // Border and feature rows hold their own node numbering, which the map turns into part nodes.
    // A number outside the map becomes 0 and is dropped by the next test.
    if (map != nullptr) n = n >= 0 && static_cast<size_t>(n) < map->size() ? (*map)[static_cast<size_t>(n)] : 0;
    if (n < 1 || n > p.nnode || !p.coords) continue;
    for (size_t a = 0; a < 3; ++a) centre[a] += (*p.coords)[a][static_cast<size_t>(n)];
    for (size_t i = 0; i < held.size(); ++i) {
      float x[3] = {0, 0, 0};
      // An n-sided element adds its own element value once per node.
      const bool got = held[i].location == PER_NODE ? node_value(held[i], n, x)
                                                    : type == NSIDED && elem_value(held[i], NSIDED, index, x);
      if (got) sums[i].add(held[i], x);
    }
  }
  for (int a = 0; a < 3; ++a) centre[a] /= static_cast<float>(count);
  for (size_t i = 0; i < held.size(); ++i) {
    if (held[i].location == PER_NODE || type == NSIDED) {
      sums[i].put(held[i], static_cast<float>(count), veccenter, scalcenter);
      continue;
    }
    // A single value goes through the same sum with divisor 1, so undefined handling matches that
    // of the node means.
    Sum one;
    float x[3] = {0, 0, 0};
    if (elem_value(held[i], vt, vi, x)) one.add(held[i], x);
    one.put(held[i], 1.0f, veccenter, scalcenter);
  }
}

void center_of_elements() {
  const int link = client_connection;
  int n = 0;
  ccrint(link, 1, &n);
  bool ok = n >= 0 && n <= MAXPART;
  // Variables are numbered from 1, so entry 0 is spare. A failed allocation does not return yet,
  // because the rest of the request must still be read off the connection.
  const int vars = std::max(Vsum.numvars, 0) + 1;
  if (temp_array_alloc(T_SCAL, vars, 0, 0) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating scalcenter");
    ok = false;
  }
  if (temp_array_alloc(T_SCAL2, 3 * vars, 0, 0) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating veccenter");
    ok = false;
  }
  Array1<int> plist, pplist, repold, repnew, many_node;
  // At least one entry, so an empty list still gets a real allocation.
  const size_t room = static_cast<size_t>(ok ? std::max(n, 1) : 1);
  for (auto [list, message] : {std::pair{&plist, "Allocating (int*) plist"},
                               {&pplist, "Allocating (int*) pplist"},
                               {&repold, "Allocating (int*) repold"},
                               {&repnew, "Allocating (int*) repnew"},
                               {&many_node, "Allocating (int*) many_node"}})
    if (ok && D1CALLOC(*list, room, "center_of_elements") < 0) {
      VARNIX_ERROR(ERR_MEMORY, message);
      ok = false;
    }
  // The lists are read against their room: longer ones are read and dropped.
  int got = 0;
  if (ccriar(link, 1, plist.data(), ok ? n : 0, &got) < 0) ok = false;
  if (ccriar(link, 1, repold.data(), ok ? n : 0, &got) < 0) ok = false;
  float fraction = 1.0f;
  ccrflt(link, 1, &fraction);
  if (!ok) {
    ccsint(link, 0);
    return;
  }
  // Parts that no longer exist are squeezed out, keeping slot and representation aligned: for
  // parts 7, 8 and 9 with 8 gone, positions 0 and 1 hold 7 and 9.
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    const int s = part_slot(plist[static_cast<size_t>(i)]);
    if (s < 0) continue;
    pplist[static_cast<size_t>(kept)] = s;
    repnew[static_cast<size_t>(kept)] = repold[static_cast<size_t>(i)];
    ++kept;
  }
  // Both passes draw alike from the same seed, so the second keeps what the first counted.
  auto walk = [&](const std::function<void(int part, int type, int index)>& keep) {
    // Set once per pass, not per part, so the draws run on across the parts and depend on their
    // order.
    uint32_t state = THINNING_SEED;
    for (int k = 0; k < kept; ++k)
      visit_element_set(pplist[static_cast<size_t>(k)], repnew[static_cast<size_t>(k)], [&](int t, int e) {
        if (thinning_keeps(fraction, &state)) keep(k, t, e);
      });
  };
  long total = 0;
  walk([&](int k, int, int) {
    ++many_node[static_cast<size_t>(k)];
    ++total;
  });
  FastArray2<float> centres;
  // Three floats per centre must still be countable in an int, which limits the total to
  // 715827882. Failure here becomes a count of 0, a reply the client can already handle.
  if (total > 0 &&
      (total > INT32_MAX / 3 || D2FASTCALLOC(centres, static_cast<int>(total), 3, "center_of_elements-1") < 0))
    total = 0;
  ccsint(link, static_cast<int>(total));
  if (total == 0) return;
  int row = 0;
  walk([&](int k, int t, int e) {
    // The variable values land in shared scratch arrays that the next element overwrites; this
    // command sends the centres alone.
    element_center_values(pplist[static_cast<size_t>(k)], t, e, centres[row], temp_arrays.scal2.data(),
                          temp_arrays.scal.data(), repnew[static_cast<size_t>(k)]);
    ++row;
  });
  ccsfl2_packed(link, rows_of_three(centres), static_cast<int>(total), 3);
  // Sent with the requested length n, although the counts are filled by packed position.
  ccsiar(link, many_node.data(), n);
}

}  // namespace varnix
