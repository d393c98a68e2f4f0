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

// The clip surface of a recipe's words (parents, part, tool, tool flag, counts a and b,
// P1, P2, P3, radius, profile count and lists, half-angle, quadric coefficients, profile
// line part, realtime flag, variable on show). UNBUILT: no clip is built yet; reports
// error 14, builds nothing and returns -1.
int clip_part(int count, const int* parents, int number, int tool, int tool_flag, int count_a, int count_b,
              const float p1[3], const float p2[3], const float p3[3], float radius, int profile_count,
              const float* profile_r, const float* profile_z, float half_angle, const float* coefs, int line_part,
              int realtime, int variable);
// The line clip "Clip_line" of n samples from p1 to p2. UNBUILT: builds nothing; reports
// error 14 and returns -1.
int build_line_clip_part(int count, const int* parents, int number, int samples, const float p1[3],
                         const float p2[3], int realtime, int variable);
// The frame of the finite plane p1, p2, p3 and the extent of its parallelogram.
// UNBUILT: no plane frame is computed; reports error 14 and returns -1 (outputs zero).
int plane_frame_matrix(const float p1[3], const float p2[3], const float p3[3], float* xmin, float* xmax, float* ymin,
                       float* ymax, float m[4][4]);
// Maps n points into the plane frame in place: 0 when their extent overlaps the plane's,
// 1 when it lies outside. UNBUILT: maps nothing and returns -1, so no point is kept.
int transform_points_to_plane(int n, float (*points)[3], float xmin, float xmax, float ymin, float ymax,
                              const float m[4][4]);
// The iso-volume cut of the parents into the part (cut option 5, volume kind, the two
// values). UNBUILT: the sever engine is not built; reports error 14, builds nothing and
// returns 14.
int iso_solid_cutter(int cut_option, int kind, int count, const int* parts, int number, int field_var,
                     float cut_values[2]);

}  // namespace varnix
