/*
 * Looks element types up in the constant table both ways: code to keyword by a range-checked
 * index, keyword to code by a linear search.
 */
#include "server/store/element_types.h"

#include <cstring>

namespace varnix {

static_assert(sizeof(nodes_per_element) / sizeof(int) == NUM_ELEMENT_TYPES);

const char* element_type_keyword(int code) {
  if (code < 0 || code >= NUM_ELEMENT_TYPES) return nullptr;
  return element_type_table[code].keyword;
}

int element_type_code(const char* keyword) {
  if (!keyword || !*keyword) return -1;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
    if (std::strcmp(element_type_table[t].keyword, keyword) == 0) return t;
  return -1;
}

}  // namespace varnix
