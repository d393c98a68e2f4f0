#include "server/store/unbuilt.h"

#include "server/store/var_pointers.h"
#include "server/core/archive.h"

namespace varnix {

int inpvar_free_part(int slot, int which) {
  // UNBUILT: drops the value records without inpvar_free, so their temporary iso files
  // are not deleted; it refuses (-1) a record that lists any.
  PART* p = part_at(slot);
  if (p == nullptr) return 1;
  if (which == 1) p = p->skin.get();
  if (p == nullptr) return 1;
  for (auto* set : {&p->va, &p->vb}) {
    for (auto& e : *set) {
      if (e && e->tmpisofiles && !e->tmpisofiles->empty()) return -1;
    }
  }
  for (auto* set : {&p->va, &p->vb}) {
    for (auto& e : *set) e.reset();
  }
  return 1;
}

int vars_free_var_values(int v) {
  // UNBUILT: drops the value records without inpvar_free, so their temporary iso files
  // are not deleted; it refuses (-1) a record that lists any.
  if (v < 0) return 1;
  const size_t i = static_cast<size_t>(v);
  for (int slot = 0; slot < part_count && slot < MAXPART; ++slot) {
    PART* p = part_at(slot);
    for (PART* r : {p, p ? p->skin.get() : nullptr}) {
      if (r == nullptr || i >= r->va.size() || !r->va[i]) continue;
      if (r->va[i]->tmpisofiles && !r->va[i]->tmpisofiles->empty()) return -1;
      r->va[i].reset();
    }
  }
  return 1;
}

int block_node_to_ijk(int, int, int* i, int* j, int* k) {
  // UNBUILT: there are no block parts, so no node lies in a block.
  *i = *j = *k = -1;
  return -1;
}

float part_min_volume_element_size(int, float) {
  // UNBUILT: there are no part records, so no volume element is found.
  return -1.0f;
}

int remove_group_boundaries(int, int*, int) {
  // UNBUILT: shared boundary removal is not built; nothing is removed.
  return 1;
}

static int float_hash_digit_count = 4;

void float_hash_digits(int* value, int mode) {
  // UNBUILT: the digit count is kept and clamped, but no float hash reads it yet.
  if (mode == 0) {
    *value = float_hash_digit_count;
  } else if (mode == 1) {
    int d = *value;
    if (d < 2) d = 2;
    if (d > 14) d = 14;
    float_hash_digit_count = d;
  }
}

void reset_bnd_list() {
  // UNBUILT: there is no boundary-name list yet.
}

int block_bkup(FILE* file, int mode) {
  // UNBUILT: writes and reads back only the version word of "block_data".
  return archive_placeholder_section(file, mode, "block_data");
}

int read_data(FILE* file, int mode) {
  // UNBUILT: writes and reads back only the version word of "read_data".
  return archive_placeholder_section(file, mode, "read_data");
}

}  // namespace varnix
