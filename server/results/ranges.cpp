#include "server/results/ranges.h"

#include <cmath>

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/store/option_values.h"
#include "server/core/wire.h"
#include "server/results/part_download.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/pvar_cells.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// A range of `width` values, empty until its first defined value.
struct Range {
  int width;
  bool empty = true;
  float lo[4] = {}, hi[4] = {};
  explicit Range(int w) : width(w) {}
  void add(const float* v) {
    for (int k = 0; k < width; ++k) {
      if (empty || v[k] < lo[k]) lo[k] = v[k];
      if (empty || v[k] > hi[k]) hi[k] = v[k];
    }
    empty = false;
  }
};

// One value as the range counts it: a scalar, or a vector's components and magnitude.
// false for an undefined one (tested only when `checked`).
bool counted(const float* cell, int type, bool checked, float* out) {
  if (checked && cell[0] == undef_value) return false;
  if (type != VECTOR) {
    out[0] = cell[0];
    return true;
  }
  for (int k = 0; k < 3; ++k) out[k] = cell[k];
  out[3] = std::sqrt(cell[0] * cell[0] + cell[1] * cell[1] + cell[2] * cell[2]);
  return true;
}

// Folds the values of variable v (of `type`) on every part that holds them, in slot order.
void scan(int v, int type, Range* range) {
  const FVAR* f = var_entry(v);
  if (f == nullptr || f->type != type) return;
  for (int s = 0; s < part_count; ++s) {
    const PART* p = part_at(s);
    int location = -1;
    if (p == nullptr || !var_on_part(p, v, &location)) continue;
    int has_undefined = 0, has_defined = 0;
    pvar_undef_status(s, v, &has_undefined, &has_defined);
    if (!has_defined) continue;
    const PVAR& pv = *p->va[static_cast<size_t>(v)];
    const bool blanked = p->structured_kind == 2 && p->iblank;
    // Values known to hold no undefined entry are taken without the test.
    const bool checked = blanked || has_undefined || f->any_undef;
    float value[4];
    if (location == PER_NODE) {
      const bool select = blanked && p->iblank_select != 2;
      for (int n = 1; n <= p->nnode; ++n) {
        if (select && (static_cast<size_t>(n) >= p->iblank->size() ||
                       (*p->iblank)[static_cast<size_t>(n)].value != p->iblank_select))
          continue;
        const float* cell = pvar_node_cell(pv.rn.get(), type, n);
        if (cell != nullptr && counted(cell, type, checked, value)) range->add(value);
      }
    } else if (location == PER_ELEM) {
      for (int t = 0; t <= HEXA20; ++t) {
        const int count = p->structured_kind != 0 && t == p->cell_type ? p->num_cells : p->num_elems[t];
        for (int e = 0; e < count; ++e) {
          if (blanked && t == p->cell_type &&
              (static_cast<size_t>(e) >= p->iblank->size() || ((*p->iblank)[static_cast<size_t>(e)].cell_code & 3u) == 0))
            continue;
          const float* cell = pvar_elem_cell(pv.re.get(), type, t, e);
          if (cell != nullptr && counted(cell, type, checked, value)) range->add(value);
        }
      }
    }
  }
}

// The range passed in as a Range (start clear), or an empty one.
Range resume(int width, int start, const float* lo_hi) {
  Range r(width);
  if (start || lo_hi[0] == undef_value) return r;
  for (int k = 0; k < width; ++k) r.lo[k] = lo_hi[2 * k], r.hi[k] = lo_hi[2 * k + 1];
  r.empty = false;
  return r;
}

void finish(const Range& r, float* lo_hi) {
  for (int k = 0; k < r.width; ++k) {
    lo_hi[2 * k] = r.empty ? undef_value : r.lo[k];
    lo_hi[2 * k + 1] = r.empty ? undef_value : r.hi[k];
  }
}

}  // namespace

void scalar_minmax_scan(int variable, int start, float* min, float* max) {
  float lo_hi[2] = {*min, *max};
  Range r = resume(1, start, lo_hi);
  scan(variable, SCALAR, &r);
  finish(r, lo_hi);
  *min = lo_hi[0];
  *max = lo_hi[1];
}

void vector_minmax_scan(int variable, int start, float range[8]) {
  Range r = resume(4, start, range);
  scan(variable, VECTOR, &r);
  finish(r, range);
}

void scalar_minmax() {
  int v = -1;
  ccrint(client_connection, 1, &v);
  float lo = 0, hi = 0;
  scalar_minmax_scan(v, 1, &lo, &hi);
  ccsflt(client_connection, lo);
  ccsflt(client_connection, hi);
}

void vector_minmax() {
  int v = -1;
  ccrint(client_connection, 1, &v);
  float r[8];
  vector_minmax_scan(v, 1, r);
  for (float x : r) ccsflt(client_connection, x);
}

void part_minmax() {
  int number = -1;
  ccrint(client_connection, 1, &number);
  const int slot = part_slot(number);
  if (part_at(slot) == nullptr) {
    ccsint(client_connection, 1);
    return;
  }
  float ext[6];
  part_extents(slot, ext);
  ccsint(client_connection, 0);
  ccsint(client_connection, part_at(slot)->nnode);
  for (float x : ext) ccsflt(client_connection, x);
}

void part_minmax_many() {
  const int link = client_connection;
  int n = 0;
  ccrint(link, 1, &n);
  const int count = n > 0 ? n : 0;
  // Every entry is answered; only the first MAXPART can name a part of the table.
  Array1<int> numbers, flags, nodes;
  Array1<float> ext;
  const bool room = D1CALLOC(numbers, static_cast<size_t>(count), "part_minmax_many") >= 0 &&
                    D1CALLOC(flags, static_cast<size_t>(count), "part_minmax_many") >= 0 &&
                    D1CALLOC(nodes, static_cast<size_t>(count), "part_minmax_many") >= 0 &&
                    count <= INT_MAX / 6 && D1CALLOC(ext, static_cast<size_t>(count) * 6, "part_minmax_many") >= 0;
  int got = 0;
  const bool ok = ccriar(link, 1, room ? numbers.data() : nullptr, room ? count : 0, &got) == 0 && got == n && room;
  if (!room) {
    ccsiar_repeat(link, 1, count);
    ccsiar_repeat(link, 0, count);
    for (int a = 0; a < 6; ++a) ccsfar_repeat(link, 0.0f, count);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const int slot = ok && i < MAXPART ? part_slot(numbers[static_cast<size_t>(i)]) : -1;
    const PART* p = part_at(slot);
    flags[static_cast<size_t>(i)] = p == nullptr ? 1 : 0;
    if (p == nullptr) continue;
    nodes[static_cast<size_t>(i)] = p->nnode;
    float e[6];
    part_extents(slot, e);
    for (int a = 0; a < 6; ++a) ext[static_cast<size_t>(a) * count + i] = e[a];
  }
  ccsiar(link, flags.data(), count);
  ccsiar(link, nodes.data(), count);
  for (int a = 0; a < 6; ++a) ccsfar(link, ext.data() + static_cast<size_t>(a) * count, count);
}

}  // namespace varnix
