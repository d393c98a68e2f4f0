#include "server/traces/trace_commands.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "server/traces/surface_traces.h"
#include "server/traces/trace_driver.h"

namespace varnix {

FastTraceSettings fast_trace_settings;

namespace {

// Three floats a row, and the row count must stay an int count of floats.
constexpr int kMaxEmitters = INT_MAX / 3;

float (*rows_of(FastArray2<float>& a))[3] { return reinterpret_cast<float(*)[3]>(a.block.data()); }

// The reply of a request that traces nothing: no scalars, no vectors, end of stream.
void reply_nothing(int link) {
  ccsint(link, 0);
  ccsint(link, 0);
  ccsint(link, -1);
}

bool is_variable(int v, int type) {
  const FVAR* f = var_entry(v);
  return f != nullptr && f->defined != 0 && f->type == type;
}

// The traced variable and the direction a request may run with; false after the error block.
bool settings_usable(int variable, int direction) {
  if (!is_variable(variable, VECTOR)) {
    VARNIX_ERRORF(14, "Variable %d is not a defined vector variable: nothing to trace", variable);
    return false;
  }
  if (direction < 0 || direction > 2) {
    VARNIX_ERRORF(14, "Trace direction %d is none of 0 (forward), 1 (backward), 2 (both)", direction);
    return false;
  }
  return true;
}

// Start times onto the velocity's time set; emitters whose time it cannot place leave the
// list, point and time together, the others keeping their order. The emitters kept.
int keep_placed_emitters(int variable, int n, float (*rows)[3], float* times) {
  adjust_begtime(times, variable, n);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    if (times[i] == undef_value) continue;
    if (kept != i) {
      std::copy(rows[i], rows[i] + 3, rows[kept]);
      times[kept] = times[i];
    }
    ++kept;
  }
  return kept;
}

// The emitters' rows and start times grow with the rows and times that have arrived
// (doubling, to at most the count announced), so that a count sizes nothing before its
// values come. Null (with the allocation's error block) when they cannot be had.
int grown_size(size_t have, int want, int most) {
  return std::min(most, std::max(want, static_cast<int>(std::min<size_t>(2 * have, INT_MAX))));
}

float (*grow_rows(FastArray2<float>& rows, int want, int most, const char* name))[3] {
  if (want > rows.rows) {
    const int size = grown_size(static_cast<size_t>(rows.rows), want, most);
    if ((rows.empty() ? D2FASTCALLOC(rows, size, 3, name) : D2FASTREALLOC(rows, size, 3, name)) < 0) return nullptr;
  }
  return rows_of(rows);
}

// New start times take `fill`.
float* grow_times(Array1<float>& times, int want, int most, const char* name, float fill = 0.0f) {
  const size_t had = times.size();
  if (static_cast<size_t>(want) > had) {
    const size_t size = static_cast<size_t>(grown_size(had, want, most));
    if ((had == 0 ? D1CALLOC(times, size, name) : D1REALLOC(times, size, name)) < 0) return nullptr;
    std::fill(times.begin() + static_cast<long>(had), times.end(), fill);
  }
  return times.data();
}

}  // namespace

int trace_part_slots(int* list, int count) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const int slot = part_slot(list[i]);
    if (slot >= 0 && part_at(slot) != nullptr) list[kept++] = slot;
  }
  return kept;
}

bool receive_trace_parts(int link, Array1<int>* list, int* count, const char* name) {
  int announced = -1;
  ccrint(link, 1, &announced);
  bool ok = announced >= 0 && announced <= TRACE_PARTS_MAX;
  // One entry at least, so that an empty list still has a buffer to name.
  if (ok && D1CALLOC(*list, static_cast<size_t>(std::max(announced, 1)), name) < 0) ok = false;
  int got = 0;
  if (ccriar(link, 1, ok ? list->data() : nullptr, ok ? announced : 0, &got) != 0) ok = false;
  *count = ok ? got : 0;
  return ok;
}

