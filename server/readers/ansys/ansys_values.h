// Values of the ANSYS variables for one result set, into the model-wide node arrays the front
// end hands out (1-based by model node index): DOF scalars and vectors through the nodal
// equivalence table, vectors turned out of the nodes' rotated frames, element results
// (stresses, strains, contact values) averaged from the elements to their nodes; a
// fractional step blends two sets. Also the value at one node for one set, for queries.
#pragma once

namespace varnix {

inline constexpr int ANSYS_SUM_VALUES = 200;  // values of one element's records that are summed

// code: a DOF scalar index (below 64) or an element-result code (100 + 10 c + i). values:
// num_global_nodes + 1 floats. 0; 1 when memory fails; 7 when the set's nodal solution is
// shorter than its DOFs and nodes need.
int readansys_scal(int code, float* values, char* title, int step, float fraction);
// code 0 displacement, 1 acceleration, 2 velocity, 3 rotation. values: 3 floats per model
// node. 0, error_state when the blend array cannot be had, or 7 as above.
int readansys_vect(int code, float* values, char* title, int step, float fraction);
// Variable v at model node `node` for result set `set`: a scalar, or for a vector its length
// for the direction (0, 0, 0), else its component along the direction.
float readansys_query_value(int node, int v, float dx, float dy, float dz, int set);

// The set's nodal solution record (in Dpvect): its count, 0 when absent, -1 unreadable.
int ansys_nodal_solution(int set);
// The set's element solution index (in Ivect): its count, 0 when absent, -1 unreadable.
int ansys_element_solution_index(int set);
// The element's record of a kind (in Dpvect) through its pointer record at element_position:
// the value count, 0 when the element or the kind has none.
int ansys_element_result_record(int kind, int element_position, int set);
// The same for the query path, through the cached element solution index of the set.
int ansys_query_element_record(int set, int kind, int element);
// One component of a stress node's values at sum[offset] (two-layer classes: the other
// layer side_offset further on, taken with "abaqus shell side"). With derive, the principal
// values (components 6-8), the intensity (9) and the equivalent value (10) come from the six
// tensor components, as below release 5.39, where the file holds only those.
float ansys_stress_component(const float* sum, int offset, int component, int side_offset, int cls, int contact,
                             bool derive);
// Mid-side nodes of an n-node element get the mean of their two corners' values.
void ansys_midside_average(int n, float* values, const int* slots, const float* corners, int* counts);
// The rotation of a node's frame from its angles (degrees): 1 when it rotates.
int ansys_nodal_rotation(int angle_count, const double* angles, double m[3][3], int* rotated);

// Forgets the caches of element records and solution indexes (a new file, or a restore).
void ansys_values_forget();
void ansys_values_reset();

}  // namespace varnix
