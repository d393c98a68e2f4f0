// Derived-part names that the server core already calls while the derived-part
// builders that own them are not built yet. Each entry says what it does not do yet.
#pragma once


namespace varnix {

// Resets and frees the global isosurface lists.
void iso_reset();
// Deletes the temporary iso files of every variable of the part in the slot.
void delete_isofiles_all_vars(int slot);
// Deletes the temporary iso files of variable v on the part in the slot.
// UNBUILT: no isosurface builder writes temporary iso files yet, so there are none.
void delete_isofiles_var(int slot, int v);
// Forgets the cached iso part when it is the part in the slot and deletes the part's
// temporary iso files. UNBUILT: there is no cached iso part and there are no iso files.
void delete_part_isofiles(int slot);
// The periodic frame that lists the part number, or -1.
// UNBUILT: no periodic frames exist yet, so no frame lists a part (-1).
int pframe_find_part(int number);
// Removes the part number from the frame. UNBUILT: there are no frames to change.
void pframe_remove_part(int frame, int number);

// Maps the vectors of variable v on developed surface part `slot` back onto its plane
// (source part, projection kind and axes from its recipe).
// UNBUILT: developed surfaces are not built; reports error 14 and returns 14.
int mapv_rev2plane(int v, int slot, int source_slot, int projection, const float* axes);

// The time of the values the clip and iso builders last used.
// UNBUILT: no clip or iso builder sets it yet; it keeps its start value -99.0.
extern float last_clip_time;

}  // namespace varnix
