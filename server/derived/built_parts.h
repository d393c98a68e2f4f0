// What the builders of parts made from other parts' pieces (extracted, subset and elevated
// parts) share: the slot of the part they build, its fresh header, which numbers a
// creating command may fill, the registration of its recipe, and the part element a
// border element comes from.
#pragma once

#include "server/derived/created_parts.h"
#include "server/store/part_table.h"

namespace varnix {

// The slot of the part carrying `number` (1..4999), or a new slot at the end of the table
// mapped to it (*fresh set). A full table prints "TRYING TO EXCEEDED MAXPART (%d)\n" and
// "==>Part allocation error\n", a slot that cannot be made the second line; -1 then.
int builder_part_slot(int number, bool* fresh);

// The header of a built part: its number and type, no file labels, unstructured, no
// search records, neighbour maps, border or feature lines, geometry time -1, and the
// dimension state 1 until the build classifies it.
void start_built_part(PART& p, int number, int part_type);

// True when a creating command may make or take over a part of `kind` under `number`:
// the number is 1..4999 and carries no part, or a part whose recipe is of that kind.
bool number_takes_kind(int number, int kind);

// Registers the part now carrying `number` (built 1 when the command made it) through the
// store's hook, with the parents and the part's own number in iparam[0]; its recipe, or
// nullptr when it could not be registered.
created_part_recipe* register_built_part(int number, int built, int kind, const int* parents, int parent_count,
                                         const int* iparam, int iparam_count);

// The element of the part that border element `running` (its position over all border
// types in order) comes from; a side of a partly blanked block cell names that cell. 1,
// or -1 when the border has no such element.
int border_parent_element(const PART* p, int running, int* type, int* elem);

}  // namespace varnix
