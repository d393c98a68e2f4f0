#include "server/kernels/unbuilt.h"

#include "server/core/error.h"

namespace varnix {

namespace {

void not_built(const char* kernel) {
  VARNIX_ERROR_NAMED(kernel, ERR_INVALID_ARGUMENT, "This calculator function is not available yet");
}

}  // namespace

void pf_grad(int, int, PART*, int, int) {
  // UNBUILT: the gradient of a scalar or a vector is not computed; nothing is written.
  not_built("pf_grad");
}

void pf_div(int, int, PART*) {
  // UNBUILT: the divergence is not computed; nothing is written.
  not_built("pf_div");
}

void pf_curl(int, int, PART*) {
  // UNBUILT: the curl (and vorticity) is not computed; nothing is written.
  not_built("pf_curl");
}

void pf_max_fluid_shear(int, int, int, int, int, float, PART*, float) {
  // UNBUILT: the maximum fluid shear is not computed; nothing is written.
  not_built("pf_max_fluid_shear");
}

void pf_stream(int, int, int, PART*, float) {
  // UNBUILT: the stream function is not computed; nothing is written.
  not_built("pf_stream");
}

void pf_offset_variable(PART*, int, float, int) {
  // UNBUILT: values at offset points are not computed; nothing is written.
  not_built("pf_offset_variable");
}

void pf_force(int, PART*, int) {
  // UNBUILT: the pressure force is not computed; nothing is written.
  not_built("pf_force");
}

void pf_fluidshear(int, int, int, PART*, float) {
  // UNBUILT: the wall fluid shear is not computed; nothing is written.
  not_built("pf_fluidshear");
}

}  // namespace varnix
