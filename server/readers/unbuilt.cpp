#include "server/readers/unbuilt.h"
#include "server/core/archive.h"

#include <cstdio>
#include <cstring>

#include "server/core/error.h"
#include "server/core/userd_binding.h"

namespace varnix {

// UNBUILT: storage only; the N3S reader does not create its temporary files yet.
char n3s_temp_file_names[2][256] = {};

int userd_get_reader_name(char* name, int* flag) {
  // UNBUILT: complete for the name query; it moves to the user-defined reader module
  // when that is built.
  std::fputs("---> USERD_get_name_of_reader\n", stdout);
  auto fn = reinterpret_cast<UserdGetNameFn>(userd_api.proc[USERD_SLOT_get_name_of_reader]);
  if (fn == nullptr) fn = &no_custom_reader_name;
  char buf[20] = {};
  if (fn(buf, flag) == -1) {
    std::fputs("ERROR: could not get reader name\n", stderr);
    return -1;
  }
  std::memcpy(name, buf, 20);
  return 1;
}

int n3sread_data(FILE* file, int mode) {
  // UNBUILT: writes and reads back only the version word of "n3sread_data".
  return archive_placeholder_section(file, mode, "n3sread_data");
}

int estetread_data(FILE* file, int mode) {
  // UNBUILT: writes and reads back only the version word of "estetread_data".
  return archive_placeholder_section(file, mode, "estetread_data");
}

int abaqusread_data(FILE* file, int mode) {
  // UNBUILT: writes and reads back only the version word of "abaqusread_data".
  return archive_placeholder_section(file, mode, "abaqusread_data");
}

int fidapread_data(FILE* file, int mode) {
  // UNBUILT: writes and reads back only the version word of "fidapread_data".
  return archive_placeholder_section(file, mode, "fidapread_data");
}

int ansysread_data(FILE* file, int mode) {
  // UNBUILT: writes and reads back only the version word of "ansysread_data".
  return archive_placeholder_section(file, mode, "ansysread_data");
}

int plot3dread_data(FILE* file, int mode) {
  // UNBUILT: writes and reads back only the version word of "plot3dread_data".
  return archive_placeholder_section(file, mode, "plot3dread_data");
}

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

int check_plot3d_results_file(const char*, int* is_meta) {
  // UNBUILT: the PLOT3D results test is not built; it refuses every file.
  *is_meta = 0;
  return results_reader_unbuilt("check_plot3d_results_file");
}
int readplot3d_resu(const char*) {
  // UNBUILT: the PLOT3D results meta file reader is not built.
  return results_reader_unbuilt("readplot3d_resu");
}
int readplot3d_qfile_vars(const char*) {
  // UNBUILT: the PLOT3D solution file variables are not read.
  return results_reader_unbuilt("readplot3d_qfile_vars");
}
int readn3s_resu(const char*) {
  // UNBUILT: the N3S results reader is not built.
  return results_reader_unbuilt("readn3s_resu");
}
int readestet_resu() {
  // UNBUILT: the ESTET results reader is not built.
  return results_reader_unbuilt("readestet_resu");
}
int readansys_varlist() {
  // UNBUILT: the ANSYS variable list reader is not built.
  return results_reader_unbuilt("readansys_varlist");
}
int readabaqus_times(const char*) {
  // UNBUILT: the Abaqus time index reader is not built.
  return results_reader_unbuilt("readabaqus_times");
}
int readfastuns_resu(const char*) {
  // UNBUILT: the FAST unstructured results reader is not built.
  return results_reader_unbuilt("readfastuns_resu");
}
int readuserd_resu() {
  // UNBUILT: the user-defined reader's variable list is not read.
  return results_reader_unbuilt("readuserd_resu");
}

}  // namespace varnix
