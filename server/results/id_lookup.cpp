#include "server/results/id_lookup.h"

#include <algorithm>

#include "server/store/data_set.h"
#include "server/store/part_table.h"

namespace varnix {

namespace {

// Runs scan(part) over the part of *slot alone (mode -1) or over every part from slot 0 on,
// stopping at the first part where it hits; found tells.
template <class Scan>
void over_parts(int* slot, int* found, Scan scan) {
  if (*found == -1) {
    const PART* p = part_at(*slot);
    *found = p != nullptr && scan(*p) ? 1 : 0;
    return;
  }
  *slot = 0;
  *found = 0;
  for (int s = 0; s < part_count; ++s) {
    *slot = s;
    const PART* p = part_at(s);
    if (p != nullptr && scan(*p)) {
      *found = 1;
      return;
    }
  }
}

}  // namespace

void find_node_by_id(int id, int* slot, int* node, int* found) {
  over_parts(slot, found, [&](const PART& p) {
    // A part without node ids is passed over; the parts after it may hold the id.
    if (p.nodeid.size() < static_cast<size_t>(p.nnode) + 1) return false;
    // One pass over the ids in a local range: the search of a history's node must not
    // cost more than the history's reads on a large part.
    const auto first = p.nodeid.begin() + 1, last = first + p.nnode;
    const auto hit = std::find(first, last, id);
    *node = static_cast<int>(hit - first) + 1;
    return hit != last;
  });
}

void find_element_by_id(int id, int* slot, int* type, int* element, int* found) {
  if (Element_Labels == IDS_OFF || Ignore_element != 0) {
    *found = 0;
    return;
  }
  over_parts(slot, found, [&](const PART& p) {
    for (*type = 0; *type <= HEXA20; ++*type) {
      const auto& ids = p.eleid[static_cast<size_t>(*type)];
      const int n = p.num_elems[*type];
      if (ids.size() < static_cast<size_t>(n)) continue;
      for (*element = 0; *element < n; ++*element)
        if (ids[static_cast<size_t>(*element)] == id) return true;
    }
    return false;
  });
}

}  // namespace varnix
