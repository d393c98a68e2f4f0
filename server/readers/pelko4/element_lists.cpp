#include "server/readers/pelko4/element_lists.h"

#include <cstring>

#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"

namespace varnix {

namespace {

constexpr int kOrder2[] = {0, 1};
constexpr int kOrder3[] = {0, 1, 2};
constexpr int kOrder4[] = {0, 1, 2, 3};
constexpr int kOrder6[] = {0, 2, 4, 1, 3, 5};
constexpr int kOrder8[] = {0, 2, 4, 6, 1, 3, 5, 7};

}  // namespace

int boundary_list_type(int k) {
  switch (k) {
    case 2: return BAR2;
    case 3: return TRIA3;
    case 4: return QUAD4;
    case 6: return TRIA6;
    case 8: return QUAD8;
    default: return -1;
  }
}

const int* boundary_list_order(int k) {
  switch (k) {
    case 2: return kOrder2;
    case 3: return kOrder3;
    case 4: return kOrder4;
    case 6: return kOrder6;
    default: return kOrder8;
  }
}

int fresh_description(int lines) {
  Array2<char>().swap(Gen_desc);
  return D2CALLOC(Gen_desc, lines, GEN_DESC_CAP, "Gen_desc") < 0 ? 1 : 0;
}

void clear_type_summary() { element_count_summary = ElementCountSummary{}; }

void count_in_summary(int t) {
  ElementCountSummary& s = element_count_summary;
  ++s.total;
  if (++s.count[t] == 1) std::snprintf(s.name[t], sizeof s.name[t], "%s", element_type_table[t].keyword);
}

void close_type_summary() {
  ElementCountSummary& s = element_count_summary;
  s.used = 0;
  for (int t = 0; t < 16; ++t)
    if (s.count[t] > 0) ++s.used;
}

void note_node_rows(const float* xyz, int n) {
  float* e = model_extents;
  for (int k = 0; k < n; ++k) {
    const float* r = xyz + 3 * static_cast<size_t>(k);
    if (k == 0) {
      e[0] = e[1] = r[0];
      e[2] = e[3] = r[1];
      e[4] = e[5] = r[2];
    } else {
      for (int a = 0; a < 3; ++a) {
        if (r[a] < e[2 * a]) e[2 * a] = r[a];
        if (r[a] > e[2 * a + 1]) e[2 * a + 1] = r[a];
      }
    }
    note_model_z(r[2]);
  }
}

void skip_line_rest(std::FILE* stream) {
  char rest[82];
  while (std::fgets(rest, sizeof rest, stream) != nullptr && std::strchr(rest, '\n') == nullptr) {
  }
}

}  // namespace varnix
