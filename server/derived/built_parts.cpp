/*
 * Common steps for commands that build a part: check the number, find or append its slot, reset
 * its header, record its recipe. Registration looks the number up in the part table, so the slot
 * must be mapped before it. The part table and its number map are the shared state.
 */
#include "server/derived/built_parts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "server/store/borders.h"
#include "server/store/store_hooks.h"

namespace varnix {

int builder_part_slot(int number, bool* fresh) {
  *fresh = false;
  if (number < 1 || number > MAX_PART_NUMBER) return -1;
  const int slot = part_slot(number);
  // A reused slot comes back as it was; the caller still has to reset its header.
  if (slot >= 0) return slot;
  if (part_count >= MAXPART) {
    std::printf("TRYING TO EXCEEDED MAXPART (%d)\n", MAXPART);
    std::printf("==>Part allocation error\n");
    return -1;
  }
  if (parts_alloc(part_count) < 0) {
    std::printf("==>Part allocation error\n");
    return -1;
  }
  // The map and the count change only after the allocation succeeded. With part_count 7 the new
  // part gets slot 7 and the count becomes 8.
  part_slot_map[number] = part_count;
  *fresh = true;
  return part_count++;
}

// Node and element counts, coordinates and values are not touched, so a reused slot keeps the
// earlier ones until the builder replaces them.
void start_built_part(PART& p, int number, int part_type) {
  p.gui_part_num = number;
  p.part_type = part_type;
  p.file_lab_num = 0;
  p.file_seq_num = 0;
  p.from_block = 0;
  p.nsided_as_polygons = 0;
  p.structured_kind = 0;
  p.srchg.reset();
  p.srchg2.reset();
  p.elem_maps_built = 0;
  p.nsided_maps_built = 0;
  p.num_border_nodes = 0;
  p.num_feature_nodes = 0;
  std::fill(std::begin(p.num_border_elems), std::end(p.num_border_elems), 0);
  std::fill(std::begin(p.num_feature_elems), std::end(p.num_feature_elems), 0);
  p.geom_time = -1.0f;
  p.dimension_state = 1;
}

bool number_takes_kind(int number, int kind) {
  if (number < 1 || number > MAX_PART_NUMBER) return false;
  if (part_slot(number) < 0) return true;
  const created_part_recipe* r = created_part_recipe_of(number);
  // A part without a recipe is refused.
  return r != nullptr && r->kind == kind;
}

created_part_recipe* register_built_part(int number, int built, int kind, const int* parents, int parent_count,
                                         const int* iparam, int iparam_count) {
  if (part_slot(number) < 0 || store_hooks.record_created_part == nullptr ||
      store_hooks.record_created_part(number, built, kind, parents, parent_count, iparam, iparam_count) < 0)
    return nullptr;
  return created_part_recipe_of(number);
}

int border_parent_element(const PART* p, int running, int* type, int* elem) {
  if (get_border_parent(p, running, type, elem) < 0) return -1;
  // Only the type is replaced; the element number stays as get_border_parent gave it. The range
  // check follows, so it covers the substituted type too.
  if (*type >= BLANKED_SIDE_CODE) *type = p->cell_type;
  return *type >= 0 && *type < NUM_ELEMENT_TYPES ? 1 : -1;
}

}  // namespace varnix
