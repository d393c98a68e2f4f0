// Developed surfaces: a surface part that turns about an axis, cut open along a seam and
// laid flat ("devsurf", part type 19). The command and its build pipeline, the local axes
// and the seam angle, the planar mapping of nodes and node vectors, the undeveloped data
// the part keeps (and the profile data of an a-line part), and the seam cutter.
#pragma once

#include <array>
#include <vector>

namespace varnix {

struct PART;
struct created_part_recipe;

// ---- the build (developed_surfaces.cpp) ---------------------------------------------------

// Projection types: which planar coordinates a development makes.
inline constexpr int DEV_PROJECTION_M_THETA = 3;

// The module minima of the last build, read by the planar mapping.
extern float dev_r_min, dev_theta_min, dev_z_min;
// The parent nodes on the axis found by the last build, in node order.
extern std::vector<int> axis_nodes;

// The recipe words of a developed surface: the projection word (its low 16 bits are the
// projection), the a-line part and the module minima of the first build (iparam 0-4;
// iparam 5-6 are kept 0), the two factors (fparam 0-1; fparam 2-4 are kept 0) and the
// origin, axis and seam triples (points 0-8).
struct DevelopedRecipe {
  int projection_word = 0;        // iparam[0]
  int aline = 0;                  // iparam[1]
  std::array<int, 3> minima{};    // iparam 2-4: r, theta and z, as ints
  float xfactor = 0.0f;           // fparam[0]
  float yfactor = 0.0f;           // fparam[1]
  std::array<float, 3> origin{};  // points 0-2
  std::array<float, 3> axis{};    // points 3-5
  std::array<float, 3> seam{};    // points 6-8
};
void pack_developed_surface(const DevelopedRecipe& d, created_part_recipe* r);
DevelopedRecipe unpack_developed_surface(const created_part_recipe& r);

// "devsurf".
void dev_surf_comm();
// Builds the developed surface `number` of `parent` (both part numbers) and sets its header.
// Takes exactly the words of the part's recipe, so the recompute engine replays it: parent
// list entry, own number, words 5, 4, 14, 15 and the triples at 21, 24 and 27. axis and
// seam are normalised in place. 1, or -1.
int dev_surf_part(int parent, int number, int aline, int projection, float xfactor, float yfactor, float origin[3],
                  float axis[3], float seam[3]);
int build_dev_surf(int parent, int number, int aline, int projection, float xfactor, float yfactor, float origin[3],
                   float axis[3], float seam[3]);
// Normalises seam and axis in place and makes y_axis = axis x seam. -1 when they are collinear.
int orthogonalize_axes(float seam[3], float y_axis[3], float axis[3], int check);
int build_seam_scalar(int parent_kind, int projection, int parent_slot, int aline_slot, float* seam_value, float* R,
                      const float origin[3], const float x_axis[3], const float y_axis[3], const float z_axis[3],
                      int* axis_count, std::vector<int>* axis_list);
// General quadric clips are not developed: a NOTE and -1.
int dev_gen_quadric(int parent, int projection, float R, const float origin[3], const float seam[3],
                    const float axis[3]);

// ---- the planar mapping -------------------------------------------------------------------

extern int aseg_by_radius;

int map_dev_coords(int parent_slot, int dev_slot, int aline_slot, int parent_kind, int projection, float f1, float f2,
                   float R, const float origin[3], const float x_axis[3], const float y_axis[3], const float B[3],
                   int new_count, const int* new_list, int dup_count, const int* dup_list, int pole_count,
                   const int* pole_list, const int* pole_corres);
int mapc_rtz2plane(int projection, int node, int slot, float f1, float f2, float m, float r, float theta, float z,
                   float R);
// Maps the node values of vector v on the developed part in place. The error number.
int mapv_rev2plane(int v, int slot, int aline_slot, int projection, const float origin[3], const float B[3]);
// The same for the imaginary values (imag 1) of a complex vector.
int mapv_rev2plane_side(int v, int slot, int aline_slot, int projection, const float origin[3], const float B[3],
                        int imag);
// The store's hook after vector v was loaded on developed part `slot`: the part's recipe
// gives the a-line, projection, origin and axis; the a-line data are rebuilt for the
// {M,Theta} projection first. 0, or the error number.
int map_loaded_developed_vector(int v, int slot, int imag);
int get_aseg_indices(int aline_slot, float r, float z, int* a, int* b);
float aline_m_at(int aline_slot, int a, int b, float r, float z);
void aline_point_at(int aline_slot, int a, int b, float r, float z, float out[3]);
float aline_theta_at(int aline_slot, int a, int b, float r, float z, const float P[3], const float F[3],
                     const float B[3]);

// ---- the undeveloped data (undeveloped_data.cpp) -----------------------------------------------

// Chain position p (1..n) of the prepared a-line: its node.
extern std::vector<int> Aseg_indx;
struct AlineRun {
  int first, last;
};
extern std::vector<AlineRun> aline_flat_runs;

int store_undev_coords(int slot);
int store_undev_vertex(int slot, int count, int* poles, int* corres);
int store_undev_snorms(int slot);
int store_aline_coords(int aline_slot, const float origin[3], const float axis[3]);
int store_aline_dirvec(int aline_slot);
int elem_undev_normal(int slot, int type, int elem, int unused, float normal[3]);
int nsided_undev_normal(int slot, int type, int elem, float normal[3]);

// ---- the seam cutter (seam_cutter.cpp) ----------------------------------------------------

// The module lists of the last cut.
extern std::vector<int> New_nodes, Dup_nodes, Dup_corres_nodes, Polar_nodes, Polar_corres_nodes;

// 1 cut made, -2 nothing to cut, -1 failure.
int clip_dev_seam(int parent, int number, int axis_count, const int* axis_list, int* new_count, int** new_list,
                  int* dup_count, int** dup_list, int* pole_count, int** pole_list, int** pole_corres, float seam_value,
                  float* tolerance);
int clip_part_seam(int parent_slot, int number, int field_var, float seam_value, float* tolerance);
int split_dev_seam(int parent_slot, int new_slot, int* counter, int field_var, float seam_value, float tol);
int get_polar_node_via_its_corres_node(int node);

// Puts the developed-surface module back to its start state.
void developed_surfaces_reset();

}  // namespace varnix
