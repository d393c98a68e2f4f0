#include "server/calculator/recipes.h"

namespace varnix {

std::array<std::unique_ptr<compute_recipe>, MAX_RECIPES> How_NCV_var;

compute_recipe_image compute_recipe_to_image(const compute_recipe& r) {
  compute_recipe_image img;
  img.put_int(0, r.compute_type);
  for (size_t i = 0; i < r.param.size(); ++i) img.put_int(4 + 4 * i, static_cast<int32_t>(r.param[i]));
  for (size_t i = 0; i < r.inputs.size(); ++i) img.put_int(28 + 4 * i, r.inputs[i]);
  img.put_int(76, r.part_count);
  img.put_pointer(80);
  img.put_int(84, r.selector);
  img.put_int(88, r.reserved22);
  img.put_int(92, r.component);
  img.put_int(96, r.first_step);
  img.put_int(100, r.last_step);
  img.put_int(104, r.equation_mark);
  img.put_float(108, r.stored_value);
  for (size_t i = 0; i < r.reserved.size(); ++i) img.put_int(112 + 4 * i, r.reserved[i]);
  return img;
}

void compute_recipe_from_image(const compute_recipe_image& img, compute_recipe* r) {
  r->compute_type = img.get_int(0);
  for (size_t i = 0; i < r->param.size(); ++i) r->param[i] = static_cast<uint32_t>(img.get_int(4 + 4 * i));
  for (size_t i = 0; i < r->inputs.size(); ++i) r->inputs[i] = img.get_int(28 + 4 * i);
  r->part_count = img.get_int(76);
  r->selector = img.get_int(84);
  r->reserved22 = img.get_int(88);
  r->component = img.get_int(92);
  r->first_step = img.get_int(96);
  r->last_step = img.get_int(100);
  r->equation_mark = img.get_int(104);
  r->stored_value = img.get_float(108);
  for (size_t i = 0; i < r->reserved.size(); ++i) r->reserved[i] = img.get_int(112 + 4 * i);
}

void recipes_reset() {
  for (auto& r : How_NCV_var) r.reset();
}

}  // namespace varnix
