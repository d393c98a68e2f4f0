#include "server/results/struct_parts.h"

#include <algorithm>
#include <vector>

#include "server/calculator/recipes.h"
#include "server/core/connections.h"
#include "server/core/wire.h"
#include "server/elements/search_grid.h"
#include "server/native/reader_families.h"
#include "server/native/variable_loading.h"
#include "server/results/constants.h"
#include "server/store/block_model.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// Reads an int array of which at most `cap` values are kept; the rest of the announced
// values are read and dropped so the stream stays in step. -1 for a negative count or a
// broken link; *count gets the values kept.
int receive_capped_int_array(int link, std::vector<int>* out, int cap, int* announced) {
  int n = 0;
  *announced = 0;
  if (ccrint(link, 1, &n) < 0) return -1;
  *announced = n;
  if (n < 0) return -1;
  out->clear();
  out->reserve(static_cast<size_t>(std::min(n, cap)));
  for (int i = 0; i < n; ++i) {
    int value = 0;
    if (ccrint(link, 1, &value) < 0) return -1;
    if (i < cap) out->push_back(value);
  }
  return 0;
}

// Loads every active variable again for the current time, in index order; the first
// failure ends it.
int reload_active_vars(const std::vector<int>& numbers) {
  const int last = std::min(Vsum.numvars, static_cast<int>(Vars.size()) - 1);
  for (int v = 1; v <= last; ++v) {
    FVAR* f = var_entry(v);
    if (f == nullptr || !f->defined || !f->active) continue;
    if (f->type == SCALAR || f->type == VECTOR || f->type == TENSOR) {
      if (has_compute_recipe(f->type, v)) continue;
      for (int number : numbers) {
        PVAR* pv = values_of(part_at(part_slot(number)), v);
        if (pv) pv->time = -1.0f;
      }
      if (act_fvar(v, 0) != 0) return -1;
    } else if (f->type == CONSTANT) {
      int r = 0;
      if (f->origin & ORIGIN_MODEL) r = load_constant(v, 0, 0, 0);
      else if (f->origin & ORIGIN_MEASURED) r = load_constant(v, 0, 1, 0);
      if (r != 0) return -1;
    }
  }
  return 1;
}

}  // namespace

void update_struct_parts() {
  const int link = client_connection;
  int n = 0;
  ccrint(link, 1, &n);
  std::vector<int> numbers;
  int announced = 0;
  bool ok = receive_capped_int_array(link, &numbers, MAXPART, &announced) == 0;
  const int taken = static_cast<int>(numbers.size());
  // Nine range values per announced part, kept for the parts taken.
  std::vector<int> r[9];
  for (auto& a : r) a.assign(static_cast<size_t>(taken), 0);
  if (ok) {
    for (int p = 0; p < announced; ++p) {
      int v[9] = {};
      int got = 0;
      if (ccriar(link, 1, v, 9, &got) < 0 || got != 9) ok = false;
      if (p < taken)
        for (int i = 0; i < 9; ++i) r[i][static_cast<size_t>(p)] = v[i];
    }
  }
  if (!ok) {
    ccsint(link, -1);
    return;
  }
  // The client sends minima and maxima 1-based: i min, i max, i step, j ..., k ...
  for (int p = 0; p < taken; ++p)
    for (int i : {0, 1, 3, 4, 6, 7}) r[i][static_cast<size_t>(p)] = block_plane_index(r[i][static_cast<size_t>(p)]);
  if (n != 0) search_time = -1.0f;

  int step = 0;
  float fraction = 0.0f;
  if (get_current_tstep(0, 0, &step, &fraction) == undef_step) {
    for (int number : numbers)
      if (PART* p = part_at(part_slot(number))) p->geom_changed = 1;
    ccsint(link, 1);
    return;
  }
  if (rebuild_block_parts(taken, numbers.data(), step, r[0].data(), r[1].data(), r[2].data(), r[3].data(), r[4].data(),
                          r[5].data(), r[6].data(), r[7].data(), r[8].data()) != 0) {
    ccsint(link, -1);
    return;
  }
  ccsint(link, reload_active_vars(numbers) < 0 ? -1 : 1);
}

}  // namespace varnix
