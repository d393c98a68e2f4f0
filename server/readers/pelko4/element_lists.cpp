#include "server/readers/pelko4/element_lists.h"

#include <cstring>

#include "server/native/file_parts.h"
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

void count_in_summary(int t, int n) {
  if (n <= 0) return;
  ElementCountSummary& s = element_count_summary;
  s.total += n;
  const bool first = s.count[t] == 0;
  s.count[t] += n;
  if (first) std::snprintf(s.name[t], sizeof s.name[t], "%s", element_type_table[t].keyword);
}

void close_type_summary() {
  ElementCountSummary& s = element_count_summary;
  s.used = 0;
  for (int t = 0; t < 16; ++t)
    if (s.count[t] > 0) ++s.used;
}

void note_node_rows(const float* xyz, int n) {
  if (n <= 0) return;
  // Kept in locals over the pass: stores to the globals inside it would be reloaded at
  // every node, the compiler not knowing that they cannot alias the rows.
  float lo[3] = {xyz[0], xyz[1], xyz[2]}, hi[3] = {xyz[0], xyz[1], xyz[2]};
  int k = 0;
  if (first_z == FIRST_Z_UNSET) {
    first_z = xyz[2];
    k = 1;
  }
  const float z0 = first_z;
  // The flat test ors every node in without a branch, so the pass stays one straight loop
  // the compiler can vectorise.
  int off_plane = 0;
  for (; k < n; ++k) {
    const float* r = xyz + 3 * static_cast<size_t>(k);
    for (int a = 0; a < 3; ++a) {
      lo[a] = r[a] < lo[a] ? r[a] : lo[a];
      hi[a] = r[a] > hi[a] ? r[a] : hi[a];
    }
    off_plane |= static_cast<int>(!(r[2] == z0));
  }
  const bool flat = off_plane == 0;
  for (int a = 0; a < 3; ++a) {
    model_extents[2 * a] = lo[a];
    model_extents[2 * a + 1] = hi[a];
  }
  if (!flat) model_is_2d = 0;
}

void skip_line_rest(std::FILE* stream) {
  char rest[82];
  while (std::fgets(rest, sizeof rest, stream) != nullptr && std::strchr(rest, '\n') == nullptr) {
  }
}

}  // namespace varnix
