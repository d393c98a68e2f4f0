#include "server/readers/reader_parts.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "server/native/file_parts.h"
#include "server/readers/used_nodes.h"
#include "server/store/active_parts.h"
#include "server/store/classification.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"

namespace varnix {

int open_reader_part(int slot, int wanted, int file_label, const char* description, int* number) {
  *number = wanted;
  if (alloc_part_number(number) < 0) return -1;
  if (parts_alloc(slot) < 0) {
    used_part_numbers[*number] = -1;
    return -1;
  }
  start_model_part(slot, *number, file_label, description, sizeof(PART::description));
  return 0;
}

void drop_reader_parts_from(int first) {
  for (int s = part_count - 1; s >= first; --s) {
    PART* p = part_at(s);
    if (p != nullptr && p->gui_part_num >= 1 && p->gui_part_num < MAXPART) {
      part_slot_map[p->gui_part_num] = -1;
      used_part_numbers[p->gui_part_num] = -1;
    }
    part_free(s);
  }
  part_count = first;
  file_part_count = 0;
}

void note_model_nodes(const float* x, const float* y, const float* z, int n) {
  for (int i = 1; i <= n; ++i) {
    if (first_z == 123456.0f) first_z = z[i];
    else if (z[i] != first_z) model_is_2d = 0;
    if (i == 1) {
      model_extents[0] = model_extents[1] = x[i];
      model_extents[2] = model_extents[3] = y[i];
      model_extents[4] = model_extents[5] = z[i];
      continue;
    }
    model_extents[0] = std::min(model_extents[0], x[i]);
    model_extents[1] = std::max(model_extents[1], x[i]);
    model_extents[2] = std::min(model_extents[2], y[i]);
    model_extents[3] = std::max(model_extents[3], y[i]);
    model_extents[4] = std::min(model_extents[4], z[i]);
    model_extents[5] = std::max(model_extents[5], z[i]);
  }
}

void finish_reader_part(int slot) {
  PART& p = *Parts[static_cast<size_t>(slot)];
  p.loaded = 1;
  classify_part_dimension(slot);
  p.geom_time = get_tspan_cur_step(0, 0);
}

bool part_takes_step_coordinates(const PART& p, float stamp) {
  return part_follows_time(p) && p.geom_time != stamp && p.periodic_info.instance == 0 &&
         p.part_type == part_type_code::MODEL;
}

}  // namespace varnix
