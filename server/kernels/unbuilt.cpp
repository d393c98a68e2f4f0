#include "server/kernels/unbuilt.h"

#include "server/core/error.h"

namespace varnix {

namespace {

void not_built(const char* kernel) {
  VARNIX_ERROR_NAMED(kernel, ERR_INVALID_ARGUMENT, "This calculator function is not available yet");
}

}  // namespace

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

double pf_flow(int, PART*, int, const float*) {
  // UNBUILT: the flow through the part is not computed; it adds nothing.
  not_built("pf_flow");
  return 0.0;
}

int pf_flow_rate(int, PART*, const float*, int) {
  // UNBUILT: the flow rate is not computed; nothing is written.
  not_built("pf_flow_rate");
  return 1;
}

int pf_mass_flux_avg(int, int, int, int, float, int, float*, const float*) {
  // UNBUILT: the mass-flux average is not computed; the failure is returned.
  not_built("pf_mass_flux_avg");
  return ERR_INVALID_ARGUMENT;
}

void pf_coef(int, PART*, int, float* x, float* y, float* z, const float*) {
  // UNBUILT: the coefficient integral is not computed; it adds nothing.
  not_built("pf_coef");
  *x = *y = *z = 0.0f;
}

void pf_moment(int, PART*, int, float* x, float* y, float* z, const float*) {
  // UNBUILT: the moment is not computed; it adds nothing.
  not_built("pf_moment");
  *x = *y = *z = 0.0f;
}

}  // namespace varnix
