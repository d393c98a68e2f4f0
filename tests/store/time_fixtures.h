// Time sets for the tests of the time modules: the simulation times of a set that the
// test has already allocated.
#pragma once

#include <initializer_list>

#include "server/store/time_sets.h"

namespace varnix::test {

// Gives set id the times in order (nsteps follows them); the set itself.
inline TSET* fill_sim_times(int id, std::initializer_list<float> times) {
  TSET* s = tset_of(id);
  alloc_sim_times(id, static_cast<int>(times.size()));
  int k = 0;
  for (float t : times) s->sim_times[static_cast<size_t>(k++)] = t;
  s->nsteps = k;
  return s;
}

}  // namespace varnix::test
