#include "server/native/file_parts.h"

#include <cstdint>
#include <cstdio>

#include "server/core/error.h"
#include "server/store/block_model.h"
#include "server/store/element_types.h"
#include "server/store/part_table.h"

namespace varnix {

int file_part_count = 0;
int max_file_lab_num = -1;
Array1<PBUILD> Pbuild;
Array1<int> Extpn_to_filepn;
Array2<char> Gen_desc;
int num_global_nodes = 0;
int block_node_total = 0;
float model_extents[6] = {};
ElementCountSummary element_count_summary = {};

void restart_part_numbers() {
  for (int& s : part_slot_map) s = -1;
  for (int s = 0; s < part_count && s < MAXPART; ++s) {
    const PART* p = Parts[static_cast<size_t>(s)].get();
    if (p != nullptr && p->gui_part_num >= 1 && p->gui_part_num < MAXPART) part_slot_map[p->gui_part_num] = s;
  }
  for (Array1<int>* list : {&Idim, &Jdim, &Kdim})
    if (D1CALLOC(*list, 1) < 0) VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
}

long block_node_product(long i, long j, long k) {
  if (i < 0 || j < 0 || k < 0 || i > INT32_MAX || j > INT32_MAX || k > INT32_MAX) return -1;
  // Checked after each step: i x j fits 64 bits for sizes below 2^31, and once it is
  // within the limit so is its product with k; the triple product of three such sizes
  // would not fit.
  constexpr long kLimit = INT32_MAX / 3;
  const long ij = i * j;
  if (ij > kLimit) return k == 0 ? 0 : -1;
  const long n = ij * k;
  return n > kLimit ? -1 : n;
}

long block_record_nodes(const PBUILD& b) {
  const long i = b.elem_counts[0], j = b.elem_counts[1], k = b.elem_counts[2];
  if (i < 1 || j < 1 || k < 1) return -1;
  return block_node_product(i, j, k);
}

int file_part_offered(int s) {
  if (s < 1 || s > file_part_count || static_cast<size_t>(s) >= Pbuild.size()) return 0;
  const int label = Pbuild[static_cast<size_t>(s)].file_lab_num;
  const int top = max_file_lab_num < MAX_PART_NUMBER ? max_file_lab_num : MAX_PART_NUMBER;
  if (label < 1 || label > top || static_cast<size_t>(label) >= Extpn_to_filepn.size()) return 0;
  return Extpn_to_filepn[static_cast<size_t>(label)] == s ? 1 : 0;
}

void warn_parts_not_offered() {
  for (int s = 1; s <= file_part_count && static_cast<size_t>(s) < Pbuild.size(); ++s) {
    if (file_part_offered(s)) continue;
    const int label = Pbuild[static_cast<size_t>(s)].file_lab_num;
    if (label < 1 || label > MAX_PART_NUMBER)
      VARNIX_WARNINGF("part %d is outside 1..%d: skipped", label, MAX_PART_NUMBER);
    else VARNIX_WARNINGF("part %d is given again later in the file: the earlier one is skipped", label);
  }
}

void geom_element_type_summary() {
  ElementCountSummary& s = element_count_summary;
  s = ElementCountSummary{};
  long per_type[NUM_ELEMENT_TYPES] = {};
  long cells = 0;
  bool blocks = false;
  for (int i = 1; i <= file_part_count && static_cast<size_t>(i) < Pbuild.size(); ++i) {
    // Only what the client is offered is counted.
    if (!file_part_offered(i)) continue;
    const PBUILD& rec = Pbuild[static_cast<size_t>(i)];
    if (rec.kind == 0) {
      for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) per_type[t] += rec.elem_counts[t];
    } else {
      blocks = true;
      long c = 1;
      for (int a = 0; a < 3; ++a) c *= rec.elem_counts[a] > 1 ? rec.elem_counts[a] - 1 : 1;
      cells += c;
    }
  }
  long total = 0;
  auto add_row = [&](const char* name, long count) {
    if (s.used >= ELEMENT_SUMMARY_SLOTS) return;
    std::snprintf(s.name[s.used], sizeof s.name[0], "%s", name);
    s.count[s.used] = count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
    ++s.used;
    total += count;
  };
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
    if (per_type[t] > 0) add_row(element_type_table[t].keyword, per_type[t]);
  if (blocks) add_row("Orig Cells", cells);
  s.total = total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
}

int file_block_ijk(int file_seq_num, int dims[3]) {
  dims[0] = dims[1] = dims[2] = 0;
  if (file_seq_num < 1 || file_seq_num > file_part_count || static_cast<size_t>(file_seq_num) >= Pbuild.size())
    return -1;
  const PBUILD& rec = Pbuild[static_cast<size_t>(file_seq_num)];
  if ((rec.kind != 1 && rec.kind != 2) || block_record_nodes(rec) < 0) return -1;
  for (int a = 0; a < 3; ++a) dims[a] = rec.elem_counts[a];
  return 1;
}

void file_parts_reset() {
  file_part_count = 0;
  max_file_lab_num = -1;
  Array1<PBUILD>().swap(Pbuild);
  Array1<int>().swap(Extpn_to_filepn);
  Array2<char>().swap(Gen_desc);
  num_global_nodes = 0;
  block_node_total = 0;
  for (float& e : model_extents) e = 0.0f;
  element_count_summary = ElementCountSummary{};
}

}  // namespace varnix
