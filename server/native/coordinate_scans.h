// The passes a coordinate update makes over millions of values, written to keep up with
// the file read: the minimum and maximum of a row of floats, the copy of x, y, z records
// into three rows with their minima and maxima taken on the way, and the blend of two
// steps' values (rows or records).
#pragma once

#include "server/store/scratch_pool.h"

namespace varnix {

// Lowers *lo and raises *hi to the smallest and largest of v[0..n-1].
void row_min_max(const float* v, long n, float* lo, float* hi);
// The same over file words that are byte-reversed first (in place, v[0..n-1] left as
// floats), in one pass where the processor allows.
void reversed_row_min_max(float* v, long n, float* lo, float* hi);
// Copies k records into x[0..k-1], y[0..k-1], z[0..k-1] (rows may be null when store is
// false) and, with extents (x min, x max, y min, y max, z min, z max), widens them by the
// records.
void records_min_max(const gcoord_rec* c, long k, float* x, float* y, float* z, bool store, float* extents);
// out[i] = a * x[i] + b * y[i] for i < n, out being x, y or apart from both: each product
// rounded, then their sum (no fused step), the operands in that order, as the scalar
// expression rounds them.
void blend_values(float* out, const float* x, const float* y, long n, float a, float b);
// b[i] = e * b[i] + f * c[i] over the k records' 3k values.
void blend_records(gcoord_rec* b, const gcoord_rec* c, long k, float e, float f);

}  // namespace varnix
