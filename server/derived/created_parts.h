// The recipes of derived parts (`created_part_store`, one `created_part_recipe` per part
// number), the count of created parts, the 77-word image the state archive keeps, and the
// tool codes of clip recipes (`clip_tool_kind`; a recipe's `kind` is a `part_type_code` of the
// part table). A creating command registers its part through the store's hook
// record_created_part.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/core/archive_frame.h"
#include "server/store/part_table.h"

namespace varnix {

inline constexpr int CREATED_PART_SLOTS = 5000;

// `clip_tool_kind`: the tool code of "clip", "clipfast" and "change clip coords", kept in a
// clip recipe's iparam[0].
namespace clip_tool_kind {
inline constexpr int PLANE = 0;
inline constexpr int GRID = 1;
inline constexpr int LINE = 2;
inline constexpr int CYLINDER = 3;
inline constexpr int CONE = 4;
inline constexpr int SPHERE = 5;
inline constexpr int REVOLUTION = 6;       // profile given by points
inline constexpr int REVOLUTION_LINE = 7;  // profile given by a line part
inline constexpr int GENERAL = 8;
inline constexpr int BOX = 15;
}  // namespace clip_tool_kind

// True for the recipe kinds of clip surfaces (1 to 9 and 25).
inline bool is_clip_surface_kind(int kind) {
  return (kind >= part_type_code::CLIP_PLANE && kind <= part_type_code::CLIP_GENERAL) ||
         kind == part_type_code::CLIP_BOX;
}
inline constexpr size_t CREATED_PART_RECIPE_IMAGE_BYTES = 308;  // 77 words

struct created_part_recipe {
  int32_t kind = 0;                   // word 0: part_type_code of the part
  int32_t parent_count = 0;           // word 1
  std::vector<int> parents;           // word 2
  std::vector<int> extract_list;      // word 3 (never archived)
  std::array<int32_t, 10> iparam{};   // words 4-13
  std::array<float, 5> fparam{};      // words 14-18
  std::array<int32_t, 2> reserved{};  // words 19-20
  std::array<float, 9> points{};      // words 21-29: P1, P2, P3
  std::array<float, 10> coefs{};      // words 30-39
  std::array<float, 10> profile_r{};  // words 40-49
  std::array<float, 10> profile_z{};  // words 50-59
  std::array<float, 16> matrix{};     // words 60-75
  std::string subset_text;            // word 76; empty when there is none
};

using created_part_recipe_image = record_image<CREATED_PART_RECIPE_IMAGE_BYTES>;
static_assert(sizeof(created_part_recipe_image) == 308);

// The 77 words; the three pointer words (2, 3, 76) are written as 0.
created_part_recipe_image created_part_recipe_to_image(const created_part_recipe& r);
// Every scalar word into r; the lists and the text are left to the caller.
void created_part_recipe_from_image(const created_part_recipe_image& img, created_part_recipe* r);

// By part number 0..4999; null when the part has no recipe.
extern std::array<std::unique_ptr<created_part_recipe>, CREATED_PART_SLOTS> created_part_store;
// Number of created parts that have a recipe (read only by the archive).
extern int created_part_count;

// The recipe of a part number, or nullptr (none, or the number outside 0..4999).
created_part_recipe* created_part_recipe_of(int number);

// Frees every recipe and clears the count.
void created_parts_reset();

}  // namespace varnix
