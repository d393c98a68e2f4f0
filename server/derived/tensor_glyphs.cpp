/*
 * Answers a client request for tensor glyphs by walking the listed parts twice with each_item: the
 * first walk only counts items, the second fills positions and eigenvectors. The handler turns
 * each usable part into a GlyphPart, so the second walk repeats the same slots, values and
 * adjusted selections. Eigenvectors pass through the shared scratch array temp_arrays.scal, laid
 * out as nine consecutive columns of one float per item. All room is obtained before status 1 is
 * sent, since the arrays follow that status directly.
 */
#include "server/derived/tensor_glyphs.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/wire.h"
#include "server/derived/built_parts.h"
#include "server/derived/created_parts.h"
#include "server/derived/feature_angles.h"
#include "server/elements/eigen.h"
#include "server/store/block_model.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"

namespace varnix {

/*
 * One iterator (each_item) decides which items a part gives, in which order, and where
 * each one stands and which tensor it reads: the count, the positions and the eigenvector
 * pass all run through it, so they can never disagree. A part whose n-sided elements were
 * triangulated on loading gives its elements of types 1 to 14 in every pass.
 */

namespace {

// These are the selection values the client sends. Any value other than border or feature that
// reaches each_item is handled as the whole part.
constexpr int SEL_BORDER = 1;
constexpr int SEL_FEATURE = 2;
constexpr int SEL_WHOLE = 3;
constexpr int SEL_SKIP = 5;

// The selection after the part's kind has its say.
int adjusted_selection(const PART& p, int selection) {
  // A measured part is taken whole whatever was asked, so this would also turn a skip into a whole
  // part; the caller therefore has to test for SEL_SKIP first.
  if (p.part_type == part_type_code::MEASURED) return SEL_WHOLE;
  if (selection == 0) return p.dimension_state == 0 ? SEL_BORDER : SEL_WHOLE;
  return selection;
}

// Node numbers start at 1, so entry 0 is never handed out. A null result means no value here, and
// write_axes turns it into zero axes.
const float* node_tensor(const PVAR& pv, int n) {
  if (!pv.rn || n < 1 || static_cast<size_t>(n) >= pv.rn->ten.size()) return nullptr;
  return pv.rn->ten[static_cast<size_t>(n)].data();
}

// Elements count from 0 within their type, unlike nodes. The tensor is taken from column 0 of the
// element's row.
const float* elem_tensor(const PVAR& pv, int t, int e) {
  if (!pv.re || t < 0 || t >= NUM_ELEMENT_TYPES || e < 0) return nullptr;
  const FastArray2<TEN9>& b = pv.re->type[static_cast<size_t>(t)].ten;
  if (e >= b.rows || b.cols < 1) return nullptr;
  return b[e][0].data();
}

// The mean of the element's nodes, through the node map when one is given.
void mean_of(const PART& p, const int32_t* nodes, int count, const Array1<int32_t>* map, float out[3]) {
  out[0] = out[1] = out[2] = 0.0f;
  if (count < 1 || !p.coords) return;
  for (int j = 0; j < count; ++j) {
    int n = nodes[j];
    // Border and feature connectivity uses its own node numbering, and the map leads back to the
    // part's numbers. An index outside the map becomes 0, which the range test below drops.
    if (map != nullptr) n = n >= 0 && static_cast<size_t>(n) < map->size() ? (*map)[static_cast<size_t>(n)] : 0;
    if (n < 1 || n > p.nnode) continue;
    for (size_t a = 0; a < 3; ++a) out[a] += (*p.coords)[a][static_cast<size_t>(n)];
  }
  for (int a = 0; a < 3; ++a) out[a] /= static_cast<float>(count);
}

// Calls fn(position, tensor) for every glyph item of the part in the slot, in the order
// the client reads them. The tensor is null where the part holds no value for the item.
template <class Fn>
void each_item(int slot, const PART& p, const PVAR& pv, int location, int selection, Fn fn) {
  // One buffer serves all items of the part, so a callback must copy the position before it
  // returns.
  float xyz[3];
  if (location == PER_NODE) {
    auto node = [&](int n) {
      if (n < 1 || n > p.nnode || !p.coords) return;
      for (size_t a = 0; a < 3; ++a) xyz[a] = (*p.coords)[a][static_cast<size_t>(n)];
      fn(xyz, node_tensor(pv, n));
    };
    // With a map, positions 1 to count are looked up to get part node numbers; without one, the
    // position is the node number itself.
    const Array1<int32_t>* map = selection == SEL_BORDER    ? &p.border_map
                                 : selection == SEL_FEATURE ? &p.feature_map
                                                            : nullptr;
    const int count = selection == SEL_BORDER    ? p.num_border_nodes
                      : selection == SEL_FEATURE ? p.num_feature_nodes
                                                 : p.nnode;
    for (int i = 1; i <= count; ++i) {
      if (map == nullptr) node(i);
      else if (static_cast<size_t>(i) < map->size()) node((*map)[static_cast<size_t>(i)]);
    }
    return;
  }
  if (selection == SEL_BORDER || selection == SEL_FEATURE) {
    const bool border = selection == SEL_BORDER;
    const int last = border ? QUAD8 : BAR3;
    const int* counts = border ? p.num_border_elems : p.num_feature_elems;
    // The parent lookups take a number that runs through all element types. With 2 elements in
    // types before BAR2 and 10 of BAR2, the first BAR2 element is number 2 and the first of the
    // next type number 12. The loop header advances it even when an element is skipped, which
    // keeps later parents right.
    int running = 0;
    for (int t = 0; t < BAR2; ++t) running += counts[t];
    for (int t = BAR2; t <= last; ++t) {
      const FastArray2<int32_t>& con = border ? p.ele_con_border[t] : p.ele_con_feature[t];
      for (int e = 0; e < counts[t]; ++e, ++running) {
        if (e >= con.rows) continue;
        mean_of(p, con[e], nodes_per_element[t], border ? &p.border_map : &p.feature_map, xyz);
        int pt = -1, pe = -1;
        // Values belong to the part's own elements, so a border or feature element shows its
        // parent's tensor. Without a parent the item is still reported, with a null tensor, so the
        // count holds.
        const int r = border ? border_parent_element(&p, running, &pt, &pe) : get_feature_parent(&p, running, &pt, &pe);
        fn(xyz, r < 0 ? nullptr : elem_tensor(pv, pt, pe));
      }
    }
    return;
  }
  if (p.structured_kind != 0) {
    int nodes[8];
    for (int c = 0; c < p.num_cells; ++c) {
      // A structured part has its cell nodes computed on demand. Cells for which this does not
      // return 1 are left out of both passes alike.
      if (block_elem_nodes(slot, p.cell_type, c, nodes, 0) != 1) continue;
      mean_of(p, nodes, nodes_per_element[p.cell_type], nullptr, xyz);
      fn(xyz, elem_tensor(pv, p.cell_type, c));
    }
    return;
  }
  for (int t = BAR2; t < NSIDED; ++t) {
    const FastArray2<int32_t>* con = p.ele_con[t].get();
    for (int e = 0; e < p.num_elems[t]; ++e) {
      if (con == nullptr || e >= con->rows) continue;
      mean_of(p, (*con)[e], nodes_per_element[t], nullptr, xyz);
      fn(xyz, elem_tensor(pv, t, e));
    }
  }
}

// A listed part that gives glyphs: its slot, values and selection.
struct GlyphPart {
  int slot;
  const PART* part;
  const PVAR* values;
  int selection;
};

// Component j of item k goes to k + j * m: with m = 5, item 2 and component 3 land at index 17. A
// missing tensor writes zeros, so old scratch contents are not sent.
void write_axes(const float* tensor, int k, int m) {
  float axes[9] = {};
  if (tensor != nullptr) glyph_axes(tensor, axes);
  for (int j = 0; j < 9; ++j)
    temp_arrays.scal[static_cast<size_t>(k) + static_cast<size_t>(j) * static_cast<size_t>(m)] = axes[j];
}

}  // namespace

// The arrays passed to eigen are used from index 1, and row and column 0 stay unused. Eigenvector
// i is read from column i of v.
void glyph_axes(const float* c, float out[9]) {
  float a[4][4] = {};
  a[1][1] = c[0];
  a[2][2] = c[1];
  a[3][3] = c[2];
  a[1][2] = c[3];
  a[1][3] = c[4];
  a[2][3] = c[5];
  float d[4] = {};
  float v[4][4] = {};
  int nrot = 0;
  eigen(a, d, v, &nrot);
  for (int i = 1; i <= 3; ++i) {
    const float lead = v[1][i] != 0.0f ? v[1][i] : v[2][i] != 0.0f ? v[2][i] : v[3][i];
    // With eigenvalue -2 and vector (0, 0.6, 0.8) the leading component is 0.6, so the vector
    // becomes (0, -0.6, -0.8). A zero eigenvalue leaves the vector as it came.
    const bool flip = (d[i] > 0.0f && lead < 0.0f) || (d[i] < 0.0f && lead > 0.0f);
    for (int c3 = 1; c3 <= 3; ++c3) out[3 * (i - 1) + (c3 - 1)] = flip ? -v[c3][i] : v[c3][i];
  }
}

void tensor_glyph_eigen(int slot, int v, int location, int item, int type, int k, int m) {
  const PART* p = part_at(slot);
  const PVAR* pv = values_of(p, v);
  // The caller must have sized the scratch array for 9 * m floats beforehand; otherwise, or with k
  // outside 0..m-1, nothing is written.
  if (pv == nullptr || k < 0 || k >= m || static_cast<size_t>(9) * static_cast<size_t>(m) > temp_arrays.scal.size())
    return;
  write_axes(location == PER_NODE ? node_tensor(*pv, item) : elem_tensor(*pv, type, item), k, m);
}

void tensor_glyph_comm() {
  const int link = client_connection;
  int v = 0;
  int n = 0;
  ccrint(link, 1, &v);
  ccrint(link, 1, &n);
  std::vector<int> numbers(MAXPART), selections(MAXPART);
  int np = 0;
  int ns = 0;
  // Both lists are read before any refusal is sent. A list that fails to read counts as empty,
  // which leaves no parts to use.
  if (ccriar(link, 1, numbers.data(), MAXPART, &np) < 0) np = 0;
  if (ccriar(link, 1, selections.data(), MAXPART, &ns) < 0) ns = 0;
  // Only the parts that have both a number and a selection within n are used.
  const int listed = std::max(0, std::min({n, np, ns}));

  int location = -1;
  const FVAR* f = var_entry(v);
  if (var_location(v, &location) == 0 || f == nullptr) {
    std::printf("E> tensor variable does not exist for glyph node processing\n");
    ccsint(link, -1);
    return;
  }
  std::vector<GlyphPart> parts;
  long long m = 0;
  for (int i = 0; i < listed; ++i) {
    const int number = numbers[static_cast<size_t>(i)];
    const int slot = number >= 0 && number < MAXPART ? part_slot(number) : -1;
    const PART* p = part_at(slot);
    // The skip test comes before adjusted_selection, which would replace it for a measured part.
    if (p == nullptr || selections[static_cast<size_t>(i)] == SEL_SKIP) continue;
    int loc = -1;
    // Values of another type hold no tensor to read.
    if (f->type != TENSOR || !var_active_on_part(slot, v, &loc)) continue;
    const int sel = adjusted_selection(*p, selections[static_cast<size_t>(i)]);
    if (sel == SEL_SKIP) continue;
    const GlyphPart g{slot, p, values_of(p, v), sel};
    each_item(slot, *p, *g.values, location, sel, [&](const float*, const float*) { ++m; });
    parts.push_back(g);
  }
  // The count is kept in 64 bits and checked before the cast, because 9 * m must fit an int; the
  // limit is 238609294 items. With no items nothing is allocated.
  if (m != 0 && (m > INT_MAX / 9 || temp_array_alloc(T_SCAL, static_cast<int>(9 * m), 0, 0) < 0)) {
    std::printf("E> Error allocating T_SCAL for tensor glyph node downloading\n");
    ccsint(link, -1);
    return;
  }
  const int count = static_cast<int>(m);
  std::vector<float> pos[3];
  if (count > 0) {
    for (auto& a : pos) {
      if (D1CALLOC(a, static_cast<size_t>(count), "tensor_glyph_comm") < 0) {
        std::printf("E> Error allocating T_SCAL for tensor glyph node downloading\n");
        ccsint(link, -1);
        return;
      }
    }
  }
  ccsint(link, 1);
  ccsint(link, count);
  if (count == 0) return;
  int k = 0;
  for (const GlyphPart& g : parts) {
    each_item(g.slot, *g.part, *g.values, location, g.selection, [&](const float* xyz, const float* tensor) {
      // The position and scratch arrays hold exactly count items, so this keeps the second pass
      // within them.
      if (k >= count) return;
      for (size_t a = 0; a < 3; ++a) pos[a][static_cast<size_t>(k)] = xyz[a];
      write_axes(tensor, k, count);
      ++k;
    });
  }
  for (const auto& a : pos) ccsfar(link, a.data(), count);
  for (int j = 0; j < 9; ++j)
    ccsfar(link, temp_arrays.scal.data() + static_cast<size_t>(j) * static_cast<size_t>(count), count);
}

}  // namespace varnix
