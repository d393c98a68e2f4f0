// The global search of point location: the search record (`srchg`) of every part and
// skin part, built from the part's element boxes, and `search_global`, which finds the
// first element of a list of parts that holds a point. Owns nothing global; each record
// hangs from its part and keeps 128 candidate windows, one per trace slot.
#pragma once

#include <cstdint>

#include "server/core/utils.h"
#include "server/store/part_table.h"

namespace varnix {

// Largest depth of the quicksort's explicit stack of bounds.
inline constexpr int N_QSTACK = 64;

// What a search looks at: the parts themselves (skin 0) or their skin parts (skin 1),
// and in skin mode one cell to leave out (part slot, element, type; -1 none).
struct SkinSearchMode {
  int skin = 0;
  int slot = -1;
  int element = -1;
  int type = -1;
};

// Nodes that span an element's box, per type 0..15 (mid-side nodes never enlarge it).
extern const int corner_nodes_per_type[16];

// Builds the level-0 record of every listed part (of its skin part when *skin is set)
// that has none, or of every listed part when force is non-zero, and marks all its windows
// fresh. Records already there and not forced keep their windows. 1; -1 when a build
// failed (the other parts are still built).
int init_search_parts(int nparts, const int* slots, int* skin, int force);
// The simulation time the search records were last rebuilt for by force, shared by every
// user of point location; -1.0 makes the next user rebuild them.
extern float search_time;
// The rebuild every locating user makes before a fresh search of the listed parts at
// simulation time t: by force when the geometry changes over time and the records were
// built for another time (or, for fixed geometry, never yet), then search_time = t; else
// only the missing records. A failed build prints the caller's message on the standard
// output and the search goes on with what there is.
void refresh_search_records(int count, const int* slots, float t, const char* failure_message);
// Builds the level-0 record of one part or skin part, a large one on the worker pool
// (the record is the one a single thread builds). 1 or -1.
int init_search_global(PART* part, int* skin);

// Finds the first element of the listed parts (in list order; their skin parts in skin
// mode) that holds (x, y, z) at time level `level`, searching through window `slot`
// (0..127, also the work slot of the point tests). 1 with the part slot, element and
// type out and the weights (and vector) of the point test; 0 with the three outputs -1.
int search_global(float x, float y, float z, int nparts, const int* slots, int* slot_out, int level, int* element_out,
                  int* type_out, double* w, int variable, double* vec, const SkinSearchMode* mode, int slot);

// The sorts of the entries by primary quantised minimum (the low 16 bits of q0),
// ascending, moving the three parallel arrays together. Insertion keeps equal keys in
// their order. The quicksort returns 1, or -1 when its stack would overflow.
int quick_sort_srchg(int n, uint32_t* q0, uint32_t* q1, SRCH_ELEM* elems);
void shell_sort_srchg(int n, uint32_t* q0, uint32_t* q1, SRCH_ELEM* elems);
void insertion_sort_srchg(int n, uint32_t* q0, uint32_t* q1, SRCH_ELEM* elems);

// The window arithmetic over the sorted primary minima of q0. first_not_below: the first
// index in start..end whose minimum is >= k (end when none before it is). last_not_above:
// the last index in start..end whose minimum is <= k (start when none after it is).
int window_first_not_below(int start, int end, int k, const uint32_t* q0);
int window_last_not_above(int start, int end, int k, const uint32_t* q0);
// Moves the window of `slot` in the record to primary key k (from scratch when fresh).
void update_search_window(SRCHG* record, int key, int slot);

// The quantised key of a coordinate on one axis of a record (may lie outside 0..65535 for
// a point beyond the record's box); a coordinate within eps of the box's minimum keys 0.
// The pool's threads are handed the epsilon, so that they read no global.
int search_key(const SRCHG& record, int axis, float v, float eps = machine_epsilon);

}  // namespace varnix
