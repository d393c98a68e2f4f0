// The per-part switch of time updates: `active_parts`, by part number, says whether a
// part follows the results update to a new time (1) or keeps the geometry it has (0).
#pragma once

#include "server/store/part_table.h"

namespace varnix {

// By part number (not slot); every entry 1 after set_all_parts_active, and afterwards
// changed only by "active part". Creating or deleting a part leaves it alone, so a
// number that is reused keeps its last setting.
extern int active_parts[MAXPART];

// Makes every part number take part in time updates (connection set-up).
void set_all_parts_active();
// 1 when the number carries a part and that part takes part in time updates.
int part_is_active(int number);
// Whether the part in a record takes part in time updates (its number's entry; a record
// whose number is outside the table does not).
bool part_follows_time(const PART& p);

}  // namespace varnix
