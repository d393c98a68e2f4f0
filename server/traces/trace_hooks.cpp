/*
 * Wraps the hook table so that trace code can call it while entries are still null.
 */
#include "server/traces/trace_hooks.h"

namespace varnix {

TraceHooks trace_hooks{};

TraceDependencies listed_dependencies(int nscalars, const int* scalars, int nvectors, const int* vectors) {
  TraceDependencies deps;
  if (nscalars + nvectors <= 0 || trace_hooks.dependency_list == nullptr) return deps;
  std::vector<int> ids, kinds;
  // ids and kinds stay parallel. The hook's result is dropped, so a closure cut short at its room
  // is used as it stands.
  for (int i = 0; i < nscalars; ++i) ids.push_back(scalars[i]), kinds.push_back(0);
  for (int i = 0; i < nvectors; ++i) ids.push_back(vectors[i]), kinds.push_back(1);
  trace_hooks.dependency_list(static_cast<int>(ids.size()), ids.data(), kinds.data(), &deps);
  return deps;
}

int update_listed(const TraceDependencies& deps) {
  return trace_hooks.update_results_select_computed != nullptr ? trace_hooks.update_results_select_computed(deps) : 0;
}

}  // namespace varnix
