// What a trace request asks of the floors above the traces: the objects the listed
// variables depend on, and the results update that brings them to a new start time. The
// traces own the table; start-up fills it (install_trace_hooks). An empty entry does
// nothing: no dependencies, and an update that reports nothing to do.
#pragma once

#include <vector>

namespace varnix {

// The objects of a dependency closure in creation order, as ids with their computed kinds.
struct TraceDependencies {
  std::vector<int> ids;
  std::vector<int> kinds;
};

struct TraceHooks {
  // The mode-0 closure of the listed objects (ids with their kinds) into *out. 0, or -1
  // when the closure passed its room (what fitted is kept).
  int (*dependency_list)(int count, const int* ids, const int* kinds, TraceDependencies* out);
  // The results update of a trace request at the new active time: the geometry, every
  // active file variable, then the objects of the list. 0, or the failing step's result.
  int (*update_results_select_computed)(const TraceDependencies& list);
  // The results update of a pathline time frame: the changing geometry of the listed part
  // slots only, every active file variable, then the objects of the list. 0, or the
  // failing step's result.
  int (*update_results_transient)(const TraceDependencies& list, int nslots, const int* slots);
};

extern TraceHooks trace_hooks;

// The mode-0 closure of the listed scalars (kind 0) and vectors (kind 1); empty without
// the hook or a listed variable.
TraceDependencies listed_dependencies(int nscalars, const int* scalars, int nvectors, const int* vectors);
// The results update of the closure at the active time. 0, or the failing step's result.
int update_listed(const TraceDependencies& deps);

}  // namespace varnix
