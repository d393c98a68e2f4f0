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

// Maps the vectors of variable v on developed surface part `slot` back onto its plane
// (source part, projection kind and axes from its recipe).
// UNBUILT: developed surfaces are not built; reports error 14 and returns 14.
int mapv_rev2plane(int v, int slot, int source_slot, int projection, const float* axes);

// The sever engine's clip: cuts each listed part by the tool (P1, P2, P3, radius,
// half-angle, profile, quadric coefficients, profile line part) and keeps the side of cut
// option 3 or 4 as the new part of that number. UNBUILT: the sever engine is not built;
// reports error 14 and makes no part.
void clipper(const float p1[3], const float p2[3], const float p3[3], int cut_option, int count, const int* parts,
             int new_part, int tool, float radius, float half_angle, int profile_count, const float* profile_r,
             const float* profile_z, const float* coefs, int line_part);
// Trims the part of that number, in place, to the parallelogram p1, p2, p3, p1 + p3 - p2.
// The error number. UNBUILT: the sever engine is not built; reports error 14, trims
// nothing and returns 14.
int quad_cookie_cutter(int part, const float p1[3], const float p2[3], const float p3[3]);
// The iso-volume cut of the parents into the part (cut option 5, volume kind, the two
// values). UNBUILT: the sever engine is not built; reports error 14, builds nothing and
// returns 14.
int iso_solid_cutter(int cut_option, int kind, int count, const int* parts, int number, int field_var,
                     float cut_values[2]);

// Develops the surface of the parent part into the plane as part `number` (projection,
// seam option, two settings, axis point P1, axis P2, seam direction P3). UNBUILT:
// developed surfaces are not built; reports error 14, builds nothing and returns 14.
int dev_surf_part(int parent, int number, int projection, int seam, float a, float b, const float p1[3],
                  const float p2[3], const float p3[3]);

}  // namespace varnix
