// Building parts from a Cobalt geometry file: each requested part is read by seeking to
// its own section (found through `Geom_ptrs` and `Pbuild`): unstructured parts with their
// coordinates, ids and element sections (n-sided polygons kept and also cut into tria3
// by the tesselator), block parts over an i,j,k sub-range in any of the three layouts.
#pragma once

#include <cstdio>

namespace varnix {

int al_create_varnix_parts(int nu, const int* ulabels, const int* uold, int nb, const int* blabels, const int* bold,
                           const int* imin, const int* imax, const int* istep, const int* jmin, const int* jmax,
                           const int* jstep, const int* kmin, const int* kmax, const int* kstep, const int* iblank_sel,
                           int first, std::FILE* stream, int step);
int al_load_varnix_unstructured_part(std::FILE* stream, int slot, int file_seq_num, int first);
int al_load_varnix_block_part(std::FILE* stream, int slot, int file_seq_num, int first, const int ranges[9]);
// Component c (0..2) of every node of the whole block, i fastest, into T_SCAL 1..i*j*k.
int al_get_varnix_block_data(std::FILE* stream, int file_seq_num, int component);
// The iblank values of an iblanked block into T_NEWID 0..i*j*k-1 (0 at once otherwise).
int al_get_varnix_block_data_iblanking(std::FILE* stream, int file_seq_num);

}  // namespace varnix
