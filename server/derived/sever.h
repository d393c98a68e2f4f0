// The sever engine: cuts parts in two along a scalar node field held in the field
// variable and keeps one side as a new part. It severs parts by a clip tool ("clip" in
// sever mode), trims a plane clip to its finite parallelogram in place, and builds the
// iso-volumes of "isosolid". The routines the developed-surface seam cutter shares with
// it (side ordering, the edge fraction, the cut-edge list and its hash, new parts and
// their elements and nodes) are declared here with the interface it calls.
#pragma once

#include "server/derived/isonodes.h"
#include "server/store/element_types.h"

namespace varnix {

// Cut options: keep the front side, keep the back side, build an iso-volume.
inline constexpr int CUT_FRONT = 3;
inline constexpr int CUT_BACK = 4;
inline constexpr int CUT_ISO = 5;
// Cut kinds beyond the clip tool kinds: the in-place finite-plane trim and the three
// iso-volumes (above, below, between the values).
inline constexpr int CUT_KIND_IN_PLACE = 10;
inline constexpr int CUT_KIND_IN_PLACE_KEEP = 11;
inline constexpr int CUT_KIND_ISO_ABOVE = 12;
inline constexpr int CUT_KIND_ISO_BELOW = 13;
inline constexpr int CUT_KIND_ISO_BETWEEN = 14;
// The temporary slot of in-place and combined results.
inline constexpr int SEVER_TMP_SLOT = 5000;

// The engine's state: set by the entries and the driver, read and written by the element
// pass and the part building. Each entry resets what it relies on.
struct SeverState {
  int front_slot = -1, back_slot = -1;
  int front_counts[NUM_ELEMENT_TYPES] = {};
  int back_counts[NUM_ELEMENT_TYPES] = {};
  int front_nodes = 0, back_nodes = 0;
  int counting = 0;  // 1 in the counting pass, 0 in the filling pass
  int combined = 0;  // several parents make one iso-volume through slot 5000
  int second_iso_pass = 0;
  int needs_second_pass = 0;         // an element crossed both iso values
  int nsided = 0;                    // the current parent's n-sided polygons are cut
  int node_vars = 0, elem_vars = 0;  // the current parent carries active variables
  int front_seen = 0, back_seen = 0;
  // The new-node counter of the current parent: its nnode plus the new nodes so far; the
  // new nodes the last parent cut gave.
  int counter = 0;
  int new_nodes = 0;
  // The part being rebuilt had a border and feature lines (with these parameters).
  int kept_border = 0, kept_features = 0;
  int kept_feature_params[3] = {};
};
extern SeverState sever_state;

// ---- entries ----------------------------------------------------------------------------

// Severs each listed part by the tool (0 plane by three points, 3 cylinder, 4 cone,
// 5 sphere, 6 revolution by points, 7 revolution by a line part, 8 quadric) and keeps the
// side of cut option 3 (inside, the normal's side) or 4 as the part of that number.
// Failures go to the error block (error_state says which); a tool without a cut field
// is refused with error 9 and nothing is cut.
void clipper(const float p1[3], const float p2[3], const float p3[3], int cut_option, int count, const int* parts,
             int new_part, int tool, float radius, float half_angle, int profile_count, const float* profile_r,
             const float* profile_z, const float* coefs, int line_part);
// Trims the part of that number, in place, to the parallelogram p1, p2, p3, p1 + p3 - p2.
// The error number (9 for a degenerate plane).
int quad_cookie_cutter(int part, const float p1[3], const float p2[3], const float p3[3]);
// The iso-volume (cut option 5, kind 12, 13 or 14) of the parents' field into the part.
// The error number.
int iso_solid_cutter(int cut_option, int kind, int count, const int* parts, int new_part, int field_var,
                     float cut_values[2]);

// The normal (p2 - p1) x (p3 - p1) of a plane tool in double; its length.
double plane_tool_normal(const float p1[3], const float p2[3], const float p3[3], double n[3]);

// The cut fields, written into the field variable of each listed part (1, or -1).
int planar_cut_field(int count, const int* parts, const float a[3], const float b[3], const float c[3]);
int cyl_cut_field(int count, const int* parts, float radius, const float axis[3], const float origin[3]);
int sphere_cut_field(int count, const int* parts, float radius, const float centre[3]);
int cone_cut_field(int count, const int* parts, float half_angle, const float axis[3], const float apex[3]);
int general_cut_field(int count, const int* parts, const float coefs[10]);

// Walks the parents and builds the new part. The error number (0 on success).
int clip_solid(int cut_option, int kind, int count, const int* parts, int new_part, int field_var,
               const float cut_values[2]);

// The classification band of a part: 1000 float epsilons of four standard deviations of
// its field values (0 for fewer than two nodes).
void cut_field_range(int slot, float* tolerance, int field_var);

// ---- the element pass (sever_chop.cpp) ----------------------------------------------------

// Node classes of the classification.
inline constexpr int SIDE_BACK = 0;
inline constexpr int SIDE_ON = 1;
inline constexpr int SIDE_FRONT = 2;

// The sub-elements an element of each type is chopped into: count and node positions
// (bars 2, surfaces 3, volumes 4 per sub-element).
struct SubElementTable {
  int count;
  int corners;
  const int (*rows)[4];
};
const SubElementTable& sub_element_table(int type);

// One element pass over the parent in the slot, counting or filling as sever_state says.
// new_nodes: the counter of new nodes (counting pass: in, grown by the distinct cut edges;
// filling pass: in the parent's nnode, out nnode plus the new nodes). The error number.
int split_old_part_elems(int cut_option, int kind, int slot, int field_var, int* new_nodes, const float cut_values[2],
                         float tolerance);

// Forgets what the last counting pass decided of each element (a filling pass then
// classifies every element again).
void forget_element_decisions();

// Puts the two nodes of a crossed bar, or the three of a crossed triangle, in the order
// of its case: `cls` holds their classes and is rotated with them. The triangle's
// rotations are cyclic, so its ring keeps its direction; the result says whether the
// order had to be flipped (pieces then run the other way round).
void update_cut_side_state(int* nodes, int* cls);
int update_cut_side_state_tri(int* nodes, int* cls, int case_index);

// Fraction from a towards b of the point where the field of the part crosses x; within
// 1000 double epsilons of both ends the point is the higher-numbered end.
void edge_cut_fraction(int a, int b, float* fraction, int slot, int field_var, float x);
// Appends the cut edge (a, b, t) to the cut-edge list (the shared isonode list), growing
// it as needed. Its record number, or -1 when the list cannot grow.
int log_cut_edge(int a, int b, float fraction);
// The new node of edge (a, b) in the edge hash: 1 with *value set when it has one, else 0
// after entering it with *value; -1 when the hash cannot take it.
int lookup_cut_edge(int a, int b, int* value);
// Writes one element of `n` nodes into the new part in new_slot at index `index` of its
// type, with the parent element's values and, when keep_id, its id (-1 for pieces).
void store_new_elem(int parent_slot, int parent_type, int parent_elem, int keep_id, int new_slot, int new_type,
                    int index, int n, const int* nodes);
// Flags the particles of a particle part on the kept side; counts both sides.
void flag_particle_sides(int slot, int* front, int* back, int* flags, int field_var, const float cut_values[2],
                         int cut_option, int kind);
// Swaps the second and third node (and class) of a tetrahedron of the part whose signed
// volume (P3 - P0) . ((P1 - P0) x (P2 - P0)) is negative.
void orient_tetra(int slot, int* nodes, int* cls);

// ---- the new parts (sever_parts.cpp) ------------------------------------------------------

// Creates the edge hash (hash table 0, records of record_length ints). The error number.
int hash_set_i(int buckets, int record_length);
int init_both_part_and_elems(int cut_option, int kind, int parent_slot, int new_part);
int log_new_cut_part(int kind, int parent_slot, int* slot_out, const int* counts, int new_part);
int init_new_part_com_attr(int kind, int parent_slot, int new_slot, const int* counts);
int alloc_new_part(int slot);
int alloc_new_part_elems(int parent_slot, int new_slot, const int* counts);
int alloc_new_part_nodes(int parent_slot, int new_slot, int n);
int update_parts_nodals(int cut_option, int kind, int parent_slot, int count, int* flags, int field_var);
int add_new_part_nodals(int parent_slot, int new_slot, int count, int* flags);
void copy_old_node_to_cut_part(int parent_slot, int old_node, int new_slot, int new_node);
void add_interpolated_cut_node(int parent_slot, int record, int new_slot, int new_node);
int make_new_parts_copy_old(int cut_option, int kind, int parent_slot, int new_part, int field_var);
int append_part_to_combined(int tmp_slot, int combined_slot);
// The part type a cut of that kind gives (the parent's for in-place cuts).
int cut_part_type(int kind, int parent_type);

// The variables the routines above carry from the parent in the slot onto new nodes and
// elements (copy_old_node_to_cut_part, add_interpolated_cut_node, store_new_elem): a
// caller outside the engine's own passes (the seam cutter) names its parent first.
void sever_carry_from(int parent_slot);
void set_carried_elem_vars(int parent_slot);
void set_carried_node_vars(int parent_slot);

// Puts the engine back to its start state.
void sever_reset();

}  // namespace varnix
