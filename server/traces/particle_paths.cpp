#include "server/traces/particle_paths.h"

#include <algorithm>
#include <vector>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/native/sand_traces.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

void select_measured(const Array1<int>& list, int count, int* out, int* n) {
  *n = 0;
  for (int i = 0; i < count && *n < TRACE_LIST_MAX; ++i) {
    const FVAR* f = var_entry(list[static_cast<size_t>(i)]);
    if (f != nullptr && (f->origin & ORIGIN_MEASURED) != 0 && f->meas.has_vin != 0)
      out[(*n)++] = list[static_cast<size_t>(i)];
  }
}

}  // namespace

void measured_selection(MeasuredSelection* out) {
  select_measured(Vsum.scalis, std::min(Vsum.numlissca, static_cast<int>(Vsum.scalis.size())), out->scalars,
                  &out->nscalars);
  select_measured(Vsum.veclis, std::min(Vsum.numlisvec, static_cast<int>(Vsum.veclis.size())), out->vectors,
                  &out->nvectors);
}

void sand_particle_trace() {
  const int link = client_connection;
  // The measured readers report through the error number and fail while it stands set:
  // each failure is reported and put aside, so that the steps after it are still read,
  // and the request's first error number is given back at the end.
  int kept = 0;
  auto put_aside = [&kept] {
    if (kept == 0) kept = error_state;
    error_state = 0;
  };
  ccsint(link, measured_traces());
  put_aside();
  Array1<int> parts;
  int nparts = 0;
  const bool ok = receive_trace_parts(link, &parts, &nparts, "particle_trace - plist");
  nparts = ok ? trace_part_slots(parts.data(), nparts) : 0;

  MeasuredSelection sel;
  if (nparts == 0) {
    VARNIX_ERROR(14, "Can't do traces on a copy part");
    put_aside();
  } else if (vars_cinch_into_lists(0) == -1) {
    // The lists cannot be rebuilt: the client still gets the counts and the end it waits for.
    ccsint(link, 0);
    ccsint(link, 0);
    ccsint(link, -1);
    return;
  } else {
    measured_selection(&sel);
  }
  ccsint(link, sel.nscalars);
  ccsint(link, sel.nvectors);
  if (sel.nscalars > 0) ccsiar(link, sel.scalars, sel.nscalars);
  if (sel.nvectors > 0) ccsiar(link, sel.vectors, sel.nvectors);

  std::vector<float> svals(static_cast<size_t>(sel.nscalars) + 1), vvals(3 * static_cast<size_t>(sel.nvectors) + 3);
  const TSET* set = get_var_tset(0, 1);
  const int steps = set != nullptr ? set->nsteps : 0;
  const float zero[1][3] = {{0.0f, 0.0f, 0.0f}};
  for (int s = 0; s < steps; ++s) {
    int count = 0;
    // A step whose files do not open has no records; the others follow.
    if (read_sand_trace_step(s, sel.nscalars, sel.scalars, sel.nvectors, sel.vectors, &count) != 0) {
      put_aside();
      continue;
    }
    const float time = static_cast<size_t>(s) < set->sim_times.size() ? set->sim_times[static_cast<size_t>(s)] : 0.0f;
    for (int j = 0; j < count; ++j) {
      int id = 0;
      float xyz[1][3] = {};
      if (read_sand_particle(j, &id, xyz[0], svals.data(), vvals.data()) != 0) {
        put_aside();
        break;
      }
      ccsint(link, id);
      ccsint(link, 1);
      ccsfl2_packed(link, xyz, 1, 3);
      ccsfar(link, &time, 1);
      ccsfl2_packed(link, zero, 1, 3);
      for (int k = 0; k < sel.nscalars; ++k) ccsscal(link, &svals[static_cast<size_t>(k)], 1);
      for (int k = 0; k < sel.nvectors; ++k)
        ccsnvec(link, reinterpret_cast<const float(*)[3]>(&vvals[3 * static_cast<size_t>(k)]), 1);
    }
    close_sand_trace_files();
  }
  ccsint(link, -1);
  if (kept != 0) error_state = kept;
}

}  // namespace varnix
