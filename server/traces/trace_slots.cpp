/*
 * Buffers traced points and their variable values, and sends them to the client.
 * prepare_trace_slots gives the slots their value rows, flush_buffer makes room, and
 * trace_slot_lists hands out the rows to be filled. Points then leave by one of two ways: gathered
 * in a slot by trace_buffer_append and sent by trace_slot_send, or copied into slot 0 and sent at
 * once. The storage, including a separate scratch area, is global and is kept between requests
 * until trace_scratch_release.
 */
#include "server/traces/trace_slots.h"

#include <algorithm>
#include <new>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/store/data_set.h"

namespace varnix {

TraceSlot trace_slots[TRACE_SLOT_COUNT];
int trace_slot_in_use[TRACE_SLOT_COUNT] = {};
int trace_slot_nscal = 0;
int trace_slot_nvec = 0;
// 1 until prepare_trace_slots first gives the slots their opening chunk; trace_scratch_release
// sets it again.
int trace_slots_fresh = 1;
float trace_saved_step = 0.0f;
float trace_saved_time = 0.0f;

namespace {

struct Scratch {
  std::vector<float> block;  // kind 0: rows x cols in use, within the capacity
  int rows = 0, cols = 0;
  int cap_rows = 0, cap_cols = 0;
  std::vector<int> ints[2];  // kinds 1 and 2
};
Scratch scratch;

// The row tables hold raw pointers into the value vectors. A resize can move those vectors, so
// this must follow each one, or the tables point at freed memory.
void renew_rows(TraceSlot& s) {
  s.scalar_rows.resize(s.Scalar.size());
  for (size_t i = 0; i < s.Scalar.size(); ++i) s.scalar_rows[i] = s.Scalar[i].data();
  s.vector_rows.resize(s.Vector.size());
  for (size_t i = 0; i < s.Vector.size(); ++i) s.vector_rows[i] = s.Vector[i].data();
}

// Every buffer of the slot to `capacity` points, keeping what is held.
bool resize_slot(TraceSlot& s, int capacity) {
  try {
    const auto n = static_cast<size_t>(capacity);
    s.Xyz.resize(n);
    s.Rot.resize(n);
    s.Tim.resize(n);
    for (auto& a : s.Scalar) a.resize(n);
    for (auto& a : s.Vector) a.resize(n);
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("flush-Xyz", 1, "D2FASTREALLOC(row*col) memory reallocation failed.");
    // Some arrays may already have moved, so the pointers are renewed here too. capacity keeps its
    // old value, which every array still meets because slots are only ever resized upwards.
    renew_rows(s);
    return false;
  }
  s.capacity = capacity;
  renew_rows(s);
  return true;
}

void put_point(TraceSlot& s, int at, const float* p, const float* r, float t) {
  const auto i = static_cast<size_t>(at);
  s.Xyz[i] = {p[0], p[1], p[2]};
  if (model_is_2d != 0 || r == nullptr) s.Rot[i] = {0.0f, 0.0f, 0.0f};
  else s.Rot[i] = {r[0], r[1], r[2]};
  s.Tim[i] = t;
}

// Relies on VEC3 being exactly three floats with no padding.
const float (*packed(const std::vector<VEC3>& v))[3] { return reinterpret_cast<const float(*)[3]>(v.data()); }

// int id, int n, points, with full output times and orientations.
void send_head(const TraceSlot& s, int id, int n, int full) {
  const int link = client_connection;
  ccsint(link, id);
  ccsint(link, n);
  if (n <= 0) return;
  ccsfl2_packed(link, packed(s.Xyz), n, 3);
  if (full != 0) {
    ccsfar(link, s.Tim.data(), n);
    ccsfl2_packed(link, packed(s.Rot), n, 3);
  }
}

}  // namespace

int prepare_trace_slots(int ns, int nv, int searched) {
  try {
    if (ns > trace_slot_nscal || nv > trace_slot_nvec) {
      for (auto& s : trace_slots) {
        // New rows take the slot's present capacity, so that they match its points and times; the
        // loops add only what is missing.
        const auto cap = static_cast<size_t>(s.capacity);
        while (static_cast<int>(s.Scalar.size()) < ns) s.Scalar.emplace_back(cap, 0.0f);
        while (static_cast<int>(s.Vector.size()) < nv) s.Vector.emplace_back(cap, VEC3{});
        renew_rows(s);
      }
      // Raised only once every slot has its rows: after a failed allocation the old counts stand
      // and the next call tries again.
      trace_slot_nscal = std::max(trace_slot_nscal, ns);
      trace_slot_nvec = std::max(trace_slot_nvec, nv);
    }
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("do_traces-Xyz", 1, "D1CALLOC memory allocation failed.");
    return -1;
  }
  if (trace_slots_fresh != 0) {
    // Cleared before the allocations. If one fails, slots left at capacity 0 get their first chunk
    // from flush_buffer.
    trace_slots_fresh = 0;
    for (auto& s : trace_slots)
      if (s.capacity == 0 && !resize_slot(s, TRACE_CHUNK)) return -1;
  }
  for (int i = 0; i < std::min(searched, TRACE_SLOT_COUNT); ++i) trace_slot_in_use[i] = 0;
  return 1;
}

// Sends nothing, despite its name: it makes room for n points after those held, plus one spare.
// With 500 held and n = 20, 521 passes 512 and the slot grows to 1024. A count of zero or an
// unknown slot returns 1, so success does not prove that the slot exists.
int flush_buffer(int n, int slot) {
  if (n <= 0 || slot < 0 || slot >= TRACE_SLOT_COUNT) return 1;
  TraceSlot& s = trace_slots[slot];
  if (s.capacity == 0) {
    if (!resize_slot(s, TRACE_CHUNK)) return -1;
  }
  // Grown in steps of 512 until the request fits: one step serves every caller that
  // keeps to its chunks, and a larger request is still never written past the end.
  int cap = s.capacity;
  while (s.count + n + 1 > cap) cap += TRACE_CHUNK;
  if (cap != s.capacity && !resize_slot(s, cap)) return -1;
  return 1;
}

// The lists point at the slot's row tables, not at the rows. Growth by flush_buffer rewrites the
// table entries in place, so a list stays usable, but a row pointer copied out of it does not.
// slot is not range-checked.
TraceValueLists trace_slot_lists(int slot, int ns, const int* scalars, int nv, const int* vectors) {
  TraceSlot& s = trace_slots[slot];
  TraceValueLists L;
  L.nscalars = std::min(ns, static_cast<int>(s.scalar_rows.size()));
  L.scalars = scalars;
  L.scalar_out = s.scalar_rows.data();
  L.nvectors = std::min(nv, static_cast<int>(s.vector_rows.size()));
  L.vectors = vectors;
  L.vector_out = s.vector_rows.data();
  return L;
}

int trace_scratch_alloc(int kind, int rows, int columns) {
  if (kind < 0 || kind > 2) return 0;
  const char* tag = kind == 0 ? "TA_D2FAST" : "TA_D1";
  if (rows <= 0 || (kind == 0 && columns <= 0)) {
    VARNIX_ERROR_NAMED(tag, 1, "Allocating zero memory");
    return -1;
  }
  try {
    if (kind == 0) {
      const size_t need = static_cast<size_t>(rows) * static_cast<size_t>(columns);
      // Both dimensions must fit, not just the product: after 4 x 10, a request for 2 x 20
      // allocates anew although both need 40 floats. The capacity then becomes exactly the new
      // shape.
      if (scratch.block.empty() || rows > scratch.cap_rows || columns > scratch.cap_cols) {
        scratch.block.assign(need, 0.0f);
        scratch.cap_rows = rows;
        scratch.cap_cols = columns;
      }
      scratch.rows = rows;
      scratch.cols = columns;
      std::fill(scratch.block.begin(), scratch.block.begin() + static_cast<std::ptrdiff_t>(need), 0.0f);
      return 1;
    }
    auto& v = scratch.ints[kind - 1];
    if (static_cast<int>(v.size()) < rows) v.resize(static_cast<size_t>(rows));
    // Only the first `rows` entries are cleared; a longer, older buffer keeps its former values
    // beyond them.
    std::fill(v.begin(), v.begin() + rows, 0);
    return 1;
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED(
        tag, 1, kind == 0 ? "D2FASTCALLOC(row*col) memory allocation failed." : "D1CALLOC memory allocation failed.");
    VARNIX_ERROR_NAMED(tag, 1, "Allocating (type*) memory");
    if (kind == 0) {
      scratch.block.clear();
      scratch.rows = scratch.cols = scratch.cap_rows = scratch.cap_cols = 0;
    } else {
      scratch.ints[kind - 1].clear();
    }
    return -1;
  }
}

float* trace_scratch_row(int row) {
  if (row < 0 || row >= scratch.rows || scratch.block.empty()) return nullptr;
  // The stride is the column count of the latest allocation, not the capacity, so a new shape
  // moves the rows even when the block is reused.
  return scratch.block.data() + static_cast<size_t>(row) * static_cast<size_t>(scratch.cols);
}

int* trace_scratch_ints(int kind) {
  if (kind < 1 || kind > 2 || scratch.ints[kind - 1].empty()) return nullptr;
  return scratch.ints[kind - 1].data();
}

// The row counts and the fresh flag must be reset along with the slots; otherwise the next
// prepare_trace_slots would take the emptied slots for ready ones.
void trace_scratch_release() {
  scratch = Scratch{};
  for (auto& s : trace_slots) s = TraceSlot{};
  for (int& f : trace_slot_in_use) f = 0;
  trace_slot_nscal = trace_slot_nvec = 0;
  trace_slots_fresh = 1;
  trace_saved_step = trace_saved_time = 0.0f;
}

// Copies positions, orientations and times only; the value rows are left alone. With 10 points
// held, start 3 and end 6 put points 3 to 5 at positions 10 to 12 and count becomes 13. If room
// cannot be had, the points are dropped and count stays.
void trace_buffer_append(int start, int end, const float (*points)[3], const float (*rot)[3], const float* times, int,
                         int, int slot) {
  const int len = end - start;
  if (len < 1 || slot < 0 || slot >= TRACE_SLOT_COUNT) return;
  if (flush_buffer(len, slot) < 0) return;
  TraceSlot& s = trace_slots[slot];
  for (int i = start; i < end; ++i) put_point(s, s.count + i - start, points[i], rot[i], times[i]);
  s.count += len;
}

// Sends nothing for fewer than two points. Slot 0 is overwritten from position 0 without touching
// its count, and its value rows are sent from position 0 as they stand.
void trace_buffer_send(int start, int end, int id, const float (*points)[3], const float (*rot)[3], const float* times,
                       int ns, int nv, int full) {
  const int n = end - start;
  if (n < 2 || flush_buffer(n, 0) < 0) return;
  TraceSlot& s = trace_slots[0];
  for (int i = start; i < end; ++i) put_point(s, i - start, points[i], rot[i], times[i]);
  send_head(s, id, n, full);
  const int link = client_connection;
  for (int k = 0; k < std::min(ns, static_cast<int>(s.Scalar.size())); ++k)
    ccsfar(link, s.Scalar[static_cast<size_t>(k)].data(), n);
  for (int k = 0; k < std::min(nv, static_cast<int>(s.Vector.size())); ++k)
    ccsnvec(link, packed(s.Vector[static_cast<size_t>(k)]), n);
}

void trace_buffer_send_all(int start, int end, int id, const float (*points)[3], const float* times, int ns, int nv,
                           const float* w, int full) {
  const int n = end - start;
  if (n < 1 || nv < 1 || flush_buffer(n, 0) < 0) return;
  TraceSlot& s = trace_slots[0];
  if (static_cast<int>(s.Vector.size()) < nv) return;
  // nv counts one extra row, the last, which holds U. It moves the points and serves as
  // orientation, and is not sent among the vectors.
  const std::vector<VEC3>& U = s.Vector[static_cast<size_t>(nv - 1)];
  for (int i = start; i < end; ++i) {
    const auto at = static_cast<size_t>(i - start);
    const VEC3& u = U[static_cast<size_t>(i)];
    const float h = 0.5f * w[i];
    // Each point moves back by half its width along U: point (1, 0, 0), U (0, 1, 0) and w 0.5 give
    // (1, -0.25, 0).
    s.Xyz[at] = {points[i][0] - h * u[0], points[i][1] - h * u[1], points[i][2] - h * u[2]};
    s.Tim[at] = times[i];
  }
  // The orientation of point i is its U, read before the vectors are moved down.
  for (int i = start; i < end; ++i) s.Rot[static_cast<size_t>(i - start)] = U[static_cast<size_t>(i)];
  send_head(s, id, n, full);
  const int link = client_connection;
  // Start 2 with n = 3 copies positions 2, 3, 4 to 0, 1, 2. Going upwards reads each source before
  // it is overwritten.
  auto shift = [&](auto& a) {
    // The integrator wrote point i's values at position i; position l must hold point
    // start + l.
    if (start != 0)
      for (int l = 0; l < n && l + start < static_cast<int>(a.size()); ++l)
        a[static_cast<size_t>(l)] = a[static_cast<size_t>(l + start)];
  };
  for (int k = 0; k < std::min(ns, static_cast<int>(s.Scalar.size())); ++k) {
    shift(s.Scalar[static_cast<size_t>(k)]);
    ccsfar(link, s.Scalar[static_cast<size_t>(k)].data(), n);
  }
  for (int k = 0; k < nv - 1; ++k) {
    shift(s.Vector[static_cast<size_t>(k)]);
    ccsnvec(link, packed(s.Vector[static_cast<size_t>(k)]), n);
  }
}

void trace_slot_send(int slot, int id, int ns, int nv, int full) {
  TraceSlot& s = trace_slots[slot];
  // A trace whose last time equals its first is dropped, which includes every single point. Its
  // head still goes out, with count 0.
  if (s.count > 0 && s.Tim[static_cast<size_t>(s.count - 1)] == s.Tim[0]) s.count = 0;
  send_head(s, id, s.count, full);
  if (s.count > 0) {
    const int link = client_connection;
    for (int k = 0; k < std::min(ns, static_cast<int>(s.Scalar.size())); ++k)
      ccsfar(link, s.Scalar[static_cast<size_t>(k)].data(), s.count);
    for (int k = 0; k < std::min(nv, static_cast<int>(s.Vector.size())); ++k)
      ccsnvec(link, packed(s.Vector[static_cast<size_t>(k)]), s.count);
  }
  s.count = 0;
}

// Bubble sort in alternating directions on the index alone; values stay put. Strict comparisons
// keep equal values in their original order and let the loop end.
void sort_index_by_float(int n, const float* values, int* index) {
  for (int i = 0; i < n; ++i) index[i] = i;
  if (n < 2) return;
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (int i = 0; i + 1 < n; ++i)
      if (values[index[i]] > values[index[i + 1]]) {
        std::swap(index[i], index[i + 1]);
        swapped = true;
      }
    for (int i = n - 1; i >= 1; --i)
      if (values[index[i]] < values[index[i - 1]]) {
        std::swap(index[i], index[i - 1]);
        swapped = true;
      }
  }
}

}  // namespace varnix
