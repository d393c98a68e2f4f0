/*
 * Takes part slots for the solver readers and gives them back. A reader opens a slot, fills it and
 * finishes it, or drops the slots from its first one on after a failure. These steps share the
 * part table and the part-number tables.
 */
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
    // The number was taken before the slot, so a failed slot has to give it back.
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
  if (n < 1) return;
  // The running values stay in locals through the pass (the stores into the globals could
  // otherwise be taken to change the coordinates) and go back once at its end.
  float fz = first_z;
  int flat = model_is_2d;
  // The extents start afresh at node 1 in each call, while first_z and the planar flag carry over
  // from earlier calls.
  float e[6] = {x[1], x[1], y[1], y[1], z[1], z[1]};
  for (int i = 1; i <= n; ++i) {
    // 123456 marks that no z has been met. With z = 0, 0, 2 the first node sets fz to 0 and the
    // third clears flat.
    if (fz == 123456.0f) fz = z[i];
    else if (z[i] != fz) flat = 0;
    if (i == 1) continue;
    e[0] = std::min(e[0], x[i]);
    e[1] = std::max(e[1], x[i]);
    e[2] = std::min(e[2], y[i]);
    e[3] = std::max(e[3], y[i]);
    e[4] = std::min(e[4], z[i]);
    e[5] = std::max(e[5], z[i]);
  }
  first_z = fz;
  model_is_2d = flat;
  std::copy(e, e + 6, model_extents);
}

void finish_reader_part(int slot) {
  PART& p = *Parts[static_cast<size_t>(slot)];
  p.loaded = 1;
  classify_part_dimension(slot);
  p.geom_time = get_tspan_cur_step(0, 0);
}

// Stamps are compared exactly: coordinates stamped 3 are kept at 3 and replaced at 4.
bool part_takes_step_coordinates(const PART& p, float stamp) {
  return part_follows_time(p) && p.geom_time != stamp && p.periodic_info.instance == 0 &&
         p.part_type == part_type_code::MODEL;
}

}  // namespace varnix
