#include "server/readers/bar_chains.h"

#include <climits>
#include <new>

#include "server/core/alloc.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"

namespace varnix {

/*
 * A chain of bars is walked node to node. Every node keeps the two bars that touch it
 * (`nodelems`, in increasing bar number), so the next bar is a lookup: at each node the
 * lower-numbered bar not yet used is taken. A chain with two ends is walked from one end;
 * a closed loop from node 1 along its lower-numbered bar. The walk runs twice: once to
 * check that it uses every bar, then again to write the rows in walk order, each oriented
 * along the walk.
 */

int split_bar3s(int slot) {
  PART* p = part_at(slot);
  if (p == nullptr) return BAR_CHAIN_NO_MEMORY;
  const int nb2 = p->num_elems[BAR2], nb3 = p->num_elems[BAR3];
  if (nb3 <= 0) return 0;
  const long long rows = static_cast<long long>(nb2) + 2LL * nb3;
  if (rows > INT_MAX / 2 || !p->ele_con[BAR3] || inpart_alloc(slot, ELECON, BAR2, static_cast<int>(rows), 2, 0) < 0)
    return BAR_CHAIN_NO_MEMORY;
  try {
    FastArray2<int32_t>& b2 = p->ele_con[BAR2].writable();
    const FastArray2<int32_t>& b3 = *p->ele_con[BAR3];
    for (int e = 0; e < nb3; ++e) {
      const int32_t* r = b3[e];
      int32_t* first = b2[nb2 + 2 * e];
      int32_t* second = b2[nb2 + 2 * e + 1];
      first[0] = r[0], first[1] = r[1];
      second[0] = r[1], second[1] = r[2];
    }
  } catch (const std::bad_alloc&) {
    return BAR_CHAIN_NO_MEMORY;
  }
  p->num_elems[BAR2] = static_cast<int>(rows);
  p->num_elems[BAR3] = 0;
  if (ORIG* o = Origs[static_cast<size_t>(slot)].get()) {
    o->num_elems[BAR2] = static_cast<int>(rows);
    o->num_elems[BAR3] = 0;
  }
  return 0;
}

namespace {

// One walk from `start` over the nb bars: false when it runs out of bars before the end.
// With `out`, step k writes row k as (node the walk is at, node it goes to).
bool walk_chain(int start, int nb, const FastArray2<int32_t>& temconn, const FastArray2<int32_t>& nodelems,
                Array1<int>& eflag, FastArray2<int32_t>* out) {
  for (int i = 0; i <= nb; ++i) eflag[static_cast<size_t>(i)] = 0;
  int node = start;
  for (int k = 0; k < nb; ++k) {
    const int32_t* at = nodelems[node];
    int bar = 0;
    for (int c = 0; c < 2 && bar == 0; ++c)
      if (at[c] != 0 && eflag[static_cast<size_t>(at[c])] == 0) bar = at[c];
    if (bar == 0) return false;
    eflag[static_cast<size_t>(bar)] = 1;
    const int32_t* ends = temconn[bar];
    const int next = ends[0] == node ? ends[1] : ends[0];
    if (out != nullptr) {
      (*out)[k][0] = node;
      (*out)[k][1] = next;
    }
    node = next;
  }
  return true;
}

}  // namespace

int order_bar2s(int slot) {
  PART* p = slot == -1 ? nullptr : part_at(slot);
  if (p == nullptr) return BAR_CHAIN_UNORDERABLE;
  int others = 0;
  for (int t = TRIA3; t < NUM_ELEMENT_TYPES; ++t) others += p->num_elems[t] > 0 ? 1 : 0;
  if (p->num_elems[BAR2] + p->num_elems[BAR3] <= 0 || others > 0 || p->nnode < 1) return BAR_CHAIN_UNORDERABLE;
  if (p->num_elems[BAR3] > 0) {
    const int r = split_bar3s(slot);
    if (r != 0) return r;
  }
  const int nb = p->num_elems[BAR2];
  if (!p->ele_con[BAR2] || p->ele_con[BAR2]->rows < nb) return BAR_CHAIN_UNORDERABLE;
  FastArray2<int32_t> temconn, nodelems;
  Array1<int> eflag;
  if (D2FASTCALLOC(temconn, nb + 1, 2, "order_bar2s - temconn") < 0) return BAR_CHAIN_NO_MEMORY;
  if (D2FASTCALLOC(nodelems, p->nnode + 1, 2, "order_bar2s - nodelems") < 0) return BAR_CHAIN_NO_MEMORY;
  if (D1CALLOC(eflag, static_cast<size_t>(nb) + 1, "order_bar2s - eflag") < 0) return BAR_CHAIN_NO_MEMORY;
  const FastArray2<int32_t>& bars = *p->ele_con[BAR2];
  for (int i = 1; i <= nb; ++i) {
    for (int c = 0; c < 2; ++c) {
      const int node = bars[i - 1][c];
      // A node outside the part cannot be walked to.
      if (node < 1 || node > p->nnode) return BAR_CHAIN_UNORDERABLE;
      temconn[i][c] = node;
      int32_t* at = nodelems[node];
      if (at[0] == 0) at[0] = i;
      else if (at[1] == 0) at[1] = i;
      else return BAR_CHAIN_UNORDERABLE;  // a node on three bars
    }
  }
  // Chain ends: nodes on exactly one bar. An open chain starts at node 1 when node 1 ends
  // it, else at its lowest-numbered end, so that every open chain is walked end to end.
  int ends = 0, first_end = 0;
  for (int n = 1; n <= p->nnode; ++n)
    if (nodelems[n][0] != 0 && nodelems[n][1] == 0) {
      if (++ends == 1) first_end = n;
    }
  int start = 1;
  if (ends == 2) start = nodelems[1][0] != 0 && nodelems[1][1] == 0 ? 1 : first_end;
  else if (ends != 0) return BAR_CHAIN_UNORDERABLE;
  if (!walk_chain(start, nb, temconn, nodelems, eflag, nullptr)) return BAR_CHAIN_UNORDERABLE;
  try {
    walk_chain(start, nb, temconn, nodelems, eflag, &p->ele_con[BAR2].writable());
  } catch (const std::bad_alloc&) {
    return BAR_CHAIN_NO_MEMORY;
  }
  return BAR_CHAIN_ORDERED;
}

}  // namespace varnix
