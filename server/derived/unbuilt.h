// Derived-part names that the server core already calls while the derived-part
// builders that own them are not built yet. Each entry says what it does not do yet.
#pragma once


namespace varnix {

// Maps the vectors of variable v on developed surface part `slot` back onto its plane
// (source part, projection kind and axes from its recipe).
// UNBUILT: developed surfaces are not built; reports error 14 and returns 14.
int mapv_rev2plane(int v, int slot, int source_slot, int projection, const float* axes);

}  // namespace varnix
