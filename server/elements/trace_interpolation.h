// Values at a located trace point: the listed scalars and vectors and the driving vector,
// at one time level, blended between the two levels of a time frame, or on the wedge
// cells of a skin part; and the orientation (ribbon) vectors of a run of trace points.
// Nothing here allocates or reports; a location of -1 leaves the outputs as they were.
#pragma once

#include "server/store/pvar.h"

namespace varnix {

// The outputs of the variable interpolations: per listed scalar an array of floats, per
// listed vector an array of three-float records, both indexed by the trace point; entry
// `point` of each is written.
struct TraceValueLists {
  int nscalars = 0;
  const int* scalars = nullptr;
  float* const* scalar_out = nullptr;
  int nvectors = 0;
  const int* vectors = nullptr;
  VEC3* const* vector_out = nullptr;
};

void trace_interp_vars(int s, int e, int t, int point, const double* w, const TraceValueLists& lists);
void trace_interp_vars_transient(int s0, int e0, int t0, const double* w0, float time0, int s1, int e1, int t1,
                                 float time1, const double* w1, float time, int point, const TraceValueLists& lists,
                                 int located0, int located1);
// e, t: a cell of the skin part of part s.
void trace_interp_vars_skin(int s, int e, int t, int point, const double* w, const TraceValueLists& lists);

// out_k = f2 * value_k * c_k * f1 of vector variable v at the point.
void vector_at_point(int s, int e, int t, int v, float* out, const double* w, float cx, float cy, float cz, float f1,
                     float f2);
void vector_at_point_time(int s0, int e0, int t0, const double* w0, float time0, int s1, int e1, int t1,
                          const double* w1, float time1, int v, float* out, float time, float cx, float cy, float cz,
                          float f1, float f2);
void vector_at_point_skin(int s, int e, int t, int v, float* out, const double* w, float cx, float cy, float cz,
                          float f1, float f2);

// Orientation vectors rot[0..n-1] (three floats each) of n trace points whose velocities
// are velocity[first..first+n-1] and accumulated rotation angles angle[0..n-1]. fresh 0
// continues from the vector the caller left in rot[0]. 1; -1 when the first velocity is
// zero (every vector then zero).
int trace_orient_vectors(int n, float (*rot)[3], const float* angle, const float (*velocity)[3], int fresh, float sign,
                         int first);

}  // namespace varnix
