// "read result" for Abaqus: every increment of the results file (records 2000 to 2001)
// becomes a step of the model geometry's time set at its total time, with the stored
// offset of its first data record (`Times_offsets`); the increments are scanned for the
// record keys that carry results and one variable is declared per quantity found, its
// decimal code as its file name. Also the Abaqus step of prep_fvar_by_format.
#pragma once

#include <cstdint>

#include "server/core/alloc.h"

namespace varnix {

struct FVIN;

// Codes of the components of a key k: component c (1..6) is kAbqComponentBand[c - 1] + k;
// the contact components 1..3 of key 1511 are 6000, 7000, 8000 + k.
inline constexpr int kAbqComponentBand[6] = {3000, 4000, 5000, 13000, 14000, 15000};
inline constexpr int ABQ_DECLARED_FLAGS = 100;

// Stored offset of each increment's first data record, by step.
extern Array1<int64_t> Times_offsets;
extern int abaqus_contact_flag;
extern int abaqus_shear_count;
extern int abaqus_mode_count;
extern int64_t abaqus_mode_stride;
extern int64_t abaqus_mode_disp_offset;

// 0 (also without increments); -10 the time set cannot grow or the times are negative or
// decreasing; -1 "Analysis_Time" cannot be added. The name is not used.
int readabaqus_times(const char* name);
// Scans from the current position to the end of the increment: 1, or -1 when a variable
// cannot be registered. The increment's length is the stored offset after its record
// 2001 less base; *last is set when the file ended.
int abaqus_variable_list(int* message_printed, int64_t* length, int* last, int64_t base);
// The error number (0 normally): the variable's part table is readied and it reads as one
// section of the whole model.
int readabaqus_var_steps(int v, FVIN* fvin, int* value_major);
// Whether the eigen-mode family of mode m has been declared (flags beyond the table grow).
bool abaqus_flag_declared(int flag);

void abaqus_steps_reset();

}  // namespace varnix
