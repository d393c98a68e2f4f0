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

namespace {
int variable_reader_unbuilt(const char* who) {
  report_errorf(who, __FILE__, __LINE__, ERR_INVALID_ARGUMENT, "%s: this variable reader is not available yet", who);
  return ERR_INVALID_ARGUMENT;
}
}  // namespace

int fastuns_query_value(int, int, int, int, float, float, float, int, float*) {
  // UNBUILT: no FAST value is read for a query over time.
  return variable_reader_unbuilt("fastuns_query_value");
}
int readfastuns_scal(const char*, float*, char*, int, float) {
  // UNBUILT: FAST scalars are not read.
  return variable_reader_unbuilt("readfastuns_scal");
}
int readfastuns_vect(const char*, float*, char*, int, float) {
  // UNBUILT: FAST vectors are not read.
  return variable_reader_unbuilt("readfastuns_vect");
}

}  // namespace varnix
