#include "server/native/unbuilt.h"
#include "server/core/archive.h"
#include "server/core/error.h"
#include "server/core/options.h"

#include <cstring>

namespace varnix {

void set_max_file_size_limit() {
  // UNBUILT: the output-set sizing of the case writer is not built; only the start value
  // of the limit (2^31 bytes in millions) is set.
  Max_fsize_mb = 2147.483648f;
}


int meas_num_particles = 0;
int meas_left_count = 0;
int meas_right_count = 0;
int between_count = 0;
Array1<BETWEEN_REC> Between_info;

int mbin_fltarray(FILE*, float*, int) {
  // UNBUILT: measured files are not read yet.
  report_error("mbin_fltarray", __FILE__, __LINE__, ERR_READ, "the measured file reader is not available yet");
  return 3;
}

int measured_data(FILE* file, int mode) {
  // UNBUILT: writes and reads back only the version word of "measured_data".
  return archive_placeholder_section(file, mode, "measured_data");
}


MODEL_MATCH Model_match_array;

void model_match_reset() {
  // UNBUILT: there is no match file reader; this only empties the placeholder data.
  Model_match_array = MODEL_MATCH{};
}


std::vector<NativeUnbuiltCall> native_unbuilt_calls;

namespace {
int block_rebuild_unbuilt(const char* name, int n, const int* parts, int step, const int* const ranges[9]) {
  NativeUnbuiltCall call{name, {n, step}};
  for (int i = 0; i < n; ++i) {
    call.args.push_back(parts[i]);
    for (int r = 0; r < 9; ++r) call.args.push_back(ranges[r][i]);
  }
  native_unbuilt_calls.push_back(std::move(call));
  report_errorf(name, __FILE__, __LINE__, ERR_INVALID_ARGUMENT, "%s: block rebuilds are not available yet", name);
  return ERR_INVALID_ARGUMENT;
}
}  // namespace

int al_update_varnix_structured_conn_by_parts(int n, const int* parts, int step, const int* imin, const int* imax,
                                              const int* istep, const int* jmin, const int* jmax, const int* jstep,
                                              const int* kmin, const int* kmax, const int* kstep) {
  // UNBUILT: rebuilds nothing; records the call and fails with error 14.
  const int* const r[9] = {imin, imax, istep, jmin, jmax, jstep, kmin, kmax, kstep};
  return block_rebuild_unbuilt("al_update_varnix_structured_conn_by_parts", n, parts, step, r);
}

int act_fvar(int v, int flag) {
  // UNBUILT: loads no values; records the call and fails with error 14.
  native_unbuilt_calls.push_back({"act_fvar", {v, flag}});
  VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "act_fvar: loading variable %d is not available yet", v);
  return ERR_INVALID_ARGUMENT;
}

}  // namespace varnix
