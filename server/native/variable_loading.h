// Loading of file variables into the parts for the current time: activation of a
// variable, the per-side load through the native variable files (or a solver reader),
// the distribution of one read's values to every part that shares them, and the
// adjustments that follow the loading of a vector.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include "server/store/part_table.h"
#include "server/store/variables.h"

namespace varnix {

struct SectionRead;

// Loads the model side (real, then imaginary part) and the measured side of v into the
// parts (scope 0: model parts only; 1: every non-measured part from the data file) and
// marks v active. 0, or the error number.
int act_fvar(int v, int scope);
// The real values of v's model side at `step` for the model parts, read as the load of
// the current step reads them, into `out` by part slot (null where a part takes none);
// the parts keep their own values. 0, or the error number (the parts that were being
// filled then hold their values undefined).
int read_fvar_at_step(int v, int step, std::vector<std::unique_ptr<PVAR>>* out);
// One side (meas) and one part (imag) of v into every part. 0, or the error number; on
// failure every part that carries v holds all its values undefined and unstamped.
int add_fvar(int v, int scope, int meas, int imag);
// Opens and indexes the side's file for the step (and the next step's when blending),
// or sets up a solver reader, by the family. *file stays null when nothing was opened.
int prep_fvar_by_format(int v, int meas, int imag, int step, float fraction, int* value_major, std::FILE** file);
// The most values one read of the side can deliver, plus one (0 when none): what the
// scratch array T_SCAL must hold, per value (value-major reads multiply it by c).
int fvar_max_values(int v, int meas, int imag, int* n);
// Reads the side's sections for the step and distributes them to the parts. buf holds
// cap floats (T_SCAL); a null buf has T_SCAL taken for cap floats by the first read that
// needs it.
int add_fvar_data(std::FILE* file, int v, int scope, int meas, int imag, int step, float fraction, float* buf,
                  size_t cap);
// The variable columns of the families that read the native variable files: the open and
// index of the step's file (and the next step's when blending), and a section read (the
// case format's section says itself which of its values are defined).
int prepare_native_variable(FVIN* vin, int v, int meas, int imag, int step, float fraction, int* value_major,
                            std::FILE** file);
int read_native_section(const SectionRead& read, char* desc);
int read_case_section(const SectionRead& read, char* desc);
// The preparation of a solver reader whose file holds one global section per variable,
// read value-major.
int prepare_global_section(FVIN* vin, int v, int meas, int imag, int step, float fraction, int* value_major,
                           std::FILE** file);
// One block of values (count entries; comp -1 value-major) into buf[1..], by the family.
int read_fvar_data(std::FILE* file, long offset, int v, int meas, int imag, int comp, int count, int kind, int step,
                   float fraction, float* buf, size_t cap, const VF_LPART* rec);
// Stores one read's values (entries 1..count of buf) into the part's values of v: element
// type `kind` for element values (-1 for node values), component comp (-1 all, value-major).
// *slot receives the part's slot. 0, or the error number.
int load_fvar_inpvar(PART* part, int v, int imag, int kind, int comp, const float* buf, int count, int* slot);
// After a vector was loaded on the part: periodic copies turn their vectors into the
// copy's frame; developed surfaces map theirs onto the plane. 0, or the error number.
int update_aline_vectors(PART* part, int v, int imag);

}  // namespace varnix
