// Derived-part names that the server core already calls while the derived-part
// builders that own them are not built yet. Each entry says what it does not do yet.
#pragma once

namespace varnix {

// Resets and frees the global isosurface lists.
void iso_reset();
// Deletes the temporary iso files of every variable of the part in the slot.
void delete_isofiles_all_vars(int slot);

}  // namespace varnix
