// The client's commands that switch file variables on ("add scalar", "add vector",
// "add tensor") and off ("delete scalar", "delete vector", "delete tensor",
// "delete constant"), and the recipe check "check nvc exists".
#pragma once

namespace varnix {

void add_scalar_ui();
void add_vector_ui();
void add_tensor_ui();
void delete_scalar();
void delete_vector();
void delete_tensor();
void delete_constant();
void check_nvc_variable();

}  // namespace varnix
