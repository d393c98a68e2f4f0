// The compute recipes of computed variables (`How_NCV_var`, one `compute_recipe` per
// variable index), their allocation (with the derived parts' recipes) and their 92-word
// image, which the state archive stores as it stands.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "server/core/archive_frame.h"

namespace varnix {

inline constexpr int MAX_RECIPES = 300;
inline constexpr int RECIPE_INPUT_SLOTS = 12;
inline constexpr size_t COMPUTE_RECIPE_IMAGE_BYTES = 368;  // 92 words

// The recipe of a computed variable. The parameter words hold floats or ints by the
// function type, so they are kept as raw 32-bit words.
struct compute_recipe {
  int32_t compute_type = 0;                        // word 0
  std::array<uint32_t, 6> param{};                 // words 1-6
  std::array<int32_t, RECIPE_INPUT_SLOTS> inputs;  // words 7-18, -1 = empty slot
  int32_t part_count = 0;                          // word 19
  std::vector<int> part_list;                      // word 20 (the owned list)
  int32_t selector = 0;                            // word 21
  int32_t reserved22 = 0;                          // word 22
  int32_t component = 0;                           // word 23
  int32_t first_step = 0;                          // word 24
  int32_t last_step = 0;                           // word 25
  int32_t equation_mark = 0;                       // word 26
  float stored_value = 0.0f;                       // word 27
  std::array<int32_t, 64> reserved{};              // words 28-91
  compute_recipe() { inputs.fill(-1); }
};

using compute_recipe_image = record_image<COMPUTE_RECIPE_IMAGE_BYTES>;
static_assert(sizeof(compute_recipe_image) == 368);

// The 92 words of a recipe; word 20 (the list pointer) is written as 0.
compute_recipe_image compute_recipe_to_image(const compute_recipe& r);
// Every word but 20 into r; the part list is left to the caller.
void compute_recipe_from_image(const compute_recipe_image& img, compute_recipe* r);

// By variable index 0..299; null when the variable has no recipe.
extern std::array<std::unique_ptr<compute_recipe>, MAX_RECIPES> How_NCV_var;

// True when variable v of kind 0, 1 or 4 has a recipe: a computed variable, which is
// recomputed instead of re-read. A constant (kind -1) is never one here.
bool has_compute_recipe(int kind, int v);

// Removes the part number of the slot from the part lists of every recipe.
void drop_part_from_recipes(int slot);

// Makes the empty recipe of object `number`: kinds 0, 1, 4 and -1 a compute recipe of
// variable 0..299 (input slots -1), kind -3 the recipe of derived part `number` in
// created_part_store. An entry that exists is kept. 1, or -1 with error 1 and "How_NCV_var
// array" / "Created part store array" (the entry stays null), or -1 for another kind or a
// number outside the table.
int alloc_compute_recipe(int number, int kind);

// Whether a recipe read back from an archive can be replayed: a known type, input slots
// holding -1 or a variable number, part numbers the client can give. On a fault, *what
// names it and *value is the word found.
bool compute_recipe_restorable(const compute_recipe& r, const char** what, int* value);

// Frees every recipe.
void recipes_reset();

}  // namespace varnix
