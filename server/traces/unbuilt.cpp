#include "server/traces/unbuilt.h"

#include "server/store/part_table.h"
#include "server/store/var_pointers.h"

namespace varnix {

float skin_min_element_size = 0.000002f;
SkinSearchParts skin_search_parts;
std::array<std::array<float, 6>, TRACE_POINT_RECORDS> trace_point_vectors{};
std::array<std::array<float, 2>, TRACE_POINT_RECORDS> trace_point_scalars{};

void traces_state_reset() {
  // UNBUILT: only the values the archive carries are reset; there is no trace state yet.
  skin_min_element_size = 0.000002f;
  skin_search_parts = SkinSearchParts{};
  trace_point_vectors = {};
  trace_point_scalars = {};
}

void free_part_skin(int slot, PART* skin) {
  // UNBUILT: the skin's own array allocator is not built; its arrays go with the record.
  PART* p = part_at(slot);
  if (p == nullptr || skin == nullptr || p->skin.get() != skin) return;
  inpvar_free_part(slot, 1);
  pvar_free_ptrs_per_part(skin);
  salloc_free(slot);
  p->skin.reset();
}

}  // namespace varnix
