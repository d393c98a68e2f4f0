/*
 * Keeps the counts and part maps of a read in globals, and makes, resets and deletes the parts
 * that go with them. Numbers noted in pelko4_made_parts are the ones pelko4_delete_made_parts
 * removes. pelko4_state_reset empties that list without deleting a part, so any undo must come
 * before it.
 */
#include "server/readers/pelko4/pelko4_state.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "server/store/part_delete.h"

namespace varnix {

int pelko4_npoly = 0;
int pelko4_nsolid = 0;
int pelko4_nnode = 0;
int pelko4_npoly_conn = 0;
int pelko4_nsolid_conn = 0;
int pelko4_max_part = 0;
// Static storage starts both maps at 0; their entries are -1 only once pelko4_state_reset has run.
int file_part_map[MAXPART];
int prev_file_part_map[MAXPART];
int file_part_hi = 0;
int prev_file_part_hi = 0;
std::vector<int> pelko4_made_parts;

int pelko4_choose_part_number(int wanted, int first, int known, int* number) {
  if (!first && known > 0) {
    // A part the client created (a derived part) is never the file part's.
    const PART* carrier = part_at(part_slot(known));
    if (carrier != nullptr && carrier->part_type == part_type_code::MODEL) {
      *number = known;
      return 0;
    }
  }
  // A local copy goes to the allocator, so *number is unchanged when 1 is returned.
  int n = wanted;
  if (alloc_part_number(&n) < 0) return 1;
  *number = n;
  return 0;
}

// With duplicate labels the lowest slot wins; parts that are not MODEL are passed over.
int pelko4_part_with_label(int label) {
  for (int slot = 0; slot < part_count; ++slot) {
    const PART* p = part_at(slot);
    if (p != nullptr && p->part_type == part_type_code::MODEL && static_cast<int>(p->file_lab_num) == label)
      return p->gui_part_num;
  }
  return -1;
}

int pelko4_note_made_part(int number) {
  try {
    pelko4_made_parts.push_back(number);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

void pelko4_reset_part(int number, int* slot) {
  const PART* p = part_at(part_slot(number));
  if (p == nullptr) {
    *slot = -1;
    return;
  }
  // Copied out before reset_part and written back through the slot it sets, so the part keeps its
  // description, file label, sequence number and dimension state.
  char description[sizeof p->description];
  std::memcpy(description, p->description, sizeof description);
  const uint32_t lab = p->file_lab_num, seq = p->file_seq_num;
  const int32_t dimension = p->dimension_state;
  reset_part(number, slot);
  PART& q = *Parts[static_cast<size_t>(*slot)];
  std::memcpy(q.description, description, sizeof description);
  q.file_lab_num = lab;
  q.file_seq_num = seq;
  q.dimension_state = dimension;
}

void pelko4_delete_part(int number) {
  int slot = -1;
  delete_part(number, &slot);
  // The range test guards the array index only; delete_part has already been called with any
  // number.
  if (number >= 1 && number < MAXPART) used_part_numbers[number] = -1;
}

void pelko4_delete_made_parts() {
  for (int n : pelko4_made_parts) pelko4_delete_part(n);
  pelko4_made_parts.clear();
}

void pelko4_state_reset() {
  pelko4_npoly = pelko4_nsolid = pelko4_nnode = pelko4_npoly_conn = pelko4_nsolid_conn = 0;
  pelko4_max_part = 0;
  std::fill(std::begin(file_part_map), std::end(file_part_map), -1);
  std::fill(std::begin(prev_file_part_map), std::end(prev_file_part_map), -1);
  file_part_hi = prev_file_part_hi = 0;
  pelko4_made_parts.clear();
}

}  // namespace varnix
