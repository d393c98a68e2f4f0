// The FAST unstructured reader's grid side (data type 9): its module state (the file form
// every FAST file of the data set is read in, the counts, coordinates, tagged triangles and
// tetrahedra), the geometry entry of "read geom" (form detection, the change mode peeked
// from the results description, the grid read whole, the data-set summary, the parts) and
// the reads of the grid file's items that the results side uses again.
#pragma once

#include <cstdint>
#include <cstdio>

#include "server/core/alloc.h"

namespace varnix {

// Forms of every FAST file of a data set.
enum FastForm : int { FAST_ASCII = 0, FAST_CBIN = 1, FAST_FORTRAN = 2 };

// Module state (one instance for the server's life).
extern int fastuns_form;
extern int fastuns_nnodes;
extern int fastuns_ntri;
extern int fastuns_ntet;
// The grid file being read (the entry's, or a step's grid file of the results side).
extern std::FILE* fastuns_grid_file;
// Byte position of the X array in a binary grid file.
extern long long fastuns_coord_pos;
extern int fastuns_coords_alloc;
// Node coordinates by file node number: entry n is node n, entry 0 is not used.
extern Array1<float> Xcoord, Ycoord, Zcoord;
// Connectivity in file node numbers, row-major: 3 ints per triangle, 4 per tetrahedron.
extern Array1<int32_t> Tri_info;
extern Array1<int32_t> Tri_tags;
extern Array1<int32_t> Tet_info;

// The geometry entry. It receives the client's two items itself (an int and, when it is
// nonzero, the results description's name) on every path. 0; 1 memory; 2 the grid file
// cannot be opened; 3 not a FAST grid file, or one that does not hold what its counts say;
// 5 a tetrahedron with a node outside the grid. Only a success replaces the data set
// loaded before.
int readfastuns_geom(const char* name, int first);

// The counts item from the start of file in fastuns_form. 0, or 7 when a value or a
// record length could not be read.
int read_fastuns_counts(std::FILE* file, int* nodes, int* triangles, int* tetras);
// X, Y and Z of all fastuns_nnodes nodes from the current position of fastuns_grid_file,
// into Xcoord, Ycoord, Zcoord (allocated here when they are not). 0; 1 memory; 3 a short
// read (the arrays then hold what they held before only in part: the caller must not use
// them).
int read_fastuns_coordinates();

// The same from the current position of f into the rows x, y, z (1-based; sized here
// when they are smaller, the allocation messages naming `who`). 0; 1 memory; 3 a short
// read.
int read_fastuns_coordinates_into(std::FILE* f, Array1<float>* x, Array1<float>* y, Array1<float>* z, const char* who);

// The file form of the named file: FAST_ASCII, FAST_CBIN or FAST_FORTRAN, or -1 when no
// test holds or the file cannot be opened.
int detect_fastuns_form(const char* path);
// Whether a binary grid file standing where its data begin (after the counts, and in the
// Fortran form after the second record's length) holds exactly what the counts give;
// true for ASCII.
bool fastuns_data_fits(std::FILE* f, int form, int nodes, int tris, int tets);

void fastuns_grid_reset();

}  // namespace varnix
