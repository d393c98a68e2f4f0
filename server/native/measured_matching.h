// The matching of measured particles by id between the two measured files that bracket
// the current time: `Between_info` (the particles present in both), the particle counts of
// the two files, and the step the matching stands for.
#pragma once

#include <cstdint>

#include "server/core/alloc.h"

namespace varnix {

// Three rows of equal length: per matched particle its id and its 0-based indices in the
// left file (the step at or before the current time) and the right file (the step after
// it), in the order of the left file. The rows only grow; a growth discards their contents.
struct BETWEEN_INFO {
  Array1<int32_t> id;
  Array1<int32_t> left;
  Array1<int32_t> right;
};
extern BETWEEN_INFO Between_info;
extern int between_count;     // entries of Between_info in use
extern int between_capacity;  // the rows' length
extern int meas_left_count;   // particles of the left file
extern int meas_right_count;  // particles of the right file; -1 when there is none to interpolate with
// The measured geometry's fractional step at the last matching; -1.0 when none stands.
extern float last_matched_step;

// Brings Between_info and the counts up to date for the measured geometry's current time
// (nothing is read while that time is the one last matched). 0, or error_state after a
// reported failure (the next call then matches afresh).
int get_measured_step_info();

// Gives Between_info rows of at least n entries; first_msg reports a failed first
// allocation, again_msg a failed growth. 0, or error_state (the rows are then empty).
int grow_between_info(int n, const char* first_msg, const char* again_msg);

// Each left particle, in file order, takes the first right particle of its id that no
// earlier left particle took; the pairs go into Between_info (with room for nleft). The
// right ids are hashed into `work` (room for match_work_ints(nright) ints), so the
// matching takes time linear in the counts. The number of pairs.
int match_particles_by_id(const int32_t* left_ids, int nleft, const int32_t* right_ids, int nright, int32_t* work);
long match_work_ints(int nright);

// Makes the next rebuild match afresh: a new measured results file, a new measured part
// or a new case must not take the particles of the last matching.
void measured_matching_forget();

void measured_matching_reset();

}  // namespace varnix
