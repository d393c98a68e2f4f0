#include "server/derived/created_parts.h"

#include <type_traits>


namespace varnix {

std::array<std::unique_ptr<created_part_recipe>, CREATED_PART_SLOTS> created_part_store;
int created_part_count = 0;

namespace {
template <size_t N, class T>
void put_words(created_part_recipe_image* img, size_t word, const std::array<T, N>& a) {
  for (size_t i = 0; i < N; ++i) {
    if constexpr (std::is_same_v<T, float>)
      img->put_float(4 * (word + i), a[i]);
    else
      img->put_int(4 * (word + i), a[i]);
  }
}
template <size_t N, class T>
void get_words(const created_part_recipe_image& img, size_t word, std::array<T, N>* a) {
  for (size_t i = 0; i < N; ++i) {
    if constexpr (std::is_same_v<T, float>)
      (*a)[i] = img.get_float(4 * (word + i));
    else
      (*a)[i] = img.get_int(4 * (word + i));
  }
}
}  // namespace

created_part_recipe_image created_part_recipe_to_image(const created_part_recipe& r) {
  created_part_recipe_image img;
  img.put_int(0, r.kind);
  img.put_int(4, r.parent_count);
  img.put_pointer(8);
  img.put_pointer(12);
  put_words(&img, 4, r.iparam);
  put_words(&img, 14, r.fparam);
  put_words(&img, 19, r.reserved);
  put_words(&img, 21, r.points);
  put_words(&img, 30, r.coefs);
  put_words(&img, 40, r.profile_r);
  put_words(&img, 50, r.profile_z);
  put_words(&img, 60, r.matrix);
  img.put_pointer(4 * 76);
  return img;
}

void created_part_recipe_from_image(const created_part_recipe_image& img, created_part_recipe* r) {
  r->kind = img.get_int(0);
  r->parent_count = img.get_int(4);
  get_words(img, 4, &r->iparam);
  get_words(img, 14, &r->fparam);
  get_words(img, 19, &r->reserved);
  get_words(img, 21, &r->points);
  get_words(img, 30, &r->coefs);
  get_words(img, 40, &r->profile_r);
  get_words(img, 50, &r->profile_z);
  get_words(img, 60, &r->matrix);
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
