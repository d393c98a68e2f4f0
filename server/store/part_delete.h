// The end of a part: deletion (everything the part owns is freed, the other subsystems
// forget it, and later parts move down one slot with every per-slot record) and reset
// (counts and flags cleared, arrays kept, so a rebuild in place reuses the memory).
#pragma once

namespace varnix {

struct PART;

// Handler of "delete": one int, the part number; no reply.
int delete_part_cmd();
// *slot gets the slot the number had (-1 when no part carries it; nothing else happens).
void delete_part(int number, int* slot);
// Frees the part in the slot and compacts the tables (nothing for an empty slot).
void free_part_arrays(int slot, int number);
// *slot gets the number's slot (-1 when none); the part and its skin are reset.
void reset_part(int number, int* slot);
// Frees everything a skin part owns (connectivity, coordinates, values and their
// capacities, neighbour maps, search record); nothing for a null skin. The caller drops
// the record and clears the owner's `skin` field.
void free_part_skin(int slot, PART* skin);
// which 0: the part in the slot and its Origs record; 1: the part's skin record.
void reset_part_record(int slot, int which);

}  // namespace varnix
