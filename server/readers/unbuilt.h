// Reader names that the server core already uses while the solver, grid and
// user-defined readers that own them are not built yet.
#pragma once

#include <vector>
#include <string>
#include <cstdio>

namespace varnix {

// UNBUILT: archive section "fastunsread_data": keeps only its version word (see
// archive_placeholder_section); the module's state is not saved or restored yet.
int fastunsread_data(FILE* file, int mode);
// UNBUILT: archive section "userd_data": keeps only its version word (see
// archive_placeholder_section); the module's state is not saved or restored yet.
int userd_data(FILE* file, int mode);

// UNBUILT: the results readers of "read result" are not built; each reports error 14
// with a message naming itself and returns -1, reading nothing.
int readfastuns_resu(const char* name);
int readuserd_resu();

// UNBUILT: the user-defined reader's constants are not asked for yet; reports error 14
// and leaves *value as it was.
int readuserd_constant(int v, float* value, int step, double fraction);

// UNBUILT: the solver, grid and user-defined readers' variable functions are not built;
// each reports error 14 naming itself and returns 14, reading nothing. The node counts
// of their blocks are 0.
struct FVIN;
int readuserd_var_description(int v, int zero, int imag, int step, int* value_major);
int readuserd_fvar_sect(long offset, int v, int meas, int imag, int comp, int count, float* buf, int step,
                        float fraction);
int readfastuns_scal(const char* name, float* buf, char* description, int step, float fraction);
int readfastuns_vect(const char* name, float* buf, char* description, int step, float fraction);
int userd_block_node_count(int i);

// UNBUILT: the single-value reads of the queries over time of the FAST and
// user-defined readers are not built; each reports error 14 naming itself, returns 14
// and leaves *value as it was.
int fastuns_query_value(int slot, int node, int v, int imag, float dx, float dy, float dz, int step, float* value);
int userd_node_value_at_step(int slot, int node, int v, int imag, float dx, float dy, float dz, int step,
                             float* value);
int userd_elem_value_at_step(int slot, int type, int element, int v, int imag, const float direction[3], int step,
                             float* value);

// UNBUILT: the geometry entries of the solver, grid and plug-in readers are not built;
// each reports error 14 naming itself and returns 14, reading nothing.
int userd_geometry_summary(const char* name, int first);
// Calls of the block-rebuild placeholders below, in call order (name and arguments), so
// that a caller's dispatch can be checked while the readers are not built.
struct ReaderUnbuiltCall {
  std::string name;
  std::vector<int> args;
};
extern std::vector<ReaderUnbuiltCall> reader_unbuilt_calls;
// UNBUILT: the user-defined block rebuild is not built; it records its call (count,
// then per part the number and nine 0-based range values), reports error 14 naming
// itself, rebuilds nothing and returns 14.
int update_userd_structured_conn_by_parts(int n, const int* parts, const int* imin, const int* imax,
                                          const int* istep, const int* jmin, const int* jmax, const int* jstep,
                                          const int* kmin, const int* kmax, const int* kstep);

// Forgets the recorded placeholder calls.
void readers_unbuilt_reset();

}  // namespace varnix
