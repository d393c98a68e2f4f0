/*
 * Keeps one time-update switch per part number and answers queries by number, which also need an
 * occupied slot, or by record, which need only a valid number.
 */
#include "server/store/active_parts.h"

#include <algorithm>

namespace varnix {

int active_parts[MAXPART];

void set_all_parts_active() { std::fill(std::begin(active_parts), std::end(active_parts), 1); }

int part_is_active(int number) {
  if (number < 0 || number >= MAXPART || part_slot(number) < 0) return 0;
  return active_parts[number] != 0 ? 1 : 0;
}

bool part_follows_time(const PART& p) {
  return p.gui_part_num >= 0 && p.gui_part_num < MAXPART && active_parts[p.gui_part_num] != 0;
}

}  // namespace varnix
