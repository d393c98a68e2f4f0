// Changing Cobalt geometry over time: re-reading the unstructured parts' coordinates of
// another step (replacing or blending), rebuilding parts when connectivity changes,
// refitting block ranges, and computing the model extents when the file gave none.
#pragma once

#include <cstdio>

namespace varnix {

int al_reset_geometry_pointers(std::FILE* stream, int step);
int al_reload_part_coords(std::FILE* stream, int step, int replace, float weight);
// Reads the part's coordinates of the step from the file (replace 1) or blends them in as
// (1 - weight) old + weight new (replace 0); with extents (six floats, x min .. z max)
// they widen by the part's new coordinates. 0 or an error code.
int al_update_part_coords(std::FILE* stream, int slot, int file_seq_num, int replace, float weight,
                          float* extents = nullptr);
int al_model_extents();
int al_update_varnix_parts_conn(const char* name, int step);
int al_update_varnix_structured_conn_by_parts(int count, const int* parts, int step, const int* imin, const int* imax,
                                              const int* istep, const int* jmin, const int* jmax, const int* jstep,
                                              const int* kmin, const int* kmax, const int* kstep);

}  // namespace varnix
