// Bringing the parts of a geometry file of editions 5 and 6 to a new time step: the
// connectivity rebuild under the old part numbers, the pointer refresh before a
// coordinate update, the rebuild of block parts with new ranges, and the geometry
// module's archive section "geom_data".
#pragma once

#include <cstdio>

namespace varnix {

int update_varnix_parts_conn(const char* name, int step);
int update_varnix_parts_coords(std::FILE* stream, int step);
int update_varnix_structured_conn_by_parts(int count, const int* parts, int step, const int* imin, const int* imax,
                                           const int* istep, const int* jmin, const int* jmax, const int* jstep,
                                           const int* kmin, const int* kmax, const int* kstep);
// Archive section "geom_data": mode 0 saves, 2 restores; 1, or -1 on failure.
int geom_data(std::FILE* file, int mode);

}  // namespace varnix
