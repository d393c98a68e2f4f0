// Derived-part names that the server core already calls while the derived-part
// builders that own them are not built yet. Each entry says what it does not do yet.
#pragma once


namespace varnix {

// The periodic frame that lists the part number, or -1.
// UNBUILT: the "periodicity" command is not built, so only an archive restore fills the
// frame table (periodic_frames.h); it is not searched yet and no frame is found (-1).
int pframe_find_part(int number);
// Removes the part number from the frame. UNBUILT: frames are not changed yet.
void pframe_remove_part(int frame, int number);

}  // namespace varnix
