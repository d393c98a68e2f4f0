// The scalar fields of the clip tools: a plane, a cylinder, a sphere, a cone and a general
// quadric each write into the field variable of every clipped part a node field whose zero
// level set is the tool (positive inside the cylinder, sphere and cone, and on the side of
// the plane's normal). Each part slot caches in `part_settings` what its field was built
// from; a tool that differs only by an offset (the plane moved along its normal, another
// radius or angle) keeps the field and gives the part an iso value instead.
#pragma once

namespace varnix {

// `field_kind` codes of the clip fields in part_settings.iso_field_kind.
inline constexpr int FIELD_KIND_PLANE = 4;
inline constexpr int FIELD_KIND_CYLINDER = 5;
inline constexpr int FIELD_KIND_CONE = 6;
inline constexpr int FIELD_KIND_SPHERE = 7;
inline constexpr int FIELD_KIND_REVOLUTION = 8;       // profile given by points
inline constexpr int FIELD_KIND_REVOLUTION_LINE = 9;  // profile given by a line part
inline constexpr int FIELD_KIND_QUADRIC = 10;

// Slots of part_settings.iso_field_tool_param a clip field keeps: plane: the dominant raw
// normal component, its index (1, 2, 3) and the normalisation factor; cylinder and cone:
// the axis as received. Then the plane's D, the radius or the angle; then the plane's
// unit normal, the axis point, the centre or the apex.
inline constexpr int FIELD_PARAM_AXIS = 3;
inline constexpr int FIELD_PARAM_DOMINANT = 3;
inline constexpr int FIELD_PARAM_INDEX = 4;
inline constexpr int FIELD_PARAM_FACTOR = 5;
inline constexpr int FIELD_PARAM_SIZE = 9;
inline constexpr int FIELD_PARAM_POINT = 10;

// Each takes the parts by number (numbers that name no part are skipped) and the per-part
// iso values (one per listed part, zero on entry; a reused field sets its part's). The
// rebuild flag rebuilds every part's field. 1, or -1 when the field variable cannot be had
// on a part (error 1; the parts after it are left as they were).
int planar_clip_field(int count, const int* parts, const float p1[3], const float p2[3], const float p3[3],
                      float* iso_values, int kind, int rebuild);
int cyl_clip_field(int count, const int* parts, float radius, const float axis[3], const float point[3],
                   float* iso_values, int kind, int rebuild);
int sphere_clip_field(int count, const int* parts, float radius, const float centre[3], float* iso_values, int kind,
                      int rebuild);
int cone_clip_field(int count, const int* parts, float half_angle, const float axis[3], const float apex[3],
                    float* iso_values, int kind, int rebuild);
// c0 x^2 + c1 y^2 + c2 z^2 + c3 xy + c4 yz + c5 xz + c6 x + c7 y + c8 z - c9; never reused.
int general_clip_field(int count, const int* parts, const float coefs[10], int rebuild);

// The plane field A x + B y + C z + D at nodes 1..nodes1-1 of the part in the slot into
// `values`, divided by its largest magnitude (the factor, out; 1 for a part whose nodes
// all lie on the plane); magnitudes below the float epsilon become 0.
void normalize_planar_field(double a, double b, double c, double d, int nodes1, int slot, float* values, float* factor);

// The field variable's node values on the part in the slot, allocated for a new field
// (zeroed when asked), with everything cut from its old values forgotten; nullptr after
// the error block of `fn` with `message` (error 1).
float* new_clip_field(int slot, const char* fn, const char* message, int zero);

// |a - b| within the float epsilon of the larger magnitude.
bool clip_values_close(double a, double b);

}  // namespace varnix
