#include "server/readers/unbuilt.h"
#include "server/core/archive_frame.h"

#include <cstdio>
#include <cstring>

#include "server/core/error.h"

namespace varnix {

int fastunsread_data(FILE* file, int mode) {
  // UNBUILT: writes and reads back only the version word of "fastunsread_data".
  return archive_placeholder_section(file, mode, "fastunsread_data");
}

int userd_data(FILE* file, int mode) {
  // UNBUILT: writes and reads back only the version word of "userd_data".
  return archive_placeholder_section(file, mode, "userd_data");
}

namespace {
int results_reader_unbuilt(const char* who) {
  report_errorf(who, __FILE__, __LINE__, ERR_INVALID_ARGUMENT, "%s: this results reader is not available yet", who);
  return -1;
}
}  // namespace

int readfastuns_resu(const char*) {
  // UNBUILT: the FAST unstructured results reader is not built.
  return results_reader_unbuilt("readfastuns_resu");
}
int readuserd_resu() {
  // UNBUILT: the user-defined reader's variable list is not read.
  return results_reader_unbuilt("readuserd_resu");
}

namespace {
int variable_reader_unbuilt(const char* who) {
  report_errorf(who, __FILE__, __LINE__, ERR_INVALID_ARGUMENT, "%s: this variable reader is not available yet", who);
  return ERR_INVALID_ARGUMENT;
}
}  // namespace

int readuserd_constant(int, float*, int, double) {
  // UNBUILT: the user-defined reader's constants are not asked for.
  return variable_reader_unbuilt("readuserd_constant");
}
int fastuns_query_value(int, int, int, int, float, float, float, int, float*) {
  // UNBUILT: no FAST value is read for a query over time.
  return variable_reader_unbuilt("fastuns_query_value");
}
int userd_node_value_at_step(int, int, int, int, float, float, float, int, float*) {
  // UNBUILT: the user-defined reader is not asked for a node value at a step.
  return variable_reader_unbuilt("userd_node_value_at_step");
}
int userd_elem_value_at_step(int, int, int, int, int, const float*, int, float*) {
  // UNBUILT: the user-defined reader is not asked for an element value at a step.
  return variable_reader_unbuilt("userd_elem_value_at_step");
}
int readuserd_var_description(int, int, int, int, int*) {
  // UNBUILT: the user-defined reader's variable description is not asked for.
  return variable_reader_unbuilt("readuserd_var_description");
}
int readuserd_fvar_sect(long, int, int, int, int, int, float*, int, float) {
  // UNBUILT: the user-defined reader's variable values are not asked for.
  return variable_reader_unbuilt("readuserd_fvar_sect");
}
int readfastuns_scal(const char*, float*, char*, int, float) {
  // UNBUILT: FAST scalars are not read.
  return variable_reader_unbuilt("readfastuns_scal");
}
int readfastuns_vect(const char*, float*, char*, int, float) {
  // UNBUILT: FAST vectors are not read.
  return variable_reader_unbuilt("readfastuns_vect");
}
int userd_block_node_count(int) {
  // UNBUILT: no user-defined block is known.
  return 0;
}

namespace {
int geometry_entry_unbuilt(const char* who) {
  report_errorf(who, __FILE__, __LINE__, ERR_INVALID_ARGUMENT, "%s: this reader is not available yet", who);
  return ERR_INVALID_ARGUMENT;
}
}  // namespace

// UNBUILT: none of these readers exists yet; each fails with error 14.
int userd_geometry_summary(const char*, int) { return geometry_entry_unbuilt("userd_geometry_summary"); }

std::vector<ReaderUnbuiltCall> reader_unbuilt_calls;

namespace {
int reader_rebuild_unbuilt(const char* name, int n, const int* parts, const int* const ranges[9]) {
  ReaderUnbuiltCall call{name, {n}};
  for (int i = 0; i < n; ++i) {
    call.args.push_back(parts[i]);
    for (int r = 0; r < 9; ++r) call.args.push_back(ranges[r][i]);
  }
  reader_unbuilt_calls.push_back(std::move(call));
  report_errorf(name, __FILE__, __LINE__, ERR_INVALID_ARGUMENT, "%s: block rebuilds are not available yet", name);
  return ERR_INVALID_ARGUMENT;
}
}  // namespace

int update_userd_structured_conn_by_parts(int n, const int* parts, const int* imin, const int* imax,
                                          const int* istep, const int* jmin, const int* jmax, const int* jstep,
                                          const int* kmin, const int* kmax, const int* kstep) {
  // UNBUILT: rebuilds nothing; records the call and fails with error 14.
  const int* const r[9] = {imin, imax, istep, jmin, jmax, jstep, kmin, kmax, kstep};
  return reader_rebuild_unbuilt("update_userd_structured_conn_by_parts", n, parts, r);
}

void readers_unbuilt_reset() {
  reader_unbuilt_calls.clear();
}

}  // namespace varnix
