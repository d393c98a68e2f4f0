// What the queries put on point location: the order that lets volume parts win over
// surfaces, the locate-and-evaluate service of many points with its remembered location,
// and the value report (the rows of values the information commands send per requested
// variable). The interpolation inside an element itself is the element layer's.
#pragma once

#include <array>

#include "server/elements/element_kernels.h"
#include "server/elements/interpolation.h"

namespace varnix {

// A remembered point location: one per command or builder that locates many points.
struct query_location {
  int slot = -1;
  int type = -1;
  int element = -1;
  double w[MAX_ELEMENT_NODES + 1] = {};
  int found = 0;
};

// The value report: up to 10 rows per variable, one column per requested variable.
inline constexpr int VALUE_REPORT_ROWS = 10;
inline constexpr int VALUE_REPORT_COLUMNS = 300;
struct ValueReport {
  int counts[VALUE_REPORT_COLUMNS] = {};
  float rows[VALUE_REPORT_ROWS][VALUE_REPORT_COLUMNS] = {};
};

// Moves the volume parts (dimension state 0) of the slot list to its front, each group in
// its given order.
void put_3D_parts_first(int count, int* slots);

// The rebuild of the listed parts' search records that every locating command makes
// before a fresh search: by force when the geometry's time moved under changing geometry
// (or for the first search of fixed geometry), else only the missing ones.
void prepare_search_records(int count, const int* slots);

// One request of query_values_at_points.
struct PointQuery {
  int nscalars = 0;
  const int* scalars = nullptr;
  int nvectors = 0;
  const int* vectors = nullptr;
  float direction[3] = {0, 0, 0};
  int ntensors = 0;
  const int* tensors = nullptr;
  float tensor_weights[6] = {0, 0, 0, 0, 0, 0};
};

// Locates the point among the parts of the given numbers (a fresh search when force is set
// or nothing is remembered, else a walk from the remembered element when walk is set or the
// geometry changes, else the remembered element as it is) and evaluates the request there.
// 1 when located, with one value per requested variable and the part's number; 0 with
// every value `undef_value`. The records receive the interpolation outputs.
int query_values_at_points(const float point[3], const PointQuery& q, float* scalar_values, float* vector_values,
                           float* tensor_values, ScalarRecord* scalar_records, VectorRecord* vector_records,
                           TensorRecord* tensor_records, int force, int walk, int nparts, const int* part_numbers,
                           int* part_number_out);

// A run of points for query_values_at_many_points: count points of three floats; point i
// is located among nparts part numbers from part_numbers + i * part_stride (a stride of 0:
// one list for all); search_each 1 searches every point afresh, 0 the first one only, the
// others walking from the point before.
struct PointRun {
  int count = 0;
  const float* points = nullptr;
  int nparts = 0;
  const int* part_numbers = nullptr;
  int part_stride = 0;
  int search_each = 0;
};

// query_values_at_points (walk set) over the run's points in order: point i's values at
// scalar_values[i * q.nscalars + k] (vector_values and tensor_values alike) and its part
// number in part_numbers_out[i] when that is given (0 where the point lies in no element).
// A long run is spread over the worker pool; the values and the location it leaves
// remembered are those of the calls one after the other. The number of points located.
int query_values_at_many_points(const PointRun& run, const PointQuery& q, float* scalar_values, float* vector_values,
                                float* tensor_values, int* part_numbers_out);

// The value report of the listed variables (at most VALUE_REPORT_COLUMNS) at a located
// point, at one node, or at one element. A variable of -1, one the part does not carry or
// one of the other location gets count 0.
void point_var_values(int slot, int element, int type, const double* w, int flags, int nvars, const int* vars,
                      ValueReport* report);
void node_var_values(int slot, int node, int nvars, const int* vars, ValueReport* report);
void elem_var_values(int slot, int element, int type, int nvars, const int* vars, ValueReport* report);

// The location of query_values_at_points forgotten, and the search records due for a
// rebuild.
void point_location_reset();

}  // namespace varnix
