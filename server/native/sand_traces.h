// The readers of the sand traces: every measured particle's position at every step of the
// measured geometry's time set, with the values of chosen measured variables, read step
// by step and particle by particle from the measured files (of the kind the last build of
// the measured part found).
#pragma once

#include <cstdio>

#include "server/core/alloc.h"

namespace varnix {

// The files of the step being read (valid between read_sand_trace_step and
// close_sand_trace_files); the step's particle ids stand in the scratch array T_NID.
extern std::FILE* sand_geom_file;
extern Array1<std::FILE*> sand_scal_files;
extern int sand_num_scal;
extern Array1<std::FILE*> sand_vec_files;
extern int sand_num_vec;

// The largest particle id over the measured geometry files of all steps (0 when no id is
// above 0); error_state when a step's file cannot be read.
int measured_traces();

// Opens step `step`'s measured geometry file and the files of the listed measured scalar
// and vector variables, and reads the step's ids; *count gets its particle count. 0, or
// error_state after the report, with *count 0 and every file of the step closed.
int read_sand_trace_step(int step, int nscal, const int* scalars, int nvec, const int* vectors, int* count);

// Particle j of the open step (j = 0, 1, ... in turn): its id, x, y, z, one value of each
// listed scalar and three of each listed vector, each read where its file stands. 0, or
// error_state after the report.
int read_sand_particle(int j, int* id, float xyz[3], float* scalar_values, float* vector_values);

// Closes the files of the step.
void close_sand_trace_files();

void sand_traces_reset();

}  // namespace varnix
