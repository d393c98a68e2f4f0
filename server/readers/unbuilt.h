// Reader names that the server core already uses while the solver, grid and
// user-defined readers that own them are not built yet.
#pragma once

#include <cstdio>

namespace varnix {

// The N3S reader's two temporary file names; empty until it creates them.
extern char n3s_temp_file_names[2][256];

// Asks the user-defined reader library for its name through its slot: 20 bytes into
// name, the reader's flag into *flag; 1, or -1 when the reader fails.
int userd_get_reader_name(char* name, int* flag);

// UNBUILT: archive section "n3sread_data": keeps only its version word (see
// archive_placeholder_section); the module's state is not saved or restored yet.
int n3sread_data(FILE* file, int mode);
// UNBUILT: archive section "estetread_data": keeps only its version word (see
// archive_placeholder_section); the module's state is not saved or restored yet.
int estetread_data(FILE* file, int mode);
// UNBUILT: archive section "abaqusread_data": keeps only its version word (see
// archive_placeholder_section); the module's state is not saved or restored yet.
int abaqusread_data(FILE* file, int mode);
// UNBUILT: archive section "fidapread_data": keeps only its version word (see
// archive_placeholder_section); the module's state is not saved or restored yet.
int fidapread_data(FILE* file, int mode);
// UNBUILT: archive section "ansysread_data": keeps only its version word (see
// archive_placeholder_section); the module's state is not saved or restored yet.
int ansysread_data(FILE* file, int mode);
// UNBUILT: archive section "plot3dread_data": keeps only its version word (see
// archive_placeholder_section); the module's state is not saved or restored yet.
int plot3dread_data(FILE* file, int mode);
// UNBUILT: archive section "fastunsread_data": keeps only its version word (see
// archive_placeholder_section); the module's state is not saved or restored yet.
int fastunsread_data(FILE* file, int mode);
// UNBUILT: archive section "userd_data": keeps only its version word (see
// archive_placeholder_section); the module's state is not saved or restored yet.
int userd_data(FILE* file, int mode);

// UNBUILT: the results readers of "read result" are not built; each reports error 14
// with a message naming itself and returns -1, reading nothing.
int check_plot3d_results_file(const char* name, int* is_meta);
int readplot3d_resu(const char* name);
int readplot3d_qfile_vars(const char* name);
int readn3s_resu(const char* name);
int readestet_resu();
int readansys_varlist();
int readabaqus_times(const char* name);
int readfastuns_resu(const char* name);
int readuserd_resu();

}  // namespace varnix
