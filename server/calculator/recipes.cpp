/*
 * Holds the table of compute recipes, one optional record per variable index, and converts a
 * recipe to and from its archive image. Allocation fills an empty entry once and leaves an
 * existing one alone; the record of a derived part goes into the created-part table instead. One
 * field list serves both directions of the image, so writing and reading use the same offsets. A
 * recipe read back can be checked before use, and a part's number can be taken out of the lists
 * that name it.
 */
#include "server/calculator/recipes.h"

#include <new>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/derived/created_parts.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"

namespace varnix {

std::array<std::unique_ptr<compute_recipe>, MAX_RECIPES> How_NCV_var;

namespace {

// Allocates a fresh record into an empty entry; a failure reports under the table's name.
template <class Record>
int fresh_record(std::unique_ptr<Record>* entry, const char* table) {
  // A repeated request succeeds and keeps what the entry holds, so a caller that needs default
  // values must empty the entry first.
  if (*entry) return 1;
  try {
    // The injected failure is thrown as bad_alloc so that it takes the same path as a real
    // shortage.
    if (alloc_injected_failure()) throw std::bad_alloc();
    *entry = std::make_unique<Record>();
  } catch (const std::bad_alloc&) {
    entry->reset();
    VARNIX_ERROR_NAMED(table, ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return -1;
  }
  return 1;
}

// The compute types the calculator writes: 0 to 76, of which 7 is not one.
bool known_compute_type(int type) { return type >= 0 && type <= 76 && type != 7; }

}  // namespace

int alloc_compute_recipe(int number, int kind) {
  if (kind == -3) {
    if (number < 0 || number >= CREATED_PART_SLOTS) return -1;
    return fresh_record(&created_part_store[static_cast<size_t>(number)], "Created part store array");
  }
  // These kinds share one table indexed by number alone: scalar 5 and constant 5 would be the same
  // entry.
  if ((kind != 0 && kind != 1 && kind != 4 && kind != -1) || number < 0 || number >= MAX_RECIPES) return -1;
  return fresh_record(&How_NCV_var[static_cast<size_t>(number)], "How_NCV_var array");
}

bool compute_recipe_restorable(const compute_recipe& r, const char** what, int* value) {
  if (!known_compute_type(r.compute_type)) {
    *what = "recipe type";
    *value = r.compute_type;
    return false;
  }
  for (int slot : r.inputs) {
    if (slot < -1 || slot >= MAX_MAXVARS) {
      *what = "recipe input";
      *value = slot;
      return false;
    }
  }
  // The count and the list are restored separately, so the smaller bounds the loop: a count of 5
  // with 3 numbers checks 3, a negative count none.
  const int n =
      static_cast<int>(r.part_list.size()) < r.part_count ? static_cast<int>(r.part_list.size()) : r.part_count;
  for (int i = 0; i < n; ++i) {
    const int number = r.part_list[static_cast<size_t>(i)];
    if (number < 1 || number > MAX_PART_NUMBER) {
      *what = "recipe part number";
      *value = number;
      return false;
    }
  }
  return true;
}

namespace {

// The recipe's 92 words, one field list for both directions; word 20 is the part list's
// pointer, which the archive carries apart.
void recipe_image(image_io io, compute_recipe& r) {
  // Offsets are bytes, four times the word number: inputs start at word 7, byte 28.
  io.field(0, r.compute_type);
  io.fields(4, r.param);
  io.fields(28, r.inputs);
  io.field(76, r.part_count);
  io.pointer(80);
  io.field(84, r.selector);
  io.field(88, r.reserved22);
  io.field(92, r.component);
  io.field(96, r.first_step);
  io.field(100, r.last_step);
  io.field(104, r.equation_mark);
  io.field(108, r.stored_value);
  io.fields(112, r.reserved);
}

}  // namespace

compute_recipe_image compute_recipe_to_image(const compute_recipe& r) {
  compute_recipe_image img;
  record_to_image(r, img.bytes, recipe_image);
  return img;
}

void compute_recipe_from_image(const compute_recipe_image& img, compute_recipe* r) {
  record_from_image(img.bytes, r, recipe_image);
}

bool has_compute_recipe(int kind, int v) {
  if (kind != 0 && kind != 1 && kind != 4) return false;
  return v >= 0 && v < MAX_RECIPES && How_NCV_var[static_cast<size_t>(v)] != nullptr;
}

void drop_part_from_recipes(int slot) {
  // The part must still be in its slot, because its number is read from there.
  const PART* p = part_at(slot);
  if (p == nullptr) return;
  const int number = p->gui_part_num;
  for (auto& r : How_NCV_var) {
    if (!r) continue;
    for (int pass = 0; pass < 3; ++pass) {
      const int np = std::min<int>(r->part_count, static_cast<int>(r->part_list.size()));
      if (np <= 0) break;
      auto end = r->part_list.begin() + np;
      auto it = std::find(r->part_list.begin(), end, number);
      if (it == end) break;
      // Only the count shrinks, not the vector, so readers must stop at part_count: removing 7
      // from {4, 7, 9} leaves {4, 9, 9} with a count of 2.
      std::copy(it + 1, end, it);
      --r->part_count;
    }
  }
}

void recipes_reset() {
  for (auto& r : How_NCV_var) r.reset();
}

}  // namespace varnix
