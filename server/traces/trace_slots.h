// The trace slots that collect trace points before they reach the client, the scratch
// arrays the trace drivers share, and the records of the trace stream. One thread: a
// slot belongs to the emitter being traced until its trailer is sent.
#pragma once

#include <array>
#include <vector>

#include "server/elements/trace_interpolation.h"
#include "server/store/pvar.h"

namespace varnix {

inline constexpr int TRACE_SLOT_COUNT = 128;
// Buffers grow in steps of this many points; integrators hand over at most one less.
inline constexpr int TRACE_CHUNK = 512;

// The points an integrator holds before it hands them on: coordinates, orientation
// vectors, accumulated rotation and time.
struct TraceChunk {
  float P[TRACE_CHUNK][3];
  float Rot[TRACE_CHUNK][3];
  float R[TRACE_CHUNK];
  float T[TRACE_CHUNK];

  // Point n + 1 after a step from point n: moved by d, turned by dr, at time t, with no
  // orientation yet.
  void step_to(int n, const float d[3], float dr, float t) {
    for (int a = 0; a < 3; ++a) P[n + 1][a] = P[n][a] + d[a];
    R[n + 1] = R[n] + dr;
    T[n + 1] = t;
    Rot[n + 1][0] = Rot[n + 1][1] = Rot[n + 1][2] = 0.0f;
  }
  // After a hand-over: point k becomes point 0, where the next chunk starts.
  void restart_from(int k) {
    for (int a = 0; a < 3; ++a) {
      P[0][a] = P[k][a];
      Rot[0][a] = Rot[k][a];
    }
    R[0] = R[k];
    T[0] = T[k];
  }
};

struct TraceSlot {
  std::vector<VEC3> Xyz;
  std::vector<VEC3> Rot;
  std::vector<float> Tim;
  std::vector<std::vector<float>> Scalar;  // one per listed scalar
  std::vector<std::vector<VEC3>> Vector;   // one per listed vector
  int capacity = 0;
  int count = 0;
  // Row pointers into Scalar and Vector for the interpolation routines, renewed on growth.
  std::vector<float*> scalar_rows;
  std::vector<VEC3*> vector_rows;
};

extern TraceSlot trace_slots[TRACE_SLOT_COUNT];
extern int trace_slot_in_use[TRACE_SLOT_COUNT];
extern int trace_slot_nscal;
extern int trace_slot_nvec;
extern int trace_slots_fresh;
extern float trace_saved_step;
extern float trace_saved_time;

// Readies the slots for a request listing ns scalars and nv vectors and frees the first
// `searched` slots. 1; -1 when the buffers cannot be had.
int prepare_trace_slots(int ns, int nv, int searched);
// Room for n more points after the slot's count. 1; -1 when the buffers cannot grow.
int flush_buffer(int n, int slot);
// The value lists of a slot for the interpolation routines, listing `scalars` and
// `vectors` (ns and nv entries).
TraceValueLists trace_slot_lists(int slot, int ns, const int* scalars, int nv, const int* vectors);

// Kind 0: rows x columns zeroed floats (the pathline rows); kinds 1 and 2: `rows` zeroed
// ints (sort index, live flags). 1; -1 on a zero size or a failed allocation; 0 for any
// other kind. The arrays stay between calls and only grow.
int trace_scratch_alloc(int kind, int rows, int columns);
float* trace_scratch_row(int row);  // kind 0
int* trace_scratch_ints(int kind);  // kinds 1 and 2
void trace_scratch_release();

// Appends chunk points start..end-1 to the slot (their values already sit at positions
// count.. of its Scalar and Vector arrays).
void trace_buffer_append(int start, int end, const float (*points)[3], const float (*rot)[3], const float* times,
                         int ns, int nv, int slot);
// Sends chunk points start..end-1 (at least 2) as one record, assembled in slot 0.
void trace_buffer_send(int start, int end, int id, const float (*points)[3], const float (*rot)[3], const float* times,
                       int ns, int nv, int full);
// The same for a surface chunk (at least 1 point): points lowered by 0.5 w U, U the last
// listed vector, which is sent as the orientation and not as a vector entry.
void trace_buffer_send_all(int start, int end, int id, const float (*points)[3], const float* times, int ns, int nv,
                           const float* w, int full);
// Sends the slot's held points as one record of emitter id (count 0 when the last time
// equals the first).
void trace_slot_send(int slot, int id, int ns, int nv, int full);

// index = the positions of values in ascending order, equal values keeping their order.
void sort_index_by_float(int n, const float* values, int* index);

}  // namespace varnix
