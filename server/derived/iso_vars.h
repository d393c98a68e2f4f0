// Variables on isosurfaces and field clips: the active variables carried from a source
// part onto the isonodes (interpolated along their edges) and polygons (copied from their
// parent elements) the engine has just appended; and FUNIT3, the one rule by which the
// derived parts make vectors unit length.
#pragma once

namespace varnix {

// Carries the n variables of the list from the source part onto what iso_generate
// appended for it to the new part: node entries after the new part's Origs node count,
// element entries after its Origs n-sided, bar2 and tria3 counts. The iso field's own
// variable (source_var) takes the iso value exactly; a vector source_var's element values
// are its parents' directions at length iso. rect and frame are the finite plane's
// (finite set, realtime only). 0, or the error number.
int update_isovars(int realtime, int finite, int src_slot, int new_slot, int n, const int* list, const float rect[4],
                   int source_var, float iso, const float frame[4][4]);

// Divides v by its length; a length at most the float machine epsilon prints the
// "Normalizing by 0 vector" warning with the name and gives (0, 0, 0); after dividing,
// components at most the epsilon in magnitude become 0.
void FUNIT3(float v[3], const char* name);

}  // namespace varnix
