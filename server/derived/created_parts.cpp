#include "server/derived/created_parts.h"

namespace varnix {

std::array<std::unique_ptr<created_part_recipe>, CREATED_PART_SLOTS> created_part_store;
int created_part_count = 0;

namespace {

// The recipe's 77 words, one field list for both directions; words 2, 3 and 76 point at
// the lists and the subset text, which the archive carries apart.
void recipe_image(image_io io, created_part_recipe& r) {
  io.field(0, r.kind);
  io.field(4, r.parent_count);
  io.pointer(8);
  io.pointer(12);
  io.fields(4 * 4, r.iparam);
  io.fields(4 * 14, r.fparam);
  io.fields(4 * 19, r.reserved);
  io.fields(4 * 21, r.points);
  io.fields(4 * 30, r.coefs);
  io.fields(4 * 40, r.profile_r);
  io.fields(4 * 50, r.profile_z);
  io.fields(4 * 60, r.matrix);
  io.pointer(4 * 76);
}

}  // namespace

created_part_recipe_image created_part_recipe_to_image(const created_part_recipe& r) {
  created_part_recipe_image img;
  record_to_image(r, img.bytes, recipe_image);
  return img;
}

void created_part_recipe_from_image(const created_part_recipe_image& img, created_part_recipe* r) {
  record_from_image(img.bytes, r, recipe_image);
}

created_part_recipe* created_part_recipe_of(int number) {
  if (number < 0 || number >= CREATED_PART_SLOTS) return nullptr;
  return created_part_store[static_cast<size_t>(number)].get();
}

void created_parts_reset() {
  for (auto& r : created_part_store) r.reset();
  created_part_count = 0;
}

}  // namespace varnix