void particle_trace() {
  const int link = client_connection;
  int n = -1;
  ccrint(link, 1, &n);
  FastArray2<float> rows;
  Array1<float> times;
  bool ok = n >= 0 && n <= kMaxEmitters;
  const int room = ok ? n : 0;
  auto row_room = [&](int want) { return grow_rows(rows, want, room, "particle_trace - xyzloc"); };
  if (ccrfl2_packed_growing(link, 1, room, 3, row_room) != 0) ok = false;
  int count = 0;
  auto time_room = [&](int want) { return grow_times(times, want, room, "particle_trace - begtime"); };
  if (ccrfar_growing(link, 1, room, &count, time_room) != 0) ok = false;
  n = ok ? count : 0;
  int mode = 0, variable = -1, steps = 0, direction = 0, skin = 0;
  float fx = 0, fy = 0, fz = 0, a1 = 0, a2 = 0, a3 = 0, limit = 0, offset = 0;
  ccrint(link, 1, &mode);
  ccrint(link, 1, &variable);
  ccrflt(link, 1, &fx);
  ccrflt(link, 1, &fy);
  ccrflt(link, 1, &fz);
  ccrint(link, 1, &steps);
  ccrflt(link, 1, &a1);
  ccrflt(link, 1, &a2);
  ccrflt(link, 1, &a3);
  ccrflt(link, 1, &limit);
  ccrint(link, 1, &direction);
  ccrint(link, 1, &skin);
  ccrflt(link, 1, &offset);
  Array1<int> parts;
  int nparts = 0;
  if (!receive_trace_parts(link, &parts, &nparts, "particle_trace - plist")) ok = false;

  if (!ok || !settings_usable(variable, direction)) return reply_nothing(link);
  n = keep_placed_emitters(variable, n, rows_of(rows), times.data());
  if (n == 0) return reply_nothing(link);
  nparts = trace_part_slots(parts.data(), nparts);
  if (nparts == 0) {
    VARNIX_ERROR(14, "Can't do traces on a copy part");
    return reply_nothing(link);
  }
  if (vars_cinch_into_lists(0) == -1) return reply_nothing(link);

  const int ns = std::min(Vsum.numlissca, TRACE_LIST_MAX);
  const int nv = std::min(Vsum.numlisvec, TRACE_LIST_MAX);
  ccsint(link, ns);
  ccsint(link, nv);
  if (ns > 0) ccsiar(link, Vsum.scalis.data(), ns);
  if (nv > 0) ccsiar(link, Vsum.veclis.data(), nv);
  const float(*points)[3] = rows_of(rows);
  if (skin != 0)
    do_traces_skin(nparts, parts.data(), n, points, times.data(), mode, variable, fx, fy, fz, steps, a1, a2, a3, limit,
                   direction, ns, Vsum.scalis.data(), nv, Vsum.veclis.data(), 1, offset);
  else
    do_traces(nparts, parts.data(), n, points, times.data(), mode, variable, fx, fy, fz, steps, a1, a2, a3, limit,
              direction, ns, Vsum.scalis.data(), nv, Vsum.veclis.data(), 1);
}

namespace {

void fast_trace_start() {
  const int link = client_connection;
  FastTraceSettings& f = fast_trace_settings;
  int n = -1;
  float start = 0;
  ccrint(link, 1, &n);
  ccrflt(link, 1, &start);
  FastTraceSettings next;
  ccrint(link, 1, &next.variable);
  ccrflt(link, 1, &next.fx);
  ccrflt(link, 1, &next.fy);
  ccrflt(link, 1, &next.fz);
  ccrint(link, 1, &next.steps);
  ccrflt(link, 1, &next.angle1);
  ccrflt(link, 1, &next.angle2);
  ccrflt(link, 1, &next.angle3);
  ccrflt(link, 1, &next.time_limit);
  ccrint(link, 1, &next.direction);
  bool ok = receive_trace_parts(link, &next.slots, &next.nparts, "fast_particle_trace - plist");
  int scalar = -1, vector = -1;
  ccrint(link, 1, &scalar);
  ccrint(link, 1, &vector);

  // A refused start keeps nothing: the "ftrace" that follow trace nothing.
  fast_trace_reset();
  if (!ok || !settings_usable(next.variable, next.direction)) return;
  if (n < 0 || n > kMaxEmitters) return;
  // Every emitter starts at the one time: placed once, it keeps or drops them all. Their
  // rows and times are sized by the "ftrace" that bring the rows, as the rows arrive.
  float placed = start;
  float probe[1][3] = {{0.0f, 0.0f, 0.0f}};
  next.n = n > 0 && keep_placed_emitters(next.variable, 1, probe, &placed) == 1 ? n : 0;
  next.start = placed;
  next.nparts = trace_part_slots(next.slots.data(), next.nparts);
  if (next.nparts == 0) std::printf("Can't do traces on a copy part\n");
  // Listed only when they are variables of their kind: the trace writes their values.
  if (next.nparts > 0 && scalar != -1 && is_variable(scalar, SCALAR)) next.scalars[next.nscalars++] = scalar;
  if (next.nparts > 0 && vector != -1 && is_variable(vector, VECTOR)) next.vectors[next.nvectors++] = vector;
  next.stored = 1;
  f = std::move(next);
}

void ftrace() {
  const int link = client_connection;
  FastTraceSettings& f = fast_trace_settings;
  const bool stored = f.stored != 0;
  // Rows of another count than stored, or with no start stored, are read and dropped.
  auto room = [&](int want) -> float(*)[3] {
    float(*rows)[3] = grow_rows(f.rows, want, f.n, "particle_traces-1");
    if (rows == nullptr || grow_times(f.times, want, f.n, "fast_particle_trace - begtime", f.start) == nullptr)
      return nullptr;
    return rows;
  };
  const int got = ccrfl2_packed_growing(link, 1, stored ? f.n : 0, 3, room);
  if (!stored || got != 0) {
    ccsint(link, -1);
    return;
  }
  // The driver keeps its parts at the front of the list it is given: a copy keeps the
  // stored list whole for the next move.
  std::vector<int> slots(f.slots.begin(), f.slots.begin() + f.nparts);
  do_traces(f.nparts, slots.data(), f.n, rows_of(f.rows), f.times.data(), f.mode, f.variable, f.fx, f.fy, f.fz, f.steps,
            f.angle1, f.angle2, f.angle3, f.time_limit, f.direction, f.nscalars, f.scalars, f.nvectors, f.vectors, 0);
}

}  // namespace

void fast_particle_trace(int mode) {
  switch (mode) {
    case 0: fast_trace_start(); break;
    case 1: ftrace(); break;
    case 2: fast_trace_reset(); break;
    default: break;
  }
}

void fast_trace_reset() { fast_trace_settings = FastTraceSettings{}; }

}  // namespace varnix
