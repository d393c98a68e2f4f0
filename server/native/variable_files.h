// Variable files of the native format: the index of one step of a file variable (where
// its global section and each part's sections begin, with their "undef" values and
// "partial" lists), the reading of one section with partial lists, undefined values and
// blending with the next step, and the one-entry read of the queries over time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "server/store/variables.h"

namespace varnix {

// Section kind of the Cobalt "coordinates" section; kinds 0..15 are the element types.
inline constexpr int COORDS_SECTION_KIND = 16;
// Bits of FVIN::vf_flags this reader owns.
inline constexpr uint32_t VF_HAS_GLOBAL = VF_SECTIONS_BUILT;
inline constexpr uint32_t VF_HAS_PARTIAL = VF_PARTIALS;
inline constexpr uint32_t VF_HAS_UNDEF = VF_UNDEF_SECTIONS;

// What the last section read delivered: some defined value, some undefined value.
extern int sect_has_defined;
extern int sect_has_undef;
// Set when the index pass met the end-of-step marker of a multi-step file.
extern int end_of_step_seen;

// The file record of one side and part of v (no check).
FVIN* fvar_info(int v, int meas, int imag);
// The file set id of v's model or measured side.
int fvar_file_set(int v, int meas);
// Components per value in the files: 1, 3 or 6 (-1 for another type).
int fvar_file_components(int type);

int fopen_fvar(std::FILE** file, const char* pattern, int step, int meas, int v);
void en_fclose_fvar(std::FILE* file);
int prepvarnix_fvar(std::FILE* file, int v, int meas, int imag, int step, int* value_major, int desc_mode);
int readvarnix_fvar_sect_ptrs(std::FILE* file, int v, int meas, int imag, int step, int* value_major);
int withinvarnix_fvar_part(std::FILE* file, int v, int meas, int imag, int step, int record, int label,
                           int* value_major);

// Delivers the values of one section into dest[1..] (dest holds cap floats). rec is the
// section's part record, nullptr for the global section; comp -1 reads all components
// value-major, comp >= 0 that one component. With first > 0 (a value-major section of the
// model side without a partial list) count values from entry first + 1 on are delivered,
// a run of the section.
int readvarnix_fvar_sect(std::FILE* file, int v, int meas, int imag, int comp, int count, float* dest, size_t cap,
                         int kind, int step, float fraction, const VF_LPART* rec, long first = 0);
// Reads (dest non-null) or skips (dest null) the raw values of a section; a read with
// first > 0 takes count values from entry first + 1 of the model's value-major section.
int readvarnix_fvar_sect_data(std::FILE* file, int kind, int meas, long offset, int comp, int ncomp, int count,
                              float* dest, size_t cap, long first = 0);
// Whether the file holds the model's global section of count values of v at the step
// whole, as a read of the whole section takes it: a run of it then reads the same values
// the whole read would, and no failure is left to be found past the run.
bool global_section_in_file(std::FILE* file, int v, int imag, int step, int count);
int read_fundef_val(std::FILE* file, int kind, long offset, float* value);
int get_num_partial_ids(std::FILE* file, int kind, long offset, int* n);
// dest (n + 1 ints, ids at 1..n) or nullptr to skip the ids.
int get_partial_ids(std::FILE* file, int kind, long offset, int n, int* dest);
void fill_undef(int count, float* dest);
void mark_undef(float value, int count, float* dest);
int read_binary_record(std::FILE* file, void* buf, int kind, int n);
bool has_modifier(int nwords, const char words[][82], const char* word);

// Value of v at entry n of the part in the slot for a step; 0.0 on failure with the error
// in error_state. n counts from 1 in every file kind: a file node number, or an element's
// index within its type plus one. An entry that a Cobalt "partial" list leaves out, or
// that equals the section's "undef" value, gives undef_value.
float get_varnix6_node_value(int slot, int kind, int n, int v, int meas, int imag, float dx, float dy, float dz,
                             int step, std::FILE* file);
int readvarnix_fvar_node_value(std::FILE* file, int kind, long offset, int n, int comp, int c, int count, float* out,
                               int meas);

void variable_files_reset();

}  // namespace varnix
