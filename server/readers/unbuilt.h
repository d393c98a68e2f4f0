// Reader names that the server core already uses while the solver and grid readers that
// own them are not built yet.
#pragma once

#include <vector>
#include <string>
#include <cstdio>

namespace varnix {

// UNBUILT: archive section "fastunsread_data": keeps only its version word (see
// archive_placeholder_section); the module's state is not saved or restored yet.
int fastunsread_data(FILE* file, int mode);

// UNBUILT: the results readers of "read result" are not built; each reports error 14
// with a message naming itself and returns -1, reading nothing.
int readfastuns_resu(const char* name);

// UNBUILT: the FAST reader's variable functions are not built; each reports error 14
// naming itself and returns 14, reading nothing.
int readfastuns_scal(const char* name, float* buf, char* description, int step, float fraction);
int readfastuns_vect(const char* name, float* buf, char* description, int step, float fraction);

// UNBUILT: the single-value read of the FAST reader's queries over time is not built;
// it reports error 14 naming itself, returns 14 and leaves *value as it was.
int fastuns_query_value(int slot, int node, int v, int imag, float dx, float dy, float dz, int step, float* value);

}  // namespace varnix
